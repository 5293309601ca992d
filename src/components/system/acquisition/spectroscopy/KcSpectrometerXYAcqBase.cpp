#include "KcSpectrometerXYAcqBase.h"

#include "KSpectrometerXYCube.h"
#include "data/KMemoryBudget.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "drivers/KdClock.h"
#include "util/KAppOptions.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <new>

namespace {
// Pace of the frame watchdog (abort and frame time-out), in real milliseconds.
constexpr int kSpectrometerXYWatchdogMs = 20;
// Pause between two questions to a camera that is still busy before a snapshot (instrument
// clock): a camera that has delivered its image is idle again within a fraction of a frame, and
// each point of a map waits for it, so the pause is short.
constexpr int kSpectrometerXYSnapshotPollMs = 1;
} // namespace

KcSpectrometerXYAcqBase::KcSpectrometerXYAcqBase(QSharedPointer<KcProxySpectrometerXY> system, const QString& name,
                                                 double step, const QSize& grid)
    : KcSystemAcq(system)
    , m_system(system)
    , m_acqName(name)
    , m_step(step)
    , m_nx(grid.width())
    , m_ny(grid.height())
{
    // Frames cross into this thread by queued calls: their argument types must be known even
    // when no window registered them (a sequence or a program without the main window).
    qRegisterMetaType<KError>("KError");
    qRegisterMetaType<QVector<KCamData>>("QVector<KCamData>");
    if (m_system) {
        m_spectrometer = m_system->spectrometer();
        m_galvanometer = m_system->galvanometer();
    }
    if (m_spectrometer)
        m_camera = m_spectrometer->currentCameraProxy();
    setName(name);
}

KcSpectrometerXYAcqBase::~KcSpectrometerXYAcqBase()
{
    stopAndWait();
}

bool KcSpectrometerXYAcqBase::beginXYRun()
{
    if (!beginRun(m_system ? m_system->componentId() : KcComponentId()))
        return false;
    m_active = true;
    return true;
}

bool KcSpectrometerXYAcqBase::beginXYRun(const KcComponentId& inUse)
{
    if (!beginRun(inUse))
        return false;
    m_active = true;
    return true;
}

bool KcSpectrometerXYAcqBase::checkDevices()
{
    if (m_system && m_spectrometer && m_galvanometer && m_camera)
        return true;
    fail(QStringLiteral("System not defined."));
    return false;
}

bool KcSpectrometerXYAcqBase::savePosition()
{
    QPointF position;
    if (m_galvanometer->getPosition(position) != 0)
        return false;
    m_savedX = position.x();
    m_savedY = position.y();
    m_positionSaved = true;
    return true;
}

bool KcSpectrometerXYAcqBase::buildTrajectory()
{
    m_trajectory.clear();
    if (qint64(m_nx) * qint64(m_ny) <= kMaxGridPoints)
        buildSquareGridTrajectory(QPointF(m_savedX, m_savedY), m_step, m_nx, m_ny, m_trajectory);
    if (m_trajectory.isEmpty()) {
        fail(QStringLiteral("Cannot compute trajectory."));
        return false;
    }
    return true;
}

bool KcSpectrometerXYAcqBase::moveTo(const QPointF& point, bool bothAlways)
{
    const bool x = m_galvanometer->moveX(point.x()) == 0;
    if (!x && !bothAlways)
        return false;
    const bool y = m_galvanometer->moveY(point.y()) == 0;
    return x && y;
}

void KcSpectrometerXYAcqBase::failAndEnd(const QString& message)
{
    fail(message);
    endOnce();
}

bool KcSpectrometerXYAcqBase::pushNextPoint()
{
    const QPointF point = m_trajectory.takeFirst();
    if (m_galvanometer->pushPoint(point.x(), point.y()) == 0)
        return true;
    failAndEnd(QStringLiteral("Cannot set galvanometer trajectory."));
    return false;
}

bool KcSpectrometerXYAcqBase::loadTrajectory()
{
    if (!moveTo(m_trajectory.first(), false)) {
        failAndEnd(QStringLiteral("Cannot move galvanometer to first trajectory position."));
        return false;
    }
    if (m_galvanometer->clearPoints() != 0) {
        failAndEnd(QStringLiteral("Cannot clear previous galvanometer trajectory."));
        return false;
    }
    int capacity = 0;
    if (m_galvanometer->getBufferSize(capacity) != 0) {
        failAndEnd(QStringLiteral("Cannot retrieve galvanometer trajectory buffer size."));
        return false;
    }
    for (int i = 0; i < capacity && !m_trajectory.isEmpty(); ++i)
        if (!pushNextPoint())
            return false;
    return true;
}

qint64 KcSpectrometerXYAcqBase::spectraBytes() const
{
    QSize size;
    if (!KcCameraAcqSupport::frameSize(*m_camera, size))
        return 0;
    // One 16-bit plane per camera column, one pixel per grid point, each with its record.
    const qint64 pixels = KMemoryBudget::bytesTimes(qint64(m_nx) * qint64(m_ny), qint64(sizeof(quint16)));
    return KMemoryBudget::bytesTimes(size.width(), KMemoryBudget::bytesPlus(pixels, KcProcessor::kPlaneRecordBytes));
}

bool KcSpectrometerXYAcqBase::reserveRawPlanes()
{
    const qint64 points = qint64(m_nx) * qint64(m_ny);
    if (KcCameraAcqSupport::reserveFramesForRun(
            *m_camera, int(std::min<qint64>(points, INT_MAX)), m_planeMemory, memoryAdmission(), [this] { return isAbortRequested(); },
            [this] { return checkAbort(); }, [this](const QString& message) { fail(message); }, spectraBytes()))
        return true;
    // Nothing has moved yet: the galvanometer is where it was read.
    m_positionSaved = false;
    endOnce();
    return false;
}

void KcSpectrometerXYAcqBase::updateStreamProgress()
{
    emit sigProgress(m_expectedFrames > 0 ? m_frameCount * 0.5 / m_expectedFrames : 0.0);
    if (checkAbort() || m_frameCount == m_expectedFrames)
        endOnce();
}

void KcSpectrometerXYAcqBase::streamFrame(KError error, const QVector<KCamData>& frame, const QSize& size)
{
    if (!active() || execState() != KExecState::Running || m_frameCount >= m_expectedFrames)
        return;
    frameSeen();
    if (error == KErr::OutOfMemory) {
        failAndEnd(KcCameraAcqSupport::outOfMemoryMessage(m_frameCount + 1));
        return;
    }
    if (error != 0) {
        failAndEnd(QStringLiteral("Camera error: cannot retreive image (index = %1).").arg(m_frameCount));
        return;
    }
    if (checkAbort()) {
        endOnce();
        return;
    }
    // The first frame comes before the scan's first point.
    if (m_frameCount == 0) {
        m_frameCount = 1;
        return;
    }
    if (!m_trajectory.isEmpty() && !pushNextPoint())
        return;
    if (!storeFrameOrEnd(frame, size))
        return;
    ++m_frameCount;
    updateStreamProgress();
}

bool KcSpectrometerXYAcqBase::storeFrameOrEnd(const QVector<KCamData>& frame, const QSize& size)
{
    if (!m_rawCube) {
        failAndEnd(QStringLiteral("Data cube is not initialized"));
        return false;
    }
    bool stored = false;
    try {
        stored = storeFrame(frame, size);
    } catch (const std::bad_alloc&) {
        failAndEnd(KcCameraAcqSupport::outOfMemoryMessage(m_frameCount + 1));
        return false;
    }
    if (!stored) {
        failAndEnd(QStringLiteral("Cannot add image in the data cube"));
        return false;
    }
    return true;
}

void KcSpectrometerXYAcqBase::returnGalvanometer()
{
    if (m_galvanometer && m_positionSaved)
        moveTo(QPointF(m_savedX, m_savedY), true);
}

void KcSpectrometerXYAcqBase::connectCamera()
{
    connect(m_camera.data(), &KcProxyCamera::sigImage, this, &KcSpectrometerXYAcqBase::slotImage,
            Qt::UniqueConnection);
    m_cameraConnected = true;
}

void KcSpectrometerXYAcqBase::startRawCube()
{
    m_rawCube.reset(new KcCubeT<quint16>());
    if (!m_watchdog) {
        m_watchdog = new QTimer(this);
        // The tick comes with the timer's own event, which event() does not see.
        connect(m_watchdog, &QTimer::timeout, this, [this] { runAsEvent([this] { onWatchdog(); }); });
        // A timer is stopped and deleted in its own thread, as the thread ends.
        connect(this, &QThread::finished, this, [this] {
            delete m_watchdog;
            m_watchdog = nullptr;
        }, Qt::DirectConnection);
    }
    m_sinceFrame.start();
    m_watchdog->start(kSpectrometerXYWatchdogMs);
}

void KcSpectrometerXYAcqBase::frameSeen()
{
    m_sinceFrame.start();
}

bool KcSpectrometerXYAcqBase::snapshotWhenIdle(const QString& refused, const QString& stateFailure)
{
    m_snapshotDeadlineMs = kdNowMs() + kCameraIdleTimeoutMs;
    m_snapshotRefused = refused;
    m_snapshotStateFailure = stateFailure;
    retrySnapshot();
    return active();
}

void KcSpectrometerXYAcqBase::retrySnapshot()
{
    if (!active())
        return;
    if (checkAbort()) {
        endOnce();
        return;
    }
    // Asked at once: a camera takes the next request as soon as it has handed out its image.
    frameSeen();
    if (m_camera->snapShot() == 0)
        return;
    // Refused: a camera still ending its previous image is asked again while it says so.
    bool busy = false;
    if (m_camera->isBusy(busy) != 0) {
        fail(m_snapshotStateFailure);
        endOnce();
        return;
    }
    if (!busy) {
        fail(m_snapshotRefused);
        endOnce();
        return;
    }
    if (kdNowMs() >= m_snapshotDeadlineMs) {
        fail(QStringLiteral("Camera still busy after %1 s").arg(kCameraIdleTimeoutMs / 1000));
        endOnce();
        return;
    }
    // The pause on the instrument clock; the next request from the event loop, so that the
    // watchdog and queued frames are served in between.
    kdSleepMs(kSpectrometerXYSnapshotPollMs);
    QTimer::singleShot(0, this, &KcSpectrometerXYAcqBase::retrySnapshot);
}

bool KcSpectrometerXYAcqBase::storeFrame(const QVector<KCamData>& frame, const QSize& size)
{
    if (!m_rawCube || size.isEmpty() || qint64(frame.size()) != qint64(size.width()) * size.height())
        return false;
    QMap<QString, QVariant> info = m_imageInfo;
    info.insert(QStringLiteral("Timestamp"),
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz")));
    return m_rawCube->appendImage(KcImageT<quint16>(frame, KcImageInfo(size, info))) == 0;
}

void KcSpectrometerXYAcqBase::emitRawCube(const QString& status)
{
    QSharedPointer<KcCube> clone(m_rawCube->clone());
    clone->setName(m_acqName + QStringLiteral("_RAW"));
    if (!status.isEmpty())
        clone->setInfoString(QStringLiteral("Cube/AcqStatus"), status);
    emit sigNewCube(clone.staticCast<const KcCube>());
}

void KcSpectrometerXYAcqBase::handOverCubes(const QString& mode, double exposure, bool builderMessage)
{
    if (!m_rawCube)
        return;
    fillXYCubeInfoWithStep(mode, m_acqName, m_step, exposure, m_camera, m_rawCube.data());
    if (execState() != KExecState::Running) {
        // The images taken so far are not lost with the run.
        if (m_rawCube->getImageCount() > 0)
            emitRawCube(execState() == KExecState::Aborted ? QStringLiteral("Aborted") : QStringLiteral("Error"));
        return;
    }
    const bool developer = isHiddenFeaturesRunLevel();
    if (developer)
        emitRawCube(QString());
    QSharedPointer<KcCube> spectra;
    QString message;
    if (buildXYSpectraCube(m_rawCube.data(), QSize(m_nx, m_ny), m_imageInfo, spectra, &message) != 0) {
        fail(builderMessage ? message : QStringLiteral("Acquisition error: cannot build the final cube."));
        if (!developer)
            emitRawCube(QStringLiteral("Error"));
        return;
    }
    emit sigNewCube(spectra.staticCast<const KcCube>());
}

void KcSpectrometerXYAcqBase::endOnce()
{
    if (!m_active)
        return;
    m_active = false;
    if (m_watchdog)
        m_watchdog->stop();
    // The planes' blocks left unused (a scan that ended early) go back beyond the kept limit.
    m_planeMemory.release();
    endRun();
    if (execState() == KExecState::Running && !checkAbort())
        setExecState(KExecState::Done);
    finish();
}

void KcSpectrometerXYAcqBase::restoreSettings()
{
    if (m_watchdog)
        m_watchdog->stop();
    m_rawCube.reset();
    if (m_cameraConnected && m_camera)
        disconnect(m_camera.data(), &KcProxyCamera::sigImage, this, &KcSpectrometerXYAcqBase::slotImage);
    m_cameraConnected = false;
}

void KcSpectrometerXYAcqBase::onWatchdog()
{
    if (!m_active)
        return;
    if (checkAbort()) {
        endOnce();
    } else {
        // A long exposure is no silence: the limit grows with twice the exposure time.
        const double exposure = m_imageInfo.value(QStringLiteral("TimeExposure"), 0.0).toDouble();
        const qint64 limit = m_frameTimeoutMs + qint64(qBound(0.0, 2000.0 * exposure, 1.0e9));
        if (m_sinceFrame.elapsed() > limit) {
            fail(QStringLiteral("Camera error: no image received for %1 s.").arg(limit / 1000.0));
            endOnce();
        }
    }
}
