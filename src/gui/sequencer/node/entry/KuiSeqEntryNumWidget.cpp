/*
 * Keeps a number entry copy in step with an editable combo, storing each text before it is
 * announced and validated.
 */
#include "KuiSeqEntryNumWidget.h"

// An integer entry is cut down to its number part by this copy, which suffices because only the
// text is read back.
KuiSeqEntryNumWidget::KuiSeqEntryNumWidget(const KuiSeqEntryNum& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    createTextCombo(m_entry, KVarType::Numeric, true);
    connectCombo([this](const QString& text) { slotEntryChanged(text); });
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
