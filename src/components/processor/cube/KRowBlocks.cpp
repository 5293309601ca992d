#include "processor/cube/KRowBlocks.h"

#include "util/KPoolTask.h"
#include "util/KProcessors.h"

#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <vector>

namespace KRowBlocks {

void forRowBlocks(QThreadPool* pool, qint64 width, qint64 height, const std::function<void(qint64, qint64)>& body,
                  qint64 minPixelsPerTask)
{
    const qint64 pixels = std::max<qint64>(0, width) * std::max<qint64>(0, height);
    const qint64 byWork = std::max<qint64>(1, pixels / std::max<qint64>(1, minPixelsPerTask));
    const qint64 threads = pool ? qint64(std::max(0, pool->maxThreadCount())) + 1 : 1;
    const qint64 blocks = std::min<qint64>({byWork, threads, std::max<qint64>(1, height)});
    if (blocks <= 1) {
        body(0, pixels);
        return;
    }
    const qint64 rowsPerBlock = (height + blocks - 1) / blocks;
    // Every block handed out is over before this returns, whatever one threw or the handing
    // out of the next one did (no memory for it): the blocks use the caller's body.
    std::vector<KPoolTask> others;
    std::exception_ptr thrown;
    try {
        others.reserve(size_t(blocks));
        for (qint64 row = rowsPerBlock; row < height; row += rowsPerBlock) {
            const qint64 first = row * width;
            const qint64 last = std::min(height, row + rowsPerBlock) * width;
            others.push_back(KPoolTask::run(pool, [&body, first, last]() { body(first, last); }));
        }
        body(0, std::min(height, rowsPerBlock) * width);
    } catch (...) {
        thrown = std::current_exception();
    }
    KPoolTask::waitAll(others, thrown);
}

void shareWithAllCores(QThreadPool* pool)
{
    if (pool)
        pool->setMaxThreadCount(KProcessors::usable() - 1);
}

namespace {
// Longest wait for the shared pool's threads when the process ends.
constexpr int kSharedPoolEndWaitMs = 10000;

struct RowBlocksSharedPool
{
    RowBlocksSharedPool() { shareWithAllCores(pool); }
    // A thread the system could not start stays counted by the pool for good, and the pool's
    // own wait at its end would never return: the process's end waits a bounded time only.
    ~RowBlocksSharedPool() { KPoolTask::endPool(pool, kSharedPoolEndWaitMs); }
    QThreadPool* const pool = new QThreadPool;
};
} // namespace

QThreadPool* sharedPool()
{
    static RowBlocksSharedPool shared;
    return shared.pool;
}

} // namespace KRowBlocks
