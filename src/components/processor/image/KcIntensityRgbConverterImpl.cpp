#include "KcIntensityRgbConverterImpl.h"

#include "util/KLog.h"
#include "util/KCpuDispatch.h"
#include "util/KParallelBlocks.h"
#include "util/number/KNumericUtils.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <cfloat>
#include <climits>
#include <cmath>
#include <immintrin.h>
#include <limits>

namespace {

const int fullSampleLimit = 1000000;

// A double rounded to single precision, beyond the float range an infinity (no undefined
// conversion).
inline float narrowToFloat(double v)
{
    return KcImageT<float>::fromDouble(v);
}

// Index into a colour table of n entries from a position that may be out of range or NaN.
inline int clampIndex(double position, int last)
{
    if (!(position >= 0.0)) // NaN included
        return 0;
    if (position >= double(last))
        return last;
    return int(position);
}

// Rows of a picture are shared out among threads once an image has this many pixels: below
// it, handing rows to other threads costs more than it saves.
constexpr qint64 kPixelsToShare = 1 << 18;
// Blocks of at least this many pixels, four per thread: a conversion takes well under a
// millisecond, so a thread that starts late or is held up by other work must not hold up
// the whole picture (the others take its blocks).
constexpr int kPixelsPerBlock = 1 << 16;

// Runs body(firstRow, endRow) over the rows of a width-wide picture, spread over threads for
// a large one. Each row is converted by the same code whatever the split: same picture.
template <typename Body>
void forRowBlocks(int width, int height, const Body& body)
{
    if (qint64(width) * qint64(height) < kPixelsToShare) {
        if (height > 0)
            body(0, height);
        return;
    }
    KParallelBlocks::run(height, std::max(1, kPixelsPerBlock / std::max(1, width)), 0, 4, body);
}

// One row through the 16-bit lookup table, one entry at a time (built for AVX2 too).
K_DISPATCH_AVX2 void lookupRow(const unsigned short* __restrict in, int width, const QRgb* __restrict table,
                               QRgb* __restrict out)
{
    for (int x = 0; x < width; ++x)
        out[x] = table[in[x]];
}

// Colour-table entry of a 16-bit value between bounds lower < upper: the rule the lookup
// table is filled by.
inline int tableIndex(int v, int lower, int upper, double factor, int last)
{
    if (v <= lower)
        return 0;
    if (v > upper)
        return last;
    return clampIndex((double(v) - double(lower)) * factor, last);
}

// What the 512-bit row kernel needs to work a pixel's colour out instead of reading it from
// the 65536-entry table: random reads all over that table (256 KiB, far beyond the
// first-level cache) cost more than the arithmetic, and gathers are slow on some processors.
// The colour table is cut into runs of evenly stepping entries (Gray is one run, Jet five):
// the colour of entry i of run k is base[k] + i * step[k], modulo 2^32.
struct LookupRule
{
    static constexpr int kMostRuns = 16; // one 512-bit register of each
    int lower;
    int upper;
    double factor; // single-precision factor, widened
    int last;      // last colour-table entry
    int runs;
    qint32 runStart[kMostRuns]; // first entry of each run, rising
    QRgb runBase[kMostRuns];    // colour of the run's first entry less start x step
    QRgb runStep[kMostRuns];    // from one entry of the run to the next
};

// Cuts a colour table into runs; false when it needs more than kMostRuns of them.
bool splitIntoRuns(const QVector<QRgb>& colours, LookupRule* r)
{
    const int n = colours.size();
    r->runs = 0;
    for (int start = 0; start < n;) {
        if (r->runs == LookupRule::kMostRuns)
            return false;
        const QRgb step = start + 1 < n ? colours[start + 1] - colours[start] : 0;
        int end = start + 1;
        while (end < n && colours[end] - colours[end - 1] == step)
            ++end;
        r->runStart[r->runs] = start;
        r->runBase[r->runs] = colours[start] - QRgb(start) * step;
        r->runStep[r->runs] = step;
        ++r->runs;
        start = end;
    }
    return r->runs > 0;
}

// Table entries of sixteen 16-bit values: the same double-precision operations as
// tableIndex (differences of integers are exact, one rounded product, truncation), so the
// same entry for every value. Inside (lower, upper] the product stays below last + 1 (the
// single-precision factor is at most 2^-24 above last / (upper - lower)), so it needs no
// clamp; lanes outside may give any number and are replaced.
K_TARGET_AVX512 inline __m512i tableIndex16(const unsigned short* in, const LookupRule& r)
{
    const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m512i v = _mm512_maskz_cvtepu16_epi32(0xFFFF, lanes);
    const __m512d lower = _mm512_set1_pd(double(r.lower));
    const __m512d factor = _mm512_set1_pd(r.factor);
    const __m512d low =
        _mm512_sub_pd(_mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xFF, v, 0)), lower);
    const __m512d high =
        _mm512_sub_pd(_mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xFF, v, 1)), lower);
    const __m256i indexLow = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(low, factor));
    const __m256i indexHigh = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(high, factor));
    const __m512i inside = _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(indexLow), indexHigh, 1);
    const __m512i clamped = _mm512_mask_mov_epi32(inside, _mm512_cmpgt_epi32_mask(v, _mm512_set1_epi32(r.upper)),
                                                  _mm512_set1_epi32(r.last));
    return _mm512_mask_mov_epi32(clamped, _mm512_cmple_epi32_mask(v, _mm512_set1_epi32(r.lower)),
                                 _mm512_setzero_si512());
}

// The 512-bit build: sixteen pixels at a time, entry, run and colour worked out. The pixels
// after the last group of sixteen read the lookup table, which holds the same colours.
K_TARGET_AVX512 void lookupRowWide(const unsigned short* __restrict in, int width, const QRgb* __restrict table,
                                   const LookupRule& r, QRgb* __restrict out)
{
    const __m512i bases = _mm512_loadu_si512(r.runBase);
    const __m512i steps = _mm512_loadu_si512(r.runStep);
    const __m512i firstBase = _mm512_set1_epi32(int(r.runBase[0]));
    const __m512i firstStep = _mm512_set1_epi32(int(r.runStep[0]));
    const __m512i one = _mm512_set1_epi32(1);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i index = tableIndex16(in + x, r);
        __m512i base = firstBase;
        __m512i step = firstStep;
        if (r.runs > 1) {
            // The run of each entry: how many later runs start at or before it.
            __m512i run = _mm512_setzero_si512();
            for (int k = 1; k < r.runs; ++k)
                run = _mm512_mask_add_epi32(run, _mm512_cmpge_epi32_mask(index, _mm512_set1_epi32(r.runStart[k])),
                                            run, one);
            base = _mm512_maskz_permutexvar_epi32(0xFFFF, run, bases);
            step = _mm512_maskz_permutexvar_epi32(0xFFFF, run, steps);
        }
        _mm512_storeu_si512(out + x, _mm512_add_epi32(base, _mm512_maskz_mullo_epi32(0xFFFF, index, step)));
    }
    for (; x < width; ++x)
        out[x] = table[in[x]];
}

// The picture's pixels, made or reused at the size and detached, for its rows to be written
// through (row by row, bytesPerLine apart, so that the layout of the picture never matters).
// A picture the memory cannot hold is a null QImage, with no pixels and no exception: writing
// its rows would crash the thread, so the failed allocation is thrown as the program's own
// are, for the thread's failure path.
uchar* prepareTarget(QImage& target, int width, int height)
{
    if (target.width() != width || target.height() != height || target.format() != QImage::Format_RGB32)
        target = QImage(width, height, QImage::Format_RGB32);
    if (KcIntensityRgbConverterImpl::refusedPictures())
        target = QImage(); // what a picture the memory cannot hold is
    if (width <= 0 || height <= 0)
        return nullptr; // no row to write
    uchar* bits = target.bits();
    if (!bits)
        throw std::bad_alloc();
    return bits;
}

template <typename T>
struct FloatLimits;
template <>
struct FloatLimits<float>
{
    static constexpr double max() { return double(FLT_MAX); }
};
template <>
struct FloatLimits<double>
{
    static constexpr double max() { return DBL_MAX; }
};

// Replaces a non-finite lower bound by the smallest sample above -M and a non-finite upper
// bound by the largest sample below M (M itself when there is none). NaNs sit at the end.
template <typename T>
void fixFloatingBounds(const QVector<T>& sorted, T* lower, T* upper)
{
    const T m = T(FloatLimits<T>::max());
    if (std::isnan(*lower) || *lower == -std::numeric_limits<T>::infinity()) {
        T v = -m;
        for (const T& s : sorted)
            if (s > -m) {
                v = s;
                break;
            }
        *lower = v;
    }
    if (std::isnan(*upper) || *upper == std::numeric_limits<T>::infinity()) {
        T v = m;
        for (int k = sorted.size() - 1; k >= 0; --k)
            if (sorted[k] < m) {
                v = sorted[k];
                break;
            }
        *upper = v;
    }
}

template <typename T>
constexpr bool isFloating()
{
    return std::is_floating_point<T>::value;
}

} // namespace

KcIntensityRgbConverterImpl::KcIntensityRgbConverterImpl() : lut(65536, 0)
{
    buildLookupTable(Gray, 0, 65535);
}

KcIntensityRgbConverterImpl::~KcIntensityRgbConverterImpl() = default;

const QVector<QRgb>& KcIntensityRgbConverterImpl::colorTable() const
{
    // Only Gray and Jet exist; another id draws in Gray.
    return colorMapId == Jet ? jetColorTable() : grayColorTable();
}

void KcIntensityRgbConverterImpl::buildLookupTable(int id, int lower, int upper)
{
    if (lut.isEmpty()) {
        KLOG_FAILURE_AT(0, QStringLiteral("The lookup table is empty"));
        return;
    }
    // Relative bounds are found anew for every image, and are most often the same as for the
    // image before: the table is then already right.
    if (lutBuilt && id == lutId && lower == lutLower && upper == lutUpper)
        return;
    lutBuilt = true;
    lutId = id;
    lutLower = lower;
    lutUpper = upper;
    const QVector<QRgb>& colours = id == Jet ? jetColorTable() : grayColorTable();
    const int h = colours.size() - 1;
    QRgb* table = lut.data();
    const int size = lut.size();
    if (lower == upper) {
        std::fill(table, table + size, colours[h / 2]);
        return;
    }
    const double factor = double(float(double(h) / (double(upper) - double(lower))));
    for (int v = 0; v < size; ++v)
        table[v] = colours[tableIndex(v, lower, upper, factor, h)];
}

template <typename T, typename B>
bool KcIntensityRgbConverterImpl::relativeRange(const T* values, int available, int count, double fraction,
                                                QVector<T>& buffer, B* lower, B* upper)
{
    if (count <= 0) {
        KLOG_FAILURE(QStringLiteral("Intensity Data size is 0"));
        return false;
    }
    if (available < count) {
        KLOG_FAILURE(QStringLiteral("Invalid Intensity Data size"));
        return false;
    }
    if (fraction < 0.0 || fraction > 1.0 || std::isnan(fraction)) {
        KLOG_FAILURE(QStringLiteral("Invalid scale parameter : %1 %").arg(fraction * 100.0));
        return false;
    }
    double m = std::min(double(std::max(sampleCountLimit, 1)), double(count));
    if (!almostEqual(fraction, 1.0))
        m = std::min(m, std::trunc(100.0 / (1.0 - fraction) + 0.5));
    const int samples = std::max(1, int(m));

    buffer.resize(samples);
    T* s = buffer.data();
    // One sample makes the step undefined: take the first value.
    const double step = samples > 1 ? double(count - 1) / double(samples - 1) : 0.0;
    for (int k = 0; k < samples; ++k) {
        const double at = std::trunc(double(k) * step);
        s[k] = values[at >= double(count - 1) ? count - 1 : int(at)];
    }

    const int g = int(std::trunc(double(samples - 1) * ((1.0 - fraction) * 0.5)));
    const int rankLow = g;
    const int rankHigh = samples - g - 1;
    if constexpr (isFloating<T>()) {
        // NaNs after every number, so that the order is total.
        T* numbersEnd = std::partition(s, s + samples, [](T v) { return !std::isnan(v); });
        std::sort(s, numbersEnd);
        T lo = s[rankLow];
        T hi = s[rankHigh];
        fixFloatingBounds(buffer, &lo, &hi);
        *lower = B(lo);
        *upper = B(hi);
    } else {
        std::nth_element(s, s + rankLow, s + samples);
        const T lo = s[rankLow];
        std::nth_element(s + rankLow, s + rankHigh, s + samples);
        *lower = B(lo);
        *upper = B(s[rankHigh]);
    }
    return true;
}

bool KcIntensityRgbConverterImpl::computeRelativeRange(const unsigned short* values, int available, int count,
                                                       double fraction, int* lower, int* upper)
{
    return relativeRange(values, available, count, fraction, samplesU16, lower, upper);
}

bool KcIntensityRgbConverterImpl::computeRelativeRange(const int* values, int available, int count,
                                                       double fraction, int* lower, int* upper)
{
    return relativeRange(values, available, count, fraction, samplesI32, lower, upper);
}

bool KcIntensityRgbConverterImpl::computeRelativeRange(const float* values, int available, int count,
                                                       double fraction, float* lower, float* upper)
{
    return relativeRange(values, available, count, fraction, samplesF32, lower, upper);
}

bool KcIntensityRgbConverterImpl::computeRelativeRange(const double* values, int available, int count,
                                                       double fraction, double* lower, double* upper)
{
    return relativeRange(values, available, count, fraction, samplesF64, lower, upper);
}

namespace {
// width x height as a pixel count; false for negative sizes or counts past int.
bool pixelCount(int width, int height, int* count)
{
    if (width < 0 || height < 0)
        return false;
    const qint64 n = qint64(width) * qint64(height);
    if (n > INT_MAX)
        return false;
    *count = int(n);
    return true;
}
}

template <typename T>
void KcIntensityRgbConverterImpl::convertInteger(const T* values, int width, int height, QImage& target,
                                                 int lower, int upper)
{
    const QVector<QRgb>& colours = colorTable();
    const int n = colours.size();
    const QRgb* c = colours.constData();
    uchar* bits = prepareTarget(target, width, height);
    const qsizetype stride = target.bytesPerLine();
    if (lower == upper) {
        for (int row = 0; row < height; ++row) {
            QRgb* out = reinterpret_cast<QRgb*>(bits + stride * row);
            std::fill(out, out + width, c[n / 2]);
        }
        return;
    }
    const double factor = double(float(double(n - 1) / (double(upper) - double(lower))));
    const double l = double(lower);
    forRowBlocks(width, height, [=](int first, int end) {
        for (int row = first; row < end; ++row) {
            QRgb* out = reinterpret_cast<QRgb*>(bits + stride * row);
            const T* in = values + qint64(row) * width;
            for (int x = 0; x < width; ++x) {
                const int v = int(in[x]);
                if (v < lower)
                    out[x] = c[0];
                else if (v > upper)
                    out[x] = c[n - 1];
                else
                    out[x] = c[clampIndex((double(v) - l) * factor, n - 1)];
            }
        }
    });
}

template <typename T>
void KcIntensityRgbConverterImpl::convertFloating(const T* values, int width, int height, QImage& target,
                                                  double lower, double upper, bool equalBounds, double factor)
{
    const QVector<QRgb>& colours = colorTable();
    const int n = colours.size();
    const QRgb* c = colours.constData();
    uchar* bits = prepareTarget(target, width, height);
    const qsizetype stride = target.bytesPerLine();
    forRowBlocks(width, height, [=](int first, int end) {
        for (int row = first; row < end; ++row) {
            QRgb* out = reinterpret_cast<QRgb*>(bits + stride * row);
            if (equalBounds) {
                std::fill(out, out + width, c[n / 2]);
                continue;
            }
            const T* in = values + qint64(row) * width;
            for (int x = 0; x < width; ++x) {
                const double v = double(in[x]);
                if (v < lower)
                    out[x] = c[0];
                else if (v > upper)
                    out[x] = c[n - 1];
                else if (std::isnan(v))
                    out[x] = c[(n - 1) / 2];
                else
                    out[x] = c[clampIndex((v - lower) * factor, n - 1)];
            }
        }
    });
}

template <typename T, typename B>
int KcIntensityRgbConverterImpl::conversionBounds(const QVector<T>& values, int width, int height, B* lower,
                                                  B* upper)
{
    int count = 0;
    if (!pixelCount(width, height, &count) || values.size() < count) {
        KLOG_FAILURE(QStringLiteral("Invalid Intensity Data size"));
        return -1;
    }
    if (absoluteFlag == 0 && cubeScopeFlag == 0)
        return computeRelativeRange(values.constData(), values.size(), count, relativeFraction, lower, upper) ? 1
                                                                                                             : 0;
    return 0;
}

namespace {
template <typename B, typename O>
void reportBounds(B lo, B hi, O* lower, O* upper)
{
    if (lower)
        *lower = O(lo);
    if (upper)
        *upper = O(hi);
}
}

void KcIntensityRgbConverterImpl::convert(const QVector<unsigned short>& values, int width, int height,
                                          QImage& target, int* lower, int* upper)
{
    int lo = intLower;
    int hi = intUpper;
    const int bounds = conversionBounds(values, width, height, &lo, &hi);
    if (bounds < 0)
        return;
    if (bounds == 1)
        buildLookupTable(colorMapId, lo, hi);
    uchar* bits = prepareTarget(target, width, height);
    const QRgb* table = lut.constData();
    const unsigned short* in = values.constData();
    const qsizetype stride = target.bytesPerLine();
    // Equal or crossed bounds (one colour) keep to the table, as does a colour table of too
    // many runs.
    LookupRule rule{};
    bool wide = KCpuDispatch::wideVectors() && lutLower < lutUpper;
    if (wide) {
        const QVector<QRgb>& colours = lutId == Jet ? jetColorTable() : grayColorTable();
        rule.lower = lutLower;
        rule.upper = lutUpper;
        rule.last = colours.size() - 1;
        rule.factor = double(float(double(rule.last) / (double(lutUpper) - double(lutLower))));
        wide = splitIntoRuns(colours, &rule);
    }
    forRowBlocks(width, height, [=, &rule](int first, int end) {
        for (int row = first; row < end; ++row) {
            const unsigned short* rowIn = in + qint64(row) * width;
            QRgb* rowOut = reinterpret_cast<QRgb*>(bits + stride * row);
            if (wide)
                lookupRowWide(rowIn, width, table, rule, rowOut);
            else
                lookupRow(rowIn, width, table, rowOut);
        }
    });
    reportBounds(lo, hi, lower, upper);
}

void KcIntensityRgbConverterImpl::convert(const QVector<int>& values, int width, int height, QImage& target,
                                          int* lower, int* upper)
{
    int lo = intLower;
    int hi = intUpper;
    if (conversionBounds(values, width, height, &lo, &hi) < 0)
        return;
    convertInteger(values.constData(), width, height, target, lo, hi);
    reportBounds(lo, hi, lower, upper);
}

void KcIntensityRgbConverterImpl::convert(const QVector<float>& values, int width, int height, QImage& target,
                                          float* lower, float* upper)
{
    float lo = floatLower;
    float hi = floatUpper;
    if (conversionBounds(values, width, height, &lo, &hi) < 0)
        return;
    // The difference and the factor are rounded to single precision.
    const float difference = hi - lo;
    const float factor = float(colorTable().size() - 1) / difference;
    convertFloating(values.constData(), width, height, target, double(lo), double(hi), almostEqualFloat(lo, hi),
                    double(factor));
    reportBounds(lo, hi, lower, upper);
}

void KcIntensityRgbConverterImpl::convert(const QVector<double>& values, int width, int height, QImage& target,
                                          float* lower, float* upper)
{
    double lo = double(floatLower);
    double hi = double(floatUpper);
    if (conversionBounds(values, width, height, &lo, &hi) < 0)
        return;
    const double factor = double(colorTable().size() - 1) / (hi - lo);
    convertFloating(values.constData(), width, height, target, lo, hi, almostEqual(lo, hi), factor);
    reportBounds(narrowToFloat(lo), narrowToFloat(hi), lower, upper);
}

void KcIntensityRgbConverterImpl::setColorMap(int id)
{
    colorMapId = id;
    if (absoluteFlag == 1 || cubeScopeFlag == 1)
        buildLookupTable(colorMapId, intLower, intUpper);
}

void KcIntensityRgbConverterImpl::setRelativeScale(double fraction)
{
    if (fraction >= 0.01 && fraction <= 0.9999) {
        absoluteFlag = 0;
        relativeFraction = fraction;
        return;
    }
    KLOG_FAILURE(QStringLiteral("Invalid scale relative value, out of range [0.01, 0.9999]: ")
                 + QString::number(fraction, 'f', 2));
}

void KcIntensityRgbConverterImpl::setCubeScope(KcCubeCPtr cube)
{
    if (!cube || cube->getImageCount() < 2) {
        cubeScopeFlag = 0;
        sampleCountLimit = fullSampleLimit;
        return;
    }
    cubeScopeFlag = 1;
    if (absoluteFlag == 0)
        computeCubeRange(cube);
}

void KcIntensityRgbConverterImpl::setAbsoluteScale(float a, float b)
{
    absoluteFlag = 1;
    floatLower = std::min(a, b);
    floatUpper = std::max(a, b);
}

void KcIntensityRgbConverterImpl::setAbsoluteScale(int a, int b)
{
    absoluteFlag = 1;
    intLower = std::min(a, b);
    intUpper = std::max(a, b);
    buildLookupTable(colorMapId, intLower, intUpper);
}

template <typename T, typename B>
void KcIntensityRgbConverterImpl::cubeRangeOf(const KcCube* cube, B* lower, B* upper)
{
    const auto* typed = dynamic_cast<const KcCubeT<T>*>(cube);
    if (!typed)
        return;
    const int images = typed->getImageCount();
    for (int i = 0; i < images; ++i) {
        QVector<T> values;
        if (typed->getImageData(i, values) != 0)
            continue;
        B lo = B(0);
        B hi = B(0);
        if (!computeRelativeRange(values.constData(), values.size(), values.size(), relativeFraction, &lo, &hi)) {
            lo = B(0);
            hi = B(0);
        }
        *lower = std::min(*lower, lo);
        *upper = std::max(*upper, hi);
    }
}

void KcIntensityRgbConverterImpl::computeCubeRange(const KcCubeCPtr& cube)
{
    if (!cube || cube->getImageCount() < 2) {
        sampleCountLimit = fullSampleLimit;
        return;
    }
    sampleCountLimit = std::max(1, fullSampleLimit / cube->getImageCount());
    switch (cube->getDataType()) {
    case 0: {
        int lo = INT_MAX, hi = INT_MIN;
        cubeRangeOf<unsigned short>(cube.data(), &lo, &hi);
        intLower = lo;
        intUpper = hi;
        buildLookupTable(colorMapId, intLower, intUpper);
        break;
    }
    case 1: {
        int lo = INT_MAX, hi = INT_MIN;
        cubeRangeOf<int>(cube.data(), &lo, &hi);
        intLower = lo;
        intUpper = hi;
        break;
    }
    case 2: {
        float lo = FLT_MAX, hi = -FLT_MAX;
        cubeRangeOf<float>(cube.data(), &lo, &hi);
        floatLower = lo;
        floatUpper = hi;
        break;
    }
    case 3: {
        double lo = DBL_MAX, hi = -DBL_MAX;
        cubeRangeOf<double>(cube.data(), &lo, &hi);
        floatLower = narrowToFloat(lo);
        floatUpper = narrowToFloat(hi);
        break;
    }
    default:
        break;
    }
}

namespace {
std::atomic<bool> picturesRefused{false};
}

bool KcIntensityRgbConverterImpl::refusedPictures()
{
    return picturesRefused.load(std::memory_order_relaxed);
}

KcIntensityRgbConverterImpl::RefusedPictures::RefusedPictures()
{
    picturesRefused = true;
}

KcIntensityRgbConverterImpl::RefusedPictures::~RefusedPictures()
{
    picturesRefused = false;
}
