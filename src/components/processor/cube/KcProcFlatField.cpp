#include "KcProcFlatField.h"

#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "util/KCpuDispatch.h"
#include "util/KParallelBlocks.h"
#include "util/KRankSelect.h"
#include "util/KLog.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <vector>

namespace {

inline float toFloat(double v)
{
    return KcImageT<float>::fromDouble(v);
}

// Element of rank n / 2 of the n values (the upper middle one for an even count), NaNs
// ranked after every number.
template <typename T>
double flatFieldMedian(const T* values, int n)
{
    return n > 0 ? KRankSelect::select(values, size_t(n), size_t(n) / 2) : 0.0;
}

// Sums over the frames of one block of pixels, in integers: a 16-bit pixel's square is below
// 2^32, so one frame adds exactly and a 32-bit sum of pixels holds up to 65537 frames. The
// levels of the frames are 0 or 1, so the sum of level x pixel is the sum over the frames at
// level 1. The loops are written to be vectorised.
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=dynamic")

K_DISPATCH_AVX2
void flatFieldAddFrame(const quint16* __restrict p, quint32* __restrict sv, quint64* __restrict sv2, int count)
{
    for (int j = 0; j < count; ++j) {
        const quint32 v = p[j];
        sv[j] += v;
        sv2[j] += quint64(v * v);
    }
}

K_DISPATCH_AVX2
void flatFieldAddLevelOneFrame(const quint16* __restrict p, quint32* __restrict sv, quint32* __restrict sxv,
                      quint64* __restrict sv2, int count)
{
    for (int j = 0; j < count; ++j) {
        const quint32 v = p[j];
        sv[j] += v;
        sxv[j] += v;
        sv2[j] += quint64(v * v);
    }
}

// Moves a run of frames' 32-bit sums into the 64-bit totals and clears them.
K_DISPATCH_AVX2
void flatFieldCarrySums(quint32* __restrict sv, quint32* __restrict sxv, quint64* __restrict totalV,
               quint64* __restrict totalXV, int count)
{
    for (int j = 0; j < count; ++j) {
        totalV[j] += sv[j];
        totalXV[j] += sxv[j];
        sv[j] = 0;
        sxv[j] = 0;
    }
}

// Per pixel, from its sums over the n frames: the line through its values against the
// levels (slope and intercept, kept in the gain and offset maps for now) and its correlation.
K_DISPATCH_AVX2
void flatFieldFitLines(const quint64* __restrict sv, const quint64* __restrict sxv, const quint64* __restrict sv2,
                       int count, double n, double sumX, double bx, float* __restrict slope,
                       float* __restrict intercept, double* __restrict corr)
{
    for (int j = 0; j < count; ++j) {
        const double v = double(sv[j]);
        const double covariance = double(sxv[j]) - sumX * v / n;
        const float g = toFloat(covariance / bx);
        slope[j] = g;
        intercept[j] = toFloat((v - double(g) * sumX) / n);
        const double d = (double(sv2[j]) - v * v / n) * bx;
        corr[j] = d == 0.0 ? 0.0 : covariance / std::sqrt(d);
    }
}

// Slopes and intercepts [first, end) to gains and offsets: every pixel then responds like
// the median pixel.
K_DISPATCH_AVX2
void flatFieldSlopesToGains(float* __restrict gain, float* __restrict offset, int first, int end,
                            double medianSlope, double medianIntercept)
{
    for (int j = first; j < end; ++j) {
        const float g = toFloat(medianSlope / double(gain[j]));
        offset[j] = toFloat(medianIntercept - double(offset[j]) * double(g));
        gain[j] = g;
    }
}

#pragma GCC pop_options

// Frames summed in 32 bits before a carry into the 64-bit totals (65535 x 65536 < 2^32).
const int kFlatFieldFramesPerCarry = 65536;

// Runs body(first, end) over the pixels [0, n) in blocks on every core: for the loops that
// treat each pixel alone, whose results do not depend on the split.
template <typename Body>
void forPixelBlocks(int n, const Body& body)
{
    KParallelBlocks::run(n, 1 << 18, 0, body);
}

// A map the run fills whole: kept when it already has the size and is not shared with a
// result handed out, else fresh memory in huge pages, left uninitialised.
template <typename T>
void prepareMap(QVector<T>& map, int count)
{
    if (map.size() != count || !map.isDetached())
        map = uninitialisedPixels<T>(count);
}

// Pixels per block of the sums: the block's three accumulators stay in the cache while
// every frame streams through it once.
const int kBlockPixels = 4096;

const int farAway = INT_MAX;

// Least change of the median pixel from the first half of the images to the second, in units
// of its frames' noise (the spread of its values about the two level means), for the halves
// to count as two illumination levels.
const double kMinimumLevelSeparation = 1.0;

// The change of a pixel between the halves over its frames' noise, from its correlation m
// with the levels over n images: slope / sigma = m sqrt((n - 2) / ((1 - m^2) Bx)). It rises
// with m, so the median correlation gives the median pixel's ratio. Infinite for levels
// that differ without noise.
double levelSeparation(double m, int n, double bx)
{
    const double unexplained = std::max(0.0, 1.0 - m * m);
    if (unexplained == 0.0)
        return m > 0 ? HUGE_VAL : -HUGE_VAL;
    return m * std::sqrt(double(n - 2) / (unexplained * bx));
}

} // namespace

KcProcFlatField::KcProcFlatField(KcCubeCPtr flatCube, double gainThreshold, double offsetThreshold,
                                 double noiseThreshold)
    : cube(flatCube), current{gainThreshold, offsetThreshold, noiseThreshold}
{
    connect(this, &QThread::finished, this, &KcProcFlatField::slotRunFinished);
}

KcProcFlatField::~KcProcFlatField()
{
    stopAndWait();
}

void KcProcFlatField::setBadPixelThresholds(double gain, double noise, double offset)
{
    {
        QMutexLocker lock(&thresholdMutex);
        current = Thresholds{gain, offset, noise};
    }
    thresholdsChanged.store(true);
}

KcProcFlatField::Thresholds KcProcFlatField::thresholds() const
{
    QMutexLocker lock(&thresholdMutex);
    return current;
}

QString KcProcFlatField::failureReason() const
{
    QMutexLocker lock(&thresholdMutex);
    return reason;
}

void KcProcFlatField::setFailureReason(const QString& text)
{
    QMutexLocker lock(&thresholdMutex);
    reason = text;
}

void KcProcFlatField::slotRunFinished()
{
    // setBadPixelThresholds may have come after the run's last look at the flag, while the
    // thread was still ending (a start() then does nothing): run again for it.
    if (thresholdsChanged.load() && lastResult.load() != KErr::Aborted && !isAbortRequested())
        start();
}

bool KcProcFlatField::procFlatField(const Thresholds& t)
{
    bool ok = true;
    if (t.gain < 0 && t.offset < 0 && t.noise < 0) {
        KLOG_FAILURE(QStringLiteral("ProcFlatField failure, badPixel Threshold elements should be over 0"));
        setFailureReason(QStringLiteral("The bad-pixel thresholds must not all be negative."));
        ok = false;
    }
    if (!cube || cube->getImageCount() < 2) {
        KLOG_FAILURE(QStringLiteral("CreateFlatField failure, need more images in the cube"));
        setFailureReason(QStringLiteral("The cube must hold at least two images."));
        ok = false;
    } else if (!dynamic_cast<const KcCubeT<quint16>*>(cube.data())) {
        KLOG_FAILURE(QStringLiteral("CreateFlatField failure, the cube must hold unsigned 16-bit images"));
        setFailureReason(QStringLiteral("The cube must hold unsigned 16-bit camera images."));
        ok = false;
    }
    return ok;
}

KError KcProcFlatField::initGeometry()
{
    QSize size;
    const KError rc = cube->getImageSize(0, size);
    if (rc != 0) {
        KLOG_FAILURE(QStringLiteral("CreateFlatField failure, cannot get image size (") + QString::number(rc)
                     + QStringLiteral(")"));
        setFailureReason(QStringLiteral("The size of the cube's first image cannot be read."));
        return rc;
    }
    const qint64 n = qint64(size.width()) * qint64(size.height());
    if (size.width() <= 0 || size.height() <= 0 || n > INT_MAX) {
        const QString text = QStringLiteral("CreateFlatField failure, invalid image size (%1 x %2)")
                                 .arg(size.width())
                                 .arg(size.height());
        KLOG_FAILURE(text);
        setFailureReason(text);
        return KErr::Failure;
    }
    width = size.width();
    height = size.height();
    pixelCount = int(n);
    imageCount = cube->getImageCount();
    geometryKnown = true;
    return 0;
}

void KcProcFlatField::allocateMaps()
{
    // The sums write every pixel of the first three. The others start at zero: an aborted
    // replacement search leaves part of its map as it was, and a bad-pixel pass may never come.
    prepareMap(gainMap, pixelCount);
    prepareMap(offsetMap, pixelCount);
    prepareMap(correlation, pixelCount);
    prepareMap(replacementMap, pixelCount);
    int* replacement = replacementMap.data();
    forPixelBlocks(pixelCount, [replacement](int first, int end) { std::fill(replacement + first, replacement + end, 0); });
    for (QVector<float>* score : {&gainScore, &offsetScore, &noiseScore}) {
        prepareMap(*score, pixelCount);
        float* data = score->data();
        forPixelBlocks(pixelCount, [data](int first, int end) { std::fill(data + first, data + end, 0.0f); });
    }
}

KError KcProcFlatField::createFlatField()
{
    emit sigDescription(QStringLiteral("Flat Field Map Computation"));
    emit sigProgress(0.0);

    const int N = pixelCount;
    const int n = imageCount;
    const auto* typed = static_cast<const KcCubeT<quint16>*>(cube.data());

    // The frames' pixel vectors are shared with the cube, not copied.
    QVector<QVector<quint16>> frames(n);
    std::vector<double> level(size_t(n), 0.0);
    double sumX = 0.0, sumX2 = 0.0;
    for (int i = 0; i < n; ++i) {
        QSize size;
        if (typed->getImageSize(i, size) != 0 || typed->getImageData(i, frames[i]) != 0) {
            KLOG_FAILURE(QStringLiteral("CreateFlatField failure, cannot get image (") + QString::number(i)
                         + QStringLiteral(")"));
            setFailureReason(QStringLiteral("Image %1 of the cube cannot be read.").arg(i));
            return KErr::Failure;
        }
        // Every frame is read over the first frame's pixels: a different size would mix
        // rows or read past its end.
        if (size != QSize(width, height) || frames[i].size() < N) {
            KLOG_FAILURE(QStringLiteral("CreateFlatField failure, image (%1) size differs from the first image")
                             .arg(i));
            setFailureReason(QStringLiteral("Image %1 of the cube is not of the first image's size.").arg(i));
            return KErr::Failure;
        }
        const double x = i >= n / 2 ? 1.0 : 0.0;
        level[size_t(i)] = x;
        sumX += x;
        sumX2 += x * x;
    }
    const double bx = sumX2 - sumX * sumX / n;

    // Per pixel, over the frames in order: sums of v, v^2 and x v, then the line through
    // the pixel's values against the levels (slope, intercept) and its correlation. Blocks
    // of pixels are independent, so they run on the thread pool; each pixel's arithmetic is
    // the same whichever thread does it.
    float* gain = gainMap.data();
    float* offset = offsetMap.data();
    double* corr = correlation.data();
    const QVector<quint16>* frameData = frames.constData();
    const double* levels = level.data();
    const int blocks = (N + kBlockPixels - 1) / kBlockPixels;
    const int progressEvery = std::max(1, blocks / 60);
    std::atomic<int> blocksDone{0};
    // Per block: 32-bit sums of v and x v for up to kFlatFieldFramesPerCarry frames, carried into
    // 64-bit totals; 64-bit sums of v^2. Integer sums are exact, so each converts to the
    // double the frame-by-frame double sums gave (exact too while n v^2 stays below 2^53,
    // that is for any cube of up to two million frames).
    struct BlockSums {
        std::vector<quint32> sv, sxv;
        std::vector<quint64> totalV, totalXV, sv2;
        BlockSums()
            : sv(kBlockPixels), sxv(kBlockPixels), totalV(kBlockPixels), totalXV(kBlockPixels), sv2(kBlockPixels)
        {
        }
    };
    auto sumBlock = [=, &blocksDone](int block, BlockSums& s) {
        const int first = block * kBlockPixels;
        const int count = std::min(kBlockPixels, N - first);
        std::fill_n(s.sv.begin(), count, 0u);
        std::fill_n(s.sxv.begin(), count, 0u);
        std::fill_n(s.totalV.begin(), count, quint64(0));
        std::fill_n(s.totalXV.begin(), count, quint64(0));
        std::fill_n(s.sv2.begin(), count, quint64(0));
        for (int i = 0; i < n; ++i) {
            const quint16* p = frameData[i].constData() + first;
            if (levels[i] != 0.0)
                flatFieldAddLevelOneFrame(p, s.sv.data(), s.sxv.data(), s.sv2.data(), count);
            else
                flatFieldAddFrame(p, s.sv.data(), s.sv2.data(), count);
            if ((i + 1) % kFlatFieldFramesPerCarry == 0 || i + 1 == n)
                flatFieldCarrySums(s.sv.data(), s.sxv.data(), s.totalV.data(), s.totalXV.data(), count);
        }
        flatFieldFitLines(s.totalV.data(), s.totalXV.data(), s.sv2.data(), count, double(n), sumX, bx,
                          gain + first, offset + first, corr + first);
        const int done = blocksDone.fetch_add(1) + 1;
        if (done % progressEvery == 0)
            emit sigProgress(0.6 * done / blocks);
    };
    // Runs of blocks, claimed one at a time, several per thread so that a thread held up
    // elsewhere leaves its share to the others.
    KParallelBlocks::run(blocks, 1, 0, 4, [&sumBlock](int firstBlock, int endBlock) {
        BlockSums sums;
        for (int b = firstBlock; b < endBlock; ++b)
            sumBlock(b, sums);
    });
    frames.clear();

    if (isAbortRequested())
        return KErr::Aborted;
    emit sigProgress(0.6);

    if (isAbortRequested())
        return KErr::Aborted;
    emit sigProgress(0.7);
    const double medianSlope = flatFieldMedian(gain, N);
    const double medianIntercept = flatFieldMedian(offset, N);
    medianCorrelation = flatFieldMedian(corr, N);

    // Every gain is the median slope over the pixel's own: a median pixel that does not
    // change between the halves gives gains of 0 / 0 (or of noise over noise), and a camera
    // corrected with them reads 0. With two images no noise can be told from the change.
    const double separation = levelSeparation(medianCorrelation, n, bx);
    if (!std::isfinite(medianSlope) || medianSlope == 0.0
        || (n > 2 && !(std::fabs(separation) >= kMinimumLevelSeparation))) {
        const QString noise = n > 2 ? QStringLiteral(" (%1 times its noise)").arg(std::fabs(separation), 0, 'g', 3)
                                    : QString();
        const QString text =
            QStringLiteral("The two illumination levels do not differ beyond the frames' noise: from the first "
                           "half of the images to the second, the median pixel changes by %1 counts%2. The second "
                           "half must be taken with more light, or a longer exposure, than the first.")
                .arg(medianSlope, 0, 'g', 4)
                .arg(noise);
        KLOG_FAILURE(QStringLiteral("CreateFlatField failure, ") + text);
        setFailureReason(text);
        return LevelsNotSeparated;
    }

    if (isAbortRequested())
        return KErr::Aborted;
    emit sigProgress(0.8);
    forPixelBlocks(N, [=](int first, int end) {
        flatFieldSlopesToGains(gain, offset, first, end, medianSlope, medianIntercept);
    });

    if (isAbortRequested())
        return KErr::Aborted;
    emit sigProgress(0.9);
    // Working memory of the last two medians: a huge-page block, or a vector when none is left.
    KPixelBuffer::Block<float> scratchBlock = KPixelBuffer::allocateBlock<float>(size_t(N));
    std::vector<float> scratchFallback;
    if (!scratchBlock)
        scratchFallback.resize(size_t(N));
    float* scratch = scratchBlock ? scratchBlock.get() : scratchFallback.data();
    forPixelBlocks(N, [=](int first, int end) {
        for (int j = first; j < end; ++j)
            scratch[j] = toFloat(std::fabs(double(gain[j]) - 1.0));
    });
    statisticB = flatFieldMedian(scratch, N);
    forPixelBlocks(N, [=](int first, int end) {
        for (int j = first; j < end; ++j)
            scratch[j] = std::fabs(offset[j]);
    });
    statisticA = flatFieldMedian(scratch, N);

    if (isAbortRequested())
        return KErr::Aborted;
    emit sigProgress(1.0);
    flatFieldDone = true;
    return 0;
}

KError KcProcFlatField::computeBadPixelMap(const Thresholds& t)
{
    emit sigDescription(QStringLiteral("Bad Pixels Map Computation"));
    emit sigProgress(0.0);

    const int N = pixelCount;
    const double m = medianCorrelation;
    const double noiseLimit = (1.0 - m) * (m - t.noise);
    const double gainTolerance = t.gain * statisticB;
    const double offsetTolerance = t.offset * statisticA;
    const float* gain = gainMap.constData();
    const float* offset = offsetMap.constData();
    const double* corr = correlation.constData();

    // A pixel whose gain is not a positive number or whose offset is not a number cannot be
    // corrected, only replaced, whatever the thresholds: a camera would turn it into 0 or
    // garbage. Such a pixel fails the gain test.
    auto uncorrectable = [](double g, double o) { return !(g > 0.0 && g < HUGE_VAL && std::isfinite(o)); };
    std::vector<char> bad(size_t(N), 0);
    char* badData = bad.data();
    forPixelBlocks(N, [=](int first, int end) {
        for (int j = first; j < end; ++j) {
            const double g = gain[j];
            badData[j] = g < 1.0 - gainTolerance || g > 1.0 + gainTolerance
                         || std::fabs(double(offset[j])) > offsetTolerance || corr[j] < noiseLimit
                         || uncorrectable(g, offset[j]);
        }
    });
    if (isAbortRequested())
        return KErr::Aborted;
    emit sigProgress(0.5);

    float* gScore = gainScore.data();
    float* nScore = noiseScore.data();
    float* oScore = offsetScore.data();
    const char* isBad = bad.data();
    forPixelBlocks(N, [=](int first, int end) {
        for (int j = first; j < end; ++j) {
            if (isBad[j]) {
                gScore[j] = uncorrectable(gain[j], offset[j])
                                ? HUGE_VALF
                                : toFloat(std::fabs(1.0 - double(gain[j])) / gainTolerance);
                nScore[j] = toFloat(corr[j] / noiseLimit);
                oScore[j] = toFloat(std::fabs(double(offset[j])) / offsetTolerance);
            } else {
                // A pixel that was bad with earlier thresholds loses its scores.
                gScore[j] = 0.0f;
                nScore[j] = 0.0f;
                oScore[j] = 0.0f;
            }
        }
    });
    if (!findReplacementPixels(bad, width, replacementMap.data(), [this] { return isAbortRequested(); }))
        return KErr::Aborted;
    emit sigProgress(1.0);
    return thresholdsChanged.load() ? ThresholdsChanged : 0;
}

namespace {

// What the search of a band of rows needs from the other rows: the last good pixel above it
// and, per column, the row of the last good pixel above it; the first good pixel after it and,
// per column, the first good row below it (of the whole rows).
struct FlatFieldReplacementStart {
    int lastGood = -1;
    std::vector<int> lastRowAbove;
    int nextGoodAfter = 0;
    std::vector<int> nextRowAfter;
};

// The search over pixels [first, end) (whole rows from `first`), from what the other rows
// give. The nearest good pixel in each direction is tracked while the pixels are visited in
// order (pointers that only move forward, last good pixels seen), so the pass stays linear
// in the band's size even when nearly every pixel is bad: a forward pointer that runs off
// the band takes the first good pixel after it. The choice is the one of the search at
// growing distance.
bool flatFieldSearchBand(const std::vector<char>& bad, int w, int first, int end,
                           FlatFieldReplacementStart start, int* replacement, const std::function<bool()>& stop)
{
    const int N = int(bad.size());
    const int h = N / w;
    const int limitRow = std::min(h, (end + w - 1) / w); // rows of the band below which `below` walks
    std::vector<int> nextRowBelow(size_t(w), 0); // per column: candidate row of the next good pixel below
    std::vector<int>& lastRowAbove = start.lastRowAbove; // per column: row of the last good pixel seen
    int nextGood = 0;                 // candidate index of the next good pixel
    int lastGood = start.lastGood;    // index of the last good pixel seen
    for (int j = first; j < end; ++j) {
        const int row = j / w;
        const int column = j - row * w;
        replacement[j] = j;
        if (!bad[size_t(j)]) {
            lastRowAbove[size_t(column)] = row;
            lastGood = j;
        } else {
            int& below = nextRowBelow[size_t(column)];
            if (below <= row)
                below = row + 1;
            while (below < limitRow && bad[size_t(below) * size_t(w) + size_t(column)])
                ++below;
            if (below == limitRow)
                below = start.nextRowAfter[size_t(column)];
            if (nextGood <= j)
                nextGood = j + 1;
            while (nextGood < end && bad[size_t(nextGood)])
                ++nextGood;
            if (nextGood == end)
                nextGood = start.nextGoodAfter;

            const int kBelow = below < h ? below - row : farAway;
            const int kRight = nextGood < N ? nextGood - j : farAway;
            const int kAbove = lastRowAbove[size_t(column)] >= 0 ? row - lastRowAbove[size_t(column)] : farAway;
            const int kLeft = lastGood >= 0 ? j - lastGood : farAway;
            int k = kBelow;
            int chosen = kBelow != farAway ? j + kBelow * w : j;
            if (kRight < k) {
                k = kRight;
                chosen = nextGood;
            }
            if (kAbove < k) {
                k = kAbove;
                chosen = j - kAbove * w;
            }
            if (kLeft < k) {
                k = kLeft;
                chosen = lastGood;
            }
            replacement[j] = chosen;
        }
        // Once a row: often enough to stop at once, rarely enough to cost nothing.
        if (column == w - 1 && stop())
            return false;
    }
    return true;
}

// Maps of fewer pixels are searched on the calling thread alone.
const int kFlatFieldParallelReplacementPixels = 1 << 18;

} // namespace

bool KcProcFlatField::findReplacementPixels(const std::vector<char>& bad, int width, int* replacement,
                                            const std::function<bool()>& aborted)
{
    const int N = int(bad.size());
    const int w = width;
    if (w <= 0 || N == 0)
        return true;
    const int rows = (N + w - 1) / w; // a last partial row counts as a row
    const int bands = N >= kFlatFieldParallelReplacementPixels ? std::min(rows, 4 * KParallelBlocks::threadCount()) : 1;
    auto bandStart = [&](int b) { return int(qint64(rows) * b / bands) * w; };
    auto bandEnd = [&](int b) { return std::min(N, int(qint64(rows) * (b + 1) / bands) * w); };

    // The start of each band from the good pixels of the others: each band's own first and
    // last (in parallel), carried down and up in order. Only whole rows have pixels below.
    const int h = N / w;
    std::vector<FlatFieldReplacementStart> starts(static_cast<size_t>(bands));
    for (FlatFieldReplacementStart& s : starts) {
        s.lastRowAbove.assign(size_t(w), -1);
        s.nextGoodAfter = N;
        s.nextRowAfter.assign(size_t(w), h);
    }
    if (bands > 1) {
        // Per band: its first and last good pixel, and per column its first and last good row.
        std::vector<FlatFieldReplacementStart> own(static_cast<size_t>(bands));
        KParallelBlocks::run(bands, 1, 0, [&](int firstBand, int endBand) {
            for (int b = firstBand; b < endBand; ++b) {
                FlatFieldReplacementStart& o = own[size_t(b)];
                o.lastRowAbove.assign(size_t(w), -1);
                o.nextGoodAfter = -1;
                o.nextRowAfter.assign(size_t(w), -1);
                for (int j = bandEnd(b) - 1; j >= bandStart(b); --j)
                    if (!bad[size_t(j)]) {
                        if (o.lastGood < 0)
                            o.lastGood = j;
                        o.nextGoodAfter = j;
                        if (o.lastRowAbove[size_t(j % w)] < 0)
                            o.lastRowAbove[size_t(j % w)] = j / w;
                        if (j / w < h)
                            o.nextRowAfter[size_t(j % w)] = j / w;
                    }
            }
        });
        for (int b = 1; b < bands; ++b) {
            const FlatFieldReplacementStart& above = starts[size_t(b - 1)];
            const FlatFieldReplacementStart& inBand = own[size_t(b - 1)];
            FlatFieldReplacementStart& s = starts[size_t(b)];
            s.lastGood = inBand.lastGood >= 0 ? inBand.lastGood : above.lastGood;
            for (int c = 0; c < w; ++c)
                s.lastRowAbove[size_t(c)] = inBand.lastRowAbove[size_t(c)] >= 0 ? inBand.lastRowAbove[size_t(c)]
                                                                                   : above.lastRowAbove[size_t(c)];
        }
        for (int b = bands - 2; b >= 0; --b) {
            const FlatFieldReplacementStart& below = starts[size_t(b + 1)];
            const FlatFieldReplacementStart& inBand = own[size_t(b + 1)];
            FlatFieldReplacementStart& s = starts[size_t(b)];
            s.nextGoodAfter = inBand.nextGoodAfter >= 0 ? inBand.nextGoodAfter : below.nextGoodAfter;
            for (int c = 0; c < w; ++c)
                s.nextRowAfter[size_t(c)] = inBand.nextRowAfter[size_t(c)] >= 0 ? inBand.nextRowAfter[size_t(c)]
                                                                                 : below.nextRowAfter[size_t(c)];
        }
    }

    std::atomic<bool> stopped{false};
    const std::function<bool()> stop = [&] {
        if (stopped.load(std::memory_order_relaxed))
            return true;
        if (!aborted())
            return false;
        stopped.store(true);
        return true;
    };
    KParallelBlocks::run(bands, 1, 0, [&](int firstBand, int endBand) {
        for (int b = firstBand; b < endBand && !stopped.load(std::memory_order_relaxed); ++b)
            flatFieldSearchBand(bad, w, bandStart(b), bandEnd(b), starts[size_t(b)], replacement, stop);
    });
    return !stopped.load();
}

KError KcProcFlatField::ensureFlatFieldMap()
{
    if (!geometryKnown) {
        const KError rc = initGeometry();
        if (rc != 0)
            return rc;
        allocateMaps();
    }
    if (!flatFieldDone) {
        const KError rc = createFlatField();
        if (rc != 0)
            return rc;
    }
    setFailureReason(QString());
    return 0;
}

KError KcProcFlatField::computeFlatFieldMap()
{
    // The run's thread owns the maps while it runs.
    if (QThread::isRunning())
        return KErr::Failure;
    if (!procFlatField(thresholds()))
        return KErr::Failure;
    return ensureFlatFieldMap();
}

KcFlatFieldData* KcProcFlatField::makeResult() const
{
    return new KcFlatFieldData(gainMap, offsetMap, gainScore, noiseScore, offsetScore, replacementMap, width,
                               height);
}

void KcProcFlatField::process()
{
    thresholdsChanged.store(false);
    Thresholds t = thresholds();
    if (!procFlatField(t)) {
        lastResult.store(KErr::Failure);
        emit sigDone(KErr::Failure, nullptr);
        return;
    }
    if (isAbortRequested()) {
        lastResult.store(KErr::Aborted);
        emit sigDone(KErr::Aborted, flatFieldDone ? makeResult() : nullptr);
        return;
    }
    {
        const KError rc = ensureFlatFieldMap();
        if (rc != 0) {
            lastResult.store(rc);
            emit sigDone(rc, nullptr);
            return;
        }
    }
    // Thresholds changed during the flat-field stage or during the bad-pixel pass: the
    // pass runs again with the new ones, so that every change ends in a result.
    KError result = 0;
    for (;;) {
        if (thresholdsChanged.exchange(false)) {
            t = thresholds();
            if (!procFlatField(t)) {
                lastResult.store(KErr::Failure);
                emit sigDone(KErr::Failure, nullptr);
                return;
            }
        }
        result = computeBadPixelMap(t);
        if (result != ThresholdsChanged)
            break;
    }
    lastResult.store(result);
    emit sigDone(result, makeResult());
}

void KcProcFlatField::emitFailureDone(KError code)
{
    // The run ran out of memory: its reason names the memory.
    setFailureReason(getErrorMessage());
    lastResult.store(code);
    emit sigDone(code, nullptr);
}

qint64 KcProcFlatField::resultBytes() const
{
    // The maps of the result, a value of 4 bytes per pixel of a plane each: gain, offset,
    // their scores, the noise score and the bad pixels' replacements. A later run writes the
    // three scores and the replacements again, in a copy when a result handed out still
    // shares them.
    QSize size;
    if (!cube || cube->getImageCount() == 0 || cube->getImageSize(0, size) != 0)
        return -1;
    return (flatFieldDone ? 4 : 6) * qint64(size.width()) * qint64(size.height()) * qint64(sizeof(float));
}

qint64 KcProcFlatField::workingBytes() const
{
    QSize size;
    if (!cube || cube->getImageCount() == 0 || cube->getImageSize(0, size) != 0 || size.width() <= 0
        || size.height() <= 0)
        return 0;
    const qint64 w = size.width();
    const qint64 n = w * qint64(size.height());
    const qint64 threads = KParallelBlocks::threadCount();
    // The bad-pixel pass: a flag per pixel, and the replacement search's bands, each with what
    // it needs of the rows above and below it (a row's worth each way, twice) and, on each
    // thread that searches, a copy of those and a row of its own.
    const qint64 rows = size.height();
    const qint64 bands = n >= kFlatFieldParallelReplacementPixels ? std::min(rows, 4 * threads) : 1;
    const qint64 badPass =
        n + bands * 4 * w * qint64(sizeof(int)) + std::min(bands, threads) * 3 * w * qint64(sizeof(int));
    if (flatFieldDone)
        return recordBytes(0) + badPass;
    // The sums of each thread's blocks of pixels (no more threads than blocks), and each image's
    // pixels and level.
    const qint64 blocks = (n + kBlockPixels - 1) / kBlockPixels;
    const qint64 sums = std::min(threads, blocks) * kBlockPixels * qint64(2 * sizeof(quint32) + 3 * sizeof(quint64))
                        + qint64(cube->getImageCount()) * qint64(sizeof(QVector<quint16>) + sizeof(double));
    // The medians of the maps, the correlations' the largest; the last two read a scratch map
    // (a block rounded up to whole huge pages when large).
    qint64 scratch = n * qint64(sizeof(float));
    if (scratch >= qint64(KPixelBuffer::kRoundToHugePagesFrom))
        scratch = (scratch + qint64(KPixelBuffer::kHugePage) - 1) / qint64(KPixelBuffer::kHugePage)
                  * qint64(KPixelBuffer::kHugePage);
    const qint64 medians = std::max<qint64>(qint64(KRankSelect::workingBytes(size_t(n), sizeof(double))),
                                            scratch + qint64(KRankSelect::workingBytes(size_t(n), sizeof(float))));
    // The correlation of each pixel with the levels: doubles beside the maps.
    return recordBytes(0) + n * qint64(sizeof(double)) + std::max({sums, medians, badPass});
}
