#ifndef KCREPEATEDFAILURELOG_H
#define KCREPEATEDFAILURELOG_H

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

// The log of a failure that a device meets again and again while a state lasts (a grating
// asked, for every frame of a running camera, for the wavelength of a position it cannot
// pass): written once when the state begins, then, while it lasts, at most once per interval
// with the number of failures met meanwhile, and when it ends with the number not yet
// written; the latest message stands for them (its value may differ from the first's, as
// along a sweep). One line per frame would push everything else out of the log. Time is the
// instrument clock (KdClock), so tests run in virtual time. Safe to call from several threads.
class KcRepeatedFailureLog
{
public:
    static constexpr std::int64_t kDefaultIntervalMs = 60000;

    explicit KcRepeatedFailureLog(std::int64_t intervalMs = kDefaultIntervalMs);
    KcRepeatedFailureLog(const KcRepeatedFailureLog&) = delete;
    KcRepeatedFailureLog& operator=(const KcRepeatedFailureLog&) = delete;

    // The failure met once more: logged as KLog::logFailure(level, message, line, unit) logs it
    // when its state begins, or when the interval has passed since the last line (then followed
    // by " (N like it in the last S s)", N the failures not written, this one included); else
    // only counted.
    void failed(int level, const QString& message, int line, const char* unit);
    // The state is over (the operation succeeded): the failures not written yet are told in one
    // line, "<latest message> (N more like it until it ended)", and the next failure begins a
    // new state. Cheap when no failure is pending.
    void ended();

private:
    const std::int64_t m_intervalMs;
    std::mutex m_mutex;
    // Set while a failure's state lasts; read without the mutex so that ended() costs one
    // load on the path where nothing failed.
    std::atomic<bool> m_active{false};
    QString m_message;
    int m_level = 0;
    int m_line = 0;
    const char* m_unit = nullptr;
    std::int64_t m_writtenAtMs = 0;
    long long m_unwritten = 0;
};

#endif // KCREPEATEDFAILURELOG_H
