// The program's own start and end (runCorvane), run as a child process and ended as a user's
// session ends it (SIGTERM): under an address-space limit it bounds its threads' heaps and
// stacks before any thread starts and says so in its log; without one it leaves them as they
// are; its end does not wait for a thread of Qt's pool that the system never started; and its
// exit code tells whether the rescue of that end kept the unsaved data.
#include "TestSupport.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

namespace {

// What a run of the program left: how it ended and its log.
struct ProgramEnd
{
    bool ended = false;
    int exitCode = -1;
    QString log;
};

// Starts program with arguments (the log file appended) and the extra environment variables, in
// a home of its own on the offscreen platform, its data folder there too (or, with
// dataFolderMade false, under a regular file, where none can be made); once its window has
// stored its layout, and its log holds ready when given, ends it with SIGTERM. Each wait is
// bounded: a program that does not start or end fails the case.
ProgramEnd runAndEnd(const QString& program, const QStringList& arguments, const QStringList& extraEnvironment,
                     const QString& ready = QString(), bool dataFolderMade = true)
{
    ProgramEnd end;
    QTemporaryDir home;
    EXPECT_TRUE(home.isValid());
    QProcessEnvironment environment = testsupport::programEnvironment(home.path());
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    if (!dataFolderMade) {
        QFile notAFolder(home.filePath("data"));
        EXPECT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    }
    for (const QString& variable : extraEnvironment)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString logFile = home.filePath("corvane.log");
    process.start(program, arguments + QStringList{"--logfile=" + logFile});
    if (!process.waitForStarted(testsupport::kRunEndWaitMs)) {
        ADD_FAILURE() << "the program did not start: " << process.errorString().toStdString();
        return end;
    }
    // The pristine layout is stored once the window is built, after the start's log lines.
    const QString layout = home.filePath("Quarvo Lab./Corvane V2 Default.conf");
    if (!QTest::qWaitFor([&] { return QFile::exists(layout) || process.state() == QProcess::NotRunning; },
                         testsupport::kRunEndWaitMs)
        || process.state() == QProcess::NotRunning) {
        ADD_FAILURE() << "the program's window did not come, or the program ended before it";
        end.log = QString::fromUtf8(testsupport::readFile(logFile));
        return end;
    }
    if (!ready.isEmpty()
        && !QTest::qWaitFor([&] { return testsupport::readFile(logFile).contains(ready.toUtf8()); },
                            testsupport::kRunEndWaitMs)) {
        ADD_FAILURE() << "the program's log never said \"" << ready.toStdString() << "\"";
    }
    EXPECT_EQ(::kill(pid_t(process.processId()), SIGTERM), 0);
    end.ended = process.waitForFinished(testsupport::kRunEndWaitMs);
    EXPECT_TRUE(end.ended) << "the program did not end";
    if (end.ended && process.exitStatus() == QProcess::NormalExit)
        end.exitCode = process.exitCode();
    end.log = QString::fromUtf8(testsupport::readFile(logFile));
    return end;
}

// The line the program's start writes under a limit of 1.2 GB (1.1 GiB): one heap of the C
// library where its allocator keeps them (a sanitizer's keeps none of its own to bound), and a
// stack of a 512th of the limit for each new thread.
QString boundsLine()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const QString heaps = "its own count of heaps";
#else
    const QString heaps = "at most 1 heap(s)";
#endif
    return "An address-space limit of 1.1 GiB is set: the C library keeps " + heaps
           + " for the threads, and a new thread's stack takes 2.2 MiB.";
}

// True when this process (and so its children) runs under an address-space limit of its own.
bool underAnAddressSpaceLimit()
{
    rlimit limit {};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// A limit played in place of the process's own, as a sanitized program needs: the program
// bounds its threads to it and says so. With the process's own, where there is none, it sets
// nothing and writes no such line. Either way it ends in order.
TEST(TheProgram, BoundsItsThreadsToThePlayedAddressSpaceLimitAndSaysSo)
{
    const struct
    {
        const char* what;
        QStringList environment;
        bool bounded;
    } cases[] = {
        {"a limit of 1.2 GB", {"CORVANE_PLAYED_ADDRESS_LIMIT=1200000000"}, true},
        {"the process's own, none", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.bounded && underAnAddressSpaceLimit())
            continue; // this process's own limit would be the program's
        const ProgramEnd end = runAndEnd(CORVANE_PLAYED_PROGRAM, {}, c.environment);
        EXPECT_EQ(end.exitCode, 0);
        EXPECT_TRUE(end.log.contains("Signal 15 received")) << end.log.toStdString();
        if (c.bounded) {
            EXPECT_TRUE(end.log.contains(boundsLine())) << end.log.toStdString();
        } else {
            EXPECT_FALSE(end.log.contains("An address-space limit")) << end.log.toStdString();
        }
    }
}

// The program itself under a real address-space limit, set by the shell that starts it (as a
// lab's login shell sets one): it starts, bounds its threads, says so, and ends in order. A
// sanitized program cannot run under such a limit.
TEST(TheProgram, RunsUnderARealAddressSpaceLimitWithItsThreadsBounded)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer maps terabytes of shadow memory at its start: no limit can be set";
#else
    if (underAnAddressSpaceLimit())
        GTEST_SKIP() << "this process runs under an address-space limit of its own";
    // 1,200,000,000 bytes, in the KiB the shell counts.
    const ProgramEnd end =
        runAndEnd("/bin/bash", {"-c", "ulimit -v 1171875 && exec \"$0\" \"$@\"", CORVANE_PROGRAM}, {});
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_TRUE(end.log.contains(boundsLine())) << end.log.toStdString();
    EXPECT_TRUE(end.log.contains("Signal 15 received")) << end.log.toStdString();
#endif
}

// A thread of Qt's pool that the system refused: the end does not wait for it (Qt counts it as
// busy for good, and a wait for it ran to its 30 s limit at every such end, then said that a task
// did not end); it says so, and the program ends with code 0 after its orderly end.
// Started on one processor of those this process may run on (as a lab's cpuset or taskset starts
// it), the program gives Qt's global pool one thread, as its own pools have: Qt would size it from
// the machine's processors, and its tasks would then share that one processor with as many more.
TEST(TheProgram, SizesQtsPoolFromTheProcessorsItMayRunOn)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
        ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    const ProgramEnd end = runAndEnd("taskset", {"-c", QString::number(first), CORVANE_PLAYED_PROGRAM},
                                     {"CORVANE_PLAYED_POOL_REPORT=1"}, "Played: Qt's pool has");
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_TRUE(end.log.contains("Played: Qt's pool has 1 thread(s).")) << end.log.toStdString();
}

TEST(TheProgram, ItsEndDoesNotWaitForAPoolThreadThatNeverStarted)
{
    const ProgramEnd end = runAndEnd(CORVANE_PLAYED_PROGRAM, {}, {"CORVANE_REFUSE_A_POOL_THREAD=1"});
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_TRUE(end.log.contains("Signal 15 received")) << end.log.toStdString();
    EXPECT_TRUE(end.log.contains("1 thread(s) of the thread pool never started: Corvane ends without waiting for them"))
        << end.log.toStdString();
    EXPECT_FALSE(end.log.contains("A task of the thread pool did not end")) << end.log.toStdString();
}

// The exit code of an end on SIGTERM tells whether its rescue kept the unsaved data: 0 when the
// cube was written into the data folder, KuiCorvaneApp::kDataDiscardedExitCode when it was
// discarded (its disk full halfway through its file, as under a file-size limit, or no data
// folder to be made), also when the end goes without waiting for Qt's pool.
TEST(TheProgram, ItsExitCodeSaysWhetherTheRescueKeptTheUnsavedData)
{
    const QString discarded = "Closing without questions: the unsaved data of '*001: played' was discarded.";
    const struct
    {
        const char* what;
        bool fileSizeLimit;
        bool dataFolderMade;
        bool poolThreadRefused;
        int exitCode;
        const char* logged;
    } cases[] = {
        {"the cube written", false, true, false, 0, "Closing without questions: the unsaved data of '*001: played' "
                                                    "was saved to "},
        {"the disk full halfway", true, true, false, KuiCorvaneApp::kDataDiscardedExitCode, "File too large"},
        {"no data folder, an end without the pool", false, false, true, KuiCorvaneApp::kDataDiscardedExitCode,
         "1 thread(s) of the thread pool never started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList environment {"CORVANE_PLAYED_UNSAVED_CUBE=1"};
        if (c.poolThreadRefused)
            environment << "CORVANE_REFUSE_A_POOL_THREAD=1";
        // 512 KiB, in the KiB the shell counts: the log and the settings fit, the cube's file not.
        const ProgramEnd end = c.fileSizeLimit
            ? runAndEnd("/bin/bash", {"-c", "ulimit -f 512 && exec \"$0\" \"$@\"", CORVANE_PLAYED_PROGRAM},
                        environment, "Played: an unsaved cube is shown.", c.dataFolderMade)
            : runAndEnd(CORVANE_PLAYED_PROGRAM, {}, environment, "Played: an unsaved cube is shown.",
                        c.dataFolderMade);
        EXPECT_EQ(end.exitCode, c.exitCode) << end.log.toStdString();
        EXPECT_TRUE(end.log.contains(c.logged)) << end.log.toStdString();
        EXPECT_EQ(end.log.contains(discarded), c.exitCode != 0) << end.log.toStdString();
    }
}

} // namespace
