#include "processor/KcPlanePipeline.h"

#include "data/KMemoryBudget.h"

#include "util/KParallelBlocks.h"

#include <algorithm>
#include <exception>

KcPlanePipeline::KcPlanePipeline(int threads, int depth)
    : depth(std::max(1, depth))
{
    pool->setMaxThreadCount(threads > 0 ? threads : KParallelBlocks::threadCount());
}

KcPlanePipeline::~KcPlanePipeline()
{
    abandoned->store(true);
    if (givenUpHook)
        givenUpHook();
    // What a task threw has been told by the run that gave the pipeline up, or is of no use now.
    while (!planes.empty()) {
        try {
            finishOldest();
        } catch (...) {
        }
    }
    KPoolTask::endPool(pool, kEndWaitMs);
}

int KcPlanePipeline::threadCount() const
{
    return pool->maxThreadCount();
}

void KcPlanePipeline::start(const std::vector<std::function<void()>>& tasks)
{
    std::vector<KPoolTask> futures;
    try {
        futures.reserve(tasks.size());
        // The pool's threads work for the run that hands the tasks out: what they keep for it
        // (their buffers) is its memory taken.
        const KMemoryBudget::WorkRef work = KMemoryBudget::currentWork();
        for (const std::function<void()>& task : tasks) {
            futures.push_back(KPoolTask::run(pool, [task, abandoned = abandoned, work]() {
                const KMemoryBudget::ActingFor acting(work);
                if (!abandoned->load())
                    task();
            }));
        }
        planes.push_back(std::move(futures));
    } catch (...) {
        // No memory to hand out the plane's next task, or to keep the plane: the tasks handed
        // out use the run's data, which the failure is about to free, so they are over first.
        KPoolTask::waitAll(futures, std::current_exception());
    }
}

bool KcPlanePipeline::full() const
{
    return int(planes.size()) >= depth;
}

bool KcPlanePipeline::empty() const
{
    return planes.empty();
}

void KcPlanePipeline::finishOldest()
{
    if (planes.empty())
        return;
    const std::vector<KPoolTask> oldest = std::move(planes.front());
    planes.pop_front();
    KPoolTask::waitAll(oldest);
}

void KcPlanePipeline::finishAll()
{
    while (!planes.empty())
        finishOldest();
}
