/*
 * Holds the process-wide switch that makes queued posts fail: a living Refused installs a
 * predicate, which refused() asks, counting each call it rejects.
 */
#include "util/KQueuedCall.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> queuedCallRefusing{false};
std::atomic<int> queuedCallsRefused{0};
std::mutex queuedCallRefusalMutex;
std::function<bool(const QObject*)> queuedCallRefusal;

} // namespace

bool KQueuedCall::refused(const QObject* context)
{
    // With no Refused alive, a post costs one relaxed load and no lock.
    if (!queuedCallRefusing.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(queuedCallRefusalMutex);
    // Tested again under the mutex: the destructor may have cleared the predicate since the flag
    // was read.
    if (!queuedCallRefusal || !queuedCallRefusal(context))
        return false;
    ++queuedCallsRefused;
    return true;
}

KQueuedCall::Refused::Refused(std::function<bool(const QObject*)> refuse)
{
    std::lock_guard<std::mutex> lock(queuedCallRefusalMutex);
    queuedCallRefusal = std::move(refuse);
    queuedCallsRefused = 0;
    queuedCallRefusing = true;
}

KQueuedCall::Refused::~Refused()
{
    std::lock_guard<std::mutex> lock(queuedCallRefusalMutex);
    queuedCallRefusing = false;
    queuedCallRefusal = nullptr;
}

int KQueuedCall::Refused::count() const
{
    return queuedCallsRefused.load();
}
