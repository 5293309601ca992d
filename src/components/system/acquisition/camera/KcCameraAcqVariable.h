#ifndef KCCAMERAACQVARIABLE_H
#define KCCAMERAACQVARIABLE_H

#include "data/KPixelBuffer.h"
#include "system/acquisition/KcAcqWatchdog.h"
#include "system/acquisition/KcSystemAcq.h"

#include <QMap>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVector>

#include <cstdint>

class KcProxyCamera;
template <typename T>
class KcCubeT;

// The video record with a variable exposure time: one snapshot per entry of a list of
// exposure times, the exposure set before each, so that plane i is taken with the i-th time.
// The camera's exposure time is put back at the end of every run, whatever its outcome.
class KcCameraAcqVariable : public KcSystemAcq
{
    Q_OBJECT
public:
    explicit KcCameraAcqVariable(QSharedPointer<KcProxyCamera> camera);
    ~KcCameraAcqVariable() override;

    // The exposure time of each image, in seconds; the number of entries is the number of images.
    void setExposureTimes(const QVector<double>& seconds);
    QVector<double> exposureTimes() const { return m_exposureTimes; }

    // The camera's context, "Cube/AcqMode", the "Cube/ZAxis" keys and "Cube/BroadBand", then
    // the base's keys (the creator's own keys win).
    void fillCubeInfo() override;
    QSharedPointer<KcCubeT<quint16>> cube() const;

    static constexpr int kWatchPeriodMs = 20;
    // Longest wait for a requested image beyond its exposure, on the instrument clock.
    static constexpr int kImageTimeoutMs = 10000;

public slots:
    void slotStart() override;
    void slotImage(KError code, QVector<KCamData> frame, QSize size);

protected:
    void restoreSettings() override;

private:
    void fillImageInfo();
    void nextStep();
    void finishRun();
    // Waits (bounded) until the camera is idle; false when the run has ended instead.
    bool waitForIdleCamera();
    void watch();

    QSharedPointer<KcProxyCamera> m_camera;
    QVector<double> m_exposureTimes;
    QMap<QString, QVariant> m_imageInfo;
    std::int64_t m_startMs = 0;
    std::int64_t m_imageDeadlineMs = 0;
    bool m_waitingForImage = false;
    bool m_ended = true;
    bool m_exposureSaved = false;
    double m_savedExposure = 0.0;
    KcAcqWatchdog m_watchdog;
    // The run's hold on the memory made for its planes before the first shot.
    KPixelBuffer::KeptBlockReservation m_planeMemory;
};

#endif // KCCAMERAACQVARIABLE_H
