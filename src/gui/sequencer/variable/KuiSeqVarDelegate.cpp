/*
 * Draws and edits the cells of a variable table: column 0 shows a type mark, column 1 is never
 * edited in place, and the type of the edit value chooses both the editor and how it is filled.
 */
#include "KuiSeqVarDelegate.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPainter>

#include <limits>

KuiSeqVarDelegate::KuiSeqVarDelegate(QObject* parent) : QItemDelegate(parent)
{
}

KuiSeqVarDelegate::~KuiSeqVarDelegate() = default;

void KuiSeqVarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() != 0) {
        QItemDelegate::paint(painter, option, index);
        return;
    }
    QFont font = painter->font();
    font.setPixelSize(13);
    font.setWeight(75);
    font.setItalic(true);
    // Saving and restoring the painter keeps the mark's font from carrying over to cells painted
    // after it.
    painter->save();
    painter->setFont(font);
    const bool numeric = index.data(Qt::DisplayRole).toInt() == 0;
    painter->drawText(option.rect, numeric ? QStringLiteral(" #") : QStringLiteral(" A"), QTextOption());
    painter->restore();
}

QWidget* KuiSeqVarDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                         const QModelIndex& index) const
{
    if (!m_editable || index.column() == 1)
        return nullptr;
    const QVariant value = index.data(Qt::EditRole);
    if (value.type() == QVariant::Double)
        return new QDoubleSpinBox(parent);
    // A line edit holds at most 32767 characters: a longer text is not edited in place, where
    // the commit would keep only its beginning.
    if (value.type() == QVariant::String && value.toString().size() <= maxEditedTextLength)
        return new QLineEdit(parent);
    return nullptr;
}

void KuiSeqVarDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::EditRole);
    if (auto* box = qobject_cast<QDoubleSpinBox*>(editor); box != nullptr && value.type() == QVariant::Double) {
        const double largest = std::numeric_limits<double>::max();
        // Range and decimals are set before the value: a new spin box spans 0 to 99.99 with two
        // decimals, so 250.125 would be cut to 99.99. With six decimals, 0.1234567 is shown as
        // 0.123457.
        box->setRange(-largest, largest);
        box->setDecimals(6);
        box->setValue(value.toDouble());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && value.type() == QVariant::String) {
        line->setText(value.toString());
    }
}
