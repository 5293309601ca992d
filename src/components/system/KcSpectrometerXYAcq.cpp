/*
 * Scans a grid with points played from the galvanometer's own buffer while the camera streams
 * video. slotStart prepares the devices, fills the buffer as far as it goes and launches the
 * video; after that, images arriving in slotImage feed the remaining points and fill the raw cube.
 * Once the run has begun, failure, abort and completion all lead to endOnce, which calls endRun to
 * stop the devices and hand over the cubes.
 */
#include "KcSpectrometerXYAcq.h"

#include "KcProxyCamera.h"
#include "KcProxyGalvanometerXY.h"

KcSpectrometerXYAcq::KcSpectrometerXYAcq(QSharedPointer<KcProxySpectrometerXY> system, const QString& name,
                                         double step, const QSize& grid)
    : KcSpectrometerXYAcqBase(std::move(system), name, step, grid)
{
}

KcSpectrometerXYAcq::~KcSpectrometerXYAcq()
{
    // Needed here as well as in the base: the thread may still call endRun, and this override is
    // gone once the destructor has finished.
    stopAndWait();
}

void KcSpectrometerXYAcq::failAndEnd(const QString& message)
{
    fail(message);
    endOnce();
}

bool KcSpectrometerXYAcq::pushNextPoint()
{
    // Callers make sure the list is not empty. On failure the run has already been ended here, so
    // they simply return.
    const QPointF point = m_trajectory.takeFirst();
    if (m_galvanometer->pushPoint(point.x(), point.y()) == 0)
        return true;
    failAndEnd(QStringLiteral("Cannot set galvanometer trajectory."));
    return false;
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
    // The first point stays in the list, so it is also the first one pushed to the buffer.
    if (!moveTo(m_trajectory.first(), false)) {
        failAndEnd(QStringLiteral("Cannot move galvanometer to first trajectory position."));
        return;
    }
    if (m_galvanometer->clearPoints() != 0) {
        failAndEnd(QStringLiteral("Cannot clear previous galvanometer trajectory."));
        return;
    }
    int capacity = 0;
    if (m_galvanometer->getBufferSize(capacity) != 0) {
        failAndEnd(QStringLiteral("Cannot retrieve galvanometer trajectory buffer size."));
        return;
    }
    for (int i = 0; i < capacity && !m_trajectory.isEmpty(); ++i)
        if (!pushNextPoint())
            return;
    // One frame more than points, because the first is dropped: a 3 x 2 grid waits for 7 frames
    // and stores 6.
    m_expectedFrames = m_nx * m_ny + 1;
    // Bounded, paced and stopped by an abort (the state and message are then set).
    if (waitCameraIdle(*m_camera, kIdlePollMs) != 0) {
        endOnce();
        return;
    }
    connectCamera();
    m_imageInfo.clear();
    double exposure = 0.0;
    if (m_camera->getExposureTime(exposure) == 0)
        m_imageInfo.insert(QStringLiteral("TimeExposure"), exposure);
    if (m_galvanometer->start(m_camera->componentId().componentName()) != 0) {
        failAndEnd(QStringLiteral("Cannot start galvanometer scan."));
        return;
    }
    // Counter and cube must be ready before the launch, since slotImage relies on both.
    m_frameCount = 0;
    startRawCube();
    const KError launched = m_camera->launchVideo();
    // Checked before the launch result, so a launch that fails during an abort ends as an abort.
    if (checkAbort()) {
        endOnce();
        return;
    }
    if (launched != 0) {
        failAndEnd(QStringLiteral("Camera error: cannot launch video mode."));
        return;
    }
    updateProgress();
}

void KcSpectrometerXYAcq::updateProgress()
{
    // The acquisition covers only the first half of the progress: all 7 of 7 frames give 0.5.
    emit sigProgress(m_frameCount * 0.5 / m_expectedFrames);
    if (checkAbort() || m_frameCount == m_expectedFrames)
        endOnce();
}

void KcSpectrometerXYAcq::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    if (!active() || execState() != KExecState::Running || m_frameCount >= m_expectedFrames)
        return;
    frameSeen();
    if (error != 0) {
        failAndEnd(QStringLiteral("Camera error: cannot retreive image (index = %1).").arg(m_frameCount));
        return;
    }
    if (checkAbort()) {
        endOnce();
        return;
    }
    // The first frame comes before the scan's first point.
    if (m_frameCount == 0) {
        m_frameCount = 1;
        return;
    }
    // Refills one point per frame: with 6 points and room for 4, the second and third frames push
    // the last two.
    if (!m_trajectory.isEmpty() && !pushNextPoint())
        return;
    if (!m_rawCube) {
        failAndEnd(QStringLiteral("Data cube is not initialized"));
        return;
    }
    if (!storeFrame(frame, size)) {
        failAndEnd(QStringLiteral("Cannot add image in the data cube"));
        return;
    }
    ++m_frameCount;
    updateProgress();
}

void KcSpectrometerXYAcq::endRun()
{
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
