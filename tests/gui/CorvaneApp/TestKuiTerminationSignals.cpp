#include "gui/CorvaneApp/KuiTerminationSignals.h"
#include "gui/data-viewer/DataWindowFixture.h"

#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/variable/KuiSeqVar.h"
#include "description/KcDataConverter.h"
#include "devices/camera/KcCamFactory.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/system/KuiSystemMgr.h"
#include "processor/KDataFileLocks.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "system/proxy/KcSystemClaim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The shipped simulated camera's system connected for the life of the object, with its claim.
struct ConnectedCamera
{
    ConnectedCamera()
    {
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        const QList<KcComponentId> systems =
            KcDataConverter::listSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml");
        QString message;
        if (systems.size() == 1 && KuiSystemMgr::instance()->addSystem(systems.first(), nullptr, &message) == 0)
            claim = KuiSystemMgr::instance()->claimOf(systems.first());
    }
    ~ConnectedCamera()
    {
        claim.reset();
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
    }
    ConnectedCamera(const ConnectedCamera&) = delete;
    ConnectedCamera& operator=(const ConnectedCamera&) = delete;

    QSharedPointer<KcSystemClaim> claim;
};

// A graph window's contents: one spectrum of three points.
KuiGraphContainer* graphOfOneSpectrum()
{
    KcSpectrumPtr spectrum(new KcSpectrum(QVector<QPointF> {{400, 1}, {500, 2}, {600, 3}}));
    spectrum->setName("spectrum");
    KuiGraphData* curve = nullptr;
    KuiGraphData::create(spectrum, &curve);
    auto* graph = new KuiGraphContainer;
    graph->append(curve);
    return graph;
}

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
    EXPECT_EQ(app->exitCode(), 0);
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
    EXPECT_EQ(app->exitCode(), 0);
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
    EXPECT_EQ(app->exitCode(), 0);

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

// What the rescue kept decides the code the program ends with: 0 when it wrote everything it
// had to, or had nothing to write; KuiCorvaneApp::kDataDiscardedExitCode as soon as it
// discarded anything (a file that could not be written whole, a data folder that cannot be
// made, a graph, which it never writes), or went without what a run that did not stop in time
// was still to hand over, or without a save still writing when the wait for it ended; each
// named in the log, which gives the code too.
TEST_F(DataWindowTest, TheRescueEndsWithACodeThatSaysWhetherItKeptEverything)
{
    enum class Unsaved { Nothing, Cube, Image, Graph, Sequence, RunNotStopping, SaveStillWriting };
    enum class Fault { None, NoDataFolder, FileTooLarge };
    const struct {
        const char* what;
        Unsaved unsaved;
        Fault fault;
        bool lost;
        bool discarded; // logged as discarded
    } rows[] = {
        {"nothing unsaved", Unsaved::Nothing, Fault::None, false, false},
        {"nothing unsaved, no data folder", Unsaved::Nothing, Fault::NoDataFolder, false, false},
        {"a cube written", Unsaved::Cube, Fault::None, false, false},
        {"an image written", Unsaved::Image, Fault::None, false, false},
        {"a sequence written", Unsaved::Sequence, Fault::None, false, false},
        {"a cube whose file is too large", Unsaved::Cube, Fault::FileTooLarge, true, true},
        {"an image whose file is too large", Unsaved::Image, Fault::FileTooLarge, true, true},
        {"a cube, no data folder", Unsaved::Cube, Fault::NoDataFolder, true, true},
        {"a sequence, no data folder", Unsaved::Sequence, Fault::NoDataFolder, true, true},
        {"a graph, never written", Unsaved::Graph, Fault::None, true, true},
        {"a run that did not stop in time", Unsaved::RunNotStopping, Fault::None, true, false},
        {"a save still writing when the wait for it ended", Unsaved::SaveStillWriting, Fault::None, true, false},
    };
    // The cube and the image take 2 MiB each: the disk fills halfway through their files.
    constexpr qint64 kFileSizeLimit = 256 * 1024;
    testsupport::TableWaits waits;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        QString dataHome = data.path();
        if (row.fault == Fault::NoDataFolder) {
            // A regular file where the data folder's parent should be: no folder can be made.
            dataHome = data.filePath("not-a-folder");
            QFile file(dataHome);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const testsupport::ScopedEnvironment home("XDG_DATA_HOME", dataHome.toLocal8Bit());
        KuiCorvaneApp* app = KuiCorvaneApp::instance();
        // A run on the shipped simulated camera that does nothing when asked to stop, holding its
        // system until the row lets it go; the wait for it, shortened, runs out.
        std::unique_ptr<ConnectedCamera> camera;
        QSharedPointer<KcSystemLease> notStopping;
        const KuiCorvaneApp::RunsEndWait runsWait(200);
        // A graph's save, its file held back from the HDF5 library until the row lets it go; its
        // window closed meanwhile, so that the rescue has nothing of its own to keep.
        std::unique_ptr<QMutexLocker> fileHeld;
        switch (row.unsaved) {
        case Unsaved::Nothing:
            break;
        case Unsaved::Cube:
            manager->newCubeWindow(cube(256, 256, 16, "lost", KcCube::FileNew));
            break;
        case Unsaved::Image:
            manager->newCubeWindow(cube(1024, 1024, 1, "lost", KcCube::FileNew));
            break;
        case Unsaved::Graph:
            manager->newGraphWindow(graphOfOneSpectrum());
            break;
        case Unsaved::Sequence:
            app->sequencerDock()->editor(0)->slotAddVariable(KuiSeqVar("lost", 1.0));
            ASSERT_TRUE(app->sequencerDock()->editor(0)->isModified());
            break;
        case Unsaved::RunNotStopping:
            camera = std::make_unique<ConnectedCamera>();
            ASSERT_TRUE(camera->claim);
            notStopping = camera->claim->tryClaim("Acquisition 'stuck'", [] {});
            ASSERT_TRUE(notStopping);
            break;
        case Unsaved::SaveStillWriting: {
            const QString path = data.filePath("graph.h5");
            KuiGraphContainer* graph = graphOfOneSpectrum();
            graph->setFilePath(path);
            graph->setFileState(1);
            const int id = manager->newGraphWindow(graph);
            fileHeld = std::make_unique<QMutexLocker>(&hdfMutex);
            app->processorWorker()->slotSave(id);
            ASSERT_EQ(app->processorWorker()->runningSaves(), 1);
            manager->mdiChildById(id)->setAskOnClose(false);
            closeAndSettle(id);
            ASSERT_EQ(manager->mdiChildById(id), nullptr);
            // The wait for the saves ends at once, as one that ran out of its time.
            manager->setSaveHandlers([](int) { return false; }, [] {});
            break;
        }
        }
        const int logBefore = testsupport::readFile(logPath()).size();
        QSignalSpy closed(app, &KuiCorvaneApp::sigClosedWithoutQuestions);
        {
            std::unique_ptr<testsupport::FileSizeLimit> limit;
            if (row.fault == Fault::FileTooLarge) {
                limit = std::make_unique<testsupport::FileSizeLimit>(kFileSizeLimit);
                ASSERT_TRUE(limit->isSet());
            }
            app->slotCloseWithoutQuestions(SIGTERM);
            ASSERT_TRUE(waits.until([&] { return closed.count() == 1; })) << "the window's close without questions";
        }
        // The run and the save let go: they end, and the next row starts without them.
        notStopping.reset();
        fileHeld.reset();
        ASSERT_TRUE(waits.until([&] { return app->processorWorker()->runningSaves() == 0; }))
            << "the held save's end, let go";
        camera.reset();
        EXPECT_EQ(app->exitCode(), row.lost ? KuiCorvaneApp::kDataDiscardedExitCode : 0);
        const QString log = QString::fromUtf8(testsupport::readFile(logPath()).mid(logBefore));
        EXPECT_EQ(log.contains("was discarded"), row.discarded) << log.toStdString();
        EXPECT_EQ(log.contains("A run did not stop in time: the closing goes on under it."),
                  row.unsaved == Unsaved::RunNotStopping)
            << log.toStdString();
        EXPECT_EQ(log.contains(QString("Closing without questions: 1 item(s) could not be kept; Corvane ends with "
                                       "exit code %1.")
                                   .arg(KuiCorvaneApp::kDataDiscardedExitCode)),
                  row.lost)
            << log.toStdString();
        if (row.fault == Fault::FileTooLarge) {
            EXPECT_TRUE(log.contains("File too large")) << log.toStdString();
        }
        // The next row's window, made as at start-up.
        closeWindow();
        manager = openWindow()->dataMgr();
        KuiCorvaneApp::instance()->show();
    }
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
