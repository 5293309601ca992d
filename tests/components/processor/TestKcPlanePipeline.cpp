#include "processor/KcPlanePipeline.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Planes are finished in the order they were started, each only once all its tasks are
// over, however the pool's threads took them; the depth bounds the planes in flight.
TEST(PlanePipeline, PlanesFinishInOrderWithAllTheirTasksDone)
{
    KcPlanePipeline pipeline(4, 3);
    EXPECT_EQ(pipeline.threadCount(), 4);
    constexpr int planes = 10, tasksPerPlane = 5;
    std::vector<std::atomic<int>> done(planes);
    int finished = 0;
    for (int p = 0; p < planes; ++p) {
        if (pipeline.full()) {
            pipeline.finishOldest();
            EXPECT_EQ(done[size_t(finished)].load(), tasksPerPlane) << "plane " << finished;
            ++finished;
        }
        EXPECT_FALSE(pipeline.full());
        std::vector<std::function<void()>> tasks;
        for (int t = 0; t < tasksPerPlane; ++t)
            tasks.emplace_back([&done, p, t]() {
                std::this_thread::sleep_for(std::chrono::microseconds(200 * ((p + t) % 3)));
                ++done[size_t(p)];
            });
        pipeline.start(tasks);
    }
    EXPECT_TRUE(pipeline.full());
    pipeline.finishAll();
    EXPECT_TRUE(pipeline.empty());
    for (int p = 0; p < planes; ++p)
        EXPECT_EQ(done[size_t(p)].load(), tasksPerPlane) << "plane " << p;
    // A plane without tasks takes its turn like any other.
    pipeline.start({});
    EXPECT_FALSE(pipeline.empty());
    pipeline.finishOldest();
    EXPECT_TRUE(pipeline.empty());
}

// A pipeline given up with planes in flight (an error or an abort ended the run) waits for
// the task that is running and skips those not begun.
TEST(PlanePipeline, TasksNotBegunAreSkippedWhenThePipelineIsGivenUp)
{
    std::atomic<bool> running{false}, release{false};
    std::atomic<int> later{0};
    std::thread releaser;
    {
        KcPlanePipeline pipeline(1, 4);
        pipeline.start({[&]() {
            running = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGenerousWaitMs);
            while (!release && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }});
        pipeline.start({[&]() { ++later; }, [&]() { ++later; }});
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGenerousWaitMs);
        while (!running && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(running.load());
        releaser = std::thread([&release]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
    }
    releaser.join();
    EXPECT_EQ(later.load(), 0);
}

} // namespace
