// The arithmetic's plane loop hands planes to the shared pool while it waits for the oldest one,
// and the tasks it hands out work on its own slots. Whichever way it leaves before its end (a
// plane whose memory ran out, an abort), every plane it handed out is over first.

#include "processor/cube/KcProcCubeArithmetic.h"

#include "data/KPixelBuffer.h"
#include "processor/cube/KRowBlocks.h"
#include "util/KPoolTask.h"

#include "TestSupport.h"
#include "components/data/DataTestLog.h"
#include "components/processor/cube/ArithmeticTestSupport.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace arithmeticplaneloop {

// Holds every thread of a pool busy until it goes, so that what is handed to the pool meanwhile
// stays queued: only a wait of the one that handed it out runs it then, in the waiting thread.
// When it goes, what is still queued is dropped, not run: a loop that left early would have
// left it to run on its frame.
class PoolHeldBusy
{
public:
    explicit PoolHeldBusy(QThreadPool* pool) : m_pool(pool), m_threads(pool->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            m_pool->start([this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                ++m_held;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
                --m_held;
                m_changed.notify_all();
            });
        }
    }

    ~PoolHeldBusy()
    {
        m_pool->clear();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
        // The held tasks refer to this object: it waits for them to let go (bounded).
        m_changed.wait_for(lock, std::chrono::milliseconds(testsupport::kGenerousWaitMs),
                           [this] { return m_held == 0; });
    }

    // True once every thread of the pool is held (bounded wait).
    bool allHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(testsupport::kGenerousWaitMs),
                                  [this] { return m_held == m_threads; });
    }

private:
    QThreadPool* const m_pool;
    const int m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_released = false;
};

TEST(ArithmeticPlaneLoop, EveryPlaneHandedOutIsOverBeforeTheLoopLeavesEarly)
{
    QThreadPool* const pool = KRowBlocks::sharedPool();
    // More planes than the loop keeps in flight (two per thread of the pool), twice over.
    const int planes = 4 * pool->maxThreadCount() + 4;
    const QSize size(3, 2);
    const size_t resultPlaneBytes = size_t(size.width() * size.height()) * sizeof(double);
    const auto source = arithtest::cubeOf<float>(size, QVector<double>(planes, 1.0));

    const struct {
        const char* what;
        bool abort; // else the second plane's result finds no memory
        KError code;
    } cases[] = {
        {"the second plane's memory runs out", false, KErr::OutOfMemory},
        {"an abort comes during the second plane", true, KErr::Aborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataTestLog log;
        KcProcCubeArithmetic processor(KcCubeCPtr(), KDataType::Float64, KArithmeticOp::Add, 0.0);
        KcCubeT<double> result;
        std::atomic<int> handedOut{0};
        std::atomic<int> begun{0}; // planes whose computation began: each asks for its result plane
        int atTheEnd = -1;
        {
            PoolHeldBusy busy(pool);
            ASSERT_TRUE(busy.allHeld());
            const KPoolTask::RefusedTasks counted([&handedOut](int task) {
                handedOut = task;
                return false;
            });
            const KPixelBuffer::RefusedAllocations secondPlane([&](size_t bytes) {
                if (bytes != resultPlaneBytes || ++begun != 2)
                    return false;
                if (!c.abort)
                    return true;
                processor.slotAbort();
                return false;
            });
            KError code = KErr::Ok;
            try {
                code = processor.processValue<float, double>(source.data(), &result, KArithmeticOp::Add, 1.0);
            } catch (const std::bad_alloc&) {
                code = KErr::OutOfMemory;
            }
            atTheEnd = begun.load();
            EXPECT_EQ(code, c.code);
        }
        // Planes were in flight when it left, and each of them had run by then.
        EXPECT_GT(handedOut.load(), 2);
        EXPECT_LE(handedOut.load(), planes);
        EXPECT_EQ(atTheEnd, handedOut.load()) << "planes handed out but not over when the loop left";
        EXPECT_EQ(result.getImageCount(), c.abort ? 2 : 1);
    }
}

} // namespace arithmeticplaneloop
