/*
 * Steps a filter through a list of wavelengths, waiting for the motion to end and then dwelling at
 * each one. slotStart() checks the plan, remembers the filter's wavelength, mode and filtering
 * state, runs the loop and puts that state back before it reports the end. setScanParameters() has
 * to be called before the start, as an empty list is refused with an error.
 */
#include "KcFilterScan.h"

#include "IKcProxyFilter.h"
#include "KcMotionPoll.h"
#include "drivers/KdClock.h"
#include "util/KLog.h"

#include <cmath>
#include <cstdint>

// The base initialiser runs before that of m_filter, so it still sees the pointer that is moved
// afterwards.
KcFilterScan::KcFilterScan(QSharedPointer<IKcProxyFilter> filter)
    : KcSystemAcq(filter.dynamicCast<KcProxy>())
    , m_filter(std::move(filter))
{
}

KcFilterScan::~KcFilterScan()
{
    // The run uses this class's members, so it must end before they are destroyed.
    stopAndWait();
}

void KcFilterScan::setScanParameters(const QList<double>& wavelengths, double dwell)
{
    m_wavelengths = wavelengths;
    m_dwell = dwell;
}

// A null abortSource makes the wait ignore aborts, which the final restore in slotStart() relies
// on.
int KcFilterScan::waitForFilter(IKcProxyFilter& filter, const KcProcessor* abortSource)
{
    const int code = kcPollUntilDone(
        [&filter, abortSource](bool& done) {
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
    if (processor.isAborted() || (processor.isRunning() && processor.isAbortRequested()))
        return KExecState::Aborted;
    return KExecState::Error;
}

void KcFilterScan::sleepDwell()
{
    // Truncated to whole milliseconds, slept in short slices that an abort ends.
    const double wanted = std::isfinite(m_dwell) && m_dwell > 0.0 ? qMin(m_dwell, 9.0e15) : 0.0;
    const std::int64_t end = kdNowMs() + std::int64_t(wanted);
    // The last slice shrinks to the time left, so a dwell does not overrun by a full slice.
    for (std::int64_t now = kdNowMs(); now < end && !isAbortRequested(); now = kdNowMs())
        kdSleepMs(int(qMin<std::int64_t>(end - now, kDwellSliceMs)));
}

void KcFilterScan::slotStart()
{
    bool saved = false;
    double savedWavelength = 0.0;
    QString savedMode;
    bool savedFiltering = false;
    const QString planError = checkWavelengths(m_wavelengths);
    if (!m_filter) {
        setError(QStringLiteral("System not defined."));
    } else if (stillRunning() && !planError.isEmpty()) {
        setError(planError);
    } else if (stillRunning() && !(std::isfinite(m_dwell) && m_dwell >= 0.0)) {
        setError(QStringLiteral("Invalid dwell time (%1 ms).").arg(m_dwell));
    } else if (stillRunning()) {
        if (m_filter->getRealWavelength(savedWavelength) != 0 || m_filter->getFilteringMode(savedMode) != 0
            || m_filter->isFiltering(savedFiltering) != 0)
            setError(QStringLiteral("System not defined."));
        else
            saved = true;
        // saved stays true even if this call fails, so the restore below still runs.
        if (saved && !savedFiltering && m_filter->setFiltering(true) != 0)
            setError(QStringLiteral("System not defined."));
    }
    const int count = m_wavelengths.size();
    for (int i = 0; i < count && stillRunning(); ++i) {
        emit sigDescription(QStringLiteral("Scanning (%1 of %2)").arg(i).arg(count));
        // With 4 wavelengths the progress reads 0, 0.25, 0.5 and 0.75: it counts the positions
        // already finished.
        emit sigProgress(double(i) / double(count));
        if (m_filter->moveToWavelength(m_wavelengths.at(i)) != 0)
            setError(QStringLiteral("Filter failure"));
        if (stillRunning()) {
            const int code = waitForFilter(*m_filter, this);
            if (code != 0 && code != KErr::Aborted)
                setError(QStringLiteral("Filter failure"));
        }
        if (stillRunning())
            sleepDwell();
    }
    // Runs after an error or an abort too. The null abort source lets the filter finish
    // travelling, and the filtering state is set back only after that wait.
    if (saved) {
        m_filter->setFilteringMode(savedMode);
        m_filter->moveToWavelength(savedWavelength);
        waitForFilter(*m_filter, nullptr);
        m_filter->setFiltering(savedFiltering);
    }
    // Worked out from the run flags before setExecState() sets the new state.
    const t_ExecState state = endState(*this);
    setExecState(state);
    emit sigExecFinished(state, state == KExecState::Aborted ? QString::fromLatin1(kAbortedMessage)
                                                             : getErrorMessage());
}
