/*
 * Supplies the shared steps of an acquisition that pairs an imager's filter with its camera:
 * building and checking a plan of wavelengths and exposure times, moving the filter, requesting
 * frames, storing planes and putting the devices back. The requested plan stays in the plan lists,
 * while the working lists hold what the imager derives from it, matched by index. Settings are
 * read before the devices are changed, and a flag for each records whether restoreSettings may
 * write it back. Failures are reported through fail; some steps also end the run, so callers must
 * heed each step's result.
 */
#include "KcImagerAcq.h"

#include "KcProxyImager.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "drivers/KdClock.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KLog.h"
#include "util/number/KNumericUtils.h"

#include <QDateTime>
#include <QTimer>

#include <cmath>
#include <new>

KcImagerAcq::KcImagerAcq(QSharedPointer<KcProxyImager> imagerProxy)
    : KcSystemAcq(imagerProxy), imager(std::move(imagerProxy))
{
    // The frames come queued from the camera's thread.
    qRegisterMetaType<KError>("KError");
    qRegisterMetaType<QVector<KCamData>>("QVector<KCamData>");
    // Without an imager, camera and filter stay null, and checkSystemAndPlan then refuses the run.
    if (imager) {
        camera = imager->camera();
        filter = imager->filter();
    }
}

KcImagerAcq::~KcImagerAcq() = default;

// Each point carries the wavelength in x and the exposure time in y. The order is kept, so
// firstWavelength is the larger one in a descending plan. The step is stored unchecked;
// checkSystemAndPlan judges it.
void KcImagerAcq::setAcquisitionPoints(const QList<QPointF>& points, double step)
{
    planWavelengths.clear();
    planExposureTimes.clear();
    for (const QPointF& point : points) {
        planWavelengths.append(point.x());
        planExposureTimes.append(point.y());
    }
    m_step = step;
    firstWavelength = points.isEmpty() ? 0.0 : points.first().x();
    lastWavelength = points.isEmpty() ? 0.0 : points.last().x();
}

QList<QPointF> KcImagerAcq::acquisitionPoints() const
{
    QList<QPointF> points;
    for (int i = 0; i < planWavelengths.size() && i < planExposureTimes.size(); ++i)
        points.append(QPointF(planWavelengths.at(i), planExposureTimes.at(i)));
    return points;
}

// From 500 to 510 by 5 the plan is 500, 505, 510; by 4 it is 500, 504, 508, since 512 lies past
// the stop and the stop itself is not added. A start above the stop counts downwards with the same
// positive step. Invalid input gives an empty plan.
QList<QPointF> KcImagerAcq::makePlan(double start, double stop, double step, double exposure)
{
    QList<QPointF> plan;
    if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(exposure))
        return plan;
    // A single point needs no step, so this comes before the step is checked.
    if (start == stop) {
        plan.append(QPointF(start, exposure));
        return plan;
    }
    // A step that does not move towards stop would never end the plan.
    if (!(step > 0.0) || !std::isfinite(step))
        return plan;
    const double direction = start < stop ? 1.0 : -1.0;
    plan.append(QPointF(start, exposure));
    for (int i = 1;; ++i) {
        // Computed from the start each time, so that rounding errors do not add up over a long
        // plan.
        const double p = start + direction * double(i) * step;
        const bool before = direction > 0 ? p < stop : p > stop;
        if (before) {
            plan.append(QPointF(p, exposure));
            continue;
        }
        // Rounding can put the last point at the stop or a hair beyond it; such a point still
        // belongs to the plan.
        if (almostEqual(p, stop))
            plan.append(QPointF(p, exposure));
        break;
    }
    return plan;
}

bool KcImagerAcq::checkSystemAndPlan(const QString& emptyPlanMessage)
{
    if (!imager || !camera || !filter) {
        fail(QStringLiteral("System not defined."));
        return false;
    }
    if (planWavelengths.isEmpty() || planExposureTimes.size() != planWavelengths.size()) {
        fail(emptyPlanMessage);
        return false;
    }
    // The step places the gradient points and the fast kind's band edges: only a positive
    // number is meaningful, anything else would loop or sweep nowhere.
    if (!(m_step > 0.0) || !std::isfinite(m_step)) {
        fail(QStringLiteral("Invalid wavelength step (%1 nm): the step must be positive.").arg(m_step));
        return false;
    }
    return true;
}

// Polls about once a millisecond until the motor stops. Returns 0, the filter's own error code,
// KErr::Aborted, or -9 on a time-out; reached is written only on success.
int KcImagerAcq::waitForFilter(double* reached)
{
    const std::int64_t deadline = kdNowMs() + kFilterWaitTimeoutMs;
    for (;;) {
        bool done = false;
        const int code = filter->getMotorStatus(done);
        if (code != 0)
            return code;
        // Tested before the abort and the deadline, so a filter that has arrived counts as arrived
        // even at the last moment.
        if (done)
            break;
        if (isAbortRequested())
            return KErr::Aborted;
        if (kdNowMs() >= deadline) {
            KLOG_FAILURE(QStringLiteral("Filter still moving after %1 s").arg(kFilterWaitTimeoutMs / 1000));
            return -9;
        }
        kdSleepMs(1);
    }
    double angle = 0.0;
    const int code = filter->getAngle(angle);
    if (code == 0 && reached)
        *reached = angle;
    return code;
}

QSharedPointer<KcCube> KcImagerAcq::cube() const
{
    QSharedPointer<KcCube> typed = data().dynamicCast<KcCube>();
    if (!typed)
        KLOG_FAILURE(QStringLiteral("KcImagerAcq error: Caller tried to access NULL cube"));
    return typed;
}

void KcImagerAcq::useCameraContext(QMap<QString, QVariant>& map) const
{
    if (!camera)
        return;
    // The old camera keys go first, otherwise one that the camera does not write again would
    // survive with a stale value. Since erase already returns the next entry, the iterator
    // advances only in the other branch.
    for (auto it = map.begin(); it != map.end();) {
        if (it.key().startsWith(QLatin1String("Camera")))
            it = map.erase(it);
        else
            ++it;
    }
    camera->updateContextInfo(map);
}

// The index is that of the plane about to be taken: with a count of 10, 0 to 9 go on, 10 ends the
// run normally and 11 is an error. Whenever the result is false the run has already been ended, so
// the caller just returns.
bool KcImagerAcq::stepMayGoOn(int index, int count)
{
    if (checkAbort()) {
        endRun();
        return false;
    }
    if (index > count) {
        fail(QStringLiteral("Unexpected call: acquisition should already be completed."));
        endRun();
        return false;
    }
    if (index == count) {
        endRun();
        return false;
    }
    return true;
}

void KcImagerAcq::fillCubeInfo()
{
    const QSharedPointer<KcData> result = data();
    if (!result)
        return;
    if (camera) {
        // The camera's state at the start replaces the camera keys of the system information.
        QMap<QString, QVariant> map = result->getInfoMap();
        useCameraContext(map);
        result->setInfoMap(map);
    }
    // These are the planned ends, in the plan's direction, so "lower" holds the larger number for
    // a descending plan. describeHeldPlanes later replaces them with what the cube holds.
    result->setInfoDouble(QStringLiteral("Cube/LowerWavelength"), firstWavelength);
    result->setInfoDouble(QStringLiteral("Cube/UpperWavelength"), lastWavelength);
    result->setInfoDouble(QStringLiteral("Cube/WavelengthStep"), m_step);
    KcSystemAcq::fillCubeInfo();
}

void KcImagerAcq::fillKindCubeInfo(const QString& acqMode, const QList<double>& exposureTimes)
{
    if (const QSharedPointer<KcData> result = data()) {
        result->setInfoString(QStringLiteral("Cube/AcqMode"), acqMode);
        // Stays 1 when each exposure time equals its neighbour, and also for an empty or
        // single-entry list; 0.1, 0.1, 0.2 gives 0.
        int fixed = 1;
        for (int i = 1; i < exposureTimes.size(); ++i) {
            if (!almostEqual(exposureTimes.at(i), exposureTimes.at(i - 1)))
                fixed = 0;
        }
        result->setInfoInt(QStringLiteral("Cube/FixedTimeExposure"), fixed);
    }
    // The qualified call runs this class's version, so a derived class may call this method from
    // its own fillCubeInfo without recursing.
    KcImagerAcq::fillCubeInfo();
}

// Finds the first and last wavelength really held, in the plan's direction: for a plan from 700 to
// 500 holding 650, 600 and 550, first is 650 and last 550, whatever their order in the list.
// Returns false and leaves both untouched when no finite wavelength is held.
bool KcImagerAcq::heldWavelengthRange(double planFirst, double planLast, const QList<double>& held, double& first,
                                      double& last)
{
    const double direction = planLast < planFirst ? -1.0 : 1.0;
    const double lowest = qMin(planFirst, planLast);
    const double highest = qMax(planFirst, planLast);
    // Plane wavelengths computed from the plan's start may differ from the plan's ends by
    // rounding.
    const double tolerance = 1e-9 * qMax(1.0, qMax(std::fabs(lowest), std::fabs(highest)));
    // The extremes of the wavelengths in the plan's direction: start the one farthest back,
    // end the one farthest on.
    const auto extremes = [direction](const QList<double>& values, double& start, double& end) {
        for (int k = 0; k < values.size(); ++k) {
            const double w = values.at(k);
            if (k == 0 || (w - start) * direction < 0.0)
                start = w;
            if (k == 0 || (w - end) * direction > 0.0)
                end = w;
        }
    };
    QList<double> inside;
    QList<double> finite;
    for (double w : held) {
        if (!std::isfinite(w))
            continue;
        finite.append(w);
        // For a plan reaching 700 the tolerance is 7e-7, so 700.0000001 counts as inside and is
        // clamped to 700. Planes taken outside the plan are left out here.
        if (w >= lowest - tolerance && w <= highest + tolerance)
            inside.append(qBound(lowest, w, highest));
    }
    if (finite.isEmpty())
        return false;
    // Planes outside the plan define the range only when none lies inside it.
    extremes(inside.isEmpty() ? finite : inside, first, last);
    return true;
}

void KcImagerAcq::describeHeldPlanes(KcCube& cube)
{
    // Only the kinds with a wavelength plan write the range (a focus stack has none).
    double planned = 0.0;
    if (cube.getInfoDouble(QStringLiteral("Cube/UpperWavelength"), planned, true) != 0)
        return;
    // A run stopped early thus describes the planes it has instead of those planned. Planes
    // without a wavelength are skipped, and if none has a usable one the planned range stays.
    QList<double> held;
    for (int k = 0; k < cube.getImageCount(); ++k) {
        double wavelength = 0.0;
        if (cube.getImageInfoDouble(k, QStringLiteral("Wavelength"), wavelength, true) == 0)
            held.append(wavelength);
    }
    double first = 0.0;
    double last = 0.0;
    if (!heldWavelengthRange(firstWavelength, lastWavelength, held, first, last))
        return;
    cube.setInfoDouble(QStringLiteral("Cube/LowerWavelength"), first);
    cube.setInfoDouble(QStringLiteral("Cube/UpperWavelength"), last);
}

void KcImagerAcq::logDuration(const QString& what, bool restart)
{
    qint64 elapsed = 0;
    // A clock that was never started gives 0 ms and is not started here. With restart, the next
    // duration counts from this call.
    if (clock.isValid())
        elapsed = restart ? clock.restart() : clock.elapsed();
    KLog::instance()->log(2, QStringLiteral("%1 lasted %2 ms [%3 : %4 : %5]")
                                 .arg(what)
                                 .arg(elapsed)
                                 .arg(firstWavelength)
                                 .arg(m_step)
                                 .arg(lastWavelength));
}

void KcImagerAcq::fillPlaneInfo(KcImageInfo& info, double wavelength, double exposure, double angle,
                                const QString& workingFilter)
{
    info.setDouble(QStringLiteral("Wavelength"), wavelength);
    info.setDouble(QStringLiteral("TimeExposure"), exposure);
    info.setDouble(QStringLiteral("Angle"), angle);
    info.setString(QStringLiteral("Timestamp"),
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz")));
    // The grating is identified by its position in the physical filter list. An unlisted filter
    // has no position, and the key is then omitted instead of storing -1.
    const int grating = filter ? filter->physicalFilterList().indexOf(workingFilter) : -1;
    if (grating >= 0)
        info.setValue(QStringLiteral("GratingID"), grating);
}

int KcImagerAcq::storePlane(const QVector<KCamData>& frame, const QSize& size, const KcImageInfo& info,
                            double wavelength)
{
    return storePlane(frame, size, info, QStringLiteral("Data cube is not initialized (wavelength = %1 nm)").arg(wavelength),
                      QStringLiteral("Cannot add image in the data cube (wavelength = %1 nm)").arg(wavelength));
}

// Returns 0, -1 without a cube, or -2 when the plane is refused or memory runs out. The failure
// has then been reported through fail, but ending the run is left to the caller.
int KcImagerAcq::storePlane(const QVector<KCamData>& frame, const QSize& size, const KcImageInfo& info,
                            const QString& notInitialized, const QString& refused)
{
    const QSharedPointer<KcCube> target = data().dynamicCast<KcCube>();
    if (!target) {
        KLOG_FAILURE(QStringLiteral("KcImagerAcq error: Caller tried to access NULL cube"));
        fail(notInitialized);
        return -1;
    }
    // A frame whose pixel count does not match its size is the camera's fault: refused.
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    bool added = false;
    try {
        const KcImageT<quint16> plane(frame, info);
        // The size tests come first, so a frame that does not fit its size never reaches addImage.
        added = size.width() > 0 && size.height() > 0 && pixels == frame.size() && target->addImage(&plane) == 0;
    } catch (const std::bad_alloc&) {
        // Counted as the streamed kinds count their frames: the cube's next plane.
        fail(KcCameraAcqSupport::outOfMemoryMessage(target->getImageCount() + 1));
        return -2;
    }
    if (!added) {
        fail(refused);
        return -2;
    }
    return 0;
}

// Each setting has its own flag, so one that could not be read is simply not restored and does not
// stop the run. The filtering mode is missing here because coverWorkingPlan reads it.
void KcImagerAcq::saveDeviceSettings()
{
    hasSavedAngle = filter && filter->getAngle(savedAngle) == 0;
    hasSavedFiltering = filter && filter->isFiltering(savedFiltering) == 0;
    hasSavedExposureTime = camera && camera->getExposureTime(savedExposureTime) == 0;
}

// Clears what belongs to a single run; the requested plan and the saved device settings are left
// alone.
void KcImagerAcq::resetRun()
{
    workingWavelengths.clear();
    workingExposureTimes.clear();
    workingFilters.clear();
    laserWavelength = -1.0;
    reachedAngle = 0.0;
    planeIndex = 0;
    progressDone = 0.0;
    progressTotal = 0.0;
}

// Uses filter and imager unchecked, so checkSystemAndPlan must have succeeded before. The mode
// read here serves both the computation and the later restoring, which is why failing to read it
// is an error.
bool KcImagerAcq::coverWorkingPlan()
{
    hasSavedFilteringMode = filter->getFilteringMode(savedFilteringMode) == 0;
    if (!hasSavedFilteringMode) {
        fail(QStringLiteral("Cannot get filter state"));
        return false;
    }
    // The three lists are later read with one common index, so differing lengths are refused along
    // with a failed computation.
    if (imager->wavelengthsToCoverGradient(savedFilteringMode, m_step, workingWavelengths, workingExposureTimes,
                                           workingFilters)
            != 0
        || workingFilters.size() != workingWavelengths.size()
        || workingExposureTimes.size() != workingWavelengths.size()) {
        fail(QStringLiteral("Cannot get wavelentghs vector to cover gradient."));
        return false;
    }
    return true;
}

// Belongs before the first change to a device: a refusal drops the saved flags, and
// restoreSettings then writes none of those settings back.
bool KcImagerAcq::reservePlanes(int planes, qint64 workingBytes)
{
    if (KcCameraAcqSupport::reserveFramesForRun(
            *camera, planes, planeMemory, memoryAdmission(), [this] { return isAbortRequested(); }, [this] { return checkAbort(); },
            [this](const QString& message) { fail(message); }, workingBytes))
        return true;
    // Nothing has been set yet: what was read stays as it is.
    hasSavedAngle = hasSavedFiltering = hasSavedFilteringMode = hasSavedExposureTime = false;
    return false;
}

// Needs a working plan with at least one entry. It does not wait for the arrival; reachFilter does
// that before the frame is requested.
bool KcImagerAcq::moveToFirstWorkingWavelength()
{
    filter->setFiltering(true);
    filter->setFilteringMode(workingFilters.first());
    if (filter->moveToWavelength(workingWavelengths.first()) != 0) {
        // The first working wavelength lies before the plan's start (half a step, a fast sweep's
        // lead-in): the user needs its unit and the range it must fall in to see what to change.
        QString text =
            QStringLiteral("Cannot set filter at the first wavelength (%1 nm").arg(workingWavelengths.first());
        IKcProxyFilter::Range range;
        // The range is added only when it can be read, as in "(495 nm; the filter's range is 500
        // to 900 nm)"; otherwise the text closes after the wavelength.
        if (filter->getExtendedRange(workingFilters.first(), range) == 0)
            text += QStringLiteral("; the filter's range is %1 to %2 nm").arg(range.first).arg(range.second);
        fail(text + QLatin1Char(')'));
        return false;
    }
    return true;
}

void KcImagerAcq::logFrame(int number, int count, KError error) const
{
    // A frame beyond the run's last (one the camera sent before it learnt of the end) is
    // refused by the caller; it is never logged as one of the run's images.
    if (number > count)
        return;
    KLog::instance()->log(3, QStringLiteral("Image %1/%2 (err=%3 ; time=%4 ms)")
                                 .arg(number)
                                 .arg(count)
                                 .arg(error)
                                 .arg(clock.isValid() ? clock.elapsed() : 0));
}

void KcImagerAcq::armFrameWatchdog(double exposureSeconds, const QString& failure)
{
    // Created on first use and then reused, so the time-out is connected only once.
    if (!m_frameTimer) {
        m_frameTimer = new QTimer(this);
        m_frameTimer->setSingleShot(true);
        // The time-out comes with the timer's own event, which event() does not see.
        connect(m_frameTimer, &QTimer::timeout, this, [this] { runAsEvent([this] { slotFrameTimeout(); }); });
    }
    m_frameFailure = failure;
    const double exposureMs = std::isfinite(exposureSeconds) && exposureSeconds > 0.0 ? exposureSeconds * 1000.0 : 0.0;
    // The allowance is the exposure plus a fixed margin: 2 s gives 2000 ms plus m_frameTimeoutMs.
    // An exposure that is not a positive finite number counts as 0, and the cap of 3600000 ms is
    // applied before the conversion, which keeps the value within int. Arming again restarts the
    // count.
    m_frameTimer->start(int(qMin(exposureMs, 3600000.0)) + m_frameTimeoutMs);
}

void KcImagerAcq::requestFrame(double exposureSeconds, const QString& requestFailure, const QString& noFrame)
{
    // Progress counts the exposure when the frame is requested, not when it arrives.
    progressDone += exposureSeconds;
    const KError requested = camera->snapShot();
    // Looked at before the camera's result, so that a request failing during an abort is not
    // reported as a camera error.
    if (checkAbort()) {
        endRun();
        return;
    }
    if (requested != 0) {
        fail(requestFailure);
        endRun();
        return;
    }
    armFrameWatchdog(exposureSeconds, noFrame);
}

void KcImagerAcq::disarmFrameWatchdog()
{
    if (m_frameTimer)
        m_frameTimer->stop();
}

void KcImagerAcq::slotFrameTimeout()
{
    // A time-out delivered after the run has ended must not turn its outcome into a failure.
    if (execState() != KExecState::Running)
        return;
    KLOG_FAILURE(m_frameFailure);
    fail(m_frameFailure);
    endRun();
}

bool KcImagerAcq::reachFilter(double wavelength)
{
    const int reached = waitForFilter(&reachedAngle);
    // An aborted wait also returns a nonzero code; testing the abort first keeps it from being
    // reported as a filter error. On false the caller still has to end the run.
    if (checkAbort())
        return false;
    if (reached != 0) {
        fail(QStringLiteral("Cannot reach target filter position (wavelength = %1 nm).").arg(wavelength));
        return false;
    }
    return true;
}

bool KcImagerAcq::requestWorkingPlane(int i)
{
    const double wavelength = workingWavelengths.at(i);
    const double exposure = workingExposureTimes.at(i);
    // The exposure time is sent only when it changes: for 0.1, 0.1, 0.2 the camera is set at
    // planes 0 and 2. This relies on planes being requested in order, since the comparison is with
    // the plane before.
    if (i == 0 || !almostEqual(exposure, workingExposureTimes.at(i - 1))) {
        if (camera->setExposureTime(exposure) != 0) {
            fail(QStringLiteral("Cannot set exposure time to %1 (wavelength = %2 nm).").arg(exposure).arg(wavelength));
            endRun();
            return false;
        }
    }
    if (!reachFilter(wavelength)) {
        endRun();
        return false;
    }
    requestFrame(exposure, QStringLiteral("Camera error: cannot request image (wavelength = %1 nm).").arg(wavelength),
                 QStringLiteral("Camera error: no image received (wavelength = %1 nm).").arg(wavelength));
    // requestFrame returns nothing, but it ends the run when it fails, so the run's state tells
    // whether a frame is now awaited.
    return execState() == KExecState::Running;
}

void KcImagerAcq::restoreSettings()
{
    // Stopped first, so that a pending time-out does not fire after the run is over.
    disarmFrameWatchdog();
    if (camera) {
        // No more frames for this run, then the video stops.
        disconnect(camera.data(), &KcProxyCamera::sigImage, this, &KcImagerAcq::slotImage);
        if (videoRunning)
            camera->abort();
    }
    videoRunning = false;
    if (filter && triggerSet)
        filter->setTrigger(false);
    triggerSet = false;
    if (filter) {
        if (hasSavedFiltering)
            filter->setFiltering(savedFiltering);
        if (hasSavedAngle)
            filter->setAngle(savedAngle);
        if (hasSavedFilteringMode)
            filter->setFilteringMode(savedFilteringMode);
    }
    if (camera && hasSavedExposureTime)
        camera->setExposureTime(savedExposureTime);
    // With the flags cleared, a second call writes none of the saved settings again, and old
    // values cannot leak into the next run.
    hasSavedAngle = hasSavedFiltering = hasSavedFilteringMode = hasSavedExposureTime = false;
}
