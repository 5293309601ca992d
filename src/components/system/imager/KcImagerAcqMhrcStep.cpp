/*
 * Records a hyperspectral cube plane by plane, with one snapshot and one power reading for each
 * plan wavelength. slotStart prepares the working lists and devices, then nextStep and slotImage
 * alternate: nextStep requests plane planeIndex and reads the meter, and slotImage stores the
 * frame, advances planeIndex and calls nextStep again. The loop ends when planeIndex reaches the
 * number of wavelengths, or earlier on an abort or failure. The working lists are parallel, so one
 * index selects a plane's wavelength, exposure and filter.
 */
#include "KcImagerAcqMhrcStep.h"

#include "data/KcImageInfo.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "util/KLog.h"

namespace {

// Sleep between two questions to a busy camera, on the instrument clock.
constexpr int kMhrcStepCameraPollMs = 50;

} // namespace

KcImagerAcqMhrcStep::KcImagerAcqMhrcStep(QSharedPointer<KcProxyImager> imager) : KcImagerAcqMhrc(std::move(imager))
{
}

KcImagerAcqMhrcStep::~KcImagerAcqMhrcStep()
{
    // Must run while this class is still whole, as finishRun is pure virtual in the base.
    stopAndWait();
}

void KcImagerAcqMhrcStep::fillCubeInfo()
{
    fillKindCubeInfo(QStringLiteral("Hyperspectral Acquisition"), planExposureTimes);
}

void KcImagerAcqMhrcStep::finishRun()
{
    logDuration(QStringLiteral("Acquisition"), false);
    finish();
}

void KcImagerAcqMhrcStep::slotStart()
{
    m_power = 0.0;
    if (!startRun(QStringLiteral("Hyperspectral acquisition requires at least one wavelength.")))
        return;
    workingWavelengths = planWavelengths;
    workingExposureTimes = planExposureTimes;
    // In automatic mode the filter can differ from plane to plane, hence one entry per wavelength.
    for (double wavelength : workingWavelengths)
        workingFilters.append(planeFilter(wavelength));
    prepareCube();
    for (double exposure : workingExposureTimes)
        progressTotal += exposure;

    if (waitCameraIdle(*camera, kMhrcStepCameraPollMs, QStringLiteral("Cannot retrieve camera state")) != 0) {
        endRun();
        return;
    }
    connect(camera.data(), &KcProxyCamera::sigImage, this, &KcImagerAcq::slotImage, Qt::UniqueConnection);
    if (!moveToFirstWorkingWavelength()) {
        endRun();
        return;
    }
    const double exposure = workingExposureTimes.first();
    // This also reads back the power count that fillPowerInfo writes into every plane.
    if (!setMeterReadingTime(exposure, QStringLiteral("Cannot set power meter reading time(%1)").arg(exposure))) {
        endRun();
        return;
    }
    nextStep();
}

void KcImagerAcqMhrcStep::nextStep()
{
    if (execState() != KExecState::Running)
        return;
    const int i = planeIndex;
    const int n = workingWavelengths.size();
    // Without a usable total the fraction of planes is reported instead: plane 2 of 8 gives 0.25.
    // qMax keeps the divisor above zero.
    emit sigProgress(progressTotal > 0.0 ? progressDone / progressTotal : double(i) / qMax(1, n));
    if (checkAbort() || i >= n) {
        endRun();
        return;
    }
    acquirePlane(i);
}

void KcImagerAcqMhrcStep::acquirePlane(int i)
{
    if (!requestWorkingPlane(i))
        return;
    const double wavelength = workingWavelengths.at(i);
    // The meter reads while the camera exposes; the frame waits in the queue meanwhile.
    double power = 0.0;
    if (meter->getPower(wavelength, power) != 0) {
        fail(QStringLiteral("Power meter error: cannot retreive power (wavelength = %1 nm).").arg(wavelength));
        endRun();
        return;
    }
    // slotImage takes this value for the same plane, so it must be set before the waiting frame is
    // handled.
    m_power = power;
}

bool KcImagerAcqMhrcStep::moveToNextPlane(int i)
{
    // The last plane has no successor: the filter stays put and the call succeeds.
    if (i + 1 >= workingWavelengths.size())
        return true;
    // The mode is sent only on a change: for filters A, A, B, only before the third plane.
    if (workingFilters.at(i + 1) != workingFilters.at(i) && filter->setFilteringMode(workingFilters.at(i + 1)) != 0) {
        fail(QStringLiteral("Failure to set filter"));
        return false;
    }
    if (filter->moveToWavelength(workingWavelengths.at(i + 1)) != 0) {
        fail(QStringLiteral("Cannot set filter (wavelength = %1 nm)").arg(workingWavelengths.at(i + 1)));
        return false;
    }
    return true;
}

void KcImagerAcqMhrcStep::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    const int i = planeIndex;
    const int n = workingWavelengths.size();
    // A frame that comes after the end (asked for before an abort or a failure) is dropped,
    // and is not logged as one of the run's images.
    if (execState() != KExecState::Running || i >= n)
        return;
    logFrame(i + 1, n, error);
    // No other frame is due until the next plane is requested.
    disarmFrameWatchdog();
    if (error != 0) {
        fail(KcCameraAcqSupport::frameFailure(error, i + 1, QStringLiteral("Camera error: cannot retrieve image")));
        endRun();
        return;
    }
    // The filter leaves for the next wavelength before this plane is stored, so that it travels
    // meanwhile. reachedAngle is not touched by the move and still belongs to this plane. On an
    // abort the frame just received is not stored.
    if (checkAbort() || !moveToNextPlane(i)) {
        endRun();
        return;
    }
    const double wavelength = workingWavelengths.at(i);
    KcImageInfo info(size, {});
    fillPlaneInfo(info, wavelength, workingExposureTimes.at(i), reachedAngle, workingFilters.at(i));
    fillPowerInfo(info, m_power);
    if (storePlane(frame, size, info, wavelength) != 0) {
        endRun();
        return;
    }
    // Advanced only after a successful store, so planeIndex is also the number of planes stored.
    planeIndex = i + 1;
    nextStep();
}
