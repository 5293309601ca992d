#ifndef KPOOLTASK_H
#define KPOOLTASK_H

#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

// A piece of work handed to a thread pool and waited for, which no wait can wait for in vain.
// A pool may never run a task: when the system refuses it a new thread (its memory or threads
// exhausted), Qt loses the task with a warning and counts a thread that will never end, and
// every later task may queue behind it. So the task is claimed, not assigned: whichever comes
// first, a pool thread or the waiter, runs it, exactly once; the waiter runs a task no pool
// thread has begun itself, and waits only for one a pool thread is running. Whatever the task
// throws (a failed allocation above all) is caught in the thread that ran it and thrown again
// by wait() in the waiter's thread: an exception leaving a pool thread ends the program.
//
// Copies share the task (as QFuture copies do); an empty handle is a task already done.
class KPoolTask
{
public:
    KPoolTask() = default;

    // Hands body to pool; with no pool, a pool allowed no thread (maxThreadCount() below 1: a
    // caller that computes too has the only processor), or when the pool cannot take it (the
    // system refused its thread), body is run when waited for.
    static KPoolTask run(QThreadPool* pool, std::function<void()> body);

    // Returns once the task has run (here, when no pool thread had begun it), throwing again
    // what it threw. Each wait of a failed task throws.
    void wait() const;
    // As wait(), while the calling thread's events go on (a window's thread stays responsive):
    // a task the pool took is left to it, however long its threads are busy; one it did not
    // take is run here at once. A task the pool took but none of its threads has begun after
    // notBegunMs is run here too, with a logged failure: a thread the system refused the pool
    // may have gone unnoticed (started by a call that did not check it), and the task would wait
    // behind it for good. A task a pool thread runs is waited for however long it takes.
    static constexpr int notBegunWaitMs = 120000;
    void waitWithEvents(int notBegunMs = notBegunWaitMs) const;
    // Runs the task here when no pool thread has begun it; true when this call ran it. What it
    // threw is kept for wait(), as when a pool thread runs it.
    bool runIfNotBegun() const;
    // As wait() for task, the calling thread meanwhile running those of queued (task among them,
    // as taskOf gives each one's task) that no pool thread has begun, in their order, one after
    // the other until task is over. A caller that hands work to a pool with one thread fewer
    // than the processors and then waits for the oldest piece computes too, instead of leaving
    // one processor idle while the rest of its work queues behind the pool's threads.
    template <typename Queued, typename TaskOf>
    static void waitRunningQueued(const KPoolTask& task, const Queued& queued, TaskOf taskOf)
    {
        for (const auto& item : queued) {
            if (task.isFinished())
                break;
            taskOf(item).runIfNotBegun();
        }
        task.wait();
    }
    // False when no pool thread will ever run the task (no pool, or the pool could not take
    // it: see KThreadStart::startOnPool): only a wait runs it.
    bool takenByPool() const;
    // True once the task has run to its end.
    bool isFinished() const;
    // Waits for every task, then throws again the first of thrown (what the caller's own share
    // of the work threw, if anything) and what the tasks threw: nothing a task uses goes while
    // one still runs.
    static void waitAll(const std::vector<KPoolTask>& tasks, std::exception_ptr thrown = nullptr);

    // Waits up to msecs for every task that a thread of pool runs or will run; true once none
    // is left. A thread the system refused the pool (KThreadStart::lostPoolThreads) is not
    // waited for: Qt counts it as busy for good, and QThreadPool::waitForDone would wait for it
    // to its limit whatever the others do.
    static bool waitForStartedThreads(QThreadPool& pool, int msecs);

    // The end of a pool this code owns: waits up to msecs for its threads (not for those the
    // system never started), then deletes it; a pool that counts a thread the system never
    // started would wait without end when deleted, and is left to the process's end instead
    // (logged). True when deleted.
    static bool endPool(QThreadPool* pool, int msecs);

    // While one lives, run() throws std::bad_alloc before it hands anything over for every
    // task refuse(n) accepts, n counting the tasks asked for since (from 1), as a task whose
    // state the memory cannot hold fails. For the tests; one at a time.
    class RefusedTasks
    {
    public:
        explicit RefusedTasks(std::function<bool(int task)> refuse);
        ~RefusedTasks();
        RefusedTasks(const RefusedTasks&) = delete;
        RefusedTasks& operator=(const RefusedTasks&) = delete;
        // Tasks refused so far.
        int refused() const;
    };

private:
    struct State;
    std::shared_ptr<State> m_state;
};

#endif // KPOOLTASK_H
