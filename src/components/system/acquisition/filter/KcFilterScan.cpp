/*
 * Steps a filter through a list of wavelengths with a dwell at each, and supplies the static steps
 * that other scanning acquisitions share. A scan goes through beginScan, which checks the list and
 * saves the filter's settings, then moveFilter for each entry, then a restore by the caller if the
 * settings were saved, and last endState. These helpers report through the processor they are
 * given, so a caller must test its run state between steps.
 */
#include "KcFilterScan.h"

#include "system/filter/IKcProxyFilter.h"
#include "system/proxy/KcMotionPoll.h"
#include "system/proxy/KcProxyRelay.h"
#include "drivers/KdClock.h"
#include "util/KLog.h"

#include <cmath>
#include <cstdint>

// The base is initialised before m_filter, so the cast still sees the pointer before it is moved.
// It gives the base a null proxy when the filter is not a KcProxy.
KcFilterScan::KcFilterScan(QSharedPointer<IKcProxyFilter> filter)
    : KcSystemAcq(filter.dynamicCast<KcProxy>())
    , m_filter(std::move(filter))
{
}

KcFilterScan::~KcFilterScan()
{
    stopAndWait();
}

void KcFilterScan::setScanParameters(const QList<double>& wavelengths, double dwell)
{
    m_wavelengths = wavelengths;
    m_dwell = dwell;
}

int KcFilterScan::waitForFilter(IKcProxyFilter& filter, const KcProcessor* abortSource)
{
    const int code = kcPollUntilDone(
        [&filter, abortSource](bool& done) {
            // Tested before each motor query, so an abort ends the wait at the next poll instead
            // of at the time limit.
            if (abortSource && abortSource->isAbortRequested())
                return int(KErr::Aborted);
            return filter.getMotorStatus(done);
        },
        kFilterWaitMs, kFilterPollMs);
    if (code == kcMotionPollTimedOut) {
        KLOG_FAILURE(QStringLiteral("Filter still moving after %1 s").arg(kFilterWaitMs / 1000));
        return -9;
    }
    return code;
}

QString KcFilterScan::checkWavelengths(const QList<double>& wavelengths)
{
    if (wavelengths.isEmpty())
        return QStringLiteral("Acquisition list is empty.");
    for (double wavelength : wavelengths) {
        if (!std::isfinite(wavelength) || wavelength <= 0.0)
            return QStringLiteral("Invalid wavelength in the acquisition list (%1 nm).").arg(wavelength);
    }
    return QString();
}

t_ExecState KcFilterScan::endState(const KcProcessor& processor)
{
    if (processor.isRunning() && !processor.isAbortRequested())
        return KExecState::Done;
    // The second half covers an abort that was requested while the run state still says running. A
    // run that failed first and then saw the flag rise is no longer running, so it ends as Error
    // unless isAborted holds.
    if (processor.isAborted() || (processor.isRunning() && processor.isAbortRequested()))
        return KExecState::Aborted;
    return KExecState::Error;
}

void KcFilterScan::sleepDwell()
{
    // Truncated to whole milliseconds, slept in short slices that an abort ends.
    const double wanted = std::isfinite(m_dwell) && m_dwell > 0.0 ? qMin(m_dwell, 9.0e15) : 0.0;
    // The cap of 9.0e15 keeps the conversion and the sum inside 64 bits. A dwell of 25 ms is slept
    // as about 10, 10 and 5 ms.
    const std::int64_t end = kdNowMs() + std::int64_t(wanted);
    for (std::int64_t now = kdNowMs(); now < end && !isAbortRequested(); now = kdNowMs())
        kdSleepMs(int(qMin<std::int64_t>(end - now, kDwellSliceMs)));
}

bool KcFilterScan::beginScan(KcProcessor& run, IKcProxyFilter* filter, const QList<double>& wavelengths,
                             bool byWavelength, SavedFilter& state)
{
    // Cleared first, so that an early return leaves saved false and the caller restores nothing.
    state = SavedFilter();
    const QString planError = checkWavelengths(wavelengths);
    const auto going = [&run]() { return run.isRunning() && !run.isAbortRequested(); };
    if (!filter) {
        run.setError(QStringLiteral("System not defined."));
        return false;
    }
    // A run that has already failed or been aborted keeps its own outcome; no further error is set
    // over it.
    if (!going())
        return false;
    if (!planError.isEmpty()) {
        run.setError(planError);
        return false;
    }
    // Only one of the two positions is read, so the caller must restore the same one it asked for
    // with byWavelength.
    const int position = byWavelength ? filter->getRealWavelength(state.wavelength) : filter->getAngle(state.angle);
    if (position != 0 || filter->getFilteringMode(state.mode) != 0 || filter->isFiltering(state.filtering) != 0) {
        run.setError(QStringLiteral("System not defined."));
        return false;
    }
    // Set before filtering is switched on: if the switch fails, the caller still puts the settings
    // back.
    state.saved = true;
    if (!state.filtering && filter->setFiltering(true) != 0) {
        run.setError(QStringLiteral("System not defined."));
        return false;
    }
    return true;
}

bool KcFilterScan::moveFilter(KcProcessor& run, IKcProxyFilter& filter, double wavelength)
{
    if (filter.moveToWavelength(wavelength) != 0) {
        run.setError(QStringLiteral("Filter failure"));
        return false;
    }
    if (run.isAbortRequested())
        return false;
    const int code = waitForFilter(filter, &run);
    // An abort is no filter failure; it returns false without an error, so that endState can
    // report it as an abort.
    if (code != 0 && code != KErr::Aborted)
        run.setError(QStringLiteral("Filter failure"));
    return code == 0;
}

void KcFilterScan::slotStart()
{
    SavedFilter state;
    // Before the filter's settings are read: another run's would be put back at the end.
    if (stillRunning() && !claimSystem())
        setError(refusalMessage());
    else if (m_filter && stillRunning() && !(std::isfinite(m_dwell) && m_dwell >= 0.0))
        setError(QStringLiteral("Invalid dwell time (%1 ms).").arg(m_dwell));
    else
        beginScan(*this, m_filter.data(), m_wavelengths, true, state);
    const int count = m_wavelengths.size();
    for (int i = 0; i < count && stillRunning(); ++i) {
        emit sigDescription(QStringLiteral("Scanning (%1 of %2)").arg(i).arg(count));
        emit sigProgress(double(i) / double(count));
        if (moveFilter(*this, *m_filter, m_wavelengths.at(i)))
            sleepDwell();
    }
    if (state.saved) {
        m_filter->setFilteringMode(state.mode);
        m_filter->moveToWavelength(state.wavelength);
        // Waits without an abort source, since the abort that ended the scan would otherwise end
        // this wait at once. The filtering flag is put back after the wait.
        waitForFilter(*m_filter, nullptr);
        m_filter->setFiltering(state.filtering);
    }
    releaseSystem();
    const t_ExecState ended = endState(*this);
    setExecState(ended);
    emit sigExecFinished(ended, ended == KExecState::Aborted ? QString::fromLatin1(kAbortedMessage)
                                                               : getErrorMessage());
}
