#ifndef GRATINGTESTSUPPORT_H
#define GRATINGTESTSUPPORT_H

// The gratings the rectification tests give their cubes: reflexion gratings whose wavelength
// is 400 + 2 x (diffraction angle in degrees), the angle being 180 - "Angle".

#include <QMap>
#include <QString>
#include <QVariant>

namespace gratingtest {

inline double angleFor(double lambda)
{
    return 180.0 - (lambda - 400.0) / 2.0;
}

inline QMap<QString, QVariant> gratingKeys(const QString& id, double lower, double upper,
                                           const QString& type = "Reflexion")
{
    const QString p = "Grating/" + id + "/";
    return {{p + "Type", type},
            {p + "BeamSide", "Left"},
            {p + "MinWavelength", lower},
            {p + "MaxWavelength", upper},
            {p + "Calibration/StageOffset", 0.0},
            {p + "Calibration/Period", 1000.0},
            {p + "Calibration/BraggCoefficients", QVariantList {400.0, 2.0}},
            {p + "Calibration/Offset", 0.0},
            {p + "Calibration/Factor", 1.0},
            {p + "Calibration/FocalLengthUm", 50000.0},
            {p + "Calibration/FocalLengthCoef", 0.0},
            {p + "Calibration/Slope", QVariantList {0.0}},
            {p + "Calibration/Curve", QVariantList {0.0}}};
}

} // namespace gratingtest

#endif // GRATINGTESTSUPPORT_H
