#ifndef KUISEQNODETHREAD_H
#define KUISEQNODETHREAD_H

#include <QString>

#include <atomic>
#include <memory>

class KuiSeqNode;
class QObject;
class QThread;

// The thread of a node whose work runs beside the GUI thread (a delay, a component set-up),
// with the worker object living in it and the stop flag the two share. The node's abort
// raises the flag at once, from the GUI thread.
//
// A node makes it at its first run, when the thread is started; it is kept until the node
// goes, so a node run again right after it finished (a loop) reuses it without racing its
// shutdown. Destruction raises the flag, asks the thread to end and waits for it, bounded; a
// thread that does not end in time is left running with its worker (deleting either under it
// would crash), and logged.
class KuiSeqNodeThread
{
public:
    // The node's sigAbort raises the flag; the worker is created later and handed to adopt.
    KuiSeqNodeThread(KuiSeqNode* node, const QString& name, unsigned long waitMs);
    ~KuiSeqNodeThread();

    const std::shared_ptr<std::atomic<bool>>& stopFlag() const { return m_stop; }
    // Takes the worker (no parent) and moves it into the thread.
    void adopt(QObject* worker);
    // Before a run: the flag set to stopped (a pending abort), the thread started if needed.
    // False when the system could not start the thread (its memory or threads exhausted):
    // the worker would never get the run, and the node ends it in error with *failure, which
    // names that cause. The next run tries the start again.
    bool prepareRun(bool stopped, QString* failure = nullptr);

    KuiSeqNodeThread(const KuiSeqNodeThread&) = delete;
    KuiSeqNodeThread& operator=(const KuiSeqNodeThread&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    QThread* m_thread = nullptr;
    QObject* m_worker = nullptr;
    unsigned long m_waitMs = 0;
};

#endif // KUISEQNODETHREAD_H
