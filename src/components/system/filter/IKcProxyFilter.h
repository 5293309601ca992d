#ifndef IKCPROXYFILTER_H
#define IKCPROXYFILTER_H

#include "system/proxy/KcProxy.h"
#include "description/KcFilterCalibration.h"

#include <QList>
#include <QPair>
#include <QPointF>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class KcCube;

// The text that stands for the automatic choice of the filter wherever a filter name is
// expected: "Automatic" at start; a filter combination replaces it once it is initialised.
QString automaticModeName();
void setAutomaticModeName(const QString& name);

// A tunable filter as the rest of the system sees it: wavelength and angle control, the
// filtering mode (band-pass or broadband), the choice of the physical filter, the motor
// state, trajectory and trigger of fast acquisitions, the harmonic filter, the ranges and
// band width of each filter, the conversions, the filter descriptions and the calibration
// of each grating. Wavelengths in nm, angles in degrees, trajectory times in seconds;
// a range is (minimum, maximum). Motion is asynchronous: a caller that needs the filter in
// place polls getMotorStatus.
class IKcProxyFilter : public KcProxy
{
    Q_OBJECT
public:
    explicit IKcProxyFilter(const KcComponentId& id) : KcProxy(id) {}
    ~IKcProxyFilter() override = default;

    using Range = QPair<double, double>;
    using Targets = QSharedPointer<QList<QPointF>>;

    virtual KcComponentId filterComponentId() = 0;
    virtual int getRealWavelength(double& wavelength) = 0;
    virtual int moveToWavelength(double wavelength) = 0;
    virtual QStringList filterList() = 0;
    virtual int getFilteringMode(QString& mode) = 0;
    virtual int setFilteringMode(const QString& mode) = 0;
    virtual QStringList physicalFilterList() = 0;
    virtual int getCurrentFilter(QString& name) = 0;
    virtual bool hasBroadbandMode() = 0;
    virtual int isFiltering(bool& on) = 0;
    virtual int setFiltering(bool on) = 0;
    virtual int getMotorStatus(bool& done) = 0;
    virtual int getTrajectoryAngle(double& angle) = 0;
    virtual int addTrajectoryPoint(QString filter, double wavelength, double seconds) = 0;
    virtual int clearTrajectory() = 0;
    virtual int getTrigger(bool& on) = 0;
    virtual int setTrigger(bool on) = 0;
    virtual bool hasHarmonicFilter() = 0;
    virtual int isHarmonicFilterAuto(bool& on) = 0;
    virtual int setHarmonicFilterAuto(bool on) = 0;
    virtual int angleToWavelength(QString filter, double angle, double& wavelength, bool factory) = 0;
    virtual QString filterForWavelength(double wavelength) = 0;
    virtual int getRange(QString filter, Range& range) = 0;
    virtual int getExtendedRange(QString filter, Range& range) = 0;
    virtual int getFwhm(QString filter, double& fwhm) = 0;
    virtual int filterInfo(const QString& filter, QMap<QString, QVariant>& info) = 0;
    virtual bool isAutomaticMode(const QString& mode) = 0;
    virtual bool isTunable(const QString& filter) = 0;
    // Detector size in pixels, pixel size in nm, region edges in pixels (inclusive).
    virtual int getGradientBounds(QString filter, double wavelength, int width, int height, double pixelWidth,
                                  double pixelHeight, int left, int top, int right, int bottom, double* lower,
                                  double* upper) = 0;
    virtual int calibrationAcquisitionList(QString filter, QList<double>& wavelengths) = 0;
    // doubtful: non-zero when the new calibration looks suspect; reason (may be null): why.
    virtual int autoCalibrate(QString filter, const KcCube* cube, int* doubtful, QString* reason = nullptr) = 0;
    virtual int manualCalibrationTargets(QString filter, Targets& targets) = 0;
    virtual int manualCalibrate(QString filter, QList<QPointF> targets, QString& warning) = 0;
    virtual int factoryCalibrate(QString filter) = 0;
    virtual int applyCalibration(QString filter) = 0;
    virtual int getCalibration(QString filter, KcFilterCalibration& calibration) = 0;
    virtual int getAngle(double& angle) = 0;
    virtual int setAngle(double angle) = 0;
    virtual int capWavelength(QString filter, double wavelength, double* capped) = 0;

public slots:
    virtual int slotAbortAutoCalibration() = 0;

signals:
    void sigAutoCalibrateProgress(double progress);
};

// The names of the filter's physical filters that are tunable, in its order.
QStringList tunableFilterList(QSharedPointer<IKcProxyFilter> filter);
// The current calibration of each physical filter that has one, by name, in the filter's
// order: what the description writer stores.
QList<QPair<QString, KcFilterCalibration>> currentCalibrations(QSharedPointer<IKcProxyFilter> filter);
// "[ min : max ] < fwhm > user date" of one filter, for the calibration windows.
QString filterCalibrationSummary(QSharedPointer<IKcProxyFilter> filter, QString name);

#endif // IKCPROXYFILTER_H
