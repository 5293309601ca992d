#ifndef KCPLANEPIPELINE_H
#define KCPLANEPIPELINE_H

#include "util/KPoolTask.h"

#include <QThreadPool>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// Keeps several planes of a cube in flight on a pool of its own: the caller reads and checks
// plane i + 1 (and starts its tasks) while the pool's threads still compute plane i, so no
// thread waits at the end of each plane. Planes are finished in the order they were started,
// so results are appended, progress reported and the abort flag polled plane after plane as
// in a loop over the planes.
//
// The pool's threads live as long as the pipeline: memory a task keeps per thread (see
// KcScratch) serves every plane of the run and is given back when the run is over.
class KcPlanePipeline
{
public:
    // threads 0: the process's count (KParallelBlocks::threadCount: one per usable processor unless
    // set otherwise). depth: planes in flight at most (at least 1).
    explicit KcPlanePipeline(int threads = 0, int depth = 3);
    // Tasks not begun yet are skipped (planes still in flight here are abandoned: an error or
    // an abort ended the run), then every task still running is waited for.
    ~KcPlanePipeline();

    KcPlanePipeline(const KcPlanePipeline&) = delete;
    KcPlanePipeline& operator=(const KcPlanePipeline&) = delete;

    int threadCount() const;
    // Longest wait for the pool's threads when the pipeline goes (its tasks are over by then).
    static constexpr int kEndWaitMs = 10000;
    // Starts the tasks of the next plane. A plane with no task is simply finished in turn.
    void start(const std::vector<std::function<void()>>& tasks);
    // True when depth planes are in flight: finish the oldest before starting another.
    bool full() const;
    bool empty() const;
    // Waits for the tasks of the oldest plane in flight (running itself those no pool thread
    // has begun) and forgets them; throws again what a task threw.
    void finishOldest();
    // Waits for every plane in flight.
    void finishAll();
    // Called by the destructor in its own thread once the tasks not begun are to be skipped,
    // before it waits for those running: a test holds a task until the pipeline is given up.
    void setGivenUpHook(std::function<void()> hook) { givenUpHook = std::move(hook); }

private:
    // Owned; not a member object, whose destruction would wait without end for a thread the
    // system never started.
    QThreadPool* const pool = new QThreadPool;
    int depth;
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> givenUpHook;
    std::deque<std::vector<KPoolTask>> planes;
};

#endif // KCPLANEPIPELINE_H
