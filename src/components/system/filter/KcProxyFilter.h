#ifndef KCPROXYFILTER_H
#define KCPROXYFILTER_H

#include "IKcProxyFilter.h"
#include "description/KcLightbayFilterConfig.h"

#include <QMutex>
#include <QSharedPointer>
#include <QWeakPointer>

#include <atomic>
#include <limits>

class KcLightbay;

// The tunable filter made of the gratings on one motor of a Lightbay unit. The unit owns
// the filter models and the motor; the proxy keeps the filter's state (filtering on or off,
// automatic or manual choice of the filter, the last angle set, the harmonic filter), turns
// wavelengths into motor angles and announces every change. It holds the unit weakly: a
// unit gone gives "Error: Missing filter resource" and -1. Codes: -2 the unit or motor
// failed, -4 a filter name or angle no filter knows, -5 a wavelength without angle, -8 no
// filter under the angle, -9 automatic mode not possible, -10 calibration aborted, -8 a
// calibration applied but not written back to the description.
//
// Operations may come from the GUI thread and from an acquisition or sequencer thread; the
// state is kept in atomics and the last announced filter name under a lock.
class KcProxyFilter : public IKcProxyFilter
{
    Q_OBJECT
public:
    KcProxyFilter(const KcComponentId& id, QSharedPointer<KcLightbay> unit, const KcLightbayFilterConfig& config);
    ~KcProxyFilter() override;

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

    KcComponentId filterComponentId() override { return componentId(); }
    int getRealWavelength(double& wavelength) override;
    int moveToWavelength(double wavelength) override;
    QStringList filterList() override;
    int getFilteringMode(QString& mode) override;
    int setFilteringMode(const QString& mode) override;
    QStringList physicalFilterList() override;
    int getCurrentFilter(QString& name) override;
    bool hasBroadbandMode() override { return m_broadbandAvailable; }
    int isFiltering(bool& on) override;
    int setFiltering(bool on) override;
    int getMotorStatus(bool& done) override;
    int getTrajectoryAngle(double& angle) override;
    int addTrajectoryPoint(QString filter, double wavelength, double seconds) override;
    int clearTrajectory() override;
    int getTrigger(bool& on) override;
    int setTrigger(bool on) override;
    bool hasHarmonicFilter() override { return m_harmonicFilterPresent; }
    int isHarmonicFilterAuto(bool& on) override;
    int setHarmonicFilterAuto(bool on) override;
    int angleToWavelength(QString filter, double angle, double& wavelength, bool factory) override;
    QString filterForWavelength(double wavelength) override;
    int getRange(QString filter, Range& range) override;
    int getExtendedRange(QString filter, Range& range) override;
    int getFwhm(QString filter, double& fwhm) override;
    int filterInfo(const QString& filter, QMap<QString, QVariant>& info) override;
    bool isAutomaticMode(const QString& mode) override;
    bool isTunable(const QString&) override { return true; }
    int getGradientBounds(QString filter, double wavelength, int width, int height, double pixelWidth,
                          double pixelHeight, int left, int top, int right, int bottom, double* lower,
                          double* upper) override;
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

    // Longest wait of execute for the motor, milliseconds.
    static constexpr int motorWaitMs = 10000;

public slots:
    int slotAbortAutoCalibration() override;
    void slotScanAction();

protected:
    // For the proxies built on this one (the filter combination).
    double broadbandAngle() const { return m_broadbandAngle; }
    bool filteringFlag() const { return m_filtering.load(); }
    // Only the flag: nothing moves and nothing is announced.
    void setFilteringFlag(bool on) { m_filtering = on; }
    double lastAnnouncedWavelength() const { return m_lastWavelength.load(); }
    QSharedPointer<KcLightbay> lightbayUnit() const { return m_unit.toStrongRef(); }

    bool canUseAutomaticMode(const QSharedPointer<KcLightbay>& unit, const QStringList& names);
    void computeAutomaticRanges(const QStringList& names);
    int filterForAngle(const QSharedPointer<KcLightbay>& unit, double angle, QString& name);
    int applyAngle(double angle);
    int applyHarmonicFilter(const QSharedPointer<KcLightbay>& unit);

private:
    // A strong reference to the unit, or null after logging the missing resource.
    QSharedPointer<KcLightbay> lockUnit() const;
    // "message [code: text]" at the given level, code -2 returned.
    int unitFailure(const QString& message, int unitCode, int level = 3) const;
    // One call to the unit under the unit rule; its failure logged with the message.
    template <class Call>
    int callUnit(const QString& failure, Call&& call);
    bool isOperationName(const QString& name) const;
    // The regular or extended range of a filter, or of the automatic pseudo-filter.
    int readRange(const QString& filter, bool extended, Range& range);
    int waitForMotor();
    void announceFilter(const QString& mode);

    struct AutomaticFilter
    {
        QString name;
        double regularMax = 0.0;
        double regularMin = std::numeric_limits<double>::max();
        double extendedMax = 0.0;
        double extendedMin = std::numeric_limits<double>::max();
        double fwhm = 0.0;
    };

    QWeakPointer<KcLightbay> m_unit;
    const int m_motorIndex;
    const bool m_broadbandAvailable;
    const double m_broadbandAngle;
    const bool m_manualSelectionAllowed;
    const int m_harmonicGpio;
    std::atomic<bool> m_automaticModeAvailable{false};
    std::atomic<bool> m_harmonicFilterPresent{false};
    std::atomic<bool> m_harmonicAuto{false};
    std::atomic<bool> m_filtering{true};
    std::atomic<double> m_angle{0.0};
    std::atomic<bool> m_automaticSelection{false};
    std::atomic<double> m_lastAngle{std::numeric_limits<double>::lowest()};
    std::atomic<double> m_lastWavelength{std::numeric_limits<double>::lowest()};
    mutable QMutex m_stateMutex; // guards m_lastFilter and m_automaticFilter
    QString m_lastFilter = QStringLiteral("Invalid value");
    AutomaticFilter m_automaticFilter;
    QString m_keyFiltering;
    QString m_keyFilter;
    QString m_keyWavelength;
};

#endif // KCPROXYFILTER_H
