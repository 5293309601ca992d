// Names that lead to something other than a regular file (a FIFO, a device, a folder), given
// to every reader of outside files: refused at once, with the reason, and never opened.
#include "components/processor/HdfTestSupport.h"

#include "data/KcCube.h"
#include "data/KuiGraphContainer.h"
#include "processor/KHdfReadGuard.h"
#include "processor/KHdfUtils.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KFitsCubeFile.h"
#include "processor/cube/KFitsImageInfoCsv.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KRegularFile.h"
#include "description/KcDataConverter.h"
#include "processor/KcFlatFieldFileHandler.h"

#include <H5Cpp.h>

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <unistd.h>

namespace {

using hdftest::LoggedTest;

class RegularFileTest : public LoggedTest
{
protected:
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
};

TEST_F(RegularFileTest, OnlyRegularFilesOpenAndEveryRefusalHasItsReason)
{
    write("plain.txt", "abc");
    ASSERT_TRUE(QFile::link(path("plain.txt"), path("link.txt")));
    testsupport::FifoTrap fifo(dir.path(), "fifo");
    ASSERT_TRUE(fifo.isValid());
    const QString missing = QString::fromLocal8Bit(strerror(ENOENT));
    struct Case
    {
        const char* what;
        QString path;
        QString reason; // empty: opens
    };
    const std::vector<Case> cases = {
        {"regular file", path("plain.txt"), QString()},
        {"link to a regular file", path("link.txt"), QString()},
        {"FIFO", fifo.path(), "not a regular file"},
        {"link to a FIFO", fifo.linkPath(), "not a regular file"},
        {"folder", dir.path(), "not a regular file"},
        {"character device", "/dev/null", "not a regular file"},
        {"missing file", path("none"), missing},
        {"empty name", QString(), missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KRegularFile file(c.path);
        EXPECT_EQ(file.isOpen(), c.reason.isEmpty());
        EXPECT_EQ(file.errorString(), c.reason);
        QString reason = "unset";
        EXPECT_EQ(isRegularFile(c.path, &reason), c.reason.isEmpty());
        EXPECT_EQ(reason, c.reason);
        QFile qfile(c.path);
        EXPECT_EQ(openRegularFile(qfile, &reason), c.reason.isEmpty());
        EXPECT_EQ(reason, c.reason);
        if (c.reason.isEmpty()) {
            // An ordinary descriptor: blocking reads from the start, and the name the
            // libraries get opens the same file.
            EXPECT_EQ(qfile.readAll(), "abc");
            QFile again(QFile::decodeName(file.heldName()));
            ASSERT_TRUE(again.open(QIODevice::ReadOnly));
            EXPECT_EQ(again.readAll(), "abc");
        }
    }
    EXPECT_FALSE(fifo.wasOpened());
    EXPECT_EQ(withRegularFileReason("Cannot open x", "not a regular file"), "Cannot open x (not a regular file)");
    EXPECT_EQ(withRegularFileReason("Cannot open x.", "not a regular file"), "Cannot open x (not a regular file).");
    EXPECT_EQ(withRegularFileReason("Cannot open x", missing), "Cannot open x");
}

// Every reader of outside files, given a FIFO (or a link to one) where it expects its file,
// fails at once with a logged failure that names the reason, and never opens it. Before,
// each waited in its open for a writer for ever (the HDF5 readers' child until its time ran
// out).
TEST_F(RegularFileTest, EveryReaderRefusesAFifoAtOnce)
{
    struct Reader
    {
        const char* name;
        const char* fileName;
        std::function<KError(const QString&)> read;
        KError result;
    };
    const auto cube = [](const QString& f) {
        KcProcCubeFileHandler handler;
        KcCubeT<float> c;
        return handler.importCube(f, &c);
    };
    const auto graph = [](const QString& f) {
        KuiGraphContainer container;
        return hdftest::importGraph(f, container);
    };
    const auto hdfTypes = [](const QString& f) { return KError(checkImageFile(f) * 10 + checkCubeFile(f, 0)); };
    const auto hdfDirect = [](const QString& f) {
        H5::H5File file;
        return KError(openHdfFile(f, file));
    };
    const auto handedOver = [](const QString& f) {
        KHdfHandover handover;
        KHdfRawPlanes raw;
        raw.offset = 0;
        return KError(handover.openRawPlanes(f, raw, 0) ? 0 : -1);
    };
    const auto fits = [](const QString& f) {
        KcCubeT<float> c;
        return importFitsCube(f, &c);
    };
    const auto fitsType = [](const QString& f) { return KError(getFitsPixelType(f)); };
    const auto companion = [](const QString& f) {
        QStringList keys;
        QList<QVariantList> values;
        return readFitsImageInfoCsv(f.left(f.size() - 4) + ".fits", 2, keys, values);
    };
    const auto flatField = [](const QString& f) {
        QVector<float> offset, gain;
        QVector<int> bad;
        return KError(-importFlatField(f, 4, offset, gain, bad));
    };
    const auto description = [](const QString& f) {
        KcDataConverter converter;
        QString error;
        const KError result = converter.open(KcComponentId(f, "Bench", QString(), ComponentNone, QString()), &error);
        EXPECT_EQ(error, "Cannot open configuration file: " + f + " (not a regular file)");
        EXPECT_TRUE(KcDataConverter::listSystems(f).isEmpty());
        return result;
    };
    const std::vector<Reader> readers = {
        {"HDF5 cube", "cube.h5", cube, -1},
        {"HDF5 graph", "graph.h5", graph, -1},
        {"HDF5 pixel-type checks", "types.h5", hdfTypes, 44},
        {"HDF5 reader in the file check", "direct.h5", hdfDirect, -3},
        {"raw planes of a handover", "raw.h5", handedOver, -1},
        {"FITS cube", "cube.fits", fits, -1},
        {"FITS pixel type", "type.fits", fitsType, 4},
        {"FITS companion", "pair.csv", companion, -1},
        {"flat field", "field.bin", flatField, -1},
        {"description", "bench.xml", description, -1},
    };
    for (const Reader& reader : readers) {
        testsupport::FifoTrap fifo(dir.path(), reader.fileName);
        ASSERT_TRUE(fifo.isValid());
        for (const QString& name : {fifo.path(), fifo.linkPath()}) {
            SCOPED_TRACE(std::string(reader.name) + ": " + name.toStdString());
            EXPECT_EQ(reader.read(name), reader.result);
            const QStringList failures = log->takeFailures();
            EXPECT_TRUE(failures.filter("not a regular file").size() >= 1) << failures.join(" / ").toStdString();
        }
        EXPECT_FALSE(fifo.wasOpened()) << reader.name;
    }
}

// A FITS cube whose companion name leads to a FIFO is read without its per-plane values, at
// once: the companion is refused like any other file that is not regular.
TEST_F(RegularFileTest, AFifoInPlaceOfAFitsCompanionLeavesTheCubeReadable)
{
    std::unique_ptr<KcCubeT<float>> source(hdftest::makeCube<float>(
        2, 3, 2, [](int i, int c, int r) { return float(i * 10 + c + r); },
        [](int i) { return QMap<QString, QVariant>{{"Wavelength", 500 + i}}; }));
    ASSERT_EQ(exportFitsCube(path("cube.fits"), source.get()), 0);
    ASSERT_TRUE(QFile::remove(path("cube.csv")));
    testsupport::FifoTrap fifo(dir.path(), "cube.csv");
    ASSERT_TRUE(fifo.isValid());
    KcCubeT<float> read;
    EXPECT_EQ(importFitsCube(path("cube.fits"), &read), 0);
    EXPECT_EQ(read.getImageCount(), 2);
    EXPECT_TRUE(log->takeFailures().filter("not a regular file").size() >= 1);
    EXPECT_FALSE(fifo.wasOpened());
}

} // namespace
