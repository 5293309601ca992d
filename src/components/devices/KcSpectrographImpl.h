#ifndef KCSPECTROGRAPHIMPL_H
#define KCSPECTROGRAPHIMPL_H

#include "IKcSpectrograph.h"

#include <memory>

class KdSpectrographPrinceton;
class QDomNode;

// The spectrograph over a grating-spectrograph driver: the grating equation with the inclusion
// angle and groove density, one calibration (angle offset, gain, focal length, second-order
// dispersion) per grating and exit port, the reciprocal linear dispersion, calibration from
// targets, named focal-plane points, and its part of the system description.
//
// With i the inclusion angle, G the groove density, (o, k) the calibration's offset and gain
// and K = 2e6, the driver wavelength d of a calibrated centre wavelength L is
//     theta = asin((L / k) G / (K cos i)) - o,    d = cos i sin(theta) K / G.
// A grating without a groove density, a focal length that is zero or no number, and any
// result that is not finite are refused with -2: nothing that is not a finite number reaches
// the driver or the description. Calls may come from several threads; one lock serialises them.
class KcSpectrographImpl : public IKcSpectrograph
{
public:
    // Takes the driver, which goes back to its factory with the spectrograph.
    KcSpectrographImpl(KdSpectrographPrinceton* driver, const QString& name);
    ~KcSpectrographImpl() override;
    KcSpectrographImpl(const KcSpectrographImpl&) = delete;
    KcSpectrographImpl& operator=(const KcSpectrographImpl&) = delete;

    // The "Configuration" of the component's element: 0; -1 without it; -2 (logged, nothing
    // changed) when a number in it is no number.
    static int readConfiguration(const QDomNode& component, KcSpectrographImpl* spectrograph);
    // Rewrites the "CalibrationList" of every configured "Grating" with the calibrations in
    // memory; 0, or -1 without "Configuration".
    static int writeConfiguration(const QDomNode& component, KcSpectrographImpl* spectrograph);

    int initialize() override;
    void release() override;
    QString name() const override;
    QStringList diverters() override;
    int setDiverter(const QString& name, bool wait) override;
    int getDiverter(QString& name) override;
    QStringList gratings() override;
    int setGrating(const QString& name, bool wait) override;
    int getGrating(QString& name) override;
    int getCurrentWavelength(double& nm) override;
    int setWavelength(double nm, bool wait) override;
    int getCalibrationGain(const QString& grating, double& gain) override;
    int setGratingAdjust(const QString& grating, double value) override;
    int deviceRequest(const QString& request) override;
    int setGratingOffset(const QString& grating, double value) override;
    int getFocalLength(const QString& grating, double& mm) override;
    int getDispersion2ndOrder(const QString& grating, double& coefficient) override;
    int getInclusionAngle(double& degrees) override;
    int getGrooveDensity(const QString& grating, double& linesPerMm) override;
    int getWavelengthRange(const QString& grating, double& minimum, double& maximum) override;
    int getDispersion(const QString& grating, double nm, double& nmPerMicrometre) override;
    int wavelengthToAngle(const QString& grating, double nm, double& degrees) override;
    int angleToWavelength(const QString& grating, double degrees, double& nm) override;
    int getCalibrationTargets(const QString& grating, QList<t_CalibrationTarget>& targets) override;
    int setCalibrationTargets(const QString& grating, QList<t_CalibrationTarget> targets) override;
    int calibrate(const QString& grating, QList<t_CalibrationTarget> targets) override;
    int factoryCalibration(const QString& grating) override;
    int setPointOffsets(t_PointOffsetMap offsets) override;
    QStringList pointNames() override;
    int getPointOffset(const QString& point, double& degrees) override;
    int getPointWavelength(const QString& point, double& nm) override;
    int pointWavelength(const QString& grating, const QString& point, double degrees, double& nm) override;

    // The grating angle that puts the wavelength at a focal-plane position.
    int angleForPositionWavelength(const QString& grating, double nm, double position, double& degrees);
    // The wavelength at a focal-plane position for a grating angle.
    int positionWavelength(const QString& grating, double degrees, double position, double& nm);

private:
    struct Calibration;
    struct Grating;
    struct Private;
    // The calibration of the grating for the current diverter: getDiverter's code, or -2.
    int findCalibration(const QString& grating, Calibration** calibration);
    // cos(i) and G of the grating; -2 without a groove density.
    int geometry(const QString& grating, double& cosInclusion, double& grooveDensity);
    int calibrationAndGeometry(const QString& grating, Calibration** calibration, double& cosInclusion,
                               double& grooveDensity);
    // One field of the grating's calibration; the codes of findCalibration.
    int calibrationValue(const QString& grating, double Calibration::*field, double& value);
    int offsetOf(const QString& point, double& degrees);

    std::unique_ptr<Private> d;
};

#endif // KCSPECTROGRAPHIMPL_H
