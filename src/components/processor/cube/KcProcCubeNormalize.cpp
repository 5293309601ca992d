#include "processor/cube/KcProcCubeNormalize.h"

#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcProcUtilities.h"
#include "processor/cube/KcNearestPlaneIndex.h"
#include "processor/cube/KRowBlocks.h"
#include "util/KLog.h"

#include <QThreadPool>
#include <QVector>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

const QString kGratingKey = QStringLiteral("GratingID");
const QString kWavelengthKey = QStringLiteral("Wavelength");

// Pixels [begin, end) of one plane: 0 where the reference equals its dark, else
// (s - d) / (r - e) in double, converted once to the output type. Every operand is
// widened exactly to double before any arithmetic (the darks come as floats only when
// every dark value is exactly a float, see compactDarks).
template <typename Src, typename Ref, typename Dst, typename Dark>
void normalisePixels(const Src* __restrict s, const Ref* __restrict r, const Dark* __restrict d,
                     const Dark* __restrict e, Dst* __restrict out, qint64 begin, qint64 end)
{
    for (qint64 k = begin; k < end; ++k) {
        const double rv = static_cast<double>(r[k]);
        const double ev = static_cast<double>(e[k]);
        if (rv == ev)
            out[k] = Dst(0);
        else
            out[k] = KPixelConversion::toPixel<Dst>((static_cast<double>(s[k]) - static_cast<double>(d[k])) / (rv - ev));
    }
}

// The darks are read for every pixel of every plane, and as doubles they are most of the
// memory traffic of a plane. When every value of both is exactly a float (as every value of
// a 16-bit or float dark is), float copies give the very same doubles back at half the traffic.
// NaN is left out: its payload might not survive the round trip.
bool compactDarks(const QVector<double>& dark, const QVector<double>& refDark, std::vector<float>* darkOut,
                  std::vector<float>* refDarkOut)
{
    auto exactFloat = [](double v) {
        return std::isinf(v) || (std::fabs(v) <= double(FLT_MAX) && double(static_cast<float>(v)) == v);
    };
    if (!std::all_of(dark.begin(), dark.end(), exactFloat) || !std::all_of(refDark.begin(), refDark.end(), exactFloat))
        return false;
    darkOut->assign(dark.begin(), dark.end());
    refDarkOut->assign(refDark.begin(), refDark.end());
    return true;
}

// The inputs and the destination must exist: a null one is refused before any work.
bool checkInputs(const void* cube, const void* refCube, const KcImageCPtr& dark, const KcImageCPtr& refDark,
                 const void* destination)
{
    if (cube && refCube && dark && refDark && destination)
        return true;
    KLOG_FAILURE(QStringLiteral("removeDark : Missing cube, reference cube, dark image or destination."));
    return false;
}

} // namespace

KcProcCubeNormalize::KcProcCubeNormalize(KcCubeCPtr cube, KcCubeCPtr refCube, KcImageCPtr dark,
                                         KcImageCPtr refDark, int outputType)
    : cube(std::move(cube))
    , refCube(std::move(refCube))
    , dark(std::move(dark))
    , refDark(std::move(refDark))
    , outputType(outputType)
{
}

KcProcCubeNormalize::~KcProcCubeNormalize()
{
    // run() reads the members: the thread must be over before they go.
    stopAndWait();
}

namespace {

template <typename Dst>
KError runFor(KcProcCubeNormalize* processor, const KcCubeCPtr& cube, const KcCubeCPtr& refCube,
              const KcImageCPtr& dark, const KcImageCPtr& refDark, KcCubeCPtr* result)
{
    QSharedPointer<KcCubeT<Dst>> destination = QSharedPointer<KcCubeT<Dst>>::create();
    *result = destination;
    return processor->removeDarkBySource<Dst>(cube.data(), refCube.data(), dark, refDark, destination.data());
}

} // namespace

void KcProcCubeNormalize::run()
{
    emit sigDescription(QStringLiteral("Cube Normalization"));

    // An abort that came before the thread started is kept: nothing is computed.
    if (isAbortRequested()) {
        emit sigProcessDone(KErr::Aborted, KcCubeCPtr());
        return;
    }

    KcCubeCPtr result;
    KError rc = KErr::UnsupportedPixelType;
    switch (outputType) {
    case KDataType::UInt16:
        rc = runFor<quint16>(this, cube, refCube, dark, refDark, &result);
        break;
    case KDataType::Int32:
        rc = runFor<qint32>(this, cube, refCube, dark, refDark, &result);
        break;
    case KDataType::Float32:
        rc = runFor<float>(this, cube, refCube, dark, refDark, &result);
        break;
    case KDataType::Float64:
        rc = runFor<double>(this, cube, refCube, dark, refDark, &result);
        break;
    default:
        break;
    }
    emit sigProcessDone(rc, result);
}

template <typename Dst>
KError KcProcCubeNormalize::removeDarkBySource(const KcCube* cube, const KcCube* refCube, KcImageCPtr dark,
                                               KcImageCPtr refDark, KcCubeT<Dst>* destination)
{
    if (!checkInputs(cube, refCube, dark, refDark, destination))
        return KErr::Failure;
    switch (cube->getDataType()) {
    case KDataType::UInt16:
        return removeDarkByReference<quint16, Dst>(cube, refCube, dark, refDark, destination);
    case KDataType::Int32:
        return removeDarkByReference<qint32, Dst>(cube, refCube, dark, refDark, destination);
    case KDataType::Float32:
        return removeDarkByReference<float, Dst>(cube, refCube, dark, refDark, destination);
    case KDataType::Float64:
        return removeDarkByReference<double, Dst>(cube, refCube, dark, refDark, destination);
    default:
        return KErr::UnsupportedPixelType;
    }
}

template <typename Src, typename Dst>
KError KcProcCubeNormalize::removeDarkByReference(const KcCube* cube, const KcCube* refCube, KcImageCPtr dark,
                                                  KcImageCPtr refDark, KcCubeT<Dst>* destination)
{
    if (!checkInputs(cube, refCube, dark, refDark, destination))
        return KErr::Failure;
    // The type code chose Src; a cube whose class does not match its code is refused too.
    const auto* source = dynamic_cast<const KcCubeT<Src>*>(cube);
    if (!source)
        return KErr::UnsupportedPixelType;
    switch (refCube->getDataType()) {
    case KDataType::UInt16:
        if (const auto* ref = dynamic_cast<const KcCubeT<quint16>*>(refCube))
            return removeDark<Src, quint16, Dst>(source, ref, dark, refDark, destination);
        break;
    case KDataType::Int32:
        if (const auto* ref = dynamic_cast<const KcCubeT<qint32>*>(refCube))
            return removeDark<Src, qint32, Dst>(source, ref, dark, refDark, destination);
        break;
    case KDataType::Float32:
        if (const auto* ref = dynamic_cast<const KcCubeT<float>*>(refCube))
            return removeDark<Src, float, Dst>(source, ref, dark, refDark, destination);
        break;
    case KDataType::Float64:
        if (const auto* ref = dynamic_cast<const KcCubeT<double>*>(refCube))
            return removeDark<Src, double, Dst>(source, ref, dark, refDark, destination);
        break;
    default:
        break;
    }
    return KErr::UnsupportedPixelType;
}

template <typename Src, typename Ref, typename Dst>
KError KcProcCubeNormalize::removeDark(const KcCubeT<Src>* cube, const KcCubeT<Ref>* refCube, KcImageCPtr dark,
                                       KcImageCPtr refDark, KcCubeT<Dst>* destination)
{
    if (!checkInputs(cube, refCube, dark, refDark, destination))
        return KErr::Failure;

    emit sigProgress(0.0);

    const QVector<QString> keys{kGratingKey, kWavelengthKey};
    // The darks serve every plane: widened once per call.
    const QVector<double> darkValues = dark->getDataAsDouble();
    const QVector<double> refDarkValues = refDark->getDataAsDouble();
    std::vector<float> darkFloats;
    std::vector<float> refDarkFloats;
    const bool floatDarks = compactDarks(darkValues, refDarkValues, &darkFloats, &refDarkFloats);

    if (destination->getImageCount() > 0) {
        KLOG_FAILURE(QStringLiteral("removeDark : Destination cube is not empty."));
        return KErr::Failure;
    }

    destination->setInfoMap(cube->getInfoMap());
    destination->setFilePath(cube->getFullPath());

    // The reference planes' keys are read once here, not once per source plane; a query
    // it cannot answer with certainty goes to findNearestImage.
    const KcNearestPlaneIndex nearest(refCube, keys);

    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));

    KcImageT<Src> plane;
    KcImageT<Ref> refPlane;
    for (int i = 0; i < cube->getImageCount(); ++i) {
        KError rc = cube->getImage(i, plane);
        if (rc != KErr::Ok)
            return rc;

        if (dark->getSize() != plane.getSize()) {
            KLOG_FAILURE(QStringLiteral("removeDark : Dark images have not the same dimension as the cube images."));
            return KErr::Failure;
        }

        QVector<double> values(keys.size(), 0.0);
        for (int k = 0; k < keys.size(); ++k) {
            rc = cube->getImageInfoDouble(i, keys[k], values[k], false);
            if (rc != KErr::Ok)
                return rc;
        }

        int index = 0;
        if (!nearest.find(values, &index)) {
            rc = findNearestImage(refCube, keys, values, &index);
            if (rc != KErr::Ok)
                return rc;
        }

        rc = refCube->getImage(index, refPlane);
        if (rc != KErr::Ok)
            return rc;

        if (refDark->getSize() != refPlane.getSize()) {
            KLOG_FAILURE(
                QStringLiteral("removeDark : Dark images have not the same dimension as the reference cube images."));
            return KErr::Failure;
        }
        if (plane.getSize() != refPlane.getSize()) {
            KLOG_FAILURE(QStringLiteral("removeDark : images have not the same dimension as the reference cube images."));
            return KErr::Failure;
        }

        const QSize size = plane.getSize();
        const QVector<Src> source = plane.getData();
        const QVector<Ref> reference = refPlane.getData();
        const qint64 pixels = source.size();
        // The sizes agree; the pixel vectors must hold what the sizes announce before the
        // loop reads them through raw pointers.
        const qint64 expected = qint64(std::max(0, size.width())) * qint64(std::max(0, size.height()));
        if (pixels != expected || reference.size() != pixels || darkValues.size() != pixels
            || refDarkValues.size() != pixels) {
            KLOG_FAILURE(QStringLiteral("removeDark : image data do not match the image dimension."));
            return KErr::Failure;
        }

        QVector<Dst> output = uninitialisedPixels<Dst>(static_cast<int>(pixels));
        const Src* s = source.constData();
        const Ref* r = reference.constData();
        Dst* out = output.data();
        if (floatDarks) {
            const float* d = darkFloats.data();
            const float* e = refDarkFloats.data();
            KRowBlocks::forRowBlocks(&pool, size.width(), size.height(), [=](qint64 first, qint64 last) {
                normalisePixels<Src, Ref, Dst, float>(s, r, d, e, out, first, last);
            });
        } else {
            const double* d = darkValues.constData();
            const double* e = refDarkValues.constData();
            KRowBlocks::forRowBlocks(&pool, size.width(), size.height(), [=](qint64 first, qint64 last) {
                normalisePixels<Src, Ref, Dst, double>(s, r, d, e, out, first, last);
            });
        }

        rc = destination->appendImage(KcImageT<Dst>(output, KcImageInfo(size, plane.getImageInfoMap())));
        if (rc != KErr::Ok)
            return rc;

        if (isAbortRequested())
            return KErr::Aborted;

        emit sigProgress(double(i) / double(cube->getImageCount()));
    }

    QMap<QString, QVariant> parameters;
    const QString darkName = dark->getFileName();
    const QString refName = refCube->getFileName();
    const QString refDarkName = refDark->getFileName();
    if (!darkName.isEmpty())
        parameters.insert(QStringLiteral("Dark"), darkName);
    if (!refName.isEmpty())
        parameters.insert(QStringLiteral("Ref"), refName);
    if (!refDarkName.isEmpty())
        parameters.insert(QStringLiteral("Ref Dark"), refDarkName);
    destination->addProcessing(QStringLiteral("Normalize"), parameters);
    return KErr::Ok;
}

// The instantiation table: 4 first-level, 16 second-level and 64 kernel members.
#define CORVANE_NORMALIZE_KERNEL(S, R, D)                                                                       \
    template KError KcProcCubeNormalize::removeDark<S, R, D>(const KcCubeT<S>*, const KcCubeT<R>*, KcImageCPtr, \
                                                             KcImageCPtr, KcCubeT<D>*);
#define CORVANE_NORMALIZE_BY_REFERENCE(S, D)                                                                 \
    template KError KcProcCubeNormalize::removeDarkByReference<S, D>(const KcCube*, const KcCube*, KcImageCPtr, \
                                                                     KcImageCPtr, KcCubeT<D>*);                 \
    CORVANE_NORMALIZE_KERNEL(S, quint16, D)                                                                  \
    CORVANE_NORMALIZE_KERNEL(S, qint32, D)                                                                   \
    CORVANE_NORMALIZE_KERNEL(S, float, D)                                                                    \
    CORVANE_NORMALIZE_KERNEL(S, double, D)
#define CORVANE_NORMALIZE_BY_SOURCE(D)                                                                              \
    template KError KcProcCubeNormalize::removeDarkBySource<D>(const KcCube*, const KcCube*, KcImageCPtr, KcImageCPtr, \
                                                               KcCubeT<D>*);                                           \
    CORVANE_NORMALIZE_BY_REFERENCE(quint16, D)                                                                      \
    CORVANE_NORMALIZE_BY_REFERENCE(qint32, D)                                                                       \
    CORVANE_NORMALIZE_BY_REFERENCE(float, D)                                                                        \
    CORVANE_NORMALIZE_BY_REFERENCE(double, D)

CORVANE_NORMALIZE_BY_SOURCE(quint16)
CORVANE_NORMALIZE_BY_SOURCE(qint32)
CORVANE_NORMALIZE_BY_SOURCE(float)
CORVANE_NORMALIZE_BY_SOURCE(double)
