#ifndef KCPOWERMETERTEMPORALACQ_H
#define KCPOWERMETERTEMPORALACQ_H

#include "system/acquisition/KcSystemAcq.h"

#include <memory>

class KcProxyPowerMeter;

// Reads a power meter again and again for a given time, pausing for the interval after each
// reading, and publishes the power (W) against the whole seconds elapsed on the instrument
// clock. Failures go through the processor's error state, whose run state becomes the
// execution state at the end. The pause sleeps in short slices and ends early on an abort.
// A series cut short by a failure or an abort is published marked "Cube/AcqStatus".
// The system is not marked in use.
class KcPowerMeterTemporalAcq : public KcSystemAcq
{
    Q_OBJECT
public:
    explicit KcPowerMeterTemporalAcq(QSharedPointer<KcProxyPowerMeter> meter);
    ~KcPowerMeterTemporalAcq() override;

    void setDuration(double seconds);
    void setInterval(double seconds);
    // The wavelength (nm) sent with every reading; a run without a positive one is refused.
    void setWavelength(double nm);

    // Longest slice of the pause between readings, on the instrument clock.
    static constexpr int kPauseSliceMs = 10;
    // The meter's reading time during a run (s).
    static constexpr double kReadingTimeS = 0.1;

public slots:
    void slotStart() override;

private:
    void waitInterval();
    // The most readings the run's duration and interval give; 0 when it never ends.
    qint64 plannedReadings() const;
    bool stillRunning() const { return isRunning() && !isAbortRequested(); }

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCPOWERMETERTEMPORALACQ_H
