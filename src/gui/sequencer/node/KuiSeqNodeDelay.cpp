/*
 * Waits a set number of seconds on a thread of its own, so the GUI thread stays free. slotExecute
 * sends the time to the worker through sigStart; the worker's progress and text come back to the
 * node while it counts, and its finish arrives in slotExecComplete. A shared atomic flag carries
 * the abort, and m_counting keeps a second count from starting before the first has reported.
 */
#include "KuiSeqNodeDelay.h"

#include "KcDelayWorker.h"
#include "entry/KuiSeqEntryNum.h"
#include "util/KLog.h"

#include <QThread>

namespace {
const QString seqDelayTag = QStringLiteral("Delay");
}

KuiSeqNodeDelay::KuiSeqNodeDelay(IKuiSequencer* sequencer) : KuiSeqNode(sequencer, KNodeType::Delay)
{
    setName(QStringLiteral("Set Delay"));
    setIcon(QIcon(QStringLiteral(":/opWait_Ico")));
    addProperty(t_NodeProperty(seqDelayTag, QStringLiteral("Wait"), QStringLiteral("seconds"), true,
                               new KuiSeqEntryNum(sequencer, QStringLiteral("3.0"))));
    // Needs the property added above; with the defaults it yields "Wait { 3.0 } seconds".
    updateDescription();
    createWorker();
}

KuiSeqNodeDelay::KuiSeqNodeDelay(const KuiSeqNodeDelay& other) : KuiSeqNode(other)
{
    readyAfterCopy();
    // Worker, thread and stop flag are made anew, so aborting or deleting one copy does not touch
    // the other's count.
    createWorker();
}

void KuiSeqNodeDelay::createWorker()
{
    m_stop = std::make_shared<std::atomic<bool>>(false);
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("Delay node"));
    m_worker = new KcDelayWorker(m_stop);
    // Once the worker lives in the other thread, the connections below are queued between the two.
    // The thread itself is started only by the first slotExecute.
    m_worker->moveToThread(m_thread);
    connect(this, &KuiSeqNodeDelay::sigStart, m_worker, &KcDelayWorker::slotExecute);
    connect(m_worker, &KcDelayWorker::sigProgress, this, &KuiSeqNode::slotProgressChanged);
    connect(m_worker, &KcDelayWorker::sigDescription, this, &KuiSeqNode::setDescription);
    connect(m_worker, &KcDelayWorker::sigFinished, this, &KuiSeqNodeDelay::slotExecComplete);
    // The abort reaches the worker through the shared flag, raised here in the GUI thread.
    const std::shared_ptr<std::atomic<bool>> stop = m_stop;
    connect(this, &KuiSeqNode::sigAbort, this, [stop]() { stop->store(true); }, Qt::DirectConnection);
}

KuiSeqNodeDelay::~KuiSeqNodeDelay()
{
    // The order matters: quit takes effect only when the worker returns to its event loop, so the
    // flag is raised first to end a running count. A thread that was not started passes the wait
    // at once.
    m_stop->store(true);
    m_thread->quit();
    if (!m_thread->wait(threadWaitMs)) {
        // Deleting either while the thread runs would crash: leave them to the process.
        KLOG_FAILURE(QStringLiteral("Delay node: its thread did not end, it is left running"));
        return;
    }
    delete m_worker;
    delete m_thread;
}

KuiSeqNode* KuiSeqNodeDelay::clone() const
{
    return new KuiSeqNodeDelay(*this);
}

void KuiSeqNodeDelay::updateDescription()
{
    if (const KuiSeqEntry* entry = getPropertyEntry(seqDelayTag))
        setDescription(QStringLiteral("Wait { ") + entry->getInputText() + QStringLiteral(" } ")
                       + getPropertyUnit(seqDelayTag));
}

bool KuiSeqNodeDelay::hasRequiredProperties() const
{
    return getPropertyEntry(seqDelayTag) != nullptr;
}

void KuiSeqNodeDelay::slotExecute(bool /*fromJump*/)
{
    if (m_counting) {
        // Its finish has not come back yet: a second count would be reported as the first.
        KLOG_FAILURE(QStringLiteral("Delay node started again while it is still counting"));
        // Emitted directly and not through finish, which would overwrite the Running state of the
        // count still under way.
        emit sigFinished(KExecState::Error, QStringLiteral("Invalid sequencer node state: the delay is still running."),
                         nullptr);
        return;
    }
    setNodeState(KExecState::Running, 0.0);
    const KuiSeqEntry* entry = getPropertyEntry(seqDelayTag);
    if (entry == nullptr) {
        finish(KExecState::Error, missingParametersMessage);
        return;
    }
    const double seconds = entry->getValue().toDouble();
    // Clears a flag left over from an earlier aborted run, yet keeps an abort pending now, which a
    // plain false would lose.
    m_stop->store(isAborted());
    m_counting = true;
    if (!m_thread->isRunning())
        m_thread->start();
    emit sigStart(seconds);
}

void KuiSeqNodeDelay::slotExecComplete(t_ExecState state, QString message)
{
    // Cleared before sigFinished, so a receiver that starts the node again straight away is not
    // refused.
    m_counting = false;
    setNodeState(state, 0.0);
    // Restores the "Wait" text that the worker's messages replaced during the count.
    updateDescription();
    emit sigFinished(state, message, nullptr);
}
