#include "processor/KcPlanePipeline.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
// the task that is running and skips those not begun. The running task is held until the
// pipeline is given up, so the others are still waiting on the pool's one thread then.
TEST(PlanePipeline, TasksNotBegunAreSkippedWhenThePipelineIsGivenUp)
{
    std::promise<void> begun, givenUp;
    const std::shared_future<void> givenUpLatch = givenUp.get_future().share();
    std::atomic<bool> heldTaskEnded{false};
    std::atomic<int> later{0};
    {
        KcPlanePipeline pipeline(1, 4);
        pipeline.setGivenUpHook([&givenUp]() { givenUp.set_value(); });
        pipeline.start({[&]() {
            begun.set_value();
            givenUpLatch.wait_for(std::chrono::milliseconds(testsupport::kGenerousWaitMs));
            heldTaskEnded = true;
        }});
        pipeline.start({[&]() { ++later; }, [&]() { ++later; }});
        ASSERT_EQ(begun.get_future().wait_for(std::chrono::milliseconds(testsupport::kGenerousWaitMs)),
                  std::future_status::ready);
    }
    EXPECT_EQ(givenUpLatch.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(heldTaskEnded.load());
    EXPECT_EQ(later.load(), 0);
}

} // namespace
