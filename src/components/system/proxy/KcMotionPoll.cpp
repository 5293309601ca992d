/*
 * Asks at least once, even with a limit of zero, and checks the answer before the deadline, so a
 * late success still counts.
 */
#include "KcMotionPoll.h"

#include "drivers/KdClock.h"

int kcPollUntilDone(const std::function<int(bool& done)>& query, int limitMs, int pauseMs)
{
    const std::int64_t deadline = kdNowMs() + limitMs;
    for (;;) {
        bool done = false;
        const int result = query(done);
        if (result != 0 || done)
            return result;
        if (kdNowMs() >= deadline)
            return kcMotionPollTimedOut;
        kdSleepMs(pauseMs);
    }
}
