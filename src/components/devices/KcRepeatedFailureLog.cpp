#include "KcRepeatedFailureLog.h"

#include "drivers/KdClock.h"
#include "util/KLog.h"

#include <QVector>

namespace {

struct RepeatedFailureLine
{
    int level;
    QString text;
    int line;
    const char* unit;
};

// "N times" ("N more times" with more), "1 time" for one.
QString repeatedTimes(long long count, bool more = false)
{
    return QString::number(count) + (more ? QStringLiteral(" more") : QString())
        + (count == 1 ? QStringLiteral(" time") : QStringLiteral(" times"));
}

QString repeatedEndText(const QString& message, long long count)
{
    return QStringLiteral("%1 (repeated %2 until it ended)").arg(message, repeatedTimes(count, true));
}

} // namespace

KcRepeatedFailureLog::KcRepeatedFailureLog(std::int64_t intervalMs) : m_intervalMs(intervalMs > 0 ? intervalMs : 1) {}

void KcRepeatedFailureLog::failed(int level, const QString& message, int line, const char* unit)
{
    const std::int64_t now = kdNowMs();
    // Written after the lock is let go: the logger may hand a failure to a sink that logs.
    QVector<RepeatedFailureLine> lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool active = m_active.load(std::memory_order_relaxed);
        if (active && message == m_message) {
            ++m_unwritten;
            if (now - m_writtenAtMs < m_intervalMs)
                return;
            lines.append({level,
                          QStringLiteral("%1 (repeated %2 in the last %3 s)")
                              .arg(message, repeatedTimes(m_unwritten),
                                   QString::number((now - m_writtenAtMs) / 1000)),
                          line, unit});
        } else {
            if (active && m_unwritten > 0)
                lines.append({m_level, repeatedEndText(m_message, m_unwritten), m_line, m_unit});
            lines.append({level, message, line, unit});
            m_message = message;
            m_active.store(true, std::memory_order_relaxed);
        }
        m_level = level;
        m_line = line;
        m_unit = unit;
        m_unwritten = 0;
        m_writtenAtMs = now;
    }
    for (const RepeatedFailureLine& written : lines)
        KLog::logFailure(written.level, written.text, written.line, written.unit);
}

void KcRepeatedFailureLog::ended()
{
    if (!m_active.load(std::memory_order_relaxed))
        return;
    RepeatedFailureLine last{0, QString(), 0, nullptr};
    long long count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_active.load(std::memory_order_relaxed))
            return;
        m_active.store(false, std::memory_order_relaxed);
        count = m_unwritten;
        last = {m_level, m_message, m_line, m_unit};
        m_unwritten = 0;
        m_message.clear();
    }
    if (count > 0)
        KLog::logFailure(last.level, repeatedEndText(last.text, count), last.line, last.unit);
}
