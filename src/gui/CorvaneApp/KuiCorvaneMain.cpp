#include "KuiCorvaneMain.h"

#include "KuiCorvaneApp.h"
#include "KuiDataMgr.h"
#include "KuiTerminationSignals.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"
#include "util/KPoolTask.h"
#include "util/KProcessors.h"
#include "util/KSafeWrite.h"
#include "util/KSystemMemory.h"
#include "util/KThreadStart.h"

#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <new>
#include <unistd.h>

namespace {

// Longest wait, at the end, for the tasks still on Qt's thread pool.
constexpr int kPoolEndWaitMs = 30000;

} // namespace

bool KuiCorvaneApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        KuiCorvaneApp* app = KuiCorvaneApp::instance();
        KuiDataMgr* dataMgr = app ? app->dataMgr() : nullptr;
        // The memory held for later is the user interface's to give.
        if (dataMgr && QThread::currentThread() == thread()) {
            dataMgr->eventRanOutOfMemory();
        } else {
            try {
                KLOG_FAILURE(QStringLiteral("Not enough memory was left to handle an event; it was lost"));
            } catch (const std::bad_alloc&) {
            }
        }
        return false;
    }
}

int runCorvane(int argc, char** argv, qint64 addressSpaceLimit)
{
    // Under an address-space limit the C library's heaps for each thread and the threads'
    // stacks would take the space the data needs; bounded before any other thread starts.
    const KSystemMemory::ThreadBounds bounds = KSystemMemory::boundThreadsToAddressLimit(addressSpaceLimit);
    // Qt sizes its pool from the machine's processors; a process kept to fewer of them (a
    // cpuset, taskset) runs one thread for each of those it may run on, as the program's own
    // pools do, before any task reaches the pool.
    QThreadPool::globalInstance()->setMaxThreadCount(KProcessors::usable());
    ignoreFileSizeSignal();
    KuiCorvaneApplication app(argc, argv);
    parseCommandLine(app.arguments());
    // Told to end (logout, kill, Ctrl+C in the terminal), the program ends as File > Exit
    // ends it, without questions; the workspace is saved below. Installed first, so that a
    // signal during the start waits for the event loop instead of killing the program.
    KuiTerminationSignals termination;
    KuiCorvaneApp::createInstance();
    KuiCorvaneApp::instance()->init();
    // The limit bounded to; the heaps' bound where the allocator took it (one of its own, as a
    // sanitizer's, keeps no heaps for the threads to bound).
    if (bounds.heaps > 0 || bounds.stackBytes > 0)
        KLog::instance()->log(1, QStringLiteral("An address-space limit of %1 is set: the C library keeps %2 for "
                                                "the threads, and a new thread's stack takes %3.")
                                     .arg(KSystemMemory::sizeText(bounds.limit))
                                     .arg(bounds.heaps > 0 ? QStringLiteral("at most %1 heap(s)").arg(bounds.heaps)
                                                           : QStringLiteral("its own count of heaps"))
                                     .arg(bounds.stackBytes > 0 ? KSystemMemory::sizeText(bounds.stackBytes)
                                                                : QStringLiteral("the system's default")));
    // Memory for the closing rescue, which must still write the unsaved cubes after a run has
    // taken the memory to its limit.
    if (!KSystemMemory::keepReserve(KSystemMemory::kRescueReserveBytes))
        KLOG_FAILURE(QStringLiteral("No memory could be kept for saving the unsaved data when told to end"));
    QObject::connect(&termination, &KuiTerminationSignals::sigTerminationRequested, KuiCorvaneApp::instance(),
                     &KuiCorvaneApp::slotCloseWithoutQuestions);
    QObject::connect(KuiCorvaneApp::instance(), &KuiCorvaneApp::sigClosedWithoutQuestions, &app,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    KuiCorvaneApp::instance()->show();
    app.exec();
    // A closing without questions that could not keep everything ends the program with a code
    // of its own, however it ends below.
    const int exitCode = KuiCorvaneApp::instance()->exitCode();
    KuiCorvaneApp::deleteInstance();
    // The application's end waits without a limit for Qt's thread pool, which counts for good
    // a pool thread the system could not start (its memory or threads exhausted), although no
    // task of the program waits for such a thread (the task is run by whoever waits for it).
    // So the tasks of the threads that run are waited for, with a bound; then, when the pool
    // still counts a thread (one that never started, or a task that did not end), everything is
    // saved or let go by now, and the process ends without the application's own wait.
    QThreadPool* pool = QThreadPool::globalInstance();
    const bool ended = KPoolTask::waitForStartedThreads(*pool, kPoolEndWaitMs);
    if (!ended || KThreadStart::lostPoolThreads(*pool) > 0) {
        if (!ended)
            KLOG_FAILURE(QStringLiteral("A task of the thread pool did not end: Corvane ends without waiting for it"));
        else
            KLog::instance()->log(1, QStringLiteral("%1 thread(s) of the thread pool never started: Corvane ends "
                                                    "without waiting for them")
                                         .arg(KThreadStart::lostPoolThreads(*pool)));
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    return exitCode;
}
