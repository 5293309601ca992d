/*
 * Runs KcProcImgFileHandler end to end: it builds small HDF5 files, imports them into a cube, and
 * exports a picture to several image formats. Import tests write a file with writeImageFile, pass
 * it with a type code to setImport, and let runToDone return the result code, descriptions and
 * cube. The HDF5 code here holds hdfMutex, and each helper file is closed again before a handler
 * opens it. Failure tests compare both the code and the logged text, so a change of wording breaks
 * them too.
 */
#include "processor/KcProcImgFileHandler.h"

#include "HdfTestSupport.h"

#include "processor/KDataFileLocks.h"

#include <H5Cpp.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <vector>

namespace {

using hdftest::DoneResult;
using hdftest::LoggedTest;
using hdftest::runToDone;

// Pairs the type code passed to setImport with the on-disk type it must match. checkImageFile and
// the cube's getDataType are expected to report the same code.
struct StoredType
{
    int code;
    H5::PredType fileType;
};

// An image file as other programs write it: group "Image" with a one-dimensional dataset
// before the two-dimensional "Data" of height x width, and an "Info" tree.
QString writeImageFile(const QString& file, const H5::PredType& fileType, const char* groupName = "Image")
{
    // Declared first, so destroyed last: the HDF5 objects below are closed while the mutex is
    // still held, and the file is complete when the function returns.
    QMutexLocker locker(&hdfMutex);
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    H5::Group g = f.createGroup(groupName);
    const hsize_t line[1] = {5};
    // The name sorts ahead of "Data", so a reader that takes the first dataset without checking
    // its rank would pick this one.
    g.createDataSet("AData", H5::PredType::NATIVE_DOUBLE, H5::DataSpace(1, line));
    const hsize_t dims[2] = {64, 32};
    // Row-major with 32 columns: row 63, column 31 holds 63 * 100 + 31 = 6331. That is the largest
    // value, and it fits every stored type used here, 16-bit ones included, without loss.
    std::vector<double> values(64 * 32);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 32; ++c)
            values[size_t(c + r * 32)] = r * 100 + c;
    H5::DataSet d = g.createDataSet("Data", fileType, H5::DataSpace(2, dims));
    // The library converts the doubles to the stored type.
    d.write(values.data(), H5::PredType::NATIVE_DOUBLE);
    H5::Group info = g.createGroup("Info");
    const hsize_t one[1] = {1};
    // Exactly representable in binary, so the test can compare the value with plain equality.
    const double wavelength = 532.5;
    info.createAttribute("Wavelength", H5::PredType::NATIVE_DOUBLE, H5::DataSpace(1, one))
        .write(H5::PredType::NATIVE_DOUBLE, &wavelength);
    const int gain = 4;
    info.createGroup("Camera")
        .createAttribute("Gain", H5::PredType::NATIVE_INT, H5::DataSpace(1, one))
        .write(H5::PredType::NATIVE_INT, &gain);
    // A dataset, not an attribute, inside the metadata tree. The exact comparison of the per-image
    // map fails if it turns up there.
    const hsize_t mdims[2] = {2, 2};
    info.createDataSet("Skipped", H5::PredType::NATIVE_DOUBLE, H5::DataSpace(2, mdims));
    return file;
}

class ImageFileImport : public LoggedTest, public ::testing::WithParamInterface<StoredType>
{
};

TEST_P(ImageFileImport, ReadsFirstTwoDimensionalDataSetAndSplitsMetadata)
{
    const StoredType& t = GetParam();
    // The upper-case suffix checks that the import does not depend on its case; the cube's name is
    // expected without it.
    const QString file = writeImageFile(path("image.H5"), t.fileType);
    EXPECT_EQ(checkImageFile(file), t.code);

    KcProcImgFileHandler handler;
    handler.setImport(file, t.code);
    const DoneResult r = runToDone(handler);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.descriptions, QStringList{"Opening data: " + file});
    ASSERT_TRUE(r.cube);
    EXPECT_EQ(r.cube->getDataType(), t.code);
    EXPECT_EQ(r.cube->getFileState(), 0);
    EXPECT_EQ(r.cube->getName(), "image");
    ASSERT_EQ(r.cube->getImageCount(), 1);
    QSize size;
    r.cube->getImageSize(0, size);
    // The file stores height before width, 64 x 32, while QSize takes the width first.
    EXPECT_EQ(size, QSize(32, 64));
    double v = 0;
    // getPixel takes x before y, so (31, 63) is row 63, column 31. Swapped axes would fail here
    // because the image is not square.
    r.cube->getPixel(0, 31, 63, v);
    EXPECT_EQ(v, 6331);
    r.cube->getPixel(0, 3, 1, v);
    EXPECT_EQ(v, 103);

    int gain = 0;
    // An attribute of a subgroup becomes cube-level info under "group/attribute", whereas one
    // placed directly on "Info" goes to the map of image 0.
    EXPECT_EQ(r.cube->getInfoInt("Camera/Gain", gain, true), 0);
    EXPECT_EQ(gain, 4);
    QMap<QString, QVariant> perImage;
    r.cube->getImageInfoMap(0, perImage);
    EXPECT_EQ(perImage, (QMap<QString, QVariant>{{"Wavelength", 532.5}}));
}

// Both byte orders occur, so on any host at least one case needs its bytes swapped while reading.
INSTANTIATE_TEST_SUITE_P(
    PixelTypes, ImageFileImport,
    ::testing::Values(StoredType{0, H5::PredType::STD_U16BE},
                      StoredType{1, H5::PredType::STD_I32LE},
                      StoredType{2, H5::PredType::IEEE_F32BE},
                      StoredType{3, H5::PredType::IEEE_F64LE}));

// Shared by the refused imports and the refused export; import() uses a new handler for each call,
// so no handler state passes from one case to the next.
class ImageFileFailures : public LoggedTest
{
protected:
    DoneResult import(const QString& file, int type)
    {
        KcProcImgFileHandler handler;
        handler.setImport(file, type);
        return runToDone(handler);
    }
};

TEST_F(ImageFileFailures, RefusedFiles)
{
    const QString u16 = writeImageFile(path("u16.h5"), H5::PredType::STD_U16LE);

    // No such file is created: the expected message concerns the format, not a failure to open.
    DoneResult r = import(path("picture.jpg"), 0);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(r.cube); // a failed import still hands a cube back
    EXPECT_TRUE(logContains("Only HDF5 import is supported."));

    r = import(u16, 1);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(logContains("Out data and h5 file have not the same data type size (16 / 32 / 64 bits)."));
    // 32 bits wide like code 1, so the size check passes and the class check is the one that
    // refuses it.
    const QString f32 = writeImageFile(path("f32.h5"), H5::PredType::IEEE_F32LE);
    r = import(f32, 1);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(logContains("Out data and h5 file have not the same data type class (integer/float)."));

    // checkImageFile accepts the lower-case group but the import opens exactly "Image", so a file
    // that passes the check can still fail to import.
    const QString lower = writeImageFile(path("lower.h5"), H5::PredType::STD_U16LE, "image");
    EXPECT_EQ(checkImageFile(lower), 0);
    r = import(lower, 0);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(logContains(QString("Cannot open Image group in the file %1: unknown exception.").arg(lower)));

    r = import(path("missing.h5"), 0);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(logContains(QString("Cannot open the file %1: unknown exception.").arg(path("missing.h5"))));
    EXPECT_EQ(checkImageFile(path("missing.h5")), 4);

    // A type code outside 0 to 3 gives its own result and no cube, unlike the -1 failures above.
    r = import(u16, 7);
    EXPECT_EQ(r.result, -3);
    EXPECT_FALSE(r.cube);

    // A signed 16-bit image read as unsigned keeps its bits.
    const QString i16 = writeImageFile(path("i16.h5"), H5::PredType::STD_I16BE);
    r = import(i16, 0);
    EXPECT_EQ(r.result, 0);

    QFile truncated(path("cut.h5"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    // 600 bytes cannot hold the 64 * 32 * 2 = 4096 bytes of pixels, so the import has to fail
    // whether opening or reading notices it first.
    truncated.write(testsupport::readFile(u16).left(600));
    truncated.close();
    r = import(path("cut.h5"), 0);
    EXPECT_EQ(r.result, -1);
}

TEST_F(ImageFileFailures, NoTwoDimensionalDataSet)
{
    {
        // The inner block closes the file and releases the mutex before the import starts.
        QMutexLocker locker(&hdfMutex);
        H5::H5File f(QFile::encodeName(path("flat.h5")).constData(), H5F_ACC_TRUNC);
        const hsize_t dims[1] = {4};
        f.createGroup("Image").createDataSet("Data", H5::PredType::NATIVE_UINT16, H5::DataSpace(1, dims));
    }
    const DoneResult r = import(path("flat.h5"), 0);
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(logContains("No image DataSet found in this file."));
}

class ImageFileExport : public LoggedTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(ImageFileExport, WritesTheFormatOfTheSuffix)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    // The factors keep the channels in range: at most 39 * 6 = 234 and 29 * 8 = 232.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            picture.setPixel(x, y, qRgb(x * 6, y * 8, 128));
    const QString suffix = GetParam();
    const QString file = path("display." + suffix);

    KcProcImgFileHandler handler;
    handler.setExport(picture, file, 0); // the code plays no part
    const DoneResult r = runToDone(handler);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.descriptions, QStringList{"Exporting image: " + file});
    EXPECT_FALSE(r.cube);

    QImageReader reader(file);
    // Makes the reader ignore the suffix; otherwise it would not prove which format was really
    // written.
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    EXPECT_EQ(format, suffix == "jpg" ? QByteArray("jpeg") : suffix.toLatin1());
    const QImage back = reader.read();
    ASSERT_EQ(back.size(), picture.size());
    // JPEG is lossy, so only its size is compared. The other formats must return the exact pixels,
    // after conversion because a reader may pick another QImage format.
    if (suffix != "jpg") {
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), picture);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageFileExport, ::testing::Values("jpg", "png", "tiff", "bmp"));

TEST_F(ImageFileFailures, RefusedExportLeavesPreviousFile)
{
    // No image format belongs to this suffix. The refusal must come without truncating the file
    // that already exists.
    const QString file = path("old.xyz");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    EXPECT_EQ(KcProcImgFileHandler::saveImage(picture, file), -1);
    EXPECT_EQ(testsupport::readFile(file), QByteArray("old"));
    // The directory does not exist, and saving is expected to fail rather than create it.
    EXPECT_EQ(KcProcImgFileHandler::saveImage(picture, path("missing/a.png")), -1);
}

TEST(KcProcImgFileHandlerFormats, ImportFormatIsHdfOnly)
{
    EXPECT_EQ(KcProcImgFileHandler::importFormats(), (QMap<int, QString>{{0, "h5"}}));
}

} // namespace
