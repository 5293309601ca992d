// Threads and memory running out under the runs, through the main window on the shipped
// simulated imager in virtual time: a run whose thread the system refuses ends in error with
// the cause (memory named as the likely one when the system's reason tells a user nothing)
// and gives its system back, and the next run works; a stepped run whose memory runs out says
// so and keeps its planes; the window of such a cube is made only after the memory held for
// later went back, the rescue's reserve taken again once the memory allows; a cube whose
// window the memory still cannot hold is kept, named in a box, saved from there or from the
// close question, and written by the closing rescue; told to end, the program gives back the
// memory it keeps before it writes the unsaved cubes, and writes the partial cube with the
// memory still refused; an event whose handling finds no memory is lost, not the program.

#include "MenuAcquisition.h"
#include "ShippedSystemFixture.h"

#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "devices/camera/KcCamera.h"
#include "devices/camera/KcFrameBufferPool.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcSystemClaim.h"
#include "util/KSystemMemory.h"
#include "util/KThreadStart.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <new>

namespace {

constexpr qint64 kMiB = qint64(1) << 20;
// The reserve the tests keep in place of the program's 64 MiB.
constexpr qint64 kTestReserve = 4 * kMiB;

class MemoryExhaustionTest : public ShippedSystemTest
{
protected:
    void SetUp() override
    {
        ShippedSystemTest::SetUp();
        window = connectShipped("SimulatedImager");
        window->show();
        ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        system = KuiSystemMgr::instance()->systemIds().first();
        stepped = componentMenuEntry("Imager", "Hyperspectral acquisition");
        ASSERT_TRUE(stepped);
        dataMgr = window->dataMgr();
        KuiSystemMgr::instance()->getProxy<KcProxyCamera>("ImagerCamera", &camera, nullptr);
        ASSERT_TRUE(camera);
        QObject::connect(camera.data(), &KcProxyCamera::sigImage, &context,
                         [this](KError code, QVector<KCamData>, QSize) { delivered += code == 0 ? 1 : 0; },
                         Qt::DirectConnection);
    }

    void TearDown() override
    {
        noMemory.reset();
        restoreDataFolder();
        answer = nullptr;
        ShippedSystemTest::TearDown();
        KSystemMemory::releaseReserve();
    }

    // Whether a run holds the imager's system.
    bool systemHeld() const
    {
        const QSharedPointer<KcSystemClaim> claim = KuiSystemMgr::instance()->claimOf(system);
        return KuiSystemMgr::instance()->isAnySystemInUse() || (claim && claim->isInUse());
    }

    // Once three frames of the next run have arrived, the frames find no memory (the spare
    // frames none at all, and the failure lines of their helper none either; a spare an earlier
    // run left goes first); with nothingLeft, no pixel allocation at all finds any. Lasts until
    // noMemory is reset. A frame buffer that a window let go of meanwhile serves one more frame
    // without an allocation.
    void refuseFramesAfterThree()
    {
        EXPECT_TRUE(KcFrameBufferPool::waitForSpares(testsupport::kGenerousWaitMs));
        KcFrameBufferPool::releaseSpares();
        delivered = 0;
        noMemory = std::make_unique<KPixelBuffer::RefusedAllocations>([this](size_t) {
            if (nothingLeft.load())
                return true;
            if (QThread::currentThread()->objectName() == "Thread (pooled)") {
                testsupport::refuseNextFailureLine(linesRefused);
                return true;
            }
            return qobject_cast<KcCamera*>(QThread::currentThread()) && delivered.load() >= 3;
        });
    }

    // A stepped run ("short", 460 to 740 nm by 20 nm) that runs out of memory once it has
    // three planes or a few more, in error with its planes (their count in partialPlanes).
    menuacquisition::MenuRun runOutOfMemory(const KuiDataMgr::RefusedCubeWindows* refused = nullptr)
    {
        refuseFramesAfterThree();
        menuacquisition::MenuRun run = menuacquisition::runFromMenu(
            stepped, "short", 460, 740, 20, clock, nullptr, testsupport::kGenerousWaitMs, refused);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.state, KExecState::Error);
        const QRegularExpressionMatch frame
            = QRegularExpression("^Not enough memory for the acquisition: no memory was left for frame ([0-9]+)\\. "
                                 "Save and close the data you no longer need, then try again\\.$")
                  .match(run.message);
        EXPECT_TRUE(frame.hasMatch()) << run.message.toStdString();
        partialPlanes = frame.captured(1).toInt() - 1;
        EXPECT_GE(partialPlanes, 3);
        EXPECT_LE(partialPlanes, 6);
        if (run.cube) {
            EXPECT_EQ(run.cube->getImageCount(), partialPlanes);
        }
        EXPECT_FALSE(systemHeld());
        noMemory.reset();
        return run;
    }

    // A freed plane's block, kept for the next planes.
    static void keepAFreedPlane()
    {
        const int pixels = 1024 * 1024;
        KcImageT<quint16> plane(uninitialisedPixels<quint16>(pixels), KcImageInfo(QSize(1024, 1024), {}));
    }

    // The data folder of the closing rescue, in the test's folder while the test lasts.
    QString useOwnDataFolder()
    {
        savedDataHome = qgetenv("XDG_DATA_HOME");
        dataHomeSet = true;
        qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    void restoreDataFolder()
    {
        if (!dataHomeSet)
            return;
        dataHomeSet = false;
        if (savedDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedDataHome);
    }

    // Told to end (SIGTERM) with every pixel allocation refused; true when it closed in time.
    bool closeOnSignalWithNoMemoryLeft()
    {
        nothingLeft = true;
        refuseFramesAfterThree();
        QSignalSpy closed(window, &KuiCorvaneApp::sigClosedWithoutQuestions);
        window->slotCloseWithoutQuestions(SIGTERM);
        const bool ended = testsupport::waitUntil([&] { return closed.count() == 1; });
        restoreDataFolder();
        noMemory.reset();
        return ended;
    }

    // A partial cube of runOutOfMemory as a file wrote it: its planes, marked "Error".
    static void expectPartialCubeFile(const QString& path, int planes)
    {
        KcCubeT<quint16> written;
        KcProcCubeFileHandler reader;
        ASSERT_EQ(reader.importCube(path, &written), 0) << path.toStdString();
        EXPECT_EQ(written.getImageCount(), planes);
        QString status;
        ASSERT_EQ(written.getInfoString("Cube/AcqStatus", status), 0);
        EXPECT_EQ(status, "Error");
    }

    // The questions asked so far with that title.
    QList<KuiDialogs::Request> questionsTitled(const QString& title) const
    {
        QList<KuiDialogs::Request> found;
        for (const KuiDialogs::Request& request : questions)
            if (request.title == title)
                found << request;
        return found;
    }

    QString log() const { return QString::fromUtf8(testsupport::readFile(logPath())); }

    KuiCorvaneApp* window = nullptr;
    KuiDataMgr* dataMgr = nullptr;
    KcComponentId system;
    QAction* stepped = nullptr;
    QSharedPointer<KcProxyCamera> camera;
    QObject context;
    std::atomic<int> delivered{0};
    std::atomic<bool> nothingLeft{false};
    std::shared_ptr<std::atomic<int>> linesRefused = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<KPixelBuffer::RefusedAllocations> noMemory;
    int partialPlanes = 0;
    QByteArray savedDataHome;
    bool dataHomeSet = false;
};

const QString keptBoxText = "The cube 'short' could not be shown: not enough memory was left for its window.\n\nIt is "
                            "kept, not saved. Save it now, or later when Corvane asks about its unsaved files; told to "
                            "end, Corvane saves it into its data folder.";

// The system refuses the acquisition's thread: the stepped run ends at once in error naming
// that cause, with no cube, and gives the imager back; the same run then completes. The
// reason of a stack the memory cannot hold ("Resource temporarily unavailable") tells a user
// nothing: memory is named as the likely cause.
TEST_F(MemoryExhaustionTest, ARunWhoseThreadTheSystemRefusesEndsInErrorAndTheNextRunWorks)
{
    const struct {
        const char* what;
        int error;
        const char* message;
    } cases[] = {
        {"a thread the system refuses for its stack size", 0,
         "The acquisition cannot start: the system could not start a thread for it (Invalid argument)."},
        {"a thread whose stack the memory cannot hold", EAGAIN,
         "The acquisition cannot start: the system could not start a thread for it (Resource temporarily "
         "unavailable). Most likely the memory is exhausted (no room is left for the thread's stack): save and close "
         "the data you no longer need, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        menuacquisition::MenuRun refused;
        {
            KThreadStart::RefusedStarts noThread([](const QString& name) { return name == "KcSystemAcq"; }, c.error);
            refused = menuacquisition::runFromMenu(stepped, "refused", 500, 540, 20, clock);
            EXPECT_EQ(noThread.refused(), 1);
        }
        ASSERT_TRUE(refused.ended);
        EXPECT_EQ(refused.state, KExecState::Error);
        EXPECT_EQ(refused.message.toStdString(), c.message);
        EXPECT_FALSE(refused.cube);
        EXPECT_FALSE(systemHeld());

        const menuacquisition::MenuRun next = menuacquisition::runFromMenu(stepped, "next", 500, 540, 20, clock);
        ASSERT_TRUE(next.ended);
        EXPECT_EQ(next.state, KExecState::Done) << next.message.toStdString();
        ASSERT_TRUE(next.cube);
        EXPECT_GE(next.cube->getImageCount(), 3);
        EXPECT_FALSE(systemHeld());
    }
}

// Before the window of a cube is made with the memory short (its run ran out of memory, or
// less than the rescue's reserve is available), the spare frames, the kept blocks and the
// reserve go back; the reserve is taken again once the memory holds it and as much again: at
// once after the window, or when a window closes and frees memory. A cube made with memory to
// spare leaves everything in place.
TEST_F(MemoryExhaustionTest, BeforeAWindowIsMadeShortOfMemoryTheHeldMemoryGoesBackAndTheReserveReturns)
{
    const struct {
        const char* what;
        bool outOfMemory;
        qint64 available; // -2: the machine's own figure
        bool givenBack;
        bool retakenAtOnce;
        int refusedWindows; // the first windows the memory refuses
    } cases[] = {
        {"a run that ran out of memory", true, -2, true, true, 0},
        {"a complete run, memory to spare", false, -2, false, true, 0},
        {"a complete run, less left than the reserve and as much again", false, 6 * kMiB, true, false, 0},
        // The memory ran out while the window was made, with memory still held for later.
        {"a complete run whose first window the memory refused", false, -2, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(KSystemMemory::keepReserve(kTestReserve));
        keepAFreedPlane();
        ASSERT_GT(KPixelBuffer::keptBytes(), 0u);
        qint64 reserveAtWindow = -1;
        size_t keptAtWindow = 0;
        int windowsMade = 0;
        KuiDataMgr::RefusedCubeWindows observer([&](const KcCube&) {
            ++windowsMade;
            reserveAtWindow = KSystemMemory::reserveBytes();
            keptAtWindow = KPixelBuffer::keptBytes();
            return windowsMade <= c.refusedWindows;
        });
        const int logBefore = log().size();
        // The memory runs short once the run has begun (at its first frame): its start, which
        // counts all that the run will hold, finds the machine's own figure.
        std::unique_ptr<KSystemMemory::AvailableOverride> shortOfMemory;
        std::atomic<bool> shortened{false};
        QMetaObject::Connection shortening;
        if (c.available != -2)
            shortening = QObject::connect(
                camera.data(), &KcProxyCamera::sigImage, &context,
                [&](KError, QVector<KCamData>, QSize) {
                    if (!shortened.exchange(true))
                        shortOfMemory = std::make_unique<KSystemMemory::AvailableOverride>(c.available);
                },
                Qt::DirectConnection);
        menuacquisition::MenuRun run;
        if (c.outOfMemory) {
            run = runOutOfMemory();
        } else {
            run = menuacquisition::runFromMenu(stepped, "short", 500, 540, 20, clock);
            EXPECT_EQ(run.state, KExecState::Done) << run.message.toStdString();
        }
        QObject::disconnect(shortening);
        EXPECT_EQ(shortened.load(), c.available != -2);
        ASSERT_TRUE(run.cube);
        EXPECT_EQ(windowsMade, 1 + c.refusedWindows);
        EXPECT_EQ(observer.refused(), c.refusedWindows);
        EXPECT_TRUE(dataMgr->keptCubes().isEmpty());
        const QString lines = log().mid(logBefore);
        if (c.givenBack) {
            EXPECT_EQ(reserveAtWindow, 0);
            EXPECT_EQ(keptAtWindow, 0u);
            EXPECT_TRUE(lines.contains(QRegularExpression(
                "The memory held for later was given back before the window of 'short' is made \\([^)]*a reserve "
                "of 4\\.0 MiB\\)\\.")))
                << lines.toStdString();
        } else {
            EXPECT_EQ(reserveAtWindow, kTestReserve);
            EXPECT_GT(keptAtWindow, 0u);
            EXPECT_FALSE(lines.contains("given back")) << lines.toStdString();
        }
        if (c.retakenAtOnce) {
            EXPECT_EQ(KSystemMemory::reserveBytes(), kTestReserve);
            EXPECT_EQ(dataMgr->reserveOwed(), 0);
        } else {
            EXPECT_EQ(KSystemMemory::reserveBytes(), 0);
            EXPECT_EQ(dataMgr->reserveOwed(), kTestReserve);
            // The memory comes back, and a window closes.
            shortOfMemory.reset();
            const int id = dataMgr->mdiIdsByType(KObjectType::Cube).last();
            dataMgr->mdiChildById(id)->setAskOnClose(false);
            ASSERT_TRUE(dataMgr->closeMdi(id));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(testsupport::waitUntil([] { return KSystemMemory::reserveBytes() == kTestReserve; }));
            EXPECT_EQ(dataMgr->reserveOwed(), 0);
        }
        EXPECT_EQ(log().mid(logBefore).count("is kept again (4.0 MiB)."), c.givenBack ? 1 : 0);
        KSystemMemory::releaseReserve();
    }
}

// A window the memory cannot hold even then: nothing of it stays, the partial cube is kept in
// the data manager and named in a box, whose Save writes it where the user says; the cube then
// goes, and the reserve comes back.
TEST_F(MemoryExhaustionTest, ACubeWhoseWindowTheMemoryCannotHoldIsKeptNamedAndSavedFromItsBox)
{
    ASSERT_TRUE(KSystemMemory::keepReserve(kTestReserve));
    const QString target = folder.filePath("saved.h5");
    answer = [this, target](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (request.title == "Not Enough Memory") {
            // Nothing is written before the answer.
            EXPECT_EQ(dataMgr->keptCubes().size(), 1);
            reply.button = QMessageBox::Save;
        } else if (request.kind == KuiDialogs::Kind::SaveFile) {
            reply.files = QStringList{target};
        }
        return reply;
    };
    const int windowsBefore = dataMgr->mdiIds().size();
    KuiDataMgr::RefusedCubeWindows noWindow([](const KcCube&) { return true; });
    const menuacquisition::MenuRun run = runOutOfMemory(&noWindow);
    EXPECT_EQ(noWindow.refused(), 1);
    EXPECT_FALSE(run.cube);
    EXPECT_EQ(dataMgr->mdiIds().size(), windowsBefore);

    ASSERT_TRUE(testsupport::waitUntil([&] { return dataMgr->keptCubes().isEmpty(); }));
    const QList<KuiDialogs::Request> boxes = questionsTitled("Not Enough Memory");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first().text.toStdString(), keptBoxText.toStdString());
    EXPECT_EQ(int(boxes.first().buttons), int(QMessageBox::Save | QMessageBox::Ignore));
    EXPECT_EQ(boxes.first().defaultButton, QMessageBox::Save);
    const QList<KuiDialogs::Request> saveAs = questionsTitled("Save Cube File");
    ASSERT_EQ(saveAs.size(), 1);
    EXPECT_EQ(saveAs.first().kind, KuiDialogs::Kind::SaveFile);
    expectPartialCubeFile(target, partialPlanes);
    const QString lines = log();
    EXPECT_TRUE(lines.contains("The cube 'short' is kept without a window, not saved")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("The cube 'short', kept without a window, was saved to " + target + "."))
        << lines.toStdString();
    EXPECT_EQ(KSystemMemory::reserveBytes(), kTestReserve);
    EXPECT_EQ(dataMgr->mdiIds().size(), windowsBefore);
}

// A kept cube is asked about when the files close, before the windows: Cancel keeps it (and
// the close fails), Save writes it, Discard lets it go (logged); either closes the files.
TEST_F(MemoryExhaustionTest, AKeptCubeIsAskedAboutWhenTheFilesClose)
{
    const QString target = folder.filePath("closed.h5");
    const struct {
        const char* what;
        QMessageBox::StandardButton button;
        int closeResult;
        bool stays;
        const char* logged; // after the cube's name
    } cases[] = {
        {"cancelled", QMessageBox::Cancel, 1, true, nullptr},
        {"saved", QMessageBox::Save, 0, false, ", kept without a window, was saved to "},
        {"discarded", QMessageBox::Discard, 0, false, ", kept without a window, was discarded."},
    };
    const QString question = "Do you want to save the cube 'short'? Not enough memory was left for its window: it is "
                             "kept, not saved.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(target);
        dataMgr->discardAllFiles();
        answer = [target, button = c.button](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (request.title == "Not Enough Memory")
                reply.button = QMessageBox::Ignore;
            else if (request.title == "Corvane")
                reply.button = button;
            else if (request.kind == KuiDialogs::Kind::SaveFile)
                reply.files = QStringList{target};
            return reply;
        };
        KuiDataMgr::RefusedCubeWindows noWindow([](const KcCube&) { return true; });
        runOutOfMemory(&noWindow);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !questionsTitled("Not Enough Memory").isEmpty(); }));
        questions.clear();
        ASSERT_EQ(dataMgr->keptCubes().size(), 1);
        const KcCubeCPtr kept = dataMgr->keptCubes().first();
        EXPECT_EQ(kept->getImageCount(), partialPlanes);

        const int logBefore = log().size();
        EXPECT_EQ(dataMgr->closeAllFiles(), c.closeResult);
        const QList<KuiDialogs::Request> asked = questionsTitled("Corvane");
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.first().text.toStdString(), question.toStdString());
        EXPECT_EQ(int(asked.first().buttons), int(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel));
        EXPECT_EQ(dataMgr->keptCubes().size(), c.stays ? 1 : 0);
        EXPECT_EQ(QFile::exists(target), c.button == QMessageBox::Save);
        if (c.button == QMessageBox::Save)
            expectPartialCubeFile(target, partialPlanes);
        const QString lines = log().mid(logBefore);
        if (c.logged) {
            EXPECT_TRUE(lines.contains(QString("cube 'short'") + c.logged)) << lines.toStdString();
        } else {
            EXPECT_FALSE(lines.contains("kept without a window, was")) << lines.toStdString();
        }
    }
}

// A stepped run whose frames find no memory after the third: the run ends in error as the
// streamed runs do, its planes in a window marked "Error" (a second time, with no window:
// kept). Told to end then, with every pixel allocation still refused, the program
// first gives back the reserve it keeps for this and the kept pixel blocks, then writes both
// partial cubes into the data folder, asking nothing.
TEST_F(MemoryExhaustionTest, TheRescueGivesTheKeptMemoryBackAndWritesThePartialCubes)
{
    const QString dataFolder = useOwnDataFolder();
    answer = [](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (request.title == "Not Enough Memory")
            reply.button = QMessageBox::Ignore;
        return reply;
    };

    const menuacquisition::MenuRun shown = runOutOfMemory();
    ASSERT_TRUE(shown.cube);
    const int shownPlanes = partialPlanes;
    {
        KuiDataMgr::RefusedCubeWindows noWindow([](const KcCube&) { return true; });
        runOutOfMemory(&noWindow);
    }
    const int keptPlanes = partialPlanes;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !questionsTitled("Not Enough Memory").isEmpty(); }));
    ASSERT_EQ(dataMgr->keptCubes().size(), 1);
    questions.clear();

    ASSERT_TRUE(KSystemMemory::keepReserve(kTestReserve));
    keepAFreedPlane();
    EXPECT_GT(KPixelBuffer::keptBytes(), 0u);
    ASSERT_TRUE(closeOnSignalWithNoMemoryLeft());

    EXPECT_TRUE(questions.isEmpty()) << questions.first().text.toStdString();
    EXPECT_EQ(window->exitCode(), 0);
    EXPECT_EQ(KSystemMemory::reserveBytes(), 0);
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
    const QString lines = log();
    const int givenBack = lines.indexOf("the memory held in reserve was given back before the unsaved data is saved");
    const QRegularExpressionMatch keptFile = QRegularExpression(
        "the unsaved cube 'short', kept without a window, was saved to (.*/short-[^/]*\\.h5)\\.").match(lines);
    const QRegularExpressionMatch windowFile
        = QRegularExpression("the unsaved data of '\\*[0-9]+: short' was saved to (.*/short-[^/]*\\.h5)\\.")
              .match(lines);
    ASSERT_TRUE(keptFile.hasMatch() && windowFile.hasMatch()) << lines.toStdString();
    EXPECT_GE(givenBack, 0) << lines.toStdString();
    EXPECT_LT(givenBack, keptFile.capturedStart()) << lines.toStdString();
    EXPECT_LT(givenBack, windowFile.capturedStart()) << lines.toStdString();
    EXPECT_TRUE(lines.contains("a reserve of 4.0 MiB")) << lines.toStdString();
    EXPECT_FALSE(lines.contains("discarded")) << lines.toStdString();

    // Each run's planes in a file of their own.
    const QStringList files = QDir(dataFolder).entryList({"short-*.h5"}, QDir::Files);
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    EXPECT_TRUE(files.contains(QFileInfo(keptFile.captured(1)).fileName()));
    EXPECT_TRUE(files.contains(QFileInfo(windowFile.captured(1)).fileName()));
    expectPartialCubeFile(keptFile.captured(1), keptPlanes);
    expectPartialCubeFile(windowFile.captured(1), shownPlanes);
    EXPECT_TRUE(dataMgr->keptCubes().isEmpty());
}

// An event of the user interface whose handling finds no memory is lost, and the program goes
// on: the event loop that runs keeps running, the memory held for later goes back (logged),
// the reserve returns a little later, and the next run gets its window.
TEST_F(MemoryExhaustionTest, AnEventWhoseHandlingFindsNoMemoryIsLostAndTheProgramGoesOn)
{
    ASSERT_TRUE(KSystemMemory::keepReserve(kTestReserve));
    keepAFreedPlane();
    ASSERT_GT(KPixelBuffer::keptBytes(), 0u);
    const int logBefore = log().size();
    int thrown = 0;
    int after = 0;
    QObject receiver;
    QEventLoop loop;
    QMetaObject::invokeMethod(
        &receiver,
        [&thrown] {
            ++thrown;
            throw std::bad_alloc();
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &receiver,
        [&] {
            ++after;
            loop.quit();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(testsupport::kGenerousWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(KSystemMemory::reserveBytes(), 0);
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
    EXPECT_EQ(dataMgr->reserveOwed(), kTestReserve);
    const QString lines = log().mid(logBefore);
    EXPECT_TRUE(lines.contains(QRegularExpression(
        "Not enough memory was left to handle an event of the user interface; the memory held for later was "
        "given back \\([^)]*a reserve of 4\\.0 MiB\\)\\.")))
        << lines.toStdString();

    EXPECT_TRUE(testsupport::waitUntil([] { return KSystemMemory::reserveBytes() == kTestReserve; }));
    EXPECT_EQ(dataMgr->reserveOwed(), 0);
    const int windowsBefore = dataMgr->mdiIdsByType(KObjectType::Cube).size();
    const menuacquisition::MenuRun run = menuacquisition::runFromMenu(stepped, "after", 500, 540, 20, clock);
    EXPECT_EQ(run.state, KExecState::Done) << run.message.toStdString();
    EXPECT_TRUE(run.cube);
    EXPECT_EQ(dataMgr->mdiIdsByType(KObjectType::Cube).size(), windowsBefore + 1);
}

} // namespace
