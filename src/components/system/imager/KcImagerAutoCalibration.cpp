#include "KcImagerAutoCalibration.h"

#include "data/KcCube.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/proxy/KcSystemClaim.h"
#include "system/imager/KcImagerAcqStep.h"
#include "system/imager/KcProxyImager.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"
#include "util/KThreadStart.h"

#include <QElapsedTimer>

#include <cmath>
#include <memory>

KcImagerAutoCalibration::KcImagerAutoCalibration(QSharedPointer<KcProxyImager> imager, QString grating,
                                                 QList<QPointF> points)
    : m_imager(std::move(imager)), m_points(std::move(points)), m_grating(std::move(grating))
{
    qRegisterMetaType<KcComponentId>("KcComponentId");
    qRegisterMetaType<KcCubeCPtr>("KcCubeCPtr");
    qRegisterMetaType<t_ExecState>("t_ExecState");
}

KcImagerAutoCalibration::~KcImagerAutoCalibration()
{
    // The run may wait for an answer or the acquisition: the abort flag ends those waits.
    m_answered.store(true);
    slotAbort();
    stopAndWait();
}

void KcImagerAutoCalibration::setLease(QSharedPointer<KcSystemLease> lease)
{
    m_lease = std::move(lease);
}

KcComponentId KcImagerAutoCalibration::imagerId() const
{
    return m_imager ? m_imager->componentId() : KcComponentId();
}

double KcImagerAutoCalibration::planStep(const QList<QPointF>& points)
{
    if (points.size() <= 1)
        return 1.0;
    return std::fabs(points.last().x() - points.first().x()) / (points.size() - 1);
}

void KcImagerAutoCalibration::slotAcquisitionDone(t_ExecState state, QString message)
{
    // Runs in the acquisition's thread; the warning is shown in this object's own thread.
    int result = -1;
    if (state == KExecState::Done) {
        result = 0;
    } else if (state == KExecState::Aborted) {
        result = KErr::Aborted;
    } else {
        QMutexLocker lock(&m_mutex);
        m_failure = message;
    }
    if (result == -1 && m_prompter) {
        QMetaObject::invokeMethod(
            this, [this, message] { m_prompter(QStringLiteral("Calibration acquisition error"), message, false); },
            Qt::QueuedConnection);
    }
    // The result is visible to the worker no later than the flag.
    m_result.store(result);
    m_acquisitionDone.store(true);
}

void KcImagerAutoCalibration::slotNewCube(KcCubeCPtr cube)
{
    QMutexLocker lock(&m_mutex);
    m_cube = std::move(cube);
}

KcCubeCPtr KcImagerAutoCalibration::takeCube()
{
    QMutexLocker lock(&m_mutex);
    KcCubeCPtr cube = m_cube;
    return cube;
}

void KcImagerAutoCalibration::slotValidateCalibration()
{
    bool accepted = true;
    if (m_suspect.load()) {
        QString reason;
        {
            QMutexLocker lock(&m_mutex);
            reason = m_reason;
        }
        accepted = m_prompter
                   && m_prompter(QStringLiteral("Suspect Calibration"),
                                 QStringLiteral("The calibration may be wrong: %1. Do you want to apply this "
                                                "calibration anyway?")
                                     .arg(reason),
                                 true);
    }
    m_accepted.store(accepted);
    m_answered.store(true);
}

void KcImagerAutoCalibration::slotAcceptCalibration(bool accepted)
{
    m_accepted.store(accepted);
    m_answered.store(true);
}

QString KcImagerAutoCalibration::failureCause() const
{
    QMutexLocker lock(&m_mutex);
    return m_failure;
}

bool KcImagerAutoCalibration::startRun()
{
    QString reason;
    if (KThreadStart::start(*this, QThread::InheritPriority, &reason))
        return true;
    {
        QMutexLocker lock(&m_mutex);
        m_failure = KThreadStart::failureMessage(QStringLiteral("The calibration"), reason);
    }
    m_lease.reset();
    emit sigDone(imagerId(), -1);
    return false;
}

void KcImagerAutoCalibration::process()
{
    // What this run logs as a failure is the cause the user is told.
    const KFailureCause cause;
    m_acquisitionDone.store(false);
    m_result.store(0);
    m_suspect.store(false);
    {
        QMutexLocker lock(&m_mutex);
        m_cube.reset();
        m_failure.clear();
    }
    KError code = 0;
    int result = 0;
    const QSharedPointer<IKcProxyFilter> filter = m_imager ? m_imager->filter() : QSharedPointer<IKcProxyFilter>();
    if (isAbortRequested()) {
        result = KErr::Aborted;
    } else if (!filter || !m_imager->camera()) {
        KLOG_FAILURE(QStringLiteral("Automatic calibration: the imager has no filter or no camera"));
        result = -1;
    } else {
        emit sigDescription(QStringLiteral("Step 1 of 2 - Acquiring calibration data"));
        // Created in this thread, then living in its own; deleted here, which stops its thread.
        auto acquisition = std::make_unique<KcImagerAcqStep>(m_imager);
        acquisition->setAcquisitionPoints(m_points, planStep(m_points));
        // Under the calibration's claim: the system stays taken between the cube and the result.
        acquisition->setLease(m_lease);
        // The acquisition keeps the grating as its filtering mode for every plane.
        filter->setFilteringMode(m_grating);
        connect(this, &KcImagerAutoCalibration::sigStart, acquisition.get(), &KcSystemAcq::slotStart);
        connect(acquisition.get(), &KcProcessor::sigProgress, this, &KcProcessor::sigProgress);
        // Directly, in the acquisition's thread: the end reaches this run even while the thread
        // this object belongs to waits for it (its deletion).
        connect(acquisition.get(), &KcSystemAcq::sigExecFinished, this, &KcImagerAutoCalibration::slotAcquisitionDone,
                Qt::DirectConnection);
        connect(acquisition.get(), &KcSystemAcq::sigNewCube, this, &KcImagerAutoCalibration::slotNewCube,
                Qt::DirectConnection);
        emit sigStart();
        // An abort reaches the acquisition from here (its slot only raises its flag), so that
        // nothing outside this thread calls into the acquisition while this thread deletes it.
        while (!m_acquisitionDone.load()) {
            if (isAbortRequested())
                acquisition->slotAbort();
            QThread::msleep(kPollMs);
        }
        result = m_result.load();
        if (!isAbortRequested() && result == 0)
            code = calibrate(acquisition.get(), result);
        else if (isAbortRequested())
            result = KErr::Aborted;
        acquisition.reset();
        QMutexLocker lock(&m_mutex);
        m_cube.reset();
    }
    if (code == 0 && (result == KErr::Aborted || result == -1))
        code = result;
    if (code != 0 && code != KErr::Aborted) {
        QMutexLocker lock(&m_mutex);
        if (m_failure.isEmpty())
            m_failure = cause.first();
    }
    // The filter is calibrated and written (or left): the system is free before the report.
    m_lease.reset();
    emit sigDone(imagerId(), code);
}

void KcImagerAutoCalibration::emitFailureDone(KError code)
{
    // The run ran out of memory: its acquisition went with the unwinding; the system is free
    // before the report, which names the memory.
    {
        QMutexLocker lock(&m_mutex);
        m_cube.reset();
        m_failure = getErrorMessage();
    }
    m_lease.reset();
    emit sigDone(imagerId(), code);
}

KError KcImagerAutoCalibration::calibrate(KcImagerAcqStep*, int& result)
{
    // The cube is sent before the end report; a bound keeps a missing one from hanging the run.
    QElapsedTimer timer;
    timer.start();
    KcCubeCPtr cube = takeCube();
    while (!cube && timer.elapsed() < kCubeWaitMs && !isAbortRequested()) {
        QThread::msleep(kPollMs);
        cube = takeCube();
    }
    if (isAbortRequested()) {
        result = KErr::Aborted;
        return 0;
    }
    if (!cube || cube->getImageCount() == 0) {
        KLOG_FAILURE(QStringLiteral("Automatic calibration: the acquisition gave no cube"));
        result = -1;
        return 0;
    }
    const QSharedPointer<IKcProxyFilter> filter = m_imager->filter();
    const int index = filter->physicalFilterList().indexOf(m_grating);
    KcCubePtr copy(cube->clone());
    copy->setName(QStringLiteral("Grating %1 Calibration").arg(index + 1));
    emit sigNewCube(copy);

    emit sigProgress(0.0);
    emit sigDescription(QStringLiteral("Step 2 of 2 - Computing calibration"));
    const QMetaObject::Connection progress =
        connect(filter.data(), &IKcProxyFilter::sigAutoCalibrateProgress, this, &KcProcessor::sigProgress);
    const QMetaObject::Connection abort = connect(this, &KcProcessor::sigAbortSubRoutine, filter.data(),
                                                  &IKcProxyFilter::slotAbortAutoCalibration, Qt::DirectConnection);
    int doubtful = 0;
    QString reason;
    KError code = isAbortRequested() ? -10 : filter->autoCalibrate(m_grating, cube.data(), &doubtful, &reason);
    disconnect(progress);
    disconnect(abort);
    if (code == -10 || (code == 0 && isAbortRequested())) {
        result = KErr::Aborted;
        return 0;
    }
    if (code != 0)
        return code;
    if (doubtful == 0)
        return filter->applyCalibration(m_grating);

    {
        QMutexLocker lock(&m_mutex);
        m_reason = reason;
    }
    m_suspect.store(true);
    m_accepted.store(false);
    m_answered.store(false);
    // The question runs in the thread this object belongs to (the GUI thread).
    const QMetaObject::Connection ask = connect(this, &KcImagerAutoCalibration::sigValidateCalibrationRequest, this,
                                                &KcImagerAutoCalibration::slotValidateCalibration,
                                                Qt::QueuedConnection);
    emit sigValidateCalibrationRequest();
    while (!m_answered.load() && !isAbortRequested())
        QThread::msleep(kPollMs);
    disconnect(ask);
    if (m_accepted.load() && !isAbortRequested())
        return filter->applyCalibration(m_grating);
    result = KErr::Aborted;
    return 0;
}
