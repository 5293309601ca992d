#ifndef IKUISEQUENCER_H
#define IKUISEQUENCER_H

#include "KuiSeqAbortRelay.h"
#include "data/KDataTypes.h"
#include "gui/sequencer/variable/KuiSeqVar.h"
#include "gui/sequencer/variable/KuiSeqVarIndex.h"
#include "util/KError.h"

#include <QList>
#include <QSharedPointer>

#include <atomic>

class KcProxy;
class KcSystemLease;

// What the nodes, entries and expressions of a sequence reach of their sequence editor: the
// sequence's variables, its abort request and the number of open data windows. The editor
// implements it; entries and nodes keep a plain pointer to it.
class IKuiSequencer
{
public:
    virtual ~IKuiSequencer();

    // The variable list, in order: the implementer's own list, not a copy (a copy made at
    // every look-up of a run that edits thousands of variables was copied again at each
    // edit). Valid until the list next changes.
    virtual const QList<KuiSeqVar>& variables() const = 0;
    // The names of that list (see KuiSeqVarIndex). By default it is built again at a look-up
    // that finds the list no longer the one it was built from, a test of a shared copy, so an
    // implementer whose list changes in place (its values at a run's every step) keeps its own
    // index built once per change of the list instead. GUI thread.
    virtual const KuiSeqVarIndex& variableIndex() const;
    // The characters the texts of the variables hold together; by default counted over the
    // list.
    virtual qint64 variablesTextLength() const;
    // 0 and a copy of the first variable whose name equals name ignoring case, or -1 with
    // out untouched.
    KError getVariable(const QString& name, KuiSeqVar& out) const;
    // Set by an abort (also while nothing runs) and cleared when the next run starts, before
    // its first node. Worker threads read it, so it is an atomic.
    bool isAbortRequested() const { return m_abortRequested.load(); }
    // Sets the abort request and emits the relay's sigAbort (GUI thread), which every node of
    // the sequence passes on to its running work.
    void requestAbort();
    // The object whose sigAbort() carries the abort request to the nodes.
    KuiSeqAbortRelay* abortRelay() const { return &m_abortRelay; }
    // Number of open data windows of one object type (cube, image, graph) at the moment of
    // the call; by default the main window's count, 0 without a main window.
    virtual int dataWindowCount(t_ObjectType type) const;
    // The lease under which the running sequence holds the system of proxy, for its nodes'
    // runs to go under (GUI thread); null when it holds none, and the run claims the system
    // itself. By default the sequence holds nothing.
    virtual QSharedPointer<KcSystemLease> runLease(const KcProxy* proxy);

    IKuiSequencer(const IKuiSequencer&) = delete;
    IKuiSequencer& operator=(const IKuiSequencer&) = delete;

protected:
    IKuiSequencer() = default;
    // The editor's abort slot sets it; its run slots clear it.
    void setAbortRequested(bool requested) { m_abortRequested.store(requested); }

private:
    std::atomic<bool> m_abortRequested{false};
    mutable KuiSeqAbortRelay m_abortRelay;
    // The default index and a copy of the list it was built from, which shares the list's
    // data until the list changes.
    mutable KuiSeqVarIndex m_defaultIndex;
    mutable QList<KuiSeqVar> m_defaultIndexed;
    mutable bool m_defaultIndexBuilt = false;
};

#endif // IKUISEQUENCER_H
