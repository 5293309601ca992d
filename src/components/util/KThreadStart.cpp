#include "util/KThreadStart.h"

#include "util/KLog.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace {

// One start at a time swaps the message handler; the refusal the tests install.
QMutex threadStartMutex;
std::function<bool(const QString&)> threadStartRefuse;
bool threadStartRefusing = false;
std::atomic<int> threadStartRefused{0};
std::atomic<int> threadStartFailures{0};

// The handler in place before the start's own, to which every message goes on; the reason of
// the start that the calling thread is making, if any.
std::atomic<QtMessageHandler> threadStartForward{nullptr};
thread_local QString* threadStartReason = nullptr;

// "QThread::start: Thread creation error (Resource temporarily unavailable)": the text in
// the last parentheses, else the whole message.
QString threadStartCause(const QString& message)
{
    const int open = message.lastIndexOf(QLatin1Char('('));
    const int close = message.lastIndexOf(QLatin1Char(')'));
    if (open >= 0 && close > open + 1)
        return message.mid(open + 1, close - open - 1);
    return message;
}

// Qt tells why a thread did not start only as a message (critical, from qErrnoWarning), in the
// thread that started it.
void threadStartHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (threadStartReason && (type == QtWarningMsg || type == QtCriticalMsg)
        && message.startsWith(QLatin1String("QThread::start: "))) {
        try {
            *threadStartReason = threadStartCause(message);
        } catch (const std::bad_alloc&) {
            // The caller gives its own reason.
        }
    }
    if (QtMessageHandler next = threadStartForward.load())
        next(type, context, message);
}

bool refusedForTest(const QString& name)
{
    if (!threadStartRefusing || (threadStartRefuse && !threadStartRefuse(name)))
        return false;
    ++threadStartRefused;
    return true;
}

// Counts and logs a start that failed, and hands its reason over; never throws (the memory
// may be what ran out).
void threadStartFailed(const QString& name, QString why, QString* reason)
{
    ++threadStartFailures;
    try {
        if (why.isEmpty())
            why = QStringLiteral("the system refused a new thread");
        KLOG_FAILURE(QStringLiteral("The thread %1 could not be started: %2").arg(name, why));
        if (reason)
            *reason = why;
    } catch (const std::bad_alloc&) {
    }
}

} // namespace

bool KThreadStart::start(QThread& thread, QThread::Priority priority, QString* reason)
{
    QString name = thread.objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(thread.metaObject()->className());
    QString why;
    {
        QMutexLocker lock(&threadStartMutex);
        const bool refused = refusedForTest(name);
        const uint stackSize = thread.stackSize();
        // A stack size the system does not accept: Qt's own refusal, as a failed thread
        // creation leaves it.
        if (refused)
            thread.setStackSize(1);
        threadStartReason = &why;
        threadStartForward = qInstallMessageHandler(threadStartHandler);
        thread.start(priority);
        qInstallMessageHandler(threadStartForward.load());
        threadStartReason = nullptr;
        if (refused)
            thread.setStackSize(stackSize);
    }
    // A failed start leaves the thread neither running nor finished.
    if (thread.isRunning() || thread.isFinished())
        return true;
    threadStartFailed(name, why, reason);
    return false;
}

bool KThreadStart::start(std::thread& thread, const QString& name, std::function<void()> body, QString* reason)
{
    QString why;
    bool refused = false;
    {
        QMutexLocker lock(&threadStartMutex);
        refused = refusedForTest(name);
    }
    try {
        if (refused)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error& error) {
        why = QString::fromLocal8Bit(std::strerror(error.code().value()));
    } catch (const std::bad_alloc&) {
        why = QString::fromLocal8Bit(std::strerror(ENOMEM));
    }
    threadStartFailed(name, why, reason);
    return false;
}

QString KThreadStart::failureMessage(const QString& what, const QString& reason)
{
    return QStringLiteral("%1 cannot start: the system could not start a thread for it (%2).").arg(what, reason);
}

int KThreadStart::failedStarts()
{
    return threadStartFailures.load();
}

KThreadStart::RefusedStarts::RefusedStarts(std::function<bool(const QString&)> refuse)
{
    QMutexLocker lock(&threadStartMutex);
    threadStartRefuse = std::move(refuse);
    threadStartRefusing = true;
    threadStartRefused = 0;
}

KThreadStart::RefusedStarts::~RefusedStarts()
{
    QMutexLocker lock(&threadStartMutex);
    threadStartRefuse = nullptr;
    threadStartRefusing = false;
}

int KThreadStart::RefusedStarts::refused() const
{
    return threadStartRefused.load();
}
