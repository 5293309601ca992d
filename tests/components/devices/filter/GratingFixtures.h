#ifndef GRATINGFIXTURES_H
#define GRATINGFIXTURES_H

// Grating descriptions shared by the grating, Lightbay and filter proxy tests.
#include "devices/filter/KcGratingReflexion.h"
#include "devices/filter/KcGratingTransmission.h"

#include <QSharedPointer>

namespace gratingfixtures {

inline KcGratingDescription description(const QString& name, double regLower, double regUpper, double extLower,
                                        double extUpper, int beamSide = BeamSideLeft, double stageOffset = 0.0)
{
    KcGratingDescription d;
    d.generalInfo.gratingName = name;
    d.generalInfo.fwhm = 2.5;
    d.generalInfo.stageOffset = stageOffset;
    d.generalInfo.beamSide = beamSide;
    d.generalInfo.calibStep = 5.0;
    d.ranges = KcGratingRanges{regLower, regUpper, extLower, extUpper};
    d.rays.name = QStringLiteral("Neon");
    d.rays.points = {QPointF(585.2, 1.0), QPointF(640.2, 0.5)};
    d.registration.translateHorizontal = {1.5};
    d.currentCalibration.user = QStringLiteral("lab");
    d.currentCalibration.slope = {0.1, 0.01};
    return d;
}

// Transmission, period 500 nm, regular 400-500 nm, extended 390-510 nm, stage at 0 degrees:
// stage angles 146 to 161 degrees.
inline QSharedPointer<KcGratingTransmission> blueGrating(const QString& name = QStringLiteral("G400"))
{
    return QSharedPointer<KcGratingTransmission>::create(description(name, 400, 500, 390, 510), 500.0);
}

// Reflection, wavelength 200 + 10 t, regular 500-600 nm, extended 490-610 nm, stage offset
// 90 degrees: stage angle 90 - t, so 45 to 65 degrees; 550 nm sits at exactly 55 degrees.
inline QSharedPointer<KcGratingReflexion> redGrating(const QString& name = QStringLiteral("G500"))
{
    KcGratingDescription d = description(name, 500, 600, 490, 610, BeamSideLeft, 90.0);
    d.generalInfo.hasHarmonic = true;
    return QSharedPointer<KcGratingReflexion>::create(d, QVector<double>{200.0, 10.0});
}

} // namespace gratingfixtures

#endif // GRATINGFIXTURES_H
