/*
 * Keeps an integer entry copy in step with an editable combo: each text change is stored, then
 * announced and revalidated.
 */
#include "KuiSeqEntryIntWidget.h"

KuiSeqEntryIntWidget::KuiSeqEntryIntWidget(const KuiSeqEntryInt& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    createTextCombo(m_entry, KVarType::Numeric, false);
    connectCombo([this](const QString& text) { slotEntryChanged(text); });
    // Has to run here, not in the base constructor, where validate() is still pure virtual.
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
