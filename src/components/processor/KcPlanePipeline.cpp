#include "processor/KcPlanePipeline.h"

#include <QThread>
#include <QtConcurrent>

#include <algorithm>

KcPlanePipeline::KcPlanePipeline(int threads, int depth)
    : depth(std::max(1, depth))
{
    pool.setMaxThreadCount(threads > 0 ? threads : std::max(1, QThread::idealThreadCount()));
}

KcPlanePipeline::~KcPlanePipeline()
{
    abandoned->store(true);
    if (givenUpHook)
        givenUpHook();
    finishAll();
    pool.waitForDone();
}

int KcPlanePipeline::threadCount() const
{
    return pool.maxThreadCount();
}

void KcPlanePipeline::start(const std::vector<std::function<void()>>& tasks)
{
    std::vector<QFuture<void>> futures;
    futures.reserve(tasks.size());
    for (const std::function<void()>& task : tasks) {
        futures.push_back(QtConcurrent::run(&pool, [task, abandoned = abandoned]() {
            if (!abandoned->load())
                task();
        }));
    }
    planes.push_back(std::move(futures));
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
    for (QFuture<void>& f : planes.front())
        f.waitForFinished();
    planes.pop_front();
}

void KcPlanePipeline::finishAll()
{
    while (!planes.empty())
        finishOldest();
}
