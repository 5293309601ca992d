#include "processor/cube/KcProcCubeArithmetic.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "processor/cube/KArithmeticSupport.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "processor/cube/KcPlaneMatcher.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/image/KImageUnaryOp.h"
#include "data/KPixelBuffer.h"
#include "util/KLog.h"
#include "util/KPoolTask.h"

#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <cmath>
#include <type_traits>
#include <functional>

QString arithmeticOperationName(int operation)
{
    static const char* const names[] = {"Add", "Subtract", "Multiply", "Divide", "Power",  "Min",        "Max",
                                        "Average", "Distance", "<",     ">",      "==",    "Concatenate"};
    if (operation < 0 || operation >= int(sizeof(names) / sizeof(names[0])))
        return QString();
    return QString::fromLatin1(names[operation]);
}

bool KArithmeticSupport::checkOperation(int operation)
{
    if (!arithmeticOperationName(operation).isNull())
        return true;
    KLOG_FAILURE(QString("Unknown arithmetic operation %1").arg(operation));
    return false;
}

namespace {

const QString kIndexKey = QStringLiteral("Index");
const QString kSpectrumAxisKey = QStringLiteral("Plot/XAxis/Key");

// The result takes the source's metadata map, folder, name and extension.
void takeIdentity(KcCube* result, const KcCube& source)
{
    result->setInfoMap(source.getInfoMap());
    result->setFilePath(source.getFullPath());
}

} // namespace

KcProcCubeArithmetic::KcProcCubeArithmetic(KcCubeCPtr cube, int outputType, int operation, double value)
    : cube(std::move(cube))
    , outputType(outputType)
    , value(value)
    , key(QStringLiteral("Wavelength"))
    , operation(operation)
    , mode(Mode::Constant)
{
}

KcProcCubeArithmetic::KcProcCubeArithmetic(KcCubeCPtr cube, int outputType, int operation, KcSpectrumCPtr spectrum)
    : cube(std::move(cube))
    , outputType(outputType)
    , spectrum(std::move(spectrum))
    , value(0.0)
    , key(QStringLiteral("Wavelength"))
    , operation(operation)
    , mode(Mode::Spectrum)
{
}

KcProcCubeArithmetic::KcProcCubeArithmetic(KcCubeCPtr cube, int outputType, int operation, KcCubeCPtr secondCube,
                                           QString key)
    : cube(std::move(cube))
    , outputType(outputType)
    , secondCube(std::move(secondCube))
    , value(0.0)
    , key(std::move(key))
    , operation(operation)
    , mode(Mode::Cube)
{
}

KcProcCubeArithmetic::~KcProcCubeArithmetic()
{
    // process() reads the operands: the thread must be over before they are released.
    stopAndWait();
}

void KcProcCubeArithmetic::process()
{
    emit sigDescription(QStringLiteral("Arithmetic Operation"));

    // An abort that came before the thread started is kept: nothing is computed.
    if (isAbortRequested()) {
        emit sigProcessDone(KErr::Aborted, KcCubeCPtr());
        return;
    }

    // The mode is the constructor's: a missing operand is refused, never taken for the
    // constant 0.
    const bool missingSecond = (mode == Mode::Cube && !secondCube) || (mode == Mode::Spectrum && !spectrum);
    if (!cube || missingSecond) {
        KLOG_FAILURE(mode == Mode::Cube       ? QStringLiteral("Cube Arithmetic: Missing first or second cube")
                     : mode == Mode::Spectrum ? QStringLiteral("Cube Arithmetic: Missing cube or spectrum")
                                              : QStringLiteral("Cube Arithmetic: Missing cube"));
        emit sigProcessDone(KErr::Failure, KcCubeCPtr());
        return;
    }

    KcCubePtr result;
    const KError rc = KCubeFilterDispatch::intoNewCube(cube.data(), outputType, result, [this](const auto& source,
                                                                                               auto& destination) {
        switch (mode) {
        case Mode::Constant:
            return processValue(&source, &destination, operation, value);
        case Mode::Spectrum:
            return processSpectrum(&source, &destination, operation, spectrum.data());
        case Mode::Cube:
            break;
        }
        // The second cube's pixel type is the third level: -3 outside 0 to 3.
        return KCubeFilterDispatch::withSourceType(secondCube.data(), destination,
                                                   [&](const auto& second, auto& target) {
                                                       return processCube(&source, &target, operation, &second, key);
                                                   });
    });
    emit sigProcessDone(rc, result);
}

qint64 KcProcCubeArithmetic::concatenationBytes(const KcCube* first, const KcCube* second, int outputType)
{
    qint64 copied = 0;
    int planes = 0;
    for (const KcCube* operand : {first, second}) {
        if (!operand)
            continue;
        planes += operand->getImageCount();
        if (operand->getDataType() != outputType)
            copied += cubeBytes(operand, outputType);
    }
    return copied + recordBytes(planes);
}

qint64 KcProcCubeArithmetic::resultBytes() const
{
    if (mode == Mode::Cube && operation == KArithmeticOp::Concatenate)
        return concatenationBytes(cube.data(), secondCube.data(), outputType);
    return cubeBytes(cube.data(), outputType);
}

qint64 KcProcCubeArithmetic::workingBytes() const
{
    const KcCube* source = cube.data();
    if (!source || (mode == Mode::Cube && operation == KArithmeticOp::Concatenate))
        return 0;
    // Every plane is combined into a new plane of the result, which resultBytes counts: the
    // planes in flight are result planes made early, their operands shared with the cubes.
    const int planes = source->getImageCount();
    qint64 pixels = 0;
    for (int i = 0; i < planes; ++i) {
        QSize size;
        if (source->getImageSize(i, size) == KErr::Ok)
            pixels = std::max(pixels, qint64(std::max(0, size.width())) * std::max(0, size.height()));
    }
    // A value's table is made by each thread that computes planes: the shared pool's and the
    // run's own, which computes a plane no pool thread has begun when it waits for it. Each
    // keeps it for its next plane; with a spectrum, a plane of another value replaces it.
    qint64 perThread = 0;
    const int sourceType = source->getDataType();
    if (mode == Mode::Constant) {
        perThread = KArithmeticSupport::valueTableBytes(sourceType, outputType, operation, value, pixels);
    } else if (mode == Mode::Spectrum && spectrum) {
        for (const QPointF& point : spectrum->getPoints())
            perThread = std::max(perThread, KArithmeticSupport::valueTableBytes(sourceType, outputType, operation,
                                                                                point.y(), pixels));
    }
    const qint64 threads = qint64(KRowBlocks::sharedPool()->maxThreadCount()) + 1;
    return recordBytes(planes) + threads * perThread;
}

qint64 KcProcCubeArithmetic::resultPlanePixels() const
{
    const qint64 first = largestPlanePixels(cube.data());
    if (mode == Mode::Cube && operation == KArithmeticOp::Concatenate)
        return std::max(first, largestPlanePixels(secondCube.data()));
    return first;
}

namespace {

void logPlaneNotFound(int index, const char* which)
{
    KLOG_FAILURE(QString("Cube Arithmetic: Failure to get image %1 in the %2 cube").arg(index).arg(which));
}

void logProcessFailure()
{
    KLOG_FAILURE(QStringLiteral("Cube Arithmetic: Failure to process image"));
}


// The plane loop of the drivers that combine planes: for each of the count result planes,
// prepare(i, job) fills a Job in this thread, in order (0, or -1 after logging: the run stops
// there, the planes before it appended), compute(job) makes job.out on one of the shared
// pool's threads, or on this one while it waits for the oldest plane (0, or -1: "Failure to
// process image" is logged), and job.out is appended,
// in order. Whole planes go to the threads, one per thread: sharing each plane's rows among
// the threads cost a hand-over and a wake-up per plane, a quarter of the time on small planes.
// The abort flag is read after each appended plane, then progress is given as (before + i) /
// (before + count + after), before and after counting the planes of the run around these;
// and every plane handed out is over before this returns. The first plane runs alone, so that
// an operation that fails on every plane logs once.
template <typename Job, typename Dst, typename Prepare, typename Compute>
KError combinePlanes(KcProcCubeArithmetic* processor, int count, KcCubeT<Dst>* result, Prepare&& prepare,
                     Compute&& compute, int before = 0, int after = 0)
{
    QThreadPool* pool = KRowBlocks::sharedPool();
    struct Slot
    {
        Job job;
        KError done = KErr::Ok;
        KPoolTask work;
    };
    // References to the deque's elements stay valid as planes come and go at its ends.
    std::deque<Slot> inFlight;
    const int window = 2 * std::max(1, pool->maxThreadCount());
    int next = 0;
    int stopAt = -1; // the first plane that could not be prepared
    auto waitForAll = [&inFlight]() {
        for (Slot& slot : inFlight)
            slot.work.wait();
    };
    // What leaves the loop (a failed allocation here, or one a plane's task threw, which its
    // wait throws again) leaves it only once every plane in flight is over: their tasks use
    // the slots and compute.
    try {
        for (int i = 0; i < count; ++i) {
            const int limit = i == 0 ? 1 : window;
            while (stopAt < 0 && next < count && int(inFlight.size()) < limit) {
                inFlight.emplace_back();
                Slot& slot = inFlight.back();
                if (prepare(next, slot.job) != KErr::Ok) {
                    inFlight.pop_back();
                    stopAt = next;
                    break;
                }
                slot.work = KPoolTask::run(pool, [&slot, &compute]() { slot.done = compute(slot.job); });
                ++next;
            }
            if (i == stopAt)
                return KErr::Failure; // every earlier plane is appended, none is in flight
            // The pool has a thread fewer than the processors: while one of its threads makes the
            // oldest plane, this thread makes the next planes none has begun.
            Slot& slot = inFlight.front();
            KPoolTask::waitRunningQueued(slot.work, inFlight,
                                         [](const Slot& queued) -> const KPoolTask& { return queued.work; });
            if (slot.done != KErr::Ok) {
                waitForAll();
                logProcessFailure();
                return KErr::Failure;
            }
            result->appendImage(slot.job.out);
            inFlight.pop_front();
            if (processor->isAbortRequested()) {
                waitForAll();
                return KErr::Aborted;
            }
            emit processor->sigProgress(double(before + i) / double(before + count + after));
        }
        waitForAll();
    } catch (...) {
        for (Slot& slot : inFlight) {
            try {
                slot.work.wait();
            } catch (...) {
                // The first failure is the one told.
            }
        }
        throw;
    }
    return KErr::Ok;
}

// Every plane of source with one value, valueOf(i, plane, &value) giving plane i's (0, or -1
// after logging), into result, which first takes source's identity.
template <typename Src, typename Dst>
KError combineWithValues(KcProcCubeArithmetic* processor, const KcCubeT<Src>* source, KcCubeT<Dst>* result,
                         int operation, const std::function<KError(int, const KcImage&, double*)>& valueOf)
{
    takeIdentity(result, *source);
    struct Job
    {
        KcImageT<Src> in;
        double value = 0.0;
        KcImageT<Dst> out;
    };
    return combinePlanes<Job>(
        processor, source->getImageCount(), result,
        [&](int i, Job& job) {
            if (source->getImage(i, job.in) != KErr::Ok) {
                logPlaneNotFound(i, "first");
                return KErr::Failure;
            }
            return valueOf(i, job.in, &job.value);
        },
        [operation](Job& job) { return imageOpValue<Src, Dst>(&job.in, &job.out, operation, job.value, nullptr); });
}

} // namespace

template <typename Src, typename Dst>
KError KcProcCubeArithmetic::processValue(const KcCubeT<Src>* source, KcCubeT<Dst>* result, int operation,
                                          double value)
{
    emit sigProgress(0.0);
    if (!source || !result) {
        KLOG_FAILURE(QStringLiteral("processValue : Missing cube"));
        return KErr::Failure;
    }
    if (operation == KArithmeticOp::Divide && value == 0.0) {
        KLOG_FAILURE(QStringLiteral("Cannot divide by zero"));
        return KErr::Failure;
    }
    if (operation == KArithmeticOp::Concatenate) {
        KLOG_FAILURE(QStringLiteral("Concatenate a cube with a value is not implemented"));
        return KErr::Failure;
    }
    if (!KArithmeticSupport::checkOperation(operation))
        return KErr::Failure;

    const KError rc = combineWithValues(this, source, result, operation, [value](int, const KcImage&, double* out) {
        *out = value;
        return KErr::Ok;
    });
    if (rc != KErr::Ok)
        return rc;

    result->addProcessing(arithmeticOperationName(operation),
                          {{QStringLiteral("Value"), KArithmeticSupport::valueText(value)}});
    emit sigProgress(1.0);
    return KErr::Ok;
}

template <typename Src, typename Dst>
KError KcProcCubeArithmetic::processSpectrum(const KcCubeT<Src>* source, KcCubeT<Dst>* result, int operation,
                                             const KcSpectrum* spectrum)
{
    emit sigProgress(0.0);
    if (!source || !result || !spectrum) {
        KLOG_FAILURE(QStringLiteral("processSpectrum : Missing cube or spectrum"));
        return KErr::Failure;
    }
    if (spectrum->isEmpty()) {
        KLOG_FAILURE(QStringLiteral("processSpectrum : Empty spectrum"));
        return KErr::Failure;
    }
    if (operation == KArithmeticOp::Concatenate) {
        KLOG_FAILURE(QStringLiteral("Concatenate a cube with a spectrum is not implemented."));
        return KErr::Failure;
    }
    if (!KArithmeticSupport::checkOperation(operation))
        return KErr::Failure;

    // The spectrum's axis names the per-image key that picks each plane's point; without
    // one, plane i takes point i.
    QString planeKey = kIndexKey;
    QString axisKey;
    if (spectrum->getInfoString(kSpectrumAxisKey, axisKey, true) == KErr::Ok)
        planeKey = axisKey;
    const bool byIndex = planeKey == kIndexKey;
    const QVector<QPointF> points = spectrum->getPoints();

    const KError rc = combineWithValues(this, source, result, operation, [&](int i, const KcImage& plane, double* out) {
        if (byIndex) {
            *out = points.at(std::min(i, points.size() - 1)).y();
            return KErr::Ok;
        }
        double x = 0.0;
        if (plane.getImageInfoDouble(planeKey, x, false) != KErr::Ok) {
            KLOG_FAILURE(QString("Cube Arithmetic: Failure to process cube, %1 key not found in image %2")
                             .arg(planeKey)
                             .arg(i));
            return KErr::Failure;
        }
        // The nearest x wins, the first of equally near points; a NaN distance never wins.
        double nearest = points.first().x();
        *out = points.first().y();
        for (int j = 1; j < points.size(); ++j) {
            if (std::fabs(nearest - x) > std::fabs(points.at(j).x() - x)) {
                nearest = points.at(j).x();
                *out = points.at(j).y();
            }
        }
        return KErr::Ok;
    });
    if (rc != KErr::Ok)
        return rc;

    result->addProcessing(arithmeticOperationName(operation), {{QStringLiteral("Spectrum"), spectrum->getName()}});
    emit sigProgress(1.0);
    return KErr::Ok;
}

template <typename Src1, typename Src2, typename Dst>
KError KcProcCubeArithmetic::processCube(const KcCubeT<Src1>* first, KcCubeT<Dst>* result, int operation,
                                         const KcCubeT<Src2>* second, QString key)
{
    emit sigProgress(0.0);
    if (!first || !result || !second) {
        KLOG_FAILURE(QStringLiteral("processCube : Missing cube"));
        return KErr::Failure;
    }
    if (second->getImageCount() == 0) {
        KLOG_FAILURE(QStringLiteral("processCube : Empty second cube"));
        return KErr::Failure;
    }
    if (!KArithmeticSupport::checkOperation(operation))
        return KErr::Failure;

    takeIdentity(result, *first);
    if (operation == KArithmeticOp::Concatenate)
        return concatenateCubes(first, second, result);

    KcPlaneMatcher matcher(key, second);
    struct Job
    {
        KcImageT<Src1> plane;
        KcImageT<Src2> matched;
        KcImageT<Dst> out;
    };
    const KError rc = combinePlanes<Job>(
        this, first->getImageCount(), result,
        [&](int i, Job& job) {
            if (first->getImage(i, job.plane) != KErr::Ok) {
                logPlaneNotFound(i, "first");
                return KErr::Failure;
            }
            int j = 0;
            if (matcher.match(i, job.plane, &j) != KErr::Ok)
                return KErr::Failure;
            if (second->getImage(j, job.matched) != KErr::Ok) {
                logPlaneNotFound(j, "second");
                return KErr::Failure;
            }
            return KErr::Ok;
        },
        [operation](Job& job) {
            return imageOpImage<Src1, Src2, Dst>(&job.plane, &job.out, operation, &job.matched, nullptr);
        });
    if (rc != KErr::Ok)
        return rc;

    QMap<QString, QVariant> parameters;
    const QString secondName = second->getFileName();
    if (!secondName.isEmpty())
        parameters.insert(QStringLiteral("Cube"), secondName);
    result->addProcessing(arithmeticOperationName(operation), parameters);
    emit sigProgress(1.0);
    return KErr::Ok;
}

namespace {

// True when every plane of both cubes has the size of the first plane found.
bool holdOnePlaneSize(const KcCube& first, const KcCube& second)
{
    QSize reference;
    bool found = false;
    for (const KcCube* cube : {&first, &second}) {
        for (int i = 0; i < cube->getImageCount(); ++i) {
            QSize size;
            if (cube->getImageSize(i, size) != KErr::Ok)
                return false;
            if (!found) {
                reference = size;
                found = true;
            } else if (size != reference) {
                return false;
            }
        }
    }
    return true;
}

// Appends every plane of cube to result, converted into Dst as the unary Duplicate converts;
// before and after as combinePlanes takes them.
template <typename Src, typename Dst>
KError appendConverted(KcProcCubeArithmetic* processor, const KcCubeT<Src>& cube, const char* which,
                       KcCubeT<Dst>* result, int before, int after)
{
    struct Job
    {
        KcImageT<Src> plane;
        KcImageT<Dst> out;
    };
    return combinePlanes<Job>(
        processor, cube.getImageCount(), result,
        [&](int i, Job& job) {
            if (cube.getImage(i, job.plane) != KErr::Ok) {
                logPlaneNotFound(i, which);
                return KErr::Failure;
            }
            return KErr::Ok;
        },
        [](Job& job) {
            const QSize size = job.plane.getSize();
            const QVector<Src> pixels = job.plane.getData();
            if (!KArithmeticSupport::pixelsMatchSize(pixels.size(), size))
                return KErr::Failure;
            // A plane of the result's own type is taken as it is: its pixels are shared with the
            // source cube until either is written (copy on write), so nothing is copied.
            if constexpr (std::is_same<Src, Dst>::value) {
                job.out = KcImageT<Dst>(pixels, KcImageInfo(size, job.plane.getImageInfoMap()));
                return KErr::Ok;
            } else {
                QVector<Dst> converted = uninitialisedPixels<Dst>(pixels.size());
                unaryPixels<Src, Dst>(pixels.constData(), converted.data(), pixels.size(), KUnaryOp::Duplicate);
                job.out = KcImageT<Dst>(converted, KcImageInfo(size, job.plane.getImageInfoMap()));
                return KErr::Ok;
            }
        },
        before, after);
}

} // namespace

template <typename Src1, typename Src2, typename Dst>
KError KcProcCubeArithmetic::concatenateCubes(const KcCubeT<Src1>* first, const KcCubeT<Src2>* second,
                                              KcCubeT<Dst>* result)
{
    emit sigProgress(0.0);
    if (!first || !second || !result) {
        KLOG_FAILURE(QStringLiteral("concatenateCubes : Missing cube"));
        return KErr::Failure;
    }
    takeIdentity(result, *first);
    if (!holdOnePlaneSize(*first, *second)) {
        KLOG_FAILURE(QStringLiteral("Cube Arithmetic: Cannot concatenate planes of different sizes"));
        return KErr::Failure;
    }

    KError rc = appendConverted(this, *first, "first", result, 0, second->getImageCount());
    if (rc != KErr::Ok)
        return rc;
    rc = appendConverted(this, *second, "second", result, first->getImageCount(), 0);
    if (rc != KErr::Ok)
        return rc;
    emit sigProgress(1.0);
    return KErr::Ok;
}

// The instantiation table: 16 + 16 drivers with one source cube, 64 + 64 with two.
#define CORVANE_ARITHMETIC_CUBE(S1, S2, D)                                                                  \
    template KError KcProcCubeArithmetic::processCube<S1, S2, D>(const KcCubeT<S1>*, KcCubeT<D>*, int, \
                                                                 const KcCubeT<S2>*, QString);         \
    template KError KcProcCubeArithmetic::concatenateCubes<S1, S2, D>(const KcCubeT<S1>*, const KcCubeT<S2>*, \
                                                                      KcCubeT<D>*);
#define CORVANE_ARITHMETIC_PAIR(S, D)                                                                             \
    template KError KcProcCubeArithmetic::processValue<S, D>(const KcCubeT<S>*, KcCubeT<D>*, int, double);       \
    template KError KcProcCubeArithmetic::processSpectrum<S, D>(const KcCubeT<S>*, KcCubeT<D>*, int,             \
                                                                const KcSpectrum*);                               \
    CORVANE_ARITHMETIC_CUBE(S, quint16, D)                                                                        \
    CORVANE_ARITHMETIC_CUBE(S, qint32, D)                                                                         \
    CORVANE_ARITHMETIC_CUBE(S, float, D)                                                                          \
    CORVANE_ARITHMETIC_CUBE(S, double, D)
#define CORVANE_ARITHMETIC_INTO(D)       \
    CORVANE_ARITHMETIC_PAIR(quint16, D)  \
    CORVANE_ARITHMETIC_PAIR(qint32, D)   \
    CORVANE_ARITHMETIC_PAIR(float, D)    \
    CORVANE_ARITHMETIC_PAIR(double, D)

CORVANE_ARITHMETIC_INTO(quint16)
CORVANE_ARITHMETIC_INTO(qint32)
CORVANE_ARITHMETIC_INTO(float)
CORVANE_ARITHMETIC_INTO(double)
