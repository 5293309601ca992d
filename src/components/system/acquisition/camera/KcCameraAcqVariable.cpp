/*
 * Records a 16-bit cube with one snapshot for each entry of a list of exposure times. slotStart
 * checks the memory, waits for the camera, prepares the cube and starts the watchdog, then
 * nextStep sets an exposure time and triggers a shot. The camera's image signal leads to
 * slotImage, which stores the plane and calls nextStep again, so arriving frames drive the
 * sequence. planeIndex selects the exposure time and advances only once a plane is stored. Once
 * beginRun has accepted a run, its ends go through finishRun, and m_ended makes late frames and
 * watchdog ticks harmless.
 */
#include "KcCameraAcqVariable.h"

#include "system/acquisition/KcAcqFilterInfo.h"
#include "KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "system/filter/KcProxyFilter.h"
#include "data/KcCube.h"
#include "drivers/KdClock.h"
#include "util/KLog.h"

#include <cmath>

// The base takes its copy of the pointer first; only then is the parameter moved into m_camera.
KcCameraAcqVariable::KcCameraAcqVariable(QSharedPointer<KcProxyCamera> camera)
    : KcSystemAcq(camera)
    , m_camera(std::move(camera))
{
}

KcCameraAcqVariable::~KcCameraAcqVariable()
{
    // The run must be over while this class's members still exist, since its slots and the
    // watchdog's callback use them.
    stopAndWait();
}

// The values are not checked here. The list is read again at each step, so its size and order must
// stay unchanged during a run.
void KcCameraAcqVariable::setExposureTimes(const QVector<double>& seconds)
{
    m_exposureTimes = seconds;
}

QSharedPointer<KcCubeT<quint16>> KcCameraAcqVariable::cube() const
{
    return KcCameraAcqSupport::typedCube(data());
}

void KcCameraAcqVariable::fillCubeInfo()
{
    // The map is edited as a local copy and has to be set back on the result before the base adds
    // its part.
    QSharedPointer<KcData> result = KcSystemAcq::data();
    if (result && m_camera) {
        QMap<QString, QVariant> info = result->getInfoMap();
        KcCameraAcqSupport::replaceCameraKeys(*m_camera, info);
        info.insert(QStringLiteral("Cube/AcqMode"), QStringLiteral("Video Record"));
        info.insert(QStringLiteral("Cube/ZAxis/Key"), QStringLiteral("TimeExposure"));
        info.insert(QStringLiteral("Cube/ZAxis/Name"), QStringLiteral("Exposure Time"));
        info.insert(QStringLiteral("Cube/ZAxis/Unit"), QStringLiteral("s"));
        if (QSharedPointer<KcProxyFilter> filter = KcAcqFilterInfo::findFilter<KcProxyFilter>(m_camera->componentId()))
            KcAcqFilterInfo::fillBroadBand(*filter, info);
        result->setInfoMap(info);
    }
    KcSystemAcq::fillCubeInfo();
}

// Updates the keys in place: when the exposure query fails or no filter is found, the values of
// the previous plane stay in the map.
void KcCameraAcqVariable::fillImageInfo()
{
    double exposure = 0.0;
    if (m_camera->getExposureTime(exposure) == 0)
        m_imageInfo.insert(QStringLiteral("TimeExposure"), exposure);
    if (QSharedPointer<KcProxyFilter> filter = KcAcqFilterInfo::findFilter<KcProxyFilter>(m_camera->componentId()))
        KcAcqFilterInfo::fillPlaneInfo(*filter, m_imageInfo);
}

void KcCameraAcqVariable::slotStart()
{
    m_ended = false;
    // Cleared before anything can fail, so that a run ending early does not write back an exposure
    // time saved by an earlier run.
    m_exposureSaved = false;
    m_waitingForImage = false;
    if (!beginRun(m_camera ? m_camera->componentId() : KcComponentId())) {
        m_ended = true;
        return;
    }
    if (!m_camera) {
        fail(QStringLiteral("System not defined."));
        finishRun();
        return;
    }
    // One plane per exposure time, made before the first shot: a cube the memory cannot hold
    // is refused before the camera is asked for anything.
    if (!KcCameraAcqSupport::reserveFramesForRun(
            *m_camera, m_exposureTimes.size(), m_planeMemory, memoryAdmission(), [this] { return isAbortRequested(); },
            [this] { return checkAbort(); }, [this](const QString& message) { fail(message); })) {
        finishRun();
        return;
    }
    // On failure the wait has already ended the run, so returning is enough.
    if (!waitForIdleCamera())
        return;
    // The run changes the exposure time: what it was goes back at the end.
    m_exposureSaved = m_camera->getExposureTime(m_savedExposure) == 0;
    prepareCube();
    m_imageInfo.clear();
    fillImageInfo();
    connect(m_camera.data(), &KcProxyCamera::sigImage, this, &KcCameraAcqVariable::slotImage, Qt::UniqueConnection);
    m_startMs = kdNowMs();
    elapsedTime = 0.0;
    planeIndex = 0;
    m_watchdog.start(this, kWatchPeriodMs, [this] { watch(); });
    nextStep();
}

// With an empty list the first call finishes the run at once, before the progress division by the
// list's size.
void KcCameraAcqVariable::nextStep()
{
    elapsedTime = double(kdNowMs() - m_startMs);
    if (m_ended || execState() != KExecState::Running)
        return;
    if (planeIndex >= m_exposureTimes.size()) {
        finishRun();
        return;
    }
    if (checkAbort()) {
        finishRun();
        return;
    }
    const double exposure = m_exposureTimes.at(planeIndex);
    if (m_camera->setExposureTime(exposure) != 0) {
        fail(QStringLiteral("Camera error: cannot set exposure Time"));
        finishRun();
        return;
    }
    // Bounded wait for the answer: the exposure itself and a margin on the instrument clock.
    const double exposureMs = std::isfinite(exposure) && exposure > 0.0 ? qMin(exposure * 1000.0, 1e9) : 0.0;
    // The camera may still be closing the previous shot when its image has come.
    if (!waitForIdleCamera())
        return;
    // Taken after the idle wait, so that wait does not use up the image's time. An exposure of 0.5
    // s gives now + 500 ms + kImageTimeoutMs; a negative or non-finite one adds 0, and the cap at
    // 1e9 ms keeps the integer conversion in range.
    m_imageDeadlineMs = kdNowMs() + std::int64_t(exposureMs) + kImageTimeoutMs;
    // Set before the trigger, so that a frame delivered during snapShot() clears the flag and it
    // is not raised again afterwards.
    m_waitingForImage = true;
    if (m_camera->snapShot() != 0) {
        m_waitingForImage = false;
        fail(QStringLiteral("Camera error: cannot take snapshot"));
        finishRun();
        return;
    }
    emit sigProgress(double(planeIndex + 1) / m_exposureTimes.size());
}

void KcCameraAcqVariable::slotImage(KError code, QVector<KCamData> frame, QSize size)
{
    if (m_ended || execState() != KExecState::Running || planeIndex >= m_exposureTimes.size())
        return;
    m_waitingForImage = false;
    // The plane's keys as the camera is now: its exposure time is the one set for this shot.
    if (code == 0)
        fillImageInfo();
    // The cube is looked up only where takeFrame uses it: to store a good frame, or to number the
    // frame that ran out of memory (with 3 planes stored, frame 4). Other camera errors fail on
    // their code first.
    if (!KcCameraAcqSupport::takeFrame(
            code == 0 || code == KErr::OutOfMemory ? cube() : QSharedPointer<KcCubeT<quint16>>(), code, frame, size,
            m_imageInfo, [this] { return checkAbort(); }, [this](const QString& message) { fail(message); })) {
        finishRun();
        return;
    }
    ++planeIndex;
    nextStep();
}

void KcCameraAcqVariable::watch()
{
    if (m_ended)
        return;
    if (checkAbort()) {
        finishRun();
        return;
    }
    if (m_waitingForImage && kdNowMs() > m_imageDeadlineMs) {
        fail(QStringLiteral("Camera error: no image received"));
        finishRun();
    }
}

// The flag is cleared after the write, so a second call does not set the exposure time again.
void KcCameraAcqVariable::restoreSettings()
{
    if (m_exposureSaved && m_camera)
        m_camera->setExposureTime(m_savedExposure);
    m_exposureSaved = false;
}

void KcCameraAcqVariable::finishRun()
{
    if (m_ended)
        return;
    // Set first, so that a call arriving while the camera is being stopped returns at the check
    // above and the run is finished once.
    m_ended = true;
    m_waitingForImage = false;
    m_watchdog.stop();
    // The planes' blocks left unused (a run that ended early) go back beyond the kept limit.
    m_planeMemory.release();
    KcCameraAcqSupport::stopCamera(m_camera.data(), this, [this](const QString& message) { fail(message); });
    finish();
}

bool KcCameraAcqVariable::waitForIdleCamera()
{
    if (KcCameraAcqSupport::waitIdleForRun(
            *m_camera, [this] { return isAbortRequested(); }, [this] { return checkAbort(); },
            [this](const QString& message) { fail(message); }))
        return true;
    finishRun();
    return false;
}
