/*
 * Keeps a number as the text that was entered and converts it at each read, so a variable
 * reference yields the variable's number at that moment. validate() tells whether the text is
 * usable, while getNumber() gives 0 for text that is not; a caller that must tell a real 0 from a
 * bad text has to validate first. For editing, createWidget() hands out a copy and readWidget()
 * takes back the text alone.
 */
#include "KuiSeqEntryNum.h"

#include "description/KcDataConverter.h"
#include "KuiSeqEntryNumWidget.h"
#include "operation/KcOpEntryDbl.h"
#include "util/KLog.h"

KuiSeqEntryNum::KuiSeqEntryNum(IKuiSequencer* sequencer, const QString& input)
    : KuiSeqEntry(sequencer, NumEntry), m_input(input)
{
}

// For derived kinds that share the text handling but carry another entry type.
KuiSeqEntryNum::KuiSeqEntryNum(IKuiSequencer* sequencer, t_entryType type, const QString& input)
    : KuiSeqEntry(sequencer, type), m_input(input)
{
}

KuiSeqEntryNum::~KuiSeqEntryNum() = default;

KuiSeqEntry* KuiSeqEntryNum::clone() const
{
    return new KuiSeqEntryNum(*this);
}

KcOpEntry* KuiSeqEntryNum::createOpEntry() const
{
    return new KcOpEntryDbl(getNumber());
}

int KuiSeqEntryNum::unserialize(const QDomNode& entry)
{
    // Only a missing field fails; the text itself is not checked, so a stored "abc" loads with 0
    // and is caught later by validate().
    if (KcDataConverter::readString("InputedValue", entry, &m_input) != 0) {
        KLOG_FAILURE(fieldFailure + "InputedValue");
        return -1;
    }
    return 0;
}

void KuiSeqEntryNum::serialize(QDomNode& parent) const
{
    QDomNode entry;
    createEntryElement(parent, entry);
    KcDataConverter::writeString("InputedValue", m_input, entry, true);
}

double KuiSeqEntryNum::getNumber() const
{
    // Conversion ignores the user's locale: "1e3" gives 1000 and "1.5" gives 1.5, while "1,5" does
    // not convert and gives 0.
    if (!isReference(m_input))
        return m_input.toDouble();
    KuiSeqVar variable;
    return resolveReference(m_input, KVarType::Numeric, variable) ? variable.getNumber() : 0.0;
}

QVariant KuiSeqEntryNum::getValue() const
{
    return QVariant(getNumber());
}

KuiSeqEntry::t_entryValidity KuiSeqEntryNum::validate(QString* message) const
{
    if (isReference(m_input))
        return validateReference(m_input, KVarType::Numeric, message);
    bool ok = false;
    m_input.toDouble(&ok);
    if (message != nullptr)
        *message = ok ? messageOk : messageInvalidText;
    return ok ? Valid : InvalidText;
}

void KuiSeqEntryNum::renameVariable(const QString& oldName, const QString& newName, int* nodeState)
{
    renameReference(m_input, oldName, newName, nodeState);
}

void KuiSeqEntryNum::checkVariables(int* nodeState) const
{
    checkReference(m_input, KVarType::Numeric, nodeState);
}

KuiSeqEntryWidget* KuiSeqEntryNum::createWidget(QWidget* parent) const
{
    // The integer kind shares this editor: its copy keeps the integer entry type.
    return new KuiSeqEntryNumWidget(*this, parent);
}

void KuiSeqEntryNum::readWidget(const KuiSeqEntryWidget* widget)
{
    // A null widget or an editor of another kind fails the cast and leaves the text as it was.
    if (const auto* editor = dynamic_cast<const KuiSeqEntryNumWidget*>(widget))
        m_input = editor->getEntry().getInputText();
}
