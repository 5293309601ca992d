/*
 * Takes a multipoint map as a chain of moves and snapshots. slotStart ends with the preview
 * request, continueRun makes the first step, and from then on slotImage stores a frame and calls
 * nextStep, which moves and requests the next image. m_frameCount and the shrinking m_trajectory
 * advance together, which keeps images and grid positions paired.
 */
#include "KcSpectrometerXYAcqMultipointStep.h"

#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"

KcSpectrometerXYAcqMultipointStep::KcSpectrometerXYAcqMultipointStep(QSharedPointer<KcProxySpectrometerXY> system,
                                                                     const QString& name, const QRectF& area,
                                                                     const QSize& grid,
                                                                     QSharedPointer<const KcCube> dark)
    : KcSpectrometerXYAcqMultipointBase(std::move(system), name, area, grid, std::move(dark))
{
}

KcSpectrometerXYAcqMultipointStep::~KcSpectrometerXYAcqMultipointStep()
{
    stopAndWait();
}

void KcSpectrometerXYAcqMultipointStep::slotStart()
{
    // Every grid point's plane is made before the galvanometer moves.
    if (!beginMultipoint() || !reserveRawPlanes())
        return;
    // The positions are reached one move at a time: no buffered scan.
    if (m_galvanometer->clearPoints() != 0) {
        failAndEnd(QStringLiteral("Cannot clear previous galvanometer trajectory."));
        return;
    }
    // No frame is dropped in this mode: a 4 x 3 grid expects 12.
    m_expectedFrames = m_nx * m_ny;
    if (!prepareCamera())
        return;
    if (m_camera->setTrigger(QStringLiteral("Internal")) != 0) {
        failAndEnd(QStringLiteral("Camera error: cannot set the camera trigger mode to internal."));
        return;
    }
    if (checkAbort()) {
        endOnce();
        return;
    }
    // The counter and the raw cube must be ready before requestPreview, which without a preview
    // camera goes straight into the first step.
    m_frameCount = 0;
    startRawCube();
    requestPreview();
}

void KcSpectrometerXYAcqMultipointStep::continueRun()
{
    nextStep();
}

void KcSpectrometerXYAcqMultipointStep::nextStep()
{
    // Taking the images fills only the first half of the progress: 30 of 120 frames give 0.125.
    // The test avoids a division by 0.
    emit sigProgress(m_expectedFrames > 0 ? m_frameCount * 0.5 / m_expectedFrames : 0.0);
    // This is also the normal end of the run: after the last stored image the count equals
    // m_expectedFrames.
    if (checkAbort() || m_frameCount >= m_expectedFrames || m_trajectory.isEmpty()) {
        endOnce();
        return;
    }
    // The position is removed as it is used, so the front of the list is the one for the image
    // about to be taken.
    const QPointF point = m_trajectory.takeFirst();
    const QString where = QStringLiteral("(step %1/%2, xy position = %3,%4).")
                              .arg(m_frameCount + 1)
                              .arg(m_expectedFrames)
                              .arg(point.x())
                              .arg(point.y());
    if (!moveTo(point, false)) {
        failAndEnd(QStringLiteral("Cannot move galvanometer to the trajectory position ") + where);
        return;
    }
    snapshotWhenIdle(QStringLiteral("Camera error: cannot request image ") + where,
                     QStringLiteral("Cannot get camera state"));
}

void KcSpectrometerXYAcqMultipointStep::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    // A frame while the preview is pending is the preview's own (one camera for both).
    if (!active() || previewPending() || execState() != KExecState::Running || m_frameCount >= m_expectedFrames)
        return;
    frameSeen();
    if (error != 0) {
        // The index in this text counts from 0, while frameFailure is given the frame's number
        // counted from 1.
        const QString cameraError =
            QStringLiteral("Camera error: cannot retreive image (index = %1/%2).").arg(m_frameCount).arg(m_expectedFrames);
        failAndEnd(KcCameraAcqSupport::frameFailure(error, m_frameCount + 1, cameraError));
        return;
    }
    if (checkAbort()) {
        endOnce();
        return;
    }
    if (!storeFrameOrEnd(frame, size))
        return;
    // Raised before nextStep, which uses it for the progress, the end test and the step number:
    // after three stored images the next text says step 4.
    ++m_frameCount;
    nextStep();
}

void KcSpectrometerXYAcqMultipointStep::endRun()
{
    // The camera took single snapshots, so there is no video to stop before going back.
    returnGalvanometer();
    handOverMultipointCubes();
}
