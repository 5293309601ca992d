#include "KcGratingTransmission.h"

#include "util/KLog.h"

#include <cmath>
#include <limits>

namespace {
const char* const kUnit = "components/devices/filter/KcGratingTransmission";
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
}

KcGratingTransmission::KcGratingTransmission(const KcGratingDescription& description, double period)
    : KcGrating(description, FilterTransmission), m_period(period)
{
    applyInitialCalibration();
}

KcGratingTransmission::~KcGratingTransmission() = default;

int KcGratingTransmission::checkDescription(const KcGratingDescription& description, double period,
                                            QString* reason)
{
    const int result = KcGrating::checkDescription(description, reason);
    if (result != 0)
        return result;
    if (!std::isfinite(period) || period == 0.0) {
        if (reason)
            *reason = QStringLiteral("Null Bragg Period");
        return -3;
    }
    return 0;
}

double KcGratingTransmission::gratingAngle(double angle, double offset) const
{
    return getBeamSide() == BeamSideLeft ? 180.0 - angle - getStageOffset() - offset
                                         : angle + getStageOffset() + offset - 180.0;
}

double KcGratingTransmission::wavelengthFromCalibration(double angle, double factor, double offset) const
{
    return std::sin(gratingAngle(angle, offset) * kDegToRad) * factor * 2.0 * m_period;
}

int KcGratingTransmission::angleToWavelength(double angle, double* wavelength, bool factory) const
{
    const KcFilterCalibration& c = calibrationFor(factory);
    const double w = std::sin(gratingAngle(angle, c.offset) * kDegToRad) * (c.factor * 2.0) * m_period;
    return checkComputedWavelength(w, wavelength, kUnit);
}

int KcGratingTransmission::wavelengthToAngle(double wavelength, double* angle) const
{
    const KcFilterCalibration& c = calibrationFor(false);
    if (c.factor == 0.0) {
        KLog::logFailure(1, QStringLiteral("Null Calibration factor"), __LINE__, kUnit);
        return -3;
    }
    if (m_period == 0.0 || !std::isfinite(m_period)) {
        KLog::logFailure(1, QStringLiteral("Null Bragg Period"), __LINE__, kUnit);
        return -3;
    }
    const double ratio = wavelength / (m_period * c.factor * 2.0);
    // Beyond 2 * period * factor there is no arcsine: no angle range holds such an angle.
    if (!(ratio >= -1.0 && ratio <= 1.0)) {
        *angle = std::numeric_limits<double>::quiet_NaN();
        return -4;
    }
    return stageAngleFromGratingAngle(std::asin(ratio) * kRadToDeg, angle);
}
