/*
 * Keeps a text parameter as entered and reads it at each call either as a literal or as a
 * reference to a Textual variable. A literal is always Valid, so only references can fail
 * validation. The string type is saved beside the text as a word and selects the widget that
 * createWidget() builds; it has no effect on the value.
 */
#include "KuiSeqEntryString.h"

#include "description/KcDataConverter.h"
#include "KuiSeqEntryFileWidget.h"
#include "KuiSeqEntryFolderWidget.h"
#include "util/KLog.h"

namespace {
// Indexed by the string type, so the order must follow Regular 0, Folder 1, File 2. The words are
// also the saved form: changing one would stop existing data from matching.
const char* const typeWords[] = {"Regular", "Folder", "File"};
}

KuiSeqEntryString::KuiSeqEntryString(IKuiSequencer* sequencer) : KuiSeqEntry(sequencer, StringEntry)
{
}

KuiSeqEntryString::~KuiSeqEntryString() = default;

KuiSeqEntry* KuiSeqEntryString::clone() const
{
    return new KuiSeqEntryString(*this);
}

KcOpEntry* KuiSeqEntryString::createOpEntry() const
{
    // Text yields no operation entry, so callers must be ready for null.
    return nullptr;
}

int KuiSeqEntryString::unserialize(const QDomNode& entry)
{
    // The text is read before the type, so a -1 caused by the type can leave the entry with its
    // new text and its old type.
    if (KcDataConverter::readString("InputedValue", entry, &m_input) != 0) {
        KLOG_FAILURE(fieldFailure + "InputedValue");
        return -1;
    }
    QString word;
    if (KcDataConverter::readString("StrType", entry, &word) != 0) {
        KLOG_FAILURE(fieldFailure + "StrType");
        return -1;
    }
    // "Folder" matches index 1 and sets type 1. An unknown word matches nothing, keeps the current
    // type and still returns 0.
    for (t_strType type = Regular; type <= File; ++type) {
        if (word == QLatin1String(typeWords[type]))
            m_stringType = type;
    }
    return 0;
}

void KuiSeqEntryString::serialize(QDomNode& parent) const
{
    QDomNode entry;
    createEntryElement(parent, entry);
    KcDataConverter::writeString("InputedValue", m_input, entry, true);
    // A type outside the three words is written as regular text rather than as no word.
    const t_strType type = m_stringType >= Regular && m_stringType <= File ? m_stringType : Regular;
    KcDataConverter::writeString("StrType", QLatin1String(typeWords[type]), entry, true);
}

QVariant KuiSeqEntryString::getValue() const
{
    if (!isReference(m_input))
        return QVariant(m_input);
    KuiSeqVar variable;
    return QVariant(resolveReference(m_input, KVarType::Textual, variable) ? variable.getText() : QString());
}

KuiSeqEntry::t_entryValidity KuiSeqEntryString::validate(QString* message) const
{
    if (isReference(m_input))
        return validateReference(m_input, KVarType::Textual, message);
    if (message != nullptr)
        *message = messageOk;
    return Valid;
}

void KuiSeqEntryString::renameVariable(const QString& oldName, const QString& newName, int* nodeState)
{
    renameReference(m_input, oldName, newName, nodeState);
}

void KuiSeqEntryString::checkVariables(int* nodeState) const
{
    checkReference(m_input, KVarType::Textual, nodeState);
}

KuiSeqEntryWidget* KuiSeqEntryString::createWidget(QWidget* parent) const
{
    // setStringType() takes any int, so a value such as 7 can arrive here; it is logged and gets
    // the plain text editor, like Regular.
    switch (m_stringType) {
    case File:
        return new KuiSeqEntryFileWidget(*this, parent);
    case Folder:
        return new KuiSeqEntryFolderWidget(*this, parent);
    case Regular:
        break;
    default:
        KLOG_FAILURE("Unknown string type");
        break;
    }
    return new KuiSeqEntryStringWidget(*this, parent);
}

void KuiSeqEntryString::readWidget(const KuiSeqEntryWidget* widget)
{
    // The string type is not taken back, since the text is all that the combo edits.
    if (const auto* editor = dynamic_cast<const KuiSeqEntryStringWidget*>(widget))
        m_input = editor->getEntry().getInputText();
}
