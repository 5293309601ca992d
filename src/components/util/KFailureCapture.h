#ifndef KFAILURECAPTURE_H
#define KFAILURECAPTURE_H

#include <QString>

#include <functional>
#include <memory>

// Why an operation failed, as it logged it: every failure text of level 0 or 1 that a thread
// logs (the message alone, without "|line|path") is also handed to that thread's sink, so the
// operation that ran into it can tell the user. Each thread has its own sink, none at first;
// it ends with the thread.
class KFailureCapture
{
public:
    using Sink = std::function<void(const QString& message)>;

    // The calling thread's sink while it lives, the one before it back afterwards, however
    // the scope is left: a sink left in place by an exception (memory that ran out) would
    // take the later failures of the thread, a pool thread's above all, for an operation
    // that is over, and may refer to what went with it.
    class ScopedThreadSink
    {
    public:
        explicit ScopedThreadSink(Sink sink) : m_previous(setThreadSink(std::move(sink))) {}
        ~ScopedThreadSink() { setThreadSink(std::move(m_previous)); }
        ScopedThreadSink(const ScopedThreadSink&) = delete;
        ScopedThreadSink& operator=(const ScopedThreadSink&) = delete;

    private:
        Sink m_previous;
    };

    // Installs the calling thread's sink (an empty one stops the capture); returns the previous.
    static Sink setThreadSink(Sink sink);
    // The calling thread's sink (empty when none). Work handed to another thread installs it
    // there for its run, so that the cause of a failure met there reaches the command waiting.
    static Sink currentThreadSink();
    // Called by the logger for every failure line.
    static void deliver(int level, const QString& message);
};

// The first failure logged while a command runs, for the message that tells the user why it
// failed. The constructor makes it the calling thread's sink (passing every failure on to the
// sink it replaces); the destructor puts the previous sink back. Safe to feed from the threads
// the command hands its sink to.
class KFailureCause
{
public:
    KFailureCause();
    ~KFailureCause();
    KFailureCause(const KFailureCause&) = delete;
    KFailureCause& operator=(const KFailureCause&) = delete;

    // The first failure message; empty when nothing failed.
    QString first() const;

private:
    struct Record;
    std::shared_ptr<Record> m_record;
    KFailureCapture::Sink m_previous;
};

#endif // KFAILURECAPTURE_H
