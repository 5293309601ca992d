#include "KcProcessor.h"

#include "util/KLog.h"

namespace {

// Numbers handed out to processors; never decremented nor reused.
std::atomic<int> processorCounter{0};

int nextInstanceId()
{
    // Processors are created in the GUI thread, but an atomic costs nothing and keeps the
    // numbers unique if one is ever created elsewhere.
    return processorCounter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

KcProcessor::KcProcessor()
    : QThread(nullptr)
    , abortFlag(false)
    , instanceId(nextInstanceId())
    , runState(StateRunning)
{
}

KcProcessor::~KcProcessor()
{
    stopAndWait();
}

bool KcProcessor::isRunning() const
{
    return runState.load() == StateRunning;
}

bool KcProcessor::isAborted() const
{
    return runState.load() == StateAborted;
}

void KcProcessor::setError(const QString& message)
{
    {
        QMutexLocker locker(&errorMutex);
        errorMessage = message;
    }
    runState.store(StateFailed);
}

QString KcProcessor::getErrorMessage() const
{
    QMutexLocker locker(&errorMutex);
    return errorMessage;
}

int KcProcessor::getRunState() const
{
    return runState.load();
}

int KcProcessor::getId() const
{
    return instanceId;
}

bool KcProcessor::isAbortRequested() const
{
    return abortFlag.load();
}

void KcProcessor::slotAbort()
{
    // Only a running processor becomes aborted; a failure stays a failure.
    int expected = StateRunning;
    runState.compare_exchange_strong(expected, StateAborted);
    abortFlag.store(true);
    emit sigAbortSubRoutine();
}

void KcProcessor::clearAbortRequest()
{
    abortFlag.store(false);
}

void KcProcessor::stopAndWait()
{
    if (QThread::currentThread() == this) {
        // Waiting on itself would never end; the owner must delete it from another thread.
        KLOG_FAILURE(QString("Processor %1 destroyed from its own thread").arg(instanceId));
        return;
    }
    if (isFinished() || !QThread::isRunning())
        return;

    abortFlag.store(true);
    quit(); // ends the event loop of a processor that keeps QThread::run

    bool logged = false;
    while (!wait(kStopWaitMs)) {
        if (!logged) {
            KLOG_FAILURE(QString("Processor %1 did not stop within %2 ms after an abort; still waiting")
                             .arg(instanceId)
                             .arg(kStopWaitMs));
            logged = true;
        }
    }
}
