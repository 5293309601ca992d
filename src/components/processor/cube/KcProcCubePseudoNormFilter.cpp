#include "processor/cube/KcProcCubePseudoNormFilter.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KPixelConversion.h"
#include "processor/KcSubProcessorLink.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "util/KLog.h"

#include <QSet>

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

namespace {

// Emits a progress value only when it reaches a new hundredth: about a hundred signals per
// image at most, whatever its size.
class PercentThrottle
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

KcProcCubePseudoNormFilter::KcProcCubePseudoNormFilter()
    : outputType(KDataType::NotSet), maskSize(1), factor(0.5)
{
}

KcProcCubePseudoNormFilter::KcProcCubePseudoNormFilter(KcCubeCPtr sourceCube, int outputType,
                                                       const QList<int>& selection, int maskSize, double factor)
    : sourceCube(sourceCube), outputType(outputType), selection(selection), maskSize(maskSize), factor(factor)
{
}

KcProcCubePseudoNormFilter::~KcProcCubePseudoNormFilter()
{
    stopAndWait();
}

template <typename Src, typename Dst>
Dst KcProcCubePseudoNormFilter::quotient(Src value, Dst blurred)
{
    if (blurred == 0)
        return Dst(0);
    if constexpr (std::is_same<Src, quint16>::value && std::is_same<Dst, quint16>::value) {
        return static_cast<quint16>(value / blurred);
    } else if constexpr (std::is_integral<Src>::value && std::is_integral<Dst>::value) {
        const qint32 numerator = static_cast<qint32>(value);
        const qint32 denominator = static_cast<qint32>(blurred);
        // The one quotient that does not fit: -2147483648 / -1 is stored as -2147483648.
        const qint32 q = (numerator == INT_MIN && denominator == -1) ? INT_MIN : numerator / denominator;
        if constexpr (std::is_same<Dst, quint16>::value)
            return static_cast<quint16>(static_cast<quint32>(q) & 0xFFFFu);
        else
            return q;
    } else {
        return KPixelConversion::toFilterPixel<Dst>(static_cast<double>(value) / static_cast<double>(blurred));
    }
}

template <typename Src, typename Dst>
KError KcProcCubePseudoNormFilter::pseudoNorm(const KcImageT<Src>& source, KcImageT<Dst>& destination, int size,
                                              double factor)
{
    emit sigProgress(0.0);
    KcProcCubeGaussianFilter subFilter;
    KcSubProcessorLink link(this, &subFilter);
    KcImageT<Dst> blurred;
    const KError r = subFilter.gaussianSoft<Src, Dst>(source, blurred, size, factor);
    if (r != KErr::Ok) {
        if (r != KErr::Aborted)
            KLOG_FAILURE(QStringLiteral("pseudoNorm : softGaussian failed"));
        return r;
    }
    emit sigDescription(QStringLiteral("Pseudo Normalization Filtering (Step 2 of 2)"));
    emit sigProgress(0.0);

    const QSize imageSize = source.getSize();
    const QVector<Src> values = source.getData();
    // The quotients are written over the blurred pixels, each read just before: the blurred
    // plane becomes the result, and no second plane is taken beside it. The image lets go of
    // them first, so that they are written in place, not copied.
    QVector<Dst> result = blurred.getData();
    blurred = KcImageT<Dst>();
    // The smoothing accepted the image only when its pixels fill it, and made a blurred copy
    // of the same size.
    const int n = values.size();
    if (result.size() != n)
        return KErr::Failure;
    const Src* s = values.constData();
    Dst* out = result.data();
    const Dst* b = out;
    PercentThrottle throttle;
    for (int i = 0; i < n; ++i) {
        out[i] = quotient<Src, Dst>(s[i], b[i]);
        if (isAbortRequested())
            return KErr::Aborted;
        if (i % 100 == 0) {
            const double value = double(i) / double(n);
            if (throttle.accept(value))
                emit sigProgress(value);
        }
    }

    const KcImageInfo info(imageSize, source.getImageInfoMap());
    const QMap<QString, QVariant> infoMap = source.getInfoMap();
    destination.setData(result, info);
    destination.setInfoMap(infoMap);
    QMap<QString, QVariant> parameters;
    parameters.insert("Size", QString::number(size));
    destination.addProcessing("PseudoNorm Filter", parameters);
    emit sigProgress(1.0);
    return KErr::Ok;
}

template <typename Src, typename Dst>
KError KcProcCubePseudoNormFilter::pseudoNormCube(const KcCubeT<Src>& source, KcCubeT<Dst>& destination,
                                                  QList<int> selection, int maskSize, double factor)
{
    emit sigProgress(0.0);
    destination.setInfoMap(source.getInfoMap());
    destination.setFilePath(source.getFullPath());

    KcProcCubePseudoNormFilter subProcessor;
    KcSubProcessorLink link(this, &subProcessor);

    // An abort that came before the run began ends it before any plane.
    if (isAbortRequested())
        return KErr::Aborted;

    const QSet<int> selected(selection.begin(), selection.end());
    for (int i = 0; i < source.getImageCount(); ++i) {
        emit sigDescription(
            QString("Pseudo-Norm Filtering (Step %1 of %2)").arg(i + 1).arg(source.getImageCount()));
        KcImageT<Src> plane;
        KError r = source.getImage(i, plane);
        if (r != KErr::Ok) {
            KLOG_FAILURE(QString("CubePseudoNormFilter failure (%1)").arg(r));
            return KErr::Failure;
        }
        const QSize size = plane.getSize();
        const qint64 sizeCount = qint64(size.width()) * qint64(size.height());
        if (size.width() < 0 || size.height() < 0 || sizeCount > INT_MAX) {
            KLOG_FAILURE(QString("CubePseudoNormFilter failure (%1)").arg(KErr::OutOfRange));
            return KErr::Failure;
        }
        // Its pixels come from the pseudo-normalisation or the conversion below: no plane of
        // zeros is made beside them.
        KcImageT<Dst> out;

        if (selected.contains(i)) {
            r = subProcessor.pseudoNorm<Src, Dst>(plane, out, maskSize, factor);
            if (r == KErr::Aborted)
                return KErr::Aborted;
            if (r != KErr::Ok) {
                KLOG_FAILURE(QString("CubePseudoNormFilter failure (%1)").arg(r));
                return KErr::Failure;
            }
        } else {
            // Pixels beyond a too short pixel vector (which a cube never holds) stay 0.
            const QVector<Src> pixels = plane.getData();
            QVector<Dst> converted(int(sizeCount), Dst(0));
            const int count = int(std::min<qint64>(sizeCount, pixels.size()));
            const int step = std::max(1, int(sizeCount / 10));
            Dst* d = converted.data();
            const Src* s = pixels.constData();
            for (int p = 0; p < count; ++p) {
                d[p] = KPixelConversion::toFilterPixel<Dst>(static_cast<double>(s[p]));
                if (isAbortRequested())
                    return KErr::Aborted;
                if (p % step == 0)
                    emit sigProgress(double(p) / double(sizeCount));
            }
            out.setData(converted, KcImageInfo(size, plane.getImageInfoMap()));
        }
        if (isAbortRequested())
            return KErr::Aborted;
        destination.appendImage(out);
    }
    QMap<QString, QVariant> parameters;
    parameters.insert("Size", QString::number(maskSize));
    destination.addProcessing("PseudoNorm Filter", parameters);
    return KErr::Ok;
}

void KcProcCubePseudoNormFilter::process()
{
    emit sigDescription(QStringLiteral("Pseudo Normalization Filtering (Step 1 of 2)"));
    KcCubePtr cube;
    const KError result = KCubeFilterDispatch::intoNewCube(
        sourceCube.data(), outputType, cube, [this](const auto& source, auto& destination) {
            return pseudoNormCube(source, destination, selection, maskSize, factor);
        });
    emit sigProcessDone(result, cube);
}

qint64 KcProcCubePseudoNormFilter::resultBytes() const
{
    return cubeBytes(sourceCube.data(), outputType);
}

qint64 KcProcCubePseudoNormFilter::workingBytes() const
{
    const KcCube* source = sourceCube.data();
    if (!source || pixelBytes(outputType) == 0)
        return 0;
    // The planes one after the other: a selected plane's smoothing writes the blurred plane,
    // which then takes the quotients and becomes the result's plane; beside it the smoothing's
    // threads each keep the buffers of their band of rows (as wide as the widest plane).
    qint64 scratch = 0;
    const QSet<int> selected(selection.begin(), selection.end());
    for (int i : selected) {
        QSize size;
        if (i >= 0 && i < source->getImageCount() && source->getImageSize(i, size) == 0)
            scratch = std::max(scratch, maskSize >= 3 && size.width() > 0
                                            ? KcProcCubeGaussianFilter::bandScratchBytes(size.width(), maskSize)
                                            : 0);
    }
    return scratch * KcProcCubeGaussianFilter::bandCount() + recordBytes(source->getImageCount());
}

qint64 KcProcCubePseudoNormFilter::resultPlanePixels() const
{
    return largestPlanePixels(sourceCube.data());
}

// The instantiation table: every pair of the four pixel types.
#define K_PSEUDO_NORM(Src, Dst)                                                                                     \
    template KError KcProcCubePseudoNormFilter::pseudoNorm<Src, Dst>(const KcImageT<Src>&, KcImageT<Dst>&, int,    \
                                                                     double);                                      \
    template Dst KcProcCubePseudoNormFilter::quotient<Src, Dst>(Src, Dst);
#define K_PSEUDO_NORM_ROW(Src)                                                                                      \
    K_PSEUDO_NORM(Src, quint16)                                                                                     \
    K_PSEUDO_NORM(Src, qint32)                                                                                      \
    K_PSEUDO_NORM(Src, float)                                                                                       \
    K_PSEUDO_NORM(Src, double)
K_PSEUDO_NORM_ROW(quint16)
K_PSEUDO_NORM_ROW(qint32)
K_PSEUDO_NORM_ROW(float)
K_PSEUDO_NORM_ROW(double)
#undef K_PSEUDO_NORM_ROW
#undef K_PSEUDO_NORM
