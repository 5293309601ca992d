/*
 * Passes progress outward and aborts inward over direct connections, sharing a mutex-guarded
 * target that the destructor empties.
 */
#include "processor/KcSubProcessorLink.h"

#include "processor/KcProcessor.h"

#include <QMutex>
#include <QMutexLocker>

struct KcSubProcessorLink::Target
{
    QMutex mutex;
    KcProcessor* inner = nullptr;
};

KcSubProcessorLink::KcSubProcessorLink(KcProcessor* outer, KcProcessor* inner)
    : target(std::make_shared<Target>())
{
    target->inner = inner;
    // With either processor null nothing is connected, and the destructor's disconnects then do
    // nothing.
    if (!outer || !inner)
        return;
    progressConnection = QObject::connect(inner, &KcProcessor::sigProgress, outer, &KcProcessor::sigProgress,
                                          Qt::DirectConnection);
    // The lambda's own reference keeps the mutex alive for a relay that outlasts this link.
    std::shared_ptr<Target> t = target;
    abortConnection = QObject::connect(
        outer, &KcProcessor::sigAbortSubRoutine, outer,
        [t]() {
            // Held throughout slotAbort, so destroying the link from inside that call would
            // deadlock: the mutex is not recursive.
            QMutexLocker lock(&t->mutex);
            if (t->inner)
                t->inner->slotAbort();
        },
        Qt::DirectConnection);
}

KcSubProcessorLink::~KcSubProcessorLink()
{
    QObject::disconnect(abortConnection);
    QObject::disconnect(progressConnection);
    // An abort being relayed right now holds the mutex: wait for it, then cut the relay.
    QMutexLocker lock(&target->mutex);
    target->inner = nullptr;
}
