#include "TestSupport.h"
#include "components/processor/HeapCount.h"
#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "data/KcCube.h"
#include "data/KcImage.h"

#include <QFile>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

namespace PC = KPixelConversion;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const float finf = std::numeric_limits<float>::infinity();

// One input and what each rule gives for it.
struct ConversionCase {
    double value;
    quint16 lowBits;   // toUInt16LowBits (the program's and the filters' quint16 rule)
    qint32 saturated;  // toInt32Saturating (the program's qint32 rule)
    qint32 orMin;      // toInt32OrMin (the filters' qint32 rule)
    float nearest;     // toNearestFloat (everyone's float rule)
};

// Every edge of every rule in one table: truncation toward zero, the 16-bit wrap, the exact
// 32-bit limits, the float overflow rounding, infinities and NaN.
const ConversionCase kCases[] = {
    {0.0, 0, 0, 0, 0.0f},
    {1.9, 1, 1, 1, 1.9f},
    {-0.5, 0, 0, 0, -0.5f},
    {-1.0, 65535, -1, -1, -1.0f},
    {-2.9, 65534, -2, -2, -2.9f},
    {65535.7, 65535, 65535, 65535, 65535.7f},
    {65539.0, 3, 65539, 65539, 65539.0f},
    {70000.7, 4464, 70000, 70000, 70000.7f},
    {2147483647.9, 65535, INT_MAX, INT_MAX, 2147483648.0f},
    {2147483648.0, 0, INT_MAX, INT_MIN, 2147483648.0f},
    {-2147483647.0, 1, -2147483647, -2147483647, -2147483648.0f},
    {-2147483648.9, 0, INT_MIN, INT_MIN, -2147483648.0f},
    {-2147483649.0, 0, INT_MIN, INT_MIN, -2147483648.0f},
    {3.0e9, 0, INT_MAX, INT_MIN, 3.0e9f},
    {-3.0e9, 0, INT_MIN, INT_MIN, -3.0e9f},
    {1.0 + 0x1p-24, 1, 1, 1, 1.0f},                       // float tie: even mantissa 1.0
    {1.0 + 3 * 0x1p-24, 1, 1, 1, float(1.0 + 0x1p-22)},   // float tie: even mantissa above
    {1.0e-50, 0, 0, 0, 0.0f},
    {double(FLT_MAX), 0, INT_MAX, INT_MIN, FLT_MAX},
    {double(FLT_MAX) + 0x1p102, 0, INT_MAX, INT_MIN, FLT_MAX}, // under half an ulp above
    {double(FLT_MAX) + 0x1p103, 0, INT_MAX, INT_MIN, finf},    // the tie rounds to infinity
    {-1.0e39, 0, INT_MIN, INT_MIN, -finf},
    {inf, 0, INT_MAX, INT_MIN, finf},
    {-inf, 0, INT_MIN, INT_MIN, -finf},
};

TEST(KPixelConversionTest, EveryRuleOnEveryEdge)
{
    for (const ConversionCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        EXPECT_EQ(PC::toUInt16LowBits(c.value), c.lowBits);
        EXPECT_EQ(PC::toInt32Saturating(c.value), c.saturated);
        EXPECT_EQ(PC::toInt32OrMin(c.value), c.orMin);
        EXPECT_EQ(PC::toNearestFloat(c.value), c.nearest);

        // The program's rule (setPixel, fromDouble) and the filters' rule pick these.
        EXPECT_EQ(KcImageT<quint16>::fromDouble(c.value), c.lowBits);
        EXPECT_EQ(KcImageT<qint32>::fromDouble(c.value), c.saturated);
        EXPECT_EQ(KcImageT<float>::fromDouble(c.value), c.nearest);
        EXPECT_EQ(PC::toFilterPixel<quint16>(c.value), c.lowBits);
        EXPECT_EQ(PC::toFilterPixel<qint32>(c.value), c.orMin);
        EXPECT_EQ(PC::toFilterPixel<float>(c.value), c.nearest);
        const double same = PC::toFilterPixel<double>(c.value);
        EXPECT_EQ(std::memcmp(&same, &c.value, sizeof same), 0);
        EXPECT_EQ(KcImageT<double>::fromDouble(c.value), c.value);
    }
}

TEST(KPixelConversionTest, NaNGivesZeroMarkerOrNaNWithItsSign)
{
    EXPECT_EQ(PC::toUInt16LowBits(nan), 0);
    EXPECT_EQ(PC::toInt32Saturating(nan), 0);
    EXPECT_EQ(PC::toInt32OrMin(nan), INT_MIN);
    EXPECT_EQ(PC::toFilterPixel<qint32>(nan), INT_MIN);
    EXPECT_EQ(KcImageT<qint32>::fromDouble(nan), 0);
    for (const double v : {nan, -nan}) {
        const float f = PC::toNearestFloat(v);
        EXPECT_TRUE(std::isnan(f));
        EXPECT_EQ(std::signbit(f), std::signbit(v));
        EXPECT_TRUE(std::isnan(PC::toPixel<double>(v)));
    }
}

template <typename T>
class KPixelBufferTest : public ::testing::Test
{
};

using BufferTypes = ::testing::Types<quint16, qint32, float, double>;
TYPED_TEST_SUITE(KPixelBufferTest, BufferTypes);

// The vector has the size asked, is writable end to end, a large one starts on a huge-page
// boundary, and it grows and is copied like any vector.
TYPED_TEST(KPixelBufferTest, SizedWritableAlignedAndGrowable)
{
    EXPECT_TRUE(uninitialisedPixels<TypeParam>(0).isEmpty());
    EXPECT_TRUE(uninitialisedPixels<TypeParam>(-3).isEmpty());

    const int small = 5;
    const int large = int(KPixelBuffer::kHugePage / sizeof(TypeParam)) + 7;
    for (const int count : {small, large}) {
        SCOPED_TRACE(count);
        QVector<TypeParam> v = uninitialisedPixels<TypeParam>(count);
        ASSERT_EQ(v.size(), count);
        EXPECT_GE(v.capacity(), count);
        for (int i = 0; i < count; ++i)
            v[i] = TypeParam(i % 1000);
        if (count == large) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(v.constData()) % KPixelBuffer::kHugePage, 0u);
        }
        const QVector<TypeParam> copy = v;
        v.append(TypeParam(42));
        ASSERT_EQ(v.size(), count + 1);
        EXPECT_EQ(v.last(), TypeParam(42));
        EXPECT_EQ(v.at(count - 1), TypeParam((count - 1) % 1000));
        EXPECT_EQ(copy.size(), count);
        EXPECT_EQ(copy.at(count - 1), TypeParam((count - 1) % 1000));
    }
}

// Sets the kept blocks' limit for a test and puts the former limit back (giving back what the
// test left there).
struct KeptBlockLimit
{
    explicit KeptBlockLimit(size_t bytes)
        : before(KPixelBuffer::setKeptBlockLimit(0))
    {
        KPixelBuffer::setKeptBlockLimit(bytes);
    }
    ~KeptBlockLimit()
    {
        KPixelBuffer::setKeptBlockLimit(0);
        KPixelBuffer::setKeptBlockLimit(before);
    }
    size_t before;
};

TEST(KPixelBufferKeptBlocks, LimitFollowsTheMachinesMemoryWithinBounds)
{
    using namespace KPixelBuffer;
    const size_t gib = size_t(1) << 30;
    EXPECT_EQ(keptBlockLimit(0), kKeptBlocksMin);
    EXPECT_EQ(keptBlockLimit(2 * gib), kKeptBlocksMin);
    EXPECT_EQ(keptBlockLimit(8 * gib), gib / 2);
    EXPECT_EQ(keptBlockLimit(64 * gib), kKeptBlocksMax);
}

// An image's large block that nobody else holds is kept when the image goes, and serves the
// next vector of a size it holds, set up as a fresh one:
// size, capacity, pixels on a huge-page boundary, writable, growable. A block another vector
// shares, or a small one, is not kept; a vector a quarter smaller gets a fresh block.
TEST(KPixelBufferKeptBlocks, FreedImagesBlocksServeTheNextPixels)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the block sizes come from the C library's heap";
#else
    KeptBlockLimit limit(size_t(256) << 20);
    const int count = int(KPixelBuffer::kKeptBlockFrom / sizeof(float)) + 1000;
    const QSize size(count, 1);
    const float* kept = nullptr;
    {
        KcImageT<float> image(uninitialisedPixels<float>(count), KcImageInfo(size, {}));
        kept = image.getData().constData();
    }
    const size_t keptSize = KPixelBuffer::keptBytes();
    EXPECT_GE(keptSize, size_t(count) * sizeof(float));

    // Same bytes as other pixels: served from it, as a fresh vector.
    QVector<qint32> again = uninitialisedPixels<qint32>(count);
    EXPECT_EQ(static_cast<const void*>(again.constData()), static_cast<const void*>(kept));
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
    ASSERT_EQ(again.size(), count);
    EXPECT_EQ(again.capacity(), count);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again.constData()) % KPixelBuffer::kHugePage, 0u);
    for (int i = 0; i < count; ++i)
        again[i] = i;
    const QVector<qint32> copy = again;
    again.append(-1);
    EXPECT_EQ(again.last(), -1);
    EXPECT_EQ(copy.last(), count - 1);

    {
        // Shared with a vector that outlives the image: stays with that vector.
        QVector<float> shared = uninitialisedPixels<float>(count);
        shared[0] = 3.0f;
        { KcImageT<float> image(shared, KcImageInfo(size, {})); }
        EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
        EXPECT_EQ(shared.at(0), 3.0f);
        // Below the size from which blocks are kept.
        const int below = int(KPixelBuffer::kKeptBlockFrom / sizeof(quint16)) - 1;
        { KcImageT<quint16> image(uninitialisedPixels<quint16>(below), KcImageInfo(QSize(below, 1), {})); }
        EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
    }

    // A quarter smaller (still a kept size; the padding to the huge-page boundary makes the
    // blocks closer than their pixels): a fresh block, for which the kept one (larger by less
    // than the bytes asked) is given back rather than kept beside it.
    const int twice = 2 * int(KPixelBuffer::kKeptBlockFrom / sizeof(float));
    { KcImageT<float> image(uninitialisedPixels<float>(twice), KcImageInfo(QSize(twice, 1), {})); }
    ASSERT_GE(KPixelBuffer::keptBytes(), size_t(twice) * sizeof(float));
    QVector<float> smaller = uninitialisedPixels<float>(twice - twice / 4);
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
    ASSERT_EQ(smaller.size(), twice - twice / 4);
    smaller.last() = 1.0f;
#endif
}

// A vector no kept block serves is a fresh block: as many kept bytes are given back first (the
// C library may then hand it one of them), the oldest blocks, so that kept and live blocks never hold more than the images once did. The
// blocks left still serve.
TEST(KPixelBufferKeptBlocks, AFreshBlockGivesBackAsManyKeptBytes)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the block sizes come from the C library's heap";
#else
    KeptBlockLimit limit(size_t(256) << 20);
    const int count = int(KPixelBuffer::kKeptBlockFrom / sizeof(quint16));
    std::vector<const void*> blocks;
    {
        std::vector<KcImageT<quint16>> images;
        for (int i = 0; i < 3; ++i) {
            images.emplace_back(uninitialisedPixels<quint16>(count), KcImageInfo(QSize(count, 1), {}));
            blocks.push_back(images.back().getData().constData());
        }
    } // the first image's block is the oldest
    const size_t three = KPixelBuffer::keptBytes();
    ASSERT_GE(three, 3 * size_t(count) * sizeof(quint16));
    const size_t one = three / 3;

    // A fifth larger than a kept block: fresh; two blocks' worth and more goes back (the
    // bytes asked are a block's plus its alignment), the two oldest.
    const QVector<quint16> larger = uninitialisedPixels<quint16>(count + count / 5);
    EXPECT_EQ(KPixelBuffer::keptBytes(), one);
    const QVector<quint16> again = uninitialisedPixels<quint16>(count);
    EXPECT_EQ(static_cast<const void*>(again.constData()), blocks[2]);
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
#endif
}

// Kept bytes stay within the limit, the oldest blocks given back first.
TEST(KPixelBufferKeptBlocks, OldestBlocksGoFirstBeyondTheLimit)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the block sizes come from the C library's heap";
#else
    const int count = int(KPixelBuffer::kKeptBlockFrom / sizeof(quint16));
    std::vector<const void*> blocks;
    KeptBlockLimit limit(0);
    {
        std::vector<KcImageT<quint16>> images;
        for (int i = 0; i < 3; ++i) {
            images.emplace_back(uninitialisedPixels<quint16>(count), KcImageInfo(QSize(count, 1), {}));
            blocks.push_back(images.back().getData().constData());
        }
        // Room for two blocks (the usable size is the heap's, a little more than asked).
        KPixelBuffer::setKeptBlockLimit(2 * (size_t(count) * sizeof(quint16) + KPixelBuffer::kHugePage + 4096));
    } // the images go in order: the first one's block is the oldest
    EXPECT_LE(KPixelBuffer::keptBytes(), 2 * (size_t(count) * sizeof(quint16) + KPixelBuffer::kHugePage + 4096));
    std::vector<QVector<quint16>> taken;
    for (int i = 0; i < 3; ++i)
        taken.push_back(uninitialisedPixels<quint16>(count));
    // The two last kept serve, the last kept first; the third vector is a fresh block.
    EXPECT_EQ(static_cast<const void*>(taken[0].constData()), blocks[2]);
    EXPECT_EQ(static_cast<const void*>(taken[1].constData()), blocks[1]);
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
#endif
}

// Planes reserved before a run are kept blocks that serve the run's planes, their pages in
// memory (no page faults when the planes are written); blocks of the size kept already count;
// blocks of other sizes make room, the oldest first; no more are made than the limit holds.
TEST(KPixelBufferKeptBlocks, ReservedPlanesServeTheRunWithoutFreshPages)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the C library's own heap only";
#else
    const int count = int(KPixelBuffer::kKeptBlockFrom / sizeof(quint16)) * 2;
    const size_t block = size_t(count) * sizeof(quint16);
    // A reserved block as the kept blocks count it: the header, the pixels on a huge-page
    // boundary, the heap's own few bytes.
    const size_t kept = KPixelBuffer::pixelOffset<quint16>() + block + KPixelBuffer::kHugePage + 4096;
    KeptBlockLimit limit(4 * kept);
    // A block of another size, kept first (the oldest).
    { KcImageT<float> other(uninitialisedPixels<float>(count), KcImageInfo(QSize(count, 1), {})); }
    ASSERT_GT(KPixelBuffer::keptBytes(), 0u);

    EXPECT_EQ(KPixelBuffer::reservePixels<quint16>(4, count), 4);
    const size_t four = KPixelBuffer::keptBytes();
    EXPECT_GE(four, 4 * block);
    EXPECT_LE(four, 4 * kept); // the float block went back to make room
    // Kept ones count: asking again makes nothing.
    EXPECT_EQ(KPixelBuffer::reservePixels<quint16>(4, count), 4);
    EXPECT_EQ(KPixelBuffer::keptBytes(), four);

    // The run's planes take them, writing them takes no fresh page.
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    std::vector<QVector<quint16>> planes;
    for (int p = 0; p < 4; ++p) {
        planes.push_back(uninitialisedPixels<quint16>(count));
        std::memset(planes.back().data(), p, block);
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
    EXPECT_LT(after.ru_minflt - before.ru_minflt, 16);

    // No more than the limit holds.
    EXPECT_EQ(KPixelBuffer::reservePixels<quint16>(100, count), 4);
    EXPECT_LE(KPixelBuffer::keptBytes(), 4 * kept);
    // Nothing for planes below the kept size.
    EXPECT_EQ(KPixelBuffer::reservePixels<quint16>(3, 1000), 0);
#endif
}

// A run's planes reserved beyond the kept blocks' limit: every one is made on several threads,
// its pages in memory; the run's hold keeps them while other blocks come and go (a kept block
// of another size, a fresh block no kept one serves, the limit set again), the run's planes
// take them, and what the run left unused beyond the limit goes back when the hold ends.
TEST(KPixelBufferKeptBlocks, RunPlanesReservedBeyondTheLimitAreHeldUntilTheRunEnds)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the block sizes come from the C library's heap";
#else
    const int count = int(KPixelBuffer::kKeptBlockFrom / sizeof(quint16));
    const size_t block = size_t(count) * sizeof(quint16);
    const size_t room = KPixelBuffer::pixelOffset<quint16>() + block + KPixelBuffer::kHugePage + 4096;
    KeptBlockLimit limit(room); // one plane's block
    constexpr int kPlanes = 5;
    std::vector<std::pair<uintptr_t, uintptr_t>> reserved;
    {
        int ready = 0;
        KPixelBuffer::KeptBlockReservation hold = KPixelBuffer::reservePlanes<quint16>(kPlanes, count, {}, 3, &ready);
        EXPECT_TRUE(hold.isHeld());
        EXPECT_EQ(ready, kPlanes);
        int resident = 0;
        EXPECT_EQ(KPixelBuffer::keptPlanes<quint16>(count, &resident), kPlanes);
        EXPECT_EQ(resident, kPlanes);
        const size_t made = KPixelBuffer::keptBytes();
        EXPECT_GE(made, kPlanes * block);
        EXPECT_LE(made, kPlanes * room);
        EXPECT_EQ(KPixelBuffer::keptFreeBytes(), 0u) << "the run's planes, taken already, are nobody else's room";
        KPixelBuffer::visitKeptBlocks(room - 4096, [&](const void* b, size_t usable) {
            reserved.emplace_back(reinterpret_cast<uintptr_t>(b), reinterpret_cast<uintptr_t>(b) + usable);
        });
        ASSERT_EQ(reserved.size(), size_t(kPlanes));

        { KcImageT<float> other(uninitialisedPixels<float>(count), KcImageInfo(QSize(count, 1), {})); }
        const QVector<float> fresh = uninitialisedPixels<float>(2 * count);
        KPixelBuffer::setKeptBlockLimit(room);
        EXPECT_EQ(KPixelBuffer::keptPlanes<quint16>(count), kPlanes);
        EXPECT_EQ(KPixelBuffer::keptBytes(), made) << "the other block went back, not a reserved one";

        // Asked again, the kept ones count: nothing more is made.
        {
            KPixelBuffer::KeptBlockReservation again = KPixelBuffer::reservePlanes<quint16>(kPlanes, count, {}, 3, &ready);
            EXPECT_EQ(ready, kPlanes);
            EXPECT_EQ(KPixelBuffer::keptBytes(), made);
        }
        EXPECT_EQ(KPixelBuffer::keptPlanes<quint16>(count), kPlanes) << "the other hold still keeps them";

        // Two planes of the run take two of them; the run ends with three unused.
        std::vector<QVector<quint16>> planes;
        for (int p = 0; p < 2; ++p) {
            planes.push_back(uninitialisedPixels<quint16>(count));
            const uintptr_t at = reinterpret_cast<uintptr_t>(planes.back().constData());
            EXPECT_TRUE(std::any_of(reserved.begin(), reserved.end(),
                                    [at](const std::pair<uintptr_t, uintptr_t>& r) { return at > r.first && at < r.second; }))
                << "plane " << p << " is a reserved block";
        }
        EXPECT_EQ(KPixelBuffer::keptPlanes<quint16>(count), kPlanes - 2);
    }
    // Within the limit again: one block stays of the three, free for any work.
    EXPECT_LE(KPixelBuffer::keptBytes(), room);
    EXPECT_EQ(KPixelBuffer::keptPlanes<quint16>(count), 1);
    EXPECT_EQ(KPixelBuffer::keptFreeBytes(), KPixelBuffer::keptBytes());
#endif
}

// The making stops at once when the run is stopped, and at the first block the memory could
// not give; the blocks made so far are counted.
TEST(KPixelBufferKeptBlocks, ReservingStopsWhenAskedOrWhenMemoryRunsOut)
{
    KeptBlockLimit limit(0);
    const struct {
        const char* what;
        int stopAfter; // calls of stop() answered false before it answers true
        int failAt;    // the call of makeOne that fails (0: none)
        int made;
    } cases[] = {
        {"stopped before the first", 0, 0, 0},
        {"stopped after two", 2, 0, 2},
        {"memory gone at the third", 100, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int stops = 0;
        int calls = 0;
        // One thread: the calls come in order.
        size_t served = 99;
        KPixelBuffer::KeptBlockReservation hold = KPixelBuffer::reserveKeptBlocksBeyondLimit(
            size_t(4) << 20, 10,
            [&] {
                ++calls;
                return calls != c.failAt;
            },
            [&] { return stops++ >= c.stopAfter; }, 1, &served);
        EXPECT_TRUE(hold.isHeld());
        EXPECT_EQ(calls - (c.failAt > 0 ? 1 : 0), c.made);
        EXPECT_EQ(served, 0u); // the stand-in makes no block
    }
}

// A result cube made on one thread and freed, then another of the same size made on another
// thread (as the kernels' workers make planes): the second takes no fresh pages. The planes
// are together larger than the pieces a thread's own heap is made of (64 MiB), which it
// unmaps once they are free.
TEST(KPixelBufferKeptBlocks, FreedCubeServesTheNextCubeMadeOnAnotherThread)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the C library's own heap only";
#else
    KeptBlockLimit limit(size_t(256) << 20);
    constexpr int kPlanes = 40;
    constexpr int kPixels = int(KPixelBuffer::kKeptBlockFrom / sizeof(quint16));
    auto makeCube = [](long* faults) {
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        KcCubeT<quint16> cube;
        for (int p = 0; p < kPlanes; ++p) {
            QVector<quint16> pixels = uninitialisedPixels<quint16>(kPixels);
            std::memset(pixels.data(), p, size_t(kPixels) * sizeof(quint16));
            cube.appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(kPixels, 1), {})));
        }
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        *faults = after.ru_minflt - before.ru_minflt;
    };
    long first = 0;
    std::thread(makeCube, &first).join();
    long second = 0;
    std::thread(makeCube, &second).join();
    // Fresh planes fault at least once per 2 MiB (huge pages), 1024 times without them.
    EXPECT_LT(second, kPlanes / 2) << "first cube: " << first << " page faults";
#endif
}

// The child's part of the test below: with the address space limited so that a new plane fits
// only once the kept blocks are given back, the plane is still made (whichever way they go
// back: for the fresh block, or when its allocation fails).
TEST(KPixelBufferKeptBlocksChild, DISABLED_KeptBlocksGiveWayToANewPlane)
{
    KeptBlockLimit limit(size_t(256) << 20);
    const int keptCount = (64 << 20) / int(sizeof(float));
    { KcImageT<float> image(uninitialisedPixels<float>(keptCount), KcImageInfo(QSize(keptCount, 1), {})); }
    ASSERT_GE(KPixelBuffer::keptBytes(), size_t(64) << 20);

    QFile status("/proc/self/status");
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    qint64 mapped = -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            mapped = line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    ASSERT_GT(mapped, 0);
    // Room for 40 MiB more: the 48 MiB plane below fits only in the kept block's place.
    const rlimit room{rlim_t(mapped + (40 << 20)), rlim_t(mapped + (40 << 20))};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &room), 0);
    const int count = (48 << 20) / int(sizeof(float));
    QVector<float> plane = uninitialisedPixels<float>(count);
    ASSERT_EQ(plane.size(), count);
    plane[count - 1] = 1.0f;
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
}

TEST(KPixelBufferKeptBlocks, KeptBlocksGiveWayWhenMemoryRunsOut)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves address space of its own";
#else
    const testsupport::ChildRun child =
        testsupport::runThisProgram("KPixelBufferKeptBlocksChild.DISABLED_KeptBlocksGiveWayToANewPlane", {});
    ASSERT_TRUE(child.finished);
    EXPECT_FALSE(child.crashed) << child.errors.toStdString();
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
#endif
}

// ---------------------------------------------------------------------------------------------
// Under an address-space limit, large blocks take their size of it and no more.

// Bytes make() asked of the heap on this thread (what other threads free meanwhile does not
// count), which must leave what it made alive in `kept`.
template <typename Make>
qint64 askedBy(Make make)
{
    const qint64 before = heapcount::askedOnThisThread();
    make();
    return heapcount::askedOnThisThread() - before;
}

// The address space the process has mapped ("VmSize"), in bytes; -1 when not told.
qint64 mappedBytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

constexpr qint64 kPage = 4096;

// A pixel vector or a kernel's block of 2 MiB or more: without a limit it starts on a huge-page
// boundary, for which it asks a huge page more (a vector) or an aligned, rounded block; under a
// limit it asks for its header and pixels alone, wherever the heap puts them. Sizes across the
// rules' edges: exactly a huge page, a plane between, one from which blocks are rounded to
// whole huge pages, one the C library maps on its own.
TEST(KPixelBufferAddressLimit, LargeBlocksAskForTheirPixelsAloneUnderALimit)
{
    if (!heapcount::counting())
        GTEST_SKIP() << "no count of the heap in this build";
    KeptBlockLimit none(0); // every block fresh
    const qint64 huge = qint64(KPixelBuffer::kHugePage);
    const qint64 header = qint64(KPixelBuffer::pixelOffset<float>());
    const struct {
        const char* what;
        qint64 bytes;
    } sizes[] = {
        {"a huge page", huge},
        {"a 1024 x 1024 float plane and a row", (1024 + 1) * 1024 * 4},
        {"beyond the rounding's edge", 8 * huge + 12},
        {"mapped on its own", qint64(KPixelBuffer::kPlaneHeapLimit) + 3 * huge + 20},
    };
    for (const bool limited : {true, false}) {
        const KPixelBuffer::AddressLimitPlay played(limited);
        EXPECT_EQ(KPixelBuffer::alignsToHugePages(), !limited);
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(size.what) + (limited ? ", under a limit" : ", without a limit"));
            const int count = int(size.bytes / 4);
            const qint64 bytes = qint64(count) * 4;
            QVector<float> pixels;
            const qint64 vectorAsked = askedBy([&] { pixels = uninitialisedPixels<float>(count); });
            ASSERT_EQ(pixels.size(), count);
            pixels[0] = 1.0f;
            pixels[count - 1] = 2.0f;
            KPixelBuffer::Block<float> block;
            const qint64 blockAsked = askedBy([&] { block = KPixelBuffer::allocateBlock<float>(size_t(count)); });
            ASSERT_TRUE(block);
            block[count - 1] = 3.0f;
            const uintptr_t vectorAt = reinterpret_cast<uintptr_t>(pixels.constData());
            const uintptr_t blockAt = reinterpret_cast<uintptr_t>(block.get());
            if (limited) {
                EXPECT_GE(vectorAsked, header + bytes);
                EXPECT_LE(vectorAsked, header + bytes + 2 * kPage);
                EXPECT_GE(blockAsked, bytes);
                EXPECT_LE(blockAsked, bytes + 2 * kPage);
                EXPECT_EQ(blockAt % 64, 0u);
            } else {
                EXPECT_GE(vectorAsked, header + bytes + huge);
                EXPECT_LE(vectorAsked, header + bytes + huge + kPage);
                EXPECT_EQ(vectorAt % KPixelBuffer::kHugePage, 0u);
                const qint64 rounded = bytes >= qint64(KPixelBuffer::kRoundToHugePagesFrom)
                                           ? (bytes + huge - 1) / huge * huge
                                           : bytes;
                EXPECT_GE(blockAsked, rounded);
                EXPECT_LE(blockAsked, rounded + kPage);
                EXPECT_EQ(blockAt % KPixelBuffer::kHugePage, 0u);
            }
        }
    }
}

// The child's part of the test below, in a fresh process (whose heaps hold no freed memory
// that a large block could take): a block the C library maps on its own takes its size of the
// address space and a page or two under a real address-space limit (CORVANE_TEST_AS_LIMIT=1);
// without one, the aligned block maps its alignment's slack too.
TEST(KPixelBufferAddressLimitChild, DISABLED_AMappedBlockTakesItsSizeOfTheAddressSpace)
{
    const bool limited = qgetenv("CORVANE_TEST_AS_LIMIT") == "1";
    if (limited) {
        const qint64 mapped = mappedBytes();
        ASSERT_GT(mapped, 0);
        const rlimit room{rlim_t(mapped + (qint64(1) << 30)), rlim_t(mapped + (qint64(1) << 30))};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &room), 0);
    }
    ASSERT_EQ(KPixelBuffer::alignsToHugePages(), !limited);
    const qint64 bytes = qint64(KPixelBuffer::kPlaneHeapLimit) + 3 * qint64(KPixelBuffer::kHugePage);
    const int count = int(bytes / 4);
    for (const bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "a pixel vector" : "a kernel's block");
        const qint64 before = mappedBytes();
        ASSERT_GT(before, 0);
        QVector<float> pixels;
        KPixelBuffer::Block<float> block;
        if (vector)
            pixels = uninitialisedPixels<float>(count);
        else
            block = KPixelBuffer::allocateBlock<float>(size_t(count));
        const qint64 taken = mappedBytes() - before;
        EXPECT_GE(taken, bytes);
        if (limited) {
            EXPECT_LE(taken, bytes + 2 * kPage);
        } else {
            EXPECT_GE(taken, bytes + qint64(KPixelBuffer::kHugePage) - kPage);
        }
    }
}

TEST(KPixelBufferAddressLimit, AMappedBlockTakesItsSizeOfTheAddressSpaceUnderALimit)
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the C library's own heap only (a sanitizer reserves address space of its own)";
#else
    for (const char* limited : {"1", "0"}) {
        SCOPED_TRACE(limited);
        EXPECT_TRUE(testsupport::childPasses(
            "KPixelBufferAddressLimitChild.DISABLED_AMappedBlockTakesItsSizeOfTheAddressSpace",
            {QString("CORVANE_TEST_AS_LIMIT=%1").arg(limited)}));
    }
#endif
}

// Kept blocks made under one rule serve the requests of the same rule: a freed image's block
// serves the next vector of its size in the same place, reserved planes are found (their pages
// in memory) and taken without a fresh block, under a limit and without one.
TEST(KPixelBufferAddressLimit, KeptBlocksRoundTripUnderEitherRule)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the block sizes come from the C library's heap";
#else
    const int count = int(KPixelBuffer::kKeptBlockFrom / sizeof(float)) * 2 + 1000;
    const size_t bytes = size_t(count) * sizeof(float);
    for (const bool limited : {true, false}) {
        SCOPED_TRACE(limited ? "under a limit" : "without a limit");
        const KPixelBuffer::AddressLimitPlay played(limited);
        const size_t block = KPixelBuffer::pixelBlockBytes<float>(count, !limited);
        EXPECT_EQ(block, KPixelBuffer::pixelOffset<float>() + bytes + (limited ? 0 : KPixelBuffer::kHugePage));
        KeptBlockLimit limit(4 * (block + 4096));

        QVector<float> first = uninitialisedPixels<float>(count);
        const float* at = first.constData();
        KPixelBuffer::keepPixels(first);
        ASSERT_TRUE(first.isEmpty());
        EXPECT_GE(KPixelBuffer::keptBytes(), block);
        EXPECT_EQ(KPixelBuffer::keptPlanes<float>(count), 1);
        QVector<float> again;
        EXPECT_LT(askedBy([&] { again = uninitialisedPixels<float>(count); }), kPage) << "a fresh block was made";
        EXPECT_EQ(again.constData(), at);
        EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
        again[count - 1] = 1.0f;
        again = QVector<float>();

        EXPECT_EQ(KPixelBuffer::reservePixels<float>(2, count), 2);
        int resident = 0;
        EXPECT_EQ(KPixelBuffer::keptPlanes<float>(count, &resident), 2);
        EXPECT_EQ(resident, 2);
        {
            int ready = 0;
            const KPixelBuffer::KeptBlockReservation hold = KPixelBuffer::reservePlanes<float>(3, count, {}, 2, &ready);
            EXPECT_EQ(ready, 3);
            EXPECT_EQ(KPixelBuffer::keptPlanes<float>(count, &resident), 3);
            EXPECT_EQ(resident, 3);
            std::vector<QVector<float>> planes;
            const qint64 asked = askedBy([&] {
                for (int p = 0; p < 3; ++p)
                    planes.push_back(uninitialisedPixels<float>(count));
            });
            EXPECT_LT(asked, kPage) << "a fresh block was made";
            EXPECT_EQ(KPixelBuffer::keptPlanes<float>(count), 0);
            for (const QVector<float>& plane : planes) {
                if (!limited) {
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.constData()) % KPixelBuffer::kHugePage, 0u);
                }
            }
        }
        KPixelBuffer::giveBackKeptBlocks();
    }
#endif
}

} // namespace
