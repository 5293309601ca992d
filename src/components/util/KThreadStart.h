#ifndef KTHREADSTART_H
#define KTHREADSTART_H

#include <QString>
#include <QThread>

#include <functional>
#include <thread>

class QThreadPool;

// Starting the threads that runs and their frame paths depend on. The system may refuse a new
// thread (no address space left for its stack, too many threads): QThread::start then only
// prints "QThread::start: Thread creation error (...)" and leaves the thread neither running
// nor finished, with no signal, so that whatever waits for it waits for good. Every such start
// goes through here, which tells the refusal and its cause, so that the run ends in error
// instead and the next run finds its system free.
namespace KThreadStart {

// Starts thread; true when it runs (or has already run to its end). Otherwise false, logged,
// with the system's reason ("Resource temporarily unavailable") in *reason.
bool start(QThread& thread, QThread::Priority priority = QThread::InheritPriority, QString* reason = nullptr);

// Runs body in a new std::thread moved into thread (which must not be joinable); the same
// result. name is what the log and RefusedStarts call it.
bool start(std::thread& thread, const QString& name, std::function<void()> body, QString* reason = nullptr);

// Hands task to pool: true when the pool took it, to run at once or after the tasks before it
// (its threads serve its queue). False, logged with the cause in *reason, when no thread of
// the pool will ever run it: the system refused the thread the pool started for it (Qt then
// keeps the task with a thread that never runs, says so only in a warning, and counts that
// thread as busy for good), or every thread the pool counts is such a thread. The caller then
// runs the task itself or gives it up.
bool startOnPool(QThreadPool& pool, std::function<void()> task, QString* reason = nullptr);

// Threads that pool counts for good although the system never started them.
int lostPoolThreads(const QThreadPool& pool);

// What a run says when its thread could not start: "<what> cannot start: the system could
// not start a thread for it (<reason>)." When the reason is the system's text for EAGAIN or
// ENOMEM ("Resource temporarily unavailable", "Cannot allocate memory"), which tells a user
// nothing, the likely cause follows: " Most likely the memory is exhausted (no room is left
// for the thread's stack): save and close the data you no longer need, then try again." A
// limit on the threads gives EAGAIN as well, but that limit is rarely reached, the memory
// often (after a run that took it to its end).
QString failureMessage(const QString& what, const QString& reason);

// Threads the starts above could not start, since the process began.
int failedStarts();

// While one lives, every start above whose thread name refuse(name) accepts fails as the
// system's refusal makes it fail: a QThread is started with a stack size the system refuses
// (Qt's own failure, neither running nor finished, no signal), a std::thread is not made. The
// name of a QThread is its object name, else its class name. The reason told is the system's
// text for error when it is not 0 (EAGAIN: a thread whose stack the memory cannot hold), else
// Qt's for the QThread ("Invalid argument") and EAGAIN's for the std::thread. For the tests;
// one at a time.
class RefusedStarts
{
public:
    explicit RefusedStarts(std::function<bool(const QString& name)> refuse = {}, int error = 0);
    ~RefusedStarts();
    RefusedStarts(const RefusedStarts&) = delete;
    RefusedStarts& operator=(const RefusedStarts&) = delete;
    // Starts refused so far.
    int refused() const;
};

} // namespace KThreadStart

#endif // KTHREADSTART_H
