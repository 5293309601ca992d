#include "util/KProcessors.h"

#include "processor/cube/KRowBlocks.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "util/KParallelBlocks.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <sched.h>

#include <vector>

namespace {

// The calling thread kept to `count` of the processors it may run on (the first ones of its
// mask) for the life of the object, then given its mask back. The mask is the thread's own: no
// other thread of the test program is narrowed.
class NarrowedAffinity
{
public:
    explicit NarrowedAffinity(int count)
    {
        CPU_ZERO(&m_before);
        m_read = ::sched_getaffinity(0, sizeof(m_before), &m_before) == 0;
        if (!m_read)
            return;
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0; cpu < CPU_SETSIZE && m_kept < count; ++cpu) {
            if (CPU_ISSET(cpu, &m_before)) {
                CPU_SET(cpu, &narrowed);
                ++m_kept;
            }
        }
        m_set = m_kept == count && ::sched_setaffinity(0, sizeof(narrowed), &narrowed) == 0;
    }
    ~NarrowedAffinity()
    {
        if (m_set)
            ::sched_setaffinity(0, sizeof(m_before), &m_before);
    }
    NarrowedAffinity(const NarrowedAffinity&) = delete;
    NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;

    bool isSet() const { return m_set; }
    // Processors in the mask before (0 when it could not be read).
    int before() const { return m_read ? CPU_COUNT(&m_before) : 0; }

private:
    cpu_set_t m_before;
    bool m_read = false;
    bool m_set = false;
    int m_kept = 0;
};

// The processors the program counts on are those its mask allows, not the machine's: kept to
// one, two or three of them (as many as this process may run on), the count, the threads of a
// parallel call, the Gaussian's bands and the shared pool's threads (one less: the caller works
// too) follow the mask; given its mask back, the count is the mask's again.
TEST(Processors, TheCountFollowsTheProcessorsThisThreadMayRunOn)
{
    const int whole = KProcessors::usable();
    ASSERT_GE(whole, 1);
    EXPECT_LE(whole, KProcessors::machine()) << "a mask holds no more processors than are online";
    KParallelBlocks::setThreadCount(0);
    KcProcCubeGaussianFilter::setBandCount(0);
    for (const int kept : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << kept << " processor(s)");
        if (kept > whole)
            break;
        {
            const NarrowedAffinity narrowed(kept);
            ASSERT_TRUE(narrowed.isSet());
            EXPECT_EQ(narrowed.before(), whole);
            EXPECT_EQ(KProcessors::usable(), kept);
            EXPECT_EQ(KParallelBlocks::threadCount(), kept);
            EXPECT_EQ(KcProcCubeGaussianFilter::bandCount(), kept);
            QThreadPool pool;
            KRowBlocks::shareWithAllCores(&pool);
            EXPECT_EQ(pool.maxThreadCount(), kept > 1 ? kept - 1 : 1);
        }
        EXPECT_EQ(KProcessors::usable(), whole);
    }
}

} // namespace
