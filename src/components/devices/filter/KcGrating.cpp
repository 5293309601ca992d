/*
 * Keeps a grating's calibrations and provides the checks its concrete kinds build their
 * conversions on. A calibration passes through two slots: manualCalibrate, applyFactoryCalibration
 * and storeAutoCalibration only fill the pending m_new, then applyCalibration hands it to
 * setCalibration, which makes it m_current and derives both angle ranges by converting the four
 * wavelength limits. stageAngleFromGratingAngle tests its results against those same ranges, so
 * they have to be emptied before they are rebuilt. For automatic calibration, openAutoCalibration
 * prepares the cube and fitCalibrationRounds refines factor and offset, both returning -5 when
 * they find m_abort set.
 */
#include "KcGrating.h"

#include "KcCalibratorUtil.h"
#include "data/KcCube.h"
#include "devices/KcRepeatedFailureLog.h"
#include "processor/cube/KcProcCubeRotate.h"
#include "util/KLog.h"
#include "util/number/KNumericUtils.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
// Tolerance of the wavelength classification, nm.
constexpr double kGratTolerance = 1e-5;
// Margin added on each side of the angle ranges, degrees.
constexpr double kGratingAngleMargin = 4.0;
constexpr double kGratingRadToDeg = 57.29577951308232;

bool gratFinite(double v)
{
    return std::isfinite(v);
}

bool gratingFiniteList(const QVector<double>& values)
{
    return std::all_of(values.cbegin(), values.cend(), [](double v) { return std::isfinite(v); });
}

// Empty slope and curve lists pass, so a calibration may come without those terms. Only finiteness
// is tested: a zero factor goes through, which is why checkDescription and manualCalibrate test
// for it separately.
bool gratingFiniteCalibration(const KcFilterCalibration& c)
{
    return gratFinite(c.temperature) && gratFinite(c.offset) && gratFinite(c.factor) && gratFinite(c.focalLength)
        && gratFinite(c.focalLengthCoef) && gratingFiniteList(c.slope) && gratingFiniteList(c.curve);
}

// (start - margin, end + margin) for the two converted limits, in the direction in which
// they follow each other.
KcAngleRange gratingAngleRangeOf(double first, double second)
{
    // The sign of the normalised difference tells which limit comes first in the positive
    // direction. Limits of 30 and 10 degrees differ by -20, so they are exchanged and give a range
    // from 6 to 34.
    if (normalizeAngle(second - first) >= 0.0)
        return KcAngleRange(normalizeAngle(first - kGratingAngleMargin), normalizeAngle(second + kGratingAngleMargin));
    return KcAngleRange(normalizeAngle(second - kGratingAngleMargin), normalizeAngle(first + kGratingAngleMargin));
}
} // namespace

// The angle ranges are still empty after this constructor. Filling them takes the pure virtual
// wavelengthToAngle, which cannot be reached while the base is being built, hence the separate
// applyInitialCalibration.
KcGrating::KcGrating(const KcGratingDescription& description, int type)
    : KcAbstractFilter(description.generalInfo.gratingName, description.generalInfo.fwhm, description.registration,
                       type),
      m_info(description.generalInfo),
      m_factory(description.factoryCalibration),
      m_current(description.currentCalibration),
      m_new(description.currentCalibration),
      m_lens(description.lens),
      m_ranges(description.ranges),
      m_rays(description.rays),
      m_targets(QSharedPointer<QList<QPointF>>::create()),
      m_outOfRangeLog(std::make_unique<KcRepeatedFailureLog>())
{
}

// Defined here because deleting the KcRepeatedFailureLog held by the unique_ptr needs its complete
// type, which the header only forward declares.
KcGrating::~KcGrating() = default;

void KcGrating::applyInitialCalibration()
{
    // A refusal is logged but does not stop construction. The grating then lives with empty angle
    // ranges, under which classifyAngle answers 2 for every angle.
    if (setCalibration(m_current) != 0)
        KLOG_FAILURE("Unable to apply calibration at grating construction");
}

int KcGrating::checkDescription(const KcGratingDescription& d, QString* reason)
{
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return -3;
    };
    const KcGratingRanges& r = d.ranges;
    const KcGratingGeneralInfo& g = d.generalInfo;
    if (!gratFinite(g.fwhm) || !gratFinite(g.stageOffset) || !gratFinite(g.calibStep) || !gratFinite(g.minLinCorForCal))
        return refuse(QStringLiteral("Grating general values are not finite numbers"));
    if (!gratFinite(r.regLower) || !gratFinite(r.regUpper) || !gratFinite(r.extLower) || !gratFinite(r.extUpper))
        return refuse(QStringLiteral("Grating wavelength range is not made of finite numbers"));
    // Relies on the finiteness test before it, since a NaN limit compares false and would pass as
    // ordered. Equal limits are accepted.
    if (r.regLower > r.regUpper || r.extLower > r.extUpper)
        return refuse(QStringLiteral("Grating wavelength range is not ordered"));
    if (!gratingFiniteCalibration(d.factoryCalibration) || !gratingFiniteCalibration(d.currentCalibration))
        return refuse(QStringLiteral("Grating calibration is not made of finite numbers"));
    if (d.factoryCalibration.factor == 0.0 || d.currentCalibration.factor == 0.0)
        return refuse(QStringLiteral("Null Calibration factor"));
    if (!(d.generalInfo.calibStep > 0.0))
        return refuse(QStringLiteral("Grating calibration step is not positive"));
    if (reason)
        reason->clear();
    return 0;
}

int KcGrating::autoCalibrate(const KcCube*, QVector<QPointF>, int, KcCalibrationVerdict*)
{
    m_abort = false;
    KLOG_FAILURE("Automatic calibration is not available for this grating");
    return -3;
}

void KcGrating::wavelengthsFromCalibration(const double* angles, int count, double factor, double offset,
                                           double* wavelengths) const
{
    for (int i = 0; i < count; ++i)
        wavelengths[i] = wavelengthFromCalibration(angles[i], factor, offset);
}

// On success *work points either at the caller's cube or at rotated, so both must outlive every
// step that reads through it.
int KcGrating::openAutoCalibration(const KcCube* cube, int rayMode, const QVector<QPointF>& rays, const char* unit,
                                   double maskProgress, KcCubeT<quint16>& rotated, const KcCubeT<quint16>** work,
                                   QVector<bool>& mask, QVector<double>& offsets, QVector<double>& wavelengths)
{
    // An abort requested before this point is forgotten. The flag is atomic, so another thread may
    // set it while the calibration runs.
    m_abort = false;
    if (rayMode != RAY_EMISSION) {
        KLog::logFailure(1, QStringLiteral("Auto calibration only support RAY_EMISSION mode"), __LINE__, unit);
        return -3;
    }
    // The cast yields null for a null cube as well as for another pixel type, so both end in the
    // same refusal.
    const auto* source = dynamic_cast<const KcCubeT<quint16>*>(cube);
    if (!source) {
        KLog::logFailure(1, QStringLiteral("Auto calibration: NULL Cube"), __LINE__, unit);
        return -3;
    }
    emit sigAutoCalibrateHIProgress(0.0);
    int orientation = 0;
    // An orientation that cannot be read counts as 0, and the cube is used as it stands.
    if (source->getInfoInt(QStringLiteral("Camera/GradientOrientation"), orientation, true) != 0)
        orientation = 0;
    // The turn completes the recorded orientation to 360 degrees: 90 needs 270 and 270 needs 90.
    // Other values, 45 for example, fall to 0 and leave the cube unturned.
    const int angle = orientation == 90 ? 270 : orientation == 180 ? 180 : orientation == 270 ? 90 : 0;
    if (angle == 0) {
        // Already in the orientation the algorithms expect: they only read the cube.
        *work = source;
    } else {
        KcProcCubeRotate rotator;
        // A cube turned only in part would be calibrated on planes it does not hold.
        if (rotator.rotateCube<quint16>(*source, rotated, angle, false) != 0) {
            KLog::logFailure(1, QStringLiteral("Auto calibration: the cube could not be turned"), __LINE__, unit);
            return -3;
        }
        *work = &rotated;
    }
    if (m_abort)
        return -5;
    emit sigAutoCalibrateHIProgress(maskProgress);
    const int result = buildMask(this, *work, rays, mask);
    if (result != 0)
        return result;
    return readCalibrationWavelengths(**work, offsets, wavelengths);
}

int KcGrating::readCalibrationWavelengths(const KcCubeT<quint16>& cube, QVector<double>& offsets,
                                          QVector<double>& wavelengths)
{
    const int count = cube.getImageCount();
    offsets = QVector<double>(count, 0.0);
    wavelengths = QVector<double>(count, 0.0);
    for (int i = 0; i < count; ++i) {
        // The angle is read only to make sure that each image has a finite one; the value is not
        // handed back.
        double angle = 0.0;
        int result = cube.getImageInfoDouble(i, QStringLiteral("Wavelength"), wavelengths[i]);
        if (result == 0)
            result = cube.getImageInfoDouble(i, QStringLiteral("Angle"), angle);
        if (result != 0)
            return result;
        // Every later step turns these into angles, grid positions and fits.
        if (!gratFinite(wavelengths[i]) || !gratFinite(angle)) {
            KLOG_FAILURE(QStringLiteral("Auto calibration: image %1 has no finite wavelength or angle").arg(i));
            return -3;
        }
    }
    return 0;
}

// The factor is input as well as output: the caller must set it beforehand, and the value
// findGoodCalib leaves in it is the one centralWavelength works from in the next round.
int KcGrating::fitCalibrationRounds(const KcCubeT<quint16>& cube, const QVector<QPointF>& rays, QVector<bool>& mask,
                                    double focalLength, double focalLengthCoef, QVector<double>& offsets,
                                    QVector<double>& wavelengths, double* factor, double* offset,
                                    KcCalibrationVerdict* verdict, double firstProgress, double progressStep)
{
    for (int k = 0; k < 3; ++k) {
        int result = centralWavelength(this, &cube, rays, mask, *factor, focalLength, focalLengthCoef, offsets,
                                       wavelengths);
        if (result != 0)
            return result;
        *verdict = KcCalibrationVerdict();
        result = findGoodCalib(this, &cube, offsets, wavelengths, mask, factor, offset, verdict);
        if (result != 0)
            return result;
        if (m_abort)
            return -5;
        // With a first progress of 0.4 and a step of 0.2, the rounds report 0.4, 0.6 and 0.8. An
        // aborted round reports nothing.
        emit sigAutoCalibrateHIProgress(firstProgress + progressStep * k);
    }
    return 0;
}

int KcGrating::storeAutoCalibration(KcFilterCalibration calibration, const char* unit)
{
    calibration.dateTime = QDateTime::currentDateTime();
    if (!gratingFiniteCalibration(calibration)) {
        KLog::logFailure(1, QStringLiteral("Auto calibration: the computed calibration is not made of finite numbers"),
                         __LINE__, unit);
        return -3;
    }
    // Only the pending slot changes; conversions go on using m_current until applyCalibration is
    // called.
    m_new = std::move(calibration);
    emit sigAutoCalibrateHIProgress(1.0);
    return 0;
}

int KcGrating::classifyWavelength(double wavelength) const
{
    // The regular range is tested first because a wavelength may lie in both ranges. The widening
    // lets the upper limit itself count: with 400 to 700 nm, 700 gives 2. NaN fails every
    // comparison and gives 0.
    if (m_ranges.regLower - kGratTolerance <= wavelength && wavelength < m_ranges.regUpper + kGratTolerance)
        return 2;
    if (m_ranges.extLower - kGratTolerance <= wavelength && wavelength < m_ranges.extUpper + kGratTolerance)
        return 1;
    return 0;
}

int KcGrating::classifyAngle(double angle) const
{
    if (m_regularAngles.contains(angle))
        return 2;
    if (m_extendedAngles.contains(angle))
        return 1;
    return 0;
}

int KcGrating::getReachableWavelengthRange(double* minimum, double* maximum) const
{
    // The ends include the margin added by gratingAngleRangeOf, so the result can reach past the
    // extended wavelength limits. Wavelength may fall as the angle grows, hence the ordering at
    // the end. On failure the outputs are left alone.
    double first = 0.0, second = 0.0;
    int result = angleToWavelength(m_extendedAngles.getStart(), &first, false);
    if (result != 0)
        return result;
    result = angleToWavelength(m_extendedAngles.getEnd(), &second, false);
    if (result != 0)
        return result;
    *minimum = std::min(first, second);
    *maximum = std::max(first, second);
    return 0;
}

double KcGrating::focalLengthAt(double wavelength) const
{
    // The focal length varies linearly around the middle of the regular range. For 400 to 1000 nm,
    // a focal length of 100 and a coefficient of 0.0001, 800 nm lies 100 nm above the centre and
    // gives 101.
    const double centre = (m_ranges.regLower + m_ranges.regUpper) * 0.5;
    return ((wavelength - centre) * m_current.focalLengthCoef + 1.0) * m_current.focalLength;
}

double KcGrating::evaluateSlope(double wavelength) const
{
    return evaluatePolynomial(m_current.slope, wavelength);
}

double KcGrating::evaluateCurve(double wavelength) const
{
    return evaluatePolynomial(m_current.curve, wavelength);
}

// Taking the calibration by value allows m_current or m_new to be passed in, as the callers here
// do, although m_current is overwritten before the conversions run.
int KcGrating::setCalibration(KcFilterCalibration calibration)
{
    const KcFilterCalibration kept = m_current;
    m_current = std::move(calibration);
    // Empty ranges contain every angle, so the old ranges cannot refuse the new limits.
    m_regularAngles = KcAngleRange();
    m_extendedAngles = KcAngleRange();

    static const char* const failures[4] = {"Cannot compute the angle for beginning the regular wavelength range",
                                            "Cannot compute the angle for end the regular wavelength range",
                                            "Cannot compute the angle for beginning the extended wavelength range",
                                            "Cannot compute the angle for end the extended wavelength range"};
    // Same order as the failure texts, and the order in which the angles are paired into ranges
    // below.
    const double limits[4] = {m_ranges.regLower, m_ranges.regUpper, m_ranges.extLower, m_ranges.extUpper};
    double angles[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 4; ++i) {
        // wavelengthToAngle reads m_current, so the candidate has to be installed before it can be
        // tried, and put back if any limit fails.
        const int result = gratingFiniteCalibration(m_current) ? wavelengthToAngle(limits[i], &angles[i]) : -3;
        if (result != 0) {
            m_current = kept;
            KLOG_FAILURE(QString::fromLatin1(failures[i]));
            return result;
        }
    }
    m_regularAngles = gratingAngleRangeOf(angles[0], angles[1]);
    m_extendedAngles = gratingAngleRangeOf(angles[2], angles[3]);
    return 0;
}

int KcGrating::applyCalibration()
{
    // m_new is kept whatever the outcome, so a refused calibration stays pending.
    return setCalibration(m_new);
}

int KcGrating::applyFactoryCalibration()
{
    // Despite its name this only makes the factory calibration pending; applyCalibration must
    // follow before conversions use it.
    m_new = m_factory;
    return 0;
}

void KcGrating::abortAutoCalibration()
{
    m_abort = true;
}

int KcGrating::stageAngleFromGratingAngle(double t, double* angle) const
{
    // The beam side decides the direction of turn: with both offsets at zero, t = 30 gives 150 on
    // the left and 210 on the right, before normalisation.
    double a = (m_info.beamSide == BeamSideLeft ? 180.0 - t : t + 180.0) - m_info.stageOffset - m_current.offset;
    a = normalizeAngle(a);
    *angle = a;
    // The normalised angle has already been written out, so the caller finds it there even with
    // -4.
    if (!gratFinite(a) || classifyAngle(a) == 0)
        return -4;
    // Brings the angle within half a turn of the range start, so that positions across the wrap
    // stay continuous. With a start of 170, an angle of -175 lies 345 below it and becomes 185.
    const double start = m_extendedAngles.getStart();
    if (a - start > 180.0)
        a -= 360.0;
    if (a - start < -180.0)
        a += 360.0;
    *angle = a;
    return 0;
}

int KcGrating::checkComputedWavelength(double wavelength, double* out, const char* unit) const
{
    *out = wavelength;
    // Much wider than the extended range on purpose of plausibility only: a regular range of 400
    // to 700 nm accepts 200 to 1400. The value is handed out even when refused.
    if (!gratFinite(wavelength) || wavelength < m_ranges.regLower * 0.5 || wavelength > m_ranges.regUpper * 2.0) {
        // The same position may be converted for every frame of a running camera (a filter
        // left on its broadband position): the line is written when that begins, not per call.
        m_outOfRangeLog->failed(2,
                                QStringLiteral("Computed wavelength out of range : ")
                                    + QString::number(wavelength, 'g', 6) + QStringLiteral(" nm"),
                                __LINE__, unit);
        return -4;
    }
    // A good conversion closes the failure episode, so the next out-of-range value is logged
    // again.
    m_outOfRangeLog->ended();
    return 0;
}

int KcGrating::getGradientBounds(double wavelength, QSize sensor, QSizeF pixel, QRect region, double* minimum,
                                 double* maximum) const
{
    // Both outputs receive the requested wavelength before anything can fail, so after an error
    // the caller finds an interval of zero width.
    const double f = focalLengthAt(wavelength);
    *minimum = wavelength;
    *maximum = wavelength;
    // A focal length of zero or less would turn every pixel into a right angle.
    if (!gratFinite(f) || f <= 0.0 || !gratFinite(pixel.width())) {
        KLOG_FAILURE("getGradientBound Failure");
        return -3;
    }
    double centre = 0.0;
    int result = wavelengthToAngle(wavelength, &centre);
    if (result != 0) {
        KLOG_FAILURE("getGradientBound Failure");
        return result;
    }
    const double p = pixel.width();
    // Starting at zero keeps the centre angle inside the interval, even for a region that lies
    // wholly to one side of the sensor centre or is empty.
    double dmin = 0.0, dmax = 0.0;
    for (int x = region.left(); x <= region.right(); ++x) {
        // Offset from the sensor centre in pixels: with 2048 columns the centre is 1023.5, so
        // column 0 lies at -1023.5.
        const double dx = x - (sensor.width() - 1) * 0.5;
        const double ax = std::atan(dx * p / f) * kGratingRadToDeg;
        double wx = 0.0;
        result = angleToWavelength(centre + ax, &wx, false);
        if (result != 0) {
            KLOG_FAILURE("getGradientBound Failure");
            return result;
        }
        // Slope and curve depend on wavelength, so they are taken at the one this column receives
        // on the centre row.
        const double s = evaluateSlope(wx);
        const double k = evaluateCurve(wx);
        for (int y = region.top(); y <= region.bottom(); ++y) {
            const double dy = y - (sensor.height() - 1) * 0.5;
            // Lines of equal wavelength are tilted and bent, so a row shifts the effective column
            // by dy * s + dy * dy * k. With dy = 100, s = 0.01 and k = 0.00001 the shift is 1.1
            // pixels.
            const double d = std::atan((dx - dy * (dy * k + s)) * p / f) * kGratingRadToDeg;
            dmax = std::max(dmax, d);
            dmin = std::min(dmin, d);
        }
    }
    if (m_info.beamSide == BeamSideRight)
        std::swap(dmin, dmax);
    // Only the two extreme angles are converted, which relies on the wavelength running one way
    // between them.
    double low = 0.0, high = 0.0;
    result = angleToWavelength(centre + dmin, &low, false);
    if (result == 0)
        result = angleToWavelength(centre + dmax, &high, false);
    if (result != 0) {
        KLOG_FAILURE("getGradientBound Failure");
        return result;
    }
    *minimum = std::min(low, high);
    *maximum = std::max(low, high);
    return 0;
}

int KcGrating::manualCalibrate(QList<QPointF> targets, KcCalibrationVerdict* verdict)
{
    auto fail = [verdict](const QString& why) {
        if (verdict) {
            verdict->code = -3;
            verdict->message = why;
        }
        return -3;
    };
    for (const QPointF& p : targets) {
        if (!gratFinite(p.x()) || !gratFinite(p.y())) {
            const QString why = QStringLiteral("Manual calibration point is not a finite number");
            KLOG_FAILURE(why);
            return fail(why);
        }
    }
    double factor = 1.0;
    double offset = 0.0;
    const int n = targets.size();
    if (n == 0) {
        const QString why = QStringLiteral("No data for manual calibration");
        KLOG_FAILURE(why);
        return fail(why);
    }
    if (n == 1) {
        // One point can fix only one unknown, so the factor is kept and the offset alone moves.
        double angle = 0.0;
        if (wavelengthToAngle(targets.first().x(), &angle) != 0)
            return fail(QStringLiteral("Cannot compute the angle of %1 nm").arg(targets.first().x(), 0, 'g'));
        factor = m_current.factor;
        // The offset is subtracted in stageAngleFromGratingAngle, so raising it lowers the angle.
        // If 30 degrees is computed, 29.8 was measured and the offset is 0.5, the new offset 0.7
        // brings the computed angle to 29.8.
        offset = m_current.offset + angle - targets.first().y();
    } else if (n == 2) {
        if (resolveBraggSystEq(this, targets, &factor, &offset) != 0)
            return fail(QStringLiteral("Manual calibration found no solution for these two points"));
    } else {
        const QString why = QStringLiteral("Manual calibration with %1 points not yet implemented").arg(n);
        KLOG_FAILURE(why);
        return fail(why);
    }
    if (!gratFinite(factor) || !gratFinite(offset) || factor == 0.0)
        return fail(QStringLiteral("Manual calibration found no usable solution"));

    // These judgements are warnings: the calibration is still stored and 0 returned, with -1 in
    // the verdict only. When both apply, the factor message replaces the offset one.
    KcCalibrationVerdict judged;
    if (std::fabs(offset) > 5.0) {
        judged.code = -1;
        judged.message = QStringLiteral("Calibration need a ") + QString::number(offset, 'g', 3)
            + QStringLiteral(" degrees offset, possible wrong calibration.");
    }
    if (factor < 1.0 || factor > 11.0) {
        judged.code = -1;
        judged.message = QStringLiteral("Calibration need a ") + QString::number(factor, 'g', 3)
            + QStringLiteral(" correction factor, possible wrong calibration.");
    }
    if (verdict)
        *verdict = judged;
    // Copying the current calibration carries over focal length, slope and curve, which reference
    // points do not determine.
    m_new = m_current;
    m_new.offset = offset;
    m_new.factor = factor;
    m_new.dateTime = QDateTime::currentDateTime();
    return 0;
}
