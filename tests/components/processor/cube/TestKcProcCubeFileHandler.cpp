/*
 * Writes cubes to HDF5 and FITS files and reads them back, checking pixels, metadata, layout on
 * disk and the outcome of failed runs. Tests either prepare a handler with setExport or setImport
 * and run it as a thread through runToDone, or call exportHdf5Cube and importHdf5Cube directly in
 * the test's thread. The type number that checkCubeFile returns for a file is what setImport
 * expects, so the two are chained in the round trip. Where a test opens HDF5 files itself it holds
 * hdfMutex, and lets it go before it calls the handler or checkCubeFile. Foreign files, which the
 * exporter would not write, come from writeForeignCube.
 */
#include "processor/cube/KcProcCubeFileHandler.h"

#include "../HdfTestSupport.h"

#include "processor/KDataFileLocks.h"
#include "processor/cube/KFitsCubeFile.h"

#include <H5Cpp.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <type_traits>
#include <string>
#include <vector>

namespace {

using hdftest::DoneResult;
using hdftest::LoggedTest;
using hdftest::makeCube;
using hdftest::runToDone;

// Metadata of every value kind the files hold.
QMap<QString, QVariant> cubeMetadata()
{
    // Slashes in the keys become groups under "Info": the layout test finds ExposureTime as an
    // attribute of Info/Camera and Comment as an attribute of Info itself. The list of lists is
    // looked up there as an object named Calibration in Info/Spectro, not as an attribute.
    QMap<QString, QVariant> info;
    info["Camera/ExposureTime"] = 0.125;
    info["Camera/Binning"] = 2;
    info["Camera/XAxis/Coefs"] = QVariantList{0.5, 1.25};
    info["Camera/Roi"] = QVariantList{0, 0, 640, 480};
    info["Spectro/Calibration"] = QVariantList{QVariantList{1.0, 2.0}, QVariantList{3.0, 4.5}};
    info["Comment"] = QString::fromUtf8("Probe \u00e0 40 \u00b5m");
    info["Processings/000/Name"] = "Rotate";
    return info;
}

// Per-image values: a double in every plane, an int in every plane, texts of differing
// lengths, and a key whose values mix int and double.
QMap<QString, QVariant> planeInfo(int i)
{
    // The layout test relies on these values. Mixed is the int 5 in plane 0 and 5.5 elsewhere,
    // which makes the whole key text in the file. The text of plane 1 has 14 characters but 15
    // bytes in UTF-8, so a width counted in characters would cut it.
    QMap<QString, QVariant> m;
    m["Wavelength"] = 400.0 + 10.5 * i;
    m["Camera/Gain"] = 3 + i;
    m["GratingID"] = i == 1 ? QString::fromUtf8("grating \u00e9-long") : QString("g%1").arg(i);
    m["Mixed"] = i == 0 ? QVariant(5) : QVariant(5.5);
    return m;
}

// Arguments come as plane, column, row, the order makeCube's other callbacks use too. Both
// branches compile for every pixel type, since the choice is a plain if.
template <typename T>
T pixelValue(int i, int c, int r)
{
    if (std::is_integral<T>::value) {
        // Extremes of the type in the first pixels, then a pattern.
        if (c == 0 && r == 0)
            return std::numeric_limits<T>::max();
        if (c == 1 && r == 0)
            return std::numeric_limits<T>::min();
        // For the 3 planes of 5 x 4 pixels used below the largest value is 2 * 1000 + 3 * 17 + 4 =
        // 2055, which fits the narrowest type, quint16. Larger cubes could wrap and make pixels
        // alike.
        return T(i * 1000 + r * 17 + c);
    }
    // Each result is a multiple of 0.25 and small, so float holds it exactly and the planes can be
    // compared with plain equality after the round trip.
    return T(i * 1000.25 + r * 0.5 - c * 3.0);
}

template <typename T>
class CubeFileRoundTrip : public LoggedTest
{
};

// The typedef keeps the commas of the type list out of the macro's arguments, and the suite has to
// be registered before its first TYPED_TEST.
typedef ::testing::Types<quint16, qint32, float, double> PixelTypes;
TYPED_TEST_SUITE(CubeFileRoundTrip, PixelTypes);

// Goes the way a caller does: export in the thread, ask checkCubeFile for the pixel type, then
// import with that type. Each step asserts what the next one needs.
TYPED_TEST(CubeFileRoundTrip, HdfExportThenImportThroughTheThread)
{
    using T = TypeParam;
    // Width and height differ, so swapped axes would show in the image size.
    const int n = 3, w = 5, h = 4;
    // The metadata is set through the typed pointer before the cube is wrapped for the exporter;
    // the same pointer serves further down to read the expected planes.
    KcCubeT<T>* source = makeCube<T>(n, w, h, pixelValue<T>, planeInfo);
    source->setInfoMap(cubeMetadata());
    const KcCubeCPtr cube(source);
    const QString file = this->path("run 1.h5");

    KcProcCubeFileHandler exporter;
    exporter.setExport(cube, file, 0);
    const DoneResult saved = runToDone(exporter);
    ASSERT_TRUE(saved.done);
    ASSERT_EQ(saved.result, 0);
    EXPECT_EQ(saved.descriptions, QStringList{"Saving data"});
    ASSERT_TRUE(saved.cube);
    // The exporter hands back another cube object, and that one carries the new name, path and
    // file state (0 once saved, 2 before). Code that goes on with the cube it passed in sees none
    // of this.
    EXPECT_NE(saved.cube.data(), cube.data());
    EXPECT_EQ(saved.cube->getName(), "run 1");
    EXPECT_EQ(saved.cube->getPath(), QFileInfo(file).absolutePath() + "/");
    EXPECT_EQ(saved.cube->getFileState(), 0);
    EXPECT_EQ(cube->getFileState(), 2); // the caller's cube is not touched

    // The second argument is a format key as in importFormats: 0 for h5, 6 for fits.
    const int type = checkCubeFile(file, 0);
    EXPECT_EQ(type, cube->getDataType());

    KcProcCubeFileHandler importer;
    importer.setImport(file, type);
    const DoneResult loaded = runToDone(importer);
    ASSERT_EQ(loaded.result, 0);
    EXPECT_EQ(loaded.descriptions, QStringList{"Opening data: " + file});
    // The import returns the untyped cube; the cast proves it was built with the pixel type asked
    // for. It must be an assertion, since all that follows dereferences the pointer.
    const auto* back = dynamic_cast<const KcCubeT<T>*>(loaded.cube.data());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getFileState(), 0);
    EXPECT_EQ(back->getName(), "run 1");
    EXPECT_EQ(back->getExtension(), "h5");
    ASSERT_EQ(back->getImageCount(), n);
    for (int i = 0; i < n; ++i) {
        QVector<T> expected, actual;
        source->getImageData(i, expected);
        back->getImageData(i, actual);
        EXPECT_EQ(actual, expected) << "plane " << i;
        QSize size;
        back->getImageSize(i, size);
        EXPECT_EQ(size, QSize(w, h));

        QMap<QString, QVariant> m;
        back->getImageInfoMap(i, m);
        EXPECT_EQ(m.value("Wavelength"), QVariant(400.0 + 10.5 * i));
        EXPECT_EQ(m.value("Camera_Gain"), QVariant(3 + i)); // "/" comes back as "_"
        EXPECT_EQ(m.value("GratingID"), planeInfo(i).value("GratingID").toString());
        // One text among the values is not needed to get text back: int and double mixed over the
        // planes are enough, and the number type of each plane is lost.
        EXPECT_EQ(m.value("Mixed"), QVariant(i == 0 ? "5" : "5.5"));
    }
    // Unlike the per-image keys, the cube's keys come back with their slashes. The import adds one
    // entry of its own, the name taken from the file name without its extension.
    QMap<QString, QVariant> expectedInfo = cubeMetadata();
    expectedInfo["Cube/Name"] = "run 1";
    EXPECT_EQ(back->getInfoMap(), expectedInfo);
}

// The layout written, checked with the library alone.
class CubeFileLayout : public LoggedTest
{
};

TEST_F(CubeFileLayout, ImagesInfoAndPerImageDataSets)
{
    const int n = 3, w = 640, h = 480;
    KcCubeT<quint16>* source = makeCube<quint16>(
        n, w, h, [](int i, int c, int r) { return quint16(i * 7 + r * 3 + c); },
        [](int i) {
            QMap<QString, QVariant> m = planeInfo(i);
            if (i < n - 1)
                m["NotInLast"] = 1.0; // absent from the last plane: no dataset
            if (i > 0)
                m["NotInFirst"] = 4; // absent from the first: a text dataset
            m["Text"] = i == 2 ? "twelve chars" : "x";
            return m;
        });
    source->setInfoMap(cubeMetadata());
    const KcCubeCPtr cube(source);
    const QString file = path("layout.h5");
    KcProcCubeFileHandler handler;
    ASSERT_EQ(handler.exportHdf5Cube(file, source), 0);

    // Declared before the HDF5 objects, so it is destroyed after them: file, groups and datasets
    // are closed while the lock is still held. It is taken after the export has returned, because
    // the handler needs the lock itself.
    QMutexLocker locker(&hdfMutex);
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_RDONLY);
    EXPECT_EQ(f.getNumObjs(), 1u);
    EXPECT_EQ(f.getObjnameByIdx(0), "Cube");
    H5::Group g = f.openGroup("Cube");
    EXPECT_EQ(g.getNumAttrs(), 0);

    H5::DataSet images = g.openDataSet("Images");
    hsize_t dims[3] = {};
    // The rank has to be asserted first: getSimpleExtentDims writes one entry per dimension, and
    // dims has room for three.
    ASSERT_EQ(images.getSpace().getSimpleExtentNdims(), 3);
    images.getSpace().getSimpleExtentDims(dims);
    // Slowest dimension first: plane, then row, then column.
    EXPECT_EQ(dims[0], hsize_t(n));
    EXPECT_EQ(dims[1], hsize_t(h));
    EXPECT_EQ(dims[2], hsize_t(w));
    H5::IntType type = images.getIntType();
    EXPECT_EQ(type.getSize(), 2u);
    EXPECT_EQ(type.getSign(), H5T_SGN_NONE);
    EXPECT_EQ(type.getOrder(), H5T_ORDER_LE);
    EXPECT_EQ(images.getCreatePlist().getLayout(), H5D_CONTIGUOUS);
    EXPECT_EQ(images.getCreatePlist().getNfilters(), 0);
    EXPECT_EQ(images.getNumAttrs(), 0);
    // Pixel (column 10, row 2) of plane 1 is element [1][2][10].
    std::vector<quint16> all(size_t(n) * h * w);
    images.read(all.data(), H5::PredType::NATIVE_UINT16);
    // The index is (1 * 480 + 2) * 640 + 10 = 308490, and the value there 7 + 6 + 10 = 23.
    EXPECT_EQ(all[(size_t(1) * h + 2) * w + 10], quint16(1 * 7 + 2 * 3 + 10));

    // Expects one entry per plane. A failed assertion leaves the lambda alone, so the remaining
    // datasets are still checked; the trace says which name failed.
    auto rank1 = [&g](const char* name, H5T_class_t typeClass, size_t size) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(g.nameExists(name));
        H5::DataSet d = g.openDataSet(name);
        EXPECT_EQ(d.getSpace().getSimpleExtentNdims(), 1);
        EXPECT_EQ(d.getSpace().getSimpleExtentNpoints(), 3);
        EXPECT_EQ(d.getDataType().getClass(), typeClass);
        EXPECT_EQ(d.getDataType().getSize(), size);
    };
    rank1("Wavelength", H5T_FLOAT, 8);
    rank1("Camera_Gain", H5T_INTEGER, 4);
    rank1("Mixed", H5T_STRING, 3);                                            // "5" and "5.5"
    rank1("Text", H5T_STRING, 12);                                            // longest text
    rank1("GratingID", H5T_STRING, size_t(QString::fromUtf8("grating \u00e9-long").toUtf8().size())); // UTF-8 bytes
    // The text "4" gives a width of one byte. Plane 0 lacks the key but still has its entry, so
    // the dataset keeps three points.
    rank1("NotInFirst", H5T_STRING, 1);
    EXPECT_FALSE(g.nameExists("NotInLast"));

    // Three slots of 12 bytes, the width of the longest text, so the text of plane i starts at
    // byte 12 * i and that of plane 2 at 24.
    std::vector<char> texts(3 * 12);
    H5::DataSet text = g.openDataSet("Text");
    text.read(texts.data(), text.getDataType());
    // Both strings are built with an explicit length, which makes the comparison cover the zero
    // padding after "x" too. A text that fills its slot has no terminator.
    EXPECT_EQ(std::string(texts.data(), 12), std::string("x\0\0\0\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(std::string(texts.data() + 24, 12), "twelve chars");

    H5::Group info = g.openGroup("Info");
    EXPECT_TRUE(info.openGroup("Camera").attrExists("ExposureTime"));
    EXPECT_TRUE(info.openGroup("Spectro").nameExists("Calibration"));
    EXPECT_TRUE(info.attrExists("Comment"));
}

class CubeFileFailures : public LoggedTest
{
protected:
    // Ten planes by default, so that the abort after the fourth leaves planes unwritten. The pixel
    // type is fixed, and UnwritableTargets casts the result to it.
    KcCubeCPtr smallCube(int n = 10)
    {
        return KcCubeCPtr(makeCube<quint16>(n, 8, 6, [](int i, int c, int r) { return quint16(i + c + r); }));
    }
    // An existing file whose bytes a failed export must leave alone.
    QString oldFile(const QString& name)
    {
        // The content reaches the disk when f is destroyed on return, before the test starts its
        // export.
        const QString file = path(name);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous content");
        return file;
    }
};

TEST_F(CubeFileFailures, AbortMidExportKeepsPreviousFile)
{
    const QString file = oldFile("abort.h5");
    KcProcCubeFileHandler handler;
    handler.setExport(smallCube(), file, 0);
    int planes = 0;
    // Directly connected: runs in the handler's thread after each plane.
    QObject::connect(&handler, &KcProcessor::sigProgress, &handler, [&handler, &planes](double) {
        // Counting needs no lock: the slot runs in the handler's thread, and the test does not
        // read the count.
        if (++planes == 4)
            handler.slotAbort();
    }, Qt::DirectConnection);
    const DoneResult r = runToDone(handler);
    // An abort has its own code, apart from the -1 of a failed export.
    EXPECT_EQ(r.result, -1000);
    EXPECT_EQ(testsupport::readFile(file), QByteArray("previous content"));
    // Hidden entries are listed as well, since a leftover temporary file may have a hidden name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1); // the file, no temporary one
    // A cube comes back even from an aborted run, so the file state and the path, not its
    // presence, tell whether it was saved.
    ASSERT_TRUE(r.cube);
    EXPECT_EQ(r.cube->getFileState(), 2); // not marked saved
    EXPECT_TRUE(r.cube->getPath().isEmpty());
}

TEST_F(CubeFileFailures, LibraryFailureAfterPlanesKeepsPreviousFile)
{
    const QString file = oldFile("clash.h5");
    // Two per-image keys that give the same dataset name make the library refuse the second.
    KcCubeT<quint16>* clash = makeCube<quint16>(2, 4, 4, [](int, int, int) { return quint16(1); }, [](int) {
        QMap<QString, QVariant> m;
        m["a/b"] = 1;
        m["a_b"] = 2;
        return m;
    });
    KcProcCubeFileHandler handler;
    handler.setExport(KcCubeCPtr(clash), file, 0);
    const DoneResult r = runToDone(handler);
    // Both keys turn into "a_b", as the slash is written as an underscore. The failure arrives as
    // a library exception, which the handler turns into -1 and a log line.
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(logContains(QString("Cannot export %1: unknown exception.").arg(file)));
    EXPECT_EQ(testsupport::readFile(file), QByteArray("previous content"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(CubeFileFailures, UnwritableTargets)
{
    KcProcCubeFileHandler handler;
    const KcCubeCPtr cube = smallCube(2);
    const auto* typed = static_cast<const KcCubeT<quint16>*>(cube.data());
    // A folder that does not exist.
    EXPECT_EQ(handler.exportHdf5Cube(path("missing/cube.h5"), typed), -1);
    // The export does not create missing folders on the way to its target.
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    // A target that cannot be replaced (a folder of that name): its content stays.
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken.h5/inner"));
    // The folder has content, so it cannot simply be removed or replaced by a file.
    EXPECT_EQ(handler.exportHdf5Cube(path("taken.h5"), typed), -1);
    EXPECT_TRUE(QFileInfo(path("taken.h5/inner")).isDir());
    EXPECT_TRUE(logContains("Cannot export " + path("taken.h5")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0); // no file, no temporary one
    // Empty cube and empty name create nothing.
    KcCubeT<quint16> empty;
    EXPECT_EQ(handler.exportHdf5Cube(path("empty.h5"), &empty), -1);
    EXPECT_TRUE(logContains("Cube is empty"));
    EXPECT_EQ(handler.exportHdf5Cube(QString(), typed), -1);
    EXPECT_TRUE(logContains("Filename is empty"));
}

TEST_F(CubeFileFailures, PlanesOfDifferentSizesAreRefused)
{
    // The cube itself accepts planes of 4 x 3 and 3 x 2; it is the export that refuses them, as
    // one rank-3 dataset has a single height and width.
    KcCubeT<float> cube;
    cube.appendImage(KcImageT<float>(QVector<float>(12, 1.0f), KcImageInfo(QSize(4, 3), {})));
    cube.appendImage(KcImageT<float>(QVector<float>(6, 1.0f), KcImageInfo(QSize(3, 2), {})));
    KcProcCubeFileHandler handler;
    EXPECT_EQ(handler.exportHdf5Cube(path("sizes.h5"), &cube), -1);
    EXPECT_FALSE(QFileInfo::exists(path("sizes.h5")));
}

// A file with one dataset in "Cube" of the given type, rank and dims, filled from values.
QString writeForeignCube(const QString& file, const H5::PredType& fileType, const H5::PredType& memType,
                         std::vector<hsize_t> dims, const void* values, const char* name = "Images")
{
    // The file type says how pixels are stored, the memory type how the values buffer holds them;
    // the library converts between the two. The lock outlives the HDF5 objects, so the file is
    // closed by the time the caller gets its name back.
    QMutexLocker locker(&hdfMutex);
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    H5::Group g = f.createGroup("Cube");
    H5::DataSet d = g.createDataSet(name, fileType, H5::DataSpace(int(dims.size()), dims.data()));
    // Without values the dataset has its dimensions but no pixels. Contiguous storage is allocated
    // at the first write, so even a claim of several gigabytes leaves a small file.
    if (values)
        d.write(values, memType);
    return file;
}

TEST_F(CubeFileFailures, WrongPixelTypeOnImport)
{
    const float planes[2 * 2 * 3] = {};
    const QString file = writeForeignCube(path("float.h5"), H5::PredType::IEEE_F32LE, H5::PredType::NATIVE_FLOAT,
                                          {2, 2, 3}, planes);
    KcProcCubeFileHandler handler;
    // Two separate checks: double differs from the stored float in size (64 against 32 bits),
    // while qint32 below has the same size and differs in class.
    KcCubeT<double> asDouble;
    EXPECT_EQ(handler.importHdf5Cube(file, &asDouble), -1);
    EXPECT_TRUE(logContains("Out data and h5 file have not the same data type size (16 / 32 / 64 bits)."));
    KcCubeT<qint32> asInt;
    EXPECT_EQ(handler.importHdf5Cube(file, &asInt), -1);
    EXPECT_TRUE(logContains("Out data and h5 file have not the same data type class (integer/float)."));

    KcProcCubeFileHandler thread;
    // 4 is what checkCubeFile returns for a file it cannot take as a cube. An import asked for
    // that type ends with -3 and no cube.
    thread.setImport(file, 4);
    const DoneResult r = runToDone(thread);
    EXPECT_EQ(r.result, -3);
    EXPECT_FALSE(r.cube);
    EXPECT_EQ(r.descriptions, QStringList{"Opening data: " + file});
}

TEST_F(CubeFileFailures, ForeignByteOrderAndSignKeepTheStoredBits)
{
    // Big-endian signed 16-bit planes read as unsigned 16-bit: the library swaps the bytes,
    // the bit patterns stay (-1 reads as 65535).
    const qint16 values[2 * 3] = {-1, 0, 1, 300, -300, 32767};
    // Dimensions are rows, then columns: 2 rows of 3 pixels, hence the QSize(3, 2) below. The
    // value -300 reads back as 65536 - 300 = 65236.
    const QString file = writeForeignCube(path("big.h5"), H5::PredType::STD_I16BE, H5::PredType::NATIVE_INT16,
                                          {2, 3}, values, "Data");
    KcProcCubeFileHandler handler;
    KcCubeT<quint16> cube;
    ASSERT_EQ(handler.importHdf5Cube(file, &cube), 0);
    ASSERT_EQ(cube.getImageCount(), 1); // a rank-2 dataset is one plane, whatever its name
    QVector<quint16> pixels;
    cube.getImageData(0, pixels);
    EXPECT_EQ(pixels, (QVector<quint16>{65535, 0, 1, 300, quint16(65236), 32767}));
    QSize size;
    cube.getImageSize(0, size);
    EXPECT_EQ(size, QSize(3, 2));
    QString name;
    cube.getInfoString("Cube/Name", name, true);
    EXPECT_EQ(name, "big");
}

TEST_F(CubeFileFailures, CraftedDimensionsAreRefused)
{
    struct Case
    {
        const char* file;
        std::vector<hsize_t> dims;
    };
    // One excess per case: 2^21 columns, planes of 2^30 pixels each, 2^23 planes, and no plane at
    // all. The files hold no pixels, so the refusal has to come from the dimensions.
    const Case cases[] = {
        {"wide.h5", {1, 2, hsize_t(1) << 21}},
        {"huge.h5", {2, hsize_t(1) << 15, hsize_t(1) << 15}},
        {"manyplanes.h5", {hsize_t(1) << 23, 1, 1}},
        {"noplanes.h5", {0, 4, 4}},
    };
    for (const Case& c : cases) {
        const QString file = writeForeignCube(path(c.file), H5::PredType::STD_U16LE, H5::PredType::NATIVE_UINT16,
                                              c.dims, nullptr);
        KcProcCubeFileHandler handler;
        KcCubeT<quint16> cube;
        EXPECT_EQ(handler.importHdf5Cube(file, &cube), -1) << c.file;
        // A refused import leaves the caller's cube empty, with no plane partly read.
        EXPECT_EQ(cube.getImageCount(), 0) << c.file;
    }
    EXPECT_TRUE(logContains("refused."));
}

TEST_F(CubeFileFailures, TruncatedAndCorruptFiles)
{
    const KcCubeCPtr cube(makeCube<quint16>(8, 64, 64, [](int i, int c, int r) { return quint16(i * c + r); }));
    const QString good = path("good.h5");
    KcProcCubeFileHandler handler;
    ASSERT_EQ(handler.exportHdf5Cube(good, static_cast<const KcCubeT<quint16>*>(cube.data())), 0);
    const QByteArray bytes = testsupport::readFile(good);

    struct Case
    {
        const char* name;
        QByteArray content;
    };
    QByteArray scribbled = bytes;
    // Overwrites the start of the file, where the HDF5 signature stands, and leaves the size as it
    // was. The cut files keep their signature but lack what follows.
    for (int i = 0; i < 512 && i < scribbled.size(); ++i)
        scribbled[i] = char(0xA5);
    const Case cases[] = {
        {"half.h5", bytes.left(bytes.size() / 2)},
        {"header.h5", bytes.left(300)},
        {"scribbled.h5", scribbled},
        {"empty.h5", QByteArray()},
    };
    for (const Case& c : cases) {
        QFile f(path(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        // Closed explicitly, because f lives to the end of the loop body and the import below must
        // find the whole content on disk.
        f.close();
        KcCubeT<quint16> back;
        EXPECT_EQ(handler.importHdf5Cube(path(c.name), &back), -1) << c.name;
        EXPECT_EQ(checkCubeFile(path(c.name), 0), 4) << c.name;
    }
}

TEST_F(CubeFileFailures, ImportNamesAndGroupLookup)
{
    const quint16 values[1 * 2 * 2] = {1, 2, 3, 4};
    const QString file = writeForeignCube(path("a.H5.b.h5"), H5::PredType::STD_U16LE, H5::PredType::NATIVE_UINT16,
                                          {1, 2, 2}, values, "Data");
    KcProcCubeFileHandler handler;
    KcCubeT<quint16> cube;
    ASSERT_EQ(handler.importHdf5Cube(file, &cube), 0);
    QString name;
    cube.getInfoString("Cube/Name", name, true);
    // Both ".H5" and ".h5" are dropped from "a.H5.b.h5", whatever their case and not just at the
    // end.
    EXPECT_EQ(name, "a.b");
    // checkCubeFile asks for the dataset "Images" itself.
    EXPECT_EQ(checkCubeFile(file, 0), 4);

    {
        // The inner block closes the file and frees the lock before the import below, which opens
        // the same file.
        QMutexLocker locker(&hdfMutex);
        H5::H5File f(QFile::encodeName(path("nocube.h5")).constData(), H5F_ACC_TRUNC);
        f.createGroup("Graph");
    }
    KcCubeT<quint16> none;
    EXPECT_EQ(handler.importHdf5Cube(path("nocube.h5"), &none), -1);
    EXPECT_TRUE(logContains(QString("Cannot open Cube group in the file %1: unknown exception.").arg(path("nocube.h5"))));
    EXPECT_EQ(checkCubeFile(path("nocube.h5"), 0), 4);
    EXPECT_EQ(checkCubeFile(path("missing.h5"), 0), 4);
}

TEST_F(CubeFileFailures, FitsIsChosenByFormatOnExportAndByNameOnImport)
{
    const KcCubeCPtr cube(makeCube<float>(2, 3, 2, [](int i, int c, int r) { return float(i + c * 0.5 + r); }));
    const QString file = path("cube.h5");
    KcProcCubeFileHandler exporter;
    // Format 7 selects FITS although the name ends in ".h5": the extension is appended, giving
    // "cube.h5.fits", and no file of the plain name appears.
    exporter.setExport(cube, file, 7);
    const DoneResult saved = runToDone(exporter);
    ASSERT_EQ(saved.result, 0);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo::exists(file + ".fits"));
    EXPECT_EQ(saved.cube->getFullPath(), QFileInfo(fitsExportFileName(file)).absoluteFilePath());
    EXPECT_EQ(checkCubeFile(file + ".fits", 6), 2);

    // setImport is given no format, so the name has to decide; the upper-case extension shows that
    // case does not matter.
    ASSERT_TRUE(QFile::rename(file + ".fits", path("Cube.FITS")));
    KcProcCubeFileHandler importer;
    importer.setImport(path("Cube.FITS"), 2);
    const DoneResult loaded = runToDone(importer);
    ASSERT_EQ(loaded.result, 0);
    ASSERT_EQ(loaded.cube->getImageCount(), 2);
    double v = 0;
    // Plane 1, column 2, row 1: 1 + 1 + 1 = 3, exact in float.
    loaded.cube->getPixel(1, 2, 1, v);
    EXPECT_EQ(v, 1 + 2 * 0.5 + 1);
}

TEST_F(CubeFileFailures, OtherHdfUsersGetInBetweenTwoPlanes)
{
    const quint16 values[4] = {1, 2, 3, 4};
    const QString probe = writeForeignCube(path("probe.h5"), H5::PredType::STD_U16LE, H5::PredType::NATIVE_UINT16,
                                           {1, 2, 2}, values);
    KcProcCubeFileHandler handler;
    handler.setExport(KcCubeCPtr(makeCube<quint16>(60, 512, 512, [](int i, int c, int r) { return quint16(i + c + r); })),
                      path("long.h5"), 0);
    // Written in the handler's thread and read here after the run. The -1 stands if the tenth
    // plane is not reached, -2 if the lock was held, and 0 is the type number of the probe's
    // quint16 pixels.
    std::atomic<int> planes{0};
    std::atomic<int> probed{-1};
    // In the handler's thread, between two planes: the file check must get the HDF5 lock.
    QObject::connect(&handler, &KcProcessor::sigProgress, &handler, [&](double) {
        // Probes once, at the tenth of 60 planes, while the export is well under way.
        if (++planes != 10)
            return;
        // tryLock keeps the test from hanging should the lock still be held here.
        if (!hdfMutex.tryLock()) {
            probed = -2;
            return;
        }
        // Released again before the check, which takes the lock itself.
        hdfMutex.unlock();
        probed = checkCubeFile(probe, 0);
    }, Qt::DirectConnection);
    const DoneResult r = runToDone(handler);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(probed.load(), 0);
}

TEST(KcProcCubeFileHandlerFormats, ImportFormatsAreHdfAndBothFitsExtensions)
{
    const QMap<int, QString> formats = KcProcCubeFileHandler::importFormats();
    // QMap lists its keys in ascending order and its values in the order of the keys, so the two
    // lists pair up: 0 with h5, 6 with fits, 7 with fts.
    EXPECT_EQ(formats.keys(), (QList<int>{0, 6, 7}));
    EXPECT_EQ(formats.values(), (QStringList{"h5", "fits", "fts"}));
}

} // namespace
