// A pool sized by shareWithAllCores has a thread fewer than the processors: the calling thread
// of the row blocks and of the plane loop computes too, so that as many threads compute as the
// process has processors, no fewer (one computing while the caller only waits) and no more.

#include "processor/cube/KRowBlocks.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcProcessor.h"
#include "processor/cube/KCubePlaneLoop.h"
#include "util/KPoolTask.h"
#include "util/KProcessors.h"

#include "TestSupport.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace rowblocksthreads {

constexpr int kPlanes = 12;

// The distinct threads that ran pieces of work. A piece that computes together with others
// holds its thread until `expected` distinct threads have begun such pieces, so that the count
// does not depend on which thread happens to be quickest: a thread whose piece ended at once
// could take the next one too. Each wait is bounded; once one has run out, later ones do not
// wait.
class ComputingThreads
{
public:
    explicit ComputingThreads(int expected) : m_expected(expected) {}

    void begin(bool together)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_all.insert(std::this_thread::get_id());
        if (!together)
            return;
        m_together.insert(std::this_thread::get_id());
        m_changed.notify_all();
        waitFor(lock, [this] { return int(m_together.size()) >= m_expected; });
    }

    // Returns once a thread other than the calling one has begun a piece together with others
    // (bounded).
    void waitForAnotherThread()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        waitFor(lock, [this, self] {
            return m_together.size() > m_together.count(self);
        });
    }

    int count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_all.size());
    }
    bool ranOut() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ranOut;
    }

private:
    template <typename Predicate>
    void waitFor(std::unique_lock<std::mutex>& lock, Predicate predicate)
    {
        if (!m_ranOut
            && !m_changed.wait_for(lock, std::chrono::milliseconds(testsupport::kPromptWaitMs), predicate))
            m_ranOut = true;
    }

    const int m_expected;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::thread::id> m_all;
    std::set<std::thread::id> m_together;
    bool m_ranOut = false;
};

// Kept to one, two and three processors (as many as this process may run on), a pool given its
// threads by shareWithAllCores: the rows of a plane and the planes of a cube are computed by as
// many threads as processors. The plane loop's planes come out whole and in order.
TEST(RowBlocks, AsManyThreadsComputeAsTheProcessorsThePoolIsSharedWith)
{
    const int whole = KProcessors::usable();
    KcCubeT<quint16> source;
    for (int p = 0; p < kPlanes; ++p)
        source.appendImage(KcImageT<quint16>(QVector<quint16>(64, quint16(p)), KcImageInfo(QSize(8, 8), {})));

    struct Case
    {
        const char* what;
        std::function<void(QThreadPool& pool, ComputingThreads& threads)> run;
    };
    const Case cases[] = {
        {"the rows of a plane",
         [](QThreadPool& pool, ComputingThreads& threads) {
             KRowBlocks::forRowBlocks(
                 &pool, 64, 64, [&threads](qint64, qint64) { threads.begin(true); }, 1);
         }},
        {"the planes of a cube",
         [&source](QThreadPool& pool, ComputingThreads& threads) {
             KcCubeT<quint16> result;
             KcProcessor processor;
             // The loop goes on handing out planes only once a pool thread has begun the second
             // plane: the oldest plane is then one a pool thread makes, whoever is quickest. (Its
             // first task, the first plane, runs alone: it does not wait for the others.)
             const bool poolComputes = pool.maxThreadCount() > 0;
             const KPoolTask::RefusedTasks handedOut([&threads, poolComputes](int task) {
                 if (task > 2 && poolComputes)
                     threads.waitForAnotherThread();
                 return false;
             });
             const KError done = KCubePlaneLoop::transformPlanes(
                 processor, source, result, "Test", 1, 2, __FILE__,
                 [&threads](const KcImageT<quint16>& in, KcImageT<quint16>& out) {
                     threads.begin(in.getData().first() != 0);
                     out = in;
                     return KErr::Ok;
                 },
                 &pool);
             EXPECT_EQ(done, KErr::Ok);
             ASSERT_EQ(result.getImageCount(), kPlanes);
             for (int p = 0; p < kPlanes; ++p) {
                 QVector<quint16> pixels;
                 result.getImageData(p, pixels);
                 EXPECT_EQ(pixels, QVector<quint16>(64, quint16(p))) << "plane " << p;
             }
         }},
    };
    for (const int processors : {1, 2, 3}) {
        if (processors > whole)
            break;
        const testsupport::NarrowedAffinity narrowed(processors);
        ASSERT_TRUE(narrowed.isSet());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << processors << " processor(s)");
            // The pool's threads start narrowed too, and end with it.
            QThreadPool pool;
            KRowBlocks::shareWithAllCores(&pool);
            ComputingThreads threads(processors);
            c.run(pool, threads);
            EXPECT_FALSE(threads.ranOut()) << "fewer threads than processors computed at once";
            EXPECT_EQ(threads.count(), processors);
            EXPECT_TRUE(pool.waitForDone(testsupport::kGenerousWaitMs));
        }
    }
}

} // namespace rowblocksthreads
