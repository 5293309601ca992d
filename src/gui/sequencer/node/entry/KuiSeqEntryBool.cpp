/*
 * Two-way entry whose input is one of two configurable texts or a "$" reference to a numeric
 * variable. m_input keeps the text itself, not a bool; getValue derives the truth by comparing it
 * with m_trueText or by reading the variable. Validating, renaming and checking of references go
 * to the helpers in KuiSeqEntry.
 */
#include "KuiSeqEntryBool.h"

#include "description/KcDataConverter.h"
#include "KuiSeqEntryBoolWidget.h"
#include "operation/KcOpEntryBool.h"
#include "util/KLog.h"

#include <cmath>

KuiSeqEntryBool::KuiSeqEntryBool(IKuiSequencer* sequencer)
    : KuiSeqEntry(sequencer, BoolEntry), m_input("True"), m_trueText("True"), m_falseText("False")
{
}

KuiSeqEntryBool::KuiSeqEntryBool(IKuiSequencer* sequencer, const QString& trueText, const QString& falseText,
                                 bool value)
    : KuiSeqEntry(sequencer, BoolEntry), m_input(value ? trueText : falseText), m_trueText(trueText),
      m_falseText(falseText)
{
}

KuiSeqEntryBool::~KuiSeqEntryBool() = default;

KuiSeqEntry* KuiSeqEntryBool::clone() const
{
    return new KuiSeqEntryBool(*this);
}

KcOpEntry* KuiSeqEntryBool::createOpEntry() const
{
    // The reference is resolved at this moment: a bool is passed on, so later changes of the
    // variable do not reach the operation value.
    return new KcOpEntryBool(m_trueText, m_falseText, getValue().toBool());
}

int KuiSeqEntryBool::unserialize(const QDomNode& entry)
{
    // Fields are read straight into the members, so a failure at "TrueString" returns after
    // m_input has already been read.
    for (auto field : {std::make_pair("InputedValue", &m_input), std::make_pair("TrueString", &m_trueText),
                       std::make_pair("FalseString", &m_falseText)}) {
        if (KcDataConverter::readString(field.first, entry, field.second) != 0) {
            KLOG_FAILURE(fieldFailure + field.first);
            return -1;
        }
    }
    return 0;
}

void KuiSeqEntryBool::serialize(QDomNode& parent) const
{
    QDomNode entry;
    createEntryElement(parent, entry);
    // The three tags must match those in unserialize, including the spelling "InputedValue".
    KcDataConverter::writeString("InputedValue", m_input, entry, true);
    KcDataConverter::writeString("TrueString", m_trueText, entry, true);
    KcDataConverter::writeString("FalseString", m_falseText, entry, true);
}

QVariant KuiSeqEntryBool::getValue() const
{
    // Texts other than the true text count as false, also those that validate refuses.
    if (!isReference(m_input))
        return QVariant(m_input == m_trueText);
    KuiSeqVar variable;
    // A missing or textual variable reads as false, after resolveReference has logged it.
    if (!resolveReference(m_input, KVarType::Numeric, variable))
        return QVariant(false);
    // Truncated toward zero, then non-zero is true; a NaN is no number at all, so false.
    const double number = variable.getNumber();
    // 0.9 and -0.5 truncate to zero and give false; 1.2 and -1 give true. NaN needs its own test
    // because it compares unequal to 0.0.
    return QVariant(!std::isnan(number) && std::trunc(number) != 0.0);
}

KuiSeqEntry::t_entryValidity KuiSeqEntryBool::validate(QString* message) const
{
    if (isReference(m_input))
        return validateReference(m_input, KVarType::Numeric, message);
    // An empty input is refused even if one of the two texts is itself empty.
    const bool valid = !m_input.isEmpty() && (m_input == m_trueText || m_input == m_falseText);
    if (message != nullptr)
        *message = valid ? messageOk : messageInvalidText;
    return valid ? Valid : InvalidText;
}

void KuiSeqEntryBool::renameVariable(const QString& oldName, const QString& newName, int* nodeState)
{
    renameReference(m_input, oldName, newName, nodeState);
}

void KuiSeqEntryBool::checkVariables(int* nodeState) const
{
    checkReference(m_input, KVarType::Numeric, nodeState);
}

KuiSeqEntryWidget* KuiSeqEntryBool::createWidget(QWidget* parent) const
{
    return new KuiSeqEntryBoolWidget(*this, parent);
}

void KuiSeqEntryBool::readWidget(const KuiSeqEntryWidget* widget)
{
    // Takes over the input alone; the true and false texts stay those of this entry.
    if (const auto* editor = dynamic_cast<const KuiSeqEntryBoolWidget*>(widget))
        m_input = editor->getEntry().getInputText();
}
