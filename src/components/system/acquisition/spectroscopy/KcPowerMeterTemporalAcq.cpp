#include "KcPowerMeterTemporalAcq.h"

#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/proxy/KcProxyRelay.h"
#include "data/KcSpectrum.h"
#include "drivers/KdClock.h"
#include "util/KLog.h"

#include <QDateTime>
#include <QLocale>
#include <QPointF>
#include <QVector>

#include <cmath>
#include <cstdint>
#include <limits>

struct KcPowerMeterTemporalAcq::Private
{
    QSharedPointer<KcProxyPowerMeter> meter;
    double duration = 0.0;
    double interval = 0.0;
    double wavelength = 0.0;
};

KcPowerMeterTemporalAcq::KcPowerMeterTemporalAcq(QSharedPointer<KcProxyPowerMeter> meter)
    : KcSystemAcq(meter)
    , d(new Private)
{
    d->meter = std::move(meter);
}

KcPowerMeterTemporalAcq::~KcPowerMeterTemporalAcq()
{
    stopAndWait();
}

void KcPowerMeterTemporalAcq::setDuration(double seconds)
{
    d->duration = seconds;
}

void KcPowerMeterTemporalAcq::setInterval(double seconds)
{
    d->interval = seconds;
}

void KcPowerMeterTemporalAcq::setWavelength(double nm)
{
    d->wavelength = nm;
}

void KcPowerMeterTemporalAcq::waitInterval()
{
    // The pause sleeps on the instrument clock in short slices, so that an abort ends it.
    const double wanted = std::isfinite(d->interval) && d->interval > 0.0 ? qMin(d->interval * 1000.0, 9.0e15) : 0.0;
    const std::int64_t end = kdNowMs() + std::int64_t(wanted);
    for (std::int64_t now = kdNowMs(); now < end && !isAbortRequested(); now = kdNowMs())
        kdSleepMs(int(qMin<std::int64_t>(end - now, kPauseSliceMs)));
}

qint64 KcPowerMeterTemporalAcq::plannedReadings() const
{
    // One reading, then one per interval until the duration has passed; the meter reads over
    // its reading time, which paces the readings when the interval is shorter. A duration that
    // is no number never ends: there is no count to hold against the memory.
    if (!std::isfinite(d->duration))
        return 0;
    if (d->duration < 0.0)
        return 1;
    const double pace = std::isfinite(d->interval) ? qMax(d->interval, kReadingTimeS) : kReadingTimeS;
    const double readings = std::floor(d->duration / pace) + 2.0;
    return readings < 9.0e18 ? qint64(readings) : std::numeric_limits<qint64>::max();
}

void KcPowerMeterTemporalAcq::slotStart()
{
    bool publish = false;
    QVector<QPointF> points;
    QString startText;
    if (!d->meter || (!isRunning() && !isAborted())) {
        setError(QStringLiteral("System not defined"));
    } else if (!stillRunning()) {
        // Aborted before the start: ends as aborted without touching the meter.
    } else if (!claimSystem()) {
        // Another run holds the meter: its reading time stays as that run set it.
        setError(refusalMessage());
    } else if (!std::isfinite(d->wavelength) || d->wavelength <= 0.0) {
        // A meter corrects its reading for the wavelength: none given is no reading at all.
        setError(QStringLiteral("No wavelength given for the power meter (%1 nm)").arg(d->wavelength));
    } else if (const QString refused = memoryRefusal(plotBytes(plannedReadings()), QStringLiteral("the series needs"),
                                                                 memoryAdmission());
               !refused.isEmpty()) {
        // The series grows with its duration: one it cannot hold is refused before the meter is
        // set.
        setError(refused);
    } else {
        publish = true;
        d->meter->setReadingTime(kReadingTimeS);
        startText = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM d yyyy h:mm:ss"));
        const std::int64_t startMs = kdNowMs();
        while (stillRunning()) {
            emit sigDescription(QStringLiteral("Acquiring at %1")
                                    .arg(QDateTime::currentDateTime().toString(Qt::TextDate)));
            double power = 0.0;
            const int code = d->meter->getPower(d->wavelength, power);
            if (code != 0)
                setError(QStringLiteral("Photodetector fail to retrieve power with error_code : %1").arg(code));
            else
                points.append(QPointF(double((kdNowMs() - startMs) / 1000), power));
            waitInterval();
            const double elapsed = double(kdNowMs() - startMs);
            const double total = d->duration * 1000.0;
            emit sigProgress(total > 0.0 ? elapsed / total : 1.0);
            if (total < elapsed)
                break;
        }
    }
    if (publish) {
        prepareSpectrum();
        QSharedPointer<KcSpectrum> spectrum = data().dynamicCast<KcSpectrum>();
        if (!spectrum) {
            KLOG_FAILURE(QStringLiteral("Caller tried to access NULL spectrum"));
            setError(QStringLiteral("Uninitialized spectrum."));
        } else {
            spectrum->setPoints(points);
            spectrum->setInfoString(QStringLiteral("Start Time"), startText);
            spectrum->setInfoString(QStringLiteral("Plot/XAxis/Key"), QStringLiteral("Elapsed Time"));
            spectrum->setInfoString(QStringLiteral("Plot/XAxis/Name"), QStringLiteral("Elapsed Time"));
            spectrum->setInfoString(QStringLiteral("Plot/XAxis/Unit"), QStringLiteral("s"));
            spectrum->setInfoString(QStringLiteral("Plot/YAxis/Key"), QStringLiteral("Power"));
            spectrum->setInfoString(QStringLiteral("Plot/YAxis/Name"), QStringLiteral("Power"));
            spectrum->setInfoString(QStringLiteral("Plot/YAxis/Unit"), QStringLiteral("W"));
            spectrum->setName(name());
            // A series cut short is handed over as what it is.
            if (!stillRunning())
                spectrum->setInfoString(QStringLiteral("Cube/AcqStatus"), isAborted() || isAbortRequested()
                                                                              ? QStringLiteral("Aborted")
                                                                              : QStringLiteral("Error"));
            emit sigNewPlot(spectrum);
        }
        setData(QSharedPointer<KcData>());
    }
    releaseSystem();
    t_ExecState state = KExecState::Error;
    if (stillRunning())
        state = KExecState::Done;
    else if (isAborted() || (isRunning() && isAbortRequested()))
        state = KExecState::Aborted;
    setExecState(state);
    emit sigExecFinished(state, getErrorMessage());
}
