/*
 * Names a data window by a choice text and, for the "At" choices, an index. One static table links
 * each text to an object type and a position rule; the offered choices, needsIndex and getRefInfo
 * all work from it. getRefInfo turns the current choice into a type and index, and windowId then
 * asks the data manager for the matching window id. Resolving happens at each call, so the same
 * entry can name another window once windows are opened or closed.
 */
#include "KuiSeqEntryDataRef.h"

#include "KuiSeqEntryDataRefWidget.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/sequencer/IKuiSequencer.h"
#include "description/KcDataConverter.h"
#include "util/KLog.h"

namespace {
// Reference type texts of the file, by type 0 to 3.
const char* const kuiSeqDataRefTypeTexts[] = {"CubeRef", "ImageRef", "GraphRef", "AllRef"};

// The nine choices in the order of the full list: for each object type First, At, Last.
struct KuiSeqDataRefChoice
{
    // Serves as display text, as saved text and as lookup key, so changing it leaves choices in
    // existing files without a match.
    const char* text;
    KuiSeqEntryDataRef::t_refType refType;
    t_ObjectType objectType;
    int position; // 0 first, 1 at the index, 2 last
};
// choicesFor keeps this order, so index 0, which the constructor selects, is the "First" row of
// the requested type.
const KuiSeqDataRefChoice kuiSeqDataRefChoices[] = {
    {"First Cube", KuiSeqEntryDataRef::CubeRef, KObjectType::Cube, 0},
    {"Cube At", KuiSeqEntryDataRef::CubeRef, KObjectType::Cube, 1},
    {"Last Cube", KuiSeqEntryDataRef::CubeRef, KObjectType::Cube, 2},
    {"First Image", KuiSeqEntryDataRef::ImageRef, KObjectType::Image, 0},
    {"Image At", KuiSeqEntryDataRef::ImageRef, KObjectType::Image, 1},
    {"Last Image", KuiSeqEntryDataRef::ImageRef, KObjectType::Image, 2},
    {"First Graph", KuiSeqEntryDataRef::GraphRef, KObjectType::Graph, 0},
    {"Graph At", KuiSeqEntryDataRef::GraphRef, KObjectType::Graph, 1},
    {"Last Graph", KuiSeqEntryDataRef::GraphRef, KObjectType::Graph, 2},
};

// Needs an exact match, case included. The result points into the static table and stays valid; it
// is null for an unknown or empty text.
const KuiSeqDataRefChoice* kuiSeqDataRefFind(const QString& text)
{
    for (const KuiSeqDataRefChoice& choice : kuiSeqDataRefChoices)
        if (text == QLatin1String(choice.text))
            return &choice;
    return nullptr;
}

// The static local makes the registration run once, however many entries are constructed.
void kuiSeqDataRefRegister()
{
    static const int id = qRegisterMetaType<KuiSeqEntryDataRef::t_refInfo>("KuiSeqEntryDataRef::t_refInfo");
    Q_UNUSED(id)
}
}

KuiSeqEntryDataRef::KuiSeqEntryDataRef(IKuiSequencer* sequencer)
    : KuiSeqEntry(sequencer, DataRefEntry), m_choice(sequencer), m_index(sequencer)
{
    kuiSeqDataRefRegister();
}

KuiSeqEntryDataRef::KuiSeqEntryDataRef(IKuiSequencer* sequencer, t_refType type)
    : KuiSeqEntry(sequencer, DataRefEntry), m_refType(type), m_choice(sequencer, choicesFor(type), 0),
      m_index(sequencer, QStringLiteral("0"))
{
    kuiSeqDataRefRegister();
}

KuiSeqEntryDataRef::~KuiSeqEntryDataRef() = default;

KuiSeqEntry* KuiSeqEntryDataRef::clone() const
{
    return new KuiSeqEntryDataRef(*this);
}

KcOpEntry* KuiSeqEntryDataRef::createOpEntry() const
{
    return nullptr;
}

// Type 1 gives "First Image", "Image At" and "Last Image"; a type outside 0 to 2 lets every row
// through.
QStringList KuiSeqEntryDataRef::choicesFor(t_refType type)
{
    QStringList choices;
    for (const KuiSeqDataRefChoice& choice : kuiSeqDataRefChoices)
        if (type < CubeRef || type > GraphRef || choice.refType == type)
            choices << QLatin1String(choice.text);
    return choices;
}

int KuiSeqEntryDataRef::unserialize(const QDomNode& entry)
{
    QString type;
    if (KcDataConverter::readString("RefType", entry, &type) != 0) {
        KLOG_FAILURE(fieldFailure + "RefType");
        return -1;
    }
    // AllRef is the fallback: the loop tests only the three specific texts, so "AllRef" and any
    // unknown text both end as type 3.
    m_refType = AllRef;
    for (t_refType t = CubeRef; t <= GraphRef; ++t)
        if (type == QLatin1String(kuiSeqDataRefTypeTexts[t]))
            m_refType = t;
    // The choices come from the file as they are; they are not rebuilt from the type.
    if (unserializeWrapped("ChoiceEntry", m_choice, entry) != 0)
        return -1;
    if (unserializeWrapped("IndexEntry", m_index, entry) != 0)
        return -1;
    return 0;
}

void KuiSeqEntryDataRef::serialize(QDomNode& parent) const
{
    QDomNode entry;
    createEntryElement(parent, entry);
    // Keeps the subscript within the four type texts, whatever value m_refType holds.
    const t_refType type = m_refType >= CubeRef && m_refType <= GraphRef ? m_refType : AllRef;
    KcDataConverter::writeString("RefType", QLatin1String(kuiSeqDataRefTypeTexts[type]), entry, true);
    serializeWrapped("ChoiceEntry", m_choice, entry);
    serializeWrapped("IndexEntry", m_index, entry);
}

QString KuiSeqEntryDataRef::getInputText() const
{
    return QString();
}

bool KuiSeqEntryDataRef::needsIndex() const
{
    const KuiSeqDataRefChoice* choice = kuiSeqDataRefFind(m_choice.getCurrentChoice());
    return choice != nullptr && choice->position == 1;
}

// Starts from a cube with index -1, which names no window, and overwrites it once the choice is
// found in the table. "Image At" with the index 2 gives the image type and 2.
KuiSeqEntryDataRef::t_refInfo KuiSeqEntryDataRef::getRefInfo() const
{
    t_refInfo info;
    const KuiSeqDataRefChoice* choice = kuiSeqDataRefFind(m_choice.getCurrentChoice());
    if (choice == nullptr)
        return info; // a hand-edited choice names no window
    info.type = choice->objectType;
    if (choice->position == 0) {
        info.index = 0;
    } else if (choice->position == 1) {
        info.index = m_index.getValue().toInt();
    } else {
        const IKuiSequencer* sequencer = getSequencer();
        // With three open windows "Last" gives index 2. With none, or without a sequencer, the
        // count is 0 and the index becomes -1, which names no window.
        const int count = sequencer != nullptr ? sequencer->dataWindowCount(choice->objectType) : 0;
        info.index = count - 1;
    }
    return info;
}

QVariant KuiSeqEntryDataRef::getValue() const
{
    return QVariant::fromValue(getRefInfo());
}

// Static, so that a record taken earlier from getValue can be resolved without its entry.
int KuiSeqEntryDataRef::windowId(const t_refInfo& info, const KuiDataMgr* manager)
{
    if (manager == nullptr)
        return -1;
    if (info.type != KObjectType::Cube && info.type != KObjectType::Image && info.type != KObjectType::Graph)
        return -1;
    return manager->mdiIdAt(info.type, info.index);
}

// The index counts only for an "At" choice, so bad text in an unused index does not make the entry
// invalid. When both parts are at fault, the index is reported first. A valid entry leaves message
// untouched.
KuiSeqEntry::t_entryValidity KuiSeqEntryDataRef::validate(QString* message) const
{
    QString text;
    if (needsIndex()) {
        const t_entryValidity index = m_index.validate(&text);
        if (index != Valid) {
            if (message != nullptr)
                *message = text;
            return index;
        }
    }
    const t_entryValidity choice = m_choice.validate(&text);
    if (choice != Valid) {
        if (message != nullptr)
            *message = text;
        return choice;
    }
    return Valid;
}

void KuiSeqEntryDataRef::renameVariable(const QString& oldName, const QString& newName, int* nodeState)
{
    // The index follows the rename even while unused; only an index in use touches the state.
    m_index.renameVariable(oldName, newName, needsIndex() ? nodeState : nullptr);
}

void KuiSeqEntryDataRef::checkVariables(int* nodeState) const
{
    if (needsIndex())
        m_index.checkVariables(nodeState);
}

// Reports the index's references even while the choice does not use it, unlike checkVariables,
// which skips an unused index.
void KuiSeqEntryDataRef::collectReferences(QStringList& names) const
{
    m_index.collectReferences(names);
}

KuiSeqEntryWidget* KuiSeqEntryDataRef::createWidget(QWidget* parent) const
{
    return new KuiSeqEntryDataRefWidget(*this, parent);
}

void KuiSeqEntryDataRef::readWidget(const KuiSeqEntryWidget* widget)
{
    const auto* editor = dynamic_cast<const KuiSeqEntryDataRefWidget*>(widget);
    if (editor == nullptr)
        return;
    // The reference type is not taken from the editor. The choice entry is replaced whole, while
    // the index entry stays and receives only the new input text.
    const KuiSeqEntryDataRef edited = editor->getEntry();
    m_choice = edited.m_choice;
    m_index.setInputText(edited.m_index.getInputText());
}
