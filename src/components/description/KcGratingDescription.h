#ifndef KCGRATINGDESCRIPTION_H
#define KCGRATINGDESCRIPTION_H

#include "description/KcAbstractFilter.h"
#include "description/KcFilterCalibration.h"

#include <QPointF>
#include <QString>
#include <QVector>

// Side of the grating the beam comes from; it decides the sign of the angle formulas.
enum t_BeamSide { BeamSideLeft = 0, BeamSideRight = 1 };

// Code of a beam-side name ("Left" 0, "Right" 1); 0 for any other text, with *ok telling
// the two apart.
int beamSideFromString(const QString& name, bool* ok = nullptr);
// Name of a beam-side code; empty for any other code.
QString beamSideToString(int code);

// Kind of the line source used for automatic calibration.
enum t_RayMode { RAY_EMISSION = 0, RAY_ABSORPTION = 1 };

struct KcGratingGeneralInfo
{
    QString gratingName;
    double fwhm = 0.0;          // nm
    double stageOffset = 0.0;   // degrees, part of the angle formula
    int beamSide = BeamSideLeft;
    double calibStep = 0.0;     // nm between the wavelengths of a calibration acquisition
    double minLinCorForCal = 0.0;
    bool hasHarmonic = false;
};

struct KcGratingLens
{
    double offset = 0.0;
    QVector<double> lensCoef;
};

// Regular range (normal use) and extended range (still reachable), nm.
struct KcGratingRanges
{
    double regLower = 0.0;
    double regUpper = 0.0;
    double extLower = 0.0;
    double extUpper = 0.0;
};

// The line source of the automatic calibration: x the line's wavelength (nm), y its
// relative intensity.
struct KcGratingRays
{
    QString name;
    int mode = RAY_EMISSION;
    QVector<QPointF> points;
};

// Everything a grating is built from, as the description reader hands it over.
struct KcGratingDescription
{
    KcGratingGeneralInfo generalInfo;
    KcFilterCalibration factoryCalibration;
    KcFilterCalibration currentCalibration;
    KcGratingLens lens;
    KcGratingRanges ranges;
    KcGratingRays rays;
    KcFilterRegistration registration;
    int filterType = FilterReflexion;
};

// What one "Grating" element of a tunable filter's description says: the description and,
// by its "Mode", the reflection coefficients or the transmission period.
struct KcGratingElement
{
    KcGratingDescription description;
    bool reflexion = false;
    QVector<double> coefficients;
    double period = 0.0;
};

#endif // KCGRATINGDESCRIPTION_H
