#include "util/KThreadStart.h"

#include "util/KLog.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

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
int threadStartRefusalError = 0;
std::atomic<int> threadStartRefused{0};
std::atomic<int> threadStartFailures{0};

// The handler in place before the start's own, to which every message goes on; the reason of
// the start that the calling thread is making, if any.
std::atomic<QtMessageHandler> threadStartForward{nullptr};
thread_local QString* threadStartReason = nullptr;
// Set when the start the calling thread is making failed, as far as Qt's message tells: the
// only sign a thread pool gives of a thread it could not start.
thread_local bool* threadStartFailedSeen = nullptr;

// The threads each pool lost for good. Never destroyed: a pool may end after every other
// static object, and its end drops its entry.
struct LostPoolThreads
{
    QMutex mutex;
    QHash<const QThreadPool*, int> counts;
};

LostPoolThreads& lostPoolThreadsOf()
{
    static auto* lost = new LostPoolThreads;
    return *lost;
}

void countLostPoolThread(QThreadPool& pool)
{
    LostPoolThreads& lost = lostPoolThreadsOf();
    QMutexLocker lock(&lost.mutex);
    const auto found = lost.counts.find(&pool);
    if (found != lost.counts.end()) {
        ++found.value();
        return;
    }
    lost.counts.insert(&pool, 1);
    const QThreadPool* key = &pool;
    QObject::connect(&pool, &QObject::destroyed, [key] {
        LostPoolThreads& all = lostPoolThreadsOf();
        QMutexLocker forget(&all.mutex);
        all.counts.remove(key);
    });
}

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
        if (threadStartFailedSeen
            && (message.contains(QLatin1String("creation error")) || message.contains(QLatin1String("size error"))))
            *threadStartFailedSeen = true;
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
// may be what ran out). A pool's task is then run by the thread that gave it: that is no
// failure of what that thread does, and its line is no cause a command would tell.
void threadStartFailed(const QString& name, QString why, QString* reason, bool pooled = false)
{
    ++threadStartFailures;
    try {
        if (why.isEmpty())
            why = QStringLiteral("the system refused a new thread");
        if (pooled)
            KLOG_FAILURE_AT(2, QStringLiteral("A thread pool could not start a thread (%1): the thread that gave "
                                              "it its task runs the task instead")
                                   .arg(why));
        else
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
    int refusalError = 0;
    {
        QMutexLocker lock(&threadStartMutex);
        const bool refused = refusedForTest(name);
        refusalError = refused ? threadStartRefusalError : 0;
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
    if (refusalError != 0)
        why = QString::fromLocal8Bit(std::strerror(refusalError));
    threadStartFailed(name, why, reason);
    return false;
}

bool KThreadStart::start(std::thread& thread, const QString& name, std::function<void()> body, QString* reason)
{
    QString why;
    bool refused = false;
    int refusalError = EAGAIN;
    {
        QMutexLocker lock(&threadStartMutex);
        refused = refusedForTest(name);
        if (threadStartRefusalError != 0)
            refusalError = threadStartRefusalError;
    }
    try {
        if (refused)
            throw std::system_error(std::error_code(refusalError, std::generic_category()));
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

bool KThreadStart::startOnPool(QThreadPool& pool, std::function<void()> task, QString* reason)
{
    QString why;
    bool failed = false;
    {
        QMutexLocker lock(&threadStartMutex);
        // Tasks queued to a pool whose every thread is one that never started wait for good.
        const int lost = lostPoolThreads(pool);
        if (lost > 0 && lost >= pool.maxThreadCount()) {
            if (reason) {
                try {
                    *reason = QStringLiteral("no thread of its pool could be started");
                } catch (const std::bad_alloc&) {
                }
            }
            return false;
        }
        // A pool starts the thread a task needs inside start(), in this thread: a refusal
        // shows here as Qt's message.
        threadStartReason = &why;
        threadStartFailedSeen = &failed;
        threadStartForward = qInstallMessageHandler(threadStartHandler);
        bool taken = true;
        try {
            pool.start(std::move(task));
        } catch (const std::bad_alloc&) {
            taken = false;
        }
        qInstallMessageHandler(threadStartForward.load());
        threadStartReason = nullptr;
        threadStartFailedSeen = nullptr;
        try {
            if (!taken) {
                why = QString::fromLocal8Bit(std::strerror(ENOMEM));
                failed = true;
            } else if (failed) {
                countLostPoolThread(pool);
            }
        } catch (const std::bad_alloc&) {
            // The task is lost all the same; only the count or the reason is.
            failed = true;
        }
    }
    if (!failed)
        return true;
    threadStartFailed(QString(), why, reason, true);
    return false;
}

int KThreadStart::lostPoolThreads(const QThreadPool& pool)
{
    LostPoolThreads& lost = lostPoolThreadsOf();
    QMutexLocker lock(&lost.mutex);
    return lost.counts.value(&pool, 0);
}

QString KThreadStart::failureMessage(const QString& what, const QString& reason)
{
    QString message
        = QStringLiteral("%1 cannot start: the system could not start a thread for it (%2).").arg(what, reason);
    const auto isError = [&reason](int error) { return reason == QString::fromLocal8Bit(std::strerror(error)); };
    if (isError(EAGAIN) || isError(ENOMEM))
        message += QStringLiteral(" Most likely the memory is exhausted (no room is left for the thread's stack): "
                                  "save and close the data you no longer need, then try again.");
    return message;
}

int KThreadStart::failedStarts()
{
    return threadStartFailures.load();
}

KThreadStart::RefusedStarts::RefusedStarts(std::function<bool(const QString&)> refuse, int error)
{
    QMutexLocker lock(&threadStartMutex);
    threadStartRefuse = std::move(refuse);
    threadStartRefusing = true;
    threadStartRefusalError = error;
    threadStartRefused = 0;
}

KThreadStart::RefusedStarts::~RefusedStarts()
{
    QMutexLocker lock(&threadStartMutex);
    threadStartRefuse = nullptr;
    threadStartRefusing = false;
    threadStartRefusalError = 0;
}

int KThreadStart::RefusedStarts::refused() const
{
    return threadStartRefused.load();
}
