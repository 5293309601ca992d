/*
 * Converts between stage angles and wavelengths for a reflection grating, and calibrates it from a
 * measured cube. Forwards, a stage angle becomes a grating angle, goes through the coefficient
 * polynomial and is multiplied by the calibration factor. Backwards, Newton's method inverts that
 * polynomial and the base class turns the root into a stage angle. Auto-calibration fits factor
 * and offset, measures the focal length with them, fits again using that focal length and then
 * measures the ray curve; the result is stored only if each of these steps succeeded.
 */
#include "KcGratingReflexion.h"

#include "KcCalibratorUtil.h"
#include "data/KcCube.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"
#include "util/number/KNumericUtils.h"

#include <cmath>

namespace {
const char* const kReflexionUnit = "components/devices/filter/KcGratingReflexion";
// Grating angle, in degrees, from which the search starts whatever the target. If the polynomial
// reaches a wavelength at several angles, this start decides which of them is found.
constexpr double kNewtonStart = 20.0;
// Compared with the size of the last step in degrees, not with the remaining wavelength error.
constexpr double kNewtonTolerance = 1e-8;
constexpr int kNewtonIterations = 30;
}

KcGratingReflexion::KcGratingReflexion(const KcGratingDescription& description, const QVector<double>& coefficients)
    : KcGrating(description, FilterReflexion), m_coefficients(coefficients)
{
    // By now the coefficients are set and virtual calls reach this class's overrides; neither
    // holds while the base constructor runs.
    applyInitialCalibration();
}

KcGratingReflexion::~KcGratingReflexion() = default;

int KcGratingReflexion::checkDescription(const KcGratingDescription& description,
                                         const QVector<double>& coefficients, QString* reason)
{
    const int result = KcGrating::checkDescription(description, reason);
    if (result != 0)
        return result;
    // An empty list counts as not finite, so it is refused with the same message and code as a
    // list holding a NaN or an infinity.
    bool finite = !coefficients.isEmpty();
    for (double c : coefficients)
        finite = finite && std::isfinite(c);
    if (!finite) {
        if (reason)
            *reason = QStringLiteral("Reflection coefficients are missing or not finite numbers");
        return -3;
    }
    return 0;
}

double KcGratingReflexion::gratingAngle(double angle, double offset) const
{
    // The two beam sides mirror each other: with zero offsets, a stage angle of 150 gives 30 on
    // the left side and -30 on the other.
    const double t = getBeamSide() == BeamSideLeft ? 180.0 - angle - getStageOffset() - offset
                                                   : angle + getStageOffset() + offset - 180.0;
    // A polynomial is not periodic, so angles a full turn apart would give different wavelengths
    // if they were not normalised first.
    return normalizeAngle(t);
}

double KcGratingReflexion::wavelengthFromCalibration(double angle, double factor, double offset) const
{
    return evaluatePolynomial(m_coefficients, gratingAngle(angle, offset)) * factor;
}

int KcGratingReflexion::angleToWavelength(double angle, double* wavelength, bool factory) const
{
    const KcFilterCalibration& c = calibrationFor(factory);
    return checkComputedWavelength(wavelengthFromCalibration(angle, c.factor, c.offset), wavelength, kReflexionUnit);
}

// Returns -3 when there is no usable factor, no coefficients or no convergence, and -4 for a
// wavelength that is not finite. On these paths *angle is left untouched.
int KcGratingReflexion::wavelengthToAngle(double wavelength, double* angle) const
{
    const KcFilterCalibration& c = calibrationFor(false);
    if (c.factor == 0.0) {
        KLog::logFailure(1, QStringLiteral("Null Calibration factor"), __LINE__, kReflexionUnit);
        return -3;
    }
    if (m_coefficients.isEmpty()) {
        KLog::logFailure(1, QStringLiteral("Empty Bragg coefs list"), __LINE__, kReflexionUnit);
        return -3;
    }
    if (!std::isfinite(wavelength))
        return -4;
    // Newton's method on P(t) = wavelength / factor; value and derivative in one pass.
    const double target = wavelength / c.factor;
    double t = kNewtonStart;
    for (int i = 0; i < kNewtonIterations; ++i) {
        double value = 0.0, derivative = 0.0;
        // Horner's scheme, from the highest power down. The derivative must be updated first
        // because it needs the value of the previous pass: for 1 + 2t + 3t^2 at t = 2 the value
        // runs 3, 8, 17 and the derivative 0, 3, 14.
        for (int k = m_coefficients.size() - 1; k >= 0; --k) {
            derivative = derivative * t + value;
            value = value * t + m_coefficients[k];
        }
        const double step = (value - target) / derivative;
        // A flat polynomial (zero derivative) has no Newton step: it cannot converge.
        if (!std::isfinite(step))
            return -3;
        // The step is applied before its size is tested, so the accepted angle includes the last
        // correction.
        t -= step;
        if (std::fabs(step) < kNewtonTolerance)
            return stageAngleFromGratingAngle(t, angle);
    }
    return -3;
}

void KcGratingReflexion::wavelengthsFromCalibration(const double* angles, int count, double factor, double offset,
                                                    double* wavelengths) const
{
    // The qualified call skips virtual dispatch for each angle; a subclass that overrides the
    // single-angle formula must therefore override this method too.
    for (int i = 0; i < count; ++i)
        wavelengths[i] = KcGratingReflexion::wavelengthFromCalibration(angles[i], factor, offset);
}

int KcGratingReflexion::autoCalibrate(const KcCube* cube, QVector<QPointF> rays, int rayMode,
                                      KcCalibrationVerdict* verdict)
{
    KcCalibrationVerdict local;
    // The caller may pass no verdict; the fits then write to the local one.
    KcCalibrationVerdict* judged = verdict ? verdict : &local;
    KcCubeT<quint16> rotated;
    const KcCubeT<quint16>* work = nullptr;
    QVector<bool> mask;
    QVector<double> offsets, wavelengths;
    int result =
        openAutoCalibration(cube, rayMode, rays, kReflexionUnit, 0.1, rotated, &work, mask, offsets, wavelengths);
    if (result != 0)
        return result;
    *judged = KcCalibrationVerdict();
    // The first fit starts from a neutral factor and offset. The focal length still comes from the
    // current calibration, as it is measured only afterwards.
    double factor = 1.0, offset = 0.0;
    const KcFilterCalibration current = getCalibration();
    result = fitCalibrationRounds(*work, rays, mask, current.focalLength, current.focalLengthCoef, offsets,
                                  wavelengths, &factor, &offset, judged, 0.2, 0.1);
    if (result != 0)
        return result;

    // The fits may have discarded images: the focal length is measured on all of them.
    result = buildMask(this, work, rays, mask);
    if (result != 0)
        return result;
    double focalLength = 0.0, focalLengthCoef = 0.0;
    result = findFocalLength(this, work, mask, rays, factor, offset, &focalLength, &focalLengthCoef);
    if (result != 0)
        return result;
    if (m_abort)
        return -5;
    emit sigAutoCalibrateHIProgress(0.5);
    *judged = KcCalibrationVerdict();
    // Repeats the fit with the measured focal length, replacing the first factor and offset; the
    // verdict starts empty again for it.
    result = fitCalibrationRounds(*work, rays, mask, focalLength, focalLengthCoef, offsets, wavelengths, &factor,
                                  &offset, judged, 0.6, 0.1);
    if (result != 0)
        return result;

    QVector<double> slope, curve;
    // Comes after the second fit because it works with the final factor and offset.
    result = findRayCurve(this, work, mask, rays, factor, offset, slope, curve);
    if (result != 0)
        return result;
    if (m_abort)
        return -5;
    emit sigAutoCalibrateHIProgress(0.9);

    // Starting from a copy keeps the calibration fields that this procedure does not set.
    KcFilterCalibration calibration = current;
    calibration.offset = offset;
    calibration.factor = factor;
    calibration.focalLength = focalLength;
    calibration.focalLengthCoef = 0.0;
    calibration.slope = slope;
    calibration.curve = curve;
    return storeAutoCalibration(calibration, kReflexionUnit);
}
