#include "KuiSystemDialog.h"

#include "KuiSystemDialogModel.h"
#include "gui/CorvaneApp/KuiComboPopup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Draws "[type]\tname" entries as two columns: every name starts where the widest type ends, as
// a tab stop cannot promise ("[Spectrometer]" reaches past the first stop, "[System]" does not).
class KuiSystemEntryDelegate : public QStyledItemDelegate
{
public:
    KuiSystemEntryDelegate(const QStringList& entries, QObject* parent) : QStyledItemDelegate(parent)
    {
        m_entries = entries;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QString text = item.text;
        const int tab = text.indexOf(QLatin1Char('\t'));
        if (tab < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        item.text.clear();
        QStyle* style = item.widget ? item.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget); // background, selection
        const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget).adjusted(2, 0, -2, 0);
        const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (item.state & QStyle::State_Active) ? QPalette::Normal
                                                                                  : QPalette::Inactive;
        painter->save();
        painter->setFont(item.font);
        painter->setPen(item.palette.color(group, (item.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                          : QPalette::Text));
        const int column = typeColumn(item.fontMetrics);
        painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text.left(tab));
        painter->drawText(room.adjusted(column, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          text.mid(tab + 1));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        const int tab = text.indexOf(QLatin1Char('\t'));
        if (tab >= 0) {
            const int whole = typeColumn(option.fontMetrics)
                              + option.fontMetrics.horizontalAdvance(text.mid(tab + 1)) + 4;
            const int plain = option.fontMetrics.horizontalAdvance(QString(text).remove(QLatin1Char('\t')));
            size.setWidth(size.width() - plain + whole);
        }
        return size;
    }

private:
    // Where the names start: past the widest type and a space.
    int typeColumn(const QFontMetrics& metrics) const
    {
        int widest = 0;
        for (const QString& entry : m_entries)
            widest = std::max(widest, metrics.horizontalAdvance(entry.section(QLatin1Char('\t'), 0, 0)));
        return widest + metrics.horizontalAdvance(QStringLiteral("  "));
    }

    QStringList m_entries;
};

} // namespace

KuiSystemDialog::KuiSystemDialog(const QList<KcComponentId>& systems, bool connect, QWidget* parent,
                                 Qt::WindowFlags flags)
    : QDialog(parent, flags), m_systems(systems)
{
    setWindowTitle(connect ? QStringLiteral("Connect To System") : QStringLiteral("System To Disconnect"));
    resize(300, 110);
    setFixedHeight(110);

    auto* label = new QLabel(QStringLiteral("System:"), this);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_comboBox = new QComboBox(this);
    m_comboBox->setModel(new KuiSystemDialogModel(m_comboBox));
    QStringList entries;
    for (const KcComponentId& id : m_systems)
        entries.append(QStringLiteral("[%1]\t%2").arg(componentTypeName(id.type()), id.componentName()));
    // Names come from description files: the combo box shows them as plain text.
    m_comboBox->addItems(entries);
    // The entries hold a tab, which a list drawn as a menu takes for the start of a shortcut
    // pinned to its right edge, where the name is cut: a plain list draws the types and the
    // names in two columns.
    m_comboBox->setItemDelegate(new KuiSystemEntryDelegate(entries, m_comboBox));
    KuiComboPopup::fitToItems(m_comboBox);

    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    QObject::connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    layout->addWidget(label, 1, 0);
    layout->addWidget(m_comboBox, 1, 1);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
    layout->addWidget(m_buttonBox, 3, 0, 1, 2);

    // Connected after the entries are in: the OK button starts enabled.
    QObject::connect(m_comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     &KuiSystemDialog::slotUpdateOkButton);
}

KcComponentId KuiSystemDialog::selectedSystem() const
{
    const int index = m_comboBox->currentIndex();
    if (index < 0 || index >= m_systems.size())
        return KcComponentId();
    return m_systems.at(index);
}

void KuiSystemDialog::slotUpdateOkButton()
{
    m_buttonBox->button(QDialogButtonBox::Ok)->setEnabled(m_comboBox->currentIndex() >= 0);
}
