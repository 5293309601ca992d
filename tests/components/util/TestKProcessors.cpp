#include "util/KProcessors.h"

#include "processor/cube/KRowBlocks.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "util/KParallelBlocks.h"
#include "TestSupport.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <vector>

namespace {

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
            const testsupport::NarrowedAffinity narrowed(kept);
            ASSERT_TRUE(narrowed.isSet());
            EXPECT_EQ(narrowed.before(), whole);
            EXPECT_EQ(KProcessors::usable(), kept);
            EXPECT_EQ(KParallelBlocks::threadCount(), kept);
            EXPECT_EQ(KcProcCubeGaussianFilter::bandCount(), kept);
            QThreadPool pool;
            KRowBlocks::shareWithAllCores(&pool);
            EXPECT_EQ(pool.maxThreadCount(), kept - 1);
        }
        EXPECT_EQ(KProcessors::usable(), whole);
    }
}

} // namespace
