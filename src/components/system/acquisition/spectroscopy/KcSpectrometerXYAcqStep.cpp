/*
 * Takes a map point by point, with each image setting off the next request. slotStart saves the
 * position and exposure, prepares the trajectory and raw cube, moves to the first point and calls
 * nextStep. slotImage then sends the galvanometer ahead, stores the frame and returns to nextStep
 * until the points run out. m_stepIndex names the point of the image being taken and rises only
 * after that image is stored.
 */
#include "KcSpectrometerXYAcqStep.h"

#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"

KcSpectrometerXYAcqStep::KcSpectrometerXYAcqStep(QSharedPointer<KcProxySpectrometerXY> system, const QString& name,
                                                 double step, const QSize& grid)
    : KcSpectrometerXYAcqBase(std::move(system), name, step, grid)
{
}

KcSpectrometerXYAcqStep::~KcSpectrometerXYAcqStep()
{
    stopAndWait();
}

void KcSpectrometerXYAcqStep::slotStart()
{
    if (!beginXYRun())
        return;
    if (!checkDevices()) {
        endOnce();
        return;
    }
    // Both reads are made; either failing stops the run.
    const bool position = savePosition();
    const bool exposure = m_camera->getExposureTime(m_savedExposure) == 0;
    if (!position || !exposure) {
        fail(QStringLiteral("Cannot save initial system state."));
        endOnce();
        return;
    }
    // The order counts: moveToFirstPosition reads the first trajectory point, so
    // prepareAcquisition must have built a trajectory that is not empty.
    if (!prepareAcquisition() || !moveToFirstPosition()) {
        endOnce();
        return;
    }
    nextStep();
}

bool KcSpectrometerXYAcqStep::prepareAcquisition()
{
    m_stepIndex = 0;
    m_exposureDone = 0.0;
    m_imageInfo.clear();
    // Every grid point's plane is made before the galvanometer moves.
    if (!buildTrajectory() || !reserveRawPlanes())
        return false;
    m_imageInfo.insert(QStringLiteral("TimeExposure"), m_savedExposure);
    // Twelve points at an exposure of 0.5 give a total of 6.0.
    m_exposureTotal = m_trajectory.size() * m_savedExposure;
    // Started before the camera is connected, so the first frame finds a cube to go into.
    startRawCube();
    connectCamera();
    return true;
}

bool KcSpectrometerXYAcqStep::moveToFirstPosition()
{
    // The wait comes before the move, so the galvanometer does not travel during an exposure still
    // under way.
    if (waitCameraIdle(*m_camera, kIdlePollMs, QStringLiteral("Cannot retrieve camera state")) != 0)
        return false;
    if (!moveTo(m_trajectory.first(), true)) {
        fail(QStringLiteral("Cannot move galvanometer to first trajectory position."));
        return false;
    }
    return true;
}

void KcSpectrometerXYAcqStep::nextStep()
{
    if (checkAbort() || execState() != KExecState::Running || m_stepIndex >= m_trajectory.size()) {
        endOnce();
        return;
    }
    // Progress by exposure time; by points when the exposure is 0.
    emit sigProgress(m_exposureTotal > 0.0 ? m_exposureDone / m_exposureTotal
                                           : double(m_stepIndex) / m_trajectory.size());
    // Added after the signal, so progress counts finished exposures only: with four points at 0.5,
    // the third step reports 1.0 / 2.0 = 0.5.
    m_exposureDone += m_savedExposure;
    requestImage();
}

void KcSpectrometerXYAcqStep::requestImage()
{
    const QPointF& point = m_trajectory.at(m_stepIndex);
    snapshotWhenIdle(
        QStringLiteral("Camera error: cannot request image (xy position = %1,%2).").arg(point.x()).arg(point.y()),
        QStringLiteral("Cannot retrieve camera state"));
}

void KcSpectrometerXYAcqStep::moveToNextPosition()
{
    // The last point has no successor; leaving here is not a failure.
    if (m_stepIndex + 1 >= m_trajectory.size())
        return;
    const QPointF& next = m_trajectory.at(m_stepIndex + 1);
    if (!moveTo(next, true))
        fail(QStringLiteral("Cannot set next trajectory position (xy position = %1,%2).").arg(next.x()).arg(next.y()));
}

void KcSpectrometerXYAcqStep::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    // Besides frames outside a run, this drops frames after the last point, which keeps the
    // trajectory lookups below in range.
    if (!active() || m_stepIndex >= m_trajectory.size())
        return;
    frameSeen();
    // A failed frame is not stored: it would put a plane of no data into the map.
    if (error != 0) {
        fail(QStringLiteral("Camera error: cannot retrieve image."));
        endOnce();
        return;
    }
    // The move starts before the frame is stored, so travel and storage overlap. The frame still
    // belongs to m_stepIndex, which has not changed yet.
    if (execState() == KExecState::Running && !checkAbort())
        moveToNextPosition();
    // Stored even after an abort or a failed move, so the image already taken is not lost.
    if (!storeFrame(frame, size)) {
        const QPointF& point = m_trajectory.at(m_stepIndex);
        fail(QStringLiteral("Cannot add image in the data cube (xy position = %1,%2).").arg(point.x()).arg(point.y()));
    }
    // One test covers an abort, a failed move and a failed store, as they all take the run out of
    // Running.
    if (execState() != KExecState::Running) {
        endOnce();
        return;
    }
    // After the last image the index equals the trajectory's size, and nextStep ends the run.
    ++m_stepIndex;
    nextStep();
}

void KcSpectrometerXYAcqStep::endRun()
{
    handOverCubes(QStringLiteral("XY Spectrometer Acquisition Step"), m_savedExposure, true);
    returnGalvanometer();
}
