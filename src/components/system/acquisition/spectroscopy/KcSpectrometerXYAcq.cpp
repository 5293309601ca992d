/*
 * Runs a streamed grid scan: slotStart prepares the devices and launches video, then slotImage
 * passes frames to streamFrame, which pushes points and stores planes. Once beginXYRun succeeds,
 * failure, abort and the last frame all lead to endOnce, which calls endRun a single time.
 */
#include "KcSpectrometerXYAcq.h"

#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"

KcSpectrometerXYAcq::KcSpectrometerXYAcq(QSharedPointer<KcProxySpectrometerXY> system, const QString& name,
                                         double step, const QSize& grid)
    : KcSpectrometerXYAcqBase(std::move(system), name, step, grid)
{
}

KcSpectrometerXYAcq::~KcSpectrometerXYAcq()
{
    // Must run here as well as in the base: once this destructor finishes, the endRun override can
    // no longer be reached.
    stopAndWait();
}

void KcSpectrometerXYAcq::slotStart()
{
    if (!beginXYRun())
        return;
    if (!checkDevices()) {
        endOnce();
        return;
    }
    if (!savePosition()) {
        failAndEnd(QStringLiteral("Cannot get galvanometer position."));
        return;
    }
    if (!buildTrajectory()) {
        endOnce();
        return;
    }
    // Both have already ended the run when they return false, so endOnce is not repeated.
    if (!reserveRawPlanes() || !loadTrajectory())
        return;
    // A 3 x 2 grid expects 7 frames.
    m_expectedFrames = m_nx * m_ny + 1;
    // Bounded, paced and stopped by an abort (the state and message are then set).
    if (waitCameraIdle(*m_camera, kIdlePollMs) != 0) {
        endOnce();
        return;
    }
    connectCamera();
    m_imageInfo.clear();
    double exposure = 0.0;
    // Also stretches the watchdog limit: 0.5 s adds 1000 ms to the frame time-out.
    if (m_camera->getExposureTime(exposure) == 0)
        m_imageInfo.insert(QStringLiteral("TimeExposure"), exposure);
    if (m_galvanometer->start(m_camera->componentId().componentName()) != 0) {
        failAndEnd(QStringLiteral("Cannot start galvanometer scan."));
        return;
    }
    m_frameCount = 0;
    startRawCube();
    const KError launched = m_camera->launchVideo();
    // Checked before the launch result, so an abort is not reported as a camera error.
    if (checkAbort()) {
        endOnce();
        return;
    }
    if (launched != 0) {
        failAndEnd(QStringLiteral("Camera error: cannot launch video mode."));
        return;
    }
    updateStreamProgress();
}

void KcSpectrometerXYAcq::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    streamFrame(error, frame, size);
}

void KcSpectrometerXYAcq::endRun()
{
    // Null checks matter because endRun also follows a failed checkDevices.
    if (m_camera && m_camera->abort() != 0)
        fail(QStringLiteral("Camera error: cannot stop video mode."));
    if (m_galvanometer)
        m_galvanometer->stop();
    returnGalvanometer();
    double exposure = 0.0;
    if (m_camera && m_camera->getExposureTime(exposure) != 0)
        exposure = 0.0;
    handOverCubes(QStringLiteral("XY Spectrometer Acquisition"), exposure, false);
}
