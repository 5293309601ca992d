#include "KuiViewExplorerUtils.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcProcUtilities.h"
#include "processor/cube/KcProcCubePseudoNormFilter.h"
#include "util/KCpuDispatch.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"
#include "processor/image/KFocusMeasure.h"
#include "util/number/KcFitCurve.h"


#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace {

using Row = KuiViewExplorer::t_resultItem;
using Rows = QVector<Row>;

// Calls f with the image's typed pixel vector; false for an unknown pixel type.
template <typename F>
bool withPixels(const KcImage& image, F&& f)
{
    switch (image.getDataType()) {
    case 0:
        f(static_cast<const KcImageT<quint16>&>(image).getData());
        return true;
    case 1:
        f(static_cast<const KcImageT<qint32>&>(image).getData());
        return true;
    case 2:
        f(static_cast<const KcImageT<float>&>(image).getData());
        return true;
    case 3:
        f(static_cast<const KcImageT<double>&>(image).getData());
        return true;
    default:
        return false;
    }
}

QString g6(double v)
{
    return QString::number(v, 'g', 6);
}

struct CameraNoiseState
{
    QVector<double> mean;
    QVector<double> deviationSums;
    QVector<double> stdDevs;
    int frameCount = 0;
    // Held so that the pixel buffer it names cannot be freed and reused by another frame.
    KcImageCPtr lastFrame;
    const void* lastPixels = nullptr;
    QStringList resultTexts;
    int lastSelectionSize = -1;
};

CameraNoiseState& noiseState()
{
    static CameraNoiseState state;
    return state;
}

double medianOfSorted(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Rows gaussRows(const KcImageCPtr& image, const QVector<QPoint>& selection, bool alongX)
{
    const QString section = alongX ? QStringLiteral("Fit Gauss X") : QStringLiteral("Fit Gauss Y");
    const Rows notFound {Row({section, QStringLiteral("Position (px)")}, QStringLiteral("Not found")),
                         Row({section, QStringLiteral("FWHM (px)")}, QStringLiteral("Not found"))};
    const QSize size = image->getSize();
    int xmin = selection.first().x(), xmax = xmin, ymin = selection.first().y(), ymax = ymin;
    for (const QPoint& p : selection) {
        xmin = std::min(xmin, p.x());
        xmax = std::max(xmax, p.x());
        ymin = std::min(ymin, p.y());
        ymax = std::max(ymax, p.y());
    }
    // The box is clipped to the image; a box wholly outside it has nothing to fit.
    xmin = std::max(xmin, 0);
    ymin = std::max(ymin, 0);
    xmax = std::min(xmax, size.width() - 1);
    ymax = std::min(ymax, size.height() - 1);
    if (xmin > xmax || ymin > ymax)
        return notFound;
    QVector<double> profile;
    const bool ok = withPixels(*image, [&](const auto& pixels) {
        if (qint64(pixels.size()) < qint64(size.width()) * size.height())
            return;
        const int outer0 = alongX ? xmin : ymin, outer1 = alongX ? xmax : ymax;
        const int inner0 = alongX ? ymin : xmin, inner1 = alongX ? ymax : xmax;
        for (int o = outer0; o <= outer1; ++o) {
            double sum = 0.0;
            for (int i = inner0; i <= inner1; ++i) {
                const int x = alongX ? o : i;
                const int y = alongX ? i : o;
                sum += double(pixels[x + y * size.width()]);
            }
            profile.append(sum / double(inner1 - inner0 + 1));
        }
    });
    double centre = 0.0, fwhm = 0.0;
    if (!ok || profile.isEmpty() || KcFitCurve::fitGaussianByIndex(profile, &centre, &fwhm) != 0)
        return notFound;
    const double p = (alongX ? xmin : ymin) + centre;
    Rows rows;
    rows.append(Row({section, QStringLiteral("Position (px)")}, QString::number(p, 'f', 2)));
    std::unique_ptr<KcCube> cube(image->toCube());
    const double across = alongX ? (ymin + ymax) * 0.5 : (xmin + xmax) * 0.5;
    double l1 = 0.0, l2 = 0.0;
    const bool hasL1 = cube
        && computeWavelength(cube.get(), 0, alongX ? p : across, alongX ? across : p, &l1) == 0;
    if (hasL1)
        rows.append(Row({section, QStringLiteral("Position (nm)")}, QString::number(l1, 'f', 3)));
    rows.append(Row({section, QStringLiteral("FWHM (px)")}, QString::number(fwhm, 'f', 2)));
    if (hasL1 && computeWavelength(cube.get(), 0, alongX ? p + fwhm : across, alongX ? across : p + fwhm, &l2) == 0)
        rows.append(Row({section, QStringLiteral("FWHM (nm)")}, QString::number(std::abs(l2 - l1), 'f', 3)));
    return rows;
}

} // namespace

namespace {

// A selection's sums or a camera frame are shared out among the cores from 256K pixels on;
// below, the work stays on the calling thread, where it takes less time than waking threads
// would. Above, blocks are small (up to four per thread) so that the threads that wake late on
// a busy machine find blocks left to take and the calling thread does not do them all.
constexpr int viewExplorerParallelFrom = 1 << 18;
constexpr int viewExplorerPixelsPerBlock = 1 << 15;

void viewExplorerRunBlocks(int count, const std::function<void(int, int)>& body)
{
    if (count < viewExplorerParallelFrom)
        body(0, count);
    else
        KParallelBlocks::run(count, viewExplorerPixelsPerBlock, 0, 4, body);
}

// Integer pixels: exact sums in wide integers give the mean and the squared deviations
// without rounding, in one pass and without a division per pixel.
typedef unsigned short U16x16 __attribute__((vector_size(32)));
typedef unsigned short U16x8 __attribute__((vector_size(16)));
typedef unsigned int U32x8 __attribute__((vector_size(32)));
typedef unsigned int U32x4 __attribute__((vector_size(16)));
typedef unsigned long long U64x4 __attribute__((vector_size(32)));

// Sums, sums of squares and extremes of a contiguous stretch of 16-bit pixels, at most 2^20
// of them per call: each 32-bit sum lane then adds at most 2^16 values below 2^16, and each
// square (below 2^32) goes into 64-bit lanes, so every sum is exact in any order.
K_DISPATCH_AVX2
void sumStretchU16(const quint16* p, int n, quint64* sum, quint64* squares, quint16* lo, quint16* hi)
{
    U32x8 s[2] = {};
    U64x4 q[4] = {};
    U16x16 vlo, vhi;
    for (int c = 0; c < 16; ++c) {
        vlo[c] = p[0];
        vhi[c] = p[0];
    }
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        U16x16 v;
        std::memcpy(&v, p + k, sizeof v);
        vlo = v < vlo ? v : vlo;
        vhi = v > vhi ? v : vhi;
        for (int h = 0; h < 2; ++h) {
            U16x8 part;
            std::memcpy(&part, p + k + 8 * h, sizeof part);
            const U32x8 w = __builtin_convertvector(part, U32x8);
            s[h] += w;
            const U32x8 sq = w * w;
            U32x4 low, high;
            std::memcpy(&low, &sq, sizeof low);
            std::memcpy(&high, reinterpret_cast<const char*>(&sq) + sizeof low, sizeof high);
            q[2 * h] += __builtin_convertvector(low, U64x4);
            q[2 * h + 1] += __builtin_convertvector(high, U64x4);
        }
    }
    quint64 total = 0, totalSquares = 0;
    quint16 l = p[0], h = p[0];
    for (; k < n; ++k) {
        total += p[k];
        totalSquares += quint64(p[k]) * p[k];
        l = p[k] < l ? p[k] : l;
        h = p[k] > h ? p[k] : h;
    }
    for (int c = 0; c < 8; ++c)
        total += quint64(s[0][c]) + quint64(s[1][c]);
    for (int c = 0; c < 4; ++c)
        for (int lane = 0; lane < 4; ++lane)
            totalSquares += q[c][lane];
    for (int c = 0; c < 16; ++c) {
        l = vlo[c] < l ? vlo[c] : l;
        h = vhi[c] > h ? vhi[c] : h;
    }
    *sum += total;
    *squares += totalSquares;
    *lo = l < *lo ? l : *lo;
    *hi = h > *hi ? h : *hi;
}

typedef unsigned int U8 __attribute__((vector_size(32))); // wraps, never overflows

// The end of the run of consecutive indices that starts at i, eight indices at a time.
K_DISPATCH_AVX2
int consecutiveRunEnd(const int* indices, int i, int count)
{
    const U8 step = {1, 2, 3, 4, 5, 6, 7, 8};
    int j = i + 1;
    // 32 indices per test: the differences from the expected run are OR-ed and checked once.
    while (j + 32 <= count) {
        const unsigned base = unsigned(indices[j - 1]);
        U8 diff = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int b = 0; b < 4; ++b) {
            U8 v;
            std::memcpy(&v, indices + j + 8 * b, sizeof v);
            diff |= v ^ (base + unsigned(8 * b) + step);
        }
        unsigned any = 0;
        for (int c = 0; c < 8; ++c)
            any |= diff[c];
        if (any != 0)
            break;
        j += 32;
    }
    while (j < count && unsigned(indices[j]) == unsigned(indices[j - 1]) + 1u)
        ++j;
    return j;
}

// Adds the exact sums and extremes of the pixels at indices [first, end) to the totals.
template <typename T, typename Wide>
void viewExplorerAddIntegerSums(const T* pixels, const int* indices, int first, int end, Wide* sum, Wide* squares, T* lo, T* hi)
{
    // Selections are mostly rows of neighbouring pixels: each run of consecutive indices is
    // summed as one contiguous, vectorisable stretch.
    for (int i = first; i < end;) {
        const int j = consecutiveRunEnd(indices, i, end);
        const T* run = pixels + indices[i];
        const int length = j - i;
        if constexpr (std::is_same<T, quint16>::value) {
            for (int done = 0; done < length; done += 1 << 20)
                sumStretchU16(run + done, std::min(1 << 20, length - done), sum, squares, lo, hi);
        } else {
            for (int k = 0; k < length; ++k) {
                const T v = run[k];
                *sum += Wide(v);
                *squares += Wide(v) * Wide(v);
                *lo = v < *lo ? v : *lo;
                *hi = v > *hi ? v : *hi;
            }
        }
        i = j;
    }
}

template <typename T, typename Wide>
KuiSelectionMoments viewExplorerIntegerMoments(const T* pixels, const int* indices, int count)
{
    KuiSelectionMoments m;
    Wide sum = 0;
    Wide squares = 0;
    T lo = pixels[indices[0]];
    T hi = lo;
    // Integer sums and extremes do not depend on the order they are taken in: a large
    // selection is summed in blocks on every core, and the blocks are added up in whatever
    // order they finish with the same exact totals as one pass on one thread.
    std::mutex mutex;
    viewExplorerRunBlocks(count, [&](int first, int end) {
        Wide blockSum = 0;
        Wide blockSquares = 0;
        T blockLo = pixels[indices[first]];
        T blockHi = blockLo;
        viewExplorerAddIntegerSums(pixels, indices, first, end, &blockSum, &blockSquares, &blockLo, &blockHi);
        std::lock_guard<std::mutex> lock(mutex);
        sum += blockSum;
        squares += blockSquares;
        lo = blockLo < lo ? blockLo : lo;
        hi = blockHi > hi ? blockHi : hi;
    });
    const __int128 n = count;
    const __int128 s1 = __int128(sum);
    const __int128 s2 = __int128(squares);
    m.count = count;
    m.mean = double(s1) / double(count);
    // n * m2 = n * sum(v^2) - sum(v)^2, exactly.
    m.m2 = double(n * s2 - s1 * s1) / double(count);
    m.min = double(lo);
    m.max = double(hi);
    return m;
}

// Floating-point pixels: Welford's online update.
template <typename T>
KuiSelectionMoments welfordMoments(const T* pixels, const int* indices, int count)
{
    KuiSelectionMoments m;
    double lo = double(pixels[indices[0]]);
    double hi = lo;
    double mean = 0.0;
    double m2 = 0.0;
    for (int i = 0; i < count; ++i) {
        const double v = double(pixels[indices[i]]);
        const double delta = v - mean;
        mean += delta / double(i + 1);
        m2 += delta * (v - mean);
        if (v < lo)
            lo = v;
        else if (v > hi)
            hi = v;
    }
    m.count = count;
    m.mean = mean;
    m.m2 = m2;
    m.min = lo;
    m.max = hi;
    return m;
}

} // namespace

template <typename T>
KuiSelectionMoments selectionMoments(const T* pixels, const int* indices, int count)
{
    if (count <= 0)
        return KuiSelectionMoments();
    if constexpr (std::is_same<T, quint16>::value)
        return viewExplorerIntegerMoments<T, quint64>(pixels, indices, count); // at most 2^31 squares of 2^32
    else if constexpr (std::is_same<T, qint32>::value)
        return viewExplorerIntegerMoments<T, __int128>(pixels, indices, count);
    else
        return welfordMoments(pixels, indices, count);
}

template KuiSelectionMoments selectionMoments<quint16>(const quint16*, const int*, int);
template KuiSelectionMoments selectionMoments<qint32>(const qint32*, const int*, int);
template KuiSelectionMoments selectionMoments<float>(const float*, const int*, int);
template KuiSelectionMoments selectionMoments<double>(const double*, const int*, int);

void accumulateFrame(const quint16* pixels, int count, int k, double* mean, double* deviationSums)
{
    const double dk = double(k);
    // Every pixel is updated on its own, so a large frame is shared out among the cores in
    // blocks of pixels with the same result.
    viewExplorerRunBlocks(count, [=](int first, int end) {
        for (int i = first; i < end; ++i) {
            const double v = double(pixels[i]);
            const double delta = v - mean[i];
            const double m = mean[i] + delta / dk;
            mean[i] = m;
            deviationSums[i] += delta * (v - m);
        }
    });
}

Rows computeSelectionStats(KcImageCPtr image, QVector<QPoint> selection)
{
    const QString section = QStringLiteral("Selection");
    const QSize size = image->getSize();
    Rows rows;
    withPixels(*image, [&](const auto& pixels) {
        QVector<int> indices;
        indices.reserve(selection.size());
        for (const QPoint& p : selection) {
            const qint64 index = qint64(p.x()) + qint64(p.y()) * size.width();
            if (p.x() >= 0 && p.x() < size.width() && p.y() >= 0 && p.y() < size.height() && index < pixels.size())
                indices.append(int(index));
            else
                KLOG_FAILURE(QStringLiteral("Cannot get pixel value for (%1, %2) position.").arg(p.x()).arg(p.y()));
        }
        const KuiSelectionMoments m = selectionMoments(pixels.constData(), indices.constData(), indices.size());
        using Pixel = typename std::decay_t<decltype(pixels)>::value_type;
        auto extreme = [](double v) {
            return std::is_integral<Pixel>::value ? QString::number(qint64(v)) : g6(v);
        };
        rows.append(Row({section, QStringLiteral("Area")}, QString::number(selection.size())));
        rows.append(Row({section, QStringLiteral("Average")}, g6(m.mean)));
        if (m.count > 1)
            rows.append(Row({section, QStringLiteral("Std Dev.")}, g6(std::sqrt(m.m2 / double(m.count - 1)))));
        // Without any point inside the image there is no extreme to show.
        if (m.count > 0) {
            rows.append(Row({section, QStringLiteral("Min")}, extreme(m.min)));
            rows.append(Row({section, QStringLiteral("Max")}, extreme(m.max)));
        }
    });
    return rows;
}

Rows computeFitGaussX(KcImageCPtr image, QVector<QPoint> selection)
{
    return selection.isEmpty() ? Rows() : gaussRows(image, selection, true);
}

Rows computeFitGaussY(KcImageCPtr image, QVector<QPoint> selection)
{
    return selection.isEmpty() ? Rows() : gaussRows(image, selection, false);
}

void resetCameraNoiseState()
{
    noiseState() = CameraNoiseState();
}

Rows computeCameraNoise(KcImageCPtr image, QPoint pixel, QVector<QPoint> selection, QVector<QVariant> parameters)
{
    QString mode = QStringLiteral("?");
    image->getInfoString(QStringLiteral("Cube/AcqMode"), mode, true);
    // Camera frames are 16-bit; any other pixel type is not a frame to accumulate.
    if (mode != QLatin1String("Camera Preview") || image->getDataType() != 0)
        return {};
    int n = 50;
    if (!parameters.isEmpty())
        n = std::max(2, parameters.first().toInt());
    CameraNoiseState& s = noiseState();
    const QSize size = image->getSize();
    const QVector<quint16> pixels = static_cast<const KcImageT<quint16>&>(*image).getData();
    const int count = pixels.size();
    if (qint64(count) != qint64(size.width()) * size.height() || count == 0)
        return {};
    if (count != s.mean.size() || count != s.deviationSums.size()) {
        s.lastFrame.reset();
        s.lastPixels = nullptr;
        s.frameCount = 0;
        s.mean = QVector<double>(count, 0.0);
        s.deviationSums = QVector<double>(count, 0.0);
        s.stdDevs = QVector<double>(count, 0.0);
    }
    // A copy of the same frame shares its pixel buffer: only a new buffer is a new frame.
    if (pixels.constData() != s.lastPixels) {
        ++s.frameCount;
        s.lastFrame = image;
        s.lastPixels = pixels.constData();
        accumulateFrame(pixels.constData(), count, s.frameCount, s.mean.data(), s.deviationSums.data());
    }
    if (s.frameCount < n) {
        if (s.resultTexts.size() != 4)
            s.resultTexts = QStringList {QStringLiteral("N/A"), QStringLiteral("N/A"), QStringLiteral("N/A"),
                                         QStringLiteral("N/A")};
    } else {
        for (int i = 0; i < count; ++i)
            s.stdDevs[i] = std::sqrt(s.deviationSums[i] / double(s.frameCount - 1));
        const double median = medianOfSorted(s.stdDevs);
        int bad = 0;
        for (double d : s.stdDevs)
            bad += (d > 5.0 * median) + (d < 0.1 * median);
        s.resultTexts = QStringList {g6(median), QStringLiteral("N/A"), QStringLiteral("N/A"), QString::number(bad)};
        s.frameCount = 0;
        s.mean.fill(0.0);
        s.deviationSums.fill(0.0);
    }
    const bool seriesDone = s.resultTexts[0] != QLatin1String("N/A");
    if (selection.isEmpty()) {
        s.resultTexts[1] = QStringLiteral("N/A");
    } else if (seriesDone && (s.frameCount == 0 || selection.size() != s.lastSelectionSize)) {
        QVector<double> values(selection.size(), 0.0);
        for (int i = 0; i < selection.size(); ++i) {
            const qint64 index = qint64(selection[i].y()) * size.width() + selection[i].x();
            if (index >= 0 && index < count)
                values[i] = s.stdDevs[int(index)];
        }
        s.resultTexts[1] = g6(medianOfSorted(values));
        s.lastSelectionSize = selection.size();
    }
    const qint64 pixelIndex = qint64(size.width()) * pixel.y() + pixel.x();
    if (seriesDone && pixelIndex >= 0 && pixelIndex < count)
        s.resultTexts[2] = g6(s.stdDevs[int(pixelIndex)]);
    const QString section = QStringLiteral("Camera Noise");
    return {Row({section, QStringLiteral("Img Count")}, QString::number(s.frameCount)),
            Row({section, QStringLiteral("Img RMS")}, s.resultTexts[0],
                QStringLiteral("Median standard deviation on the whole image")),
            Row({section, QStringLiteral("Selection RMS")}, s.resultTexts[1],
                QStringLiteral("Median standard deviation on the current selection")),
            Row({section, QStringLiteral("Pixel RMS")}, s.resultTexts[2],
                QStringLiteral("Standard deviation on the last clicked pixel")),
            Row({section, QStringLiteral("Bad Pixels")}, s.resultTexts[3],
                QStringLiteral("Pixel with stdDev > 5 x MedianStdDev or with stdDev < .1 x MedianStdDev"))};
}

Rows computeAutoCorrelation(KcImageCPtr image, QVector<QPoint> selection)
{
    const QSize size = image->getSize();
    const int s = 2 * (std::min(size.width(), size.height()) / 20) + 1;
    // Below 20 pixels the smoothing kernel is a single pixel and nothing can be measured.
    if (s <= 1)
        return {};
    KcImageT<double> normalised;
    KcProcCubePseudoNormFilter filter;
    withPixels(*image, [&](const auto& pixels) {
        using Pixel = typename std::decay_t<decltype(pixels)>::value_type;
        filter.pseudoNorm<Pixel, double>(static_cast<const KcImageT<Pixel>&>(*image), normalised, s, 0.5);
    });
    double sharpness = 0.0, sx = 0.0, sy = 0.0;
    if (computeFocusMeasure(&normalised, selection, &sharpness) != 0
        || computeFocusMeasureX(&normalised, selection, &sx) != 0
        || computeFocusMeasureY(&normalised, selection, &sy) != 0)
        return {};
    if (!std::isfinite(sharpness) || !std::isfinite(sx) || !std::isfinite(sy))
        return {};
    const QString section = QStringLiteral("AutoCorrelation");
    return {Row({section, QStringLiteral("Sharpness")}, QString::number(sharpness, 'g', 3)),
            Row({section, QStringLiteral("SharpnessX")}, QString::number(sx, 'g', 3)),
            Row({section, QStringLiteral("SharpnessY")}, QString::number(sy, 'g', 3))};
}

Rows computeResultItems(KcImageCPtr image, QPoint pixel, QVector<QPoint> selection,
                        QMap<KuiViewExplorer::t_computeItem, QVector<QVariant>> set)
{
    Rows rows;
    rows.append(Row({QStringLiteral("Selection")}));
    if (image && set.contains(KuiViewExplorer::SelectionStats) && !selection.isEmpty())
        rows += computeSelectionStats(image, selection);
    rows.append(Row({QStringLiteral("Fit Gauss X")}));
    if (image && set.contains(KuiViewExplorer::FitGaussX) && !selection.isEmpty())
        rows += computeFitGaussX(image, selection);
    rows.append(Row({QStringLiteral("Fit Gauss Y")}));
    if (image && set.contains(KuiViewExplorer::FitGaussY) && !selection.isEmpty())
        rows += computeFitGaussY(image, selection);
    rows.append(Row({QStringLiteral("Camera Noise")}));
    if (image && set.contains(KuiViewExplorer::CamNoise))
        rows += computeCameraNoise(image, pixel, selection, set.value(KuiViewExplorer::CamNoise));
    rows.append(Row({QStringLiteral("AutoCorrelation")}));
    if (image && set.contains(KuiViewExplorer::AutoCorrelation))
        rows += computeAutoCorrelation(image, selection);
    return rows;
}
