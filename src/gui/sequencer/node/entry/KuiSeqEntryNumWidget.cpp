#include "KuiSeqEntryNumWidget.h"

#include <QComboBox>

KuiSeqEntryNumWidget::KuiSeqEntryNumWidget(const KuiSeqEntryNum& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    QComboBox* box = createCombo(true, true);
    box->addItems(variableItems(m_entry, KVarType::Numeric));
    box->setEditText(m_entry.getInputText());
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, box](int index) { slotEntryChanged(box->itemText(index)); });
    connect(box, &QComboBox::editTextChanged, this, &KuiSeqEntryNumWidget::slotEntryChanged);
    reportValidity(true);
}

KuiSeqEntryNumWidget::~KuiSeqEntryNumWidget() = default;

KuiSeqEntry::t_entryValidity KuiSeqEntryNumWidget::validate(QString* message) const
{
    return m_entry.validate(message);
}

void KuiSeqEntryNumWidget::slotEntryChanged(const QString& text)
{
    m_entry.setInputText(text);
    entryEdited();
}
