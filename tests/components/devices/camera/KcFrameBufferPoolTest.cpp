// The frame path's buffer pool: a buffer still referenced is never written, released ones are
// written again, the pool's own buffers stay bounded whatever receivers keep, the buffers
// that replace kept ones are made ahead of the frame path, and frames kept as images come back
// to the pool through the kept blocks once the images are freed.
#include "devices/camera/KcFrameBufferPool.h"

#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "util/KFailureCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// Writes the value into every pixel of the next buffer and hands the frame out.
QVector<KCamData> frameBufferPoolTestFrame(KcFrameBufferPool& pool, int pixels, KCamData value)
{
    QVector<KCamData>& buffer = pool.take(pixels);
    EXPECT_TRUE(buffer.isDetached());
    const KCamData* before = buffer.constData();
    KCamData* out = buffer.data(); // no copy: the pool is the only holder
    EXPECT_EQ(out, before);
    for (int i = 0; i < buffer.size(); ++i)
        out[i] = value;
    return buffer;
}

// Five frames of 64 pixels (values 0 to 4) kept as a cube keeps them, and the helper's spares
// made meanwhile.
void frameBufferPoolKeepFive(KcFrameBufferPool& pool, std::vector<QVector<KCamData>>& kept)
{
    for (int i = 0; i < 5; ++i)
        kept.push_back(frameBufferPoolTestFrame(pool, 64, KCamData(i)));
    ASSERT_TRUE(testsupport::waitUntil([&pool] {
        return pool.ownedCount() == KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares;
    }));
    ASSERT_TRUE(KcFrameBufferPool::waitForSpares(testsupport::kGenerousWaitMs));
}

TEST(FrameBufferPool, ReleasedBuffersAreWrittenAgainHeldOnesNever)
{
    KcFrameBufferPool pool;
    // A receiver that lets each frame go: the same buffer serves every frame.
    const KCamData* first = frameBufferPoolTestFrame(pool, 16, 1).constData();
    for (KCamData v = 2; v < 10; ++v)
        EXPECT_EQ(frameBufferPoolTestFrame(pool, 16, v).constData(), first);
    EXPECT_EQ(pool.inlineAllocations(), 1);

    // A receiver that holds its last frame and one more: they keep their pixels.
    QVector<KCamData> previous = frameBufferPoolTestFrame(pool, 16, 100);
    for (KCamData v = 101; v < 120; ++v) {
        QVector<KCamData> next = frameBufferPoolTestFrame(pool, 16, v);
        EXPECT_NE(next.constData(), previous.constData());
        EXPECT_EQ(previous, QVector<KCamData>(16, KCamData(v - 1)));
        previous = next;
    }
    // A new frame size gives a buffer of that size.
    EXPECT_EQ(pool.take(4).size(), 4);
    EXPECT_TRUE(pool.take(0).isEmpty());
}

TEST(FrameBufferPool, KeptFramesKeepTheirPixelsAndThePoolStaysBounded)
{
    KcFrameBufferPool pool;
    std::vector<QVector<KCamData>> kept;
    for (int i = 0; i < 40; ++i) {
        kept.push_back(frameBufferPoolTestFrame(pool, 64, KCamData(i)));
        EXPECT_LE(pool.ownedCount(), KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares);
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(kept[size_t(i)], QVector<KCamData>(64, KCamData(i))) << i;
    EXPECT_EQ(pool.heldCount(), KcFrameBufferPool::kSlots);

    // Given time, the helper has the spares ready: the next kept frames need no allocation in
    // the frame path.
    ASSERT_TRUE(testsupport::waitUntil([&pool] {
        return pool.ownedCount() == KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares;
    }));
    const long long inlineBefore = pool.inlineAllocations();
    kept.push_back(frameBufferPoolTestFrame(pool, 64, 7));
    EXPECT_EQ(pool.inlineAllocations(), inlineBefore);

    // Once the receiver lets go, the pool's buffers are free again.
    kept.clear();
    EXPECT_EQ(pool.heldCount(), 0);
}

// The closing rescue, which must not start with the memory full, takes back the spares the
// pools have ready; the frames kept keep their pixels and the frame path goes on without.
TEST(FrameBufferPool, SparesGoBackForTheClosingRescue)
{
    KcFrameBufferPool pool;
    std::vector<QVector<KCamData>> kept;
    frameBufferPoolKeepFive(pool, kept);
    EXPECT_GE(KcFrameBufferPool::releaseSpares(), KcFrameBufferPool::kSpares);
    EXPECT_EQ(pool.ownedCount(), KcFrameBufferPool::kSlots);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(kept[size_t(i)], QVector<KCamData>(64, KCamData(i))) << i;
    const long long inlineBefore = pool.inlineAllocations();
    kept.push_back(frameBufferPoolTestFrame(pool, 64, 5));
    EXPECT_EQ(pool.inlineAllocations(), inlineBefore + 1);
}

// Memory running out while a receiver keeps every frame: the spare made beforehand still serves
// one frame; the helper's next spare is simply not made (its thread, and the program, live on);
// the frame path's own buffer then comes back empty, which the caller reports, and the frames
// taken before keep their pixels. Once there is memory again, buffers are made again. The same
// when even the failure's log line finds no memory, in the frame path and in the helper's task
// (an exception leaving either would end the program).
TEST(FrameBufferPool, MemoryRunningOutGivesAnEmptyBufferAndNoSpareWithoutEndingTheProgram)
{
    for (bool logFails : {false, true}) {
        SCOPED_TRACE(logFails ? "the log line finds no memory either" : "the log line is written");
        KcFrameBufferPool pool;
        std::vector<QVector<KCamData>> kept;
        frameBufferPoolKeepFive(pool, kept);
        const std::thread::id framePath = std::this_thread::get_id();
        std::atomic<int> refusedInHelper{0};
        std::atomic<int> refusedInFramePath{0};
        // Once a thread's allocation is refused, its next failure line finds no memory either.
        const auto logLinesRefused = std::make_shared<std::atomic<int>>(0);
        {
            KPixelBuffer::RefusedAllocations noMemory([&](size_t) {
                ++(std::this_thread::get_id() == framePath ? refusedInFramePath : refusedInHelper);
                if (logFails)
                    testsupport::refuseNextFailureLine(logLinesRefused);
                return true;
            });
            kept.push_back(frameBufferPoolTestFrame(pool, 64, 5)); // the spare
            EXPECT_EQ(refusedInFramePath.load(), 0);
            EXPECT_TRUE(KcFrameBufferPool::waitForSpares(60000));
            EXPECT_GE(refusedInHelper.load(), 1) << "the helper tried to make the next spare";

            EXPECT_NO_THROW(EXPECT_TRUE(pool.take(64).isEmpty()));
            EXPECT_EQ(pool.failedAllocations(), 1);
            EXPECT_EQ(refusedInFramePath.load(), 1);
            EXPECT_TRUE(KcFrameBufferPool::waitForSpares(60000));
            if (logFails) {
                EXPECT_EQ(logLinesRefused->load(), 2) << "the frame path's and the helper's";
            }
        }
        KFailureCapture::setThreadSink({});
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(kept[size_t(i)], QVector<KCamData>(64, KCamData(i))) << i;
        kept.push_back(frameBufferPoolTestFrame(pool, 64, 6));
        EXPECT_EQ(kept.back().size(), 64);
        EXPECT_EQ(pool.failedAllocations(), 1);
    }
}

// Frames large enough for the kept blocks (2 MiB), with the kept blocks emptied and given room
// for the test, and their former limit put back after it.
class FrameBufferPoolKeptBlocks : public ::testing::Test
{
protected:
    static constexpr int kPixels = int(KPixelBuffer::kKeptBlockFrom / sizeof(KCamData));

    void SetUp() override
    {
        before = KPixelBuffer::setKeptBlockLimit(0);
        KPixelBuffer::setKeptBlockLimit(size_t(256) << 20);
    }
    void TearDown() override
    {
        KPixelBuffer::setKeptBlockLimit(0);
        KPixelBuffer::setKeptBlockLimit(before);
    }
    static KcImageT<quint16> image(const QVector<KCamData>& frame)
    {
        return KcImageT<quint16>(frame, KcImageInfo(QSize(kPixels, 1), {}));
    }

    size_t before = 0;
};

// A cube keeps every frame as a plane; once it is freed, its planes are the buffers the next
// acquisition's frames are written into (no fresh memory), with their pixels intact until
// then; the pool's own buffers serve again too once the pool is gone.
TEST_F(FrameBufferPoolKeptBlocks, AFreedCubesPlanesAreTheNextAcquisitionsFrames)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the block sizes come from the C library's heap";
#else
    constexpr int kPlanes = 8;
    std::set<const KCamData*> first;
    {
        KcFrameBufferPool pool;
        std::vector<KcImageT<quint16>> cube;
        for (int p = 0; p < kPlanes; ++p) {
            cube.push_back(image(frameBufferPoolTestFrame(pool, kPixels, KCamData(p))));
            first.insert(cube.back().getData().constData());
        }
        for (int p = 0; p < kPlanes; ++p)
            EXPECT_EQ(cube[size_t(p)].getData(), QVector<KCamData>(kPixels, KCamData(p))) << p;
        ASSERT_EQ(first.size(), size_t(kPlanes));
    } // the cube and the pool are freed
    ASSERT_GE(KPixelBuffer::keptBytes(), size_t(kPlanes) * kPixels * sizeof(KCamData));

    // The first pool's spares made ahead of need were kept too: the rest are the planes.
    KcFrameBufferPool pool;
    std::vector<KcImageT<quint16>> cube;
    int reused = 0;
    for (int p = 0; p < kPlanes; ++p) {
        cube.push_back(image(frameBufferPoolTestFrame(pool, kPixels, KCamData(100 + p))));
        reused += int(first.count(cube.back().getData().constData()));
    }
    EXPECT_GE(reused, kPlanes - KcFrameBufferPool::kSpares);
    EXPECT_EQ(pool.inlineAllocations(), 0);
#endif
}

// A display holds a few frames at a time as images and lets the oldest go: the frames it lets
// go come back to the pool, so a long video writes into a bounded set of buffers and the kept
// blocks never fill with old frames.
TEST_F(FrameBufferPoolKeptBlocks, AVideoShownForLongUsesABoundedSetOfBuffers)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the block sizes come from the C library's heap";
#else
    constexpr int kHeld = 4;
    constexpr int kFrames = 100;
    KcFrameBufferPool pool;
    std::deque<KcImageT<quint16>> shown;
    std::set<const KCamData*> buffers;
    for (int f = 0; f < kFrames; ++f) {
        shown.push_back(image(frameBufferPoolTestFrame(pool, kPixels, KCamData(f))));
        buffers.insert(shown.back().getData().constData());
        if (int(shown.size()) > kHeld)
            shown.pop_front();
        EXPECT_EQ(shown.front().getData().at(kPixels - 1), KCamData(f + 1 - int(shown.size()))) << f;
    }
    // The held frames, the pool's slots (the last frames, held too), its spares and a few
    // blocks on their way back; never a new buffer per frame.
    EXPECT_LE(buffers.size(), size_t(kHeld + KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares + 1));
    const size_t block = kPixels * sizeof(KCamData) + KPixelBuffer::kHugePage + 4096;
    EXPECT_LE(KPixelBuffer::keptBytes(), size_t(KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares) * block);
#endif
}

} // namespace
