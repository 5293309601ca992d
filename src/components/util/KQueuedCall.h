#ifndef KQUEUEDCALL_H
#define KQUEUEDCALL_H

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <new>
#include <utility>

// A call queued to the thread of a context object, from a thread whose work ends with it (a
// pool task handing back its answer, a frame passed on to another thread's receiver). Queuing
// allocates (the call, its event), which fails once the memory has run out; an exception
// leaving such a thread would end the program, and one swallowed there would leave the
// receiver waiting for an answer that never comes. So the call says whether it was queued,
// and the caller takes its own failure path when it was not.
namespace KQueuedCall {

// Whether a call to context is to fail as one the memory cannot hold (see Refused); false
// but while tests make the memory run out.
bool refused(const QObject* context);

// Queues call (a functor) to context's thread, as QMetaObject::invokeMethod with a queued
// connection does: true once it is queued. False, nothing queued, when the memory could not
// hold it. Never throws std::bad_alloc.
template <typename Call>
bool post(QObject* context, Call&& call)
{
    try {
        if (refused(context))
            throw std::bad_alloc();
        QMetaObject::invokeMethod(context, std::forward<Call>(call), Qt::QueuedConnection);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// While one lives, every post() to a context for which refuse(context) is true fails as a call
// the memory cannot hold fails. refuse is called from the posting threads. For the tests; one
// at a time.
class Refused
{
public:
    explicit Refused(std::function<bool(const QObject* context)> refuse);
    ~Refused();
    Refused(const Refused&) = delete;
    Refused& operator=(const Refused&) = delete;
    // Calls refused so far.
    int count() const;
};

} // namespace KQueuedCall

#endif // KQUEUEDCALL_H
