/*
 * Takes a cube with one plane per entry of filterNames, selecting each filter in turn on a
 * combined filter and using one exposure time for the whole run. slotStart checks the system,
 * saves the filter's state and turns filtering on. From there nextStep selects a filter and
 * requests a frame, and slotImage stores that frame, advances planeIndex and calls nextStep again
 * until the list is used up. A failure or an abort leaves this loop through endRun, and
 * restoreSettings puts the saved filter state back.
 */
#include "KcImagerStaticFilterAcq.h"

#include "KcProxyImager.h"
#include "data/KcData.h"
#include "data/KcImageInfo.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "system/filter/KcProxyFilterCombo.h"
#include "util/KLog.h"

namespace {

// Sleep between two questions to a busy camera, on the instrument clock.
constexpr int kStaticFilterCameraPollMs = 50;

} // namespace

KcImagerStaticFilterAcq::KcImagerStaticFilterAcq(QSharedPointer<KcProxyImager> imager)
    : KcImagerAcq(std::move(imager))
{
    // Null when the imager's filter is of another kind; slotStart then refuses to run.
    combo = filter.dynamicCast<KcProxyFilterCombo>();
}

KcImagerStaticFilterAcq::~KcImagerStaticFilterAcq()
{
    stopAndWait();
}

void KcImagerStaticFilterAcq::fillCubeInfo()
{
    if (const QSharedPointer<KcData> result = data())
        result->setInfoString(QStringLiteral("Cube/AcqMode"), QStringLiteral("Static Filter Acquisition"));
    KcSystemAcq::fillCubeInfo();
}

void KcImagerStaticFilterAcq::endRun()
{
    // The planes' blocks left unused (a run that ended early) go back beyond the kept limit.
    planeMemory.release();
    finish();
}

void KcImagerStaticFilterAcq::slotStart()
{
    resetRun();
    // Until the state is saved again, restoreSettings must not touch the filter: a run refused
    // early would otherwise write back values from a previous one.
    comboSaved = false;
    savedFilteringMode.clear();
    if (!beginRun(camera ? camera->componentId() : KcComponentId()))
        return;
    if (!imager || !camera || !combo) {
        fail(QStringLiteral("System not defined."));
        endRun();
        return;
    }
    if (filterNames.isEmpty()) {
        fail(QStringLiteral("Acquisition list is empty."));
        endRun();
        return;
    }
    // One plane per name of the list, before the wheel turns.
    if (!reservePlanes(filterNames.size())) {
        endRun();
        return;
    }
    if (waitCameraIdle(*camera, kStaticFilterCameraPollMs) != 0) {
        endRun();
        return;
    }
    // Read before setFiltering(true) below changes the state to be restored. The camera's current
    // exposure time is kept for every plane.
    combo->getAngle(savedAngle);
    combo->getRealWavelength(savedRealWavelength);
    combo->isFiltering(savedFiltering);
    camera->getExposureTime(exposureTime);
    comboSaved = true;
    prepareCube();
    connect(camera.data(), &KcProxyCamera::sigImage, this, &KcImagerAcq::slotImage, Qt::UniqueConnection);
    // With 4 names at an exposure time of 50 the total is 200.
    progressTotal = double(filterNames.size()) * exposureTime;

    if (combo->setFiltering(true) != 0 || waitForFilter(nullptr) != 0) {
        // An abort also cuts the wait short, and it must not be reported as a filter failure.
        if (!checkAbort())
            fail(QStringLiteral("Cannot set filter the filter (%1)").arg(filterNames.first()));
        endRun();
        return;
    }
    // Read before nextStep selects the first filter. If it fails, the name is cleared so that
    // restoreSettings goes back by angle.
    if (combo->getFilteringMode(savedFilteringMode) != 0) {
        savedFilteringMode.clear();
        fail(QStringLiteral("Cannot get filter state"));
        endRun();
        return;
    }
    if (checkAbort()) {
        endRun();
        return;
    }
    progressDone = 0.0;
    planeIndex = 0;
    nextStep();
}

void KcImagerStaticFilterAcq::nextStep()
{
    if (execState() != KExecState::Running)
        return;
    const int i = planeIndex;
    const int n = filterNames.size();
    emit sigProgress(progressTotal > 0.0 ? progressDone / progressTotal : double(i) / qMax(1, n));
    // The normal end as well: with 3 names, planeIndex reaches 3 after the last plane is stored.
    if (checkAbort() || i >= n) {
        endRun();
        return;
    }
    const QString& name = filterNames.at(i);
    if (combo->setFilteringMode(name) != 0) {
        fail(QStringLiteral("Cannot set static filter %1.").arg(name));
        endRun();
        return;
    }
    requestFrame(exposureTime, QStringLiteral("Camera error: cannot request image (filter = %1 ).").arg(name),
                 QStringLiteral("Camera error: no image received (static filter = %1).").arg(name));
}

void KcImagerStaticFilterAcq::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    const int i = planeIndex;
    const int n = filterNames.size();
    // A frame that comes after the end (requested before an abort) cannot end the run again,
    // nor is it one of the run's images.
    if (execState() != KExecState::Running || i >= n)
        return;
    logFrame(i + 1, n, error);
    disarmFrameWatchdog();
    const QString name = filterNames.at(i);
    if (error != 0) {
        fail(KcCameraAcqSupport::frameFailure(
            error, i + 1, QStringLiteral("Camera error: cannot retreive image (static filter = %1).").arg(name)));
        endRun();
        return;
    }
    // The wavelength is read while this plane's filter is still selected, since nextStep runs only
    // after storing. It stays -1 if the filter writes none.
    double wavelength = -1.0;
    combo->getRealWavelength(wavelength);
    KcImageInfo info(size, {});
    fillPlaneInfo(info, wavelength, exposureTime, savedAngle, name);
    // A name the filter does not list is labelled -1, never left out.
    if (!info.getMap().contains(QStringLiteral("GratingID")))
        info.setInt(QStringLiteral("GratingID"), -1);
    if (storePlane(frame, size, info, QStringLiteral("Data cube is not initialized (static filter = %1)").arg(name),
                   QStringLiteral("Cannot add image in the data cube (static filter = %1)").arg(name))
        != 0) {
        endRun();
        return;
    }
    planeIndex = i + 1;
    nextStep();
}

void KcImagerStaticFilterAcq::restoreSettings()
{
    disarmFrameWatchdog();
    if (combo && comboSaved) {
        // No mode name was obtained, so the saved angle is the way back; otherwise the mode is
        // selected first, then the wavelength within it.
        if (savedFilteringMode.isEmpty()) {
            combo->setAngle(savedAngle);
        } else {
            combo->setFilteringMode(savedFilteringMode);
            combo->moveToWavelength(savedRealWavelength);
        }
        combo->setFiltering(savedFiltering);
    }
    // A second call then leaves the filter alone.
    comboSaved = false;
    if (camera)
        disconnect(camera.data(), &KcProxyCamera::sigImage, this, &KcImagerAcq::slotImage);
}
