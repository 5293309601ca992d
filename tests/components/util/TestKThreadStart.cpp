// Starting the threads runs depend on when the system refuses a new thread: Qt's own failure
// (a thread neither running nor finished, no signal, only a warning) is told with its cause,
// and the process's message handler stays in place.

#include "util/KThreadStart.h"

#include "TestSupport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

namespace {

// The messages the handler in place during a test received.
QMutex threadStartTestMutex;
QStringList threadStartTestMessages;

void threadStartTestHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&threadStartTestMutex);
    threadStartTestMessages << message;
}

class ThreadStartTest : public ::testing::Test
{
protected:
    ThreadStartTest() : previous(qInstallMessageHandler(threadStartTestHandler))
    {
        QMutexLocker lock(&threadStartTestMutex);
        threadStartTestMessages.clear();
    }
    ~ThreadStartTest() override { qInstallMessageHandler(previous); }

    QStringList messages() const
    {
        QMutexLocker lock(&threadStartTestMutex);
        return threadStartTestMessages;
    }

    QtMessageHandler previous;
};

class ThreadStartProbe : public QThread
{
public:
    void run() override { ran = true; }
    std::atomic<bool> ran{false};
};

// A thread the system refuses, by the tests' seam (for the thread of that name only) and by
// a stack size the system does not take: the start says so with Qt's cause, the thread is
// neither running nor finished, and the handler in place still gets Qt's warning and stays in
// place. The same thread starts once the system takes it.
TEST_F(ThreadStartTest, ARefusedStartIsToldWithItsCause)
{
    const char* const invalid
        = "The acquisition cannot start: the system could not start a thread for it (Invalid argument).";
    // The system's word for a stack the memory cannot hold tells a user nothing: memory is named.
    const char* const noStack = "The acquisition cannot start: the system could not start a thread for it (Resource "
                                "temporarily unavailable). Most likely the memory is exhausted (no room is left for "
                                "the thread's stack): save and close the data you no longer need, then try again.";
    const struct {
        const char* what;
        bool seam;
        uint stackSize;
        int error;
        const char* reason;
        const char* message;
    } cases[] = {
        {"refused by the seam", true, 0, 0, "Invalid argument", invalid},
        {"refused by the seam for want of memory", true, 0, EAGAIN, "Resource temporarily unavailable", noStack},
        {"a stack the system refuses", false, 1, 0, "Invalid argument", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadStartProbe thread;
        thread.setObjectName("Probe");
        thread.setStackSize(c.stackSize);
        const int failedBefore = KThreadStart::failedStarts();
        QString reason;
        {
            std::unique_ptr<KThreadStart::RefusedStarts> refused;
            if (c.seam)
                refused = std::make_unique<KThreadStart::RefusedStarts>(
                    [](const QString& name) { return name == "Probe"; }, c.error);
            ThreadStartProbe other;
            other.setObjectName("Other");
            EXPECT_TRUE(KThreadStart::start(other)) << "only the thread of that name is refused";
            EXPECT_TRUE(other.wait(testsupport::kGenerousWaitMs));
            EXPECT_FALSE(KThreadStart::start(thread, QThread::InheritPriority, &reason));
            if (refused) {
                EXPECT_EQ(refused->refused(), 1);
            }
        }
        EXPECT_EQ(reason.toStdString(), c.reason);
        EXPECT_FALSE(thread.isRunning());
        EXPECT_FALSE(thread.isFinished());
        EXPECT_FALSE(thread.ran.load());
        EXPECT_EQ(KThreadStart::failedStarts(), failedBefore + 1);
        EXPECT_EQ(messages().filter("QThread::start: ").size(), 1) << messages().join(" / ").toStdString();
        EXPECT_EQ(qInstallMessageHandler(threadStartTestHandler), threadStartTestHandler);
        EXPECT_EQ(KThreadStart::failureMessage("The acquisition", reason).toStdString(), c.message);

        thread.setStackSize(0);
        ASSERT_TRUE(KThreadStart::start(thread, QThread::InheritPriority, &reason));
        ASSERT_TRUE(thread.wait(testsupport::kGenerousWaitMs));
        EXPECT_TRUE(thread.ran.load());
        QMutexLocker lock(&threadStartTestMutex);
        threadStartTestMessages.clear();
    }
}

// A std::thread the system refuses: the start says why (memory named as the likely cause
// when the system's word tells a user nothing), nothing runs, the thread is left unjoinable;
// once the system takes it the body runs.
TEST_F(ThreadStartTest, ARefusedStandardThreadIsTold)
{
    const struct {
        int error;
        const char* reason;
        bool memoryNamed;
    } cases[] = {
        {0, "Resource temporarily unavailable", true},
        {ENOMEM, "Cannot allocate memory", true},
        {EPERM, "Operation not permitted", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::atomic<int> runs{0};
        std::thread thread;
        QString reason;
        {
            KThreadStart::RefusedStarts refused({}, c.error);
            EXPECT_FALSE(KThreadStart::start(thread, "Turner", [&runs] { ++runs; }, &reason));
            EXPECT_EQ(refused.refused(), 1);
        }
        EXPECT_EQ(reason.toStdString(), c.reason);
        EXPECT_EQ(KThreadStart::failureMessage("The turner", reason).toStdString(),
                  QString("The turner cannot start: the system could not start a thread for it (%1).%2")
                      .arg(c.reason,
                           c.memoryNamed ? " Most likely the memory is exhausted (no room is left for the thread's "
                                           "stack): save and close the data you no longer need, then try again."
                                         : "")
                      .toStdString());
        EXPECT_FALSE(thread.joinable());
        ASSERT_TRUE(KThreadStart::start(thread, "Turner", [&runs] { ++runs; }, &reason));
        thread.join();
        EXPECT_EQ(runs.load(), 1);
    }
}

// A pool whose threads the system refuses: each start that needs a new thread is told with
// Qt's cause and counted, and its task never runs; once the pool counts nothing but such
// threads, a task is no longer handed to it (it would wait in its queue for good). Given room
// and threads again, the pool runs a new task and nothing it was refused.
TEST_F(ThreadStartTest, APoolThreadTheSystemRefusesIsToldAndCounted)
{
    // Left to the process's end: it counts threads that never started.
    auto* refusing = new QThreadPool;
    refusing->setMaxThreadCount(2);
    refusing->setStackSize(1);
    std::atomic<int> runs{0};
    const int failedBefore = KThreadStart::failedStarts();
    const struct {
        const char* what;
        const char* reason;
        int lost;
    } steps[] = {
        {"a first thread refused", "Invalid argument", 1},
        {"a second thread refused", "Invalid argument", 2},
        {"no thread left that runs", "no thread of its pool could be started", 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        QString reason;
        EXPECT_FALSE(KThreadStart::startOnPool(*refusing, [&runs] { ++runs; }, &reason));
        EXPECT_EQ(reason.toStdString(), step.reason);
        EXPECT_EQ(KThreadStart::lostPoolThreads(*refusing), step.lost);
        EXPECT_EQ(messages().filter("QThread::start: ").size(), step.lost);
    }
    EXPECT_EQ(KThreadStart::failedStarts(), failedBefore + 2);
    EXPECT_EQ(qInstallMessageHandler(threadStartTestHandler), threadStartTestHandler);

    // A task handed to the pool while it had no thread that runs would now get the new thread
    // first, before the task started after it.
    refusing->setStackSize(0);
    refusing->setMaxThreadCount(3);
    std::atomic<bool> last{false};
    EXPECT_TRUE(KThreadStart::startOnPool(*refusing, [&] {
        ++runs;
        last = true;
    }));
    ASSERT_TRUE(testsupport::waitUntil([&last] { return last.load(); }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(KThreadStart::lostPoolThreads(*refusing), 2);

    QThreadPool working;
    working.setMaxThreadCount(2);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(KThreadStart::startOnPool(working, [&runs] { ++runs; }));
    EXPECT_TRUE(working.waitForDone(testsupport::kGenerousWaitMs));
    EXPECT_EQ(runs.load(), 6);
    EXPECT_EQ(KThreadStart::lostPoolThreads(working), 0);
}

} // namespace
