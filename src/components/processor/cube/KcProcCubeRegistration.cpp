#include "processor/cube/KcProcCubeRegistration.h"

#include "data/KPixelConversion.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcProcUtilities.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"
#include "util/number/KNumericUtils.h"

#include <cmath>

namespace {
// These failures are logged with fixed line numbers whatever the layout of this file, so
// that log readers that match them keep working.
constexpr int kDestinationNotEmptyLine = 281;
constexpr int kVectorSizeLine = 287;

// Rows of one parallel block of the resampling: enough pixels to pay for the hand-over.
constexpr int kPixelsPerBlock = 16384;

// Bilinear sample of a W x H plane at (x, y), or fill outside the plane. The neighbours that
// a negligible fraction does not need are not read, so the last column and row can be sampled
// exactly.
template <typename T>
inline double sampleBilinear(const T* data, int width, int height, double x, double y, double fill)
{
    // Also refuses NaN and the infinities before anything is converted to an integer.
    if (!(x >= 0.0 && y >= 0.0 && x < 2147483648.0 && y < 2147483648.0))
        return fill;
    const int col = static_cast<int>(x);
    const int row = static_cast<int>(y);
    const double fx = x - col;
    const double fy = y - row;
    const bool readX = fx >= 1e-6;
    const bool readY = fy >= (readX ? 1e-6 : 1e-7);
    const qint64 lastCol = qint64(col) + (readX ? 1 : 0);
    const qint64 lastRow = qint64(row) + (readY ? 1 : 0);
    if (lastCol >= width || lastRow >= height)
        return fill;
    const qint64 base = qint64(col) + qint64(row) * width;
    const double p00 = double(data[base]);
    const double p01 = readY ? double(data[base + width]) : p00;
    const double p10 = readX ? double(data[base + 1]) : p00;
    const double p11 = readX ? (readY ? double(data[base + width + 1]) : p10) : p01;
    return p00 * (1 - fx) * (1 - fy) + p01 * (1 - fx) * fy + p10 * fx * (1 - fy) + p11 * fx * fy;
}

bool isUsableScale(double s)
{
    return std::isfinite(s) && s != 0.0;
}
} // namespace

KcProcCubeRegistration::KcProcCubeRegistration(KcCubeCPtr sourceCube, int outputType, bool scaling)
    : sourceCube(sourceCube), outputType(outputType), imgId(-1), softSize(0), scaling(scaling), fillValue(0.0)
{
}

KcProcCubeRegistration::KcProcCubeRegistration(KcCubeCPtr sourceCube, int outputType, int imgId,
                                               QVector<QPoint> region, bool scaling, int softSize)
    : sourceCube(sourceCube), outputType(outputType), imgId(imgId), region(region), softSize(softSize),
      scaling(scaling), fillValue(0.0)
{
}

KcProcCubeRegistration::~KcProcCubeRegistration()
{
    stopAndWait();
}

// ---------------------------------------------------------------------------------------
// Transformations from the stored parameters

KError KcProcCubeRegistration::readGratingTranslation(const KcData* cube, QString G, QVector<double>* ptx,
                                                      QVector<double>* pty)
{
    const QString prefix = "Grating/" + G + "/";
    if (cube->getInfoDoubleVector(prefix + "Registration/Translation_X", *ptx) != KErr::Ok)
        return KErr::Failure;
    if (cube->getInfoDoubleVector(prefix + "Registration/Translation_Y", *pty) != KErr::Ok)
        return KErr::Failure;
    return KErr::Ok;
}

KError KcProcCubeRegistration::readGratingRegistration(const KcData* cube, QString G, QVector<double>* ptx,
                                                       QVector<double>* pty, QVector<double>* psx,
                                                       QVector<double>* psy)
{
    const QString prefix = "Grating/" + G + "/";
    if (cube->getInfoDoubleVector(prefix + "Registration/Translation_X", *ptx) != KErr::Ok
        || cube->getInfoDoubleVector(prefix + "Registration/Translation_Y", *pty) != KErr::Ok
        || cube->getInfoDoubleVector(prefix + "Registration/Scaling_X", *psx) != KErr::Ok
        || cube->getInfoDoubleVector(prefix + "Registration/Scaling_Y", *psy) != KErr::Ok)
        return KErr::Failure;
    if (psx->isEmpty())
        psx->append(1.0);
    if (psy->isEmpty())
        psy->append(1.0);
    return KErr::Ok;
}

template <typename T>
KError KcProcCubeRegistration::getTransformationVector(const KcCubeT<T>* cube, QVector<t_RegistrationParams>* vector,
                                                       bool scaling)
{
    const int n = cube->getImageCount();
    if (n < 1)
        return KErr::Ok;
    QSize size;
    cube->getImageSize(0, size);
    KcCameraGeometry geometry; // binning 1 when the cube does not record it
    double ox = 0.0;
    double oy = 0.0;
    const KError geometryResult = getCameraGeometry(cube, &geometry);
    // The polynomials are in unbinned pixels: a binning below 1 cannot be converted.
    if (geometry.binningX < 1 || geometry.binningY < 1) {
        KLOG_FAILURE(QString("getTransformationVector : Binning (%1 x %2) should be >= 1.")
                         .arg(geometry.binningX)
                         .arg(geometry.binningY));
        return KErr::Failure;
    }
    if (geometryResult == KErr::Ok) {
        // In 64 bits, so that no recorded geometry can overflow the products.
        ox = -geometry.roiStartX
             - double(qint64(geometry.captorWidth) - qint64(geometry.binningX) * size.width()) * 0.5;
        oy = -geometry.roiStartY
             - double(qint64(geometry.captorHeight) - qint64(geometry.binningY) * size.height()) * 0.5;
    }
    const double binX = geometry.binningX;
    const double binY = geometry.binningY;
    for (int i = 0; i < n; ++i) {
        QString grating;
        KError r = cube->getImageInfoString(i, "GratingID", grating);
        if (r != KErr::Ok)
            return r;
        double lambda = 0.0;
        r = cube->getImageInfoDouble(i, "Wavelength", lambda);
        if (r != KErr::Ok)
            return r;
        QVector<double> ptx, pty, psx, psy;
        t_RegistrationParams p;
        if (scaling) {
            if (readGratingRegistration(cube, grating, &ptx, &pty, &psx, &psy) != KErr::Ok)
                return KErr::Failure;
            p.scalingX = evaluatePolynomial(psx, lambda);
            p.scalingY = evaluatePolynomial(psy, lambda);
            p.translationX = ((evaluatePolynomial(ptx, lambda) + ox * p.scalingX) - ox) / binX;
            p.translationY = ((evaluatePolynomial(pty, lambda) + oy * p.scalingY) - oy) / binY;
        } else {
            if (readGratingTranslation(cube, grating, &ptx, &pty) != KErr::Ok)
                return KErr::Failure;
            p.translationX = evaluatePolynomial(ptx, lambda) / binX;
            p.translationY = evaluatePolynomial(pty, lambda) / binY;
        }
        vector->append(p);
    }
    return KErr::Ok;
}

// ---------------------------------------------------------------------------------------
// Applying transformations

template <typename Src>
double KcProcCubeRegistration::interpolateBilinear(const KcImageT<Src>& plane, double x, double y) const
{
    const QVector<Src> data = plane.getData();
    const QSize size = plane.getSize();
    if (qint64(size.width()) * size.height() > data.size())
        return fillValue;
    return sampleBilinear(data.constData(), size.width(), size.height(), x, y, fillValue);
}

template <typename Src, typename Dst>
KError KcProcCubeRegistration::transformImage(const t_RegistrationParams& params, const KcImageT<Src>& source,
                                              KcImageT<Dst>& destination)
{
    const QSize size = source.getSize();
    const int w = qMax(0, size.width());
    const int h = qMax(0, size.height());
    const QVector<Src> in = source.getData();
    QVector<Dst> out(w * h);
    const double fill = fillValue;
    const Dst fillPixel = KPixelConversion::toPixel<Dst>(fill);
    // A plane whose pixel vector is shorter than its size, or a scale that gives no finite
    // position (0, NaN), is sampled as lying wholly outside.
    const bool usable = qint64(w) * h <= in.size() && isUsableScale(params.scalingX) && isUsableScale(params.scalingY);
    if (!usable) {
        out.fill(fillPixel);
    } else {
        const Src* src = in.constData();
        Dst* dst = out.data();
        const double cx = (w - 1) * 0.5;
        const double cy = (h - 1) * 0.5;
        KParallelBlocks::run(h, qMax(1, kPixelsPerBlock / qMax(1, w)), 0, [&](int first, int end) {
            for (int r = first; r < end; ++r) {
                const double y = ((r - cy) / params.scalingY + cy) - params.translationY;
                Dst* line = dst + qint64(r) * w;
                for (int c = 0; c < w; ++c) {
                    const double x = ((c - cx) / params.scalingX + cx) - params.translationX;
                    line[c] = KPixelConversion::toPixel<Dst>(sampleBilinear(src, w, h, x, y, fill));
                }
            }
        });
    }
    destination.setData(out, KcImageInfo(size, source.getImageInfoMap()));
    return KErr::Ok;
}

template <typename Src, typename Dst>
KError KcProcCubeRegistration::applyRegistration(const KcCubeT<Src>& source, QVector<t_RegistrationParams> vector,
                                                 KcCubeT<Dst>& destination)
{
    if (destination.getImageCount() > 0) {
        KLog::logFailure(1, "registrationFromFile : Destination cube is not empty.", kDestinationNotEmptyLine,
                         __FILE__);
        return KErr::Failure;
    }
    const int n = source.getImageCount();
    if (vector.size() != n) {
        KLog::logFailure(1, "applyRegistration : Transformation vector doesn't have a correct size.",
                         kVectorSizeLine, __FILE__);
        return KErr::Failure;
    }
    KcImageT<Src> plane;
    KcImageT<Dst> result;
    for (int i = 0; i < n; ++i) {
        if (isAbortRequested())
            return KErr::Aborted;
        emit sigProgress(double(i) / double(n));
        KError r = source.getImage(i, plane);
        if (r != KErr::Ok)
            return r;
        if (i == 0) {
            const QVector<Src> data = plane.getData();
            double sum = 0.0;
            for (const Src v : data)
                sum += double(v);
            const double mean = data.isEmpty() ? 0.0 : sum / data.size();
            // The fill value is stored in every pixel type; one that is not a number (a NaN
            // or infinite pixel in the first plane) has no meaning there.
            if (!std::isfinite(mean)) {
                KLOG_FAILURE("applyRegistration : Fill value (mean of the first image) is not a finite number.");
                return KErr::Failure;
            }
            fillValue = mean;
        }
        transformImage(vector.at(i), plane, result);
        result.setImageInfoDouble("Translation_X", vector.at(i).translationX);
        result.setImageInfoDouble("Translation_Y", vector.at(i).translationY);
        r = destination.appendImage(result);
        if (r != KErr::Ok)
            return r;
    }
    destination.setInfoMap(source.getInfoMap());
    destination.setFilePath(source.getFullPath());
    return KErr::Ok;
}

// ---------------------------------------------------------------------------------------
// Mode drivers

template <typename Src, typename Dst>
KError KcProcCubeRegistration::registrationFromCubeParameters(const KcCubeT<Src>* source, KcCubeT<Dst>* destination,
                                                              bool scaling)
{
    if (isAbortRequested())
        return KErr::Aborted;
    emit sigProgress(0.0);
    QVector<t_RegistrationParams> vector;
    KError r = getTransformationVector(source, &vector, scaling);
    if (r != KErr::Ok)
        return r;
    r = applyRegistration(*source, vector, *destination);
    if (r != KErr::Ok)
        return r;
    QMap<QString, QVariant> parameters;
    parameters.insert("Source", QStringLiteral("From Cube Parameters"));
    parameters.insert("Scaling", scaling ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    destination->addProcessing("Registration", parameters);
    emit sigProgress(1.0);
    return KErr::Ok;
}

void KcProcCubeRegistration::run()
{
    emit sigDescription(QStringLiteral("Cube Registration"));
    KcCubePtr cube;
    const KError result = KCubeFilterDispatch::intoNewCube(
        sourceCube.data(), outputType, cube, [this](const auto& source, auto& destination) -> KError {
            if (region.isEmpty())
                return registrationFromCubeParameters(&source, &destination, scaling);
            return KErr::Failure;
        });
    emit sigProcessDone(result, cube);
}

// ---------------------------------------------------------------------------------------
// Instantiation table: every pair of source and destination pixel types.

#define K_REGISTRATION_PAIR(Src, Dst)                                                                               \
    template KError KcProcCubeRegistration::applyRegistration<Src, Dst>(                                            \
        const KcCubeT<Src>&, QVector<t_RegistrationParams>, KcCubeT<Dst>&);                                         \
    template KError KcProcCubeRegistration::transformImage<Src, Dst>(const t_RegistrationParams&,                   \
                                                                     const KcImageT<Src>&, KcImageT<Dst>&);         \
    template KError KcProcCubeRegistration::registrationFromCubeParameters<Src, Dst>(const KcCubeT<Src>*,           \
                                                                                     KcCubeT<Dst>*, bool);
#define K_REGISTRATION_ROW(Src)                                                                                     \
    template KError KcProcCubeRegistration::getTransformationVector<Src>(const KcCubeT<Src>*,                       \
                                                                         QVector<t_RegistrationParams>*, bool);     \
    template double KcProcCubeRegistration::interpolateBilinear<Src>(const KcImageT<Src>&, double, double) const;   \
    K_REGISTRATION_PAIR(Src, quint16)                                                                               \
    K_REGISTRATION_PAIR(Src, qint32)                                                                                \
    K_REGISTRATION_PAIR(Src, float)                                                                                 \
    K_REGISTRATION_PAIR(Src, double)
K_REGISTRATION_ROW(quint16)
K_REGISTRATION_ROW(qint32)
K_REGISTRATION_ROW(float)
K_REGISTRATION_ROW(double)
#undef K_REGISTRATION_ROW
#undef K_REGISTRATION_PAIR
