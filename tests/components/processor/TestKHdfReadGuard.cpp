#include "processor/KHdfReadGuard.h"

#include "HdfTestSupport.h"
#include "data/KcCube.h"
#include "gui/data-viewer/KuiGraphContainer.h"
#include "processor/KDataFileLocks.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <H5Cpp.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using hdftest::LoggedTest;
using hdftest::ScopedProbeSettings;

constexpr qint64 mebibyte = qint64(1) << 20;

class HdfReadGuardTest : public LoggedTest
{
protected:
    // A sound 2-plane float cube file.
    QString makeCubeFile(const QString& name)
    {
        const QString file = path(name);
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group g = h5.createGroup("Cube");
        const hsize_t dims[3] = {2, 3, 4};
        const std::vector<float> pixels(24, 1.5f);
        g.createDataSet("Images", H5::PredType::NATIVE_FLOAT, H5::DataSpace(3, dims))
            .write(pixels.data(), H5::PredType::NATIVE_FLOAT);
        return file;
    }
};

struct LimitCase
{
    const char* name;
    QStringList hooks;
    KHdfProbeLimits limits;
    bool needsMemoryLimit;
    QString message; // %1: the file
    qint64 maxMs;
};

// Each limit stops the child and gives its own message; the same file with the same limits
// and no hook is read, so the limit is what refused it.
TEST_F(HdfReadGuardTest, EachLimitStopsTheChildWithItsOwnMessage)
{
    const QString file = makeCubeFile("limits.h5");
    const std::vector<LimitCase> cases = {
        {"wall clock", {"--stall-ms=60000"}, {0, 0, 2500}, false,
         "Cannot import %1: reading the file takes more than 2.5 s; it is taken as corrupt.", 10000},
        {"processor time", {"--spin-ms=60000"}, {0, 1, 40000}, false,
         "Cannot import %1: reading the file takes more than 1 s of processor time; it is taken as corrupt.", 30000},
        {"memory", {"--allocate-mib=768"}, {64 * mebibyte, 0, 0}, true,
         "Cannot import %1: reading the file needs more than 64 MiB; it is taken as corrupt.", 10000},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsMemoryLimit && !hdfProbeLimitsMemory())
            continue;
        {
            const ScopedProbeSettings settings(c.limits);
            EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), 0);
            EXPECT_EQ(log->takeFailures(), QStringList());
        }
        const ScopedProbeSettings settings(c.limits, c.hooks);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), -1);
        EXPECT_LT(clock.elapsed(), c.maxMs * hdftest::kTimeScale);
        EXPECT_EQ(log->takeFailures(), QStringList{QString(c.message).arg(file)});
    }
}

TEST_F(HdfReadGuardTest, AnImportRefusedByItsCheckLeavesTheCubeEmpty)
{
    const QString file = makeCubeFile("stalled.h5");
    const ScopedProbeSettings settings({0, 0, 300}, {"--stall-ms=30000"});
    KcProcCubeFileHandler handler;
    KcCubeT<float> cube;
    EXPECT_EQ(handler.importCube(file, &cube), -1);
    EXPECT_EQ(cube.getImageCount(), 0);
    EXPECT_EQ(log->takeFailures().size(), 1);
}

// A reader that fails in the child, however cleanly, fails the open: the program does not
// read that file itself, and the child's own lines explain the failure.
TEST_F(HdfReadGuardTest, AFailedCheckFailsTheOpenWithTheChildsLines)
{
    const QString file = makeCubeFile("refused.h5");
    const ScopedProbeSettings settings({}, {"--refuse=1"});
    const QStringList childLine = {QString("Test hook: %1 refused without reading.").arg(file)};
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), -1);
    EXPECT_EQ(log->takeFailures(), childLine);

    KcProcCubeFileHandler handler;
    KcCubeT<float> cube;
    EXPECT_EQ(handler.importCube(file, &cube), -1);
    EXPECT_EQ(cube.getImageCount(), 0);
    EXPECT_EQ(log->takeFailures(), childLine);
    EXPECT_TRUE(logContains(QString("WRN - Test hook: %1 refused without reading.|").arg(file)));

    // A pixel-type check that fails answers "no such type"; the file is not opened here.
    EXPECT_EQ(checkCubeFile(file, 0), 4);
}

TEST_F(HdfReadGuardTest, AnAbortKillsTheChildAtOnce)
{
    const QString file = makeCubeFile("abort.h5");
    const ScopedProbeSettings settings({0, 0, 60000}, {"--stall-ms=30000"});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2, [&clock] { return clock.elapsed() > 200; }), KErr::Aborted);
    EXPECT_LT(clock.elapsed(), 5000 * hdftest::kTimeScale);
    EXPECT_EQ(log->takeFailures(), QStringList());
}

TEST_F(HdfReadGuardTest, AMissingCheckProgramRefusesTheFileUnlessTheGuardIsOff)
{
    const QString file = makeCubeFile("noprobe.h5");
    const QString program = hdfProbeProgram();
    setHdfProbeProgram(path("no-such-probe"));
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), -1);
    EXPECT_EQ(checkCubeFile(file, 0), 4);
    const QStringList failures = log->takeFailures();
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures.at(0).startsWith(QString("Cannot import %1: the file cannot be checked (").arg(file)))
        << failures.at(0).toStdString();

    setHdfReadGuardEnabled(false);
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), 0);
    EXPECT_EQ(checkCubeFile(file, 0), 2);
    setHdfReadGuardEnabled(true);
    setHdfProbeProgram(program);
    EXPECT_EQ(checkCubeFile(file, 0), 2);
}

// A graph whose curve name is a variable-length text pointing at a global heap object that
// does not exist: the HDF5 library (1.10) reads it through a wild pointer.
TEST_F(HdfReadGuardTest, AFileThatCrashesTheLibraryIsAnErrorAndTheProgramGoesOn)
{
    const QString crasher = QStringLiteral(CORVANE_TEST_DATA_DIR "/regress/crash-graph-vlen-text-heap-index.h5");

    // The file really ends a process that reads it.
    QProcess child;
    child.start(hdfProbeProgram(), {"graph", "0", crasher});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_FALSE(child.exitStatus() == QProcess::NormalExit && child.readAllStandardOutput().contains("result"));

    const auto importGraph = [](const QString& file, KuiGraphContainer& graph) {
        KcProcGraphFileHandler handler;
        handler.setImport(&graph, file);
        KError result = 1;
        QObject::connect(&handler, QOverload<KError, KuiGraphContainer*>::of(&KcProcGraphFileHandler::sigProcessDone),
                         [&result](KError r, KuiGraphContainer*) { result = r; });
        handler.start();
        EXPECT_TRUE(handler.wait(60000));
        QCoreApplication::processEvents();
        return result;
    };
    KuiGraphContainer refused;
    EXPECT_EQ(importGraph(crasher, refused), -1);
    EXPECT_EQ(refused.count(), 0);
    const QStringList failures = log->takeFailures();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().startsWith(
        QString("Cannot import %1: the file is corrupt (its check ended abnormally, ").arg(crasher)))
        << failures.first().toStdString();

    // This process goes on, and reads the next file as usual.
    const QString sound = QStringLiteral(CORVANE_TEST_DATA_DIR "/../fuzz/seeds/hdf5_graph/graph.h5");
    KuiGraphContainer graph;
    EXPECT_EQ(importGraph(sound, graph), 0);
    EXPECT_EQ(graph.count(), 1);
}

} // namespace
