/*
 * Records a hyperspectral cube in one continuous sweep, the camera streaming video while the
 * filter runs along queued edges. slotStart computes the edges, prepares the devices and launches
 * the video; from then on each arriving frame drives the run, as slotImage reads the power, has
 * nextStep queue a further edge while one remains, reads the filter angle and stores a plane.
 * planeIndex counts frames, not planes: frame k lies between edges k - 1 and k. Failures are
 * reported with fail and closed by endRun, which acts once per run.
 */
#include "KcImagerAcqMhrcNoStep.h"

#include "data/KcImageInfo.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "util/KLog.h"

#include <cmath>

namespace {

// Pause between two questions to a busy camera, on the instrument clock: short, the sweep
// follows at once.
constexpr int kMhrcNoStepCameraPollMs = 1;

} // namespace

KcImagerAcqMhrcNoStep::KcImagerAcqMhrcNoStep(QSharedPointer<KcProxyImager> imager)
    : KcImagerAcqMhrc(std::move(imager))
{
}

KcImagerAcqMhrcNoStep::~KcImagerAcqMhrcNoStep()
{
    // Stopped here and not in a base destructor, because by then the overrides of this class,
    // finishRun among them, could no longer be reached.
    stopAndWait();
}

void KcImagerAcqMhrcNoStep::fillCubeInfo()
{
    fillKindCubeInfo(QStringLiteral("Fast Hyperspectral Acquisition"), {});
}

void KcImagerAcqMhrcNoStep::finishRun()
{
    finish();
    logDuration(QStringLiteral("Fast Acquisition"), true);
}

void KcImagerAcqMhrcNoStep::slotStart()
{
    m_firstFilter.clear();
    m_framePeriod = m_exposureTime = m_signedStep = m_exposureShift = 0.0;
    videoRunning = triggerSet = false;
    if (!startRun(QStringLiteral("Fast hyperspectral acquistion require at least one wavelength.")))
        return;
    // The devices come second because startDevices needs the edges and the frame period.
    if (!prepareTrajectory() || !startDevices()) {
        endRun();
        return;
    }
    progressDone = 0.0;
    planeIndex = 0;
    // startDevices queued edges up to 16; with planeIndex at 0 this call adds edge 17, or the
    // extra edge when there are exactly 17 in all.
    nextStep();
}

bool KcImagerAcqMhrcNoStep::prepareTrajectory()
{
    // planeFilter uses the filtering mode that startRun saved, so it must not be called earlier.
    m_firstFilter = planeFilter(planWavelengths.first());
    double fps = -1.0;
    if (camera->getFrameRate(fps) != 0 || camera->getExposureTime(m_exposureTime) != 0 || !(fps > 0.0)
        || !std::isfinite(fps)) {
        fail(QStringLiteral("Camera error: cannot get frame rate."));
        return false;
    }
    m_framePeriod = 1.0 / fps;
    // The sweep follows the plan's direction.
    const double first = planWavelengths.first();
    // Only the order of the plan decides the sign; a single wavelength gives a positive step.
    m_signedStep = planWavelengths.last() < first ? -std::fabs(m_step) : std::fabs(m_step);
    // When the frames are longer than the exposures, each exposure sits at the end of its
    // frame: the edges move by the shift so that it is centred on its plane's wavelength.
    if (m_framePeriod > m_exposureTime)
        m_exposureShift = (m_framePeriod - m_exposureTime) * m_signedStep / (2.0 * m_framePeriod);
    const double start = first - m_signedStep * 0.5 + m_exposureShift;
    // Two run-up edges, the start edge, one edge per plan wavelength; each from the start.
    const int count = planWavelengths.size();
    // For the plan 500, 501, 502 nm with step 1, period 0.1 s and exposure 0.08 s, the shift is
    // 0.02 / 0.2 = 0.1 and the start 499.6, so the edges are 497.6, 498.6, 499.6, 500.6, 501.6 and
    // 502.6.
    for (int j = -2; j <= count; ++j) {
        workingWavelengths.append(start + double(j) * m_signedStep);
        workingExposureTimes.append(m_exposureTime);
        workingFilters.append(m_firstFilter);
    }
    progressTotal = m_framePeriod * workingWavelengths.size();
    prepareCube();
    return true;
}

bool KcImagerAcqMhrcNoStep::startDevices()
{
    if (waitCameraIdle(*camera, kMhrcNoStepCameraPollMs, QStringLiteral("Cannot retrieve camera state")) != 0)
        return false;
    if (!setMeterReadingTime(m_exposureTime, QStringLiteral("Cannot set power meter reading time: ")
                                                 + QString::number(m_exposureTime, 'g', 6)))
        return false;
    const int filtering = filter->setFiltering(true);
    const int mode = filter->setFilteringMode(m_firstFilter);
    const int moved = filter->moveToWavelength(workingWavelengths.first());
    if (filtering != 0 || mode != 0 || moved != 0) {
        fail(QStringLiteral("Cannot set filter at initial position."));
        return false;
    }
    if (filter->clearTrajectory() != 0) {
        fail(QStringLiteral("Filter error: cannot clear previous trajectory."));
        return false;
    }
    // Raised before the call, so that the flag stands even if setTrigger reports a failure.
    triggerSet = true;
    if (filter->setTrigger(true) != 0) {
        fail(QStringLiteral("Filter error: cannot set trigger."));
        return false;
    }
    const int total = workingWavelengths.size();
    // Edge 0 is left out of the queue: the filter has been sent there directly.
    for (int i = 1; i < qMin(total, kWindow); ++i) {
        if (filter->addTrajectoryPoint(m_firstFilter, workingWavelengths.at(i), m_framePeriod) != 0) {
            fail(QStringLiteral("Cannot set filter trajectory (wavelength = %1 nm)").arg(workingWavelengths.at(i)));
            return false;
        }
    }
    // A short sweep gets its extra edge here, since nextStep adds nothing when total is below
    // kWindow.
    if (total < kWindow
        && filter->addTrajectoryPoint(m_firstFilter, workingWavelengths.last() + m_signedStep, m_framePeriod) != 0) {
        fail(QStringLiteral("Cannot set filter trajectory extra wavelength"));
        return false;
    }
    if (!reachFilter(workingWavelengths.first()))
        return false;
    // Connected before the video starts so that the first frame is not missed; the unique
    // connection keeps a frame from being delivered twice.
    connect(camera.data(), &KcProxyCamera::sigImage, this, &KcImagerAcq::slotImage, Qt::UniqueConnection);
    if (camera->launchVideo() != 0) {
        fail(QStringLiteral("Camera error: cannot launch video mode."));
        return false;
    }
    videoRunning = true;
    armFrameWatchdog(m_framePeriod, QStringLiteral("Camera error: no image received in video mode."));
    // A first reading wakes the meter up; its value is not kept.
    double power = 0.0;
    if (meter->getPower(workingWavelengths.first(), power) != 0) {
        fail(QStringLiteral("Cannot read power meter."));
        return false;
    }
    return true;
}

void KcImagerAcqMhrcNoStep::nextStep()
{
    if (execState() != KExecState::Running)
        return;
    const int total = workingWavelengths.size();
    // With 20 edges, frames 1 and 2 add edges 18 and 19, frame 3 the extra one (j equal to total),
    // and later frames nothing.
    const int j = planeIndex + kWindow;
    if (j > total)
        return;
    // The trajectory's filter is the first plane's: one sweep runs on one physical filter.
    const double point = j < total ? workingWavelengths.at(j) : workingWavelengths.last() + m_signedStep;
    if (filter->addTrajectoryPoint(m_firstFilter, point, m_framePeriod) != 0) {
        fail(QStringLiteral("Cannot set filter trajectory (wavelength = %1 nm)").arg(point));
        endRun();
    }
}

bool KcImagerAcqMhrcNoStep::readTrajectoryAngle(int k, double& angle)
{
    // The first frame reads twice and keeps the second value; later frames read once.
    int code = filter->getTrajectoryAngle(angle);
    if (code == 0 && k == 1)
        code = filter->getTrajectoryAngle(angle);
    if (code != 0) {
        fail(QStringLiteral("Cannot get filter angle (wavelength = %1 nm)").arg(workingWavelengths.at(k - 1)));
        return false;
    }
    return true;
}

void KcImagerAcqMhrcNoStep::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    const int total = workingWavelengths.size();
    // Frames still queued after the end are dropped, unlogged: the run ends once, and they
    // are none of its images.
    if (execState() != KExecState::Running)
        return;
    logFrame(planeIndex + 1, total, error);
    const int k = ++planeIndex;
    emit sigProgress(progressTotal > 0.0 ? progressDone / progressTotal : 0.0);
    progressDone += m_framePeriod;
    // Tested before the error code, so an error on the closing frame does not fail the run. It
    // also keeps k a valid edge index for the code below.
    if (checkAbort() || k >= total) {
        endRun();
        return;
    }
    armFrameWatchdog(m_framePeriod, QStringLiteral("Camera error: no image received in video mode."));
    if (error == KErr::OutOfMemory) {
        fail(KcCameraAcqSupport::outOfMemoryMessage(k));
        endRun();
        return;
    }
    if (error != 0) {
        fail(QStringLiteral("Camera error while acquiring."));
        endRun();
        return;
    }
    // The power of the frame, at the edge that ends it.
    double power = 0.0;
    if (meter->getPower(workingWavelengths.at(k), power) != 0) {
        fail(QStringLiteral("Unable to read power meter."));
        endRun();
        return;
    }
    // The queue is refilled before the plane is stored, so that slow storage does not hold up the
    // next edge.
    nextStep();
    double angle = 0.0;
    // If nextStep failed it has already called endRun, and the second call does nothing.
    if (execState() != KExecState::Running || !readTrajectoryAngle(k, angle)) {
        endRun();
        return;
    }
    // Frames 1 and 2 are the run-up. With the numbers in prepareTrajectory, frame 3 gives (499.6 +
    // 500.6) / 2 - 0.1 = 500 nm, the first plan wavelength.
    if (k > 2) {
        const double wavelength = (workingWavelengths.at(k - 1) + workingWavelengths.at(k)) * 0.5 - m_exposureShift;
        KcImageInfo info(size, {});
        fillPlaneInfo(info, wavelength, m_exposureTime, (reachedAngle + angle) * 0.5, m_firstFilter);
        fillPowerInfo(info, power);
        if (storePlane(frame, size, info, workingWavelengths.at(k)) != 0) {
            endRun();
            return;
        }
    }
    // Kept for run-up frames too: the first plane averages the angles read at frames 2 and 3.
    reachedAngle = angle;
}
