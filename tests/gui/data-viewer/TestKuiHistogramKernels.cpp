#include "gui/data-viewer/KuiHistogramKernels.h"

#include "util/KParallelBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

QVector<quint16> rampU16(int from, int to)
{
    QVector<quint16> v;
    for (int i = from; i <= to; ++i)
        v << quint16(i);
    return v;
}

double total(const QVector<QwtIntervalSample>& samples)
{
    double sum = 0.0;
    for (const QwtIntervalSample& s : samples)
        sum += s.value >= 1.0 ? s.value : 0.0;
    return sum;
}

// Sets the thread count the kernels use and puts back the default (one per core) afterwards.
struct HistogramKernelsThreads
{
    explicit HistogramKernelsThreads(int threads) { KParallelBlocks::setThreadCount(threads); }
    ~HistogramKernelsThreads() { KParallelBlocks::setThreadCount(0); }
};

// Thread counts each large input is counted with: one thread, two, an odd count (parts of
// unequal sizes) and more threads than a small CI machine has cores.
const int histogramKernelsThreadCounts[] = {1, 2, 3, 8};

// A pseudo-random 16-bit pattern (the benchmark's plane).
quint16 histogramKernelsHash(qint64 k)
{
    return quint16((((quint64(k) * 2654435761ull) & 0xFFFFFFFFull) >> 16) & 0xFFFF);
}

// The samples' values against raw counts: the count itself, or 0.001 for an empty bin.
template <typename Count>
void expectHistogramKernelsSamples(const QVector<QwtIntervalSample>& samples, const std::vector<Count>& counts)
{
    ASSERT_EQ(size_t(samples.size()), counts.size());
    for (int k = 0; k < samples.size(); ++k)
        ASSERT_EQ(samples[k].value, counts[size_t(k)] == 0 ? 0.001 : double(counts[size_t(k)])) << "bin " << k;
}

} // namespace

TEST(HistogramKernels, IntegerWidthsAndBinCountsFollowTheRange)
{
    // min, max, requested bins -> width, bins
    const struct {
        int min, max, binCount, width, bins;
    } cases[] = {
        {100, 1099, 500, 2, 500}, {100, 1099, 600, 2, 500}, {100, 1099, 1000, 1, 1000}, {7, 7, 500, 1, 1},
        {0, 65535, 1000, 66, 993}, {0, 9, 3, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " in " << c.binCount);
        const QVector<quint16> pixels = rampU16(c.min, c.max);
        const auto u16 = computeHistogramU16(pixels, quint16(c.min), quint16(c.max), c.binCount);
        QVector<qint32> asInt(pixels.begin(), pixels.end());
        const auto i32 = computeHistogramI32(asInt, c.min, c.max, c.binCount);
        for (const auto* samples : {&u16, &i32}) {
            ASSERT_EQ(samples->size(), c.bins);
            EXPECT_EQ(samples->first().interval.minValue(), c.min);
            EXPECT_EQ(samples->first().interval.maxValue(), c.min + c.width);
            EXPECT_EQ(samples->last().interval.minValue(), c.min + (c.bins - 1) * c.width);
            EXPECT_EQ(total(*samples), double(pixels.size()));
        }
    }
}

TEST(HistogramKernels, SixteenBitExampleAndEmptyBins)
{
    QVector<quint16> pixels = rampU16(100, 1099);
    pixels << 100 << 100; // bin 0 now holds 4
    const auto samples = computeHistogramU16(pixels, 100, 1099, 500);
    ASSERT_EQ(samples.size(), 500);
    EXPECT_EQ(samples[0].value, 4.0);
    EXPECT_EQ(samples[7].value, 2.0);
    EXPECT_EQ(samples[7].interval.minValue(), 114.0);
    EXPECT_EQ(samples[7].interval.maxValue(), 116.0);

    // Every pixel equal: one bin [7, 8] holding all of them.
    const auto flat = computeHistogramU16(QVector<quint16>(10, 7), 7, 7, 500);
    ASSERT_EQ(flat.size(), 1);
    EXPECT_EQ(flat[0].value, 10.0);
    EXPECT_EQ(flat[0].interval, QwtInterval(7.0, 8.0));

    // A bin without pixels is 0.001 so that a logarithmic axis can take it.
    const auto sparse = computeHistogramU16(QVector<quint16> {0, 9}, 0, 9, 10);
    ASSERT_EQ(sparse.size(), 10);
    EXPECT_EQ(sparse[5].value, 0.001);
    EXPECT_EQ(sparse[9].value, 1.0);
}

TEST(HistogramKernels, IntegerBinsUseExactDivisionAtEveryEdge)
{
    // Width 49: 49 * (1.0 / 49) is just below 1 in double arithmetic, which would put the
    // value min + 49 into bin 0. Exact integer division puts it into bin 1.
    const QVector<quint16> pixels {49};
    const auto samples = computeHistogramU16(pixels, 0, 97, 2);
    ASSERT_EQ(samples.size(), 2);
    EXPECT_EQ(samples[0].value, 0.001);
    EXPECT_EQ(samples[1].value, 1.0);
    EXPECT_EQ(samples[1].interval.minValue(), 49.0);

    const auto ints = computeHistogramI32(QVector<qint32> {-49 + 49}, -49, 48, 2);
    ASSERT_EQ(ints.size(), 2);
    EXPECT_EQ(ints[1].value, 1.0);
}

TEST(HistogramKernels, IntegerRangesAtTheLimitsOfTheType)
{
    const qint32 lo = std::numeric_limits<qint32>::min();
    const qint32 hi = std::numeric_limits<qint32>::max();
    const auto samples = computeHistogramI32(QVector<qint32> {lo, 0, hi, hi}, lo, hi, 4);
    ASSERT_EQ(samples.size(), 4);
    EXPECT_EQ(samples[0].value, 1.0);
    EXPECT_EQ(samples[2].value, 1.0);
    EXPECT_EQ(samples[3].value, 2.0);
    // Values outside the range are not counted; maximum below minimum gives nothing.
    EXPECT_EQ(total(computeHistogramI32(QVector<qint32> {-5, 5, 50}, 0, 10, 5)), 1.0);
    EXPECT_TRUE(computeHistogramI32(QVector<qint32> {1}, 10, 0, 5).isEmpty());
    EXPECT_TRUE(computeHistogramU16(QVector<quint16> {1}, 10, 0, 5).isEmpty());
    EXPECT_TRUE(computeHistogramU16(QVector<quint16> {1}, 0, 10, 0).isEmpty());
}

TEST(HistogramKernels, FloatBinsIncludeTheMaximumAndSkipNaN)
{
    QVector<float> pixels {0.0f, 0.5f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 1.5f, -0.1f};
    const auto samples = computeHistogramFloat(pixels, 0.0f, 1.0f, 11);
    ASSERT_EQ(samples.size(), 11);
    EXPECT_EQ(samples[0].value, 1.0);
    EXPECT_EQ(samples[5].value, 1.0);
    EXPECT_EQ(samples[10].value, 1.0);
    EXPECT_EQ(total(samples), 3.0);
    EXPECT_FLOAT_EQ(float(samples[10].interval.minValue()), 1.0f);
    EXPECT_NEAR(samples[10].interval.maxValue(), 1.1000000015, 1e-9);
    EXPECT_DOUBLE_EQ(samples[1].interval.width(), double(0.1f));

    // Equal bounds or fewer than two bins: nothing.
    EXPECT_TRUE(computeHistogramFloat(QVector<float>(4, 1.5f), 1.5f, 1.5f, 100).isEmpty());
    EXPECT_TRUE(computeHistogramFloat(pixels, 0.0f, 1.0f, 1).isEmpty());
    // Minimum above maximum: bins of negative width, all empty.
    const auto reversed = computeHistogramFloat(pixels, 1.0f, 0.0f, 5);
    ASSERT_EQ(reversed.size(), 5);
    for (const QwtIntervalSample& s : reversed) {
        EXPECT_EQ(s.value, 0.001);
        EXPECT_LT(s.interval.maxValue(), s.interval.minValue());
    }
    // A bin width beyond the float range gives an empty histogram instead of garbage.
    EXPECT_TRUE(computeHistogramFloat(pixels, -std::numeric_limits<float>::max(),
                                      std::numeric_limits<float>::max(), 2).isEmpty());
}

TEST(HistogramKernels, MinMaxScanKeepsTheFirstExtremes)
{
    quint16 lo = 0, hi = 0;
    EXPECT_FALSE(minMaxOf(QVector<quint16>(), lo, hi));
    ASSERT_TRUE(minMaxOf(QVector<quint16> {5, 3, 9, 3}, lo, hi));
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 9);
}

TEST(HistogramKernels, SixteenBitBinsEqualPlainDivisionForEveryWidth)
{
    // Every 16-bit value once: each bin of width w holds exactly its w values, so a wrong
    // quotient for any value at any bin edge shows. The bin counts give the widths 65536,
    // 32768, 21846, 9363, 1338, 66, 50, 2 and 1.
    const QVector<quint16> all = rampU16(0, 65535);
    for (int binCount : {1, 2, 3, 7, 49, 1000, 1337, 40000, 65535, 65536}) {
        SCOPED_TRACE(binCount);
        const std::int64_t width = (65536 + binCount - 1) / binCount;
        const int bins = int((65536 + width - 1) / width);
        std::vector<std::uint64_t> counts(size_t(bins), 99);
        ASSERT_TRUE(countBinsU16(all.constData(), all.size(), 0, 65535, std::uint32_t(width), bins, counts.data()));
        for (int k = 0; k < bins; ++k) {
            const std::uint64_t expected = k + 1 < bins ? std::uint64_t(width) : std::uint64_t(65536 - k * width);
            ASSERT_EQ(counts[size_t(k)], expected) << "bin " << k;
        }
    }
}

TEST(HistogramKernels, SixteenBitBinsRefuseArgumentsThatWouldCountOutsideTheCounters)
{
    const QVector<quint16> pixels {0, 5, 10, 65535};
    // min, max, width, bins
    const struct {
        quint16 min, max;
        std::uint32_t width;
        int bins;
    } cases[] = {{10, 0, 1, 11}, {0, 10, 0, 11}, {0, 65535, 65537, 1}, {0, 10, 1, 10}, {0, 10, 5, 2}, {0, 10, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " width " << c.width << " bins " << c.bins);
        std::vector<std::uint64_t> counts(16, 7);
        EXPECT_FALSE(countBinsU16(pixels.constData(), pixels.size(), c.min, c.max, c.width, c.bins, counts.data()));
        EXPECT_EQ(counts, std::vector<std::uint64_t>(16, 7));
    }
    // Just enough bins: 0..10 in width 5 needs 3.
    std::vector<std::uint64_t> counts(3, 7);
    ASSERT_TRUE(countBinsU16(pixels.constData(), pixels.size(), 0, 10, 5, 3, counts.data()));
    EXPECT_EQ(counts, (std::vector<std::uint64_t> {1, 1, 1}));
}

TEST(HistogramKernels, SixteenBitCountsAreTheSameOnEveryThreadCount)
{
    // Sizes around the point where counting moves to several threads (2^18 pixels), runs of
    // one value long enough to fill the counters kept per set (65535 each), values outside
    // the range on both sides.
    const struct {
        qint64 size;
        std::function<quint16(qint64)> value;
        quint16 min, max;
        int binCount;
    } cases[] = {
        {1, [](qint64) { return quint16(5); }, 5, 5, 1000},
        {1001, [](qint64 k) { return quint16(k * 37 % 2000); }, 100, 1500, 7},
        {262143, histogramKernelsHash, 0, 65535, 1000},
        {262145, histogramKernelsHash, 300, 60000, 1000},
        {(1 << 20) + 7, histogramKernelsHash, 1000, 1999, 1000},
        {(1 << 20) + 3, histogramKernelsHash, 0, 65535, 65536},
        // 4 * 65534 + 3 equal pixels in the last stretch counted with one set of counters.
        {4 * 65535 + 4 * 65534 + 3, [](qint64) { return quint16(65535); }, 65535, 65535, 1000},
        {600001, [](qint64 k) { return quint16(k % 3 == 0 ? 0 : 40000); }, 0, 65535, 2},
        {300007, [](qint64 k) { return quint16(k % 5); }, 1, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " pixels in " << c.min << ".." << c.max);
        QVector<quint16> pixels(int(c.size));
        for (qint64 k = 0; k < c.size; ++k)
            pixels[int(k)] = c.value(k);
        const std::int64_t width = (std::int64_t(c.max) - c.min + c.binCount) / c.binCount;
        const int bins = int((std::int64_t(c.max) - c.min + width) / width);
        std::vector<std::uint64_t> plain(size_t(bins), 0);
        for (quint16 v : pixels)
            if (v >= c.min && v <= c.max)
                ++plain[size_t((v - c.min) / width)];
        for (int threads : histogramKernelsThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            HistogramKernelsThreads use(threads);
            std::vector<std::uint64_t> counts(size_t(bins), 7);
            ASSERT_TRUE(countBinsU16(pixels.constData(), pixels.size(), c.min, c.max, std::uint32_t(width), bins,
                                     counts.data()));
            EXPECT_EQ(counts, plain);
            expectHistogramKernelsSamples(computeHistogramU16(pixels, c.min, c.max, c.binCount), plain);
        }
    }
}

TEST(HistogramKernels, ThirtyTwoBitCountsEqualPlainDivisionOnEveryThreadCount)
{
    // Pseudo-random values, the type's extremes, and the values either side of every 97th bin
    // edge, over ranges whose widths run from 1 to 2^32.
    const qint32 lo = std::numeric_limits<qint32>::min();
    const qint32 hi = std::numeric_limits<qint32>::max();
    const struct {
        qint32 min, max;
        int binCount;
    } ranges[] = {
        {lo, hi, 1}, {lo, hi, 2}, {lo, hi, 3}, {lo, hi, 1000}, {lo, hi, 65537},
        {-1000000, 1000000000, 999}, {-5, 100, 1000}, {7, 7, 3},
    };
    for (const auto& range : ranges) {
        SCOPED_TRACE(testing::Message() << range.min << ".." << range.max << " in " << range.binCount);
        const std::int64_t span = std::int64_t(range.max) - range.min + 1;
        const std::int64_t width = (span + range.binCount - 1) / range.binCount;
        const int bins = int((span + width - 1) / width);
        QVector<qint32> pixels;
        for (int k = 0; k < (1 << 19) + 5; ++k)
            pixels << (k % 7 == 0 ? (k % 2 ? lo : hi) : qint32(quint32(histogramKernelsHash(k)) * 65599u));
        for (std::int64_t k = 0; k < bins; k += 97) {
            const std::int64_t edge = range.min + k * width;
            for (std::int64_t v : {edge - 1, edge, edge + 1, edge + width - 1})
                if (v >= lo && v <= hi)
                    pixels << qint32(v);
        }
        std::vector<std::uint64_t> plain(size_t(bins), 0);
        for (qint32 v : pixels)
            if (v >= range.min && v <= range.max)
                ++plain[size_t((std::int64_t(v) - range.min) / width)];
        for (int threads : histogramKernelsThreadCounts) {
            HistogramKernelsThreads use(threads);
            SCOPED_TRACE(testing::Message() << threads << " threads");
            expectHistogramKernelsSamples(computeHistogramI32(pixels, range.min, range.max, range.binCount), plain);
        }
    }
}

TEST(HistogramKernels, FloatCountsEqualOnePixelAtATimeOnEveryThreadCount)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct {
        qint64 size;
        std::function<float(qint64)> value;
        float min, max;
        int binCount;
    } cases[] = {
        {1, [](qint64) { return 0.5f; }, 0.0f, 1.0f, 1000},
        {1001, [](qint64 k) { return float(k % 11) * 0.1f; }, 0.0f, 1.0f, 11},
        {262143, [](qint64 k) { return float(histogramKernelsHash(k)) / 16.0f; }, 0.0f, 4095.9375f, 1000},
        // NaN, infinities and subnormals among the pixels; the range's edges exactly hit.
        {262145,
         [&](qint64 k) {
             const float specials[] = {nan, inf, -inf, tiny, -tiny, -2.0f, 2.0f, 0.0f};
             return k % 3 == 0 ? specials[(k / 3) % 8] : float(histogramKernelsHash(k)) / 32768.0f - 1.0f;
         },
         -1.0f, 1.0f, 1000},
        // Every pixel the same value, the last bin (a run of one counter).
        {(1 << 20) + 3, [](qint64) { return 7.25f; }, -7.25f, 7.25f, 2},
        {(1 << 20) + 1, [](qint64 k) { return float(histogramKernelsHash(k)) - 30000.0f; }, -1e-3f, 1e-3f, 9},
        // A range so wide that v - min overflows to infinity near the top: still the last bin.
        {1003, [](qint64 k) { return k % 3 == 0 ? 3e38f : (k % 3 == 1 ? -3e38f : float(k) * 1e35f); }, -3e38f, 3e38f,
         1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " pixels in " << c.min << ".." << c.max);
        QVector<float> pixels(int(c.size));
        qint64 inRange = 0;
        for (qint64 k = 0; k < c.size; ++k) {
            pixels[int(k)] = c.value(k);
            inRange += pixels[int(k)] >= c.min && pixels[int(k)] <= c.max;
        }
        const float width = float((double(c.max) - double(c.min)) / double(c.binCount - 1));
        // The bins one pixel at a time, as the header defines them: trunc((v - min) * (1 / width))
        // in float, clipped to the last bin.
        std::vector<std::uint32_t> plain(size_t(c.binCount), 0);
        const float r = 1.0f / width;
        const float top = float(c.binCount - 1);
        for (float v : pixels) {
            if (v >= c.min && v <= c.max) {
                const float f = (v - c.min) * r;
                ++plain[size_t(f < top ? f : top)];
            }
        }
        qint64 counted = 0;
        for (std::uint32_t n : plain)
            counted += n;
        EXPECT_EQ(counted, inRange);
        std::vector<std::uint32_t> one(size_t(c.binCount), 0);
        {
            HistogramKernelsThreads use(1);
            ASSERT_TRUE(countBinsFloat(pixels.constData(), c.size, c.min, c.max, width, c.binCount, one.data()));
        }
        EXPECT_EQ(one, plain);
        for (int threads : histogramKernelsThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            HistogramKernelsThreads use(threads);
            std::vector<std::uint32_t> counts(size_t(c.binCount), 3);
            ASSERT_TRUE(countBinsFloat(pixels.constData(), c.size, c.min, c.max, width, c.binCount, counts.data()));
            EXPECT_EQ(counts, one);
            expectHistogramKernelsSamples(computeHistogramFloat(pixels, c.min, c.max, c.binCount), one);
        }
    }
}

// Doubles are binned as their float values, a block at a time, without a float copy of the
// plane: the same samples as the plane converted to floats, on every thread count, with
// values between two floats, beyond the float range, NaN and infinities among them, on sizes
// around the kernel's blocks and parts; their extremes as floats are the floats' extremes.
TEST(HistogramKernels, DoublesCountAsTheirFloatValuesOnEveryThreadCount)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        qint64 size;
        float min, max;
        int binCount;
    } cases[] = {
        {2, -1.0f, 1.0f, 100},
        {(1 << 14) + 1, -1.0f, 1.0f, 1000},
        {(1 << 18) + 5, -1.0f, 1.0f, 9},
        {(1 << 18) + 7, -3e38f, 3e38f, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " pixels in " << c.min << ".." << c.max);
        QVector<double> doubles(int(c.size));
        QVector<float> floats(int(c.size));
        for (qint64 k = 0; k < c.size; ++k) {
            const double specials[] = {nan, inf, -inf, 1e300, -1e300, 1.0 + 1e-12, -1.0 - 1e-12, 3.5e38};
            // Mostly values that no float holds, rounded either way.
            const double v = k % 5 == 0 ? specials[(k / 5) % 8]
                                        : double(histogramKernelsHash(k)) / 32768.0 - 1.0 + 1e-9 * double(k % 7);
            doubles[int(k)] = v;
            floats[int(k)] = float(v);
        }
        for (int threads : histogramKernelsThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            HistogramKernelsThreads use(threads);
            const QVector<QwtIntervalSample> expected = computeHistogramFloat(floats, c.min, c.max, c.binCount);
            const QVector<QwtIntervalSample> samples = computeHistogramFloat(doubles, c.min, c.max, c.binCount);
            ASSERT_EQ(samples.size(), expected.size());
            EXPECT_GT(total(expected), 0.0);
            for (int k = 0; k < samples.size(); ++k) {
                ASSERT_EQ(samples[k].value, expected[k].value) << "bin " << k;
                ASSERT_EQ(samples[k].interval, expected[k].interval) << "bin " << k;
            }
        }
        float lo = 0.0f, hi = 0.0f, floatLo = 1.0f, floatHi = 1.0f;
        ASSERT_TRUE(minMaxOf(doubles, lo, hi));
        ASSERT_TRUE(minMaxOf(floats, floatLo, floatHi));
        EXPECT_TRUE(lo == floatLo || (std::isnan(lo) && std::isnan(floatLo)));
        EXPECT_TRUE(hi == floatHi || (std::isnan(hi) && std::isnan(floatHi)));
        EXPECT_EQ(std::signbit(lo), std::signbit(floatLo));
    }
}
