#include "KcCameraAcq.h"

#include "system/filter/IKcProxyFilter.h"
#include "system/acquisition/KcAcqFilterInfo.h"
#include "KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "data/KcCube.h"
#include "drivers/KdClock.h"
#include "util/KLog.h"

#include <climits>
#include <cmath>

KcCameraAcq::KcCameraAcq(QSharedPointer<KcProxyCamera> camera)
    : KcSystemAcq(camera)
    , m_camera(std::move(camera))
{
}

KcCameraAcq::~KcCameraAcq()
{
    // The run uses the members below: its thread ends before they go.
    stopAndWait();
}

void KcCameraAcq::setImageCount(int count)
{
    m_imageCount = count;
}

void KcCameraAcq::setDuration(double seconds)
{
    m_imageCount = -1;
    m_duration = seconds;
}

QSharedPointer<KcCubeT<quint16>> KcCameraAcq::cube() const
{
    return KcCameraAcqSupport::typedCube(data());
}

void KcCameraAcq::fillCubeInfo()
{
    KcSystemAcq::fillCubeInfo();
    QSharedPointer<KcData> result = KcSystemAcq::data();
    if (!result || !m_camera)
        return;
    QMap<QString, QVariant> info = result->getInfoMap();
    KcCameraAcqSupport::replaceCameraKeys(*m_camera, info);
    info.insert(QStringLiteral("Cube/AcqMode"), QStringLiteral("Video Record"));
    info.insert(QStringLiteral("Cube/ZAxis/Key"), QStringLiteral("Index"));
    if (QSharedPointer<IKcProxyFilter> filter = KcAcqFilterInfo::findFilter<IKcProxyFilter>(m_camera->componentId()))
        KcAcqFilterInfo::fillBroadBand(*filter, info);
    result->setInfoMap(info);
}

void KcCameraAcq::fillImageInfo()
{
    double exposure = 0.0;
    if (m_camera->getExposureTime(exposure) == 0)
        m_imageInfo.insert(QStringLiteral("TimeExposure"), exposure);
    if (QSharedPointer<IKcProxyFilter> filter = KcAcqFilterInfo::findFilter<IKcProxyFilter>(m_camera->componentId()))
        KcAcqFilterInfo::fillPlaneInfo(*filter, m_imageInfo);
}

void KcCameraAcq::slotStart()
{
    m_ended = false;
    if (!beginRun(m_camera ? m_camera->componentId() : KcComponentId())) {
        m_ended = true;
        return;
    }
    if (!m_camera) {
        fail(QStringLiteral("System not defined."));
        finishRun();
        return;
    }
    if (!reservePlanes() || !waitForIdleCamera())
        return;
    prepareCube();
    m_imageInfo.clear();
    fillImageInfo();
    connect(m_camera.data(), &KcProxyCamera::sigImage, this, &KcCameraAcq::slotImage, Qt::UniqueConnection);
    // The recording's time counts from the launch: every frame the video gives is within it.
    m_startMs = kdNowMs();
    elapsedTime = 0.0;
    planeIndex = 0;
    const KError launched = m_camera->launchVideo();
    if (checkAbort()) {
        finishRun();
        return;
    }
    if (launched != 0) {
        fail(QStringLiteral("Camera error: cannot launch video mode."));
        finishRun();
        return;
    }
    // Frames may stop coming: the watch lets an abort end the run all the same.
    m_watchdog.start(this, kWatchPeriodMs, [this] { watch(); });
    updateProgress();
}

bool KcCameraAcq::accepting() const
{
    if (m_ended || execState() != KExecState::Running)
        return false;
    if (m_imageCount < 0)
        return !(m_duration * 1000.0 < elapsedTime);
    return planeIndex < m_imageCount;
}

void KcCameraAcq::slotImage(KError code, QVector<KCamData> frame, QSize size)
{
    // Frames after the end (still queued when the camera stopped) are dropped.
    if (!accepting())
        return;
    if (!KcCameraAcqSupport::takeFrame(
            code == 0 || code == KErr::OutOfMemory ? cube() : QSharedPointer<KcCubeT<quint16>>(), code, frame, size, m_imageInfo,
            [this] { return checkAbort(); }, [this](const QString& message) { fail(message); })) {
        finishRun();
        return;
    }
    ++planeIndex;
    updateProgress();
}

void KcCameraAcq::updateProgress()
{
    elapsedTime = double(kdNowMs() - m_startMs);
    if (m_ended || execState() != KExecState::Running)
        return;
    if (m_imageCount < 0) {
        const double total = m_duration * 1000.0;
        if (total < elapsedTime)
            finishRun();
        else
            emit sigProgress(total > 0.0 ? elapsedTime / total : 0.0);
        return;
    }
    if (planeIndex < m_imageCount)
        emit sigProgress(double(planeIndex) / m_imageCount);
    else
        finishRun();
}

void KcCameraAcq::watch()
{
    if (!m_ended && checkAbort())
        finishRun();
}

void KcCameraAcq::finishRun()
{
    // Ends a run once: a late frame or a late check after the end changes nothing.
    if (m_ended)
        return;
    m_ended = true;
    m_watchdog.stop();
    // The planes' blocks left unused (a record that ended early) go back beyond the kept limit.
    m_planeMemory.release();
    KcCameraAcqSupport::stopCamera(m_camera.data(), this, [this](const QString& message) { fail(message); });
    finish();
}

bool KcCameraAcq::reservePlanes()
{
    // Frames taking fresh pages as they stream in would fall behind the camera: the planes'
    // memory is made here, off the camera's thread, and a record the memory cannot hold is
    // refused before the video starts. A record by duration takes at most one frame per
    // frame period of it and one at its start; with no usable frame rate nothing is made.
    int frames = m_imageCount;
    if (m_imageCount < 0) {
        frames = 0;
        double fps = 0.0;
        if (m_camera->getFrameRate(fps) == 0 && fps > 0.0 && m_duration >= 0.0) {
            const double count = std::floor(m_duration * fps) + 1.0;
            if (std::isfinite(count))
                frames = count < double(INT_MAX) ? int(count) : INT_MAX;
        }
    }
    if (KcCameraAcqSupport::reserveFramesForRun(
            *m_camera, frames, m_planeMemory, memoryAdmission(), [this] { return isAbortRequested(); }, [this] { return checkAbort(); },
            [this](const QString& message) { fail(message); }))
        return true;
    finishRun();
    return false;
}

bool KcCameraAcq::waitForIdleCamera()
{
    if (KcCameraAcqSupport::waitIdleForRun(
            *m_camera, [this] { return isAbortRequested(); }, [this] { return checkAbort(); },
            [this](const QString& message) { fail(message); }))
        return true;
    finishRun();
    return false;
}
