#include "KcImagerAcqStep.h"

#include "KcProxyImager.h"
#include "data/KcData.h"
#include "data/KcImageInfo.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KLog.h"

namespace {

// Sleep between two questions to a busy camera, on the instrument clock.
constexpr int kStepCameraPollMs = 50;

} // namespace

KcImagerAcqStep::KcImagerAcqStep(QSharedPointer<KcProxyImager> imager) : KcImagerAcq(std::move(imager)) {}

KcImagerAcqStep::~KcImagerAcqStep()
{
    stopAndWait();
}

void KcImagerAcqStep::fillCubeInfo()
{
    fillKindCubeInfo(laserWavelength > 0.0 ? QStringLiteral("Raman Acquisition")
                                           : QStringLiteral("Hyperspectral Acquisition"),
                     workingExposureTimes);
}

void KcImagerAcqStep::endRun()
{
    logDuration(QStringLiteral("Acquisition"), false);
    // The planes' blocks left unused (a run that ended early) go back beyond the kept limit.
    planeMemory.release();
    finish();
}

void KcImagerAcqStep::slotStart()
{
    resetRun();
    if (!beginRun(camera ? camera->componentId() : KcComponentId()))
        return;
    if (!checkSystemAndPlan(QStringLiteral("Hyperspectral acquisition requires at least one wavelength."))) {
        endRun();
        return;
    }
    if (waitCameraIdle(*camera, kStepCameraPollMs) != 0) {
        endRun();
        return;
    }
    saveDeviceSettings();
    QVariant laser;
    bool isNumber = false;
    if (filter->getValue(QStringLiteral("Laser Wavelength"), laser) == 0) {
        const double value = laser.toDouble(&isNumber);
        if (isNumber)
            laserWavelength = value;
    }
    workingWavelengths = planWavelengths;
    workingExposureTimes = planExposureTimes;
    if (!coverWorkingPlan()) {
        endRun();
        return;
    }
    // One plane per working wavelength, the gradient's included: a cube the memory cannot hold
    // is refused before the filter moves, not ended by the system halfway.
    if (!reservePlanes(workingWavelengths.size())) {
        endRun();
        return;
    }
    prepareCube();
    connect(camera.data(), &KcProxyCamera::sigImage, this, &KcImagerAcq::slotImage, Qt::UniqueConnection);
    for (double exposure : workingExposureTimes)
        progressTotal += exposure;
    if (workingWavelengths.isEmpty()) {
        nextStep();
        return;
    }
    if (!moveToFirstWorkingWavelength()) {
        endRun();
        return;
    }
    if (checkAbort()) {
        endRun();
        return;
    }
    nextStep();
}

void KcImagerAcqStep::nextStep()
{
    if (execState() != KExecState::Running)
        return;
    const int i = planeIndex;
    const int n = workingWavelengths.size();
    emit sigProgress(progressTotal > 0.0 ? progressDone / progressTotal : double(i) / qMax(1, n));
    if (!stepMayGoOn(i, n))
        return;
    requestWorkingPlane(i);
}

void KcImagerAcqStep::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    const int i = planeIndex;
    const int n = workingWavelengths.size();
    // A frame that comes after the end (requested before an abort) cannot end the run again,
    // nor is it one of the run's images.
    if (execState() != KExecState::Running)
        return;
    logFrame(i + 1, n, error);
    disarmFrameWatchdog();
    if (error != 0) {
        const double wavelength = i < n ? workingWavelengths.at(i) : 0.0;
        fail(KcCameraAcqSupport::frameFailure(
            error, i + 1, QStringLiteral("Camera error: cannot retreive image (wavelength = %1 nm).").arg(wavelength)));
        endRun();
        return;
    }
    if (i >= n) {
        fail(QStringLiteral("Unexpected image received: acquisition should already be completed."));
        endRun();
        return;
    }
    if (checkAbort()) {
        endRun();
        return;
    }
    // The filter travels to the next wavelength while this frame is stored.
    if (i + 1 < n) {
        if (workingFilters.at(i + 1) != workingFilters.at(i))
            filter->setFilteringMode(workingFilters.at(i + 1));
        if (filter->moveToWavelength(workingWavelengths.at(i + 1)) != 0) {
            fail(QStringLiteral("Cannot set filter (wavelength = %1 nm)").arg(workingWavelengths.at(i + 1)));
            endRun();
            return;
        }
    }
    const double wavelength = workingWavelengths.at(i);
    KcImageInfo info(size, {});
    fillPlaneInfo(info, wavelength, workingExposureTimes.at(i), reachedAngle, workingFilters.at(i));
    if (laserWavelength > 0.0 && wavelength != 0.0)
        info.setDouble(QStringLiteral("Wavenumber"), (1.0 / laserWavelength - 1.0 / wavelength) * 1e7);
    if (storePlane(frame, size, info, wavelength) != 0) {
        endRun();
        return;
    }
    planeIndex = i + 1;
    nextStep();
}
