#include "processor/cube/KcProcCubeSynthesisImage.h"

#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "util/KCpuDispatch.h"
#include "util/KLog.h"
#include "util/KPoolTask.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

const QString kSynthesisWavelengthKey = QStringLiteral("Wavelength");
const QString kAngleKey = QStringLiteral("Angle");

// Failures are logged with these line numbers whatever the layout of this file, so that log
// readers that match them keep working.
struct ExtremeFailureLines {
    int emptyCube;
    int firstData;
    int imageData;
    int sameSize;
    int firstSize;
    int firstInfo;
};
constexpr ExtremeFailureLines kMinimumLines{101, 109, 127, 131, 143, 149};
constexpr ExtremeFailureLines kMaximumLines{178, 186, 204, 208, 220, 226};
constexpr int kMedianEmptyLine = 251;
constexpr int kMedianSameSizeLine = 262;
constexpr int kMeanEmptyLine = 325;
constexpr int kMeanImageDataLine = 344;
constexpr int kMeanSameSizeLine = 348;
constexpr int kMeanFirstInfoLine = 363;
constexpr int kExtractUnknownLine = 391;
constexpr int kExtractDataLine = 399;
constexpr int kExtractSizeLine = 413;
constexpr int kExtractInfoLine = 419;

void logFailure(const QString& message, int line)
{
    KLog::logFailure(1, message, line, __FILE__);
}

// Pixels of one run of the vectorised loops: a fixed length lets the compiler vectorise them
// without a remainder.
constexpr qint64 kBlock = 2048;
// Bytes of the result (or of the sums) that a folding kernel keeps in the core's own cache
// while it streams the same pixels of every plane of a group through it: long enough runs of
// each plane for the hardware prefetcher, short enough to stay in the second-level cache.
constexpr qint64 kCacheBytes = 128 << 10;
// Below this many element operations a task costs more than handing it to another thread.
constexpr qint64 kMinWorkPerTask = qint64(1) << 20;
constexpr qint64 kDefaultGroupBytes = qint64(128) << 20;
// Bytes of one median tile: the values of a few pixels over every plane, pixel by pixel.
constexpr qint64 kTileBytes = 32 << 10;

std::atomic<int> workerSetting{0};
std::atomic<qint64> groupBytesSetting{0};

int workerCount()
{
    const int set = workerSetting.load();
    return set > 0 ? set : std::max(1, QThreadPool::globalInstance()->maxThreadCount());
}

int taskCount(qint64 work)
{
    return int(std::max<qint64>(1, std::min<qint64>(work / kMinWorkPerTask, workerCount())));
}

// How many planes of planeBytes each are folded in one pass.
qint64 planesPerGroup(qint64 planeBytes)
{
    const qint64 set = groupBytesSetting.load();
    const qint64 bytes = set > 0 ? set : kDefaultGroupBytes;
    return planeBytes > 0 ? std::max<qint64>(1, bytes / planeBytes) : std::numeric_limits<qint64>::max();
}

// The pixels a size announces, in 64 bits: no plane (at most INT_MAX values) matches a count
// beyond that. A size with a negative side announces none that a plane could match.
qint64 pixelCount(const QSize& size)
{
    if (size.width() < 0 || size.height() < 0)
        return -1;
    return qint64(size.width()) * qint64(size.height());
}

// Runs body(task, begin, end) over [0, count) cut into at most `tasks` ranges whose bounds are
// multiples of align; the calling thread takes the first range and waits for the others.
template <typename Body>
void forRanges(qint64 count, int tasks, qint64 align, const Body& body)
{
    qint64 per = (count + std::max(1, tasks) - 1) / std::max(1, tasks);
    per = std::max(align, (per + align - 1) / align * align);
    if (per >= count) {
        body(0, qint64(0), count);
        return;
    }
    // A task that cannot be handed out (no memory for it) ends the call as what the calling
    // thread's share throws does: only once the tasks handed out before it are over, since
    // they use body.
    std::vector<KPoolTask> others;
    std::exception_ptr thrown;
    try {
        others.reserve(size_t((count + per - 1) / per));
        int task = 1;
        for (qint64 begin = per; begin < count; begin += per, ++task) {
            const qint64 end = std::min(count, begin + per);
            others.push_back(KPoolTask::run(QThreadPool::globalInstance(),
                                            [&body, task, begin, end]() { body(task, begin, end); }));
        }
        body(0, qint64(0), per);
    } catch (...) {
        thrown = std::current_exception();
    }
    KPoolTask::waitAll(others, thrown);
}

// Runs work(task, step) for the steps 0 .. steps - 1 on `tasks` threads, the calling thread
// included. A step runs only after release(step) has returned true in the calling thread:
// steps are released in order, a few ahead of the steps taken, so the calling thread can
// check and report before each step while the others keep working. Once release returns
// false nothing more is released; the steps already released are finished and the call
// returns false.
template <typename Release, typename Work>
bool runReleasedSteps(qint64 steps, int tasks, const Release& release, const Work& work)
{
    std::atomic<qint64> released{0};
    std::atomic<qint64> next{0};
    std::atomic<bool> halted{false};
    // Takes and runs the next released step; false when there is none to take now.
    auto take = [&](int task) {
        qint64 step = next.load();
        if (step >= released.load())
            return false;
        if (next.compare_exchange_strong(step, step + 1))
            work(task, step);
        return true;
    };
    std::vector<KPoolTask> others;
    const qint64 lookahead = 2 * qint64(std::max(1, tasks));
    qint64 releasedHere = 0;
    bool going = true;
    // What the calling thread's share throws (a failed allocation, a task that could not be
    // handed out) halts the others first: none may go on with what this frame holds.
    std::exception_ptr thrown;
    try {
        others.reserve(size_t(std::max(1, tasks)));
        for (int task = 1; task < tasks; ++task) {
            others.push_back(KPoolTask::run(QThreadPool::globalInstance(), [&, task]() {
                while (true) {
                    if (take(task))
                        continue;
                    if (halted.load() || next.load() >= steps)
                        return;
                    std::this_thread::yield();
                }
            }));
        }
        while (true) {
            while (going && releasedHere < steps && releasedHere < next.load() + lookahead) {
                if (!release(releasedHere)) {
                    going = false;
                    halted.store(true);
                    break;
                }
                released.store(++releasedHere);
            }
            if (take(0))
                continue;
            if (!going || next.load() >= steps)
                break;
            std::this_thread::yield();
        }
    } catch (...) {
        thrown = std::current_exception();
        halted.store(true);
    }
    KPoolTask::waitAll(others, thrown);
    return going;
}

// ---------------------------------------------------------------- conversions and order

// A source value converted to the output type, without undefined behaviour: the general rule
// is the conversion of the exact double (KPixelConversion, INT_MIN marking a 32-bit integer
// that cannot be represented); the shortcuts give the same values.
template <typename D, typename S>
inline D toOutput(S v)
{
    if constexpr (std::is_same<D, S>::value)
        return v;
    else if constexpr (std::is_same<D, quint16>::value && std::is_same<S, qint32>::value)
        return quint16(quint32(v) & 0xFFFFu);
    else if constexpr (std::is_same<S, quint16>::value)
        return D(v); // exact in every wider type
    else
        return KPixelConversion::toFilterPixel<D>(double(v));
}

// The type in which a source value and a stored result value compare as exact numbers.
template <typename D, typename S>
using CompareType = typename std::conditional<
    std::is_same<D, S>::value, S,
    typename std::conditional<std::is_integral<D>::value && std::is_integral<S>::value, qint32, double>::type>::type;

// Integer keys that order the values of S totally: integers as themselves; floats by their
// bits made monotonic (-0.0 before +0.0), every NaN mapped to the largest key, after +inf.
template <typename S>
struct OrderKey {
    typedef S Key;
    static Key of(S v) { return v; }
    static S value(Key k) { return k; }
};

template <typename F, typename I>
struct FloatOrderKey {
    typedef I Key;
    static constexpr I kMagnitude = std::numeric_limits<I>::max();
    static Key of(F v)
    {
        if (std::isnan(v))
            return kMagnitude;
        I bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits < 0 ? I(bits ^ kMagnitude) : bits;
    }
    static F value(Key k)
    {
        const I bits = k < 0 ? I(k ^ kMagnitude) : k;
        F v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

template <>
struct OrderKey<float> : FloatOrderKey<float, qint32> {
};
template <>
struct OrderKey<double> : FloatOrderKey<double, qint64> {
};

// ---------------------------------------------------------------- kernels

template <typename D, typename S>
inline void convertRun(D* __restrict out, const S* __restrict in, qint64 len)
{
    for (qint64 k = 0; k < len; ++k)
        out[k] = toOutput<D, S>(in[k]);
}

// A NaN on either side compares false, so it is never better.
template <typename D, typename S, bool Max>
inline void foldRun(D* __restrict work, const S* __restrict in, qint64 len)
{
    typedef CompareType<D, S> C;
    for (qint64 k = 0; k < len; ++k) {
        const C s = C(in[k]);
        const C w = C(work[k]);
        const bool better = Max ? (s > w) : (s < w);
        work[k] = better ? toOutput<D, S>(in[k]) : work[k];
    }
}

template <typename S>
inline void startSumRun(double* __restrict sums, const S* __restrict in, qint64 len)
{
    // The sums start at 0.0: adding it keeps the rule for a first value of -0.0.
    for (qint64 k = 0; k < len; ++k)
        sums[k] = double(in[k]) + 0.0;
}

template <typename S>
inline void addSumRun(double* __restrict sums, const S* __restrict in, qint64 len)
{
    for (qint64 k = 0; k < len; ++k)
        sums[k] = double(in[k]) + sums[k];
}

// Four planes in one pass: each sum still takes them one after the other, in plane order.
template <typename S>
inline void addSumRun4(double* __restrict sums, const S* __restrict a, const S* __restrict b,
                       const S* __restrict c, const S* __restrict d, qint64 len)
{
    for (qint64 k = 0; k < len; ++k) {
        double sum = sums[k];
        sum = double(a[k]) + sum;
        sum = double(b[k]) + sum;
        sum = double(c[k]) + sum;
        sum = double(d[k]) + sum;
        sums[k] = sum;
    }
}

template <typename D>
inline void meanRun(D* __restrict out, const double* __restrict sums, double count, qint64 len)
{
    for (qint64 k = 0; k < len; ++k)
        out[k] = toOutput<D, double>(sums[k] / count);
}

// Pixels of a cache block for a result element of `bytes` bytes: a whole number of runs.
constexpr qint64 cacheBlock(qint64 bytes)
{
    return std::max<qint64>(1, kCacheBytes / bytes / kBlock) * kBlock;
}

// Calls run(offset, length) over [begin, end) in runs of kBlock (the last one shorter), with
// the length a constant for the full runs.
template <typename Run>
inline void forRuns(qint64 begin, qint64 end, const Run& run)
{
    qint64 b = begin;
    for (; b + kBlock <= end; b += kBlock)
        run(b, kBlock);
    if (b < end)
        run(b, end - b);
}

template <typename D, typename S>
K_DISPATCH_AVX2 void convertRange(D* out, const S* in, qint64 begin, qint64 end)
{
    forRuns(begin, end, [&](qint64 o, qint64 len) { convertRun<D, S>(out + o, in + o, len); });
}

// Folds planes[0 .. count) into work[begin, end); with first given, work starts as first
// converted to D. Cache block by cache block, each through every plane in plane order.
template <typename D, typename S, bool Max>
K_DISPATCH_AVX2 void foldRange(D* work, const S* first, const S* const* planes, int count, qint64 begin,
                               qint64 end)
{
    constexpr qint64 block = cacheBlock(sizeof(D));
    for (qint64 b = begin; b < end; b += block) {
        const qint64 e = std::min(end, b + block);
        if (first)
            forRuns(b, e, [&](qint64 o, qint64 len) { convertRun<D, S>(work + o, first + o, len); });
        for (int i = 0; i < count; ++i) {
            const S* plane = planes[i];
            forRuns(b, e, [&](qint64 o, qint64 len) { foldRun<D, S, Max>(work + o, plane + o, len); });
        }
    }
}

// Adds planes[0 .. count) to sums[begin, end), each sum in plane order; start means the sums
// begin with planes[0]. With out given (the last planes), the means go there as well.
template <typename D, typename S>
K_DISPATCH_AVX2 void sumRange(double* sums, bool start, const S* const* planes, int count, D* out,
                              double imageCount, qint64 begin, qint64 end)
{
    constexpr qint64 block = cacheBlock(sizeof(double));
    for (qint64 b = begin; b < end; b += block) {
        const qint64 e = std::min(end, b + block);
        if (start)
            forRuns(b, e, [&](qint64 o, qint64 len) { startSumRun<S>(sums + o, planes[0] + o, len); });
        int i = start ? 1 : 0;
        for (; i + 4 <= count; i += 4) {
            const S* const* p = planes + i;
            forRuns(b, e, [&](qint64 o, qint64 len) {
                addSumRun4<S>(sums + o, p[0] + o, p[1] + o, p[2] + o, p[3] + o, len);
            });
        }
        for (; i < count; ++i) {
            const S* plane = planes[i];
            forRuns(b, e, [&](qint64 o, qint64 len) { addSumRun<S>(sums + o, plane + o, len); });
        }
        if (out)
            forRuns(b, e, [&](qint64 o, qint64 len) { meanRun<D>(out + o, sums + o, imageCount, len); });
    }
}

// Medians of pixels [begin, end): a tile of pixels is gathered from every plane, each
// pixel's values contiguous (as order keys), then each pixel's value of rank n / 2 selected.
template <typename D, typename S>
void medianRange(D* out, const S* const* planes, int count, qint64 begin, qint64 end,
                 typename OrderKey<S>::Key* tile, qint64 tilePixels)
{
    typedef OrderKey<S> O;
    typedef typename O::Key K;
    const int middle = count / 2;
    for (qint64 b = begin; b < end; b += tilePixels) {
        const qint64 len = std::min(tilePixels, end - b);
        for (int i = 0; i < count; ++i) {
            const S* in = planes[i] + b;
            K* column = tile + i;
            for (qint64 k = 0; k < len; ++k)
                column[k * count] = O::of(in[k]);
        }
        for (qint64 k = 0; k < len; ++k) {
            K* values = tile + k * count;
            std::nth_element(values, values + middle, values + count);
            out[b + k] = toOutput<D, S>(O::value(values[middle]));
        }
    }
}

} // namespace

// ---------------------------------------------------------------- processor

KcProcCubeSynthesisImage::KcProcCubeSynthesisImage(KcCubeCPtr sourceCube, int outputType, int operation,
                                                   int imageIndex)
    : sourceCube(std::move(sourceCube))
    , operation(operation)
    , imageIndex(imageIndex)
    , outputType(outputType)
{
}

KcProcCubeSynthesisImage::~KcProcCubeSynthesisImage()
{
    // process() reads the source cube: the thread must be over before the cube is released.
    stopAndWait();
}

int KcProcCubeSynthesisImage::synthesisOutputType(int sourceType, int operation)
{
    if (operation == OpMean)
        return KDataType::Float32;
    if (sourceType == KDataType::UInt16 || sourceType == KDataType::Int32)
        return KDataType::UInt16;
    if (sourceType == KDataType::Float32)
        return KDataType::Float32;
    return KDataType::NotSet;
}

void KcProcCubeSynthesisImage::setWorkerCount(int count)
{
    workerSetting.store(std::max(0, count));
}

void KcProcCubeSynthesisImage::setPlaneGroupBytes(qint64 bytes)
{
    groupBytesSetting.store(std::max<qint64>(0, bytes));
}

void KcProcCubeSynthesisImage::process()
{
    KcCubeCPtr result;
    KError rc = KErr::UnsupportedPixelType;
    auto make = [this, &result](auto* typeTag) {
        typedef typename std::remove_pointer<decltype(typeTag)>::type D;
        QSharedPointer<KcImageT<D>> image = QSharedPointer<KcImageT<D>>::create();
        QSharedPointer<KcCubeT<D>> cube = QSharedPointer<KcCubeT<D>>::create();
        // An abort that came before the thread started is kept: nothing is computed.
        const KError code = isAbortRequested() ? KErr::Aborted : synthesise<D>(image.data());
        cube->addImage(image.data());
        if (sourceCube)
            cube->setFilePath(sourceCube->getFullPath());
        cube->setInfoMap(image->getInfoMap());
        result = cube;
        return code;
    };
    switch (outputType) {
    case KDataType::UInt16:
        rc = make(static_cast<quint16*>(nullptr));
        break;
    case KDataType::Int32:
        rc = make(static_cast<qint32*>(nullptr));
        break;
    case KDataType::Float32:
        rc = make(static_cast<float*>(nullptr));
        break;
    case KDataType::Float64:
        rc = make(static_cast<double*>(nullptr));
        break;
    default:
        break;
    }
    emit sigProcessDone(rc, result);
}

qint64 KcProcCubeSynthesisImage::resultBytes() const
{
    // One plane, shaped as the cube's first (the extracted one's for an extraction), and the
    // records of the cube that holds it. A plane extracted into its own type is shared with the
    // source cube, not copied.
    QSize size;
    if (!madePlaneSize(&size))
        return -1;
    const bool shared = operation == OpExtract && outputType == sourceCube->getDataType();
    const qint64 pixels = shared ? 0 : qint64(size.width()) * qint64(size.height()) * pixelBytes(outputType);
    return pixels + recordBytes(1);
}

bool KcProcCubeSynthesisImage::madePlaneSize(QSize* size) const
{
    const int index = operation == OpExtract ? imageIndex : 0;
    return sourceCube && index >= 0 && index < sourceCube->getImageCount()
           && sourceCube->getImageSize(index, *size) == 0;
}

qint64 KcProcCubeSynthesisImage::workingBytes() const
{
    QSize size;
    if (!sourceCube || sourceCube->getImageCount() == 0 || sourceCube->getImageSize(0, size) != 0)
        return 0;
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    const qint64 planes = sourceCube->getImageCount();
    switch (operation) {
    case OpMean:
        // The sums: a plane of doubles.
        return pixels * qint64(sizeof(double));
    case OpMedian: {
        // Each thread's tile (the values of a few pixels over every plane), and the list of
        // the planes.
        const qint64 keyBytes = std::max<qint64>(1, pixelBytes(sourceCube->getDataType()));
        const qint64 tilePixels = std::max<qint64>(8, std::min<qint64>(256, kTileBytes / (planes * keyBytes)));
        return qint64(taskCount(pixels * planes)) * tilePixels * planes * keyBytes
               + planes * qint64(sizeof(QVector<char>) + sizeof(void*));
    }
    default:
        return 0;
    }
}

qint64 KcProcCubeSynthesisImage::resultPlanePixels() const
{
    QSize size;
    if (!madePlaneSize(&size))
        return 0;
    return qint64(std::max(0, size.width())) * qint64(std::max(0, size.height()));
}

template <typename D>
KError KcProcCubeSynthesisImage::synthesise(KcImageT<D>* image)
{
    // The dispatch checks the cube's class against its type code; the destination cube it
    // hands over is not used: the computations fill the image.
    KcCubeT<D> unused;
    return KCubeFilterDispatch::withSourceType(sourceCube.data(), unused, [this, image](const auto& cube, KcCubeT<D>&) {
        return dispatchOperation<D>(cube, image);
    });
}

template <typename D, typename S>
KError KcProcCubeSynthesisImage::dispatchOperation(const KcCubeT<S>& cube, KcImageT<D>* image)
{
    // The working vectors are sized from the cube: a failed allocation leaves the run, which
    // releases them and ends in error as every processor's does.
    switch (operation) {
    case OpMinimum:
        return minimumImage<D, S>(cube, image);
    case OpMaximum:
        return maximumImage<D, S>(cube, image);
    case OpMedian:
        return medianImage<D, S>(cube, image);
    case OpMean:
        return meanImage<D, S>(cube, image);
    case OpExtract:
        return extractImage<D, S>(cube, image, imageIndex);
    default:
        return KErr::UnsupportedPixelType;
    }
}

template <typename D, typename S>
void KcProcCubeSynthesisImage::fillResult(const KcCubeT<S>& cube, KcImageT<D>* image, const QVector<D>& pixels,
                                          const QSize& size, const QMap<QString, QVariant>& imageInfo,
                                          const QString& processingName)
{
    image->setData(pixels, KcImageInfo(size, imageInfo));
    image->setInfoMap(cube.getInfoMap());
    image->setFilePath(cube.getFullPath());
    image->addProcessingName(processingName);
}

template <typename D, typename S>
KError KcProcCubeSynthesisImage::minimumImage(const KcCubeT<S>& cube, KcImageT<D>* image)
{
    return extremeImage<D, S, false>(cube, image);
}

template <typename D, typename S>
KError KcProcCubeSynthesisImage::maximumImage(const KcCubeT<S>& cube, KcImageT<D>* image)
{
    return extremeImage<D, S, true>(cube, image);
}

template <typename D, typename S, bool Max>
KError KcProcCubeSynthesisImage::extremeImage(const KcCubeT<S>& cube, KcImageT<D>* image)
{
    const QString prefix = Max ? QStringLiteral("maximumImage : ") : QStringLiteral("minimumImage : ");
    const ExtremeFailureLines& lines = Max ? kMaximumLines : kMinimumLines;
    emit sigDescription(Max ? QStringLiteral("Maximum Image computation") : QStringLiteral("Minimum Image computation"));
    emit sigProgress(0.0);

    if (cube.isEmpty()) {
        logFailure(prefix + "Empty cube", lines.emptyCube);
        return KErr::Failure;
    }
    QVector<S> first;
    if (cube.getImageData(0, first) != KErr::Ok) {
        logFailure(prefix + "Cannot get first image data", lines.firstData);
        return KErr::Failure;
    }
    const qint64 pixels = first.size();

    // Planes are gathered (shared, not copied) plane by plane, with the abort test and the
    // progress of each, then folded a group at a time.
    QVector<D> working;
    bool started = false;
    std::vector<QVector<S>> group;
    std::vector<const S*> planes;
    const qint64 groupLimit = planesPerGroup(pixels * qint64(sizeof(S)));
    auto fold = [&]() {
        if (!started)
            working = uninitialisedPixels<D>(int(pixels));
        D* w = working.data();
        const S* from = started ? nullptr : first.constData();
        planes.clear();
        for (const QVector<S>& plane : group)
            planes.push_back(plane.constData());
        const S* const* list = planes.data();
        const int count = int(planes.size());
        forRanges(pixels, taskCount(pixels * (count + 1)), kBlock, [=](int, qint64 begin, qint64 end) {
            foldRange<D, S, Max>(w, from, list, count, begin, end);
        });
        started = true;
        group.clear();
    };

    for (int i = 1; i < cube.getImageCount(); ++i) {
        if (isAbortRequested())
            return KErr::Aborted;
        emit sigProgress(double(i) / double(cube.getImageCount()));
        QVector<S> plane;
        if (cube.getImageData(i, plane) != KErr::Ok) {
            logFailure(prefix + QString("Cannot get image %1 data").arg(i), lines.imageData);
            return KErr::Failure;
        }
        if (plane.size() != pixels) {
            logFailure(prefix + "All images in the cube must have the same size", lines.sameSize);
            return KErr::Failure;
        }
        group.push_back(plane);
        if (qint64(group.size()) >= groupLimit)
            fold();
    }
    if (!started || !group.empty())
        fold();

    QSize size(-1, -1);
    if (cube.getImageSize(0, size) != KErr::Ok) {
        logFailure(prefix + "Cannot get first image size", lines.firstSize);
        return KErr::Failure;
    }
    QMap<QString, QVariant> imageInfo;
    if (cube.getImageInfoMap(0, imageInfo) != KErr::Ok) {
        logFailure(prefix + "Cannot get first image metainfo", lines.firstInfo);
        return KErr::Failure;
    }
    imageInfo.remove(kSynthesisWavelengthKey);
    imageInfo.remove(kAngleKey);
    fillResult(cube, image, working, size, imageInfo,
               Max ? QStringLiteral("Maximum Image") : QStringLiteral("Minimum Image"));
    emit sigProgress(1.0);
    return KErr::Ok;
}

template <typename D, typename S>
KError KcProcCubeSynthesisImage::meanImage(const KcCubeT<S>& cube, KcImageT<D>* image)
{
    emit sigDescription(QStringLiteral("Mean Image computation"));
    emit sigProgress(0.0);

    if (cube.isEmpty()) {
        logFailure(QStringLiteral("meanImage : Empty cube"), kMeanEmptyLine);
        return KErr::Failure;
    }
    QSize size(-1, -1);
    cube.getImageSize(0, size); // image 0 exists
    const qint64 pixels = pixelCount(size);

    // The sums and the means are made once the first plane has shown that the count is real.
    QVector<double> sums;
    QVector<D> output;
    bool started = false;
    std::vector<QVector<S>> group;
    std::vector<const S*> planes;
    const qint64 groupLimit = planesPerGroup(pixels * qint64(sizeof(S)));
    auto fold = [&](bool last) {
        if (!started)
            sums = uninitialisedPixels<double>(int(pixels));
        if (last)
            output = uninitialisedPixels<D>(int(pixels));
        double* s = sums.data();
        D* out = last ? output.data() : nullptr;
        const bool start = !started;
        const double imageCount = double(cube.getImageCount());
        planes.clear();
        for (const QVector<S>& plane : group)
            planes.push_back(plane.constData());
        const S* const* list = planes.data();
        const int count = int(planes.size());
        forRanges(pixels, taskCount(pixels * count), kBlock, [=](int, qint64 begin, qint64 end) {
            sumRange<D, S>(s, start, list, count, out, imageCount, begin, end);
        });
        started = true;
        group.clear();
    };

    for (int i = 0; i < cube.getImageCount(); ++i) {
        if (isAbortRequested())
            return KErr::Aborted;
        emit sigProgress(double(i) / double(cube.getImageCount()));
        QVector<S> plane;
        if (cube.getImageData(i, plane) != KErr::Ok) {
            logFailure(QString("meanImage : Cannot get image %1 data").arg(i), kMeanImageDataLine);
            return KErr::Failure;
        }
        if (plane.size() != pixels) {
            logFailure(QStringLiteral("meanImage : All images in the cube must have the same size"), kMeanSameSizeLine);
            return KErr::Failure;
        }
        group.push_back(plane);
        const bool last = i + 1 >= cube.getImageCount();
        if (last || qint64(group.size()) >= groupLimit)
            fold(last);
    }

    QMap<QString, QVariant> imageInfo;
    if (cube.getImageInfoMap(0, imageInfo) != KErr::Ok) {
        logFailure(QStringLiteral("meanImage : Cannot get first image metainfo"), kMeanFirstInfoLine);
        return KErr::Failure;
    }
    imageInfo.remove(kSynthesisWavelengthKey);
    imageInfo.remove(kAngleKey);
    fillResult(cube, image, output, size, imageInfo, QStringLiteral("Mean Image"));
    emit sigProgress(1.0);
    return KErr::Ok;
}

template <typename D, typename S>
KError KcProcCubeSynthesisImage::medianImage(const KcCubeT<S>& cube, KcImageT<D>* image)
{
    typedef typename OrderKey<S>::Key K;
    emit sigDescription(QStringLiteral("Median Image computation"));
    emit sigProgress(0.0);

    if (cube.isEmpty()) {
        logFailure(QStringLiteral("medianImage : Source cube is empty."), kMedianEmptyLine);
        return KErr::Failure;
    }
    QSize size(-1, -1);
    cube.getImageSize(0, size); // image 0 exists
    const qint64 pixels = pixelCount(size);

    // Gathering: every plane, shared. Each must hold the pixels the size of image 0 gives,
    // so that the pixel pass never reads past the end of one.
    std::vector<QVector<S>> planeList;
    for (int i = 0; i < cube.getImageCount(); ++i) {
        if (isAbortRequested())
            return KErr::Aborted;
        emit sigProgress(double(i) / double(10 * qint64(cube.getImageCount())));
        QVector<S> plane;
        cube.getImageData(i, plane);
        if (plane.size() != pixels) {
            logFailure(QStringLiteral("medianImage : All images in the cube must have the same size"),
                       kMedianSameSizeLine);
            return KErr::Failure;
        }
        planeList.push_back(plane);
    }
    const int count = int(planeList.size());
    std::vector<const S*> planes;
    for (const QVector<S>& plane : planeList)
        planes.push_back(plane.constData());

    QVector<D> output = uninitialisedPixels<D>(int(pixels));
    if (pixels > 0) {
        // The abort flag and the progress are handled every `interval` pixels (about 500 times
        // in all, every pixel for an image of fewer than 500), each interval before its pixels
        // are computed; the intervals are spread over the threads.
        const qint64 interval = std::max<qint64>(1, pixels / 500);
        const qint64 steps = (pixels + interval - 1) / interval;
        const int tasks = taskCount(pixels * count);
        const qint64 tilePixels =
            std::max<qint64>(8, std::min<qint64>(256, kTileBytes / (qint64(count) * qint64(sizeof(K)))));
        std::vector<std::vector<K>> tiles(size_t(tasks), std::vector<K>(size_t(tilePixels * count)));
        D* out = output.data();
        const S* const* list = planes.data();
        const bool done = runReleasedSteps(
            steps, tasks,
            [this, interval, pixels](qint64 step) {
                if (isAbortRequested())
                    return false;
                emit sigProgress((double(step * interval) * 0.9) / double(pixels) + 0.1);
                return true;
            },
            [&tiles, out, list, count, interval, pixels, tilePixels](int task, qint64 step) {
                const qint64 first = step * interval;
                medianRange<D, S>(out, list, count, first, std::min(pixels, first + interval),
                                  tiles[size_t(task)].data(), tilePixels);
            });
        if (!done)
            return KErr::Aborted;
    }

    QMap<QString, QVariant> imageInfo;
    cube.getImageInfoMap(0, imageInfo); // image 0 exists
    imageInfo.remove(kSynthesisWavelengthKey);
    imageInfo.remove(kAngleKey);
    fillResult(cube, image, output, size, imageInfo, QStringLiteral("Median Image"));
    emit sigProgress(1.0);
    return KErr::Ok;
}

template <typename D, typename S>
KError KcProcCubeSynthesisImage::extractImage(const KcCubeT<S>& cube, KcImageT<D>* image, int index)
{
    emit sigDescription(QStringLiteral("Extract Image"));
    emit sigProgress(0.0);

    if (index < 0 || index >= cube.getImageCount()) {
        logFailure(QStringLiteral("extractImage : Unknow image"), kExtractUnknownLine);
        return KErr::Failure;
    }
    QVector<S> plane;
    if (cube.getImageData(index, plane) != KErr::Ok) {
        logFailure(QStringLiteral("extractImage : Cannot get image data"), kExtractDataLine);
        return KErr::Failure;
    }
    QVector<D> output;
    if constexpr (std::is_same<D, S>::value) {
        output = plane; // the same values: shared, not copied
    } else {
        const qint64 pixels = plane.size();
        output = uninitialisedPixels<D>(int(pixels));
        D* out = output.data();
        const S* in = plane.constData();
        forRanges(pixels, taskCount(pixels), kBlock,
                  [=](int, qint64 begin, qint64 end) { convertRange<D, S>(out, in, begin, end); });
    }
    QSize size(-1, -1);
    if (cube.getImageSize(index, size) != KErr::Ok) {
        logFailure(QStringLiteral("extractImage : Cannot get image size"), kExtractSizeLine);
        return KErr::Failure;
    }
    QMap<QString, QVariant> imageInfo;
    if (cube.getImageInfoMap(index, imageInfo) != KErr::Ok) {
        logFailure(QStringLiteral("extractImage : Cannot get image metainfo"), kExtractInfoLine);
        return KErr::Failure;
    }
    fillResult(cube, image, output, size, imageInfo, QStringLiteral("Extract Image"));
    emit sigProgress(1.0);
    return KErr::Ok;
}

// The instantiation table: the five computations for the 16 pairs (output D, source S).
#define CORVANE_SYNTHESIS_PAIR(D, S)                                                                         \
    template KError KcProcCubeSynthesisImage::minimumImage<D, S>(const KcCubeT<S>&, KcImageT<D>*);          \
    template KError KcProcCubeSynthesisImage::maximumImage<D, S>(const KcCubeT<S>&, KcImageT<D>*);          \
    template KError KcProcCubeSynthesisImage::medianImage<D, S>(const KcCubeT<S>&, KcImageT<D>*);           \
    template KError KcProcCubeSynthesisImage::meanImage<D, S>(const KcCubeT<S>&, KcImageT<D>*);             \
    template KError KcProcCubeSynthesisImage::extractImage<D, S>(const KcCubeT<S>&, KcImageT<D>*, int);
#define CORVANE_SYNTHESIS_OUTPUT(D)     \
    CORVANE_SYNTHESIS_PAIR(D, quint16) \
    CORVANE_SYNTHESIS_PAIR(D, qint32)  \
    CORVANE_SYNTHESIS_PAIR(D, float)   \
    CORVANE_SYNTHESIS_PAIR(D, double)

CORVANE_SYNTHESIS_OUTPUT(quint16)
CORVANE_SYNTHESIS_OUTPUT(qint32)
CORVANE_SYNTHESIS_OUTPUT(float)
CORVANE_SYNTHESIS_OUTPUT(double)
