// Small files that cost a reader seconds or gigabytes, and the crafted files of
// tests/data/regress that every reader must refuse with a logged error.
#include "HdfTestSupport.h"

#include "data/KcCube.h"
#include "data/KuiGraphContainer.h"
#include "processor/KDataFileLocks.h"
#include "processor/KHdfUtils.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KFitsCubeFile.h"
#include "processor/cube/KFitsImageInfoCsv.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "processor/KcFlatFieldFileHandler.h"

#include <H5Cpp.h>

#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <vector>

namespace {

using hdftest::LoggedTest;
using hdftest::ScopedProbeSettings;

constexpr qint64 mebibyte = qint64(1) << 20;

QString regressFile(const QString& name)
{
    return QStringLiteral(CORVANE_TEST_DATA_DIR "/regress/") + name;
}

// What one read gave: its result and the messages of its logged failures.
struct ReadOutcome
{
    KError result = 1;
    QStringList failures;
};

class HostileFileTest : public LoggedTest
{
protected:
    // Runs read with the HDF5 file check limited to 256 MiB of address space and 20 s of
    // processor time: a reader that needed more would be stopped by the check and log its limit
    // instead. (Its wall clock stays the generous one: a loaded machine stretches it at random.)
    ReadOutcome timed(const std::function<KError()>& read)
    {
        const ScopedProbeSettings settings({256 * mebibyte, 20, 0});
        ReadOutcome out;
        out.result = read();
        out.failures = log->takeFailures();
        return out;
    }

    static KError importGraph(const QString& file)
    {
        KuiGraphContainer graph;
        KcProcGraphFileHandler handler;
        handler.setImport(&graph, file);
        KError result = 1;
        QObject::connect(&handler, QOverload<KError, KuiGraphContainer*>::of(&KcProcGraphFileHandler::sigProcessDone),
                         [&result](KError r, KuiGraphContainer*) { result = r; });
        handler.start();
        handler.wait(testsupport::kGenerousWaitMs);
        QCoreApplication::processEvents();
        return result;
    }

    static KError importCube(const QString& file, QMap<QString, QVariant>* info = nullptr)
    {
        KcProcCubeFileHandler handler;
        KcCubeT<float> cube;
        const KError result = handler.importCube(file, &cube);
        if (info)
            *info = cube.getInfoMap();
        return result;
    }

    // The least processor time, over a few tries, that importing the cube takes in this
    // thread with the file check off (the library called here).
    static qint64 directReadCpuNs(const QString& file)
    {
        setHdfReadGuardEnabled(false);
        qint64 least = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            const qint64 start = testsupport::threadCpuNs();
            EXPECT_EQ(importCube(file), 0);
            least = std::min(least, testsupport::threadCpuNs() - start);
        }
        setHdfReadGuardEnabled(true);
        return least;
    }

    // A one-plane float cube whose "Info" group holds count integer attributes.
    QString cubeWithAttributes(const QString& name, int count)
    {
        const QString file = path(name);
        QMutexLocker locker(&hdfMutex);
        // The newest format keeps many attributes in an index, so the file is written quickly.
        H5::FileAccPropList access;
        access.setLibverBounds(H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC, H5::FileCreatPropList::DEFAULT, access);
        H5::Group cube = h5.createGroup("Cube");
        const hsize_t dims[3] = {1, 2, 2};
        const float pixels[4] = {1, 2, 3, 4};
        cube.createDataSet("Images", H5::PredType::NATIVE_FLOAT, H5::DataSpace(3, dims))
            .write(pixels, H5::PredType::NATIVE_FLOAT);
        H5::Group info = cube.createGroup("Info");
        const hsize_t one = 1;
        const H5::DataSpace scalar(1, &one);
        for (int i = 0; i < count; ++i) {
            info.createAttribute(QByteArray("a") + QByteArray::number(i), H5::PredType::NATIVE_INT, scalar)
                .write(H5::PredType::NATIVE_INT, &i);
        }
        return file;
    }
};

TEST_F(HostileFileTest, CurveOfFloatsOfAMebibyteEachIsRefused)
{
    const QString file = regressFile("graph-wide-float.h5");
    ASSERT_LT(QFileInfo(file).size(), 4096);
    const ReadOutcome out = timed([&file] { return importGraph(file); });
    EXPECT_EQ(out.result, -3);
    EXPECT_EQ(out.failures,
              QStringList{QString("Cannot import plots in the file %1: The curve data has floats of 1048576 bytes, not 4 or 8.")
                              .arg(file)});
}

TEST_F(HostileFileTest, InfoMatrixOfFloatsOfAMebibyteEachIsSkippedAndTheCubeLoads)
{
    const QString file = regressFile("cube-wide-float-info-matrix.h5");
    QMap<QString, QVariant> info;
    const ReadOutcome out = timed([&] { return importCube(file, &info); });
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.failures, QStringList{"HDF5: Cannot import Matrix metainfo (floats of 1048576 bytes)"});
    EXPECT_FALSE(info.contains("Matrix"));
}

TEST_F(HostileFileTest, ManyAttributesAreReadInLinearTimeAndTheirCountIsBounded)
{
    // Opening attributes by index was quadratic: 12,000 of them took many seconds.
    const QString many = cubeWithAttributes("many.h5", 12000);
    QMap<QString, QVariant> info;
    const ReadOutcome read = timed([&] { return importCube(many, &info); });
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.failures, QStringList());
    EXPECT_EQ(info.value("a11999"), QVariant(11999));
    EXPECT_EQ(info.value("a0"), QVariant(0));

    // Read here, directly, the cost grows in proportion to the attributes: sixteen times as
    // many take far less than the 256 times that reading them by index took.
    const QString few = cubeWithAttributes("few.h5", 750);
    EXPECT_LT(directReadCpuNs(many), 100 * directReadCpuNs(few));

    const QString tooMany = cubeWithAttributes("toomany.h5", (1 << 14) + 1);
    const ReadOutcome refused = timed([&] { return importCube(tooMany, &info); });
    EXPECT_EQ(refused.result, 0); // the cube itself loads
    EXPECT_EQ(refused.failures, QStringList{"HDF5: Cannot import  metainfo (16385 attributes on one object)"});
}

TEST_F(HostileFileTest, CompanionOfAHundredThousandPlanesIsRead)
{
    // A buffer of 1 MiB per line made this take twenty seconds.
    const int planes = 100000;
    QByteArray text = "Wavelength\tGratingID\tNote\n";
    for (int i = 0; i < planes; ++i)
        text += QByteArray::number(400.0 + i * 0.001, 'f', 3) + "\t" + QByteArray::number(i % 3) + "\tp\n";
    QFile csv(path("big.csv"));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    ASSERT_EQ(csv.write(text), text.size());
    csv.close();

    QStringList keys;
    QList<QVariantList> values;
    const ReadOutcome out = timed([&] { return readFitsImageInfoCsv(path("big.fits"), planes, keys, values); });
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(keys, (QStringList{"Wavelength", "GratingID", "Note"}));
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[0].size(), planes);
    EXPECT_DOUBLE_EQ(values[0].last().toDouble(), 400.0 + (planes - 1) * 0.001);
    EXPECT_EQ(values[1].last(), QVariant((planes - 1) % 3));
}

// A FITS cube of `planes` planes of 1 x 1 pixel with a companion of `columns` empty columns, as a
// file written before companions were paired with their cube (no pair keyword): the
// companion is read whatever it holds.
void writeWideCompanionPair(const QString& base, int planes, int columns)
{
    QByteArray header;
    const QList<QByteArray> cards{"SIMPLE  =                    T",
                                  "BITPIX  =                   16",
                                  "NAXIS   =                    3",
                                  "NAXIS1  =                    1",
                                  "NAXIS2  =                    1",
                                  "NAXIS3  = " + QByteArray::number(planes).rightJustified(20),
                                  "END"};
    for (const QByteArray& card : cards)
        header += card.leftJustified(80);
    const auto block = [](QByteArray bytes, char fill) {
        return bytes + QByteArray(int((2880 - bytes.size() % 2880) % 2880), fill);
    };
    QFile fits(base + ".fits");
    ASSERT_TRUE(fits.open(QIODevice::WriteOnly));
    const QByteArray fitsBytes = block(header, ' ') + block(QByteArray(2 * planes, '\0'), '\0');
    ASSERT_EQ(fits.write(fitsBytes), fitsBytes.size());

    QByteArray keys;
    for (int k = 0; k < columns; ++k)
        keys += (k > 0 ? "\tk" : "k") + QByteArray::number(k);
    const QByteArray row = QByteArray(columns - 1, '\t') + '\n';
    QFile csv(base + ".csv");
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    ASSERT_EQ(csv.write(keys + '\n'), keys.size() + 1);
    for (int p = 0; p < planes; ++p)
        ASSERT_EQ(csv.write(row), row.size());
}

TEST_F(HostileFileTest, ACompanionOfTooManyCellsIsRefusedAtOnce)
{
    // Each cell becomes a value in a plane's information: a 10 MB companion of empty
    // columns took gigabytes and half a minute. Up to 2^19 cells (columns x planes) are read.
    struct Case
    {
        const char* what;
        int planes;
        int columns;
        bool read;
    };
    const Case cases[] = {
        {"at the bound", 1024, 512, true},
        {"one column more", 1024, 513, false},
        {"a wide companion, scaled down", 4000, 500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = path(QStringLiteral("wide%1x%2").arg(c.planes).arg(c.columns));
        writeWideCompanionPair(base, c.planes, c.columns);
        QStringList keys;
        QList<QVariantList> values;
        const ReadOutcome out = timed([&] { return readFitsImageInfoCsv(base + ".fits", c.planes, keys, values); });
        if (c.read) {
            EXPECT_EQ(out.result, 0);
            EXPECT_EQ(out.failures, QStringList());
            ASSERT_EQ(values.size(), c.columns);
            EXPECT_EQ(values.last().size(), c.planes);
        } else {
            EXPECT_EQ(out.result, -1);
            EXPECT_EQ(out.failures, QStringList{QStringLiteral("Csv file (%1.csv) is corrupt.").arg(base)});
            EXPECT_TRUE(keys.isEmpty());
        }
    }

    // The cube itself opens, without the companion's values.
    const QString base = path(QStringLiteral("wide4000x500"));
    KcCubeT<float> cube;
    const ReadOutcome out = timed([&] { return importFitsCube<float>(base + ".fits", &cube); });
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.failures, QStringList{QStringLiteral("Csv file (%1.csv) is corrupt.").arg(base)});
    ASSERT_EQ(cube.getImageCount(), 4000);
    QMap<QString, QVariant> info;
    cube.getImageInfoMap(0, info);
    EXPECT_FALSE(info.contains(QStringLiteral("k0")));
}

// Every file of the regression folder, opened with its reader, gives a logged failure (and
// the stated result, or opens without one where stated), and this process
// goes on.
TEST_F(HostileFileTest, EveryRegressionFileGivesACleanLoggedError)
{
    // A read's result and its first logged failure, which starts with `failure` (%1: the file);
    // an empty failure: none logged when the result is 0, any when it is not.
    struct Outcome
    {
        KError result;
        QString failure;
    };
    struct Expected
    {
        std::function<KError(const QString&)> read;
        Outcome outcome;
        // A file that makes the HDF5 library read freed heap memory (the check's child reads it):
        // a sanitized child stops there, and its open fails as the child's end (below). A plain
        // build's child reads on, and the stale bytes it read lead it on as the memory's layout
        // has them (which any change of the program's code moves): to `outcome`, to the child's
        // end as well, or to one of these other clean failures of the same open.
        bool readsFreedMemory = false;
        QList<Outcome> alsoPastTheFreedMemory = {};
    };
    const auto cube = [](const QString& f) { return importCube(f); };
    const auto graph = [](const QString& f) { return importGraph(f); };
    const auto fits = [](const QString& f) {
        KcCubeT<float> c;
        return importFitsCube(f, &c);
    };
    const auto csv = [](const QString& f) {
        QStringList keys;
        QList<QVariantList> values;
        return readFitsImageInfoCsv(f.left(f.size() - 4) + ".fits", 2, keys, values);
    };
    const auto flatField = [](const QString& f) {
        QVector<float> offset, gain;
        QVector<int> bad;
        return KError(-importFlatField(f, 4, offset, gain, bad));
    };
    // As the Open command takes an HDF5 file: its pixel-type checks, then the reader they name.
    const auto opened = [](const QString& f) {
        const int image = checkImageFile(f);
        EXPECT_EQ(image, 4);
        const int type = checkCubeFile(f, 0);
        if (type == 4)
            return importGraph(f);
        KcProcCubeFileHandler handler;
        handler.setImport(f, type);
        const hdftest::DoneResult done = hdftest::runToDone(handler);
        EXPECT_TRUE(done.done);
        EXPECT_TRUE(done.result == 0 || !done.cube || done.cube->getImageCount() == 0);
        return done.result;
    };
    const Outcome childEnded{-1, "Cannot import %1: the file is corrupt (its check ended abnormally, "};
    const std::map<QString, Expected> table = {
        // Crafted files that make the HDF5 library read freed heap memory: a clean failure or
        // even a success in the small file-check child, a crash in a large process. The child's
        // failure is the open's failure, told by its own lines; what it read successfully is
        // handed over, and this process never reads the file with the library.
        {"cube-attribute-iterate.h5",
         {opened,
          {-1, "Cannot import %1: unknown exception."},
          true,
          // What it read there, taken for an object header, is one the library refuses.
          {{-1, "Cannot import %1: the HDF5 library cannot read it ("}}}},
        {"info-tree-attribute.h5", {opened, {-3, "Cannot import plots in the file %1: unknown exception."}}},
        {"graph-attribute-exists.h5", {opened, {0, ""}, true}},
        {"graph-wide-float.h5", {graph, {-3, "Cannot import plots in the file %1: The curve data has floats"}}},
        {"cube-wide-float-info-matrix.h5", {cube, {0, "HDF5: Cannot import Matrix metainfo (floats of"}}},
        {"fits-huge-axes.fits", {fits, {-1, ""}}},
        {"fits-truncated-header.fits", {fits, {-1, ""}}},
        {"csv-row-longer-than-header.csv", {csv, {-1, "Csv file (%1) is corrupt."}}},
        {"csv-missing-row.csv", {csv, {-1, "Csv file (%1) is corrupt."}}},
        {"flatfield-index-outside.bin", {flatField, {-1, ""}}},
        {"flatfield-short.bin", {flatField, {-1, ""}}},
    };
    const QStringList files = QDir(QStringLiteral(CORVANE_TEST_DATA_DIR "/regress")).entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const bool crashes = name.startsWith("crash-");
        if (!crashes && table.count(name) == 0) {
            ADD_FAILURE() << "no expectation for this regression file";
            continue;
        }
        const QString file = regressFile(name);
        const ReadOutcome out = timed([&] {
            if (crashes)
                return name.contains("graph") ? importGraph(file) : importCube(file);
            return table.at(name).read(file);
        });
        // The outcomes this build may give.
        QList<Outcome> allowed;
        if (crashes) {
            allowed = {childEnded};
        } else if (table.at(name).readsFreedMemory && testsupport::kChildStopsOnHeapDamage) {
            allowed = {childEnded};
        } else if (table.at(name).readsFreedMemory) {
            allowed = QList<Outcome>{table.at(name).outcome, childEnded} + table.at(name).alsoPastTheFreedMemory;
        } else {
            allowed = {table.at(name).outcome};
        }
        const auto gives = [&](const Outcome& expected) {
            if (out.result != expected.result)
                return false;
            if (expected.result == 0 && expected.failure.isEmpty())
                return out.failures.isEmpty();
            const QString failure = expected.failure.contains("%1") ? expected.failure.arg(file) : expected.failure;
            return !out.failures.isEmpty() && out.failures.first().startsWith(failure);
        };
        if (std::none_of(allowed.begin(), allowed.end(), gives)) {
            QStringList expected;
            for (const Outcome& outcome : allowed)
                expected << QString::number(outcome.result) + " \"" + outcome.failure + "\"";
            ADD_FAILURE() << "result " << out.result << ", failures:\n  " << out.failures.join("\n  ").toStdString()
                          << "\nexpected one of:\n  " << expected.join("\n  ").toStdString();
        }
    }
}

} // namespace
