/*
 * Holds the shared machinery of sequence steps: tagged parameters with the entries they own, XML
 * reading and writing, state reporting and the abort relay. Creating nodes and translating types
 * is forwarded to KuiSeqNodeFactory. Reading, accepted edits, renaming and the validity check
 * rebuild the visible text through updateDescription, which a concrete kind overrides. A run
 * enters through slotExecute and leaves through sigFinished, with the state stored before that
 * signal goes out. The description changes under its mutex, and the signal for it follows once the
 * mutex is released.
 */
#include "KuiSeqNode.h"

#include "KuiSeqNodeEditDialog.h"
#include "KuiSeqNodeFactory.h"
#include "entry/KuiSeqEntry.h"
#include "gui/sequencer/IKuiSequencer.h"
#include "util/KLog.h"
#include "description/KcDataConverter.h"

#include <QDomDocument>
#include <QHash>
#include <QMutexLocker>

const QString KuiSeqNode::abortedMessage = QStringLiteral("Aborted by user");
const QString KuiSeqNode::missingParametersMessage =
    QStringLiteral("Invalid sequencer node state: cannot retreive dynamic parameters.");

namespace {
// Element names shared by serialize and unserialize: changing one makes sequences written earlier
// unreadable. "Entry" is only looked up here, so KuiSeqEntry::serialize has to produce an element
// of that name.
const QString seqNodeTypeTag = QStringLiteral("Type");
const QString seqNodePropertiesTag = QStringLiteral("Properties");
const QString seqNodePropertyTag = QStringLiteral("Property");
const QString seqNodeTagTag = QStringLiteral("Tag");
const QString seqNodeNameTag = QStringLiteral("Name");
const QString seqNodeUnitTag = QStringLiteral("Unit");
const QString seqNodeVisibleTag = QStringLiteral("IsVisible");
const QString seqNodeEntryTag = QStringLiteral("Entry");
}

KuiSeqNode::KuiSeqNode(IKuiSequencer* sequencer, t_NodeType type)
    : m_sequencer(sequencer), m_type(type), m_description(QStringLiteral("Undefined Node"))
{
    relayAbort();
}

KuiSeqNode::KuiSeqNode(const KuiSeqNode& other)
    : QObject(), m_sequencer(other.m_sequencer), m_loopOpener(other.m_loopOpener), m_type(other.m_type),
      m_description(other.getDescription()), m_name(other.m_name), m_icon(other.m_icon),
      m_loopRole(other.m_loopRole), m_state(other.m_state.load()), m_progress(other.m_progress.load())
{
    // Each record is rebuilt around a clone of its entry; copying the list as it stands would
    // leave two nodes deleting the same entry.
    for (const t_NodeProperty& property : other.m_properties)
        m_properties.append(t_NodeProperty(property, property.entry ? property.entry->clone() : nullptr));
    // Qt connections do not come along with a copy, so without this call the new node would not
    // hear an abort.
    relayAbort();
}

KuiSeqNode::~KuiSeqNode()
{
    // Only the entries are deleted: the linked node and the sequencer are plain references to
    // objects held elsewhere.
    for (const t_NodeProperty& property : m_properties)
        delete property.entry;
}

void KuiSeqNode::setIcon(const QString& path)
{
    // Never destroyed: icons must not outlive the plug-ins that draw them at exit.
    static auto* const icons = new QHash<QString, QIcon>();
    auto found = icons->constFind(path);
    if (found == icons->constEnd())
        found = icons->insert(path, QIcon(path));
    m_icon = found.value();
}

// Chains signal to signal, so a worker connects to its node's sigAbort and need not know the
// sequencer. A node built without a sequencer simply stays unconnected.
void KuiSeqNode::relayAbort()
{
    if (m_sequencer != nullptr)
        connect(m_sequencer->abortRelay(), &KuiSeqAbortRelay::sigAbort, this, &KuiSeqNode::sigAbort);
}

// ---- Factory ------------------------------------------------------------------------------

KuiSeqNode* KuiSeqNode::createNode(IKuiSequencer* sequencer, t_NodeType type)
{
    return KuiSeqNodeFactory::createNode(sequencer, type);
}

KuiSeqNode* KuiSeqNode::createSystemNode(IKuiSequencer* sequencer, t_NodeType type, const QString& componentName)
{
    return KuiSeqNodeFactory::createSystemNode(sequencer, type, componentName);
}

KuiSeqNode* KuiSeqNode::createSystemSetupNode(IKuiSequencer* sequencer, const QString& componentName,
                                              const KcOperation& operation)
{
    return KuiSeqNodeFactory::createSystemSetupNode(sequencer, componentName, operation);
}

KuiSeqNode* KuiSeqNode::createFromXml(IKuiSequencer* sequencer, const QDomElement& element)
{
    return KuiSeqNodeFactory::createFromXml(sequencer, element);
}

QString KuiSeqNode::typeToString(t_NodeType type)
{
    return KuiSeqNodeFactory::typeToString(type);
}

t_NodeType KuiSeqNode::stringToType(const QString& text, bool* ok)
{
    return KuiSeqNodeFactory::stringToType(text, ok);
}

// ---- Virtual operations -------------------------------------------------------------------

KuiSeqNode* KuiSeqNode::clone() const
{
    auto* copy = new KuiSeqNode(*this);
    // A copy taken during a run would carry Running (2) along; this turns it into Ready (1), while
    // Invalid (0) stays 0.
    copy->readyAfterCopy();
    return copy;
}

bool KuiSeqNode::edit(QWidget* parent)
{
    bool anyVisible = false;
    for (const t_NodeProperty& property : m_properties)
        anyVisible = anyVisible || property.visible;
    if (!anyVisible)
        return true;
    // Tests (and other front-ends) may put their own editor in place of the dialog.
    const KuiSeqNodeEditHandler handler = KuiSeqNodeFactory::editHandler();
    // The handler's answer is returned as it is: the description and state updates further down
    // belong to the dialog path, so a handler that changes entries has to make them itself.
    if (handler)
        return handler(this, parent);
    const QMap<QString, t_EditCheck> checks = editChecks();
    QList<KuiSeqNodeEditDialog::t_propertyRow> rows;
    // Hidden properties are passed too, with their flag, and the rows carry the node's own entry
    // pointers, not clones. A tag without a check gets an empty function, which must be tested
    // before it is called.
    for (const t_NodeProperty& property : m_properties)
        rows.append({property.name, property.unit, property.visible, property.entry, checks.value(property.tag)});
    bool valid = true;
    const KuiSeqNodeEditDialog::t_editOutcome outcome = KuiSeqNodeEditDialog::editProperties(rows, m_name, parent, &valid);
    if (outcome == KuiSeqNodeEditDialog::EditRejected)
        return false;
    // There are outcomes besides rejected and accepted; they return true but leave the text and
    // the state alone. An accepted edit can still end as Invalid, when valid came back false.
    if (outcome == KuiSeqNodeEditDialog::EditAccepted) {
        updateDescription();
        setState(valid ? KExecState::Ready : KExecState::Invalid);
    }
    return true;
}

QMap<QString, KuiSeqNode::t_EditCheck> KuiSeqNode::editChecks() const
{
    return QMap<QString, t_EditCheck>();
}

// Matches properties by tag, not by position, and applies each one as soon as it is read. After -2
// the properties read before the failure therefore keep their new values, while state and
// description have not been updated.
int KuiSeqNode::unserialize(const QDomNode& node)
{
    const QDomElement properties = node.firstChildElement(seqNodePropertiesTag);
    if (properties.isNull())
        return -2;
    for (QDomNode child = properties.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.nodeName() != seqNodePropertyTag)
            continue;
        QString tag;
        QString name;
        QString unit;
        bool visible = true;
        if (KcDataConverter::readString(seqNodeTagTag, child, &tag) != 0
            || KcDataConverter::readString(seqNodeNameTag, child, &name) != 0
            || KcDataConverter::readString(seqNodeUnitTag, child, &unit) != 0
            || KcDataConverter::readBool(seqNodeVisibleTag, child, &visible) != 0)
            return -2;
        const QDomElement entryElement = child.firstChildElement(seqNodeEntryTag);
        if (entryElement.isNull())
            return -2;
        KuiSeqEntry* entry = KuiSeqEntry::createEntry(m_sequencer, entryElement);
        if (entry == nullptr)
            return -2;
        // Until setPropertyEntry takes it over, the entry belongs to this loop, so a failed read
        // has to delete it here.
        if (entry->unserialize(entryElement) != 0) {
            delete entry;
            return -2;
        }
        // A tag the kind does not declare changes nothing; setPropertyEntry drops its entry.
        setPropertyName(tag, name);
        setPropertyUnit(tag, unit);
        setPropertyVisible(tag, visible);
        setPropertyEntry(tag, entry);
    }
    // A property absent from the element keeps the entry the node already had, for instance a
    // constructor default. The question is thus whether the node as a whole can run, not whether
    // the element named every property.
    if (!hasRequiredProperties())
        return -2;
    updateDescription();
    setState(KExecState::Ready);
    return 0;
}

void KuiSeqNode::renameVariable(const QString& oldName, const QString& newName)
{
    // The entries work on a plain int, seeded with the current state, so whatever they leave
    // untouched is stored back unchanged.
    int state = m_state.load();
    for (const t_NodeProperty& property : m_properties) {
        if (property.entry != nullptr)
            property.entry->renameVariable(oldName, newName, &state);
    }
    m_state.store(state);
    updateDescription();
}

// Starts from Ready and not from the current state, so a node that was Invalid recovers once its
// variables exist again. The loop stops at the first entry that reports a problem.
void KuiSeqNode::updateValidity()
{
    int state = KExecState::Ready;
    for (const t_NodeProperty& property : m_properties) {
        if (state != KExecState::Ready)
            break;
        if (property.entry != nullptr)
            property.entry->checkVariables(&state);
    }
    // Any other value an entry may leave is folded into Invalid: a 4, for example, is stored as 0.
    m_state.store(state == KExecState::Ready ? KExecState::Ready : KExecState::Invalid);
    updateDescription();
}

void KuiSeqNode::collectShownReferences(QStringList& names) const
{
    if (const KuiSeqEntry* proxy = getPropertyEntry(QStringLiteral("Proxy")))
        proxy->collectReferences(names);
}

// QDomNode is a handle to shared data, so appending to this by-value parameter still changes the
// caller's document. Execution state and progress are not written.
void KuiSeqNode::serialize(QDomNode node) const
{
    KcDataConverter::writeString(seqNodeTypeTag, typeToString(m_type), node, true);
    QDomElement properties = node.ownerDocument().createElement(seqNodePropertiesTag);
    node.appendChild(properties);
    for (const t_NodeProperty& property : m_properties) {
        QDomNode element = properties.appendChild(node.ownerDocument().createElement(seqNodePropertyTag));
        KcDataConverter::writeString(seqNodeTagTag, property.tag, element, true);
        KcDataConverter::writeString(seqNodeNameTag, property.name, element, true);
        KcDataConverter::writeString(seqNodeUnitTag, property.unit, element, true);
        KcDataConverter::writeBool(seqNodeVisibleTag, property.visible, element, true);
        if (property.entry != nullptr)
            property.entry->serialize(element);
    }
}

void KuiSeqNode::updateDescription()
{
}

bool KuiSeqNode::hasRequiredProperties() const
{
    return true;
}

// ---- State ----------------------------------------------------------------------------------

t_NodeState KuiSeqNode::getNodeState() const
{
    t_NodeState state;
    // State is read before progress, the reverse of the order in setNodeState. A reader that sees
    // a state stored there thus also gets the progress stored with it, or a later one.
    state.state = m_state.load();
    state.progress = m_progress.load();
    return state;
}

void KuiSeqNode::setNodeState(t_ExecState state, double progress)
{
    m_progress.store(progress);
    m_state.store(state);
    emit sigProgressChanged(progress);
}

bool KuiSeqNode::isAborted() const
{
    return m_sequencer != nullptr && m_sequencer->isAbortRequested();
}

// Hands out a copy taken under the lock, so the caller can keep using it while another thread sets
// a new text.
QString KuiSeqNode::getDescription() const
{
    QMutexLocker lock(&m_descriptionMutex);
    return m_description;
}

void KuiSeqNode::setDescription(const QString& text)
{
    {
        QMutexLocker lock(&m_descriptionMutex);
        if (m_description == text)
            return;
        m_description = text;
    }
    // Emitted outside the locked block: a directly connected slot may call getDescription, and the
    // mutex is not recursive, so emitting under the lock would deadlock.
    emit sigDescriptionChanged(text);
}

KuiSeqNode* KuiSeqNode::getLinkedNode(bool* isCloser) const
{
    // The opener flag defaults to true, so a node outside any loop reports false here and a null
    // partner.
    if (isCloser != nullptr)
        *isCloser = !m_loopOpener;
    return m_linkedNode;
}

// ---- Properties -----------------------------------------------------------------------------

void KuiSeqNode::addProperty(const t_NodeProperty& property)
{
    m_properties.append(property);
}

// The first property with the tag wins, whereas the setters below change every match. The node
// keeps ownership, and the pointer dies when setPropertyEntry replaces the entry.
KuiSeqEntry* KuiSeqNode::getPropertyEntry(const QString& tag) const
{
    for (const t_NodeProperty& property : m_properties) {
        if (property.tag == tag)
            return property.entry;
    }
    return nullptr;
}

QString KuiSeqNode::getPropertyName(const QString& tag) const
{
    for (const t_NodeProperty& property : m_properties) {
        if (property.tag == tag)
            return property.name;
    }
    return QString();
}

QString KuiSeqNode::getPropertyUnit(const QString& tag) const
{
    for (const t_NodeProperty& property : m_properties) {
        if (property.tag == tag)
            return property.unit;
    }
    return QString();
}

void KuiSeqNode::setPropertyName(const QString& tag, const QString& name)
{
    for (t_NodeProperty& property : m_properties) {
        if (property.tag == tag)
            property.name = name;
    }
}

void KuiSeqNode::setPropertyUnit(const QString& tag, const QString& unit)
{
    for (t_NodeProperty& property : m_properties) {
        if (property.tag == tag)
            property.unit = unit;
    }
}

void KuiSeqNode::setPropertyVisible(const QString& tag, bool visible)
{
    for (t_NodeProperty& property : m_properties) {
        if (property.tag == tag)
            property.visible = visible;
    }
}

// Takes ownership of the entry in every case. With two properties of the same tag holding e1 and
// e2, passing e3 deletes e1 and stores e3 in the first, then deletes e2 and stores a clone of e3
// in the second. Passing null clears both.
void KuiSeqNode::setPropertyEntry(const QString& tag, KuiSeqEntry* entry)
{
    bool taken = false;
    for (t_NodeProperty& property : m_properties) {
        if (property.tag != tag)
            continue;
        // Handing back the entry a property already holds must keep it: the delete below would
        // destroy the very object about to be stored.
        if (property.entry == entry) {
            taken = true;
            continue;
        }
        delete property.entry;
        property.entry = !taken || entry == nullptr ? entry : entry->clone();
        taken = true;
    }
    if (!taken)
        delete entry; // nobody holds it: it must not leak
}

// ---- Slots ----------------------------------------------------------------------------------

void KuiSeqNode::slotExecute(bool /*fromJump*/)
{
    // Checked before the error, so a run the user stopped is reported as aborted and not as a
    // failure.
    if (finishIfAborted())
        return;
    finish(KExecState::Error, QStringLiteral("Invalid sequencer node state: this node has no kind to run."));
}

void KuiSeqNode::slotProgressChanged(double progress)
{
    m_progress.store(progress);
    emit sigProgressChanged(progress);
}

// Unlike setDescription, this emits even when the text is the same as before.
void KuiSeqNode::slotDescriptionChanged(QString description)
{
    {
        QMutexLocker lock(&m_descriptionMutex);
        m_description = description;
    }
    emit sigDescriptionChanged(description);
}

void KuiSeqNode::slotExecFinished(t_ExecState state, QString message)
{
    // The text is rebuilt first, since a worker may have replaced it during the run; receivers of
    // sigFinished then find the final description and state in place.
    updateDescription();
    m_state.store(state);
    emit sigFinished(state, message, nullptr);
}

void KuiSeqNode::finish(t_ExecState state, const QString& message, KuiSeqNode* jumpNode)
{
    // Stored before the signal, so a receiver that calls getState sees the end state. Progress
    // keeps its last value.
    m_state.store(state);
    emit sigFinished(m_state.load(), message, jumpNode);
}

// When this returns true, sigFinished has already gone out, so the caller must return at once or
// the run would be reported as ended twice.
bool KuiSeqNode::finishIfAborted()
{
    if (!isAborted())
        return false;
    finish(KExecState::Aborted, abortedMessage);
    return true;
}
