#include "processor/cube/KcProcCubeGaussianFilter.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "processor/KcPlanePipeline.h"
#include "processor/KcSubProcessorLink.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "util/KLog.h"
#include "util/KCpuDispatch.h"

#include <QFuture>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

std::atomic<int> configuredBands {0};

// The row-pass plane: not initialised (every element is written by its band before it is
// read), aligned to huge pages; shared so that tasks left running after an abort keep it.
std::shared_ptr<double> allocatePlane(size_t count)
{
    KPixelBuffer::Block<double> block = KPixelBuffer::allocateBlock<double>(count);
    if (!block)
        return {};
    return std::shared_ptr<double>(block.release(), KPixelBuffer::FreeBlock());
}

// Sample read by tap t at position x of a line of length L. Inside the line the plain
// sample; before its start 2x - t; past its end L - 1 - t (a mirror about the edge sample
// only for the first and last positions).
inline int tapIndex(int x, int t, int length)
{
    const int p = x + t;
    if (p < 0)
        return 2 * x - t;
    if (p > length - 1)
        return length - 1 - t;
    return p;
}

// Smoothed value at position x of a line with any stride, taps summed in ascending order.
inline double convolveAt(const double* line, std::ptrdiff_t stride, int length, int x, const double* w, int h)
{
    double acc = 0.0;
    for (int m = 0; m <= 2 * h; ++m)
        acc += w[m] * line[std::ptrdiff_t(tapIndex(x, m - h, length)) * stride];
    return acc;
}

typedef double Vec4 __attribute__((vector_size(32)));

// Unaligned load of four doubles (a macro: a function returning a vector would change
// the calling convention between the AVX and the default builds).
#define K_LOAD4(p) __extension__({ Vec4 v_; std::memcpy(&v_, (p), sizeof v_); v_; })
#define K_STORE4(p, v) std::memcpy((p), &(v), sizeof(Vec4))

// out[x] = sum over m of w[m] * rows[m][x] for x0 <= x < x1. Both passes use it: the row pass
// with rows[m] = line + m (the taps along the line, outputs shifted by h), the column pass with
// rows[m] the rows
// of the row-pass plane that tap m reads. Each output keeps its own accumulator and adds the
// taps in ascending order, exactly as the scalar rule; vectorising across x and the eight
// independent accumulator chains (which hide the adder's latency) change no result.
K_DISPATCH_AVX2
void weightedSumOfRows(const double* const* rows, const double* w, int taps, int x0, int x1, double* out)
{
    int x = x0;
    for (; x + 32 <= x1; x += 32) {
        Vec4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int m = 0; m < taps; ++m) {
            const Vec4 wm = {w[m], w[m], w[m], w[m]};
            const double* p = rows[m] + x;
            a0 += wm * K_LOAD4(p);
            a1 += wm * K_LOAD4(p + 4);
            a2 += wm * K_LOAD4(p + 8);
            a3 += wm * K_LOAD4(p + 12);
            a4 += wm * K_LOAD4(p + 16);
            a5 += wm * K_LOAD4(p + 20);
            a6 += wm * K_LOAD4(p + 24);
            a7 += wm * K_LOAD4(p + 28);
        }
        K_STORE4(out + x, a0);
        K_STORE4(out + x + 4, a1);
        K_STORE4(out + x + 8, a2);
        K_STORE4(out + x + 12, a3);
        K_STORE4(out + x + 16, a4);
        K_STORE4(out + x + 20, a5);
        K_STORE4(out + x + 24, a6);
        K_STORE4(out + x + 28, a7);
    }
    for (; x + 4 <= x1; x += 4) {
        Vec4 a0 = {0, 0, 0, 0};
        for (int m = 0; m < taps; ++m) {
            const Vec4 wm = {w[m], w[m], w[m], w[m]};
            a0 += wm * K_LOAD4(rows[m] + x);
        }
        K_STORE4(out + x, a0);
    }
    for (; x < x1; ++x) {
        double acc = 0.0;
        for (int m = 0; m < taps; ++m)
            acc += w[m] * rows[m][x];
        out[x] = acc;
    }
}

// Smooths one whole line held contiguously: border positions by the rule, the rest by the
// vectorised loop. taps holds 2h + 1 pointers of scratch space.
void convolveLine(const double* line, int length, const double* w, int h, double* out, const double** taps)
{
    const int tapCount = 2 * h + 1;
    const int interiorEnd = std::max(h, length - h);
    const int lead = std::min(h, length);
    for (int x = 0; x < lead; ++x)
        out[x] = convolveAt(line, 1, length, x, w, h);
    if (interiorEnd > h) {
        // Output x reads line[x - h + m]: with x' = x - h, tap m reads taps[m][x'].
        for (int m = 0; m < tapCount; ++m)
            taps[m] = line + m;
        weightedSumOfRows(taps, w, tapCount, 0, interiorEnd - h, out + h);
    }
    for (int x = std::max(interiorEnd, lead); x < length; ++x)
        out[x] = convolveAt(line, 1, length, x, w, h);
}

// Row pass over the source rows [first, end), smoothed along x; row y is written at
// destination + (y - first) * width.
template <typename Src>
void smoothRows(const Src* samples, int width, const double* w, int h, int first, int end, double* destination)
{
    std::vector<double> line(static_cast<size_t>(width));
    std::vector<const double*> taps(static_cast<size_t>(2 * h + 1));
    for (int y = first; y < end; ++y) {
        const Src* row = samples + std::ptrdiff_t(y) * width;
        double* out = destination + std::ptrdiff_t(y - first) * width;
        if constexpr (std::is_same<Src, double>::value) {
            convolveLine(reinterpret_cast<const double*>(row), width, w, h, out, taps.data());
        } else {
            for (int x = 0; x < width; ++x)
                line[size_t(x)] = static_cast<double>(row[x]); // exact for all four types
            convolveLine(line.data(), width, w, h, out, taps.data());
        }
    }
}

// Column pass for the result rows [start, end): each pixel smoothed along its column of the
// row-pass rows, of which row r is held at rows + (r - rowsFirst) * width, converted to Dst.
// The rows are processed in strips of columns so that the kernel's window of rows stays in
// cache.
template <typename Dst>
void smoothColumns(const double* rowPass, int rowsFirst, int width, int height, const double* w, int h, int start,
                   int end, Dst* output)
{
    constexpr int stripWidth = 256;
    const int taps = 2 * h + 1;
    std::vector<const double*> rows(static_cast<size_t>(taps));
    std::vector<double> buffer(std::is_same<Dst, double>::value ? 0 : static_cast<size_t>(stripWidth));
    for (int x0 = 0; x0 < width; x0 += stripWidth) {
        const int count = std::min(width, x0 + stripWidth) - x0;
        for (int y = start; y < end; ++y) {
            for (int m = 0; m < taps; ++m)
                rows[size_t(m)] = rowPass + std::ptrdiff_t(tapIndex(y, m - h, height) - rowsFirst) * width + x0;
            Dst* outRow = output + std::ptrdiff_t(y) * width + x0;
            if constexpr (std::is_same<Dst, double>::value) {
                weightedSumOfRows(rows.data(), w, taps, 0, count, outRow);
            } else {
                weightedSumOfRows(rows.data(), w, taps, 0, count, buffer.data());
                for (int x = 0; x < count; ++x)
                    outRow[x] = KPixelConversion::toFilterPixel<Dst>(buffer[size_t(x)]);
            }
        }
    }
}

// Rows of result a band smooths at once when both passes run in one task.
int fusedChunkRows(int width)
{
    return std::clamp(262144 / std::max(1, width), 16, 256);
}

// Small kernels are memory-bound: writing the whole row-pass plane and reading it back costs
// more than the arithmetic. For them each band runs both passes over chunks of its rows,
// through a row-pass buffer that stays in cache, recomputing the few rows that neighbouring
// chunks share (at most a quarter more row work). Same values as the two separate passes.
bool fusePasses(int width, int h)
{
    return 8 * h <= fusedChunkRows(width);
}

template <typename Src, typename Dst>
void smoothBandFused(const Src* samples, int width, int height, const double* w, int h, int start, int end,
                     Dst* output)
{
    const int chunk = fusedChunkRows(width);
    // A chunk reads at most its own rows, h above, and h (2h at the first rows) below.
    const size_t capacity = (size_t(chunk) + 3 * size_t(h) + 1) * size_t(width);
    // The thread's own buffer, kept for its next band: the planes of a cube reuse it.
    double* buffer = KPixelBuffer::threadScratch<double>(capacity);
    std::vector<double> fallback;
    if (!buffer)
        fallback.resize(capacity);
    double* rowPass = buffer ? buffer : fallback.data();
    for (int c0 = start; c0 < end; c0 += chunk) {
        const int c1 = std::min(end, c0 + chunk);
        // The row-pass rows this chunk reads: a range, since every row's taps do.
        int lo = height, hi = -1;
        for (int y = c0; y < c1; ++y) {
            for (int t = -h; t <= h; ++t) {
                const int q = tapIndex(y, t, height);
                lo = std::min(lo, q);
                hi = std::max(hi, q);
            }
        }
        smoothRows<Src>(samples, width, w, h, lo, hi + 1, rowPass);
        smoothColumns<Dst>(rowPass, lo, width, height, w, h, c0, c1, output);
    }
}

// Emits a band's progress value unless it lies in the same hundredth as the previous band's:
// about a hundred signals per plane at most, whatever the number of bands.
class ProgressThrottle
{
public:
    bool accept(double value)
    {
        const long bucket = std::lround(std::floor(value * 100.0));
        if (bucket == last)
            return false;
        last = bucket;
        return true;
    }

private:
    long last = -1;
};

} // namespace

namespace {

// A smoothed plane with its source's per-image metadata, metadata and a history entry.
template <typename Dst>
void finishSmoothedPlane(KcImageT<Dst>& dst, const QVector<Dst>& pixels, const KcImageInfo& info,
                         const QMap<QString, QVariant>& infoMap, int softSize)
{
    dst.setData(pixels, info);
    dst.setInfoMap(infoMap);
    QMap<QString, QVariant> parameters;
    parameters.insert("Size", QString::number(softSize));
    dst.addProcessing("Gaussian Filter", parameters);
}

} // namespace

KcProcCubeGaussianFilter::KcProcCubeGaussianFilter()
    : outputType(KDataType::NotSet), maskSize(1), factor(0.5)
{
}

KcProcCubeGaussianFilter::KcProcCubeGaussianFilter(KcCubeCPtr sourceCube, int outputType, const QList<int>& selection,
                                                   int maskSize, double factor)
    : sourceCube(sourceCube), outputType(outputType), selection(selection), maskSize(maskSize), factor(factor)
{
}

KcProcCubeGaussianFilter::~KcProcCubeGaussianFilter()
{
    stopAndWait();
}

void KcProcCubeGaussianFilter::setBandCount(int count)
{
    configuredBands = std::max(0, count);
}

int KcProcCubeGaussianFilter::bandCount()
{
    const int configured = configuredBands;
    if (configured > 0)
        return configured;
    const int ideal = QThread::idealThreadCount();
    return ideal >= 2 ? ideal : 1;
}

qint64 KcProcCubeGaussianFilter::minimumLineLength(int softSize)
{
    const qint64 h = softSize / 2;
    return std::max<qint64>(softSize, 3 * h - 1);
}

QVector<double> KcProcCubeGaussianFilter::gaussianKernel(int softSize, double factor)
{
    if (softSize < 3)
        return {};
    const double d = 2.0 * factor * factor * double(softSize) * double(softSize) / 9.0;
    if (!(d > 0.0))
        return {};
    const int h = softSize / 2;
    QVector<double> w(2 * h + 1);
    double sum = 0.0;
    for (int i = -h; i <= h; ++i) {
        w[i + h] = std::exp(-double(i) * double(i) / d);
        sum += w[i + h];
    }
    for (double& v : w)
        v /= sum;
    return w;
}

template <typename Src, typename Dst>
KError KcProcCubeGaussianFilter::gaussianSoft(const KcImageT<Src>& src, KcImageT<Dst>& dst, int softSize,
                                              double factor)
{
    emit sigProgress(0.0);
    if (softSize < 3) {
        KLOG_FAILURE(QString("gaussianSoft : softSize (%1) should be >= 3.").arg(softSize));
        return KErr::Failure;
    }
    const QSize size = src.getSize();
    const int width = size.width();
    const int height = size.height();
    // Sizes the border rule cannot serve are refused here, whoever the caller.
    const qint64 shortest = minimumLineLength(softSize);
    if (width < shortest || height < shortest) {
        KLOG_FAILURE(QString("gaussianSoft : image size too small (%1 x %2)").arg(width).arg(height));
        return KErr::Failure;
    }
    const QVector<Src> samples = src.getData();
    const qint64 pixelCount = qint64(width) * qint64(height);
    if (samples.size() != pixelCount) {
        KLOG_FAILURE(QString("gaussianSoft : %1 pixels do not fill an image of %2 x %3")
                         .arg(samples.size())
                         .arg(width)
                         .arg(height));
        return KErr::Failure;
    }
    const QVector<double> kernel = gaussianKernel(softSize, factor);
    if (kernel.isEmpty()) {
        KLOG_FAILURE(QString("gaussianSoft : factor (%1) should be > 0.").arg(factor));
        return KErr::Failure;
    }
    const int h = softSize / 2;
    const KcImageInfo info(size, src.getImageInfoMap());
    const QMap<QString, QVariant> infoMap = src.getInfoMap();

    // Tasks that are still running after an abort keep what they use alive through these.
    const bool fused = fusePasses(width, h);
    std::shared_ptr<double> plane;
    if (!fused) {
        plane = allocatePlane(static_cast<size_t>(pixelCount));
        if (!plane) {
            KLOG_FAILURE(QString("gaussianSoft : no memory for an image of %1 x %2").arg(width).arg(height));
            return KErr::Failure;
        }
    }
    auto output = std::make_shared<QVector<Dst>>(uninitialisedPixels<Dst>(int(pixelCount)));
    Dst* outputData = output->data(); // detached once here; the tasks only write through it

    const int n = bandCount();
    const int rowsPerBand = height / n;
    auto bandStart = [rowsPerBand](int b) { return b * rowsPerBand; };
    auto bandEnd = [rowsPerBand, n, height](int b) { return b == n - 1 ? height : (b + 1) * rowsPerBand; };
    QThreadPool* pool = QThreadPool::globalInstance();
    ProgressThrottle throttle;

    // First pass: the rows of each band (or, fused, the whole result of each band).
    QVector<QFuture<void>> futures;
    futures.reserve(n);
    for (int b = 0; b < n; ++b) {
        const int start = bandStart(b), end = bandEnd(b);
        if (fused) {
            futures.append(QtConcurrent::run(pool, [samples, kernel, output, outputData, width, height, h, start, end]() {
                smoothBandFused<Src, Dst>(samples.constData(), width, height, kernel.constData(), h, start, end,
                                          outputData);
            }));
        } else {
            futures.append(QtConcurrent::run(pool, [samples, kernel, plane, width, h, start, end]() {
                smoothRows<Src>(samples.constData(), width, kernel.constData(), h, start, end,
                                plane.get() + std::ptrdiff_t(start) * width);
            }));
        }
    }
    for (int b = 0; b < n; ++b) {
        if (isAbortRequested())
            return KErr::Aborted;
        const double value = double(b) / (2.0 * n);
        if (throttle.accept(value))
            emit sigProgress(value);
        futures[b].waitForFinished();
    }

    // Second pass: the columns of each band, once every row is there.
    futures.clear();
    if (!fused) {
        for (int b = 0; b < n; ++b) {
            const int start = bandStart(b), end = bandEnd(b);
            futures.append(QtConcurrent::run(pool, [kernel, plane, output, outputData, width, height, h, start, end]() {
                smoothColumns<Dst>(plane.get(), 0, width, height, kernel.constData(), h, start, end, outputData);
            }));
        }
    }
    for (int b = 0; b < n; ++b) {
        if (isAbortRequested())
            return KErr::Aborted;
        const double value = double(n + b) / (2.0 * n);
        if (throttle.accept(value))
            emit sigProgress(value);
        if (!fused)
            futures[b].waitForFinished();
    }

    finishSmoothedPlane(dst, *output, info, infoMap, softSize);
    emit sigProgress(1.0);
    return KErr::Ok;
}

template <typename Src, typename Dst>
KError KcProcCubeGaussianFilter::filterCube(const KcCubeT<Src>& source, KcCubeT<Dst>& destination,
                                            QList<int> selection, int maskSize, double factor)
{
    emit sigProgress(0.0);
    KcProcCubeGaussianFilter subFilter;
    KcSubProcessorLink link(this, &subFilter);

    destination.setInfoMap(source.getInfoMap());
    destination.setFilePath(source.getFullPath());

    // An abort that came before the run began ends it before any plane.
    if (isAbortRequested())
        return KErr::Aborted;

    const QVector<double> kernel = gaussianKernel(maskSize, factor);
    const int h = maskSize / 2;
    const int bands = bandCount();

    // Smoothed planes whose bands run both passes at once go through a pipeline: the bands of
    // the next planes are already running while the oldest is finished, so no core waits at
    // the end of a plane, and each thread's row-pass buffer serves plane after plane.
    // Finished in order, each plane reports as a plane smoothed alone does (its step, the
    // values of its bands, 1) and the abort is polled as often; every other plane (copied, or
    // one the plane filter must refuse or smooth in two separate passes) waits for the planes
    // before it and is done as before.
    struct Pending {
        int index;
        QVector<Src> samples;
        std::shared_ptr<QVector<Dst>> output;
        KcImageInfo info;
        QMap<QString, QVariant> infoMap;
    };
    std::deque<Pending> inFlight;
    // As many planes in flight as threads: work queued for every thread even when a plane
    // is a single chunk of rows (see below).
    KcPlanePipeline pipeline(bands, std::max(3, bands));
    const int planeCount = source.getImageCount();
    auto finishOldest = [&]() -> KError {
        pipeline.finishOldest();
        Pending done = std::move(inFlight.front());
        inFlight.pop_front();
        emit sigDescription(QString("Gaussian Filtering (Step %1 of %2)").arg(done.index + 1).arg(planeCount));
        emit sigProgress(0.0);
        ProgressThrottle throttle;
        for (int k = 0; k < 2 * bands; ++k) {
            if (isAbortRequested())
                return KErr::Aborted;
            const double value = double(k) / (2.0 * bands);
            if (throttle.accept(value))
                emit sigProgress(value);
        }
        KcImageT<Dst> out;
        finishSmoothedPlane(out, *done.output, done.info, done.infoMap, maskSize);
        emit sigProgress(1.0);
        if (isAbortRequested())
            return KErr::Aborted;
        destination.appendImage(out);
        return KErr::Ok;
    };
    auto finishAll = [&]() -> KError {
        while (!inFlight.empty()) {
            const KError rc = finishOldest();
            if (rc != KErr::Ok)
                return rc;
        }
        return KErr::Ok;
    };

    const QSet<int> selected(selection.begin(), selection.end());
    for (int i = 0; i < planeCount; ++i) {
        KcImageT<Src> plane;
        const KError read = source.getImage(i, plane);
        if (read != KErr::Ok) {
            const KError rc = finishAll();
            if (rc != KErr::Ok)
                return rc;
            emit sigDescription(QString("Gaussian Filtering (Step %1 of %2)").arg(i + 1).arg(planeCount));
            KLOG_FAILURE(QString("CubeGaussianFilter failure (%1)").arg(read));
            return KErr::Failure;
        }
        const QSize size = plane.getSize();
        const int width = size.width();
        const int height = size.height();
        const qint64 pixelCount = qint64(std::max(0, width)) * qint64(std::max(0, height));
        const bool pipelined = selected.contains(i) && !kernel.isEmpty() && maskSize >= 3
                               && width >= minimumLineLength(maskSize) && height >= minimumLineLength(maskSize)
                               && plane.getData().size() == pixelCount && fusePasses(width, h);
        if (pipelined) {
            if (pipeline.full()) {
                const KError rc = finishOldest();
                if (rc != KErr::Ok)
                    return rc;
            }
            Pending work{i, plane.getData(), std::make_shared<QVector<Dst>>(uninitialisedPixels<Dst>(int(pixelCount))),
                         KcImageInfo(size, plane.getImageInfoMap()), plane.getInfoMap()};
            const Src* samples = work.samples.constData();
            const double* weights = kernel.constData();
            Dst* outputData = work.output->data(); // detached once here; the tasks only write through it
            // One task per chunk of rows that a band smooths at once: with several planes in
            // flight there is work for every thread without cutting a plane into more pieces
            // (each piece recomputes the row-pass rows it shares with its neighbours).
            std::vector<std::function<void()>> tasks;
            const int chunk = fusedChunkRows(width);
            for (int start = 0; start < height; start += chunk) {
                const int end = std::min(height, start + chunk);
                tasks.emplace_back([=]() {
                    smoothBandFused<Src, Dst>(samples, width, height, weights, h, start, end, outputData);
                });
            }
            inFlight.push_back(std::move(work));
            pipeline.start(tasks);
            continue;
        }

        const KError rc = finishAll();
        if (rc != KErr::Ok)
            return rc;
        emit sigDescription(QString("Gaussian Filtering (Step %1 of %2)").arg(i + 1).arg(planeCount));
        KcImageT<Dst> out;
        if (selected.contains(i)) {
            const KError r = subFilter.gaussianSoft<Src, Dst>(plane, out, maskSize, factor);
            if (r == KErr::Aborted)
                return KErr::Aborted;
            if (r != KErr::Ok) {
                KLOG_FAILURE(QString("CubeGaussianFilter failure (%1)").arg(r));
                return r;
            }
        } else {
            const QVector<Src> pixels = plane.getData();
            QVector<Dst> converted = uninitialisedPixels<Dst>(pixels.size());
            const Src* s = pixels.constData();
            Dst* d = converted.data();
            for (int p = 0; p < pixels.size(); ++p)
                d[p] = KPixelConversion::toFilterPixel<Dst>(static_cast<double>(s[p]));
            out.setData(converted, KcImageInfo(plane.getSize(), plane.getImageInfoMap()));
        }
        if (isAbortRequested())
            return KErr::Aborted;
        destination.appendImage(out);
    }
    const KError rc = finishAll();
    if (rc != KErr::Ok)
        return rc;
    QMap<QString, QVariant> parameters;
    parameters.insert("Size", QString::number(maskSize));
    destination.addProcessing("Gaussian Filter", parameters);
    return KErr::Ok;
}

void KcProcCubeGaussianFilter::run()
{
    emit sigDescription(QStringLiteral("Gaussian Filtering"));
    KcCubePtr cube;
    const KError result = KCubeFilterDispatch::intoNewCube(
        sourceCube.data(), outputType, cube, [this](const auto& source, auto& destination) {
            return filterCube(source, destination, selection, maskSize, factor);
        });
    emit sigProcessDone(result, cube);
}

// The instantiation table: every pair of the four pixel types.
#define K_GAUSSIAN_SOFT(Src, Dst)                                                                                   \
    template KError KcProcCubeGaussianFilter::gaussianSoft<Src, Dst>(const KcImageT<Src>&, KcImageT<Dst>&, int,    \
                                                                     double);
#define K_GAUSSIAN_SOFT_ROW(Src)                                                                                    \
    K_GAUSSIAN_SOFT(Src, quint16)                                                                                   \
    K_GAUSSIAN_SOFT(Src, qint32)                                                                                    \
    K_GAUSSIAN_SOFT(Src, float)                                                                                     \
    K_GAUSSIAN_SOFT(Src, double)
K_GAUSSIAN_SOFT_ROW(quint16)
K_GAUSSIAN_SOFT_ROW(qint32)
K_GAUSSIAN_SOFT_ROW(float)
K_GAUSSIAN_SOFT_ROW(double)
#undef K_GAUSSIAN_SOFT_ROW
#undef K_GAUSSIAN_SOFT
