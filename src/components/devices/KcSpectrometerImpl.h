#ifndef KCSPECTROMETERIMPL_H
#define KCSPECTROMETERIMPL_H

#include "IKcSpectrometer.h"

#include <QSharedPointer>
#include <QVariant>

#include <memory>

class KcCamera;

// A spectrograph with its cameras. Every spectrograph operation goes to the shared spectrograph;
// after a successful grating change, wavelength move, calibration or change of point offsets the
// wavelength axes of every camera are written again ("XAxis" "Wavelength", and one
// "<point> Wavelength" axis per point of the current grating). The camera in use is the one whose
// component name equals the current diverter's name.
//
// Axis of a camera of width W and pixel pitch p (micrometres), for a centre wavelength c, a
// reciprocal linear dispersion D (nm/um) and a second order S (nm/um^2): with h = (W - 1) p / 2
// and x = i p - h the position of column i from the detector centre, lambda = c + D x + S x^2,
// that is the polynomial in i with
//     c0 = c - D h + S h^2,   c1 = (D - 2 S h) p,   c2 = S p^2.
class KcSpectrometerImpl : public IKcSpectrometer
{
public:
    KcSpectrometerImpl(QSharedPointer<IKcSpectrograph> spectrograph, QList<QSharedPointer<KcCamera>> cameras,
                       const QString& name);
    ~KcSpectrometerImpl() override;
    KcSpectrometerImpl(const KcSpectrometerImpl&) = delete;
    KcSpectrometerImpl& operator=(const KcSpectrometerImpl&) = delete;

    // Writes the axes of every camera; does not initialise the spectrograph. Always 0.
    int initialize() override;
    void release() override;
    // The spectrometer's own name.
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

    int getCurrentCameraName(QString& name) override;
    // At most 1000 centres (-2 beyond); -4 without a camera in use or one narrower than 2 pixels.
    int getAcquisitionList(double start, double end, QList<double>& centres) override;
    int updateCameraAxes() override { return refreshed(0); }

    // The centre wavelength that puts firstWavelength on the first column of the camera in use.
    int getCenterWavelength(double firstWavelength, double& centre);
    // Writes the camera's axes from the spectrograph's state; -4 for a camera that cannot
    // answer, a spectrograph code unchanged.
    int updataCamera(QSharedPointer<KcCamera> camera);
    // Adds or replaces one axis in the camera's context information.
    int updataCamera(QSharedPointer<KcCamera> camera, const QString& axisKey, const QString& axisName,
                     const QString& unit, int decimals, const QList<QVariant>& coefficients);
    // The camera whose name is the current diverter's; null when none.
    QSharedPointer<KcCamera> currentCamera();

    // The axis polynomial (c0, c1, c2) of the class comment.
    static void axisCoefficients(double centre, double dispersion, double secondOrder, int width, double pitch,
                                 double coefficients[3]);
    // The wavelength of each of count columns from the axis polynomial, into wavelengths.
    static void columnWavelengths(const double coefficients[3], int count, double* wavelengths);

private:
    // The operation's result; the cameras' axes written again after a success.
    int refreshed(int result);

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCSPECTROMETERIMPL_H
