/*
 * Behaviour shared by the entry kinds: type names, creation from a sequence file and the handling
 * of "$name" references. createEntryElement writes the type text and createEntry picks the class
 * by it, both through typeText, so the two stay in step. The reference helpers take a kind's input
 * text and the variable type it wants; checks ask the sequencer's variable index, while
 * resolveReference fetches the variable itself. The sequencer is a plain pointer that is not
 * deleted here.
 */
#include "KuiSeqEntry.h"

#include "KuiSeqEntryBool.h"
#include "KuiSeqEntryChoice.h"
#include "KuiSeqEntryComponentId.h"
#include "KuiSeqEntryDataRef.h"
#include "KuiSeqEntryInt.h"
#include "KuiSeqEntryNum.h"
#include "KuiSeqEntryString.h"
#include "KuiSeqEntryVideo.h"
#include "gui/sequencer/IKuiSequencer.h"
#include "description/KcDataConverter.h"
#include "util/KLog.h"

#include <QDomDocument>

const QString KuiSeqEntry::messageOk = QStringLiteral("Ok");
const QString KuiSeqEntry::messageInvalidText = QStringLiteral("Invalid text entry");
const QString KuiSeqEntry::messageUndefinedNumeric = QStringLiteral("Undefined numeric variable");
const QString KuiSeqEntry::messageUndefinedTextual = QStringLiteral("Undefined textual variable");
const QString KuiSeqEntry::fieldFailure = QStringLiteral("Failure to set node field: ");

namespace {
// Ordered by the t_entryType values, which start at 1: DataRefEntry (3) is element 2. The texts
// are stored in sequence files, so after changing one, createEntry returns null for files holding
// the old text. The last one is "ComponentId", without the "Entry" ending.
const char* const kuiSeqEntryTypeTexts[] = {"BoolEntry", "ChoiceEntry", "DataRefEntry", "NumEntry",
                                 "IntEntry",  "StringEntry", "VideoEntry",   "ComponentId"};

// True when a variable of the type has exactly that name: looked up in the list's index, which
// is built once per change of the list, never by a walk over the list at each check.
bool kuiSeqEntryHasVariable(const IKuiSequencer* sequencer, const QString& name, t_varType type)
{
    return sequencer != nullptr && sequencer->variableIndex().hasExact(name, type);
}
}

KuiSeqEntry::KuiSeqEntry(IKuiSequencer* sequencer, t_entryType type) : m_sequencer(sequencer), m_entryType(type)
{
}

KuiSeqEntry::~KuiSeqEntry() = default;

void KuiSeqEntry::setInputText(const QString& /*text*/)
{
}

QString KuiSeqEntry::typeText(t_entryType type)
{
    // Guards the table read below: 0 and 9 both fall outside it.
    if (type < BoolEntry || type > ComponentIdEntry)
        return QStringLiteral("Unknown Type");
    return QLatin1String(kuiSeqEntryTypeTexts[type - 1]);
}

bool KuiSeqEntry::isReference(const QString& input)
{
    // The empty test comes first because at(0) needs at least one character. A lone "$" counts as
    // a reference to an empty name.
    return !input.isEmpty() && input.at(0) == QLatin1Char('$');
}

void KuiSeqEntry::collectReferences(QStringList& names) const
{
    const QString input = getInputText();
    if (isReference(input))
        names.append(input.mid(1));
}

KuiSeqEntry* KuiSeqEntry::createEntry(IKuiSequencer* sequencer, const QDomNode& entry)
{
    QString type;
    KcDataConverter::readString("EntryType", entry, &type);
    if (type == typeText(NumEntry))
        return new KuiSeqEntryNum(sequencer);
    if (type == typeText(IntEntry))
        return new KuiSeqEntryInt(sequencer);
    if (type == typeText(BoolEntry))
        return new KuiSeqEntryBool(sequencer);
    if (type == typeText(ChoiceEntry))
        return new KuiSeqEntryChoice(sequencer);
    if (type == typeText(StringEntry))
        return new KuiSeqEntryString(sequencer);
    if (type == typeText(VideoEntry))
        return new KuiSeqEntryVideo(sequencer);
    if (type == typeText(DataRefEntry))
        return new KuiSeqEntryDataRef(sequencer);
    if (type == typeText(ComponentIdEntry))
        return new KuiSeqEntryComponentId(sequencer);
    return nullptr;
}

void KuiSeqEntry::createEntryElement(QDomNode& parent, QDomNode& entry) const
{
    // Made by the parent's own document. QDomNode is a handle to shared data, so what callers add
    // through entry lands in the tree.
    QDomElement element = parent.ownerDocument().createElement("Entry");
    parent.appendChild(element);
    entry = element;
    KcDataConverter::writeString("EntryType", typeText(m_entryType), entry, true);
}

KuiSeqEntry::t_entryValidity KuiSeqEntry::validateReference(const QString& input, t_varType type,
                                                            QString* message) const
{
    // Only existence is checked, not the value: "$gain" is looked up as "gain". A variable of that
    // name but of the other type also counts as undefined.
    if (kuiSeqEntryHasVariable(m_sequencer, input.mid(1), type)) {
        if (message != nullptr)
            *message = messageOk;
        return Valid;
    }
    if (message != nullptr)
        *message = type == KVarType::Textual ? messageUndefinedTextual : messageUndefinedNumeric;
    return UndefinedVariable;
}

void KuiSeqEntry::renameReference(QString& input, const QString& oldName, const QString& newName, int* nodeState)
{
    // Whole names are compared. Renaming "a" to "b" turns "$a" into "$b" and leaves nodeState
    // alone; an input already "$b" stays and sets nodeState to 1, since its name now exists. "$ab"
    // and plain text change nothing.
    if (!isReference(input))
        return;
    if (input == QLatin1Char('$') + oldName)
        input = QLatin1Char('$') + newName;
    else if (input == QLatin1Char('$') + newName && nodeState != nullptr)
        *nodeState = 1;
}

void KuiSeqEntry::checkReference(const QString& input, t_varType type, int* nodeState) const
{
    if (!isReference(input) || nodeState == nullptr)
        return;
    // A found variable lifts 0 to 1 and keeps other states as they are; a missing one sets 0
    // whatever the state was.
    if (kuiSeqEntryHasVariable(m_sequencer, input.mid(1), type)) {
        if (*nodeState == 0)
            *nodeState = 1;
    } else {
        *nodeState = 0;
    }
}

bool KuiSeqEntry::resolveReference(const QString& input, t_varType type, KuiSeqVar& out) const
{
    const QString name = input.mid(1);
    // Looked up into a local first, so out keeps its old content on failure.
    KuiSeqVar variable;
    // A missing variable, or one of the other type, must not pass for a value silently.
    if (m_sequencer == nullptr || m_sequencer->getVariable(name, variable) != 0 || variable.getType() != type) {
        KLOG_FAILURE("Cannot retrieve variable: " + name);
        return false;
    }
    out = variable;
    return true;
}

void KuiSeqEntry::serializeWrapped(const QString& tag, const KuiSeqEntry& part, QDomNode& entry)
{
    // The wrapper keeps embedded parts apart: each writes an element named "Entry", and only the
    // tag around it tells which part it is.
    QDomNode wrapper = entry.ownerDocument().createElement(tag);
    entry.appendChild(wrapper);
    part.serialize(wrapper);
}

int KuiSeqEntry::unserializeWrapped(const QString& tag, KuiSeqEntry& part, const QDomNode& entry)
{
    // A missing child gives a null element, and searching that gives null again, so no test is
    // needed in between.
    const QDomElement wrapper = entry.firstChildElement(tag);
    return part.unserialize(wrapper.firstChildElement("Entry"));
}
