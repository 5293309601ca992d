/*
 * Presents a spectrograph and its cameras as one spectrometer: most calls go straight to the
 * wrapped spectrograph, and its wavelength state is turned into wavelength axes in the context of
 * the cameras. Changes of grating, wavelength, calibration or point offsets pass through a common
 * step that rewrites the axes of all cameras once the spectrograph has reported success. An axis
 * is a quadratic in the column number, built from centre wavelength, dispersion, second-order
 * term, sensor width and pixel pitch. The same quantities, without the second-order term, serve to
 * plan the centre wavelengths that cover a spectral range. The camera in use is the one whose
 * configuration name equals the current diverter name.
 */
#include "KcSpectrometerImpl.h"

#include "camera/KcCamera.h"
#include "data/KcDataUtils.h"
#include "util/KCpuDispatch.h"
#include "util/KLog.h"

#include <QSize>

#include <cmath>
#include <cstring>

namespace {

// Four doubles in 32 bytes, by the vector extension of GCC and Clang; the arithmetic operators
// work element by element.
typedef double SpectrometerImplColumns __attribute__((vector_size(32)));

// c0 + x (c1 + x c2) for the columns x = 0 .. count - 1: the same operations in the same order
// as one column at a time, eight columns per round. The column numbers are exact doubles
// (counted up by whole numbers far below 2^53).
K_DISPATCH_AVX2 void spectrometerImplColumnWavelengths(double c0, double c1, double c2, int count,
                                                       double* wavelengths)
{
    const SpectrometerImplColumns v0 = {c0, c0, c0, c0}, v1 = {c1, c1, c1, c1}, v2 = {c2, c2, c2, c2};
    SpectrometerImplColumns x0 = {0.0, 1.0, 2.0, 3.0}, x1 = {4.0, 5.0, 6.0, 7.0};
    const SpectrometerImplColumns step = {8.0, 8.0, 8.0, 8.0};
    int i = 0;
    // Runs only while eight whole columns remain, so nothing is written past count: with count 10
    // one round fills columns 0 to 7 and the loop below fills 8 and 9. A count of zero or less
    // writes nothing.
    for (; i + 8 <= count; i += 8) {
        const SpectrometerImplColumns w0 = v0 + x0 * (v1 + x0 * v2);
        const SpectrometerImplColumns w1 = v0 + x1 * (v1 + x1 * v2);
        // memcpy is used because the caller's array need not have the 32-byte alignment that a
        // store through a vector pointer would assume.
        std::memcpy(wavelengths + i, &w0, sizeof w0);
        std::memcpy(wavelengths + i + 4, &w1, sizeof w1);
        x0 += step;
        x1 += step;
    }
    for (; i < count; ++i) {
        const double x = i;
        wavelengths[i] = c0 + x * (c1 + x * c2);
    }
}

} // namespace

// The spectrograph must not be null, since the forwarding methods dereference it unchecked. An
// entry in cameras may be null: the search for the current camera skips it and the axis update
// answers -4.
struct KcSpectrometerImpl::Private
{
    QSharedPointer<IKcSpectrograph> spectrograph;
    QList<QSharedPointer<KcCamera>> cameras;
    QString name;
};

KcSpectrometerImpl::KcSpectrometerImpl(QSharedPointer<IKcSpectrograph> spectrograph,
                                       QList<QSharedPointer<KcCamera>> cameras, const QString& name)
    : d(new Private{std::move(spectrograph), std::move(cameras), name})
{
}

KcSpectrometerImpl::~KcSpectrometerImpl() = default;

// Expands centre + D u + S u^2, with u = x * pitch - h the distance of column x from the sensor
// centre, into powers of x. Example: centre 500, D 0.01, S 0, width 1001 and pitch 10 give h =
// 5000 and the coefficients 450, 0.1, 0, so column 0 lies at 450, column 500 at 500 and column
// 1000 at 550. The dispersion is in nm per micrometre, so the pitch has to be in micrometres.
void KcSpectrometerImpl::axisCoefficients(double centre, double dispersion, double secondOrder, int width,
                                          double pitch, double coefficients[3])
{
    // Half the distance between the centres of the first and the last column; hence width - 1 and
    // not width.
    const double h = (width - 1) * pitch * 0.5;
    coefficients[0] = centre - dispersion * h + secondOrder * h * h;
    coefficients[1] = (dispersion - 2.0 * secondOrder * h) * pitch;
    coefficients[2] = secondOrder * pitch * pitch;
}

// Expects the three coefficients in the order axisCoefficients writes them, and room for count
// doubles in wavelengths.
void KcSpectrometerImpl::columnWavelengths(const double coefficients[3], int count, double* wavelengths)
{
    spectrometerImplColumnWavelengths(coefficients[0], coefficients[1], coefficients[2], count, wavelengths);
}

// Wraps the result of a spectrograph call that has already been made, so the axes are computed
// from the state after the change. A non-zero code is handed back unchanged and no camera is
// touched.
int KcSpectrometerImpl::refreshed(int result)
{
    if (result != 0)
        return result;
    // A camera that cannot take its axes does not undo the change that succeeded.
    for (const QSharedPointer<KcCamera>& camera : d->cameras)
        updataCamera(camera);
    return 0;
}

// Gives the cameras their first axes from the spectrograph's present state. The result is 0 even
// if a camera could not be updated; the spectrograph's own initialize is not called here.
int KcSpectrometerImpl::initialize()
{
    for (const QSharedPointer<KcCamera>& camera : d->cameras)
        updataCamera(camera);
    return 0;
}

// Does nothing; the spectrograph and the cameras stay referenced until this object is destroyed.
void KcSpectrometerImpl::release()
{
}

QString KcSpectrometerImpl::name() const
{
    return d->name;
}

QStringList KcSpectrometerImpl::diverters() { return d->spectrograph->diverters(); }
int KcSpectrometerImpl::setDiverter(const QString& name, bool wait) { return d->spectrograph->setDiverter(name, wait); }
int KcSpectrometerImpl::getDiverter(QString& name) { return d->spectrograph->getDiverter(name); }
QStringList KcSpectrometerImpl::gratings() { return d->spectrograph->gratings(); }

// The axes depend on the grating through its dispersion and second-order term, so a successful
// change rewrites them.
int KcSpectrometerImpl::setGrating(const QString& name, bool wait)
{
    return refreshed(d->spectrograph->setGrating(name, wait));
}

int KcSpectrometerImpl::getGrating(QString& name) { return d->spectrograph->getGrating(name); }
int KcSpectrometerImpl::getCurrentWavelength(double& nm) { return d->spectrograph->getCurrentWavelength(nm); }

int KcSpectrometerImpl::setWavelength(double nm, bool wait)
{
    return refreshed(d->spectrograph->setWavelength(nm, wait));
}

int KcSpectrometerImpl::getCalibrationGain(const QString& grating, double& gain)
{
    return d->spectrograph->getCalibrationGain(grating, gain);
}

int KcSpectrometerImpl::setGratingAdjust(const QString& grating, double value)
{
    return d->spectrograph->setGratingAdjust(grating, value);
}

int KcSpectrometerImpl::deviceRequest(const QString& request) { return d->spectrograph->deviceRequest(request); }

int KcSpectrometerImpl::setGratingOffset(const QString& grating, double value)
{
    return d->spectrograph->setGratingOffset(grating, value);
}

int KcSpectrometerImpl::getFocalLength(const QString& grating, double& mm)
{
    return d->spectrograph->getFocalLength(grating, mm);
}

int KcSpectrometerImpl::getDispersion2ndOrder(const QString& grating, double& coefficient)
{
    return d->spectrograph->getDispersion2ndOrder(grating, coefficient);
}

int KcSpectrometerImpl::getInclusionAngle(double& degrees) { return d->spectrograph->getInclusionAngle(degrees); }

int KcSpectrometerImpl::getGrooveDensity(const QString& grating, double& linesPerMm)
{
    return d->spectrograph->getGrooveDensity(grating, linesPerMm);
}

int KcSpectrometerImpl::getWavelengthRange(const QString& grating, double& minimum, double& maximum)
{
    return d->spectrograph->getWavelengthRange(grating, minimum, maximum);
}

int KcSpectrometerImpl::getDispersion(const QString& grating, double nm, double& nmPerMicrometre)
{
    return d->spectrograph->getDispersion(grating, nm, nmPerMicrometre);
}

int KcSpectrometerImpl::wavelengthToAngle(const QString& grating, double nm, double& degrees)
{
    return d->spectrograph->wavelengthToAngle(grating, nm, degrees);
}

int KcSpectrometerImpl::angleToWavelength(const QString& grating, double degrees, double& nm)
{
    return d->spectrograph->angleToWavelength(grating, degrees, nm);
}

int KcSpectrometerImpl::getCalibrationTargets(const QString& grating, QList<t_CalibrationTarget>& targets)
{
    return d->spectrograph->getCalibrationTargets(grating, targets);
}

int KcSpectrometerImpl::setCalibrationTargets(const QString& grating, QList<t_CalibrationTarget> targets)
{
    return d->spectrograph->setCalibrationTargets(grating, targets);
}

int KcSpectrometerImpl::calibrate(const QString& grating, QList<t_CalibrationTarget> targets)
{
    return refreshed(d->spectrograph->calibrate(grating, targets));
}

int KcSpectrometerImpl::factoryCalibration(const QString& grating)
{
    return refreshed(d->spectrograph->factoryCalibration(grating));
}

// The offsets move the wavelengths of the named points, and each point has an axis of its own on
// the cameras.
int KcSpectrometerImpl::setPointOffsets(t_PointOffsetMap offsets)
{
    return refreshed(d->spectrograph->setPointOffsets(offsets));
}

QStringList KcSpectrometerImpl::pointNames() { return d->spectrograph->pointNames(); }

int KcSpectrometerImpl::getPointOffset(const QString& point, double& degrees)
{
    return d->spectrograph->getPointOffset(point, degrees);
}

int KcSpectrometerImpl::getPointWavelength(const QString& point, double& nm)
{
    return d->spectrograph->getPointWavelength(point, nm);
}

int KcSpectrometerImpl::pointWavelength(const QString& grating, const QString& point, double degrees, double& nm)
{
    return d->spectrograph->pointWavelength(grating, point, degrees, nm);
}

// A diverter position and the camera behind it share one name, which is what currentCamera relies
// on.
int KcSpectrometerImpl::getCurrentCameraName(QString& name)
{
    return getDiverter(name);
}

// Returns the first camera whose configuration name matches, or a null pointer when the diverter
// cannot be read or no camera matches; callers have to check for null.
QSharedPointer<KcCamera> KcSpectrometerImpl::currentCamera()
{
    QString name;
    if (getCurrentCameraName(name) != 0)
        return QSharedPointer<KcCamera>();
    for (const QSharedPointer<KcCamera>& camera : d->cameras) {
        if (camera && camera->configName() == name)
            return camera;
    }
    return QSharedPointer<KcCamera>();
}

// Finds the centre wavelength that puts firstWavelength on column 0, by solving centre =
// firstWavelength + D(centre) * h. The second-order term is not used. A missing camera, size,
// pitch or grating gives -4, a failed dispersion gives its own code, and centre is written only on
// success.
int KcSpectrometerImpl::getCenterWavelength(double firstWavelength, double& centre)
{
    const QSharedPointer<KcCamera> camera = currentCamera();
    if (!camera) {
        KLOG_FAILURE(QStringLiteral("getCenterWavelength failure, cannot get the camera"));
        return -4;
    }
    QSize size(-1, -1);
    if (camera->getSensorSize(size) != 0) {
        KLOG_FAILURE(QStringLiteral("getCenterWavelength failure, cannot get the camera size"));
        return -4;
    }
    double pitch = -1.0;
    if (camera->getPixelSize(pitch) != 0) {
        KLOG_FAILURE(QStringLiteral("getCenterWavelength failure, cannot get the pixel size"));
        return -4;
    }
    QString grating;
    if (getGrating(grating) != 0) {
        KLOG_FAILURE(QStringLiteral("getCenterWavelength failure, cannot get the filter name"));
        return -4;
    }
    const double h = (size.width() - 1) * pitch * 0.5;
    double estimate = firstWavelength;
    double next = firstWavelength;
    // The dispersion depends on the centre being sought, so the estimate is fed back until it
    // settles. With first wavelength 450, a constant D of 0.01 and h = 5000, the first pass gives
    // 500 and the second confirms it. At most 100 passes are made, and the last value is then
    // taken.
    for (int pass = 0; pass < 100; ++pass) {
        double D = 0.0;
        const int result = getDispersion(grating, estimate, D);
        if (result != 0)
            return result;
        next = firstWavelength + D * h;
        if (std::fabs(estimate - next) < 1e-6)
            break;
        estimate = next;
    }
    centre = next;
    return 0;
}

// Lists the centre wavelengths of successive exposures that together cover start to end, each
// beginning one column after the previous one stops. Example: width 1001, pitch 10, D 0.01, start
// 450 and end 600 give 500, which reaches 550, then 600.1, which starts at 550.1 and reaches
// 650.1. The first centre is listed even if end lies below start.
int KcSpectrometerImpl::getAcquisitionList(double start, double end, QList<double>& centres)
{
    const QSharedPointer<KcCamera> camera = currentCamera();
    if (!camera) {
        KLOG_FAILURE(QStringLiteral("getAcquisitionList failure, cannot get the camera"));
        return -4;
    }
    QSize size(-1, -1);
    // At least two columns are needed because the step between columns divides by width - 1.
    if (camera->getSensorSize(size) != 0 || size.width() < 2) {
        KLOG_FAILURE(QStringLiteral("getAcquisitionList failure, cannot get the camera size"));
        return -4;
    }
    QList<double> list;
    double centre = 0.0;
    int result = getCenterWavelength(start, centre);
    if (result != 0)
        return result;
    list.append(centre);
    // The centre lies half a sensor above the first column, so twice the difference is the range
    // from first to last column.
    double span = 2.0 * (centre - start);
    for (;;) {
        const double last = list.last();
        // Written as a negation so that a comparison with NaN also ends the loop.
        if (!(last + span / 2.0 < end))
            break;
        const double next = last + span / 2.0 + span / (size.width() - 1);
        result = getCenterWavelength(next, centre);
        if (result != 0)
            return result;
        list.append(centre);
        span = 2.0 * (centre - next);
        // Bounds the loop when the span is too small to make progress towards end; the caller's
        // list is left unchanged.
        if (list.size() > 1000)
            return -2;
    }
    centres = list;
    return 0;
}

// Reads all the quantities for the main axis before writing anything, so a failure up to there
// leaves the camera's axes alone. The point axes follow one by one, and a failure among them keeps
// those already written.
int KcSpectrometerImpl::updataCamera(QSharedPointer<KcCamera> camera)
{
    if (!camera) {
        KLOG_FAILURE(QStringLiteral("Spectrometer updataCamera failure, cannot get the camera"));
        return -4;
    }
    QSize size(-1, -1);
    if (camera->getSensorSize(size) != 0) {
        KLOG_FAILURE(QStringLiteral("Spectrometer updataCamera failure, cannot get the camera size"));
        return -4;
    }
    double pitch = -1.0;
    if (camera->getPixelSize(pitch) != 0) {
        KLOG_FAILURE(QStringLiteral("Spectrometer updataCamera failure, cannot get the pixel size"));
        return -4;
    }
    QString grating;
    double centre = 0.0, S = 0.0, D = 0.0;
    int result = getGrating(grating);
    if (result == 0)
        result = getCurrentWavelength(centre);
    if (result == 0)
        result = getDispersion2ndOrder(grating, S);
    if (result == 0)
        result = getDispersion(grating, centre, D);
    if (result != 0)
        return result;
    // The second-order term is shared by all axes of the grating, while wavelength and dispersion
    // belong to the single axis.
    auto write = [&](const QString& axisName, double wavelength, double dispersion) {
        double c[3];
        axisCoefficients(wavelength, dispersion, S, size.width(), pitch, c);
        return updataCamera(camera, QStringLiteral("XAxis"), axisName, QStringLiteral("nm"), 2,
                            QList<QVariant>{c[0], c[1], c[2]});
    };
    result = write(QStringLiteral("Wavelength"), centre, D);
    if (result != 0)
        return result;
    for (const QString& point : pointNames()) {
        double wavelength = 0.0, dispersion = 0.0;
        result = getPointWavelength(point, wavelength);
        // The dispersion is taken at the point's own wavelength, not at the centre wavelength of
        // the main axis.
        if (result == 0)
            result = getDispersion(grating, wavelength, dispersion);
        if (result == 0)
            result = write(point + QStringLiteral(" Wavelength"), wavelength, dispersion);
        if (result != 0)
            return result;
    }
    return 0;
}

// Works on a local copy of the context and stores it back only after the axis was updated, so a
// failed update leaves the camera's context as it was.
int KcSpectrometerImpl::updataCamera(QSharedPointer<KcCamera> camera, const QString& axisKey,
                                     const QString& axisName, const QString& unit, int decimals,
                                     const QList<QVariant>& coefficients)
{
    if (!camera) {
        KLOG_FAILURE(QStringLiteral("Spectrometer updataCamera failure, cannot get the camera"));
        return -4;
    }
    QMap<QString, QVariant> map = camera->contextInfo();
    if (KcDataUtils::updateAxisList(map, axisKey, axisName, unit, decimals, coefficients) != 0) {
        KLOG_FAILURE(QStringLiteral("Spectrometer updataCamera failure, cannot update context camera info"));
        return -4;
    }
    camera->setContextInfo(map);
    return 0;
}
