#include "KuiSystemDialog.h"

#include "KuiSystemDialogModel.h"
#include "gui/CorvaneApp/KuiComboPopup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyledItemDelegate>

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
    // pinned to its right edge, where the name is cut: a plain list shows it at a tab stop.
    m_comboBox->setItemDelegate(new QStyledItemDelegate(m_comboBox));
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
