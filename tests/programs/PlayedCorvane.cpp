// The program as it starts and ends (runCorvane), with what a test plays in place of the system
// where the system cannot be made to do it:
// - CORVANE_PLAYED_ADDRESS_LIMIT (bytes): the address-space limit the program bounds its threads
//   to, in place of its own (none can be set on a sanitized program: the sanitizer maps terabytes
//   of shadow memory at its start);
// - CORVANE_REFUSE_A_POOL_THREAD=1: a thread of Qt's pool that the system refused, as when its
//   memory or threads have run out (Qt counts it as busy for good).
#include "gui/CorvaneApp/KuiCorvaneMain.h"
#include "util/KThreadStart.h"

#include <QThreadPool>

int main(int argc, char** argv)
{
    bool played = false;
    const qint64 limit = qEnvironmentVariable("CORVANE_PLAYED_ADDRESS_LIMIT").toLongLong(&played);
    if (qEnvironmentVariableIntValue("CORVANE_REFUSE_A_POOL_THREAD") == 1) {
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->setStackSize(1); // a stack size the system does not take: the thread's start fails
        KThreadStart::startOnPool(*pool, [] {});
        pool->setStackSize(0);
    }
    return runCorvane(argc, argv, played ? limit : -2);
}
