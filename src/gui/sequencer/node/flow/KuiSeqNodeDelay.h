#ifndef KUISEQNODEDELAY_H
#define KUISEQNODEDELAY_H

#include "gui/sequencer/node/KuiSeqNode.h"

#include <memory>

class KuiSeqNodeThread;

// Holds the sequence for a number of seconds ("Delay", a literal or a numeric variable). The
// wait is counted by a worker in a thread the node owns, so the user interface stays live;
// the description counts the remaining seconds down. A wait of more than maxSeconds (a day)
// is refused (state 4); 0, a negative wait or one that is no number is no wait.
//
// The thread and its worker are made and started at the first run (a sequence file of many
// delays reads without making a thread per node) and kept until the node is destroyed, so a
// node run again right after it finished (a loop) reuses them without racing their shutdown.
// Destruction
// raises the stop flag, asks the thread to end and waits for it (bounded); the worker is
// never deleted while it counts.
class KuiSeqNodeDelay : public KuiSeqNode
{
    Q_OBJECT
public:
    explicit KuiSeqNodeDelay(IKuiSequencer* sequencer);
    ~KuiSeqNodeDelay() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    // Longest wait for the worker's thread at destruction, in milliseconds.
    static constexpr unsigned long threadWaitMs = 5000;
    // Longest delay, in seconds.
    static constexpr double maxSeconds = 86400.0;

public slots:
    void slotExecute(bool fromJump = false) override;
    virtual void slotExecComplete(t_ExecState state, QString message);

signals:
    void sigStart(double seconds);

protected:
    KuiSeqNodeDelay(const KuiSeqNodeDelay& other);

private:
    // Makes the thread and the worker once (see KuiSeqNodeThread::ensure).
    void createWorker();

    std::unique_ptr<KuiSeqNodeThread> m_thread;
    bool m_counting = false;
};

#endif // KUISEQNODEDELAY_H
