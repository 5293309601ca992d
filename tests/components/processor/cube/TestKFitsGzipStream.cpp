// FITS cubes compressed by the gzip tool: they open as their plain twins, and a stream that is
// cut short, corrupt, in several members, not FITS inside, or compressed another way fails with
// a clear logged error.

#include "FitsTestSupport.h"

#include "processor/cube/KFitsCubeFile.h"
#include "processor/cube/KFitsGzipStream.h"
#include "util/KRegularFile.h"

#include <QFile>

#include <cstring>
#include <limits>
#include <memory>

using fitstest::FitsTest;
using fitstest::fitsHeader;
using fitstest::gzipped;
using fitstest::makeCube;

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace fitsgzip {

void writeBytes(const QString& file, const QByteArray& bytes)
{
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

template <typename T> class FitsGzipTwin : public FitsTest
{
};
using PixelTypes = ::testing::Types<quint16, qint32, float, double>;
TYPED_TEST_SUITE(FitsGzipTwin, PixelTypes);

// A cube saved, then gzipped in place by zlib as the gzip tool does: far smaller than its pixels
// (which the size check once took for a file too short for them), it opens with the same planes,
// metadata and per-image values as the plain file, and tells the same pixel type.
TYPED_TEST(FitsGzipTwin, ACompressedCubeOpensAsItsPlainTwin)
{
    using T = TypeParam;
    constexpr int planes = 5, width = 64, height = 48;
    std::unique_ptr<KcCubeT<T>> cube(makeCube<T>(
        planes, width, height, [](int i, int c, int r) { return static_cast<T>((i * 7 + c + 3 * r) % 50); },
        [](int i) { return QMap<QString, QVariant>{{QStringLiteral("Wavelength"), 500.0 + i}}; }));
    cube->setInfoValue(QStringLiteral("Cube/ExposureTime"), 0.125);
    const QString file = this->path("run.fits");
    ASSERT_EQ(exportFitsCube<T>(file, cube.get()), 0);
    const int plainType = getFitsPixelType(file);
    KcCubeT<T> plain;
    ASSERT_EQ(importFitsCube<T>(file, &plain), 0);

    const QByteArray compressed = gzipped(testsupport::readFile(file));
    EXPECT_LT(compressed.size(), qint64(planes) * width * height * qint64(sizeof(T)) / 4);
    writeBytes(file, compressed); // the companion still belongs to it: the header is the same
    EXPECT_EQ(getFitsPixelType(file), plainType);
    KcCubeT<T> twin;
    ASSERT_EQ(importFitsCube<T>(file, &twin), 0) << this->logText().toStdString();
    EXPECT_EQ(this->failureCount(), 0);

    ASSERT_EQ(twin.getImageCount(), planes);
    EXPECT_EQ(twin.getInfoMap(), plain.getInfoMap());
    for (int k = 0; k < planes; ++k) {
        QVector<T> expected;
        QVector<T> read;
        plain.getImageData(k, expected);
        twin.getImageData(k, read);
        ASSERT_EQ(read.size(), width * height);
        EXPECT_EQ(std::memcmp(read.constData(), expected.constData(), sizeof(T) * size_t(read.size())), 0)
            << "plane " << k;
        QMap<QString, QVariant> expectedInfo;
        QMap<QString, QVariant> readInfo;
        plain.getImageInfoMap(k, expectedInfo);
        twin.getImageInfoMap(k, readInfo);
        EXPECT_EQ(readInfo, expectedInfo) << "plane " << k;
        EXPECT_EQ(readInfo.value(QStringLiteral("Wavelength")).toDouble(), 500.0 + k);
    }
}

// Compressed files that cannot be read: each import fails with its logged reason and no plane;
// the pixel-type check, which reads only the first cards, finds the type where they are sound.
TEST_F(FitsTest, CompressedFilesThatCannotBeReadFailCleanly)
{
    std::unique_ptr<KcCubeT<float>> cube(
        makeCube<float>(4, 32, 32, [](int i, int c, int r) { return float((i * 7919 + c * 104729 + r * 3571) % 997); }));
    ASSERT_EQ(exportFitsCube<float>(path("good.fits"), cube.get()), 0);
    const QByteArray good = gzipped(testsupport::readFile(path("good.fits")));
    ASSERT_GT(good.size(), 2000);
    QByteArray corrupt = good;
    for (int k = 0; k < 8; ++k)
        corrupt[corrupt.size() / 2 + k] = char(corrupt[corrupt.size() / 2 + k] ^ 0x5a);
    QByteArray wrongLength = good; // the trailer's size, modulo 2^32
    wrongLength[wrongLength.size() - 4] = char(wrongLength[wrongLength.size() - 4] ^ 1);

    const fitstest::RefusedFile cases[] = {
        {"truncated.fits", good.left(good.size() / 2),
         "its gzip stream is cut short: the file ends before the stream does.", 2},
        {"no-trailer.fits", good.left(good.size() - 8),
         "its gzip stream is cut short: the file ends before the stream does.", 2},
        {"corrupt.fits", corrupt, "its gzip stream is corrupt (", 2},
        {"length.fits", wrongLength, "its gzip stream is corrupt (incorrect length check).", 2},
        {"members.fits", good + good, "it is made of several gzip members, and the FITS reader reads the first alone", 2},
        {"text.fits", gzipped("no FITS here"), "what it uncompresses to is not a FITS file.", 4},
        {"bitpix.fits", gzipped(fitsHeader(12, {4, 4, 2})), "its header, once uncompressed, has no valid BITPIX.", 4},
        {"four.fits", gzipped(fitsHeader(16, {2, 2, 2, 2}), 64), "a cube should have 3 dimensions, only 4 found.", 0},
        {"short.fits", gzipped(fitsHeader(-32, {32, 32, 4}), 1000),
         "the image dimensions 32 x 32 x 4 do not fit the file.", 2},
        {"bzip2.fits", QByteArray("BZh91AY&SY") + QByteArray(600, 'x'),
         "it is compressed in a form other than gzip, which the FITS reader cannot uncompress.", 4},
        {"pkzip.fits", QByteArray("PK\x03\x04", 4) + QByteArray(600, 'x'),
         "it is compressed in a form other than gzip, which the FITS reader cannot uncompress.", 4},
    };
    for (const fitstest::RefusedFile& c : cases)
        expectRefused<float>(c);
}

// The count is what the stream uncompresses to, every byte, read piece by piece where asked:
// what follows the member (not a second one) is no part of it, as the library ignores it.
TEST(FitsGzipStream, CountsWhatTheStreamUncompressesTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray header = fitsHeader(16, {1000, 1000, 3});
    constexpr qint64 zeros = qint64(6) << 20;
    const QString file = dir.filePath("z.fits");
    writeBytes(file, gzipped(header, zeros, 1) + QByteArray(100, '\0'));
    KRegularFile held(file);
    ASSERT_TRUE(held.isOpen());
    ASSERT_EQ(KFitsGzipStream::storageOf(held.descriptor()), KFitsGzipStream::Storage::Gzip);
    KFitsGzipStream stream(held.descriptor());
    KFitsGzipStream::Shape shape;
    ASSERT_TRUE(stream.readShape(shape)) << stream.error().toStdString();
    EXPECT_EQ(shape.bitpix, 16);
    EXPECT_EQ(shape.axisCount, 3);
    EXPECT_EQ(shape.axes[0], 1000);
    EXPECT_EQ(shape.axes[1], 1000);
    EXPECT_EQ(shape.axes[2], 3);
    EXPECT_EQ(stream.uncompressed(), header.size());
    EXPECT_EQ(stream.countUntil(qint64(1) << 20), KFitsGzipStream::Progress::Counting);
    EXPECT_EQ(stream.uncompressed(), qint64(1) << 20);
    EXPECT_EQ(stream.countUntil(std::numeric_limits<qint64>::max()), KFitsGzipStream::Progress::Ended)
        << stream.error().toStdString();
    EXPECT_EQ(stream.uncompressed(), header.size() + zeros);
}

} // namespace fitsgzip
