#include "KcImagerAcqNoStep.h"

#include "KcProxyImager.h"
#include "data/KcData.h"
#include "data/KcImageInfo.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KLog.h"

#include <cmath>

namespace {

// Sleep between two questions to a busy camera, on the instrument clock.
constexpr int kNoStepCameraPollMs = 5;

} // namespace

KcImagerAcqNoStep::KcImagerAcqNoStep(QSharedPointer<KcProxyImager> imager) : KcImagerAcq(std::move(imager)) {}

KcImagerAcqNoStep::~KcImagerAcqNoStep()
{
    stopAndWait();
}

void KcImagerAcqNoStep::fillCubeInfo()
{
    fillKindCubeInfo(QStringLiteral("Fast Hyperspectral Acquisition"), {});
}

void KcImagerAcqNoStep::endRun()
{
    // The planes' blocks left unused (a run that ended early) go back beyond the kept limit.
    planeMemory.release();
    finish();
    logDuration(QStringLiteral("Fast Acquisition"), true);
}

void KcImagerAcqNoStep::slotStart()
{
    resetRun();
    m_framePeriod = 0.0;
    m_signedStep = 0.0;
    videoRunning = false;
    triggerSet = false;
    if (!beginRun(camera ? camera->componentId() : KcComponentId()))
        return;
    if (!checkSystemAndPlan(QStringLiteral("Fast hyperspectral acquistion require at least one wavelength."))) {
        endRun();
        return;
    }
    // The band edges w0 - s/2 + j s for j = 0 .. n, each computed from w0, with s signed by
    // the plan's direction: a downward plan is swept downward, so that each band is one of
    // its wavelengths and none lies beyond its range.
    const double w0 = planWavelengths.first();
    const int n = planWavelengths.size();
    m_signedStep = planWavelengths.last() < w0 ? -m_step : m_step;
    for (int j = 0; j <= n; ++j)
        workingWavelengths.append(w0 - m_signedStep / 2.0 + double(j) * m_signedStep);
    workingExposureTimes = planExposureTimes;
    workingExposureTimes.append(planExposureTimes.last());

    if (!coverWorkingPlan()) {
        endRun();
        return;
    }
    if (workingWavelengths.isEmpty() || workingExposureTimes.isEmpty() || workingFilters.isEmpty()
        || workingFilters.size() != workingWavelengths.size()) {
        fail(QStringLiteral("Continuous acquisition should have at least one image."));
        endRun();
        return;
    }
    // Lead-in: kLeadIn steps before the first band, whose frames are not stored.
    for (int k = 0; k < kLeadIn; ++k) {
        workingWavelengths.prepend(workingWavelengths.first() - m_signedStep);
        workingExposureTimes.prepend(workingExposureTimes.first());
        workingFilters.prepend(workingFilters.first());
    }
    const int total = workingWavelengths.size();
    // Every plane's memory is made here, before any device moves and off the camera's thread
    // (frames taking fresh pages as they stream in would fall behind the camera), for the
    // planes the sweep really makes: one per band between two working edges, the gradient's
    // included, the lead-in's left out. A cube the memory cannot hold is refused before
    // anything is touched.
    if (!reservePlanes(qMax(0, total - kLeadIn - 1))) {
        endRun();
        return;
    }

    saveDeviceSettings();
    if (!moveToFirstWorkingWavelength()) {
        endRun();
        return;
    }
    if (checkAbort()) {
        endRun();
        return;
    }
    prepareCube();
    if (waitCameraIdle(*camera, kNoStepCameraPollMs) != 0) {
        endRun();
        return;
    }
    connect(camera.data(), &KcProxyCamera::sigImage, this, &KcImagerAcq::slotImage, Qt::UniqueConnection);
    double fps = 0.0;
    if (camera->getFrameRate(fps) != 0 || !(fps > 0.0) || !std::isfinite(fps)) {
        fail(QStringLiteral("Camera error: cannot get frame rate."));
        endRun();
        return;
    }
    m_framePeriod = 1.0 / fps;
    progressTotal = m_framePeriod * total;
    if (camera->setExposureTime(m_framePeriod) != 0) {
        fail(QStringLiteral("Cannot set exposure time to %1.").arg(m_framePeriod));
        endRun();
        return;
    }
    if (filter->clearTrajectory() != 0) {
        fail(QStringLiteral("Filter error: cannot clear previous trajectory."));
        endRun();
        return;
    }
    triggerSet = true;
    if (filter->setTrigger(true) != 0) {
        fail(QStringLiteral("Filter error: cannot set trigger."));
        endRun();
        return;
    }
    for (int i = 1; i < qMin(total, kWindow); ++i) {
        if (filter->addTrajectoryPoint(savedFilteringMode, workingWavelengths.at(i), m_framePeriod) != 0) {
            fail(QStringLiteral("Cannot set filter trajectory (wavelength = %1 nm)").arg(workingWavelengths.at(i)));
            endRun();
            return;
        }
    }
    if (total < kWindow
        && filter->addTrajectoryPoint(savedFilteringMode, workingWavelengths.last() + m_signedStep, m_framePeriod)
               != 0) {
        fail(QStringLiteral("Cannot set filter trajectory extra wavelength"));
        endRun();
        return;
    }
    if (!reachFilter(workingWavelengths.first())) {
        endRun();
        return;
    }
    progressDone = 0.0;
    planeIndex = 0;
    nextStep();
    if (execState() != KExecState::Running)
        return;
    if (checkAbort()) {
        endRun();
        return;
    }
    if (camera->launchVideo() != 0) {
        fail(QStringLiteral("Camera error: cannot launch video mode."));
        endRun();
        return;
    }
    videoRunning = true;
    armFrameWatchdog(m_framePeriod, QStringLiteral("Camera error: no image received in video mode."));
}

void KcImagerAcqNoStep::nextStep()
{
    if (execState() != KExecState::Running)
        return;
    const int total = workingWavelengths.size();
    const int j = planeIndex + kWindow;
    if (j <= total) {
        const double point = j < total ? workingWavelengths.at(j) : workingWavelengths.last() + m_signedStep;
        if (filter->addTrajectoryPoint(savedFilteringMode, point, m_framePeriod) != 0) {
            fail(QStringLiteral("Cannot set filter trajectory (wavelength = %1 nm)").arg(point));
            endRun();
            return;
        }
    }
    emit sigProgress(progressTotal > 0.0 ? progressDone / progressTotal : 0.0);
    progressDone += m_framePeriod;
}

void KcImagerAcqNoStep::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    const int total = workingWavelengths.size();
    // Frames still queued after the end are dropped, unlogged: the run ends once, and they
    // are none of its images.
    if (execState() != KExecState::Running)
        return;
    logFrame(planeIndex + 1, total, error);
    armFrameWatchdog(m_framePeriod, QStringLiteral("Camera error: no image received in video mode."));
    if (error == KErr::OutOfMemory) {
        fail(KcCameraAcqSupport::outOfMemoryMessage(planeIndex + 1));
        endRun();
        return;
    }
    if (error != 0) {
        fail(QStringLiteral("A camera error occured while acquiring the last image."));
        endRun();
        return;
    }
    const int k = ++planeIndex;
    if (checkAbort()) {
        endRun();
        return;
    }
    if (k == total) {
        endRun();
        return;
    }
    if (k > total)
        return;
    double angle = 0.0;
    int code = filter->getTrajectoryAngle(angle);
    if (code == 0 && k == 1) {
        reachedAngle = angle;
        code = filter->getTrajectoryAngle(angle);
    }
    if (code != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot get filter trajectory point %1").arg(k));
        fail(QStringLiteral("Cannot get filter position (wavelength = %1 nm)").arg(workingWavelengths.at(k - 1)));
        endRun();
        return;
    }
    nextStep();
    if (execState() != KExecState::Running)
        return;
    if (k <= kLeadIn) {
        reachedAngle = angle;
        return;
    }
    const double wavelength = (workingWavelengths.at(k - 1) + workingWavelengths.at(k)) / 2.0;
    KcImageInfo info(size, {});
    fillPlaneInfo(info, wavelength, m_framePeriod, (reachedAngle + angle) / 2.0, workingFilters.at(k));
    reachedAngle = angle;
    if (storePlane(frame, size, info, workingWavelengths.at(k)) != 0)
        endRun();
}
