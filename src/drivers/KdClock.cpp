/*
 * Supplies the time source behind pauses and deadlines: an installed clock if there is one,
 * otherwise a static system clock. The pointer is atomic, so threads may look it up during a
 * change, but an installed clock must outlive its use.
 */
#include "KdClock.h"

#include <chrono>
#include <thread>

namespace {
KdSystemClock systemClock;
std::atomic<KdClock*> installedClock{nullptr};
}

KdClock::~KdClock() = default;

int KdClock::pollMs(pollfd* fds, nfds_t count, int ms)
{
    return ::poll(fds, count, ms);
}

KdClock& KdClock::instance()
{
    KdClock* clock = installedClock.load();
    return clock ? *clock : systemClock;
}

void KdClock::setInstance(KdClock* clock)
{
    installedClock.store(clock);
}

std::int64_t KdSystemClock::nowMs()
{
    // A steady clock, so setting the system time does not shift deadlines.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void KdSystemClock::sleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void KdVirtualClock::sleepMs(int ms)
{
    if (ms > 0)
        m_now.fetch_add(ms);
}

void KdVirtualClock::advance(std::int64_t ms)
{
    if (ms > 0)
        m_now.fetch_add(ms);
}
