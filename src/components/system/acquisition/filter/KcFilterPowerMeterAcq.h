#ifndef KCFILTERPOWERMETERACQ_H
#define KCFILTERPOWERMETERACQ_H

#include "system/acquisition/KcSystemAcq.h"

#include <QList>
#include <QSharedPointer>

class IKcProxyFilter;
class KcProxyFilterPowerMeter;
class KcProxyPowerMeter;

// Measures spectral power: a tunable filter steps through a list of wavelengths and a power
// meter is read at each; the spectrum holds one point (wavelength nm, power as the meter
// reports it) per successful reading, in scan order. The whole loop runs in the start slot,
// in the acquisition's thread; the motor wait pauses, tests the abort flag and is bounded. At
// the end the filter's filtering flag, angle and filtering mode are put back, whatever the
// outcome; a spectrum cut short by a failure or an abort is handed over marked
// "Cube/AcqStatus". The system is not marked in use.
class KcFilterPowerMeterAcq : public KcSystemAcq
{
    Q_OBJECT
public:
    explicit KcFilterPowerMeterAcq(QSharedPointer<KcProxyFilterPowerMeter> system);
    ~KcFilterPowerMeterAcq() override;

    // The wavelengths (nm) in order; the reading time (s) goes to the meter at once, in the
    // caller's thread. A list that is empty or holds a value that is no positive number is
    // refused at the start.
    void setScanParameters(const QList<double>& wavelengths, double readingTime);
    QList<double> wavelengths() const { return m_wavelengths; }

    void fillSpectrumInfo() override;

public slots:
    void slotStart() override;

private:
    bool stillRunning() const { return isRunning() && !isAbortRequested(); }

    QSharedPointer<KcProxyFilterPowerMeter> m_system;
    QSharedPointer<KcProxyPowerMeter> m_meter;
    QSharedPointer<IKcProxyFilter> m_filter;
    QList<double> m_wavelengths;
};

#endif // KCFILTERPOWERMETERACQ_H
