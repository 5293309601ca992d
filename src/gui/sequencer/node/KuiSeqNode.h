#ifndef KUISEQNODE_H
#define KUISEQNODE_H

#include "data/KDataTypes.h"
#include "system/proxy/KNodeType.h"
#include "operation/KcComponentId.h"

#include <QDomNode>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class IKuiSequencer;
class KcOperation;
class KuiSeqEntry;
class QWidget;

// The state of a node as the sequence view shows it: execution state and progress (0 to 1,
// meaningful while running).
struct t_NodeState {
    t_ExecState state = KExecState::Ready;
    double progress = 0.0;
};
Q_DECLARE_METATYPE(t_NodeState)

// One parameter of a node. The record does not own its entry: the node does.
struct t_NodeProperty {
    QString tag;
    QString name;
    QString unit;
    bool visible = true;
    KuiSeqEntry* entry = nullptr;

    t_NodeProperty() = default;
    t_NodeProperty(const QString& tag, const QString& name, const QString& unit, bool visible, KuiSeqEntry* entry)
        : tag(tag), name(name), unit(unit), visible(visible), entry(entry)
    {
    }
    // A static description: empty unit, visible, no entry.
    t_NodeProperty(const QString& tag, const QString& name) : tag(tag), name(name) {}
    // A description with the given entry.
    t_NodeProperty(const t_NodeProperty& description, KuiSeqEntry* entry)
        : tag(description.tag), name(description.name), unit(description.unit), visible(description.visible),
          entry(entry)
    {
    }
    t_NodeProperty(const t_NodeProperty&) = default;
    t_NodeProperty& operator=(const t_NodeProperty&) = default;
};

// A step of a sequence: its kind, name, icon, one-line description, ordered typed
// parameters, execution state with progress and, for the loop kinds, a partner node.
//
// Nodes live in the GUI thread and are owned by the sequence model. A run calls
// slotExecute; the node ends with sigFinished (state, message, jump node), which the model
// receives through a queued connection. Work that runs elsewhere reports through the node's
// slots (queued into the GUI thread) and is aborted through sigAbort (direct connection).
//
// State and progress are atomics, and the description is guarded by a mutex, because the
// workers of the delay and set-up kinds update them from their own threads while the view
// reads them.
//
// A concrete kind sets its name, icon, description and properties in its constructor and
// overrides clone, updateDescription, hasRequiredProperties and slotExecute. The base itself
// is a node of no kind: it can stand in for a node where only the reporting matters (a
// processing command started from a test), and refuses to run.
class KuiSeqNode : public QObject
{
    Q_OBJECT
public:
    explicit KuiSeqNode(IKuiSequencer* sequencer = nullptr, t_NodeType type = 0);
    ~KuiSeqNode() override;

    // ---- Kinds and factory (the table lives in KuiSeqNodeFactory) ----------------------
    // A new node of the kind with its defaults, owned by the caller; null for a value
    // without a kind or a kind this program does not build (logged).
    static KuiSeqNode* createNode(IKuiSequencer* sequencer, t_NodeType type);
    // A node of a system-bound kind (1 to 13, 31 to 37) for the named component; null for
    // the other kinds.
    static KuiSeqNode* createSystemNode(IKuiSequencer* sequencer, t_NodeType type, const QString& componentName);
    // A set-up node for one operation of a component; null while that kind is not built.
    static KuiSeqNode* createSystemSetupNode(IKuiSequencer* sequencer, const QString& componentName,
                                             const KcOperation& operation);
    // A node read from its "Node" element, owned by the caller; null (logged) when the
    // element names no kind or cannot be read.
    static KuiSeqNode* createFromXml(IKuiSequencer* sequencer, const QDomElement& element);
    // The type string of a kind; empty for a value outside the table.
    static QString typeToString(t_NodeType type);
    // The kind of a type string (case-sensitive); 0 and *ok false when it names none.
    static t_NodeType stringToType(const QString& text, bool* ok = nullptr);

    // ---- Virtual operations -------------------------------------------------------------
    // A new node of the same kind (copy construction), owned by the caller.
    virtual KuiSeqNode* clone() const;
    // Lets the user change the visible properties; true when accepted. A node without a
    // visible property accepts at once.
    virtual bool edit(QWidget* parent);
    // Reads the properties from the node's "Node" element: 0, or -2.
    virtual int unserialize(const QDomNode& node);
    virtual void renameVariable(const QString& oldName, const QString& newName);
    // Checks every entry against the sequence's variables: state 0 or 1.
    virtual void updateValidity();
    // Appends, as written, the names of the variables whose values the description shows (a
    // name may come twice): a new value of one of them builds the description again, while
    // the other references are read when the node runs. The base gives the references of the
    // component the node works with ("Proxy"), which descriptions show by its value.
    virtual void collectShownReferences(QStringList& names) const;
    // Appends "Type" and "Properties" to the node's "Node" element.
    virtual void serialize(QDomNode node) const;
    // Rebuilds the description from the properties.
    virtual void updateDescription();
    // True when every property the kind's run needs holds an entry.
    virtual bool hasRequiredProperties() const;

    // A check of an edited entry beyond the entry's own: the reason its value cannot be run,
    // empty when it can.
    typedef std::function<QString(const KuiSeqEntry& edited)> t_EditCheck;

    // ---- State, identity, appearance ----------------------------------------------------
    t_NodeState getNodeState() const;
    t_ExecState getState() const { return m_state.load(); }
    double getProgress() const { return m_progress.load(); }
    void setState(t_ExecState state) { m_state.store(state); }
    // State and progress, then sigProgressChanged(progress).
    void setNodeState(t_ExecState state, double progress);
    // Every state but 0 (invalid) becomes 1 (ready). Inline, and a load only for a node that is
    // ready or invalid: a run sets every node back at each new value.
    void resetState()
    {
        const t_ExecState state = m_state.load();
        if (state != KExecState::Invalid && state != KExecState::Ready)
            m_state.store(KExecState::Ready);
    }
    // The sequencer's abort request (false without a sequencer).
    bool isAborted() const;

    t_NodeType getType() const { return m_type; }
    IKuiSequencer* getSequencer() const { return m_sequencer; }
    QString getDescription() const;
    QString getName() const { return m_name; }
    QIcon getIcon() const { return m_icon; }
    int getLoopRole() const { return m_loopRole; }
    void setName(const QString& name) { m_name = name; }
    void setIcon(const QIcon& icon) { m_icon = icon; }
    // The icon of a resource path, made once per path and shared by every node that shows it:
    // making an icon from a file name looks up the file's type, which costs far more than the
    // rest of a node (a sequence file of many nodes read slowly for it). GUI thread only.
    void setIcon(const QString& path);
    void setLoopRole(int role) { m_loopRole = role; }
    void setLoopOpener(bool opener) { m_loopOpener = opener; }
    // Stores the text and emits sigDescriptionChanged when it differs from the current one.
    void setDescription(const QString& text);

    // The loop partner; *isCloser (when given) receives true for the node closing the pair.
    KuiSeqNode* getLinkedNode(bool* isCloser = nullptr) const;
    void setLinkedNode(KuiSeqNode* node) { m_linkedNode = node; }

    // ---- Properties (tags compare exactly) ----------------------------------------------
    void addProperty(const t_NodeProperty& property);
    const QList<t_NodeProperty>& getProperties() const { return m_properties; }
    KuiSeqEntry* getPropertyEntry(const QString& tag) const;
    QString getPropertyName(const QString& tag) const;
    QString getPropertyUnit(const QString& tag) const;
    void setPropertyName(const QString& tag, const QString& name);
    void setPropertyUnit(const QString& tag, const QString& unit);
    void setPropertyVisible(const QString& tag, bool visible);
    // Replaces the entry of every property with that tag, deleting the old one. The first
    // such property takes the entry; further ones get clones of it, so no entry is owned
    // twice.
    void setPropertyEntry(const QString& tag, KuiSeqEntry* entry);

    KuiSeqNode& operator=(const KuiSeqNode&) = delete;

signals:
    void sigDescriptionChanged(QString description);
    void sigSystemInUse(KcComponentId id, bool inUse);
    void sigProgressChanged(double progress);
    void sigFinished(t_ExecState state, QString message, KuiSeqNode* jumpNode = nullptr);
    void sigAbort();

public slots:
    // Starts the node; fromJump is true when a loop node sent the run here.
    virtual void slotExecute(bool fromJump = false);
    virtual void slotProgressChanged(double progress);
    virtual void slotDescriptionChanged(QString description);
    virtual void slotExecFinished(t_ExecState state, QString message);

protected:
    // The copy that every kind's clone builds on: entries cloned, no partner, the sequencer's
    // abort relayed again. The state is copied as is; kinds call readyAfterCopy().
    KuiSeqNode(const KuiSeqNode& other);
    // A copied node starts ready, unless it was invalid.
    void readyAfterCopy() { resetState(); }
    // Ends a run at once: state, then sigFinished(state, message, jump node).
    void finish(t_ExecState state, const QString& message, KuiSeqNode* jumpNode = nullptr);
    // Ends the run with 6 "Aborted by user" when an abort is pending; true when it did.
    bool finishIfAborted();

    // The edit dialog's further checks by property tag, made once as the dialog opens (a range
    // looked up on a connected system, so no keystroke asks a device). None by default.
    virtual QMap<QString, t_EditCheck> editChecks() const;

    static const QString abortedMessage;
    static const QString missingParametersMessage;

private:
    void relayAbort();

    IKuiSequencer* m_sequencer = nullptr;
    KuiSeqNode* m_linkedNode = nullptr;
    bool m_loopOpener = true;
    t_NodeType m_type = 0;
    QList<t_NodeProperty> m_properties;
    mutable QMutex m_descriptionMutex;
    QString m_description;
    QString m_name;
    QIcon m_icon;
    int m_loopRole = 0;
    std::atomic<t_ExecState> m_state{KExecState::Ready};
    std::atomic<double> m_progress{0.0};
};

#endif // KUISEQNODE_H
