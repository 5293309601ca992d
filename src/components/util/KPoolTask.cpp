#include "util/KPoolTask.h"

#include "util/KLog.h"
#include "util/KThreadStart.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

namespace {

// How often a wait whose events go on looks whether its task has ended, in case the task's
// own word of its end could not be posted.
constexpr int kWaitCheckMs = 100;

// The tasks the tests refuse (KPoolTask::RefusedTasks).
std::atomic<bool> poolTaskRefusing{false};
std::mutex poolTaskRefusalMutex;
std::function<bool(int)> poolTaskRefusal;
int poolTasksAsked = 0;
std::atomic<int> poolTasksRefused{0};

bool poolTaskRefused()
{
    if (!poolTaskRefusing.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(poolTaskRefusalMutex);
    if (!poolTaskRefusal || !poolTaskRefusal(++poolTasksAsked))
        return false;
    ++poolTasksRefused;
    return true;
}

} // namespace

struct KPoolTask::State
{
    enum Phase { NotBegun, Running, Done };

    std::function<void()> body;
    std::atomic<int> phase{NotBegun};
    std::mutex mutex;
    std::condition_variable done;
    std::exception_ptr error;
    // Whether a pool thread will run it; the loop of a waiter whose events go on meanwhile.
    bool taken = false;
    QEventLoop* wake = nullptr;

    // Runs the body if nobody has begun it: true when this call ran it.
    bool claimAndRun()
    {
        int expected = NotBegun;
        if (!phase.compare_exchange_strong(expected, Running))
            return false;
        std::exception_ptr thrown;
        try {
            body();
        } catch (...) {
            thrown = std::current_exception();
        }
        // What the body holds goes with the run, not with the last handle.
        try {
            body = nullptr;
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        error = thrown;
        phase = Done;
        done.notify_all();
        if (wake) {
            try {
                QMetaObject::invokeMethod(wake, "quit", Qt::QueuedConnection);
            } catch (...) {
                // The waiter's own check ends its wait.
            }
        }
        return true;
    }
};

KPoolTask KPoolTask::run(QThreadPool* pool, std::function<void()> body)
{
    if (poolTaskRefused())
        throw std::bad_alloc();
    KPoolTask task;
    task.m_state = std::make_shared<State>();
    task.m_state->body = std::move(body);
    // Qt's pool starts a thread even when allowed none: such a pool is handed nothing.
    if (pool && pool->maxThreadCount() > 0) {
        const std::shared_ptr<State> state = task.m_state;
        // A task the pool could not take is run by its waiter.
        task.m_state->taken = KThreadStart::startOnPool(*pool, [state] { state->claimAndRun(); });
    }
    return task;
}

void KPoolTask::wait() const
{
    if (!m_state)
        return;
    State& state = *m_state;
    if (!state.claimAndRun()) {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.done.wait(lock, [&state] { return state.phase.load() == State::Done; });
    }
    if (state.error)
        std::rethrow_exception(state.error);
}

void KPoolTask::waitWithEvents(int notBegunMs) const
{
    if (!m_state)
        return;
    State& state = *m_state;
    if (state.taken) {
        QElapsedTimer waited;
        waited.start();
        QEventLoop loop;
        bool running = false;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (state.phase.load() != State::Done) {
                state.wake = &loop;
                running = true;
            }
        }
        if (running) {
            // Its end posts the loop's quit; should that find no memory, the loop still looks
            // now and then, and ends the wait for a task still not begun after notBegunMs. A
            // loop the application ends early leaves the rest to wait().
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, &loop, [&loop, &state, &waited, notBegunMs] {
                const int phase = state.phase.load();
                if (phase == State::Done || (phase == State::NotBegun && waited.elapsed() > notBegunMs))
                    loop.quit();
            });
            check.start(kWaitCheckMs);
            loop.exec();
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.wake = nullptr;
            }
            if (waited.elapsed() > notBegunMs && state.claimAndRun()) {
                try {
                    KLOG_FAILURE(QStringLiteral("A pool task was not begun within %1 s (a thread of its pool may "
                                                "never have started): the waiting thread ran it")
                                     .arg(notBegunMs / 1000.0));
                } catch (const std::bad_alloc&) {
                }
            }
        }
    }
    wait();
}

bool KPoolTask::runIfNotBegun() const
{
    return m_state && m_state->claimAndRun();
}

bool KPoolTask::takenByPool() const
{
    return m_state && m_state->taken;
}

void KPoolTask::waitAll(const std::vector<KPoolTask>& tasks, std::exception_ptr thrown)
{
    for (const KPoolTask& task : tasks) {
        try {
            task.wait();
        } catch (...) {
            if (!thrown)
                thrown = std::current_exception();
        }
    }
    if (thrown)
        std::rethrow_exception(thrown);
}

bool KPoolTask::isFinished() const
{
    return !m_state || m_state->phase.load() == State::Done;
}

bool KPoolTask::waitForStartedThreads(QThreadPool& pool, int msecs)
{
    QDeadlineTimer deadline(std::max(msecs, 0));
    for (;;) {
        // Read again each time: a task still running may lose a thread of its own meanwhile.
        // The pool's own count of busy threads holds the lost ones; its queue is served by the
        // others, which are busy while it holds anything.
        const int lost = KThreadStart::lostPoolThreads(pool);
        if (lost == 0 ? pool.waitForDone(0) : pool.activeThreadCount() <= lost)
            return true;
        if (deadline.hasExpired())
            return false;
        // Ends early once the pool is done (with no thread lost).
        pool.waitForDone(int(std::min<qint64>(deadline.remainingTime(), kWaitCheckMs)));
    }
}

bool KPoolTask::endPool(QThreadPool* pool, int msecs)
{
    if (!pool)
        return true;
    const bool ended = waitForStartedThreads(*pool, msecs);
    const int lost = KThreadStart::lostPoolThreads(*pool);
    if (ended && lost == 0) {
        delete pool;
        return true;
    }
    try {
        if (ended)
            KLOG_FAILURE(QStringLiteral("A thread pool counts %1 thread(s) the system never started: it is left to the "
                                        "end of the process")
                             .arg(lost));
        else
            KLOG_FAILURE(QStringLiteral("A thread pool did not end in time (a thread it counts may never have "
                                        "started): it is left to the end of the process"));
    } catch (const std::bad_alloc&) {
    }
    return false;
}

KPoolTask::RefusedTasks::RefusedTasks(std::function<bool(int)> refuse)
{
    std::lock_guard<std::mutex> lock(poolTaskRefusalMutex);
    poolTaskRefusal = std::move(refuse);
    poolTasksAsked = 0;
    poolTasksRefused = 0;
    poolTaskRefusing = true;
}

KPoolTask::RefusedTasks::~RefusedTasks()
{
    std::lock_guard<std::mutex> lock(poolTaskRefusalMutex);
    poolTaskRefusing = false;
    poolTaskRefusal = nullptr;
}

int KPoolTask::RefusedTasks::refused() const
{
    return poolTasksRefused.load();
}
