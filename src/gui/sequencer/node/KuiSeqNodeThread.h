#ifndef KUISEQNODETHREAD_H
#define KUISEQNODETHREAD_H

#include "KcSeqNodeWorker.h"

#include <QMetaObject>
#include <QString>

#include <atomic>
#include <memory>

class KuiSeqNode;
class QThread;

// The thread of a node whose work runs beside the GUI thread (a delay, a component set-up),
// with the worker object living in it and the stop flag the two share. The node's abort
// raises the flag at once, from the GUI thread.
//
// A node makes it at its first run (ensure), when the thread is started; it is kept until the
// node goes, so a node run again right after it finished (a loop) reuses it without racing
// its shutdown. Destruction raises the flag, asks the thread to end and waits for it, bounded;
// a thread that does not end in time is left running with its worker (deleting either under
// it would crash), and logged.
class KuiSeqNodeThread
{
public:
    // The node's sigAbort raises the flag; the worker is created later and handed to adopt.
    KuiSeqNodeThread(KuiSeqNode* node, const QString& name, unsigned long waitMs);
    ~KuiSeqNodeThread();

    // The node's thread in owner, made at the first call with a Worker(stopFlag) connected
    // to the node by connectWorker(Worker*); its worker. The thread and the worker become
    // owner's only once whole: a failed allocation on the way (std::bad_alloc, thrown on)
    // leaves owner empty, so the next run makes them again instead of sending its start to a
    // worker that is missing or not connected, and waiting for good.
    template <class Worker, class Connect>
    static Worker* ensure(std::unique_ptr<KuiSeqNodeThread>& owner, KuiSeqNode* node, const QString& name,
                          unsigned long waitMs, Connect&& connectWorker)
    {
        if (!owner) {
            auto made = std::make_unique<KuiSeqNodeThread>(node, name, waitMs);
            made->adopt(new Worker(made->stopFlag()));
            connectWorker(static_cast<Worker*>(made->m_worker));
            owner = std::move(made);
        }
        return static_cast<Worker*>(owner->m_worker);
    }

    const std::shared_ptr<std::atomic<bool>>& stopFlag() const { return m_stop; }
    // Takes the worker (no parent) and moves it into the thread.
    void adopt(KcSeqNodeWorker* worker);
    // Before a run: the flag set to stopped (a pending abort), the thread started if needed.
    // False when the system could not start the thread (its memory or threads exhausted):
    // the worker would never get the run, and the node ends it in error with *failure, which
    // names that cause. The next run tries the start again.
    bool prepareRun(bool stopped, QString* failure = nullptr);

    KuiSeqNodeThread(const KuiSeqNodeThread&) = delete;
    KuiSeqNodeThread& operator=(const KuiSeqNodeThread&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::unique_ptr<QThread> m_thread;
    KcSeqNodeWorker* m_worker = nullptr;
    QMetaObject::Connection m_abort;
    unsigned long m_waitMs = 0;
};

#endif // KUISEQNODETHREAD_H
