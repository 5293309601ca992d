// A processing started by a sequence node while other work runs counts what that work was
// admitted for and has not taken yet: refused at once, its node in error with the refusal that
// names the running work, when the rest, its own need and its margin do not fit the memory
// read; run to its end when they do.

#include "ProcessorTestSupport.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "gui/processors/cube/KuiProcCubeRotate.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "TestSupport.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/cube/KcProcCubeRotate.h"
#include "util/KSystemMemory.h"

#include <QSemaphore>
#include <QSignalSpy>

#include <atomic>

namespace {

using ProcessorBesideARunTest = DataWindowTest;

// No freed image's block kept while it lives: the memory the checks read is the played reading
// alone, whatever the tests before left behind (their planes may still be going on one processor).
struct NoKeptBlocks
{
    NoKeptBlocks() : limitBefore(KPixelBuffer::setKeptBlockLimit(0)) { KPixelBuffer::giveBackKeptBlocks(); }
    ~NoKeptBlocks() { KPixelBuffer::setKeptBlockLimit(limitBefore); }
    NoKeptBlocks(const NoKeptBlocks&) = delete;
    NoKeptBlocks& operator=(const NoKeptBlocks&) = delete;
    const size_t limitBefore;
};

TEST_F(ProcessorBesideARunTest, AProcessingNodeCountsWhatTheRunningWorkHasStillToTake)
{
    const NoKeptBlocks noKeptBlocks;
    const int source = manager->newCubeWindow(cube(4, 3, 2, "scan", 0));
    KuiProgressExplorer* explorer = KuiCorvaneApp::instance()->progressExplorer();
    // What the node's rotation counts: the rotation of a shown result.
    KcProcCubeRotate measured(manager->imageViewerById(source)->getData(), 90, false);
    measured.setResultShown(true);
    const qint64 need = measured.estimatedBytes();
    ASSERT_GT(need, 0);

    // The running work: a rotation of 6 planes, held in its thread once it has appended 2 (the
    // others, handed out to the pool's threads at once, are made meanwhile). The pool has two
    // threads, which take eight planes at once: one of as many threads as this process may run on
    // processors would take five at most on one or two of them.
    const testsupport::ScopedPoolSize poolSize(KRowBlocks::sharedPool(), 2);
    constexpr int kPlanes = 6;
    constexpr int kMade = 2;
    const KcCubePtr large = cube(64, 32, kPlanes, "large", 0);
    // Refused first: the window of the result that fits comes last.
    for (const bool fits : {false, true}) {
        SCOPED_TRACE(fits ? "room for both" : "one byte short");
        ASSERT_EQ(KMemoryBudget::pendingBytes(), 0);
        KcProcCubeRotate running(large, 180, false);
        std::atomic<int> told{0};
        std::atomic<bool> held{false};
        QSemaphore gate;
        QObject::connect(
            &running, &KcProcessor::sigProgress, &running,
            [&](double) {
                if (++told == kMade + 1) {
                    held = true;
                    gate.tryAcquire(1, testsupport::kGenerousWaitMs);
                }
            },
            Qt::DirectConnection);
        running.start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return held.load() || running.isFinished(); }));
        ASSERT_TRUE(held.load());
        const qint64 plane = 64 * 32 * 2;
        const qint64 rest = running.estimatedBytes() - kPlanes * plane - kMade * KMemoryBudget::kPlaneRecordBytes;
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return KMemoryBudget::pendingBytes() <= rest; }, testsupport::kPromptWaitMs));
        EXPECT_EQ(KMemoryBudget::pendingBytes(), rest);

        const qint64 reading = rest + need + KMemoryBudget::marginFor(need) - (fits ? 0 : 1);
        questions.clear();
        manager->setCurrentMdi(source);
        KuiSeqNode node;
        node.setState(-1);
        QSignalSpy finished(&node, &KuiSeqNode::sigFinished);
        QString expected;
        {
            const KSystemMemory::AvailableOverride played(reading);
            (new KuiProcCubeRotate(manager, explorer, 90, false))->start(&node);
            EXPECT_TRUE(testsupport::waitUntil([&] { return finished.count() > 0; }));
            expected = KMemoryBudget::refusal("Not enough memory for the processing",
                                              "the result and its working memory need", need, reading - rest,
                                              KSystemMemory::Swap::Counted);
        }
        EXPECT_TRUE(held.load()) << "the node ended while the running work was held";
        ASSERT_EQ(finished.count(), 1);
        if (fits) {
            EXPECT_EQ(node.getState(), KExecState::Done) << finished.first().at(1).toString().toStdString();
            EXPECT_EQ(manager->mdiIds().size(), 2) << "the node's result has its window";
        } else {
            EXPECT_EQ(node.getState(), KExecState::Error);
            EXPECT_TRUE(expected.contains("are available beside the processing that is running, which has "))
                << expected.toStdString();
            EXPECT_EQ(finished.first().at(1).toString().toStdString(), expected.toStdString());
            EXPECT_EQ(manager->mdiIds(), QList<int>{source});
        }
        gate.release();
        EXPECT_TRUE(running.wait(testsupport::kGenerousWaitMs));
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
    }
}

} // namespace
