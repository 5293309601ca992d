/*
 * Reads a power meter at each wavelength of a list while a tunable filter is stepped through it,
 * and emits the readings as one spectrum. slotStart runs the whole scan in one call and borrows
 * its start, its filter moves and its end state from KcFilterScan. The processor's run state
 * steers it: an error set by a step or a raised abort flag fails the loop's test, and control
 * still reaches the code that restores the filter. The parameters must be set before the start,
 * since the loop reads the list as it goes.
 */
#include "KcFilterPowerMeterAcq.h"

#include "system/filter/IKcProxyFilter.h"
#include "KcFilterScan.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/proxy/KcProxyRelay.h"
#include "data/KcSpectrum.h"
#include "util/KLog.h"

#include <QPointF>
#include <QVector>

KcFilterPowerMeterAcq::KcFilterPowerMeterAcq(QSharedPointer<KcProxyFilterPowerMeter> system)
    : KcSystemAcq(system)
    , m_system(std::move(system))
{
    // The member is tested because the parameter has been moved from. Without a system both device
    // pointers stay null, and slotStart turns that into an error through beginScan.
    if (m_system) {
        m_meter = m_system->powerMeter();
        m_filter = m_system->filter();
    }
}

KcFilterPowerMeterAcq::~KcFilterPowerMeterAcq()
{
    // The thread must have ended before the members are destroyed, because slotStart uses them
    // there.
    stopAndWait();
}

void KcFilterPowerMeterAcq::setScanParameters(const QList<double>& wavelengths, double readingTime)
{
    m_wavelengths = wavelengths;
    if (m_meter)
        m_meter->setReadingTime(readingTime);
}

void KcFilterPowerMeterAcq::fillSpectrumInfo()
{
    const QSharedPointer<KcData> result = data();
    if (!result)
        return;
    result->setInfoString(QStringLiteral("Plot/XAxis/Key"), QStringLiteral("Wavelength"));
    result->setInfoString(QStringLiteral("Plot/XAxis/Name"), QStringLiteral("Wavelength"));
    result->setInfoString(QStringLiteral("Plot/XAxis/Unit"), QStringLiteral("nm"));
    result->setInfoString(QStringLiteral("Plot/YAxis/Key"), QStringLiteral("Power"));
    result->setInfoString(QStringLiteral("Plot/YAxis/Name"), QStringLiteral("Power"));
    result->setInfoString(QStringLiteral("Plot/YAxis/Unit"), QStringLiteral("W"));
    result->mergeInfo(ownInfo);
}

void KcFilterPowerMeterAcq::slotStart()
{
    KcFilterScan::SavedFilter state;
    // Before the filter's settings are read: another run's would be put back at the end.
    if (stillRunning() && !claimSystem()) {
        setError(refusalMessage());
    } else {
        // The spectrum grows with the list: one it cannot hold is refused before the filter
        // is read or moved.
        const QString needs = QStringLiteral("the spectrum needs");
        // The memory question is asked only when the run could go ahead; a missing device is left
        // to beginScan, which gets a null filter when the meter is missing too.
        const QString refused = stillRunning() && m_meter && m_filter
                                    ? memoryRefusal(plotBytes(m_wavelengths.size()), needs, memoryAdmission())
                                    : QString();
        if (!refused.isEmpty())
            setError(refused);
        else
            KcFilterScan::beginScan(*this, m_meter ? m_filter.data() : nullptr, m_wavelengths, false, state);
    }
    QVector<QPointF> points;
    const int count = m_wavelengths.size();
    for (int i = 0; i < count && stillRunning(); ++i) {
        const double wavelength = m_wavelengths.at(i);
        emit sigDescription(QStringLiteral("Acquiring (%1 of %2)").arg(i).arg(count));
        emit sigProgress(double(i) / double(count));
        // False means an error was set or the abort flag rose, so the loop's own test ends the
        // scan before the meter is read.
        if (!KcFilterScan::moveFilter(*this, *m_filter, wavelength))
            continue;
        double power = 0.0;
        if (m_meter->getPower(wavelength, power) != 0)
            setError(QStringLiteral("Photodetector failure"));
        else
            points.append(QPointF(wavelength, power));
    }
    // What was read is handed over, marked when the scan was cut short; a run refused before
    // its first step has nothing to hand over.
    if (state.saved) {
        prepareSpectrum();
        const QSharedPointer<KcSpectrum> spectrum = data().dynamicCast<KcSpectrum>();
        if (!spectrum) {
            KLOG_FAILURE(QStringLiteral("Caller tried to access NULL spectrum"));
            setError(QStringLiteral("Uninitialized spectrum."));
        } else {
            // The list may be empty when the scan ended before its first reading; the spectrum is
            // emitted all the same.
            spectrum->setPoints(points);
            spectrum->setName(name());
            if (!stillRunning())
                spectrum->setInfoString(QStringLiteral("Cube/AcqStatus"), isAbortRequested()
                                                                              ? QStringLiteral("Aborted")
                                                                              : QStringLiteral("Error"));
            emit sigNewPlot(spectrum);
        }
        setData(QSharedPointer<KcData>());
        // The filter needs no null test here: saved is set only after beginScan has read the
        // settings from it.
        m_filter->setFiltering(state.filtering);
        m_filter->setAngle(state.angle);
        m_filter->setFilteringMode(state.mode);
    }
    // Released after the settings are back, otherwise the next run could save this scan's settings
    // as its own.
    releaseSystem();
    const t_ExecState ended = KcFilterScan::endState(*this);
    setExecState(ended);
    emit sigExecFinished(ended, ended == KExecState::Aborted ? QString::fromLatin1(kAbortedMessage)
                                                             : getErrorMessage());
}
