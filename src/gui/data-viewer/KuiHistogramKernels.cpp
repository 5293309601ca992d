#include "KuiHistogramKernels.h"

#include "util/KCpuDispatch.h"
#include "util/KParallelBlocks.h"
#include "util/number/KNumericUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// A large plane is counted in parts on several threads. Below two parts' worth (256K pixels)
// everything stays on the calling thread, where the dock's small images are counted faster
// than threads could be woken.
constexpr std::int64_t histogramPixelsPerPart = std::int64_t(1) << 17;

// Counts pixels [0, count) in parts: countPart(first, end, counters) adds the counts of
// pixels [first, end) to `width` counters of its own, which start at zero (part 0 adds
// straight into `total`). The parts' counters are then added into `total`. Counts are
// integers, so the totals are the same whatever the parts and their order.
// With few counters there are several parts per thread: a thread that starts late on a busy
// machine then takes fewer of them instead of holding up the others.
template <typename Counter, typename CountPart>
void histogramCountInParts(std::int64_t count, std::size_t width, Counter* total, CountPart countPart)
{
    const int threads = KParallelBlocks::threadCount();
    const int perThread = width <= 4096 ? 4 : 1;
    const std::int64_t wanted =
        std::min<std::int64_t>(std::int64_t(threads) * perThread, count / histogramPixelsPerPart);
    if (threads == 1 || wanted < 2) {
        countPart(std::int64_t(0), count, total);
        return;
    }
    const int parts = int(wanted);
    std::vector<Counter> partial(std::size_t(parts - 1) * width, Counter(0));
    KParallelBlocks::run(parts, 1, threads, perThread, [&](int first, int end) {
        for (int p = first; p < end; ++p) {
            Counter* counters = p == 0 ? total : partial.data() + std::size_t(p - 1) * width;
            countPart(count * p / parts, count * (p + 1) / parts, counters);
        }
    });
    // The merge is shared out over the counters: each thread adds every part over its stretch.
    KParallelBlocks::run(int(width), 8192, threads, [&](int first, int end) {
        for (int p = 1; p < parts; ++p) {
            const Counter* from = partial.data() + std::size_t(p - 1) * width;
            for (int k = first; k < end; ++k)
                total[k] += from[k];
        }
    });
}

// One thread's count of the 16-bit pixels in [minimum, maximum] into `bins` bins of `width`
// values, added to `counts`.
void countBinsU16Part(const quint16* pixels, std::int64_t count, quint16 minimum, quint16 maximum,
                      std::uint32_t width, int bins, std::uint64_t* counts)
{
    // (v - minimum) / width as a multiplication by m = ceil(2^32 / width) and a shift. With
    // m * width = 2^32 + e, e < width, the product is off from the quotient by n * e / 2^32 /
    // width, and n * e < 2^16 * 2^16 keeps it below 1 / width: the floor is exact for every
    // n below 2^16 and every width up to 2^16.
    const std::uint64_t reciprocal = ((std::uint64_t(1) << 32) + width - 1) / width;
    const std::uint32_t span = std::uint32_t(maximum) - std::uint32_t(minimum);
    // Four interleaved counter sets keep runs of equal values from serialising on one counter;
    // the extra counter of each set takes the pixels outside the range. Sixteen-bit counters
    // stay in a core's cache even with a bin per value: each set takes at most 65535 counts
    // before it is added into `counts`.
    const std::size_t stride = std::size_t(bins) + 1;
    constexpr std::int64_t chunk = 4 * 65535;
    std::vector<std::uint16_t> sets(stride * 4, 0);
    std::uint16_t* c0 = sets.data();
    std::uint16_t* c1 = c0 + stride;
    std::uint16_t* c2 = c1 + stride;
    std::uint16_t* c3 = c2 + stride;
    auto binOf = [&](quint16 v) {
        const std::uint32_t n = std::uint32_t(v) - std::uint32_t(minimum); // wraps below the range
        return n <= span ? std::size_t((std::uint64_t(n) * reciprocal) >> 32) : std::size_t(bins);
    };
    for (std::int64_t start = 0; start < count; start += chunk) {
        const quint16* p = pixels + start;
        const std::int64_t n = std::min(chunk, count - start);
        std::int64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++c0[binOf(p[i])];
            ++c1[binOf(p[i + 1])];
            ++c2[binOf(p[i + 2])];
            ++c3[binOf(p[i + 3])];
        }
        // The last few go to different sets, so none takes more than ceil(n / 4).
        for (; i < n; ++i)
            ++sets[std::size_t(i & 3) * stride + binOf(p[i])];
        for (int k = 0; k < bins; ++k)
            counts[k] += std::uint64_t(c0[k]) + c1[k] + c2[k] + c3[k];
        std::fill(sets.begin(), sets.end(), std::uint16_t(0));
    }
}

typedef float HistogramFloat8 __attribute__((vector_size(32)));
typedef int HistogramInt8 __attribute__((vector_size(32)));

// Four interleaved counter sets of one thread's part: they keep neighbouring equal pixels from
// serialising; the extra counter of each set takes the pixels outside the range (NaN fails both
// comparisons).
struct FloatBinSets
{
    explicit FloatBinSets(int bins)
        : stride(std::size_t(bins) + 1)
        , counters(stride * 4, 0u)
    {
    }
    std::uint32_t* set(int k) { return counters.data() + std::size_t(k) * stride; }
    // The sets' counts added to the part's `bins` counters.
    void addTo(int bins, std::uint32_t* counts)
    {
        const std::uint32_t* c0 = set(0);
        const std::uint32_t* c1 = set(1);
        const std::uint32_t* c2 = set(2);
        const std::uint32_t* c3 = set(3);
        for (int k = 0; k < bins; ++k)
            counts[k] += c0[k] + c1[k] + c2[k] + c3[k];
    }

    std::size_t stride;
    std::vector<std::uint32_t> counters;
};

// Float pixels counted into `sets`; the range was checked.
K_DISPATCH_AVX2
void countFloatsInto(const float* pixels, std::int64_t count, float minimum, float maximum, float r, int bins,
                     FloatBinSets& sets)
{
    std::uint32_t* c0 = sets.set(0);
    std::uint32_t* c1 = sets.set(1);
    std::uint32_t* c2 = sets.set(2);
    std::uint32_t* c3 = sets.set(3);
    const float top = float(bins - 1);
    const float outside = float(bins);
    // Bins of eight pixels at a time, without a branch: the same float subtraction,
    // multiplication and truncation as one pixel at a time. Pixels outside the range are sent
    // to the extra counter before the conversion, so no NaN or huge value is ever converted;
    // inside the range the product is at least 0 and is clipped to the last bin (rounding
    // never passes it).
    const HistogramFloat8 vMinimum = minimum - HistogramFloat8 {};
    const HistogramFloat8 vMaximum = maximum - HistogramFloat8 {};
    const HistogramFloat8 vR = r - HistogramFloat8 {};
    const HistogramFloat8 vTop = top - HistogramFloat8 {};
    const HistogramFloat8 vOutside = outside - HistogramFloat8 {};
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        HistogramFloat8 v;
        std::memcpy(&v, pixels + i, sizeof v);
        const HistogramFloat8 f = (v - vMinimum) * vR;
        const HistogramFloat8 clipped = f < vTop ? f : vTop;
        const HistogramFloat8 chosen = (v >= vMinimum) & (v <= vMaximum) ? clipped : vOutside;
        const HistogramInt8 b = __builtin_convertvector(chosen, HistogramInt8);
        ++c0[b[0]];
        ++c1[b[1]];
        ++c2[b[2]];
        ++c3[b[3]];
        ++c0[b[4]];
        ++c1[b[5]];
        ++c2[b[6]];
        ++c3[b[7]];
    }
    for (; i < count; ++i) {
        const float v = pixels[i];
        if (v >= minimum && v <= maximum) {
            const float f = (v - minimum) * r;
            ++c0[int(f < top ? f : top)];
        }
    }
}

// One thread's count of float pixels added to `bins` counters; the range was checked.
void countBinsFloatPart(const float* pixels, std::int64_t count, float minimum, float maximum, float r, int bins,
                        std::uint32_t* counts)
{
    FloatBinSets sets(bins);
    countFloatsInto(pixels, count, minimum, maximum, r, bins, sets);
    sets.addTo(bins, counts);
}

// One thread's count of double pixels, binned as their float values: converted a block at a
// time into a buffer of its own, so that a plane of doubles is never copied whole. The counter
// sets are made and summed once for the part, not once a block.
void countBinsDoublePart(const double* pixels, std::int64_t count, float minimum, float maximum, float r, int bins,
                         std::uint32_t* counts)
{
    constexpr std::int64_t kBlock = std::int64_t(1) << 14;
    std::vector<float> block(size_t(std::min(kBlock, std::max<std::int64_t>(count, 0))));
    FloatBinSets sets(bins);
    for (std::int64_t start = 0; start < count; start += kBlock) {
        const std::int64_t n = std::min(kBlock, count - start);
        for (std::int64_t i = 0; i < n; ++i)
            block[size_t(i)] = float(pixels[start + i]);
        countFloatsInto(block.data(), n, minimum, maximum, r, bins, sets);
    }
    sets.addTo(bins, counts);
}

// countBinsFloat over pixels of T (float, or double taken as float), each part counted by
// countPart(pixels, count, minimum, maximum, reciprocal, bins, counters).
template <typename T, typename CountPart>
bool countBinsAsFloat(const T* pixels, std::int64_t count, float minimum, float maximum, float width, int bins,
                      std::uint32_t* counts, CountPart countPart)
{
    const float r = 1.0f / width;
    if (bins <= 1 || !(width > 0.0f) || !std::isfinite(r) || !std::isfinite(minimum) || !std::isfinite(maximum))
        return false;
    std::fill(counts, counts + bins, 0u);
    histogramCountInParts(count, std::size_t(bins), counts, [&](std::int64_t first, std::int64_t end, std::uint32_t* part) {
        countPart(pixels + first, end - first, minimum, maximum, r, bins, part);
    });
    return true;
}

// computeHistogramFloat's bins, counted by count(width, counters).
template <typename Count>
QVector<QwtIntervalSample> floatBins(float minimum, float maximum, int binCount, Count count)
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
        count(width, counts.data());
    result.resize(binCount);
    for (int k = 0; k < binCount; ++k) {
        const float lower = float(double(minimum) + double(k) * double(width));
        result[k] = QwtIntervalSample(binValue(counts[size_t(k)]), double(lower), double(lower) + double(width));
    }
    return result;
}

} // namespace

bool countBinsU16(const quint16* pixels, std::int64_t count, quint16 minimum, quint16 maximum, std::uint32_t width,
                  int bins, std::uint64_t* counts)
{
    if (maximum < minimum || width == 0 || width > 65536 || bins <= 0 ||
        std::int64_t(maximum - minimum) / width >= bins)
        return false;
    std::fill(counts, counts + bins, std::uint64_t(0));
    histogramCountInParts(count, std::size_t(bins), counts, [&](std::int64_t first, std::int64_t end, std::uint64_t* part) {
        countBinsU16Part(pixels + first, end - first, minimum, maximum, width, bins, part);
    });
    return true;
}

QVector<QwtIntervalSample> computeHistogramU16(const QVector<quint16>& pixels, quint16 minimum, quint16 maximum,
                                               int binCount)
{
    return integerBins(minimum, maximum, binCount, [&](std::vector<std::uint64_t>& counts, std::int64_t width) {
        countBinsU16(pixels.constData(), pixels.size(), minimum, maximum, std::uint32_t(width), int(counts.size()),
                     counts.data());
    });
}

QVector<QwtIntervalSample> computeHistogramI32(const QVector<qint32>& pixels, qint32 minimum, qint32 maximum,
                                               int binCount)
{
    return integerBins(minimum, maximum, binCount, [&](std::vector<std::uint64_t>& counts, std::int64_t width) {
        const std::int64_t lo = minimum;
        const std::int64_t hi = maximum;
        const qint32* p = pixels.constData();
        // (v - lo) / width as a multiplication by m = ceil(2^64 / width) keeping the top 64 bits:
        // with m * width = 2^64 + e, e < width <= 2^32, and n < 2^32, n * e < 2^64 keeps the
        // floor exact (the same bound as the 16-bit bins, one size up). Width 1 needs no division.
        const std::uint64_t w = std::uint64_t(width);
        const std::uint64_t reciprocal = w == 1 ? 0 : ~std::uint64_t(0) / w + 1;
        histogramCountInParts(pixels.size(), counts.size(), counts.data(),
                     [&](std::int64_t first, std::int64_t end, std::uint64_t* part) {
                         for (std::int64_t i = first; i < end; ++i) {
                             const std::int64_t v = p[i];
                             if (v >= lo && v <= hi) {
                                 const std::uint64_t n = std::uint64_t(v - lo);
                                 const std::uint64_t q =
                                     w == 1 ? n : std::uint64_t(static_cast<unsigned __int128>(n) * reciprocal >> 64);
                                 ++part[size_t(q)];
                             }
                         }
                     });
    });
}

bool countBinsFloat(const float* pixels, std::int64_t count, float minimum, float maximum, float width, int bins,
                    std::uint32_t* counts)
{
    return countBinsAsFloat(pixels, count, minimum, maximum, width, bins, counts, countBinsFloatPart);
}

QVector<QwtIntervalSample> computeHistogramFloat(const QVector<float>& pixels, float minimum, float maximum,
                                                 int binCount)
{
    return floatBins(minimum, maximum, binCount, [&](float width, std::uint32_t* counts) {
        countBinsFloat(pixels.constData(), pixels.size(), minimum, maximum, width, binCount, counts);
    });
}

QVector<QwtIntervalSample> computeHistogramFloat(const QVector<double>& pixels, float minimum, float maximum,
                                                 int binCount)
{
    return floatBins(minimum, maximum, binCount, [&](float width, std::uint32_t* counts) {
        countBinsAsFloat(pixels.constData(), pixels.size(), minimum, maximum, width, binCount, counts,
                         countBinsDoublePart);
    });
}
