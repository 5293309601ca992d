#ifndef KCPROXYSPECTROGRAPH_H
#define KCPROXYSPECTROGRAPH_H

#include "system/proxy/KcProxy.h"
#include "devices/IKcSpectrograph.h"

#include <QSharedPointer>
#include <QWeakPointer>

// The proxy of a spectrograph (in a spectrometer system, of the spectrometer, so that its
// changes rewrite the cameras' axes): "Diverter" (when there are two exit ports or more),
// "Filter" (the grating) and "Wavelength" with the grating's wavelength range, the context keys
// "Spectro/Diverter", "Spectro/FilterName" and "Spectro/CenterWavelength", and the typed calls
// of the calibration dialog and the spectrometer acquisitions. A calibration applied here is
// written back into the system description through the registry.
//
// Results: 0; -1 device failure; -2 the device is gone ("Error: Missing spectro resource") or
// a value refused (no number, unknown name); -8 a calibration applied but not saved; -101 an
// operation name this proxy does not have. State signals carry the values read back from the
// device after a change, never the request.
class KcProxySpectrograph : public KcProxy
{
    Q_OBJECT
public:
    KcProxySpectrograph(const KcComponentId& id, QSharedPointer<IKcSpectrograph> spectrograph);
    ~KcProxySpectrograph() override;

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;
    // No operation has an int range: 0 for every name, the range left as it was.
    int getIntRange(const QString& operation, QPair<int, int>& range) override;

    // The strong reference for one call; null once the device is gone.
    QSharedPointer<IKcSpectrograph> spectrograph() const;

    int getCurrentWavelength(double& wavelength);
    int setWavelength(double wavelength);
    int getCurrentGrating(QString& grating);
    int wavelengthToAngle(const QString& grating, double wavelength, double& angle);
    int angleToWavelength(const QString& grating, double angle, double& wavelength);
    int getCalibrationTargets(const QString& grating, QList<t_CalibrationTarget>& targets);
    int setCalibrationTargets(const QString& grating, QList<t_CalibrationTarget> targets);
    int calibrate(const QString& grating, QList<t_CalibrationTarget> targets);
    int factoryCalibration(const QString& grating);

private:
    // The device, or null after the missing-resource line.
    QSharedPointer<IKcSpectrograph> deviceOrLog() const;
    // After a calibration: the new wavelength signalled and the description written; 0, or -8
    // when it could not be written.
    int afterCalibration(IKcSpectrograph& device);
    void emitWavelength(IKcSpectrograph& device);

    QWeakPointer<IKcSpectrograph> m_spectrograph;
};

#endif // KCPROXYSPECTROGRAPH_H
