#ifndef IKUISEQUENCER_H
#define IKUISEQUENCER_H

#include "KuiSeqAbortRelay.h"
#include "data/KDataTypes.h"
#include "gui/sequencer/variable/KuiSeqVar.h"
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

    // Copy of the variable list, in order.
    virtual QList<KuiSeqVar> variables() const = 0;
    // 0 and a copy of the first variable whose name equals name ignoring case, or -1 with
    // out untouched.
    virtual KError getVariable(const QString& name, KuiSeqVar& out) const;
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
};

#endif // IKUISEQUENCER_H
