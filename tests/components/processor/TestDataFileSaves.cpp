// Saves that fail on a full disk, run in a child process (this test program itself, with a
// file size limit): the save reports the failure with its cause, the old file stays, no
// temporary file is left, and the process still exits normally (the HDF5 library crashes
// at exit once one of its own writes has failed, so it must never see one).

#include "TestSupport.h"
#include "components/processor/HdfTestSupport.h"
#include "data/KcSpectrum.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KFitsCubeFile.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "processor/KcFlatFieldFileHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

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
    {"graph-csv", "graph.csv"},
    {"image", "image.bmp"},
};

// About 2 MiB of data whatever the kind, against a limit of a little over 256 KiB: not a
// multiple of any buffer size, so the write that meets the limit is a partial one, and
// the error comes from the next.
constexpr rlim_t fileSizeLimit = 256 * 1024 + 1000;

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
    if (kind == QLatin1String("image")) {
        QImage picture(640, 640, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        return KcProcImgFileHandler::saveImage(picture, target);
    }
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
    handler.setExport(&graph, target, kind == QLatin1String("graph-csv") ? 1 : 0);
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
    // The harness starts as the program does, ignoring the signal of the file size limit:
    // past the limit a write fails with EFBIG instead of the process being stopped.
    struct sigaction action = {};
    ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &action), 0);
    ASSERT_EQ(action.sa_handler, SIG_IGN);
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

    const testsupport::ChildRun child = testsupport::runThisProgram(
        QStringLiteral("FullDiskChild.DISABLED_Save"),
        {QLatin1String(childFolderVariable) + QLatin1Char('=') + dir.path(),
         QLatin1String(childKindVariable) + QLatin1Char('=') + QLatin1String(save.kind)});
    ASSERT_TRUE(child.finished);
    // A crash at exit shows as a signal; a failed expectation in the child as exit code 1.
    EXPECT_FALSE(child.crashed) << child.errors.toStdString();
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
    EXPECT_TRUE(child.output.contains(QStringLiteral("RESULT -1"))) << child.output.toStdString();
    EXPECT_TRUE(child.output.contains(QStringLiteral(": File too large."))) << child.output.toStdString();
    EXPECT_FALSE(child.errors.contains(QStringLiteral("H5Fclose failed"))) << child.errors.toStdString();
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

// ------------------------------------------------------------------------------------
// A FITS cube and its companion are replaced as one, as the import sees them.
// ------------------------------------------------------------------------------------

namespace {

const char* const pairFolderVariable = "CORVANE_FITS_PAIR_FOLDER";

// A cube of three 4 x 2 planes whose pixels and wavelengths both carry base, so that a
// plane shows which export it came from (optionally without per-image values).
std::unique_ptr<KcCubeT<float>> pairCube(int base, bool withValues = true)
{
    return std::unique_ptr<KcCubeT<float>>(hdftest::makeCube<float>(
        3, 4, 2, [base](int i, int c, int r) { return float(base + i * 10 + c + r); },
        [base, withValues](int i) {
            return withValues ? QMap<QString, QVariant>{{QStringLiteral("Wavelength"), double(base + i)}}
                              : QMap<QString, QVariant>();
        }));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

class FitsPairTest : public hdftest::LoggedTest
{
protected:
    // The files an export of the cube to <folder>/run writes (written in a folder of its own).
    struct Pair
    {
        QByteArray fits;
        QByteArray csv; // empty: no companion
    };
    Pair exported(const KcCubeT<float>& cube, const QString& name)
    {
        const QString folder = path(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(exportFitsCube<float>(folder + "/run", &cube), 0);
        return Pair{testsupport::readFile(folder + "/run.fits"), testsupport::readFile(folder + "/run.csv")};
    }
    QStringList entries(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Imports <folder>/run.fits: its first pixel (which export the planes came from) and the
    // wavelength of plane 1 (0 when the planes have none).
    void importRun(const QString& folder, float& firstPixel, double& wavelength)
    {
        KcCubeT<float> back;
        ASSERT_EQ(importFitsCube<float>(folder + "/run.fits", &back), 0);
        ASSERT_EQ(back.getImageCount(), 3);
        QVector<float> pixels;
        back.getImageData(0, pixels);
        firstPixel = pixels.value(0);
        QMap<QString, QVariant> info;
        back.getImageInfoMap(1, info);
        wavelength = info.value(QStringLiteral("Wavelength"), 0.0).toDouble();
    }
};

TEST_F(FitsPairTest, TheImportTakesOnlyTheCompanionOfItsOwnExport)
{
    const Pair oldPair = exported(*pairCube(400), "a");
    const Pair newPair = exported(*pairCube(900), "b");
    const Pair withoutValues = exported(*pairCube(700, false), "c");
    ASSERT_FALSE(oldPair.csv.isEmpty());
    ASSERT_TRUE(withoutValues.csv.isEmpty());
    // A file written before the pairing: no pair keyword at all.
    QByteArray legacy = oldPair.fits;
    const int card = legacy.indexOf("CSV_PAIR= ");
    ASSERT_GE(card, 0);
    legacy.replace(card, 80, QByteArray(80, ' '));

    const char* const mismatch = "does not belong to it";
    struct Case
    {
        const char* what;
        QByteArray fits;
        QByteArray csv;
        float firstPixel;
        double wavelength; // of plane 1, 0 for none
        const char* logged; // nullptr: no failure
    };
    const Case cases[] = {
        {"new pair", newPair.fits, newPair.csv, 900.0f, 901.0, nullptr},
        {"killed between the renames", newPair.fits, oldPair.csv, 900.0f, 0.0, mismatch},
        {"companion replaced, file not", oldPair.fits, newPair.csv, 400.0f, 0.0, mismatch},
        {"companion missing", newPair.fits, QByteArray(), 900.0f, 0.0, "file is missing"},
        {"stale companion beside an export without one", withoutValues.fits, oldPair.csv, 700.0f, 0.0, mismatch},
        {"no companion, none expected", withoutValues.fits, QByteArray(), 700.0f, 0.0, nullptr},
        {"written before the pairing", legacy, oldPair.csv, 400.0f, 401.0, nullptr},
        {"edited companion", newPair.fits, QByteArray(newPair.csv).replace("901", "902"), 900.0f, 0.0, mismatch},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = path(QStringLiteral("case%1").arg(index++));
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(folder + "/run.fits", c.fits);
        if (!c.csv.isEmpty())
            writeFile(folder + "/run.csv", c.csv);
        log->takeLines();
        float firstPixel = -1.0f;
        double wavelength = -1.0;
        importRun(folder, firstPixel, wavelength);
        EXPECT_EQ(firstPixel, c.firstPixel);
        EXPECT_EQ(wavelength, c.wavelength);
        const QStringList lines = log->takeLines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].contains(QLatin1String(c.logged))) << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        }
    }
}

TEST_F(FitsPairTest, ACompanionThatCannotFollowPutsTheOldFileBack)
{
    struct Case
    {
        const char* what;
        bool oldFiles;
    };
    for (const Case& c : {Case{"over an earlier export", true}, Case{"first export", false}}) {
        SCOPED_TRACE(c.what);
        const QString folder = path(QLatin1String(c.oldFiles ? "over" : "first"));
        ASSERT_TRUE(QDir().mkpath(folder));
        Pair old;
        if (c.oldFiles) {
            ASSERT_EQ(exportFitsCube<float>(folder + "/run", pairCube(400).get()), 0);
            old = Pair{testsupport::readFile(folder + "/run.fits"), testsupport::readFile(folder + "/run.csv")};
        }
        // Right after the FITS file's rename the companion's place is taken by a folder, so
        // that its rename fails.
        KFitsTransferHooks hooks;
        hooks.betweenReplacements = [&folder]() {
            QFile::rename(folder + "/run.csv", folder + "/kept.csv");
            QDir().mkpath(folder + "/run.csv/inner");
        };
        EXPECT_EQ(exportFitsCube<float>(folder + "/run", pairCube(900).get(), hooks), -1);
        EXPECT_TRUE(logContains(QStringLiteral("Cannot export: cannot write csv (%1/run.csv) file").arg(folder)));
        ASSERT_TRUE(QDir(folder + "/run.csv").removeRecursively());
        // The export's -1 holds: the FITS file on disk is the old one (or none).
        EXPECT_EQ(entries(folder), c.oldFiles ? (QStringList{"kept.csv", "run.fits"}) : QStringList());
        if (c.oldFiles) {
            EXPECT_EQ(testsupport::readFile(folder + "/run.fits"), old.fits);
            ASSERT_TRUE(QFile::rename(folder + "/kept.csv", folder + "/run.csv"));
            float firstPixel = 0.0f;
            double wavelength = 0.0;
            importRun(folder, firstPixel, wavelength);
            EXPECT_EQ(firstPixel, 400.0f);
            EXPECT_EQ(wavelength, 401.0);
        }
    }
}

// The child's part: an export over the pair in the folder, killed between the two renames.
TEST(FitsPairChild, DISABLED_ExportKilledBetweenTheRenames)
{
    const QString folder = qEnvironmentVariable(pairFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    KFitsTransferHooks hooks;
    hooks.betweenReplacements = []() { std::raise(SIGKILL); };
    exportFitsCube<float>(folder + "/run", pairCube(900).get(), hooks);
    ADD_FAILURE() << "not killed";
}

TEST_F(FitsPairTest, AKillBetweenTheRenamesIsDetectedAndItsLeftoversGoWithTheNextSave)
{
    const Pair newPair = exported(*pairCube(900), "reference");
    const QString folder = path("work");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(exportFitsCube<float>(folder + "/run", pairCube(400).get()), 0);
    const QByteArray oldCsv = testsupport::readFile(folder + "/run.csv");

    const testsupport::ChildRun child = testsupport::runThisProgram(
        QStringLiteral("FitsPairChild.DISABLED_ExportKilledBetweenTheRenames"),
        {QLatin1String(pairFolderVariable) + QLatin1Char('=') + folder});
    ASSERT_TRUE(child.finished);
    EXPECT_TRUE(child.crashed) << child.output.toStdString();

    // The new FITS file stands beside the old companion; the staged new companion and the
    // link that kept the old FITS file are left behind.
    EXPECT_EQ(testsupport::readFile(folder + "/run.fits"), newPair.fits);
    EXPECT_EQ(testsupport::readFile(folder + "/run.csv"), oldCsv);
    EXPECT_EQ(entries(folder).size(), 4) << entries(folder).join(' ').toStdString();
    float firstPixel = 0.0f;
    double wavelength = -1.0;
    importRun(folder, firstPixel, wavelength);
    EXPECT_EQ(firstPixel, 900.0f);
    EXPECT_EQ(wavelength, 0.0); // not the old companion's 401
    EXPECT_TRUE(logContains(QStringLiteral("the csv (%1/run.csv) file does not belong to it").arg(folder)));

    // Nobody holds the killed export's temporary file: the next save removes it.
    ASSERT_EQ(exportFitsCube<float>(folder + "/run", pairCube(900).get()), 0);
    EXPECT_EQ(entries(folder), (QStringList{"run.csv", "run.fits"}));
    importRun(folder, firstPixel, wavelength);
    EXPECT_EQ(wavelength, 901.0);
}

} // namespace
