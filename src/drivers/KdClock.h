#ifndef KDCLOCK_H
#define KDCLOCK_H

#include <atomic>
#include <cstdint>

#include <poll.h>

// The one clock behind every pause and time limit of the instrument layer.
// The program uses the monotonic system clock; tests install a virtual clock so
// that waits of seconds run at once and time-outs are exact.
class KdClock
{
public:
    virtual ~KdClock();
    // Monotonic milliseconds since an arbitrary origin.
    virtual std::int64_t nowMs() = 0;
    // Blocks the caller for the given time (nothing for 0 or less).
    virtual void sleepMs(int ms) = 0;
    // Waits for events on the descriptors as poll does, for at most ms of this clock's time
    // (0 only looks); poll's result. Serial lines wait for their devices through it. Real
    // time here, for the system clock and the virtual one alike: a test clock may decide
    // otherwise.
    virtual int pollMs(pollfd* fds, nfds_t count, int ms);

    // The clock in use; the system clock unless one was installed.
    static KdClock& instance();
    // Installs a clock (not owned); null goes back to the system clock.
    static void setInstance(KdClock* clock);
};

class KdSystemClock : public KdClock
{
public:
    std::int64_t nowMs() override;
    void sleepMs(int ms) override;
};

// Time moves only when someone sleeps on it or advances it.
class KdVirtualClock : public KdClock
{
public:
    std::int64_t nowMs() override { return m_now.load(); }
    void sleepMs(int ms) override;
    void advance(std::int64_t ms);
    // Total time slept through this clock (advances included).
    std::int64_t elapsed() const { return m_now.load() - m_start; }

private:
    static constexpr std::int64_t m_start = 1000000;
    std::atomic<std::int64_t> m_now{m_start};
};

// Installs a clock for the life of a scope.
class KdClockScope
{
public:
    explicit KdClockScope(KdClock* clock) { KdClock::setInstance(clock); }
    ~KdClockScope() { KdClock::setInstance(nullptr); }
    KdClockScope(const KdClockScope&) = delete;
    KdClockScope& operator=(const KdClockScope&) = delete;
};

inline void kdSleepMs(int ms) { KdClock::instance().sleepMs(ms); }
inline std::int64_t kdNowMs() { return KdClock::instance().nowMs(); }

#endif // KDCLOCK_H
