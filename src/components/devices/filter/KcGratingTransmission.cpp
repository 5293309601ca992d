/*
 * Converts between stage angles and wavelengths for a transmission grating with a sine law, whose
 * inverse is a plain arcsine, and calibrates the grating from a measured cube. Auto-calibration
 * first measures the tilt, which may fail without stopping it, and then fits factor and offset. At
 * the hidden-features run level it also measures the focal length and fits once more with it. The
 * new calibration is stored at the very end, so an earlier failure or abort returns before
 * anything is stored.
 */
#include "KcGratingTransmission.h"

#include "KcCalibratorUtil.h"
#include "data/KcCube.h"
#include "util/KAppOptions.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"

#include <cmath>
#include <limits>

namespace {
const char* const kTransmissionUnit = "components/devices/filter/KcGratingTransmission";
// The grating angles here are in degrees, while std::sin and std::asin work in radians.
constexpr double kTransmissionDegToRad = 0.017453292519943295;
constexpr double kTransmissionRadToDeg = 57.29577951308232;

// While it lives, the failures this thread logs stay in the log only: a step whose failure
// the calibration gets over must not become the cause a failed calibration reports.
class TransmissionUncountedFailures : private KFailureCapture::ScopedThreadSink
{
public:
    TransmissionUncountedFailures() : KFailureCapture::ScopedThreadSink({}) {}
};
}

KcGratingTransmission::KcGratingTransmission(const KcGratingDescription& description, double period)
    : KcGrating(description, FilterTransmission), m_period(period)
{
    // Needs the period, which is set by now; virtual calls from here also reach this class's
    // overrides.
    applyInitialCalibration();
}

KcGratingTransmission::~KcGratingTransmission() = default;

int KcGratingTransmission::checkDescription(const KcGratingDescription& description, double period,
                                            QString* reason)
{
    const int result = KcGrating::checkDescription(description, reason);
    if (result != 0)
        return result;
    // A zero period would make every computed wavelength zero and leave the inverse dividing by
    // zero.
    if (!std::isfinite(period) || period == 0.0) {
        if (reason)
            *reason = QStringLiteral("Null Bragg Period");
        return -3;
    }
    return 0;
}

double KcGratingTransmission::gratingAngle(double angle, double offset) const
{
    // The second form is the negative of the first, so changing the beam side flips the sign of
    // the sine. No normalising is needed, since the sine repeats after a full turn.
    return getBeamSide() == BeamSideLeft ? 180.0 - angle - getStageOffset() - offset
                                         : angle + getStageOffset() + offset - 180.0;
}

double KcGratingTransmission::wavelengthFromCalibration(double angle, double factor, double offset) const
{
    // With period 500, factor 1 and a grating angle of 30 degrees, this gives 0.5 * 1 * 2 * 500 =
    // 500.
    return std::sin(gratingAngle(angle, offset) * kTransmissionDegToRad) * factor * 2.0 * m_period;
}

int KcGratingTransmission::angleToWavelength(double angle, double* wavelength, bool factory) const
{
    const KcFilterCalibration& c = calibrationFor(factory);
    // The same law as in wavelengthFromCalibration, written out again with the selected
    // calibration; a change to one must be made in the other.
    const double w = std::sin(gratingAngle(angle, c.offset) * kTransmissionDegToRad) * (c.factor * 2.0) * m_period;
    return checkComputedWavelength(w, wavelength, kTransmissionUnit);
}

int KcGratingTransmission::wavelengthToAngle(double wavelength, double* angle) const
{
    const KcFilterCalibration& c = calibrationFor(false);
    if (c.factor == 0.0) {
        KLog::logFailure(1, QStringLiteral("Null Calibration factor"), __LINE__, kTransmissionUnit);
        return -3;
    }
    if (m_period == 0.0 || !std::isfinite(m_period)) {
        KLog::logFailure(1, QStringLiteral("Null Bragg Period"), __LINE__, kTransmissionUnit);
        return -3;
    }
    // With period 500 and factor 1, a wavelength of 500 gives 0.5 and so 30 degrees, while 1200
    // gives 1.2 and is refused with -4. The range test below is written as a negation so that a
    // NaN ratio, for which both comparisons are false, is refused as well.
    const double ratio = wavelength / (m_period * c.factor * 2.0);
    // Beyond 2 * period * factor there is no arcsine: no angle range holds such an angle.
    if (!(ratio >= -1.0 && ratio <= 1.0)) {
        *angle = std::numeric_limits<double>::quiet_NaN();
        return -4;
    }
    // The arcsine yields only grating angles from -90 to 90 degrees; the base class maps the
    // result back to a stage angle.
    return stageAngleFromGratingAngle(std::asin(ratio) * kTransmissionRadToDeg, angle);
}

void KcGratingTransmission::wavelengthsFromCalibration(const double* angles, int count, double factor,
                                                       double offset, double* wavelengths) const
{
    // Calls this class's formula directly, without virtual dispatch, so an override of the
    // single-angle method in a subclass would not be used here.
    for (int i = 0; i < count; ++i)
        wavelengths[i] = KcGratingTransmission::wavelengthFromCalibration(angles[i], factor, offset);
}

int KcGratingTransmission::autoCalibrate(const KcCube* cube, QVector<QPointF> rays, int rayMode,
                                         KcCalibrationVerdict* verdict)
{
    KcCalibrationVerdict local;
    // Gives the fits a place to write their verdict when the caller passes null.
    KcCalibrationVerdict* judged = verdict ? verdict : &local;
    KcCubeT<quint16> rotated;
    const KcCubeT<quint16>* work = nullptr;
    QVector<bool> mask;
    QVector<double> offsets, wavelengths;
    int result = openAutoCalibration(cube, rayMode, rays, kTransmissionUnit, 0.2, rotated, &work, mask, offsets,
                                     wavelengths);
    if (result != 0)
        return result;
    double slope = 0.0, curve = 0.0;
    {
        // Without a measured tilt the calibration goes on with none; should it fail later,
        // the step that stopped it is its cause.
        const TransmissionUncountedFailures uncounted;
        if (findRotation(work, mask, &slope, &curve) != 0) {
            KLog::logFailure(1, QStringLiteral("findRotation failed, continuing calibration..."), __LINE__,
                             kTransmissionUnit);
            slope = 0.0;
            curve = 0.0;
        }
    }
    // A failure of findRotation is not returned, so an abort during that step has to be caught
    // here.
    if (m_abort)
        return -5;
    emit sigAutoCalibrateHIProgress(0.3);

    *judged = KcCalibrationVerdict();
    // The fit begins with factor 1 and offset 0 rather than the current values; only the focal
    // length and its coefficient are taken from the current calibration.
    double factor = 1.0, offset = 0.0;
    const KcFilterCalibration current = getCalibration();
    result = fitCalibrationRounds(*work, rays, mask, current.focalLength, current.focalLengthCoef, offsets,
                                  wavelengths, &factor, &offset, judged, 0.5, 0.2);
    if (result != 0)
        return result;

    // Copied from the current calibration, so at other run levels the focal length and its
    // coefficient stay as they were.
    KcFilterCalibration calibration = current;
    if (isHiddenFeaturesRunLevel()) {
        // The fits above may have dropped images from the mask; it is rebuilt before the focal
        // length is measured.
        result = buildMask(this, work, rays, mask);
        if (result != 0)
            return result;
        double focalLength = 0.0, focalLengthCoef = 0.0;
        result = findFocalLength(this, work, mask, rays, factor, offset, &focalLength, &focalLengthCoef);
        if (result != 0)
            return result;
        if (m_abort)
            return -5;
        emit sigAutoCalibrateHIProgress(0.92);
        *judged = KcCalibrationVerdict();
        // Fits again because the focal length has changed; factor and offset are overwritten with
        // the refined values.
        result = fitCalibrationRounds(*work, rays, mask, focalLength, focalLengthCoef, offsets, wavelengths,
                                      &factor, &offset, judged, 0.94, 0.02);
        if (result != 0)
            return result;
        calibration.focalLength = focalLength;
        calibration.focalLengthCoef = focalLengthCoef;
    }
    // Set outside the block, so these come from whichever fit ran last.
    calibration.offset = offset;
    calibration.factor = factor;
    // One tilt and one curve serve the whole calibration, hence lists of a single element.
    calibration.slope = {slope};
    calibration.curve = {curve};
    return storeAutoCalibration(calibration, kTransmissionUnit);
}
