// Work handed to a thread pool and waited for: never waited for in vain when the pool's thread
// could not start, and what it throws comes back to the waiter as what it is.

#include "util/KPoolTask.h"

#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcPlanePipeline.h"
#include "processor/KcProcessor.h"
#include "processor/cube/KCubePlaneLoop.h"
#include "processor/cube/KRowBlocks.h"
#include "util/KThreadStart.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kPoolTaskWidth = 64;
constexpr qint64 kPoolTaskHeight = 64;

// Splits the rows of a plane over the pool, as the cube processors do, in a thread of its own:
// true once every pixel was visited exactly once, false when the split did not end in time
// (the thread is then left behind, stuck).
bool poolTaskRowsVisited(QThreadPool* pool)
{
    auto visits = std::make_shared<std::vector<std::atomic<int>>>(size_t(kPoolTaskWidth * kPoolTaskHeight));
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([pool, visits, done] {
        KRowBlocks::forRowBlocks(
            pool, kPoolTaskWidth, kPoolTaskHeight,
            [&visits](qint64 first, qint64 last) {
                for (qint64 i = first; i < last; ++i)
                    ++(*visits)[size_t(i)];
            },
            1);
        *done = true;
    });
    if (!testsupport::waitUntil([&done] { return done->load(); }, testsupport::kGenerousWaitMs)) {
        worker.detach();
        return false;
    }
    worker.join();
    for (const std::atomic<int>& count : *visits) {
        if (count.load() != 1)
            return false;
    }
    return true;
}

// A pool none of whose threads the system starts (Qt loses each task given to such a thread
// and counts the thread for good): the split's waits run the blocks themselves and end, and
// the pool's end is bounded instead of waiting for ever.
TEST(PoolTask, TasksOfAPoolWhoseThreadsNeverStartAreRunByTheWaiter)
{
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(4);
    pool->setStackSize(1); // a stack size the system refuses: every thread's start fails
    EXPECT_TRUE(poolTaskRowsVisited(pool));
    EXPECT_FALSE(KPoolTask::endPool(pool, 50)) << "the pool counts threads that never started";

    auto* working = new QThreadPool;
    working->setMaxThreadCount(4);
    EXPECT_TRUE(poolTaskRowsVisited(working));
    EXPECT_TRUE(KPoolTask::endPool(working, testsupport::kGenerousWaitMs));
}

// The end of a pool, as the program's end waits for Qt's own: the tasks of the threads that run
// are waited for, a thread the system refused the pool is not (Qt counts it as busy for good,
// and a wait for it ran to its limit at every end after a refused thread). Each case holds a
// task of a started thread until it is let go, or holds none. Nothing is left to wait for once
// the task is let go: a wait that runs to its (short) bound is the fault, and ends the case.
TEST(PoolTask, ThePoolsEndWaitsForTheTasksOfItsStartedThreadsOnly)
{
    const struct {
        const char* what;
        int lost;
        bool taskHeld;
    } cases[] = {
        {"a thread refused, nothing running", 1, false},
        {"two threads refused, nothing running", 2, false},
        {"a thread refused beside a task running", 1, true},
        {"a task running, no thread refused", 0, true},
        {"nothing at all", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Left to the process's end when it counts a thread that never started.
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(c.lost + 2);
        pool->setStackSize(1); // a stack size the system refuses: the thread's start fails
        for (int i = 0; i < c.lost; ++i)
            EXPECT_FALSE(KThreadStart::startOnPool(*pool, [] {}));
        ASSERT_EQ(KThreadStart::lostPoolThreads(*pool), c.lost);
        pool->setStackSize(0);
        // Shared with the task: a case that fails before it lets the task go leaves it behind.
        const auto begun = std::make_shared<std::atomic<bool>>(false);
        const auto letGo = std::make_shared<std::atomic<bool>>(false);
        if (c.taskHeld) {
            ASSERT_TRUE(KThreadStart::startOnPool(*pool, [begun, letGo] {
                *begun = true;
                testsupport::waitUntil([letGo] { return letGo->load(); });
            }));
            ASSERT_TRUE(testsupport::waitUntil([begun] { return begun->load(); }, testsupport::kPromptWaitMs));
            EXPECT_FALSE(KPoolTask::waitForStartedThreads(*pool, 50)) << "a task still runs";
            *letGo = true;
        }
        ASSERT_TRUE(KPoolTask::waitForStartedThreads(*pool, testsupport::kPromptWaitMs))
            << "still waiting after " << testsupport::kPromptWaitMs / 1000 << " s";
        EXPECT_EQ(KPoolTask::endPool(pool, testsupport::kPromptWaitMs), c.lost == 0);
    }
}

// A block that runs out of memory on a pool thread: the split ends with std::bad_alloc in the
// caller, which turns it into its run's error, after every other block is over; the pool's
// thread lives on.
TEST(PoolTask, AnAllocationFailureInAPoolTaskReachesTheWaiterAsItself)
{
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    std::atomic<int> rowsDone{0};
    const auto split = [&] {
        KRowBlocks::forRowBlocks(
            &pool, kPoolTaskWidth, kPoolTaskHeight,
            [&](qint64 first, qint64 last) {
                if (first >= kPoolTaskWidth * kPoolTaskHeight / 2)
                    throw std::bad_alloc();
                rowsDone += int(last - first);
            },
            1);
    };
    EXPECT_THROW(split(), std::bad_alloc);
    EXPECT_EQ(rowsDone.load(), kPoolTaskWidth * kPoolTaskHeight / 2);
    rowsDone = 0;
    const KPoolTask task = KPoolTask::run(&pool, [&] { rowsDone = 7; });
    task.wait();
    EXPECT_EQ(rowsDone.load(), 7);
}

// A wait whose events go on meanwhile, as a window's thread waits: a task the pool took lets
// the waiter's events through until it ends (this one ends only once an event of the waiter's
// thread has been handled), however long past the limit of a task not begun it runs; a task
// the pool could not take, its thread refused, runs in the waiter at once.
TEST(PoolTask, AWaitWithEventsLetsTheEventsThroughOrRunsARefusedTaskItself)
{
    QThreadPool working;
    working.setMaxThreadCount(2);
    std::atomic<bool> begun{false};
    std::atomic<bool> eventHandled{false};
    std::atomic<bool> sawEvent{false};
    QObject receiver;
    QMetaObject::invokeMethod(&receiver, [&eventHandled] { eventHandled = true; }, Qt::QueuedConnection);
    const KPoolTask waiting = KPoolTask::run(&working, [&] {
        begun = true;
        QElapsedTimer waited;
        waited.start();
        while (!eventHandled.load() && waited.elapsed() < testsupport::kGenerousWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawEvent = eventHandled.load();
    });
    EXPECT_TRUE(waiting.takenByPool());
    // Begun on its pool thread (waited for without handling the event it waits for).
    QElapsedTimer clock;
    clock.start();
    while (!begun.load() && clock.elapsed() < testsupport::kGenerousWaitMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(begun.load());
    waiting.waitWithEvents(1);
    EXPECT_TRUE(sawEvent.load());

    auto* refusing = new QThreadPool;
    refusing->setStackSize(1); // every thread's start fails
    std::thread::id ranIn;
    const KPoolTask refused = KPoolTask::run(refusing, [&ranIn] { ranIn = std::this_thread::get_id(); });
    EXPECT_FALSE(refused.takenByPool());
    refused.waitWithEvents();
    EXPECT_EQ(ranIn, std::this_thread::get_id());
    EXPECT_FALSE(KPoolTask::endPool(refusing, 0));
}

// A pool whose one thread the system refused without anyone noticing (a task given to the pool
// directly, not through the checked start): Qt counts that thread as busy for good, and a task
// queued behind it is never begun. A wait whose events go on ends all the same once the task
// has not been begun for its limit: it runs the task itself, once, and logs why.
TEST(PoolTask, AWaitWithEventsRunsATaskNoPoolThreadBeginsOnceItsLimitHasPassed)
{
    // Left to the process's end: a pool that counts a thread that never started waits for it
    // without end when deleted.
    static QThreadPool* const stuck = new QThreadPool;
    stuck->setMaxThreadCount(1);
    stuck->setStackSize(1); // a stack size the system refuses: the thread's start fails
    stuck->start([] {});    // unchecked: the refusal goes unnoticed
    EXPECT_EQ(KThreadStart::lostPoolThreads(*stuck), 0);

    testsupport::LogCapture log("WRN");
    std::atomic<int> runs{0};
    std::thread::id ranIn;
    const KPoolTask task = KPoolTask::run(stuck, [&] {
        ++runs;
        ranIn = std::this_thread::get_id();
    });
    EXPECT_TRUE(task.takenByPool()); // queued behind the thread that never started
    task.waitWithEvents(200);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ranIn, std::this_thread::get_id());
    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(log.takeFailures(), QStringList{"A pool task was not begun within 0.2 s (a thread of its pool may never "
                                              "have started): the waiting thread ran it"});
    task.wait();
    EXPECT_EQ(runs.load(), 1);
}

// What a caller has handed out to a pool is over before a failed allocation reaches the caller,
// whether the failure is the handing out of the next piece (no memory for the task) or a piece's
// own work: the pieces use the caller's frame (its body, its planes, its data), which the
// failure frees as it unwinds. Each case holds one piece until the failure has happened and then
// until the caller's frame goes (at most a moment: a caller that waits for the piece keeps its
// frame meanwhile), and the piece tells whether the frame was still there when it ended.
struct PoolTaskHeldPiece
{
    std::atomic<bool> failed{false};
    std::atomic<bool> frameAlive{true};
    std::atomic<bool> endedInFrame{false};

    void hold()
    {
        QElapsedTimer waited;
        waited.start();
        while (!failed.load() && waited.elapsed() < testsupport::kGenerousWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waited.restart();
        while (frameAlive.load() && waited.elapsed() < 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        endedInFrame = frameAlive.load();
    }
};

// The caller's frame: gone when the failure unwinds it.
struct PoolTaskCallerFrame
{
    explicit PoolTaskCallerFrame(PoolTaskHeldPiece& held) : piece(held) {}
    ~PoolTaskCallerFrame() { piece.frameAlive = false; }
    PoolTaskHeldPiece& piece;
};

// A cube of `planes` planes of 8 x 8 pixels, plane p all p.
KcCubeT<quint16> poolTaskCube(int planes)
{
    KcCubeT<quint16> cube;
    for (int p = 0; p < planes; ++p)
        cube.appendImage(KcImageT<quint16>(QVector<quint16>(64, quint16(p)), KcImageInfo(QSize(8, 8), {})));
    return cube;
}

TEST(PoolTask, WorkHandedOutIsOverBeforeAFailedAllocationReachesTheCaller)
{
    // The task-th task handed out finds no memory.
    const auto refuseTask = [](PoolTaskHeldPiece& piece, int refused) {
        return std::make_unique<KPoolTask::RefusedTasks>([&piece, refused](int task) {
            if (task != refused)
                return false;
            piece.failed = true;
            return true;
        });
    };
    // The cube loop on a two-thread pool hands out plane 0 alone, then two planes per task:
    // planes 1 and 2 make the second task, 3 and 4 the third, 5 the fourth. planeWork holds the
    // plane `held`, and refuses the pixels of the plane `refused` (-1: none).
    const auto transformPlanes = [](QThreadPool& pool, PoolTaskHeldPiece& piece, int held, int refused) {
        const KcCubeT<quint16> source = poolTaskCube(6);
        KcCubeT<quint16> destination;
        KcProcessor processor;
        PoolTaskCallerFrame frame(piece);
        KCubePlaneLoop::transformPlanes(
            processor, source, destination, "Test", 1, 2, __FILE__,
            [&piece, held, refused](const KcImageT<quint16>& in, KcImageT<quint16>& out) {
                const int plane = in.getData().first();
                if (plane == held)
                    piece.hold();
                if (plane == refused) {
                    piece.failed = true;
                    uninitialisedPixels<quint16>(64);
                }
                out = in;
                return KErr::Ok;
            },
            &pool);
    };
    struct Case
    {
        const char* what;
        std::function<void(QThreadPool& pool, PoolTaskHeldPiece& piece)> work;
    };
    const Case cases[] = {
        {"rows: the third block cannot be handed out",
         [&](QThreadPool& pool, PoolTaskHeldPiece& piece) {
             const auto refused = refuseTask(piece, 2);
             PoolTaskCallerFrame frame(piece);
             KRowBlocks::forRowBlocks(
                 &pool, kPoolTaskWidth, kPoolTaskHeight,
                 [&piece](qint64 first, qint64) {
                     if (first > 0)
                         piece.hold();
                 },
                 1);
         }},
        {"pipeline: the plane's second task cannot be handed out",
         [&](QThreadPool&, PoolTaskHeldPiece& piece) {
             KcPlanePipeline pipeline(2, 2);
             const auto refused = refuseTask(piece, 2);
             PoolTaskCallerFrame frame(piece);
             pipeline.start({[&piece] { piece.hold(); }, [] {}});
         }},
        {"planes: the third task cannot be handed out",
         [&](QThreadPool& pool, PoolTaskHeldPiece& piece) {
             const auto refused = refuseTask(piece, 3);
             transformPlanes(pool, piece, 1, -1);
         }},
        {"planes: a plane's pixels find no memory while a later one is made",
         [&](QThreadPool& pool, PoolTaskHeldPiece& piece) {
             KPixelBuffer::RefusedAllocations noMemory([](size_t) { return true; });
             transformPlanes(pool, piece, 3, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QThreadPool pool;
        pool.setMaxThreadCount(2);
        PoolTaskHeldPiece piece;
        EXPECT_THROW(c.work(pool, piece), std::bad_alloc);
        EXPECT_TRUE(pool.waitForDone(testsupport::kGenerousWaitMs));
        EXPECT_TRUE(piece.endedInFrame.load()) << "the work went on after the caller's frame had gone";
    }
}

} // namespace
