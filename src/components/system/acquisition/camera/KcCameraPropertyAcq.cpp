#include "KcCameraPropertyAcq.h"

#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcProxyRelay.h"
#include "data/KcSpectrum.h"
#include "drivers/KdClock.h"

#include <QBasicTimer>
#include <QPointF>
#include <QTimerEvent>
#include <QVector>

#include <cmath>
#include <cstdint>

struct KcCameraPropertyAcq::Private
{
    double duration = 0.0;
    double interval = 0.0;
    QString property;
    QBasicTimer timer;
    QVector<QPointF> points;
    QSharedPointer<KcProxyCamera> camera;
    std::int64_t startMs = 0;
    bool started = false;
    bool ended = false;
    bool inUse = false;
};

KcCameraPropertyAcq::KcCameraPropertyAcq(QSharedPointer<KcProxyCamera> camera)
    : KcSystemAcq(camera)
    , d(new Private)
{
    d->camera = std::move(camera);
    // The tick lives in the acquisition's thread: should that thread end during a run (the
    // acquisition is being destroyed), the tick is stopped there before it goes.
    connect(this, &QThread::finished, this, [this] { d->timer.stop(); }, Qt::DirectConnection);
}

KcCameraPropertyAcq::~KcCameraPropertyAcq()
{
    stopAndWait();
}

void KcCameraPropertyAcq::setDuration(double seconds)
{
    d->duration = seconds;
}

void KcCameraPropertyAcq::setInterval(double seconds)
{
    d->interval = seconds;
}

void KcCameraPropertyAcq::setPropertyName(const QString& name)
{
    d->property = name;
}

void KcCameraPropertyAcq::fillSpectrumInfo()
{
    QSharedPointer<KcData> result = data();
    if (!result)
        return;
    result->setInfoString(QStringLiteral("Plot/XAxis/Name"), QStringLiteral("Time"));
    result->setInfoString(QStringLiteral("Plot/XAxis/Unit"), QStringLiteral("seconds"));
    result->setInfoString(QStringLiteral("Plot/YAxis/Name"), QStringLiteral("Unit"));
    result->setInfoString(QStringLiteral("Plot/YAxis/Unit"), QStringLiteral("count"));
}

void KcCameraPropertyAcq::slotStart()
{
    if (d->started)
        return;
    if (isRunning() && !d->camera) {
        setError(QStringLiteral("Camera not defined"));
        d->started = true;
        finishRun();
        return;
    }
    // A run already failed or aborted (an abort before the start ended it then).
    if (!isRunning() || isAbortRequested())
        return;
    d->started = true;
    // Before the first reading: another run's settings would be sampled otherwise.
    if (!claimSystem()) {
        setError(refusalMessage());
        finishRun();
        return;
    }
    d->inUse = true;
    emit sigSystemInUse(d->camera->componentId(), true);
    // The series grows with its duration: one it cannot hold is refused before the first
    // reading.
    const QString refused = memoryRefusal(plotBytes(plannedReadings()), QStringLiteral("the series needs"), memoryAdmission());
    if (!refused.isEmpty()) {
        setError(refused);
        finishRun();
        return;
    }
    d->points.clear();
    d->startMs = kdNowMs();
    clock.start();
    if (takeReading(0.0))
        d->timer.start(kTickMs, this);
}

qint64 KcCameraPropertyAcq::plannedReadings() const
{
    // One reading at the start, then at most one per interval and one per tick; a run that
    // never expires (a negative duration, or one too long for the clock) has no count to hold
    // against the memory.
    const double duration = d->duration;
    if (!(duration >= 0.0 && duration * 1000.0 < 9.0e15))
        return 0;
    const double interval = std::isfinite(d->interval) ? qMax(d->interval, kTickMs / 1000.0) : kTickMs / 1000.0;
    return qint64(std::floor(duration / interval)) + 2;
}

bool KcCameraPropertyAcq::takeReading(double seconds)
{
    QVariant value;
    const bool read = d->camera->getValue(d->property, value) == 0;
    if (!read || (value.userType() != QMetaType::Double && value.userType() != QMetaType::Int)) {
        setError(QStringLiteral("Property cannot be acquired"));
        finishRun();
        return false;
    }
    d->points.append(QPointF(seconds, value.toDouble()));
    emit sigProgress(d->duration != 0.0 ? seconds / d->duration : 1.0);
    return true;
}

void KcCameraPropertyAcq::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != d->timer.timerId()) {
        KcSystemAcq::timerEvent(event);
        return;
    }
    if (d->ended)
        return;
    // An abort raised without the slot (the acquisition being destroyed) ends the run too.
    if (isAbortRequested() && isRunning())
        KcProcessor::slotAbort();
    if (!isRunning()) {
        finishRun();
        return;
    }
    const std::int64_t elapsedMs = kdNowMs() - d->startMs;
    const double seconds = double(elapsedMs) / 1000.0;
    if (double(d->points.size()) * d->interval < seconds && !takeReading(seconds))
        return;
    // Negative durations never expire; a duration too long for the clock is not reached.
    const double limit = d->duration * 1000.0;
    if (limit >= 0.0 && limit < 9.0e15 && elapsedMs > std::int64_t(limit))
        finishRun();
    event->accept();
}

void KcCameraPropertyAcq::slotAbort()
{
    KcProcessor::slotAbort();
    if (QThread::currentThread() == this)
        finishRun();
    else
        QMetaObject::invokeMethod(this, [this] { finishRun(); }, Qt::QueuedConnection);
}

void KcCameraPropertyAcq::finishRun()
{
    // Once per run; an abort after the end, or before the start, ends nothing further.
    if (d->ended)
        return;
    d->ended = true;
    d->timer.stop();
    clock.invalidate();
    releaseSystem();
    if (d->inUse) {
        d->inUse = false;
        emit sigSystemInUse(d->camera->componentId(), false);
    }
    if (d->points.size() > 1) {
        prepareSpectrum();
        if (QSharedPointer<KcSpectrum> spectrum = data().dynamicCast<KcSpectrum>()) {
            spectrum->setPoints(d->points);
            spectrum->setName(name());
            // A series cut short is handed over as what it is.
            if (!isRunning())
                spectrum->setInfoString(QStringLiteral("Cube/AcqStatus"),
                                        isAborted() ? QStringLiteral("Aborted") : QStringLiteral("Error"));
            emit sigNewPlot(spectrum);
        }
        setData(QSharedPointer<KcData>());
    }
    const t_ExecState state
        = isRunning() ? KExecState::Done : (isAborted() ? KExecState::Aborted : KExecState::Error);
    setExecState(state);
    emit sigExecFinished(state, getErrorMessage());
}
