#include "util/KParallelBlocks.h"

#include "util/KProcessors.h"
#include "util/KThreadStart.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

namespace {

std::atomic<int> configuredThreads{0};

struct Shared {
    std::function<void(int, int)> body;
    int count = 0;
    int blocks = 0;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;
    // The first exception a block threw (a failed allocation), for the caller to rethrow: one
    // leaving a pool thread would end the program. The blocks not started by then are skipped.
    std::exception_ptr error;
    std::atomic<bool> failed{false};

    // Runs blocks until none is left; a thread that arrives late finds none and leaves
    // without touching the body.
    void work()
    {
        for (;;) {
            const int b = next.fetch_add(1);
            if (b >= blocks)
                return;
            std::exception_ptr thrown;
            if (!failed.load()) {
                const int first = int(qint64(count) * b / blocks);
                const int end = int(qint64(count) * (b + 1) / blocks);
                try {
                    body(first, end);
                } catch (...) {
                    thrown = std::current_exception();
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (thrown && !error) {
                error = thrown;
                failed = true;
            }
            if (++done == blocks)
                finished.notify_all();
        }
    }
};

} // namespace

void KParallelBlocks::setThreadCount(int threads)
{
    configuredThreads = std::max(0, threads);
}

int KParallelBlocks::threadCount()
{
    const int configured = configuredThreads;
    return configured > 0 ? configured : KProcessors::usable();
}

void KParallelBlocks::run(int count, int minimumPerBlock, int threads, const std::function<void(int, int)>& body)
{
    run(count, minimumPerBlock, threads, 1, body);
}

void KParallelBlocks::run(int count, int minimumPerBlock, int threads, int blocksPerThread,
                          const std::function<void(int, int)>& body)
{
    if (count <= 0)
        return;
    const int wanted = threads > 0 ? threads : threadCount();
    const qint64 most = qint64(wanted) * std::max(1, blocksPerThread);
    const int blocks = int(std::max<qint64>(1, std::min<qint64>(most, count / std::max(1, minimumPerBlock))));
    if (blocks == 1) {
        body(0, count);
        return;
    }
    auto shared = std::make_shared<Shared>();
    shared->body = body;
    shared->count = count;
    shared->blocks = blocks;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int helpers = std::min(blocks, wanted) - 1;
    // A helper the pool cannot take (its thread refused, no memory) leaves its blocks to the
    // calling thread, which takes whatever is left over; the checked start keeps the count of
    // the pool's threads that never started, on which every wait for the pool relies.
    try {
        for (int i = 0; i < helpers; ++i) {
            if (!KThreadStart::startOnPool(*pool, [shared]() { shared->work(); }))
                break;
        }
    } catch (const std::bad_alloc&) {
    }
    shared->work();
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->finished.wait(lock, [&]() { return shared->done == shared->blocks; });
    if (shared->error)
        std::rethrow_exception(shared->error);
}
