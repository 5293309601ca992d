#include "gui/CorvaneApp/KuiTerminationSignals.h"
#include "gui/data-viewer/DataWindowFixture.h"

#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The signal reaches the event loop as a Qt signal, never more than once per handler, and the
// dispositions it replaced come back with the object.
TEST(TerminationSignals, EachSignalReachesTheEventLoopOnce)
{
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        ASSERT_EQ(::sigaction(number, nullptr, &before), 0);
        {
            KuiTerminationSignals termination;
            ASSERT_TRUE(termination.isInstalled());
            KuiTerminationSignals second; // one per process
            EXPECT_FALSE(second.isInstalled());
            QSignalSpy requested(&termination, &KuiTerminationSignals::sigTerminationRequested);
            ASSERT_EQ(::raise(number), 0); // handled: the test process goes on
            ASSERT_TRUE(requested.wait(testsupport::kGenerousWaitMs)) << number;
            ASSERT_EQ(requested.count(), 1);
            EXPECT_EQ(requested.first().first().toInt(), number);
        }
        struct sigaction after {};
        ASSERT_EQ(::sigaction(number, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << number;
    }
}

// Ctrl+C pressed twice (or a logout's SIGTERM after it): once the event loop has taken the first
// signal, a second one neither ends the process nor is lost; it reaches the event loop too.
TEST(TerminationSignals, ARepeatedSignalReachesTheEventLoopInsteadOfEndingTheProgram)
{
    const struct {
        int first;
        int second;
    } cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGTERM}, {SIGHUP, SIGHUP}, {SIGINT, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        KuiTerminationSignals termination;
        ASSERT_TRUE(termination.isInstalled());
        QSignalSpy requested(&termination, &KuiTerminationSignals::sigTerminationRequested);
        ASSERT_EQ(::raise(c.first), 0);
        ASSERT_TRUE(requested.wait(testsupport::kGenerousWaitMs));
        // Raising it with the default action in place would end this test program.
        struct sigaction now {};
        ASSERT_EQ(::sigaction(c.second, nullptr, &now), 0);
        ASSERT_NE(now.sa_handler, SIG_DFL);
        ASSERT_EQ(::raise(c.second), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return requested.count() == 2; }, testsupport::kGenerousWaitMs));
        EXPECT_EQ(requested.at(0).at(0).toInt(), c.first);
        EXPECT_EQ(requested.at(1).at(0).toInt(), c.second);
    }
}

// Before the event loop has taken a signal, a repeated one waits as well, for as long as the
// loop may just be busy; when the loop has answered nothing for the limit, it is stuck, and a
// repeated signal ends the program as it would without the handler.
TEST(TerminationSignals, ARepeatedSignalEndsTheProgramOnlyWhenTheEventLoopIsStuck)
{
    {
        KuiTerminationSignals termination(nullptr, 60000);
        ASSERT_TRUE(termination.isInstalled());
        QSignalSpy requested(&termination, &KuiTerminationSignals::sigTerminationRequested);
        ASSERT_EQ(::raise(SIGINT), 0); // the event loop is not run in between
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
        ASSERT_NE(now.sa_handler, SIG_DFL);
        ASSERT_EQ(::raise(SIGINT), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return requested.count() == 2; }, testsupport::kGenerousWaitMs));
    }
    // In a child process of its own: the program started afresh, this case only.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            KuiTerminationSignals termination(nullptr, 50);
            ::raise(SIGTERM);
            ::usleep(200 * 1000);
            ::raise(SIGTERM);
            std::_Exit(0); // not reached
        },
        testing::KilledBySignal(SIGTERM), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// Told to end, the main window closes as File > Exit closes it but asks nothing: every cube not
// saved yet (a new one, one changed since it was read) is written into the application's data
// folder and the log names the file; running saves are waited for.
TEST_F(DataWindowTest, TerminationClosesWithoutQuestionsAndSavesUnsavedCubes)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", data.path().toLocal8Bit());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    KuiTerminationSignals termination;
    ASSERT_TRUE(termination.isInstalled());
    QObject::connect(&termination, &KuiTerminationSignals::sigTerminationRequested, app,
                     &KuiCorvaneApp::slotCloseWithoutQuestions);
    int waits = 0;
    manager->setSaveHandlers([](int) { return true; }, [&] { ++waits; });
    const int result = manager->newCubeWindow(cube(2, 2, 2, "leaf(1)", KcCube::FileNew));
    KcCubePtr edited = cube(2, 2, 2, "scan", KcCube::FileModified);
    edited->setFilePath("/data/scan.h5");
    edited->setFileState(KcCube::FileModified);
    const int modified = manager->newCubeWindow(edited);
    const int onDisk = manager->newCubeWindow(cube(2, 2, 2, "kept", KcCube::FileSaved));
    // Data already on disk gives its memory back before the unsaved data is written: its
    // window goes, and its cube with it, while nothing is written yet.
    QWeakPointer<const KcCube> onDiskCube = manager->imageViewerById(onDisk)->getData().toWeakRef();
    int writtenWhenOnDiskWent = -1;
    bool cubeWentWithWindow = false;
    QObject::connect(manager->imageViewerById(onDisk), &QObject::destroyed, [&] {
        writtenWhenOnDiskWent = QDir(folder).entryList({"*.h5"}, QDir::Files).size();
        cubeWentWithWindow = onDiskCube.isNull();
    });
    questions.clear();

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->isVisible(); }, testsupport::kGenerousWaitMs));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(waits, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(manager->mdiIds().isEmpty());

    const QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    EXPECT_TRUE(log.contains("Signal 15 received: Corvane closes without questions.")) << log.toStdString();
    const QStringList files = QDir(folder).entryList({"*.h5"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    EXPECT_TRUE(files.at(0).startsWith("leaf(1)-")) << files.at(0).toStdString();
    EXPECT_TRUE(files.at(1).startsWith("scan-")) << files.at(1).toStdString();
    EXPECT_TRUE(log.contains(QString("Closing without questions: the unsaved data of '*%1: leaf(1)' was saved to %2.")
                                 .arg(KuiMdiChild::paddedId(result), QDir(folder).filePath(files.at(0)))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QString("Closing without questions: the unsaved data of '*%1: scan' was saved to %2.")
                                 .arg(KuiMdiChild::paddedId(modified), QDir(folder).filePath(files.at(1)))))
        << log.toStdString();
    EXPECT_FALSE(log.contains("discarded")) << log.toStdString();
    EXPECT_FALSE(log.contains("kept")) << log.toStdString();
    EXPECT_EQ(writtenWhenOnDiskWent, 0);
    EXPECT_TRUE(cubeWentWithWindow);
    // What was written reads back as the cube it was.
    KcCubeT<quint16> saved;
    KcProcCubeFileHandler reader;
    ASSERT_EQ(reader.importCube(QDir(folder).filePath(files.at(0)), &saved), 0);
    EXPECT_EQ(saved.getImageCount(), 2);
    manager->setSaveHandlers(nullptr, nullptr);
}

// Told to end beside data already on disk in large planes: the window of that data closes
// first and its planes go to the blocks kept for the next data; they go back to the system
// (with the free memory of the C library's heaps) before the unsaved cube is written, so that
// the file library finds the memory they held, and nothing is kept for later afterwards.
TEST_F(DataWindowTest, TheRescueGivesBackWhatTheWindowsItClosesLeftBeforeItWrites)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", data.path().toLocal8Bit());
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    manager->setSaveHandlers([](int) { return true; }, [] {});
    KPixelBuffer::giveBackKeptBlocks();
    const int unsaved = manager->newCubeWindow(cube(2, 2, 2, "leaf", KcCube::FileNew));
    // Planes of 2 MiB each, large enough to be kept when freed.
    constexpr int kPlanes = 3;
    const int onDisk = manager->newCubeWindow(cube(1024, 1024, kPlanes, "large", KcCube::FileSaved));
    size_t keptWhenOnDiskWent = 0;
    QObject::connect(manager->imageViewerById(onDisk), &QObject::destroyed,
                     [&] { keptWhenOnDiskWent = KPixelBuffer::keptBytes(); });
    questions.clear();

    app->slotCloseWithoutQuestions(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->isVisible(); }, testsupport::kGenerousWaitMs));
    EXPECT_TRUE(questions.isEmpty());
    // The planes the window held alone (the picture shown may hold one a little longer).
    EXPECT_GE(keptWhenOnDiskWent, size_t(kPlanes - 1) * 1024 * 1024 * sizeof(quint16)) << "the planes were not kept";
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);

    const QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    const int givenBack = log.indexOf(QRegularExpression("Closing without questions: the memory of the closed windows was "
                                                         "given back \\([4-6]\\.0 MiB of freed pixel blocks"));
    const int saved = log.indexOf(
        QString("Closing without questions: the unsaved data of '*%1: leaf' was saved to ").arg(KuiMdiChild::paddedId(unsaved)));
    ASSERT_GE(saved, 0) << log.toStdString();
    EXPECT_GE(givenBack, 0) << log.toStdString();
    EXPECT_LT(givenBack, saved) << log.toStdString();
    manager->setSaveHandlers(nullptr, nullptr);
}

// The cubes are kept under names nothing holds, as the sequences are: a symbolic link to nothing
// outside the data folder, planted under a cube's name, is not written through, and a file of
// someone's under the next name stays as it was; the cube takes the number after them.
TEST_F(DataWindowTest, ClosingWithoutQuestionsKeepsCubesUnderNamesNothingHolds)
{
    QTemporaryDir data;
    QTemporaryDir outside;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(outside.isValid());
    const testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", data.path().toLocal8Bit());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The names of this second and of the following ones, should the closing run late.
    ASSERT_TRUE(testsupport::holdClosingNames(QDir(folder).filePath("leaf-"), {".h5"}, {"-2.h5"}, outside.path()));
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    manager->setSaveHandlers([](int) { return true; }, [] {});
    const int id = manager->newCubeWindow(cube(2, 2, 2, "leaf", KcCube::FileNew));
    questions.clear();
    app->slotCloseWithoutQuestions(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->isVisible(); }, testsupport::kGenerousWaitMs));
    EXPECT_TRUE(questions.isEmpty());

    const QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    const QRegularExpressionMatch saved =
        QRegularExpression(QRegularExpression::escape(QString("the unsaved data of '*%1: leaf' was saved to ")
                                                          .arg(KuiMdiChild::paddedId(id)))
                           + "(.*)\\.\n")
            .match(log);
    ASSERT_TRUE(saved.hasMatch()) << log.toStdString();
    const QString path = saved.captured(1);
    EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(QDir(folder).filePath("leaf-")) + "\\d{8}-\\d{6}-3\\.h5")
                    .match(path)
                    .hasMatch())
        << path.toStdString();
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    KcCubeT<quint16> read;
    KcProcCubeFileHandler reader;
    ASSERT_EQ(reader.importCube(path, &read), 0);
    EXPECT_EQ(read.getImageCount(), 2);
    EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));
    for (const QString& entry : QDir(folder).entryList({"*-2.h5"}, QDir::Files))
        EXPECT_EQ(testsupport::readFile(QDir(folder).filePath(entry)), QByteArray("theirs")) << entry.toStdString();
    manager->setSaveHandlers(nullptr, nullptr);
}

// The program itself: SIGTERM ends it with code 0 and its workspace saved.
TEST(TerminationSignals, TheProgramEndsInOrderOnSigterm)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = testsupport::programEnvironment(home.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(CORVANE_PROGRAM, {"--logfile=" + home.filePath("corvane.log")});
    ASSERT_TRUE(program.waitForStarted(testsupport::kGenerousWaitMs));
    // The pristine layout is stored while the window is built, after the handlers are in place.
    const QString layout = home.filePath("Quarvo Lab./Corvane V2 Default.conf");
    const QString workspace = home.filePath("Quarvo Lab./Corvane V2.conf");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(layout); }, testsupport::kGenerousWaitMs));
    EXPECT_FALSE(QFile::exists(workspace));
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(testsupport::kGenerousWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(workspace));
    const QString log = QString::fromUtf8(testsupport::readFile(home.filePath("corvane.log")));
    EXPECT_TRUE(log.contains("Signal 15 received")) << log.toStdString();
}

} // namespace
