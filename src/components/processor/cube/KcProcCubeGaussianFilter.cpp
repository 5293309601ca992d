#include "processor/cube/KcProcCubeGaussianFilter.h"

#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "processor/KcPlanePipeline.h"
#include "processor/KcSubProcessorLink.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "processor/cube/KGaussianBands.h"
#include "util/KLog.h"
#include "util/KProcessors.h"
#include "util/KPoolTask.h"

#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace {

using KGaussianBands::bandRowsFor;
using KGaussianBands::smoothBand;

std::atomic<int> configuredBands {0};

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
    return KProcessors::usable();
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
    auto output = std::make_shared<QVector<Dst>>(uninitialisedPixels<Dst>(int(pixelCount)));
    Dst* outputData = output->data(); // detached once here; the tasks only write through it

    const int n = bandCount();
    const int rowsPerBand = height / n;
    auto bandStart = [rowsPerBand](int b) { return b * rowsPerBand; };
    auto bandEnd = [rowsPerBand, n, height](int b) { return b == n - 1 ? height : (b + 1) * rowsPerBand; };
    QThreadPool* pool = QThreadPool::globalInstance();
    ProgressThrottle throttle;

    // Each band runs both passes over its rows; the progress still counts a row pass and a
    // column pass per band, the second half once every band is over.
    QVector<KPoolTask> futures;
    futures.reserve(n);
    for (int b = 0; b < n; ++b) {
        const int start = bandStart(b), end = bandEnd(b);
        // The task lets go of the result as soon as its band is done: the pool may delete the
        // task itself only later, and a result held there would stay in memory beside the
        // next plane's.
        futures.append(KPoolTask::run(pool, [samples, kernel, output, outputData, width, height, h, start,
                                             end]() mutable {
            smoothBand<Src, Dst>(samples.constData(), width, height, kernel.constData(), h, start, end, outputData);
            output.reset();
        }));
    }
    for (int b = 0; b < n; ++b) {
        if (isAbortRequested())
            return KErr::Aborted;
        const double value = double(b) / (2.0 * n);
        if (throttle.accept(value))
            emit sigProgress(value);
        futures[b].wait();
    }
    for (int b = 0; b < n; ++b) {
        if (isAbortRequested())
            return KErr::Aborted;
        const double value = double(n + b) / (2.0 * n);
        if (throttle.accept(value))
            emit sigProgress(value);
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

    // Smoothed planes go through a pipeline: the bands of the next planes are already running
    // while the oldest is finished, so no core waits at the end of a plane, and each thread's
    // buffers serve plane after plane. Finished in order, each plane reports as a plane
    // smoothed alone does (its step, the values of its bands, 1) and the abort is polled as
    // often; every other plane (copied, or one the plane filter must refuse) waits for the
    // planes before it and is done as before.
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
    const KMemoryBudget::WorkRef run = KMemoryBudget::currentWork();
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
                               && plane.getData().size() == pixelCount;
        if (pipelined) {
            if (pipeline.full()) {
                const KError rc = finishOldest();
                if (rc != KErr::Ok)
                    return rc;
            }
            Pending work{i, plane.getData(), std::make_shared<QVector<Dst>>(uninitialisedPixels<Dst>(int(pixelCount))),
                         KcImageInfo(size, plane.getImageInfoMap()), plane.getInfoMap()};
            // The plane is taken band by band, each band as the task that writes it brings its
            // pages into memory, before it writes them (and not again when the plane joins the
            // result). A fresh block is not in memory until written: taken whole when made, the
            // planes in flight would stand counted while the system still read their memory as
            // free, and a second check would admit work into it.
            const Src* samples = work.samples.constData();
            const double* weights = kernel.constData();
            Dst* outputData = work.output->data(); // detached once here; the tasks only write through it
            // One task per chunk of rows that a band smooths at once: with several planes in
            // flight there is work for every thread without cutting a plane into more bands
            // (each band recomputes the row-pass rows it shares with its neighbours).
            std::vector<std::function<void()>> tasks;
            const int chunk = bandRowsFor(width, h);
            for (int start = 0; start < height; start += chunk) {
                const int end = std::min(height, start + chunk);
                tasks.emplace_back([=]() {
                    Dst* band = outputData + qint64(start) * width;
                    run.freshPixelsMade(band, qint64(end - start) * width * qint64(sizeof(Dst)));
                    smoothBand<Src, Dst>(samples, width, height, weights, h, start, end, outputData);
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

void KcProcCubeGaussianFilter::process()
{
    emit sigDescription(QStringLiteral("Gaussian Filtering"));
    KcCubePtr cube;
    const KError result = KCubeFilterDispatch::intoNewCube(
        sourceCube.data(), outputType, cube, [this](const auto& source, auto& destination) {
            return filterCube(source, destination, selection, maskSize, factor);
        });
    emit sigProcessDone(result, cube);
}

qint64 KcProcCubeGaussianFilter::resultBytes() const
{
    return cubeBytes(sourceCube.data(), outputType);
}

qint64 KcProcCubeGaussianFilter::workingBytes() const
{
    const KcCube* source = sourceCube.data();
    if (!source)
        return 0;
    const int planeCount = source->getImageCount();
    const qint64 records = recordBytes(planeCount);
    if (gaussianKernel(maskSize, factor).isEmpty())
        return records; // no plane is smoothed
    // The planes smoothed in the pipeline: each hands its rows out in chunks, and every thread
    // that takes a chunk keeps its buffers until the run ends: those of the pipeline's pool
    // (one per band) and the run's own, which smooths a chunk no pool thread has begun when it
    // waits for its plane.
    const int h = maskSize / 2;
    const qint64 shortest = minimumLineLength(maskSize);
    const QSet<int> selected(selection.begin(), selection.end());
    qint64 tasks = 0;
    qint64 scratch = 0;
    for (int i : selected) {
        QSize size;
        if (i < 0 || i >= planeCount || source->getImageSize(i, size) != KErr::Ok || size.width() < shortest
            || size.height() < shortest)
            continue;
        const int chunk = bandRowsFor(size.width(), h);
        tasks += (size.height() + chunk - 1) / chunk;
        scratch = std::max(scratch, bandScratchBytes(size.width(), maskSize));
    }
    return records + std::min<qint64>(qint64(bandCount()) + 1, tasks) * scratch;
}

qint64 KcProcCubeGaussianFilter::resultPlanePixels() const
{
    return largestPlanePixels(sourceCube.data());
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
