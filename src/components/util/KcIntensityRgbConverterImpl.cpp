/*
 * Turns images of intensity samples into RGB32 pictures by mapping a range of values linearly onto
 * the entries of a colour table. The range is set by the caller, taken over a whole cube, or found
 * anew for each image from quantiles of a sample. Each conversion first settles its bounds, then
 * colours the rows, sharing large pictures among threads. 16-bit samples go through a lookup
 * table, which has to match the current bounds and colour map; the other types are computed pixel
 * by pixel. Conversions write to member buffers and to that table, so calls on one object must not
 * overlap.
 */
#include "KcIntensityRgbConverterImpl.h"

#include "KLog.h"
#include "util/KCpuDispatch.h"
#include "util/KParallelBlocks.h"
#include "util/number/KNumericUtils.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <immintrin.h>
#include <limits>

namespace {

// Upper limit on the samples examined to find relative bounds. Under cube scope the images share
// it: with 4 images each gets 250000.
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
    // The negated test catches NaN, for which every ordered comparison is false.
    if (!(position >= 0.0)) // NaN included
        return 0;
    // Tested before the cast, because converting a double outside the int range is undefined. With
    // last = 255, a position of 255.7 gives 255 and 1e300 gives 255 too.
    if (position >= double(last))
        return last;
    return int(position);
}

// Destination of pixel i in row order: RGB32 rows carry no padding, but go row by row
// so that the layout of the picture never matters.
inline QRgb* rowOf(QImage& target, int row)
{
    return reinterpret_cast<QRgb*>(target.scanLine(row));
}

// Rows of a picture are shared out among threads once an image has this many pixels: below
// it, handing rows to other threads costs more than it saves.
constexpr int kPixelsPerBlock = 1 << 18;

// Runs body(firstRow, endRow) over the rows of a width-wide picture, spread over threads for
// a large one. Each row is converted by the same code whatever the split: same picture.
template <typename Body>
void forRowBlocks(int width, int height, const Body& body)
{
    // The row count is what makes up kPixelsPerBlock pixels: 256 rows at width 1024, one row at
    // widths past 262144. The inner max keeps a zero width from dividing by zero.
    KParallelBlocks::run(height, std::max(1, kPixelsPerBlock / std::max(1, width)), 0, body);
}

// One row through the 16-bit lookup table. Built for AVX2 too: the compiler gathers eight
// table entries at once there.
K_DISPATCH_AVX2 void lookupRow(const unsigned short* __restrict in, int width, const QRgb* __restrict table,
                               QRgb* __restrict out)
{
    // There is no range check: the table must hold 65536 entries, one for each value an unsigned
    // short can take.
    for (int x = 0; x < width; ++x)
        out[x] = table[in[x]];
}

// The 512-bit build: sixteen entries per gather, the fastest of the three on processors with
// full-width AVX-512 (a plain unrolled loop is slower still than the AVX2 gathers).
// The masked forms with every lane on: GCC 12's plain forms warn about the undefined vector
// they start from.
K_TARGET_AVX512 void lookupRowWide(const unsigned short* __restrict in, int width, const QRgb* __restrict table,
                                   QRgb* __restrict out)
{
    int x = 0;
    // Full groups of 16 only, so nothing is read or written past the row. At width 35 this covers
    // pixels 0 to 31 and the scalar loop below does 32 to 34.
    for (; x + 16 <= width; x += 16) {
        const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        // The gather needs 32-bit indices. Zero extension keeps samples from 32768 up positive;
        // sign extension would point them before the table.
        const __m512i index = _mm512_maskz_cvtepu16_epi32(0xFFFF, lanes);
        // The scale 4 is the size of a QRgb in bytes, turning an entry index into a byte offset.
        const __m512i colours =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, index, reinterpret_cast<const int*>(table), 4);
        _mm512_storeu_si512(out + x, colours);
    }
    for (; x < width; ++x)
        out[x] = table[in[x]];
}

// Keeps the caller's picture when size and format already fit, which saves an allocation per
// image. Old pixels are not cleared, so a caller must write every pixel afterwards.
void prepareTarget(QImage& target, int width, int height)
{
    if (target.width() != width || target.height() != height || target.format() != QImage::Format_RGB32)
        target = QImage(width, height, QImage::Format_RGB32);
}

// Declared without a general body, so that use with a type other than float or double does not
// compile.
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
    // An infinite bound would make the scale factor useless. For sorted samples -inf, -inf, 3, 7 a
    // lower bound of -inf becomes 3.
    if (std::isnan(*lower) || *lower == -std::numeric_limits<T>::infinity()) {
        T v = -m;
        // The samples ascend, so the first hit is the smallest. The loop fails to hit when no
        // sample exceeds -M, and the bound is then -M.
        for (const T& s : sorted)
            if (s > -m) {
                v = s;
                break;
            }
        *lower = v;
    }
    // The upper bound is NaN when its rank falls among the NaNs at the end. For 1, 2, NaN, NaN the
    // backward scan passes both NaNs, since they compare false, and yields 2.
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

// The table gets one entry per 16-bit value and is filled at once, so a 16-bit conversion finds a
// usable table before any setter has run.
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

// Stores the colour of every possible 16-bit value, so that converting a pixel is a single read.
// Values up to lower get the first colour, values above upper the last.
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
    // Equal bounds would divide by zero below, so the whole table takes one middle colour, entry
    // 127 of 256.
    if (lower == upper) {
        std::fill(table, table + size, colours[h / 2]);
        return;
    }
    // Subtracting in double avoids int overflow. The factor is rounded to single precision exactly
    // as in convertInteger, so both give a value the same entry. With 256 colours and bounds 100
    // and 355 the factor is 1, and value 200 gets entry 100.
    const float factor = float(double(h) / (double(upper) - double(lower)));
    for (int v = 0; v < size; ++v) {
        if (v <= lower)
            table[v] = colours[0];
        else if (v > upper)
            table[v] = colours[h];
        else
            table[v] = colours[clampIndex((double(v) - double(lower)) * double(factor), h)];
    }
}

// Estimates the bounds that enclose the middle fraction of the values, from evenly spaced samples
// copied into buffer; the input is not reordered. On failure it returns false and leaves lower and
// upper untouched, which conversionBounds relies on.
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
    // NaN needs its own test, as it passes both comparisons.
    if (fraction < 0.0 || fraction > 1.0 || std::isnan(fraction)) {
        KLOG_FAILURE(QStringLiteral("Invalid scale parameter : %1 %").arg(fraction * 100.0));
        return false;
    }
    double m = std::min(double(std::max(sampleCountLimit, 1)), double(count));
    // Leaves about 50 samples in each cut-off tail whatever the fraction: 0.9 asks for 1000
    // samples, 0.99 for 10000. At fraction 1 the division would be by zero, and only the other
    // limits apply.
    if (!almostEqual(fraction, 1.0))
        m = std::min(m, std::trunc(100.0 / (1.0 - fraction) + 0.5));
    const int samples = std::max(1, int(m));

    buffer.resize(samples);
    // The step spans first to last value: 4 samples out of 10 values give step 3 and positions 0,
    // 3, 6, 9.
    T* s = buffer.data();
    // One sample makes the step undefined: take the first value.
    const double step = samples > 1 ? double(count - 1) / double(samples - 1) : 0.0;
    for (int k = 0; k < samples; ++k) {
        const double at = std::trunc(double(k) * step);
        // The clamp guards against rounding that would carry the last position past the end.
        s[k] = values[at >= double(count - 1) ? count - 1 : int(at)];
    }

    // Number of samples dropped at each end. For 1000 samples and fraction 0.9 it is trunc(999 *
    // 0.05) = 49, giving ranks 49 and 950. It never exceeds half of samples - 1, so rankLow <=
    // rankHigh.
    const int g = int(std::trunc(double(samples - 1) * ((1.0 - fraction) * 0.5)));
    const int rankLow = g;
    const int rankHigh = samples - g - 1;
    if constexpr (isFloating<T>()) {
        // NaNs after every number, so that the order is total.
        T* numbersEnd = std::partition(s, s + samples, [](T v) { return !std::isnan(v); });
        // A full sort, because fixFloatingBounds walks the samples in order from either end. The
        // ranks still count the NaNs, so s[rankHigh] can be one.
        std::sort(s, numbersEnd);
        T lo = s[rankLow];
        T hi = s[rankHigh];
        fixFloatingBounds(buffer, &lo, &hi);
        *lower = B(lo);
        *upper = B(hi);
    } else {
        // Integers need just two ranks, so partial ordering replaces the sort. After this call
        // nothing from rankLow on is smaller than s[rankLow], and the second call can leave out
        // the front.
        std::nth_element(s, s + rankLow, s + samples);
        // Copied now, because the next call may move another element into this place.
        const T lo = s[rankLow];
        std::nth_element(s + rankLow, s + rankHigh, s + samples);
        *lower = B(lo);
        *upper = B(s[rankHigh]);
    }
    return true;
}

// Each overload passes the sample buffer of its own type, a member that is kept from one image to
// the next.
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
    // Multiplied in 64 bits: 50000 x 50000 is 2.5e9, past INT_MAX, and would overflow an int.
    const qint64 n = qint64(width) * qint64(height);
    if (n > INT_MAX)
        return false;
    *count = int(n);
    return true;
}
}

// Applies the mapping of buildLookupTable to each pixel, since int values span too wide a range
// for a table. A value equal to lower reaches position 0 and so gets the first colour as well.
template <typename T>
void KcIntensityRgbConverterImpl::convertInteger(const T* values, int width, int height, QImage& target,
                                                 int lower, int upper)
{
    const QVector<QRgb>& colours = colorTable();
    const int n = colours.size();
    const QRgb* c = colours.constData();
    prepareTarget(target, width, height);
    // No slope exists between equal bounds, so the picture gets a single middle colour.
    if (lower == upper) {
        for (int row = 0; row < height; ++row)
            std::fill(rowOf(target, row), rowOf(target, row) + width, c[n / 2]);
        return;
    }
    const double factor = double(float(double(n - 1) / (double(upper) - double(lower))));
    const double l = double(lower);
    uchar* bits = target.bits(); // detached once here; the rows are written through it
    const qsizetype stride = target.bytesPerLine();
    // The lambda copies only pointers and numbers, and each block writes its own rows, so the
    // threads need no lock.
    forRowBlocks(width, height, [=](int first, int end) {
        for (int row = first; row < end; ++row) {
            QRgb* out = reinterpret_cast<QRgb*>(bits + stride * row);
            // Input rows follow each other without gaps, while output rows are bytesPerLine apart.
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

// The caller supplies equalBounds and factor because float and double images compute them in their
// own precision. When equalBounds is set, factor may be infinite or NaN and is not used.
template <typename T>
void KcIntensityRgbConverterImpl::convertFloating(const T* values, int width, int height, QImage& target,
                                                  double lower, double upper, bool equalBounds, double factor)
{
    const QVector<QRgb>& colours = colorTable();
    const int n = colours.size();
    const QRgb* c = colours.constData();
    prepareTarget(target, width, height);
    uchar* bits = target.bits(); // detached once here; the rows are written through it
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
                // NaN fails both range tests and reaches the isnan branch, which gives it the
                // middle colour instead of an end of the scale. Infinities are caught by the range
                // tests when the bounds are finite.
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

// Returns -1 when the sizes do not fit and nothing may be converted, 1 when lower and upper hold
// bounds newly found for this image, and 0 when the stored bounds passed in by the caller stay in
// force, including after a failed search.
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
    // Either pointer may be null when the caller does not want that bound.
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
    // Only new bounds call for a rebuild here. With absolute or cube bounds the setters have
    // already brought the table up to date.
    if (bounds == 1)
        buildLookupTable(colorMapId, lo, hi);
    prepareTarget(target, width, height);
    const QRgb* table = lut.constData();
    const unsigned short* in = values.constData();
    uchar* bits = target.bits(); // detached once here; the rows are written through it
    const qsizetype stride = target.bytesPerLine();
    // Chosen once per image, so the rows do not repeat the processor check.
    auto* const rowLookup = KCpuDispatch::wideVectors() ? lookupRowWide : lookupRow;
    forRowBlocks(width, height, [=](int first, int end) {
        for (int row = first; row < end; ++row)
            rowLookup(in + qint64(row) * width, width, table, reinterpret_cast<QRgb*>(bits + stride * row));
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
    // The bounds and the current colour map are used directly, so there is no table to keep in
    // step for this type.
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
    // Equal bounds divide by zero here, which the equal-bounds branch of convertFloating makes
    // harmless. Bounds within 10 representable steps count as equal, such as 1 and 1.000001.
    const float factor = float(colorTable().size() - 1) / difference;
    convertFloating(values.constData(), width, height, target, double(lo), double(hi), almostEqualFloat(lo, hi),
                    double(factor));
    reportBounds(lo, hi, lower, upper);
}

void KcIntensityRgbConverterImpl::convert(const QVector<double>& values, int width, int height, QImage& target,
                                          float* lower, float* upper)
{
    // Stored bounds are single precision even for double images; relative bounds replace them in
    // full double precision and are narrowed only for the report.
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
    // In relative mode the next 16-bit conversion rebuilds the table itself, as it finds new
    // bounds.
    if (absoluteFlag == 1 || cubeScopeFlag == 1)
        buildLookupTable(colorMapId, intLower, intUpper);
}

void KcIntensityRgbConverterImpl::setRelativeScale(double fraction)
{
    // NaN fails this test too, and a rejected fraction changes no state. At the top value 0.9999
    // the search asks for 100 / 0.0001 = 1000000 samples, just the full limit.
    if (fraction >= 0.01 && fraction <= 0.9999) {
        absoluteFlag = 0;
        // A cube's range uses the fraction in force when setCubeScope runs, so set the fraction
        // first.
        relativeFraction = fraction;
        return;
    }
    KLOG_FAILURE(QStringLiteral("Invalid scale relative value, out of range [0.01, 0.9999]: ")
                 + QString::number(fraction, 'f', 2));
}

void KcIntensityRgbConverterImpl::setCubeScope(KcCubeCPtr cube)
{
    // A single image has no shared range, so the bounds are again found per image with the full
    // sample limit.
    if (!cube || cube->getImageCount() < 2) {
        cubeScopeFlag = 0;
        sampleCountLimit = fullSampleLimit;
        return;
    }
    cubeScopeFlag = 1;
    // Absolute bounds take precedence and are not overwritten by the cube's range.
    if (absoluteFlag == 0)
        computeCubeRange(cube);
}

void KcIntensityRgbConverterImpl::setAbsoluteScale(float a, float b)
{
    // Sets only the bounds for float and double images; the int overload sets those for 16-bit and
    // int images. The two arguments may come in either order.
    absoluteFlag = 1;
    floatLower = std::min(a, b);
    floatUpper = std::max(a, b);
}

void KcIntensityRgbConverterImpl::setAbsoluteScale(int a, int b)
{
    absoluteFlag = 1;
    intLower = std::min(a, b);
    intUpper = std::max(a, b);
    // Needed here, because convert does not rebuild the table in absolute mode.
    buildLookupTable(colorMapId, intLower, intUpper);
}

template <typename T, typename B>
void KcIntensityRgbConverterImpl::cubeRangeOf(const KcCube* cube, B* lower, B* upper)
{
    // If the cube does not hold samples of type T, the bounds keep their starting values.
    const auto* typed = dynamic_cast<const KcCubeT<T>*>(cube);
    if (!typed)
        return;
    const int images = typed->getImageCount();
    for (int i = 0; i < images; ++i) {
        QVector<T> values;
        // An image that reports a non-zero status is left out of the range.
        if (typed->getImageData(i, values) != 0)
            continue;
        B lo = B(0);
        B hi = B(0);
        // Each image widens the shared range: 10..50 and 20..90 give 10..90. An image whose search
        // fails, such as an empty one, counts as 0..0 and would make that 0..90.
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
    // Shares the sample budget so that the total work stays bounded: 250 images get 4000 samples
    // each. The max keeps one sample per image for huge cubes.
    sampleCountLimit = std::max(1, fullSampleLimit / cube->getImageCount());
    switch (cube->getDataType()) {
    case 0: {
        // The bounds start inverted, so the first image's range replaces both. The other cases do
        // the same with their own limits.
        int lo = INT_MAX, hi = INT_MIN;
        cubeRangeOf<unsigned short>(cube.data(), &lo, &hi);
        intLower = lo;
        intUpper = hi;
        // Only 16-bit images read the lookup table, so the other cases just store their bounds.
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
        // The search runs in double, but the members are float, so the range is narrowed when
        // stored.
        floatLower = narrowToFloat(lo);
        floatUpper = narrowToFloat(hi);
        break;
    }
    default:
        break;
    }
}
