/*
 * Moves the axes of two-axis and three-axis stages through one shared routine. Each axis method
 * wraps its driver's move and status calls in two lambdas and hands them to KcStageMove::run,
 * which starts the move, polls for the stop when asked to, and maps the driver's codes to the
 * module's own.
 */
#include "KcXYStage.h"

#include "KdXYStage.h"
#include "drivers/KdClock.h"

int KcStageMove::run(const std::function<int(double)>& move, const std::function<int(bool*)>& status, double value,
                     bool wait)
{
    int result = move(value);
    // A move that failed is not polled. Without wait, 0 means only that the driver took the move.
    if (wait && result == 0) {
        const std::int64_t deadline = kdNowMs() + waitLimitMs;
        bool moving = true;
        for (;;) {
            result = status(&moving);
            if (result != 0 || !moving)
                break;
            // Tested after the status, so an axis found at rest counts as stopped even past the
            // deadline. Returning here skips the mapping below, which would turn this -3 into -2.
            if (kdNowMs() >= deadline)
                return waitTimedOut;
            kdSleepMs(pollPauseMs);
        }
    }
    if (result == 0)
        return 0;
    // Codes from the move and from the status both end here: a driver's -3 becomes -2, while -5,
    // for example, becomes -1.
    return result == -3 ? -2 : -1;
}

KcXYStage::KcXYStage(KdXYStage* driver) : m_driver(driver)
{
}

KcXYStage::~KcXYStage() = default;

int KcXYStage::moveX(double value, bool wait)
{
    // The lambdas run only within this call, so they can capture the raw pointer while m_driver
    // keeps the driver alive.
    KdXYStage* d = m_driver.data();
    return KcStageMove::run([d](double v) { return d->moveX(v); }, [d](bool* m) { return d->getXStatus(m); },
                            value, wait);
}

int KcXYStage::moveY(double value, bool wait)
{
    KdXYStage* d = m_driver.data();
    return KcStageMove::run([d](double v) { return d->moveY(v); }, [d](bool* m) { return d->getYStatus(m); },
                            value, wait);
}

// Takes ownership of the driver: the caller must not delete it.
KcXYZStage::KcXYZStage(KdXYZStage* driver) : m_driver(driver)
{
}

KcXYZStage::~KcXYZStage() = default;

int KcXYZStage::moveX(double value, bool wait)
{
    KdXYZStage* d = m_driver.data();
    return KcStageMove::run([d](double v) { return d->moveX(v); }, [d](bool* m) { return d->getXStatus(m); },
                            value, wait);
}

int KcXYZStage::moveY(double value, bool wait)
{
    KdXYZStage* d = m_driver.data();
    return KcStageMove::run([d](double v) { return d->moveY(v); }, [d](bool* m) { return d->getYStatus(m); },
                            value, wait);
}

int KcXYZStage::moveZ(double value, bool wait)
{
    KdXYZStage* d = m_driver.data();
    return KcStageMove::run([d](double v) { return d->moveZ(v); }, [d](bool* m) { return d->getZStatus(m); },
                            value, wait);
}
