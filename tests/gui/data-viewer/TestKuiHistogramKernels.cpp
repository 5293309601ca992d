#include "gui/data-viewer/KuiHistogramKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
