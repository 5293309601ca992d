#ifndef KCCAMERAACQ_H
#define KCCAMERAACQ_H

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

// The "Video Record": the camera runs its video and every frame it delivers becomes the next
// plane of a new 16-bit cube, until a number of images has been stored (count mode) or a
// duration has passed on the instrument clock (duration mode). No filter is moved; the state
// of the filter of the camera's system is recorded with every plane.
class KcCameraAcq : public KcSystemAcq
{
    Q_OBJECT
public:
    explicit KcCameraAcq(QSharedPointer<KcProxyCamera> camera);
    ~KcCameraAcq() override;

    // Count mode with n images (the duration is kept).
    void setImageCount(int count);
    // Duration mode: records for that many seconds (the image count becomes -1).
    void setDuration(double seconds);
    int imageCount() const { return m_imageCount; }
    double duration() const { return m_duration; }

    // The base's keys, then the camera's context, "Cube/AcqMode", "Cube/ZAxis/Key" and
    // "Cube/BroadBand" (these win over the creator's own keys).
    void fillCubeInfo() override;
    // The result as a cube; null (logged) when there is none.
    QSharedPointer<KcCubeT<quint16>> cube() const;

    // How often the run looks at the abort flag while no frame comes (real time).
    static constexpr int kWatchPeriodMs = 20;

public slots:
    void slotStart() override;
    void slotImage(KError code, QVector<KCamData> frame, QSize size);

private:
    void fillImageInfo();
    void updateProgress();
    bool accepting() const;
    void finishRun();
    // Waits (bounded) until the camera is idle; false when the run has ended instead.
    bool waitForIdleCamera();
    // Makes every plane's memory the record can take before the video starts (a duration
    // counts the frames the camera's rate gives in it); false when the run has ended instead.
    bool reservePlanes();
    void watch();

    QSharedPointer<KcProxyCamera> m_camera;
    double m_duration = 0.0;
    int m_imageCount = 0;
    QMap<QString, QVariant> m_imageInfo;
    std::int64_t m_startMs = 0;
    bool m_ended = true;
    KcAcqWatchdog m_watchdog;
    // The run's hold on the memory made for its planes before the video.
    KPixelBuffer::KeptBlockReservation m_planeMemory;
};

#endif // KCCAMERAACQ_H
