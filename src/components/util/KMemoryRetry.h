#ifndef KMEMORYRETRY_H
#define KMEMORYRETRY_H

#include <QThread>

#include <new>

// News that must not be lost although it needs memory: the end of a run that ran out of it
// (queued to its receivers, whose events are allocated). While the memory is exhausted the
// telling fails; most often the memory comes back soon (the partial result just went, a window
// gives back what it held), so it is told again, bounded in time, rather than dropped: its
// receiver would otherwise wait for good.
namespace KMemoryRetry {

// A telling that found no memory is made again after kRetryMs, kRetries tries at the most (two
// minutes).
constexpr int kRetryMs = 50;
constexpr int kRetries = 2400;

// Calls tell() until it returns without std::bad_alloc: true then. False, nothing thrown,
// after kRetries failed tries, or at once after a failed try when stop() is true (whoever
// would hear it is going).
template <typename Tell, typename Stop>
bool tellWhileShort(Tell&& tell, Stop&& stop)
{
    for (int tries = 1;; ++tries) {
        try {
            tell();
            return true;
        } catch (const std::bad_alloc&) {
            if (tries >= kRetries || stop())
                return false;
            QThread::msleep(kRetryMs);
        }
    }
}

template <typename Tell>
bool tellWhileShort(Tell&& tell)
{
    return tellWhileShort(tell, [] { return false; });
}

} // namespace KMemoryRetry

#endif // KMEMORYRETRY_H
