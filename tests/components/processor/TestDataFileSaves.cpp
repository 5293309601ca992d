// Saves that fail on a full disk, run in a child process (this test program itself, with a
// file size limit): the save reports the failure with its cause, the old file stays, no
// temporary file is left, and the process still exits normally (the HDF5 library crashes
// at exit once one of its own writes has failed, so it must never see one).

#include "TestSupport.h"
#include "components/processor/HdfTestSupport.h"
#include "data/KcSpectrum.h"
#include "gui/data-viewer/KuiGraphContainer.h"
#include "gui/data-viewer/KuiGraphData.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/cube/KFitsCubeFile.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KcFlatFieldFileHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

namespace {

const char* const childFolderVariable = "CORVANE_FULL_DISK_FOLDER";
const char* const childKindVariable = "CORVANE_FULL_DISK_KIND";

// What the child saves, by kind: its result (-1 expected) and the target's name.
struct SaveKind
{
    const char* kind;
    const char* target;
};
const SaveKind saveKinds[] = {
    {"hdf5-cube", "cube.h5"},
    {"hdf5-graph", "graph.h5"},
    {"fits-cube", "cube.fits"},
    {"flat-field", "flat.bin"},
};

// About 2 MiB of data whatever the kind, against a limit of 256 KiB.
constexpr rlim_t fileSizeLimit = 256 * 1024;

KError saveOnce(const QString& kind, const QString& target)
{
    std::unique_ptr<KcCubeT<float>> cube(hdftest::makeCube<float>(
        8, 256, 256, [](int i, int c, int r) { return float(i * 7 + c - r); },
        [](int i) { return QMap<QString, QVariant>{{QStringLiteral("Wavelength"), 400.0 + i}}; }));
    if (kind == QLatin1String("hdf5-cube")) {
        KcProcCubeFileHandler handler;
        return handler.exportHdf5Cube(target, static_cast<const KcCubeT<float>*>(cube.get()));
    }
    if (kind == QLatin1String("fits-cube"))
        return exportFitsCube<float>(target, cube.get());
    if (kind == QLatin1String("flat-field")) {
        const int pixels = 256 * 256;
        return exportFlatField(target, QVector<float>(pixels, 1.0f), QVector<float>(pixels, 2.0f),
                               QVector<int>(pixels, 0)) == 0
                   ? 0
                   : -1;
    }
    QVector<QPointF> points;
    for (int i = 0; i < 150000; ++i)
        points.append(QPointF(i, i * 0.5));
    KcSpectrumPtr spectrum(new KcSpectrum(points));
    spectrum->setName(QStringLiteral("curve"));
    KuiGraphData* curve = nullptr;
    KuiGraphData::create(spectrum, &curve);
    KuiGraphContainer graph;
    graph.append(curve);
    KcProcGraphFileHandler handler;
    handler.setExport(&graph, target, 0);
    KError result = 1;
    QObject::connect(&handler, QOverload<KError, const KuiGraphContainer*>::of(&KcProcGraphFileHandler::sigProcessDone),
                     [&result](KError done, const KuiGraphContainer*) { result = done; });
    handler.start();
    if (!handler.wait(120000))
        return 1;
    QCoreApplication::processEvents();
    return result;
}

// The child's part: runs only when the parent below starts it.
TEST(FullDiskChild, DISABLED_Save)
{
    const QString folder = qEnvironmentVariable(childFolderVariable);
    const QString kind = qEnvironmentVariable(childKindVariable);
    ASSERT_FALSE(folder.isEmpty());
    testsupport::LogCapture log("DBG");
    // Past the limit a write fails with EFBIG instead of the process being stopped.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    QString target;
    for (const SaveKind& save : saveKinds) {
        if (kind == QLatin1String(save.kind))
            target = folder + QLatin1Char('/') + QLatin1String(save.target);
    }
    ASSERT_FALSE(target.isEmpty());
    const KError result = saveOnce(kind, target);
    std::printf("RESULT %d\n", result);
    for (const QString& line : log.takeLines())
        std::printf("LOG %s\n", qPrintable(line));
    std::fflush(stdout);
}

class FullDiskSave : public ::testing::TestWithParam<SaveKind>
{
};

TEST_P(FullDiskSave, FailsWithItsCauseKeepsTheOldFileAndTheProcessExitsNormally)
{
    const SaveKind save = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QLatin1String(save.target));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old content");
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(childFolderVariable), dir.path());
    environment.insert(QLatin1String(childKindVariable), QLatin1String(save.kind));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=FullDiskChild.DISABLED_Save")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());

    // A crash at exit shows as a signal; a failed expectation in the child as exit code 1.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("RESULT -1"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral(": File too large."))) << output.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("H5Fclose failed"))) << errors.toStdString();
    EXPECT_EQ(testsupport::readFile(target), QByteArray("old content"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QLatin1String(save.target)});
}

INSTANTIATE_TEST_SUITE_P(EachWriter, FullDiskSave, ::testing::ValuesIn(saveKinds),
                         [](const ::testing::TestParamInfo<SaveKind>& info) {
                             std::string name = info.param.kind;
                             for (char& c : name) {
                                 if (c == '-')
                                     c = '_';
                             }
                             return name;
                         });

} // namespace
