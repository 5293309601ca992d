#include "processor/cube/KcProcReduce.h"

#include "processor/cube/KCubeFilterDispatch.h"
#include "processor/cube/KCubePlaneLoop.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/image/KImageReduce.h"

namespace {

// A two-int geometry key of the source, or its default when missing or not two ints (a
// malformed value is never indexed).
QVector<int> geometryOrDefault(const KcData& data, const QString& key, const QVector<int>& fallback)
{
    QVector<int> value;
    if (data.getInfoIntVector(key, value) != KErr::Ok || value.size() != 2)
        return fallback;
    return value;
}

} // namespace

KcProcReduce::KcProcReduce(KcCubeCPtr sourceCube, int outputType, int binningX, int binningY, int x, int y,
                           int width, int height)
    : sourceCube(sourceCube),
      outputType(outputType),
      binningX(binningX),
      binningY(binningY),
      x(x),
      y(y),
      width(width),
      height(height)
{
}

KcProcReduce::~KcProcReduce()
{
    stopAndWait();
}

template <typename Src, typename Dst>
KError KcProcReduce::reduceCube(const KcCubeT<Src>& source, KcCubeT<Dst>& destination, int binningX, int binningY,
                                int x, int y, int width, int height)
{
    // Refused before any plane, so that even a cube without planes gets no geometry from
    // numbers that describe no rectangle.
    if (binningX == 0 || binningY == 0) {
        KLOG_FAILURE("reduceImage : null binning");
        return KErr::Failure;
    }
    if (binningX < 0 || binningY < 0 || x < 0 || y < 0 || width < 0 || height < 0) {
        KLOG_FAILURE("reduceImage : Insuffisant image size for theses crop parameters");
        return KErr::Failure;
    }
    // Several planes cropped at once, one per core.
    QThreadPool* pool = KRowBlocks::sharedPool();
    const KError result = KCubePlaneLoop::transformPlanes(
        *this, source, destination, QStringLiteral("Cube Crop"), __LINE__, __LINE__, __FILE__,
        [=](const KcImageT<Src>& plane, KcImageT<Dst>& out) {
            // One image may be cropped to nothing, but a cube of empty planes is no crop:
            // refused with or without binning, as the binning itself refuses it.
            if (checkRegionNotEmpty(width, height) != 0)
                return -1;
            return reduceImage<Src, Dst>(plane, out, binningX, binningY, x, y, width, height);
        },
        pool);
    if (result != KErr::Ok)
        return result;

    // Start and size count unbinned sensor pixels; products in 64 bits, stored as ints
    // (wrapping as the sensor geometry never reaches such sizes).
    const QVector<int> oldBinning = geometryOrDefault(source, "Camera/Binning", {1, 1});
    const QVector<int> oldStart = geometryOrDefault(source, "Camera/RoiStart", {0, 0});
    auto scaled = [](qint64 a, qint64 b) { return int(quint32(quint64(a * b))); };
    auto offset = [](qint64 a, qint64 b) { return int(quint32(quint64(a + b))); };
    destination.setInfoIntVector("Camera/Binning",
                                 {scaled(oldBinning[0], binningX), scaled(oldBinning[1], binningY)});
    destination.setInfoIntVector("Camera/RoiStart", {offset(oldStart[0], qint64(x) * oldBinning[0]),
                                                     offset(oldStart[1], qint64(y) * oldBinning[1])});
    destination.setInfoIntVector("Camera/RoiSize", {scaled(width, oldBinning[0]), scaled(height, oldBinning[1])});

    QMap<QString, QVariant> parameters;
    parameters.insert("TopLeft", QString("(%1 , %2)").arg(x).arg(y));
    parameters.insert("Size", QString("%1 x %2").arg(width).arg(height));
    parameters.insert("Binning", QString("%1:%2").arg(binningX).arg(binningY));
    destination.addProcessing("Crop", parameters);
    emit sigProgress(1.0);
    return KErr::Ok;
}

void KcProcReduce::process()
{
    emit sigDescription(QStringLiteral("Crop and binning Operation"));
    KcCubePtr cube;
    const KError result = KCubeFilterDispatch::intoNewCube(
        sourceCube.data(), outputType, cube, [this](const auto& source, auto& destination) {
            return reduceCube(source, destination, binningX, binningY, x, y, width, height);
        });
    emit sigProcessDone(result, cube);
}

qint64 KcProcReduce::resultBytes() const
{
    if (!sourceCube || binningX <= 0 || binningY <= 0)
        return -1;
    qint64 bytes = pixelBytes(outputType);
    if (bytes == 0)
        bytes = pixelBytes(sourceCube->getDataType());
    return qint64(sourceCube->getImageCount()) * qint64(width / binningX) * qint64(height / binningY) * bytes;
}

qint64 KcProcReduce::workingBytes() const
{
    if (!sourceCube)
        return 0;
    // Every plane is reduced into a new plane of the result, which resultBytes counts: the
    // planes in flight are result planes made early. Planes are reduced on the shared pool's
    // threads and on the run's own, which reduces a plane no pool thread has begun when it
    // waits for it.
    const qint64 threads = qint64(KRowBlocks::sharedPool()->maxThreadCount()) + 1;
    return recordBytes(sourceCube->getImageCount())
           + threads * reduceImageWorkingBytes(sourceCube->getDataType(), binningX, binningY, width);
}

qint64 KcProcReduce::resultPlanePixels() const
{
    if (binningX <= 0 || binningY <= 0)
        return 0;
    return qint64(width / binningX) * qint64(height / binningY);
}

#define K_CUBE_REDUCE(Src, Dst)                                                                                     \
    template KError KcProcReduce::reduceCube<Src, Dst>(const KcCubeT<Src>&, KcCubeT<Dst>&, int, int, int, int, int, \
                                                       int);
#define K_CUBE_REDUCE_ROW(Src)                                                                                      \
    K_CUBE_REDUCE(Src, quint16)                                                                                     \
    K_CUBE_REDUCE(Src, qint32)                                                                                      \
    K_CUBE_REDUCE(Src, float)                                                                                       \
    K_CUBE_REDUCE(Src, double)
K_CUBE_REDUCE_ROW(quint16)
K_CUBE_REDUCE_ROW(qint32)
K_CUBE_REDUCE_ROW(float)
K_CUBE_REDUCE_ROW(double)
#undef K_CUBE_REDUCE_ROW
#undef K_CUBE_REDUCE
