#include "KuiSeqNodeDelay.h"

#include "KcDelayWorker.h"
#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/KuiSeqNodeThread.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "util/KLog.h"

namespace {
const QString seqDelayTag = QStringLiteral("Delay");
}

KuiSeqNodeDelay::KuiSeqNodeDelay(IKuiSequencer* sequencer) : KuiSeqNode(sequencer, KNodeType::Delay)
{
    setName(QStringLiteral("Set Delay"));
    setIcon(QStringLiteral(":/opWait_Ico"));
    addProperty(t_NodeProperty(seqDelayTag, QStringLiteral("Wait"), QStringLiteral("seconds"), true,
                               new KuiSeqEntryNum(sequencer, QStringLiteral("3.0"))));
    updateDescription();
}

KuiSeqNodeDelay::KuiSeqNodeDelay(const KuiSeqNodeDelay& other) : KuiSeqNode(other)
{
    readyAfterCopy();
}

void KuiSeqNodeDelay::createWorker()
{
    const auto connectWorker = [this](KcDelayWorker* worker) {
        connect(this, &KuiSeqNodeDelay::sigStart, worker, &KcDelayWorker::slotExecute);
        connect(worker, &KcDelayWorker::sigProgress, this, &KuiSeqNode::slotProgressChanged);
        connect(worker, &KcDelayWorker::sigDescription, this, &KuiSeqNode::setDescription);
        connect(worker, &KcDelayWorker::sigFinished, this, &KuiSeqNodeDelay::slotExecComplete);
    };
    KuiSeqNodeThread::ensure<KcDelayWorker>(m_thread, this, QStringLiteral("Delay node"), threadWaitMs,
                                            connectWorker);
}

KuiSeqNodeDelay::~KuiSeqNodeDelay() = default;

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
    // As for the other timed nodes, a day at most: a longer wait is a typing error, and its
    // countdown would not fit the row.
    if (seconds > maxSeconds) {
        KLOG_FAILURE(QStringLiteral("Delay node: %1 seconds is more than %2").arg(seconds).arg(maxSeconds));
        finish(KExecState::Error, QStringLiteral("Invalid delay: %1 seconds (a delay is at most %2 seconds)")
                                      .arg(QString::number(seconds, 'g', 6))
                                      .arg(maxSeconds));
        return;
    }
    createWorker();
    QString failure;
    if (!m_thread->prepareRun(isAborted(), &failure)) {
        finish(KExecState::Error, failure);
        return;
    }
    // Counting only once the start was sent: a start that found no memory ends the run, and
    // the next run must not be refused as still counting.
    KuiSeqNodeStart::send([this, seconds] { emit sigStart(seconds); });
    m_counting = true;
}

void KuiSeqNodeDelay::slotExecComplete(t_ExecState state, QString message)
{
    m_counting = false;
    setNodeState(state, 0.0);
    updateDescription();
    emit sigFinished(state, message, nullptr);
}
