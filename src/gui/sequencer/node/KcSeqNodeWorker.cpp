#include "KcSeqNodeWorker.h"

#include "KuiSeqNodeStart.h"
#include "util/KLog.h"
#include "util/KMemoryRetry.h"

#include <QEvent>
#include <QThread>

#include <new>

KcSeqNodeWorker::KcSeqNodeWorker(std::shared_ptr<std::atomic<bool>> stop, const QString& memoryMessage)
    : m_stop(std::move(stop)), m_memoryMessage(memoryMessage)
{
    KuiSeqNodeStart::failIfRefused(KuiSeqNodeStart::Step::WorkerMade);
}

KcSeqNodeWorker::~KcSeqNodeWorker() = default;

bool KcSeqNodeWorker::event(QEvent* event)
{
    try {
        if (event->type() == QEvent::MetaCall)
            KuiSeqNodeStart::failIfRefused(KuiSeqNodeStart::Step::WorkerSlot);
        return QObject::event(event);
    } catch (const std::bad_alloc&) {
        // Only the node's queued calls are steps; anything else is the application's to log.
        if (event->type() != QEvent::MetaCall)
            throw;
        endWithoutMemory();
        return true;
    }
}

void KcSeqNodeWorker::endWithoutMemory() noexcept
{
    dropStep();
    try {
        KLOG_FAILURE(m_memoryMessage);
    } catch (const std::bad_alloc&) {
    }
    // Given up once the node's thread is asked to end: the node is going.
    KMemoryRetry::tellWhileShort([this] { emit sigFinished(KExecState::Error, m_memoryMessage); },
                                 [this] { return thread()->isInterruptionRequested(); });
}
