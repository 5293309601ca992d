/*
 * Takes a multipoint map as one continuous camera stream paced by the galvanometer's scan.
 * slotStart prepares the run, sets the camera going and then the galvanometer, and asks for the
 * preview last. Camera frames go to streamFrame, and endRun stops both devices before the cubes
 * are handed over.
 */
#include "KcSpectrometerXYAcqMultipoint.h"

#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"

KcSpectrometerXYAcqMultipoint::KcSpectrometerXYAcqMultipoint(QSharedPointer<KcProxySpectrometerXY> system,
                                                             const QString& name, const QRectF& area,
                                                             const QSize& grid, QSharedPointer<const KcCube> dark)
    : KcSpectrometerXYAcqMultipointBase(std::move(system), name, area, grid, std::move(dark))
{
}

KcSpectrometerXYAcqMultipoint::~KcSpectrometerXYAcqMultipoint()
{
    // Stopped here, while this class's overrides still exist; from a base destructor virtual calls
    // no longer reach them.
    stopAndWait();
}

void KcSpectrometerXYAcqMultipoint::slotStart()
{
    if (!beginMultipoint() || !reserveRawPlanes() || !loadTrajectory())
        return;
    m_expectedFrames = m_nx * m_ny + 1;
    if (!prepareCamera())
        return;
    if (m_camera->setTrigger(QStringLiteral("External")) != 0) {
        failAndEnd(QStringLiteral("Camera error: cannot set the camera trigger mode to external."));
        return;
    }
    m_frameCount = 0;
    startRawCube();
    // The camera is launched before the galvanometer, so that it is already waiting when the scan
    // begins.
    if (m_camera->launchVideo() != 0) {
        failAndEnd(QStringLiteral("Camera error: cannot launch video mode."));
        return;
    }
    if (m_galvanometer->start(m_camera->componentId().componentName()) != 0) {
        failAndEnd(QStringLiteral("Cannot start galvanometer scan."));
        return;
    }
    if (checkAbort()) {
        endOnce();
        return;
    }
    requestPreview();
}

void KcSpectrometerXYAcqMultipoint::continueRun()
{
    updateStreamProgress();
}

void KcSpectrometerXYAcqMultipoint::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    streamFrame(error, frame, size);
}

void KcSpectrometerXYAcqMultipoint::endRun()
{
    // A refused stop does not cut the clean-up short, but it takes the run out of Running, so
    // handOverMultipointCubes gives out the raw cube instead of converting it.
    if (m_camera) {
        if (m_camera->abort() != 0)
            fail(QStringLiteral("Camera error: cannot stop video mode."));
        if (m_camera->setTrigger(QStringLiteral("Internal")) != 0)
            fail(QStringLiteral("Camera error: cannot set trigger mode to internal."));
    }
    if (m_galvanometer)
        m_galvanometer->stop();
    returnGalvanometer();
    handOverMultipointCubes();
}
