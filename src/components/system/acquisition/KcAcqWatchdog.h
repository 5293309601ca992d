#ifndef KCACQWATCHDOG_H
#define KCACQWATCHDOG_H

#include <functional>

class KcSystemAcq;
class QTimer;

// A periodic check in an acquisition's own thread, for the runs that otherwise wait in their
// event loop for frames: it lets an abort or a deadline end such a run although no frame
// comes. Started and stopped in the acquisition's thread; when that thread ends first, the
// check stops with it. The owner destroys it only after its thread has ended.
class KcAcqWatchdog
{
public:
    KcAcqWatchdog() = default;
    ~KcAcqWatchdog();
    KcAcqWatchdog(const KcAcqWatchdog&) = delete;
    KcAcqWatchdog& operator=(const KcAcqWatchdog&) = delete;

    // Calls tick every periodMs (real time) in the calling thread, which must be the
    // acquisition's own, as the acquisition handles its events (KcSystemAcq::runAsEvent): a
    // tick that runs out of memory ends the run in error.
    void start(KcSystemAcq* acquisition, int periodMs, std::function<void()> tick);
    void stop();

private:
    QTimer* m_timer = nullptr;
};

#endif // KCACQWATCHDOG_H
