// The frame path's buffer pool: a buffer still referenced is never written, released ones are
// written again, the pool's own buffers stay bounded whatever receivers keep, and the buffers
// that replace kept ones are made ahead of the frame path.
#include "devices/camera/KcFrameBufferPool.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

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

} // namespace
