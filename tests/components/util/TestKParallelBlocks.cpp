#include "util/KParallelBlocks.h"

#include <QThreadPool>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Every unit of [0, count) is visited exactly once, in blocks no smaller than asked (but for
// a count below that), and no more blocks than threads.
TEST(ParallelBlocks, BlocksCoverTheRangeOnce)
{
    const struct {
        int count, minimum, threads;
    } cases[] = {
        {1, 1, 8}, {7, 1, 8}, {8, 1, 8}, {1000, 1, 3}, {1000, 300, 8}, {1000, 1000, 8}, {1000, 5000, 8},
        {1031, 16, 0}, {100000, 7, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " by " << c.minimum << " on " << c.threads);
        std::vector<std::atomic<int>> visits(size_t(c.count));
        std::mutex mutex;
        std::vector<std::pair<int, int>> blocks;
        KParallelBlocks::run(c.count, c.minimum, c.threads, [&](int first, int end) {
            for (int i = first; i < end; ++i)
                ++visits[size_t(i)];
            std::lock_guard<std::mutex> lock(mutex);
            blocks.emplace_back(first, end);
        });
        int wrong = 0;
        for (const std::atomic<int>& v : visits)
            wrong += v != 1;
        EXPECT_EQ(wrong, 0);
        const int threads = c.threads > 0 ? c.threads : KParallelBlocks::threadCount();
        EXPECT_LE(int(blocks.size()), threads);
        for (const auto& b : blocks)
            EXPECT_TRUE(b.second - b.first >= c.minimum || blocks.size() == 1) << b.first << ".." << b.second;
    }
}

// Several blocks per thread: every unit still visited once, blocks no smaller than asked, no
// more than threads x blocks per thread of them, and never more threads at work than asked.
TEST(ParallelBlocks, SeveralBlocksPerThreadCoverTheRangeOnceOnAtMostTheThreadsAsked)
{
    const struct {
        int count, minimum, threads, perThread, mostBlocks;
    } cases[] = {
        {1, 1, 8, 4, 1},      {7, 1, 2, 4, 7},       {1000, 1, 3, 4, 12},   {1000, 100, 8, 4, 10},
        {1000, 300, 8, 4, 3}, {1000, 5000, 8, 4, 1}, {2048, 32, 8, 4, 32},  {100000, 7, 16, 4, 64},
        {1000, 1, 4, 0, 4},   {1000, 1, 4, -3, 4},   {50, 1, 8, 1000000000, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " by " << c.minimum << " on " << c.threads << " x "
                                        << c.perThread);
        std::vector<std::atomic<int>> visits(size_t(c.count));
        std::mutex mutex;
        std::vector<std::pair<int, int>> blocks;
        std::atomic<int> atWork{0};
        std::atomic<int> mostAtWork{0};
        KParallelBlocks::run(c.count, c.minimum, c.threads, c.perThread, [&](int first, int end) {
            const int now = ++atWork;
            int seen = mostAtWork;
            while (now > seen && !mostAtWork.compare_exchange_weak(seen, now)) {
            }
            for (int i = first; i < end; ++i)
                ++visits[size_t(i)];
            {
                std::lock_guard<std::mutex> lock(mutex);
                blocks.emplace_back(first, end);
            }
            --atWork;
        });
        int wrong = 0;
        for (const std::atomic<int>& v : visits)
            wrong += v != 1;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(int(blocks.size()), c.mostBlocks);
        EXPECT_LE(mostAtWork.load(), c.threads);
        for (const auto& b : blocks)
            EXPECT_TRUE(b.second - b.first >= c.minimum || blocks.size() == 1) << b.first << ".." << b.second;
    }
}

TEST(ParallelBlocks, NothingToDoCallsNothing)
{
    int calls = 0;
    KParallelBlocks::run(0, 1, 4, [&](int, int) { ++calls; });
    KParallelBlocks::run(-5, 1, 4, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// Callers running on every thread of the global pool at once still finish: each takes the
// blocks no free pool thread comes for.
TEST(ParallelBlocks, CallersOnEveryPoolThreadDoNotWaitForThePool)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int callers = pool->maxThreadCount();
    std::atomic<long long> total{0};
    std::vector<QFuture<void>> running;
    for (int k = 0; k < callers; ++k) {
        running.push_back(QtConcurrent::run(pool, [&total]() {
            KParallelBlocks::run(100000, 1, 16, [&total](int first, int end) {
                long long sum = 0;
                for (int i = first; i < end; ++i)
                    sum += i;
                total += sum;
            });
        }));
    }
    for (QFuture<void>& f : running)
        f.waitForFinished();
    EXPECT_EQ(total.load(), (100000LL * 99999LL / 2) * callers);
}

} // namespace

namespace {

// A block that runs out of memory, on whichever thread it runs: the failure comes out of run()
// in the caller once the blocks at work have ended (the program lives), no unit is visited
// twice, and the pool is whole for the next call.
TEST(ParallelBlocks, AFailedAllocationInABlockComesOutInTheCaller)
{
    for (int failing : {0, 5, 15}) {
        SCOPED_TRACE(failing);
        std::vector<std::atomic<int>> visits(16);
        std::atomic<int> running{0};
        std::atomic<int> mostRunningAtTheEnd{0};
        bool caught = false;
        try {
            KParallelBlocks::run(16, 1, 4, 4, [&](int first, int end) {
                ++running;
                for (int i = first; i < end; ++i) {
                    ++visits[size_t(i)];
                    if (i == failing) {
                        --running;
                        throw std::bad_alloc();
                    }
                }
                --running;
            });
        } catch (const std::bad_alloc&) {
            caught = true;
            mostRunningAtTheEnd = running.load();
        }
        EXPECT_TRUE(caught);
        EXPECT_EQ(mostRunningAtTheEnd.load(), 0) << "no block still at work when run() gives up";
        EXPECT_EQ(visits[size_t(failing)].load(), 1);
        for (const std::atomic<int>& v : visits)
            EXPECT_LE(v.load(), 1);
        std::atomic<int> after{0};
        KParallelBlocks::run(100, 1, 4, [&](int first, int end) { after += end - first; });
        EXPECT_EQ(after.load(), 100);
    }
}

} // namespace
