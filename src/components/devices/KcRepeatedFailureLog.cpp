/*
 * Thins out the log lines of a failure that keeps coming back. failed() and ended() update one
 * shared state under the mutex, decide there whether a line is due, and write it after letting the
 * mutex go.
 */
#include "KcRepeatedFailureLog.h"

#include "drivers/KdClock.h"
#include "util/KLog.h"

namespace {

struct RepeatedFailureLine
{
    int level;
    QString text;
    int line;
    const char* unit;
};

QString repeatedEndText(const QString& message, long long count)
{
    return QStringLiteral("%1 (%2 more like it until it ended)").arg(message, QString::number(count));
}

} // namespace

KcRepeatedFailureLog::KcRepeatedFailureLog(std::int64_t intervalMs) : m_intervalMs(intervalMs > 0 ? intervalMs : 1) {}

void KcRepeatedFailureLog::failed(int level, const QString& message, int line, const char* unit)
{
    const std::int64_t now = kdNowMs();
    QString text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Relaxed order is enough: the flag is written under the mutex, which already orders the
        // other fields.
        const bool begins = !m_active.load(std::memory_order_relaxed);
        m_message = message;
        m_level = level;
        m_line = line;
        m_unit = unit;
        if (begins) {
            text = message;
            m_active.store(true, std::memory_order_relaxed);
        } else {
            ++m_unwritten;
            // With an interval of 60000 ms and a failure each 100 ms, the 600th after the first
            // line finds 60000 ms gone and writes "600 like it in the last 60 s".
            if (now - m_writtenAtMs < m_intervalMs)
                return;
            text = QStringLiteral("%1 (%2 like it in the last %3 s)")
                       .arg(message, QString::number(m_unwritten), QString::number((now - m_writtenAtMs) / 1000));
        }
        m_unwritten = 0;
        m_writtenAtMs = now;
    }
    // Written after the lock is let go: the logger may hand a failure to a sink that logs.
    KLog::logFailure(level, text, line, unit);
}

void KcRepeatedFailureLog::ended()
{
    if (!m_active.load(std::memory_order_relaxed))
        return;
    RepeatedFailureLine last{0, QString(), 0, nullptr};
    long long count = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Asked again under the lock, as another thread may have ended the state since the first
        // look.
        if (!m_active.load(std::memory_order_relaxed))
            return;
        m_active.store(false, std::memory_order_relaxed);
        count = m_unwritten;
        last = {m_level, m_message, m_line, m_unit};
        m_unwritten = 0;
        m_message.clear();
    }
    // A failure met just once was written when it began and leaves nothing to add.
    if (count > 0)
        KLog::logFailure(last.level, repeatedEndText(last.text, count), last.line, last.unit);
}
