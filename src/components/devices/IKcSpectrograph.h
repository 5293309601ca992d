#ifndef IKCSPECTROGRAPH_H
#define IKCSPECTROGRAPH_H

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// One calibration observation of a spectrograph: a wavelength (nm) seen at a grating angle
// (degrees) at a position of the focal plane (micrometres from the centre of the exit plane).
struct t_CalibrationTarget
{
    double wavelength = 0.0;
    double angle = 0.0;
    double position = 0.0;
};

// Grating name -> point name -> angle offset in degrees of a named focal-plane point.
typedef QMap<QString, QMap<QString, double>> t_PointOffsetMap;

// A grating spectrograph with several gratings, exit ports chosen by a diverter mirror and one
// wavelength calibration per grating and exit port. Units: wavelengths nm, grating angles
// degrees, focal-plane positions micrometres from the centre, reciprocal linear dispersion
// nm per micrometre, second order nm per square micrometre, focal length mm, groove density
// lines per mm. Results: 0; -1 device failure; -2 no calibration, no such grating or point, a
// wavelength out of reach of the grating equation, or a refused calibration. The calibration
// of a grating is its calibration for the current diverter. The boolean flags of the setters
// are wait flags, which the implementations may ignore.
class IKcSpectrograph
{
public:
    virtual ~IKcSpectrograph() = default;

    // Opens the device and completes the calibration data; nonzero: unavailable.
    virtual int initialize() = 0;
    virtual void release() = 0;
    virtual QString name() const = 0;
    virtual QStringList diverters() = 0;
    virtual int setDiverter(const QString& name, bool wait) = 0;
    virtual int getDiverter(QString& name) = 0;
    virtual QStringList gratings() = 0;
    virtual int setGrating(const QString& name, bool wait) = 0;
    virtual int getGrating(QString& name) = 0;
    // Calibrated wavelength at the centre of the exit plane.
    virtual int getCurrentWavelength(double& nm) = 0;
    virtual int setWavelength(double nm, bool wait) = 0;
    // Device-level settings, not used by the program itself.
    virtual int getCalibrationGain(const QString& grating, double& gain) = 0;
    virtual int setGratingAdjust(const QString& grating, double value) = 0;
    // Reserved for a device-specific request; the implementation does nothing and answers 0.
    virtual int deviceRequest(const QString& request) = 0;
    virtual int setGratingOffset(const QString& grating, double value) = 0;
    virtual int getFocalLength(const QString& grating, double& mm) = 0;
    virtual int getDispersion2ndOrder(const QString& grating, double& coefficient) = 0;
    virtual int getInclusionAngle(double& degrees) = 0;
    virtual int getGrooveDensity(const QString& grating, double& linesPerMm) = 0;
    virtual int getWavelengthRange(const QString& grating, double& minimum, double& maximum) = 0;
    // Reciprocal linear dispersion at a centre wavelength.
    virtual int getDispersion(const QString& grating, double nm, double& nmPerMicrometre) = 0;
    virtual int wavelengthToAngle(const QString& grating, double nm, double& degrees) = 0;
    virtual int angleToWavelength(const QString& grating, double degrees, double& nm) = 0;
    virtual int getCalibrationTargets(const QString& grating, QList<t_CalibrationTarget>& targets) = 0;
    virtual int setCalibrationTargets(const QString& grating, QList<t_CalibrationTarget> targets) = 0;
    // Offset and gain of the grating's calibration from exactly two targets; -2 refused.
    virtual int calibrate(const QString& grating, QList<t_CalibrationTarget> targets) = 0;
    // Offset 0 and gain 1.
    virtual int factoryCalibration(const QString& grating) = 0;
    virtual int setPointOffsets(t_PointOffsetMap offsets) = 0;
    // The points of the current grating; empty when it cannot be read or has none.
    virtual QStringList pointNames() = 0;
    virtual int getPointOffset(const QString& point, double& degrees) = 0;
    // Wavelength of a point at the current grating position.
    virtual int getPointWavelength(const QString& point, double& nm) = 0;
    // Wavelength of a point for a grating angle.
    virtual int pointWavelength(const QString& grating, const QString& point, double degrees, double& nm) = 0;
};

#endif // IKCSPECTROGRAPH_H
