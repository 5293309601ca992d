#ifndef KCLIGHTBAY_H
#define KCLIGHTBAY_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <mutex>

class KcAbstractFilter;
class KcCube;
class KcGrating;
class KcLightbayProtocol;
class KdFtdiBackend;
struct KcCalibrationVerdict;
struct KcFilterCalibration;
struct KcFilterRegistration;
struct KcGratingRays;

// One Lightbay controller unit of a loaded system: its motors, trajectories, triggers,
// general-purpose lines and pulse counters, under the unit's result codes (0, -1 to -10,
// each with a text). Components on the same unit share it; each operation is one
// complete exchange with the unit, taken under the unit's lock, so that two users
// never receive each other's replies.
//
// The unit also holds the filters of its filter component by name and answers the
// filter proxies' questions about them: an unknown name, or a grating question about a
// filter that is not a grating, gives -1 ("invalid grating index") and touches no output.
// The filter table is filled once by the loader before any proxy reads it.
class KcLightbay : public QObject
{
    Q_OBJECT
public:
    explicit KcLightbay(KdFtdiBackend* backend = nullptr);
    ~KcLightbay() override;

    static QString errorString(int code);

    int open(const QString& serial);

    int initializeMotor(int motor);
    int clearMotor(int motor);
    int getMotorStatus(int motor, bool* arrived);
    int getMotorPosition(int motor, double* value);
    int setMotorPosition(int motor, double value);
    int getTrajectory(int motor, double* value);
    int setTrajectoryPoint(int motor, double value, double seconds);
    int getMotorTrigger(int motor, bool* on);
    int setMotorTrigger(int motor, bool on);
    int getGpio(int line, bool* set);
    int setGpio(int line, bool set);
    int getPulseCount(int counter, int* count);
    int setPulseCount(int counter, int count);
    int getPulseCountRange(int counter, int* first, int* second);
    int getSerialNumber(QString* serial);

    // Adds the filters in list order (a later filter of one name replaces the earlier in
    // the table; the name is listed again) and relays the gratings' calibration progress.
    void setFilters(const QList<QSharedPointer<KcAbstractFilter>>& filters);
    QList<QString> filterNames() const { return m_filterNames; }
    QSharedPointer<KcAbstractFilter> findFilter(const QString& name) const;
    // Raises the abort flag of every grating; a running automatic calibration then ends.
    void abortAutoCalibration();

    int getFilterType(const QString& name, int* type) const;
    int getFilterTypeName(const QString& name, QString* typeName) const;
    int getFwhm(const QString& name, double* fwhm) const;
    int getRegistration(const QString& name, KcFilterRegistration* registration) const;
    int getStageOffset(const QString& name, double* offset) const;
    int getBeamSide(const QString& name, QString* side) const;
    int getMinWavelength(const QString& name, double* wavelength) const;
    int getMaxWavelength(const QString& name, double* wavelength) const;
    int getExtendedMinWavelength(const QString& name, double* wavelength) const;
    int getExtendedMaxWavelength(const QString& name, double* wavelength) const;
    int getReachableWavelengthRange(const QString& name, double* minimum, double* maximum) const;
    int hasHarmonic(const QString& name, bool* harmonic) const;
    int classifyWavelength(const QString& name, double wavelength, int* range) const;
    int classifyAngle(const QString& name, double angle, int* range) const;
    int wavelengthToAngle(const QString& name, double wavelength, double* angle) const;
    int angleToWavelength(const QString& name, double angle, double* wavelength, bool factory) const;
    // Pixel width in the unit of the grating's calibrated focal length.
    int getGradientBounds(const QString& name, double wavelength, QSize sensor, QSizeF pixel, QRect region,
                          double* lowest, double* highest) const;
    int getPeriod(const QString& name, double* period) const;
    int getReflexCoefficients(const QString& name, QVector<double>* coefficients) const;
    int getCalibration(const QString& name, KcFilterCalibration* calibration) const;
    int getCalibrationSource(const QString& name, KcGratingRays* source) const;
    // The wavelengths of a calibration acquisition: from the extended minimum up to the
    // extended maximum in calibration steps. A step that is not a positive number, or one
    // that would make an endless or huge list, is refused with -1.
    int getCalibrationAcquisitionList(const QString& name, QList<double>* wavelengths) const;
    // 0, -11 when aborted through abortAutoCalibration, -2 for any other failure.
    int autoCalibrate(const QString& name, const KcCube* cube, KcCalibrationVerdict* verdict);
    int manualCalibrate(const QString& name, const QList<QPointF>& targets, KcCalibrationVerdict* verdict);
    int getManualCalibrationTargets(const QString& name, QSharedPointer<QList<QPointF>>* targets) const;
    int applyFactoryCalibration(const QString& name);
    int applyCalibration(const QString& name);

    // Most points a calibration acquisition list may hold.
    static constexpr int maxCalibrationPoints = 100000;

signals:
    void sigAutoCalibrateProgress(double progress);

private:
    // The named filter when it is a grating, else null.
    QSharedPointer<KcGrating> findGrating(const QString& name) const;

    std::mutex m_mutex;
    KcLightbayProtocol* m_protocol;
    QHash<QString, QSharedPointer<KcAbstractFilter>> m_filters;
    QList<QString> m_filterNames;
};

// Protocol result to unit code: 0 stays 0, -1 to -9 become -2 to -10, anything else -2.
int toLightbayResult(int protocolResult);

#endif // KCLIGHTBAY_H
