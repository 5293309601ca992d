#include "KuiSeqEntryIntWidget.h"

#include <QComboBox>

KuiSeqEntryIntWidget::KuiSeqEntryIntWidget(const KuiSeqEntryInt& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    QComboBox* box = createCombo(true, false);
    box->addItems(variableItems(m_entry, KVarType::Numeric));
    box->setEditText(m_entry.getInputText());
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, box](int index) { slotEntryChanged(box->itemText(index)); });
    connect(box, &QComboBox::editTextChanged, this, &KuiSeqEntryIntWidget::slotEntryChanged);
    reportValidity(true);
}

KuiSeqEntryIntWidget::~KuiSeqEntryIntWidget() = default;

KuiSeqEntry::t_entryValidity KuiSeqEntryIntWidget::validate(QString* message) const
{
    return m_entry.validate(message);
}

void KuiSeqEntryIntWidget::slotEntryChanged(const QString& text)
{
    m_entry.setInputText(text);
    entryEdited();
}
