#ifndef KCPROXYFILTERDEFAULTIMPL_H
#define KCPROXYFILTERDEFAULTIMPL_H

#include "IKcProxyFilter.h"

#include <QSharedPointer>

#include <functional>

// A filter component whose filtering is done by another tunable filter of the same system,
// the master: every filter operation and every operation of the uniform interface is passed
// to the master unchanged and its answer returned, nothing logged, nothing cached. The
// component keeps its own id, context information, configured flags and menu; each coupled
// filter builds its menu and replaces the few operations its coupling changes.
class KcProxyFilterDefaultImpl : public IKcProxyFilter
{
    Q_OBJECT
public:
    KcProxyFilterDefaultImpl(const KcComponentId& id, QSharedPointer<IKcProxyFilter> master);
    ~KcProxyFilterDefaultImpl() override;

    QSharedPointer<IKcProxyFilter> master() const { return m_master; }
    int init() override;
    void release() override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;

    KcComponentId filterComponentId() override;
    int getRealWavelength(double& wavelength) override;
    int moveToWavelength(double wavelength) override;
    QStringList filterList() override;
    int getFilteringMode(QString& mode) override;
    int setFilteringMode(const QString& mode) override;
    QStringList physicalFilterList() override;
    int getCurrentFilter(QString& name) override;
    bool hasBroadbandMode() override;
    int isFiltering(bool& on) override;
    int setFiltering(bool on) override;
    int getMotorStatus(bool& done) override;
    int getTrajectoryAngle(double& angle) override;
    int addTrajectoryPoint(QString filter, double wavelength, double seconds) override;
    int clearTrajectory() override;
    int getTrigger(bool& on) override;
    int setTrigger(bool on) override;
    bool hasHarmonicFilter() override;
    int isHarmonicFilterAuto(bool& on) override;
    int setHarmonicFilterAuto(bool on) override;
    int angleToWavelength(QString filter, double angle, double& wavelength, bool factory) override;
    QString filterForWavelength(double wavelength) override;
    int getRange(QString filter, Range& range) override;
    int getExtendedRange(QString filter, Range& range) override;
    int getFwhm(QString filter, double& fwhm) override;
    int filterInfo(const QString& filter, QMap<QString, QVariant>& info) override;
    bool isAutomaticMode(const QString& mode) override;
    bool isTunable(const QString& filter) override;
    int getGradientBounds(QString filter, double wavelength, int width, int height, double pixelWidth, double pixelHeight, int left, int top, int right, int bottom, double* lower, double* upper) override;
    int calibrationAcquisitionList(QString filter, QList<double>& wavelengths) override;
    int autoCalibrate(QString filter, const KcCube* cube, int* doubtful, QString* reason = nullptr) override;
    int manualCalibrationTargets(QString filter, Targets& targets) override;
    int manualCalibrate(QString filter, QList<QPointF> targets, QString& warning) override;
    int factoryCalibrate(QString filter) override;
    int applyCalibration(QString filter) override;
    int getCalibration(QString filter, KcFilterCalibration& calibration) override;
    int getAngle(double& angle) override;
    int setAngle(double angle) override;
    int capWavelength(QString filter, double wavelength, double* capped) override;

public slots:
    int slotAbortAutoCalibration() override;

protected:
    // Longest wait for a coupled filter's motors, and the pause between two status questions.
    static constexpr int motorWaitMs = 60000;
    static constexpr int motorPollMs = 1;

    // Relays the master's announcements as this proxy's own (direct connections, once each):
    // resource gone, node requests, state, context keys, availability, ranges and the
    // automatic calibration's progress.
    void relayMasterSignals();
    // Polls getMotorStatus, pausing between polls, until it reports done (0), a query fails
    // (its result) or the time limit passes (-1, logged).
    int waitMotorDone();
    // waitMotorDone when wait is set and result is 0; otherwise result.
    int waitMotorDoneAfter(int result, bool wait);
    // The master's execution, then (with wait) the wait for this proxy's motors.
    int executeOnMaster(const KcOperation& operation, bool wait);
    // Done only when both the master's motor and the partner's report done; the first failure.
    int motorStatusWith(const std::function<int(bool&)>& partner, bool& done);

private:
    const QSharedPointer<IKcProxyFilter> m_master;
};

#endif // KCPROXYFILTERDEFAULTIMPL_H
