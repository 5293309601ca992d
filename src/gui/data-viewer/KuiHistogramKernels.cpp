#include "KuiHistogramKernels.h"

#include "util/number/KNumericUtils.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double emptyBinValue = 0.001;

double binValue(std::uint64_t count)
{
    return count == 0 ? emptyBinValue : double(count);
}

// Integer binning shared by both integer kernels: `at(v)` gives the count of value v.
template <typename CountOf>
QVector<QwtIntervalSample> integerBins(std::int64_t minimum, std::int64_t maximum, int binCount, CountOf countOf)
{
    QVector<QwtIntervalSample> result;
    if (binCount <= 0 || maximum < minimum)
        return result;
    const std::int64_t span = maximum - minimum + 1;
    const std::int64_t width = (span + binCount - 1) / binCount;
    const std::int64_t bins = (span + width - 1) / width;
    std::vector<std::uint64_t> counts(size_t(bins), 0);
    countOf(counts, width);
    result.resize(int(bins));
    for (std::int64_t k = 0; k < bins; ++k) {
        const double lower = double(minimum + k * width);
        result[int(k)] = QwtIntervalSample(binValue(counts[size_t(k)]), lower, lower + double(width));
    }
    return result;
}

} // namespace

void countValuesU16(const quint16* pixels, std::int64_t count, std::uint32_t* table)
{
    // Four interleaved tables keep runs of equal values from serialising on one counter.
    std::vector<std::uint32_t> sub(65536 * 3, 0);
    std::uint32_t* t1 = sub.data();
    std::uint32_t* t2 = t1 + 65536;
    std::uint32_t* t3 = t2 + 65536;
    std::fill(table, table + 65536, 0u);
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        ++table[pixels[i]];
        ++t1[pixels[i + 1]];
        ++t2[pixels[i + 2]];
        ++t3[pixels[i + 3]];
    }
    for (; i < count; ++i)
        ++table[pixels[i]];
    for (int v = 0; v < 65536; ++v)
        table[v] += t1[v] + t2[v] + t3[v];
}

QVector<QwtIntervalSample> computeHistogramU16(const QVector<quint16>& pixels, quint16 minimum, quint16 maximum,
                                               int binCount)
{
    return integerBins(minimum, maximum, binCount, [&](std::vector<std::uint64_t>& counts, std::int64_t width) {
        std::vector<std::uint32_t> table(65536);
        countValuesU16(pixels.constData(), pixels.size(), table.data());
        for (std::int64_t v = minimum; v <= maximum; ++v)
            counts[size_t((v - minimum) / width)] += table[size_t(v)];
    });
}

QVector<QwtIntervalSample> computeHistogramI32(const QVector<qint32>& pixels, qint32 minimum, qint32 maximum,
                                               int binCount)
{
    return integerBins(minimum, maximum, binCount, [&](std::vector<std::uint64_t>& counts, std::int64_t width) {
        const std::int64_t lo = minimum;
        const std::int64_t hi = maximum;
        for (qint32 v : pixels) {
            if (v >= lo && v <= hi)
                ++counts[size_t((std::int64_t(v) - lo) / width)];
        }
    });
}

bool countBinsFloat(const float* pixels, std::int64_t count, float minimum, float maximum, float width, int bins,
                    std::uint32_t* counts)
{
    const float r = 1.0f / width;
    if (bins <= 1 || !(width > 0.0f) || !std::isfinite(r) || !std::isfinite(minimum) || !std::isfinite(maximum))
        return false;
    // Four interleaved counter sets keep neighbouring equal pixels from serialising.
    std::vector<std::uint32_t> sets(size_t(bins) * 4, 0u);
    std::uint32_t* c[4] = {sets.data(), sets.data() + bins, sets.data() + 2 * bins, sets.data() + 3 * bins};
    const float top = float(bins - 1);
    auto binOf = [&](float v) {
        const float f = (v - minimum) * r;
        return int(f < top ? f : top); // rounding never passes the last bin
    };
    std::int64_t i = 0;
    // NaN fails both comparisons and is never counted.
    for (; i + 4 <= count; i += 4) {
        for (int j = 0; j < 4; ++j) {
            const float v = pixels[i + j];
            if (v >= minimum && v <= maximum)
                ++c[j][binOf(v)];
        }
    }
    for (; i < count; ++i) {
        const float v = pixels[i];
        if (v >= minimum && v <= maximum)
            ++c[0][binOf(v)];
    }
    for (int k = 0; k < bins; ++k)
        counts[k] = c[0][k] + c[1][k] + c[2][k] + c[3][k];
    return true;
}

QVector<QwtIntervalSample> computeHistogramFloat(const QVector<float>& pixels, float minimum, float maximum,
                                                 int binCount)
{
    QVector<QwtIntervalSample> result;
    if (almostEqualFloat(minimum, maximum) || binCount <= 1)
        return result;
    const float width = float((double(maximum) - double(minimum)) / double(binCount - 1));
    if (!std::isfinite(width) || !std::isfinite(1.0f / width) || !std::isfinite(minimum) || !std::isfinite(maximum))
        return result;
    std::vector<std::uint32_t> counts(size_t(binCount), 0);
    // A negative width (minimum above maximum) counts nothing: every bin shows as empty.
    if (width > 0.0f)
        countBinsFloat(pixels.constData(), pixels.size(), minimum, maximum, width, binCount, counts.data());
    result.resize(binCount);
    for (int k = 0; k < binCount; ++k) {
        const float lower = float(double(minimum) + double(k) * double(width));
        result[k] = QwtIntervalSample(binValue(counts[size_t(k)]), double(lower), double(lower) + double(width));
    }
    return result;
}
