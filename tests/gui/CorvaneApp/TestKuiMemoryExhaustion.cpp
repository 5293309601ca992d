// Threads and memory running out under the runs, through the main window on the shipped
// simulated imager in virtual time: a run whose thread the system refuses ends in error with
// the cause and gives its system back, and the next run works; a stepped run whose memory runs
// out says so and keeps its planes; told to end then, the program gives back the memory it
// keeps before it writes the unsaved cubes, and writes the partial cube with the memory still
// refused.

#include "MenuAcquisition.h"
#include "ShippedSystemFixture.h"

#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "devices/camera/KcCamera.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcSystemClaim.h"
#include "util/KSystemMemory.h"
#include "util/KThreadStart.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <csignal>
#include <memory>

namespace {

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
    }

    void TearDown() override
    {
        ShippedSystemTest::TearDown();
        KSystemMemory::releaseReserve();
    }

    // Whether a run holds the imager's system.
    bool systemHeld() const
    {
        const QSharedPointer<KcSystemClaim> claim = KuiSystemMgr::instance()->claimOf(system);
        return KuiSystemMgr::instance()->isAnySystemInUse() || (claim && claim->isInUse());
    }

    KuiCorvaneApp* window = nullptr;
    KcComponentId system;
    QAction* stepped = nullptr;
};

// The system refuses the acquisition's thread: the stepped run ends at once in error naming
// that cause, with no cube, and gives the imager back; the same run then completes.
TEST_F(MemoryExhaustionTest, ARunWhoseThreadTheSystemRefusesEndsInErrorAndTheNextRunWorks)
{
    menuacquisition::MenuRun refused;
    {
        KThreadStart::RefusedStarts noThread([](const QString& name) { return name == "KcSystemAcq"; });
        refused = menuacquisition::runFromMenu(stepped, "refused", 500, 540, 20, clock);
        EXPECT_EQ(noThread.refused(), 1);
    }
    ASSERT_TRUE(refused.ended);
    EXPECT_EQ(refused.state, KExecState::Error);
    EXPECT_EQ(refused.message.toStdString(),
              "The acquisition cannot start: the system could not start a thread for it (Invalid argument).");
    EXPECT_FALSE(refused.cube);
    EXPECT_FALSE(systemHeld());

    const menuacquisition::MenuRun next = menuacquisition::runFromMenu(stepped, "next", 500, 540, 20, clock);
    ASSERT_TRUE(next.ended);
    EXPECT_EQ(next.state, KExecState::Done) << next.message.toStdString();
    ASSERT_TRUE(next.cube);
    EXPECT_GE(next.cube->getImageCount(), 3);
    EXPECT_FALSE(systemHeld());
}

// A stepped run whose frames find no memory from the fourth on (the spare frames none at all,
// and the failure lines of their helper none either): the run ends in error as the streamed
// runs do, its three planes in a window marked "Error". Told to end then, with every pixel
// allocation still refused, the program first gives back the reserve it keeps for this and the
// kept pixel blocks, then writes the partial cube into the data folder.
TEST_F(MemoryExhaustionTest, TheRescueGivesTheKeptMemoryBackAndWritesThePartialCube)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);

    ASSERT_TRUE(KSystemMemory::keepReserve(qint64(4) << 20));
    {
        // A freed plane's block, kept for the next planes.
        const int pixels = 1024 * 1024;
        KcImageT<quint16> plane(uninitialisedPixels<quint16>(pixels), KcImageInfo(QSize(1024, 1024), {}));
    }
    EXPECT_GT(KPixelBuffer::keptBytes(), 0u);

    QSharedPointer<KcProxyCamera> camera;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("ImagerCamera", &camera, nullptr);
    ASSERT_TRUE(camera);
    std::atomic<int> delivered{0};
    QObject context;
    QObject::connect(camera.data(), &KcProxyCamera::sigImage, &context,
                     [&delivered](KError code, QVector<KCamData>, QSize) { delivered += code == 0 ? 1 : 0; },
                     Qt::DirectConnection);
    std::atomic<bool> nothingLeft{false};
    const auto linesRefused = std::make_shared<std::atomic<int>>(0);
    auto noMemory = std::make_unique<KPixelBuffer::RefusedAllocations>([&](size_t) {
        if (nothingLeft.load())
            return true;
        if (QThread::currentThread()->objectName() == "Thread (pooled)") {
            testsupport::refuseNextFailureLine(linesRefused);
            return true;
        }
        return qobject_cast<KcCamera*>(QThread::currentThread()) && delivered.load() >= 3;
    });
    const menuacquisition::MenuRun run = menuacquisition::runFromMenu(stepped, "short", 460, 740, 20, clock);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.state, KExecState::Error);
    EXPECT_EQ(run.message.toStdString(), "Not enough memory for the acquisition: no memory was left for frame 4.");
    ASSERT_TRUE(run.cube);
    EXPECT_EQ(run.cube->getImageCount(), 3);
    EXPECT_FALSE(systemHeld());

    nothingLeft = true;
    QSignalSpy closed(window, &KuiCorvaneApp::sigClosedWithoutQuestions);
    window->slotCloseWithoutQuestions(SIGTERM);
    const bool ended = testsupport::waitUntil([&] { return closed.count() == 1; });
    if (savedDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome);
    noMemory.reset();
    ASSERT_TRUE(ended);

    EXPECT_EQ(KSystemMemory::reserveBytes(), 0);
    EXPECT_EQ(KPixelBuffer::keptBytes(), 0u);
    const QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    const int givenBack = log.indexOf("the memory held in reserve was given back before the unsaved data is saved");
    const int saved = log.indexOf(QRegularExpression("the unsaved data of '\\*[0-9]+: short' was saved to "));
    EXPECT_GE(givenBack, 0) << log.toStdString();
    EXPECT_LT(givenBack, saved) << log.toStdString();
    EXPECT_TRUE(log.contains("a reserve of 4.0 MiB")) << log.toStdString();

    const QStringList files = QDir(dataFolder).entryList({"short-*.h5"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    KcCubeT<quint16> written;
    KcProcCubeFileHandler reader;
    ASSERT_EQ(reader.importCube(QDir(dataFolder).filePath(files.first()), &written), 0);
    EXPECT_EQ(written.getImageCount(), 3);
    QString status;
    ASSERT_EQ(written.getInfoString("Cube/AcqStatus", status), 0);
    EXPECT_EQ(status, "Error");
}

} // namespace
