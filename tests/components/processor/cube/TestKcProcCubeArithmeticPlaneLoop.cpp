// The arithmetic's plane loop hands planes to the shared pool while it waits for the oldest one,
// and the tasks it hands out work on its own slots. Whichever way it leaves before its end (a
// plane whose memory ran out, a plane whose computation failed, an abort), every plane it
// handed out is over first.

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
    // A cube to add plane by plane whose second plane has another size: the kernel refuses that
    // plane (and only that one) before it asks for its result plane.
    KcCubeT<float> mismatched;
    for (int p = 0; p < planes; ++p) {
        const QSize planeSize = p == 1 ? size.transposed() : size;
        const QVector<double> ones(planeSize.width() * planeSize.height(), 1.0);
        mismatched.appendImage(arithtest::imageOf<float>(planeSize, ones));
    }

    enum class Leave { MemoryRunsOut, ComputationFails, Abort };
    const struct {
        const char* what;
        Leave leave;
        KError code;
    } cases[] = {
        {"the second plane's memory runs out", Leave::MemoryRunsOut, KErr::OutOfMemory},
        {"the second plane's computation fails", Leave::ComputationFails, KErr::Failure},
        {"an abort comes during the second plane", Leave::Abort, KErr::Aborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataTestLog log;
        KcProcCubeArithmetic processor(KcCubeCPtr(), KDataType::Float64, KArithmeticOp::Add, 0.0);
        KcCubeT<double> result;
        std::atomic<int> handedOut{0};
        // Planes whose computation went as far as their result plane (each asks for one); a plane
        // whose computation fails asks for none.
        std::atomic<int> begun{0};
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
                if (c.leave == Leave::MemoryRunsOut)
                    return true;
                if (c.leave == Leave::Abort)
                    processor.slotAbort();
                return false;
            });
            KError code = KErr::Ok;
            try {
                code = c.leave == Leave::ComputationFails
                           ? processor.processCube<float, float, double>(source.data(), &result, KArithmeticOp::Add,
                                                                         &mismatched, QStringLiteral("Index"))
                           : processor.processValue<float, double>(source.data(), &result, KArithmeticOp::Add, 1.0);
            } catch (const std::bad_alloc&) {
                code = KErr::OutOfMemory;
            }
            atTheEnd = begun.load();
            EXPECT_EQ(code, c.code);
        }
        // Planes were in flight when it left, and each of them had run by then (all but the one
        // whose computation failed as far as its result plane).
        EXPECT_GT(handedOut.load(), 2);
        EXPECT_LE(handedOut.load(), planes);
        EXPECT_EQ(atTheEnd, handedOut.load() - (c.leave == Leave::ComputationFails ? 1 : 0))
            << "planes handed out but not over when the loop left";
        EXPECT_EQ(result.getImageCount(), c.leave == Leave::Abort ? 2 : 1);
        if (c.leave == Leave::ComputationFails) {
            EXPECT_EQ(log.takeFailures(), (QStringList{"Cannot operate images with different sizes",
                                                       "Cube Arithmetic: Failure to process image"}));
        }
    }
}

} // namespace arithmeticplaneloop
