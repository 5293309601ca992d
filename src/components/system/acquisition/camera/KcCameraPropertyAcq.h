#ifndef KCCAMERAPROPERTYACQ_H
#define KCCAMERAPROPERTYACQ_H

#include "system/acquisition/KcSystemAcq.h"

#include <QString>

#include <memory>

class KcProxyCamera;
class QTimerEvent;

// Records one numeric camera property (any operation of the camera whose value is a number,
// such as the sensor temperature) at a regular interval for a given time, and returns the
// series as a plot: x the elapsed seconds on the instrument clock, y the values. A tick of
// 10 ms in the acquisition's own thread decides whether a reading is due. Failures go
// through the processor's error state; its run state becomes the execution state at the end.
// A series cut short by a failure or an abort is marked "Cube/AcqStatus".
class KcCameraPropertyAcq : public KcSystemAcq
{
    Q_OBJECT
public:
    explicit KcCameraPropertyAcq(QSharedPointer<KcProxyCamera> camera);
    ~KcCameraPropertyAcq() override;

    void setDuration(double seconds);
    void setInterval(double seconds);
    void setPropertyName(const QString& name);

    void fillSpectrumInfo() override;

    static constexpr int kTickMs = 10;

public slots:
    // Aborts and ends the run at once (from any thread: the end is done in the acquisition's).
    void slotAbort() override;
    void slotStart() override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool takeReading(double seconds);
    // The most readings the run's duration and interval give; 0 when it never expires.
    qint64 plannedReadings() const;
    void finishRun();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCCAMERAPROPERTYACQ_H
