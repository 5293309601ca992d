#ifndef KCPROXYFILTERCOMBO_H
#define KCPROXYFILTERCOMBO_H

#include "KcProxyFilter.h"

#include <QSharedPointer>
#include <QStringList>
#include <QWeakPointer>

#include <atomic>

class KcStaticFilterWheel;

// A tunable filter and a motorised static filter wheel in one beam. Exactly one of them
// filters: in tunable mode a grating (or the automatic choice) is selected and the wheel
// stands at its broadband position; in static mode a band-pass filter of the wheel is
// selected and the tunable filter is turned to the fixed "WheelStageAngle" of the
// component's context. The wheel's band-pass filters are listed after the tunable filter's
// own. The wheel is held weakly: a wheel gone gives "Error: Missing static filter resource"
// and -1. Other codes: -2 the mode read before initialisation or the wheel stage angle not
// reached, -6 no "WheelStageAngle" or no broadband position on the tunable filter, -12 no
// broadband position on the wheel, -14 the wheel failed or a wavelength a static filter
// does not pass.
class KcProxyFilterCombo : public KcProxyFilter
{
    Q_OBJECT
public:
    KcProxyFilterCombo(const KcComponentId& id, QSharedPointer<KcLightbay> unit, const KcLightbayFilterConfig& config,
                       QSharedPointer<KcStaticFilterWheel> wheel);
    ~KcProxyFilterCombo() override;

    int init() override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;

    int getRealWavelength(double& wavelength) override;
    int moveToWavelength(double wavelength) override;
    QStringList filterList() override;
    int getFilteringMode(QString& mode) override;
    int setFilteringMode(const QString& mode) override;
    QStringList physicalFilterList() override;
    int getCurrentFilter(QString& name) override;
    int setFiltering(bool on) override;
    int getExtendedRange(QString filter, Range& range) override;
    int filterInfo(const QString& filter, QMap<QString, QVariant>& info) override;
    bool isTunable(const QString& filter) override;

    // The wheel's band-pass filters in its order, asked anew each time; empty when the wheel
    // is gone.
    QStringList staticFilterList();
    // 0 undefined (not initialised), 1 tunable, 2 static.
    int mode() const { return m_mode.load(); }

private:
    QSharedPointer<KcStaticFilterWheel> lockWheel() const;
    int moveToWheelStageAngle();
    int restoreStaticFiltering();

    QString currentStaticFilter() const;

    QWeakPointer<KcStaticFilterWheel> m_wheel;
    mutable QMutex m_comboMutex; // guards the three texts below
    QStringList m_staticFilters;
    QString m_broadbandFilter;
    QString m_currentStaticFilter;
    std::atomic<int> m_mode{0};
};

#endif // KCPROXYFILTERCOMBO_H
