#include "processor/cube/KcProcCubeUnary.h"

#include "processor/cube/KCubeFilterDispatch.h"
#include "processor/cube/KCubePlaneLoop.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/image/KImageUnaryOp.h"

#include <QThreadPool>

namespace {
// The two failures of the plane loop are logged with these line numbers whatever the layout
// of this file, so that log readers that match them keep working.
constexpr int kReadFailureLine = 94;
constexpr int kProcessFailureLine = 101;

// Whether a run over `planes` planes hands whole planes to the pool's threads, rather than the
// rows of each plane.
bool takesWholePlanes(int planes, const QThreadPool* pool)
{
    return planes >= 2 * (pool->maxThreadCount() + 1);
}
}

int unaryOutputType(int dataType, int toFloat)
{
    return toFloat != 0 ? KDataType::Float32 : dataType;
}

KcProcCubeUnary::KcProcCubeUnary(KcCubeCPtr sourceCube, int outputType, int operation)
    : sourceCube(sourceCube), outputType(outputType), operation(operation)
{
}

KcProcCubeUnary::~KcProcCubeUnary()
{
    stopAndWait();
}

template <typename Src, typename Dst>
KError KcProcCubeUnary::processCubeUnary(const KcCubeT<Src>& source, KcCubeT<Dst>& destination, int operation)
{
    // One thread per core: a cube of many planes hands whole planes to them (a thread per
    // plane, no waiting within a plane); a cube of a few planes shares each plane's rows.
    QThreadPool* pool = KRowBlocks::sharedPool();
    const bool wholePlanes = takesWholePlanes(source.getImageCount(), pool);
    QThreadPool* rowPool = wholePlanes ? nullptr : pool;
    const KError result = KCubePlaneLoop::transformPlanes(
        *this, source, destination, QStringLiteral("Cube Arithmetic"), kReadFailureLine, kProcessFailureLine,
        __FILE__,
        [operation, rowPool](const KcImageT<Src>& plane, KcImageT<Dst>& out) {
            return imageUnaryOp<Src, Dst>(plane, out, operation, rowPool);
        },
        wholePlanes ? pool : nullptr);
    if (result != KErr::Ok)
        return result;
    const QString name = unaryOperationName(operation);
    if (!name.isEmpty())
        destination.addProcessingName(name);
    emit sigProgress(1.0);
    return KErr::Ok;
}

void KcProcCubeUnary::process()
{
    emit sigDescription(QStringLiteral("Arithmetic Operation"));
    KcCubePtr cube;
    const KError result = KCubeFilterDispatch::intoNewCube(
        sourceCube.data(), outputType, cube,
        [this](const auto& source, auto& destination) { return processCubeUnary(source, destination, operation); });
    emit sigProcessDone(result, cube);
}

qint64 KcProcCubeUnary::resultBytes() const
{
    return cubeBytes(sourceCube.data(), outputType);
}

qint64 KcProcCubeUnary::workingBytes() const
{
    const KcCube* source = sourceCube.data();
    if (!source)
        return 0;
    const int planes = source->getImageCount();
    // Every plane is written to a new plane of the result, which resultBytes counts: the planes
    // in flight are result planes made early. A table is made by each thread that computes
    // whole planes (the pool's and the run's own, which computes a plane no pool thread has
    // begun when it waits for it), or by the run's own thread alone when the rows of each
    // plane are shared out.
    qint64 table = 0;
    for (int i = 0; i < planes; ++i) {
        QSize size;
        if (source->getImageSize(i, size) == KErr::Ok)
            table = std::max(table, unaryTableBytes(source->getDataType(), outputType, operation,
                                                    qint64(std::max(0, size.width())) * std::max(0, size.height())));
    }
    const QThreadPool* pool = KRowBlocks::sharedPool();
    const qint64 threads = takesWholePlanes(planes, pool) ? qint64(pool->maxThreadCount()) + 1 : 1;
    return recordBytes(planes) + threads * table;
}

qint64 KcProcCubeUnary::resultPlanePixels() const
{
    return largestPlanePixels(sourceCube.data());
}

#define K_CUBE_UNARY(Src, Dst)                                                                                      \
    template KError KcProcCubeUnary::processCubeUnary<Src, Dst>(const KcCubeT<Src>&, KcCubeT<Dst>&, int);
#define K_CUBE_UNARY_ROW(Src)                                                                                       \
    K_CUBE_UNARY(Src, quint16)                                                                                      \
    K_CUBE_UNARY(Src, qint32)                                                                                       \
    K_CUBE_UNARY(Src, float)                                                                                        \
    K_CUBE_UNARY(Src, double)
K_CUBE_UNARY_ROW(quint16)
K_CUBE_UNARY_ROW(qint32)
K_CUBE_UNARY_ROW(float)
K_CUBE_UNARY_ROW(double)
#undef K_CUBE_UNARY_ROW
#undef K_CUBE_UNARY
