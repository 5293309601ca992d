#if defined(CORVANE_TEST_PROGRAM_APPLICATION)
// The user interface's tests run under the program's own application object.
#include "gui/CorvaneApp/KuiCorvaneMain.h"
using TestApplication = KuiCorvaneApplication;
#elif defined(CORVANE_TEST_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "processor/KHdfReadGuard.h"
#include "data/KMetaTypes.h"
#include "util/KProcessors.h"
#include "util/KSafeWrite.h"

#include <QThreadPool>

#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Qt's platform plug-in and font set-up keep process-lifetime allocations that
// LeakSanitizer reports at exit; they are not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Gui.so\nleak:libQt5Widgets.so\nleak:libQt5Core.so\nleak:libqoffscreen.so\nleak:libfontconfig.so\n";
}
#endif

// Tests run with a Qt application object so that signals, threads and images work
// as in the program; the offscreen platform keeps them independent of a display.
int main(int argc, char** argv)
{
    // As in the program: saves tested under a file size limit fail instead of ending the run.
    ignoreFileSizeSignal();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    // As in the program: Qt's pool has one thread for each processor the process may run on.
    QThreadPool::globalInstance()->setMaxThreadCount(KProcessors::usable());
    registerCorvaneMetaTypes();
#ifdef CORVANE_PROBE_PROGRAM
    setHdfProbeProgram(QStringLiteral(CORVANE_PROBE_PROGRAM));
    // The file check's wall-clock limits (10 s for a pixel type) are the program's answer to a
    // child that never ends; a sanitized child on a loaded machine can take longer than that to
    // answer. Tests give the check the generous wait instead, and the tests of those limits set
    // their own, with a child that never answers in time.
    KHdfProbeLimits generous;
    generous.wallMs = testsupport::kGenerousWaitMs;
    setHdfProbeLimits(generous);
#endif
    const int result = RUN_ALL_TESTS();
    // A test that had the system refuse the global pool's threads leaves the pool counting
    // threads that never started: its end with the process would wait for them for ever, so
    // the process ends without it, as the program does after its bounded wait.
    if (testsupport::globalPoolThreadsRefused()) {
        std::fflush(nullptr);
        ::_exit(result);
    }
    return result;
}
