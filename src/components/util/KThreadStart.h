#ifndef KTHREADSTART_H
#define KTHREADSTART_H

#include <QString>
#include <QThread>

#include <functional>
#include <thread>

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

// What a run says when its thread could not start: "<what> cannot start: the system could
// not start a thread for it (<reason>)."
QString failureMessage(const QString& what, const QString& reason);

// Threads the starts above could not start, since the process began.
int failedStarts();

// While one lives, every start above whose thread name refuse(name) accepts fails as the
// system's refusal makes it fail: a QThread is started with a stack size the system refuses
// (Qt's own failure, neither running nor finished, no signal), a std::thread is not made. The
// name of a QThread is its object name, else its class name. For the tests; one at a time.
class RefusedStarts
{
public:
    explicit RefusedStarts(std::function<bool(const QString& name)> refuse = {});
    ~RefusedStarts();
    RefusedStarts(const RefusedStarts&) = delete;
    RefusedStarts& operator=(const RefusedStarts&) = delete;
    // Starts refused so far.
    int refused() const;
};

} // namespace KThreadStart

#endif // KTHREADSTART_H
