/*
 * Provides the steps shared by grid acquisitions: device checks, trajectory, raw cube, frame
 * watchdog and the end of the run. beginXYRun opens a run and endOnce closes it a single time,
 * calling the subclass's endRun and then finish. savePosition has to come before buildTrajectory,
 * which uses the saved position, and startRawCube before storeFrame. handOverCubes turns the raw
 * cube into spectra or, after a failure or abort, emits the raw images themselves.
 */
#include "KcSpectrometerXYAcqBase.h"

#include "KSpectrometerXYCube.h"
#include "KcProxyCamera.h"
#include "KcProxyGalvanometerXY.h"
#include "KcProxySpectrometer.h"
#include "KcProxySpectrometerXY.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KAppOptions.h"

#include <QDateTime>
#include <QTimer>

namespace {
// Largest grid a run accepts: the raw cube holds one camera image per point.
constexpr qint64 kSpectrometerXYMaxGridPoints = 4000000;
// Pace of the frame watchdog (abort and frame time-out), in real milliseconds.
constexpr int kSpectrometerXYWatchdogMs = 20;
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
    if (m_system) {
        m_spectrometer = m_system->spectrometer();
        m_galvanometer = m_system->galvanometer();
    }
    // The camera is the one current at construction. Any proxy may stay null here; checkDevices
    // reports that once the run starts.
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
    // Set only after beginRun has accepted the run, so endOnce does nothing for a run that never
    // began.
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
    // Multiplied in 64 bits, as 70000 x 70000 would overflow an int. A 2000 x 2000 grid is just
    // accepted; a larger one leaves the list empty and fails below.
    if (qint64(m_nx) * qint64(m_ny) <= kSpectrometerXYMaxGridPoints)
        buildSquareGridTrajectory(QPointF(m_savedX, m_savedY), m_step, m_nx, m_ny, m_trajectory);
    if (m_trajectory.isEmpty()) {
        fail(QStringLiteral("Cannot compute trajectory."));
        return false;
    }
    return true;
}

// With bothAlways, y is moved even when x was refused, so a return brings back as much as it can;
// without it, a refused x leaves y untouched.
bool KcSpectrometerXYAcqBase::moveTo(const QPointF& point, bool bothAlways)
{
    const bool x = m_galvanometer->moveX(point.x()) == 0;
    if (!x && !bothAlways)
        return false;
    const bool y = m_galvanometer->moveY(point.y()) == 0;
    return x && y;
}

void KcSpectrometerXYAcqBase::returnGalvanometer()
{
    // Without a saved position there is nowhere to return to, for example when the run failed in
    // checkDevices.
    if (m_galvanometer && m_positionSaved)
        moveTo(QPointF(m_savedX, m_savedY), true);
}

void KcSpectrometerXYAcqBase::connectCamera()
{
    // The unique connection keeps a repeated call from delivering each image twice.
    connect(m_camera.data(), &KcProxyCamera::sigImage, this, &KcSpectrometerXYAcqBase::slotImage,
            Qt::UniqueConnection);
    m_cameraConnected = true;
}

void KcSpectrometerXYAcqBase::startRawCube()
{
    m_rawCube.reset(new KcCubeT<quint16>());
    if (!m_watchdog) {
        m_watchdog = new QTimer(this);
        connect(m_watchdog, &QTimer::timeout, this, &KcSpectrometerXYAcqBase::onWatchdog);
        // A timer is stopped and deleted in its own thread, as the thread ends.
        connect(this, &QThread::finished, this, [this] {
            delete m_watchdog;
            // Cleared so that later null checks skip the deleted timer and startRawCube can create
            // a new one.
            m_watchdog = nullptr;
        }, Qt::DirectConnection);
    }
    // The silence is counted from here, so a camera that never sends a first image also times out.
    m_sinceFrame.start();
    m_watchdog->start(kSpectrometerXYWatchdogMs);
}

void KcSpectrometerXYAcqBase::frameSeen()
{
    m_sinceFrame.start();
}

bool KcSpectrometerXYAcqBase::storeFrame(const QVector<KCamData>& frame, const QSize& size)
{
    // The frame must match its size exactly: 640 x 480 needs 307200 values.
    if (!m_rawCube || size.isEmpty() || qint64(frame.size()) != qint64(size.width()) * size.height())
        return false;
    QMap<QString, QVariant> info = m_imageInfo;
    info.insert(QStringLiteral("Timestamp"),
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz")));
    return m_rawCube->appendImage(KcImageT<quint16>(frame, KcImageInfo(size, info))) == 0;
}

void KcSpectrometerXYAcqBase::emitRawCube(const QString& status)
{
    // Name and status go on a clone, leaving m_rawCube unchanged for the spectra built from it
    // afterwards.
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
    // endOnce sets Done only after endRun, so Running here still means a run without failure or
    // abort.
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
        // A developer run has already emitted the raw cube above; otherwise it goes out now so
        // that the images are kept.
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
    // Cleared before anything else, so a further call during endRun or finish returns at once.
    m_active = false;
    if (m_watchdog)
        m_watchdog->stop();
    endRun();
    // endRun may itself have failed the run, and an abort may have come in meanwhile; neither must
    // be overwritten by Done.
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
        // The exposure is in seconds, the limit in milliseconds: 3 s adds 6000 ms. A negative
        // exposure adds nothing, and the bound keeps a huge one within range of the conversion.
        const qint64 limit = m_frameTimeoutMs + qint64(qBound(0.0, 2000.0 * exposure, 1.0e9));
        if (m_sinceFrame.elapsed() > limit) {
            fail(QStringLiteral("Camera error: no image received for %1 s.").arg(limit / 1000.0));
            endOnce();
        }
    }
}
