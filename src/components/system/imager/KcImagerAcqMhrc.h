#ifndef KCIMAGERACQMHRC_H
#define KCIMAGERACQMHRC_H

#include "KcImagerAcq.h"

#include <atomic>

class KcProxyImagerMhrc;
class KcProxyPowerMeter;

// What the two hyperspectral acquisitions of an imager with power meter share: the meter of
// the imager, the check that camera, filter and meter are all there, the settings read at the
// start (all of them, or the run does not start), the meter's reading time set to the
// camera's exposure time, the two power keys of a plane, and an end that runs once whatever
// calls it (a late frame, the frame wait, an abort).
class KcImagerAcqMhrc : public KcImagerAcq
{
    Q_OBJECT
public:
    // The imager is expected to be a KcProxyImagerMhrc; any other has no meter and is refused
    // at the start.
    explicit KcImagerAcqMhrc(QSharedPointer<KcProxyImager> imager);
    ~KcImagerAcqMhrc() override;

    QSharedPointer<KcProxyPowerMeter> powerMeter() const { return meter; }
    // The reading-time setting read back from the meter at the start.
    int powerCount() const { return m_powerCount; }
    // True once the run has ended (its finished signal is out).
    bool hasEnded() const { return m_ended; }

protected:
    // The start common to both kinds: the system in use, then camera, filter and meter, the
    // plan (emptyPlanMessage for no wavelength; a step that is not positive), every plane's
    // memory made or the cube refused (reservePlanes), then the settings read for the end.
    // False when the run has already ended.
    bool startRun(const QString& emptyPlanMessage);
    // Sets the meter's reading time to the exposure and reads the setting back; false after
    // failure.
    bool setMeterReadingTime(double seconds, const QString& failure);
    // "PowerCount" and "MeanPowerReading".
    void fillPowerInfo(KcImageInfo& info, double power) const;
    // The filter for a plan wavelength: in automatic mode the physical filter covering it,
    // otherwise the mode saved at the start.
    QString planeFilter(double wavelength) const;

    // Runs finishRun the first time only.
    void endRun() final;
    // The kind's end: its log line, then KcSystemAcq::finish.
    virtual void finishRun() = 0;

    QSharedPointer<KcProxyPowerMeter> meter;

private:
    int m_powerCount = 0;
    // Set in the acquisition's thread, asked from any (hasEnded).
    std::atomic<bool> m_ended{true};
};

#endif // KCIMAGERACQMHRC_H
