/*
 * Estimates how long a run still needs and formats it. Each accepted progress call renews the
 * estimate and restarts a second timer, whose age text subtracts, so the display keeps falling
 * between progress calls.
 */
#include "KuiSeqRemainingTime.h"

#include <cmath>

void KuiSeqRemainingTime::start()
{
    m_estimateMs = -1.0;
    m_sinceEstimate.invalidate();
    m_run.start();
}

void KuiSeqRemainingTime::stop()
{
    m_run.invalidate();
    m_sinceEstimate.invalidate();
    m_estimateMs = -1.0;
}

void KuiSeqRemainingTime::progress(double fraction)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(fraction > 0.001) || !m_run.isValid())
        return;
    const qint64 t = m_run.elapsed();
    if (t > 1000) {
        // A quarter done after 10000 ms gives 10000 * (4 - 1) = 30000 ms.
        m_estimateMs = double(t) * (1.0 / fraction - 1.0);
        m_sinceEstimate.start();
    }
}

QString KuiSeqRemainingTime::text() const
{
    if (!m_run.isValid() || !(m_estimateMs > 0.0) || !m_sinceEstimate.isValid())
        return QString();
    return format(m_estimateMs, m_sinceEstimate.elapsed());
}

QString KuiSeqRemainingTime::format(double remainingMs, qint64 elapsedMs)
{
    // 30000 ms estimated 1500 ms ago gives 28.5 + 1 = 29.5, shown as 0:29. An overrun estimate
    // falls below 1 and gives no text.
    const double seconds = (remainingMs - double(elapsedMs)) / 1000.0 + 1.0;
    if (!std::isfinite(seconds) || seconds < 1.0 || seconds > 1.0e9)
        return QString();
    const qint64 s = qint64(seconds);
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 r = s % 60;
    if (h <= 0)
        return QStringLiteral(" (Remains %1:%2)").arg(m).arg(r, 2, 10, QLatin1Char('0'));
    return QStringLiteral(" (Remains %1:%2:%3)").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(r, 2, 10, QLatin1Char('0'));
}
