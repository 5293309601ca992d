/*
 * Sends cubes through exportFitsCube and importFitsCube and checks the results from both ends:
 * CFITSIO reads what the export wrote, and the import reads what CFITSIO wrote. PixelCase supplies
 * the expected header values and the limit values of a pixel type, pixelOf and planeInfo fill the
 * cubes, and RecordingHooks watches the progress and triggers aborts. The typed tests run once per
 * pixel type and compare pixels byte for byte. The plain FitsTest cases cover file naming,
 * symbolic links, refused exports, damaged files and the companion csv with the per-plane values.
 * Each test creates the files it reads, so the tests do not depend on one another's order.
 */
#include "FitsTestSupport.h"

#include "processor/cube/KFitsCubeFile.h"
#include "processor/cube/KFitsLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

using fitstest::FitsTest;
using fitstest::makeCube;

namespace {

// What each pixel type looks like in a file, and two values at its limits.
template <typename T> struct PixelCase;
// FITS has no unsigned 16-bit type, so these pixels are stored as signed 16-bit with BZERO 32768:
// 0 is stored as -32768 and 65535 as 32767. The member code is the value getFitsPixelType must
// return for such a file.
template <> struct PixelCase<quint16>
{
    static constexpr int code = 0;
    static constexpr int bitpix = 16;
    static constexpr bool hasBzero = true;
    static constexpr int dataType = TUSHORT;
    static quint16 low() { return 0; }
    static quint16 high() { return 65535; }
};
// BITPIX 32 is signed already, so this type needs no offset and the file must not carry a BZERO
// card.
template <> struct PixelCase<qint32>
{
    static constexpr int code = 1;
    static constexpr int bitpix = 32;
    static constexpr bool hasBzero = false;
    static constexpr int dataType = TINT;
    static qint32 low() { return INT_MIN; }
    static qint32 high() { return INT_MAX; }
};
// A negative BITPIX marks IEEE floating point. The two limits are values that an arithmetic
// conversion or a null check on the way could alter, which is why they are compared as bytes.
template <> struct PixelCase<float>
{
    static constexpr int code = 2;
    static constexpr int bitpix = -32;
    static constexpr bool hasBzero = false;
    static constexpr int dataType = TFLOAT;
    static float low() { return -std::numeric_limits<float>::infinity(); }
    static float high() { return std::numeric_limits<float>::quiet_NaN(); }
};
// As for float, one limit is a NaN; the other, -1.0e300, lies far outside the range of float, so a
// detour through single precision would show.
template <> struct PixelCase<double>
{
    static constexpr int code = 3;
    static constexpr int bitpix = -64;
    static constexpr bool hasBzero = false;
    static constexpr int dataType = TDOUBLE;
    static double low() { return -1.0e300; }
    static double high() { return std::numeric_limits<double>::quiet_NaN(); }
};

// Plane i, column c, row r; the two limit values sit at (0, 0) and (1, 0) of plane 1.
template <typename T> T pixelOf(int i, int c, int r)
{
    // The limits sit in plane 1 and not in plane 0, so a test needs at least two planes and two
    // columns to meet them.
    if (i == 1 && r == 0 && c == 0)
        return PixelCase<T>::low();
    if (i == 1 && r == 0 && c == 1)
        return PixelCase<T>::high();
    // Plane 2, column 3, row 1 gives 213. With fewer than ten columns and ten rows the digits name
    // the position, so swapped axes or planes show up in the value.
    return static_cast<T>(100 * i + 10 * r + c);
}

// Compares bytes because == would not do for floats: a NaN differs from itself, and -0.0 equals
// 0.0 although the bits differ.
template <typename T> bool samePixels(const QVector<T>& a, const QVector<T>& b)
{
    // The sizes must be compared first: the short circuit keeps memcmp from reading past the end
    // of a shorter b.
    return a.size() == b.size() && std::memcmp(a.constData(), b.constData(), sizeof(T) * a.size()) == 0;
}

// Builds a list whose elements are all double variants. Two such lists inside a QVariantList give
// the nested matrix used as "Camera/Calibration".
QVariantList doubles(std::initializer_list<double> values)
{
    QVariantList list;
    for (double v : values)
        list.append(v);
    return list;
}

// A file made with the library directly: an image of the given axes, pixels given as doubles.
void writeRawFits(const QString& file, int bitpix, std::vector<long> axes, const std::vector<double>& pixels)
{
    // The library calls share one status: once it is non-zero, later CFITSIO calls return without
    // doing anything. It therefore has to start at 0.
    fitsfile* fptr = nullptr;
    int status = 0;
    // ffdkinit takes the name literally, without CFITSIO's extended file name syntax, and fails if
    // the file exists. An ASSERT in this helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(ffdkinit(&fptr, QFile::encodeName(file).constData(), &status), 0);
    ASSERT_EQ(ffcrim(fptr, bitpix, static_cast<int>(axes.size()), axes.data(), &status), 0);
    // Element numbers start at 1. The library converts the doubles to the type given by bitpix
    // while writing, and the const_cast is there because its parameter is a plain void pointer.
    ASSERT_EQ(ffppr(fptr, TDOUBLE, 1, static_cast<LONGLONG>(pixels.size()), const_cast<double*>(pixels.data()), &status),
              0);
    ASSERT_EQ(ffclos(fptr, &status), 0);
}

// Hooks that record the progress and raise the abort flag after `abortAfterPolls` polls.
struct RecordingHooks
{
    std::vector<double> progress;
    int polls = 0;
    // A negative value means no abort; the polls are then not counted either, since the condition
    // stops at its first half.
    int abortAfterPolls = -1;

    KFitsTransferHooks hooks()
    {
        // Both lambdas hold a pointer to this recorder, so it has to stay in place and outlive the
        // transfer that uses the hooks.
        KFitsTransferHooks h;
        // With abortAfterPolls = 1 the first poll counts to 1 and answers false, the second counts
        // to 2 and answers true; from then on the answer stays true.
        h.isAborted = [this] { return abortAfterPolls >= 0 && ++polls > abortAfterPolls; };
        h.progress = [this](double p) { progress.push_back(p); };
        return h;
    }
};

QMap<QString, QVariant> planeInfo(int i)
{
    // The values mix the types a text column has to tell apart: an int, a string, and doubles that
    // are whole in some planes (500 in plane 0, 521 in plane 2) and fractional in others (510.5 in
    // plane 1).
    return {{QStringLiteral("Wavelength"), 500.0 + 10.5 * i},
            {QStringLiteral("GratingID"), 1},
            {QStringLiteral("Angle"), 0.25 * i},
            {QStringLiteral("Timestamp"), QStringLiteral("12:00:0%1").arg(i)}};
}

} // namespace

// The tests on this fixture derive from a class that depends on the type parameter, so inherited
// members such as path() need "this->" to be found.
template <typename T> class FitsCubeRoundTrip : public FitsTest
{
};
using PixelTypes = ::testing::Types<quint16, qint32, float, double>;
TYPED_TEST_SUITE(FitsCubeRoundTrip, PixelTypes);

// Exports one cube with metadata and per-plane values, then checks the folder, the header and
// pixels as CFITSIO reads them, the raw header cards, the csv text and finally the cube that the
// import returns.
TYPED_TEST(FitsCubeRoundTrip, LayoutCompanionAndReadBack)
{
    using T = TypeParam;
    std::unique_ptr<KcCubeT<T>> cube(makeCube<T>(3, 4, 2, pixelOf<T>, planeInfo));
    // At 205 characters the text is longer than a single 80-character header card can hold; the
    // different ending shows that the last part survives too.
    const QString longText = QString(200, QLatin1Char('x')) + QStringLiteral(" tail");
    // Each entry stands for a case of its own: lists of ints and doubles, a nested list, a
    // fractional and a whole double, an int, a long text, the two keys whose values the file
    // replaces, and keys of three levels.
    const QMap<QString, QVariant> meta{
        {QStringLiteral("Camera/Binning"), QVariantList{2, 2}},
        {QStringLiteral("Camera/XAxis/Coefs"), doubles({0.5, 1.25})},
        {QStringLiteral("Camera/Calibration"), QVariantList{doubles({1.0, 0.0}), doubles({0.0, 1.0})}},
        {QStringLiteral("Cube/ExposureTime"), 0.25},
        {QStringLiteral("Cube/Frames"), 10.0},
        {QStringLiteral("Cube/Count"), 7},
        {QStringLiteral("Cube/Description"), longText},
        {QStringLiteral("Cube/Name"), QStringLiteral("replaced by the file name")},
        {QStringLiteral("Cube/Type"), QStringLiteral("own type")},
        {QStringLiteral("Processings/000/Name"), QStringLiteral("Rotate")},
        {QStringLiteral("Processings/000/Angle"), -90},
    };
    cube->setInfoMap(meta);

    RecordingHooks recorder;
    ASSERT_EQ(exportFitsCube<T>(this->path("run"), cube.get(), recorder.hooks()), 0);
    // Three planes give i / 3 for i = 0 to 2 after a leading 0.0; a final 1.0 is not reported. The
    // doubles are compared exactly, so the fractions must be computed as quotients and not by
    // adding up steps.
    EXPECT_EQ(recorder.progress, (std::vector<double>{0.0, 0.0, 1.0 / 3, 2.0 / 3}));
    // Exactly these two entries: a temporary file left behind by the export would show here.
    EXPECT_EQ(this->folderEntries(), (QStringList{"run.csv", "run.fits"}));
    EXPECT_EQ(this->failureCount(), 0);
    EXPECT_EQ(getFitsPixelType(this->path("run.fits")), PixelCase<T>::code);
    EXPECT_EQ(cube->getInfoMap(), meta); // the exported cube is left alone

    // The layout, as the library sees it.
    {
        fitsfile* fptr = nullptr;
        int status = 0;
        // ffdkopn opens the name literally, as ffdkinit does when creating a file.
        ASSERT_EQ(ffdkopn(&fptr, QFile::encodeName(this->path("run.fits")).constData(), READONLY, &status), 0);
        int bitpix = 0;
        int naxis = 0;
        long axes[3] = {0, 0, 0};
        ASSERT_EQ(ffgky(fptr, TINT, "BITPIX", &bitpix, nullptr, &status), 0);
        ASSERT_EQ(ffgky(fptr, TINT, "NAXIS", &naxis, nullptr, &status), 0);
        ASSERT_EQ(ffgky(fptr, TLONG, "NAXIS1", &axes[0], nullptr, &status), 0);
        ASSERT_EQ(ffgky(fptr, TLONG, "NAXIS2", &axes[1], nullptr, &status), 0);
        ASSERT_EQ(ffgky(fptr, TLONG, "NAXIS3", &axes[2], nullptr, &status), 0);
        EXPECT_EQ(bitpix, PixelCase<T>::bitpix);
        EXPECT_EQ(naxis, 3);
        EXPECT_EQ(axes[0], 4);
        EXPECT_EQ(axes[1], 2);
        EXPECT_EQ(axes[2], 3);
        double bzero = 0.0;
        // No ASSERT here, because a missing BZERO is the expected result for the types stored
        // without an offset; both outcomes are checked below.
        ffgky(fptr, TDOUBLE, "BZERO", &bzero, nullptr, &status);
        if (PixelCase<T>::hasBzero) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(bzero, 32768.0);
        } else {
            EXPECT_EQ(status, KEY_NO_EXIST);
        }
        // The failed lookup leaves KEY_NO_EXIST in status, and the next call would return at once
        // with that old code. The reset after the ISRELVAL lookup has the same reason.
        status = 0;
        char value[FLEN_VALUE];
        ffgkys(fptr, "ISRELVAL", value, nullptr, &status);
        // Only a float cube carries this card; the double cube, though also floating point, does
        // not.
        EXPECT_EQ(status, (std::is_same<T, float>::value ? 0 : KEY_NO_EXIST));
        status = 0;
        ASSERT_EQ(ffgkys(fptr, "CUBETYPE", value, nullptr, &status), 0);
        // The card does not take over the "own type" that the metadata holds under "Cube/Type".
        EXPECT_STREQ(value, "raw");
        ASSERT_EQ(ffgkys(fptr, "CUBENAME", value, nullptr, &status), 0);
        EXPECT_STREQ(value, "run");
        // Plane k of the file is plane k - 1 of the cube, column index fastest.
        for (int k = 0; k < 3; ++k) {
            QVector<T> pixels(8);
            // Pixel coordinates start at 1 in the library, so plane k of the cube begins at {1, 1,
            // k + 1}. Eight pixels are the full 4 x 2 plane.
            long first[3] = {1, 1, k + 1};
            int anyNull = 0;
            // The null pointer in front of the pixel buffer turns null checking off, so NaN pixels
            // arrive unchanged.
            ASSERT_EQ(ffgpxv(fptr, PixelCase<T>::dataType, first, 8, nullptr, pixels.data(), &anyNull, &status), 0);
            QVector<T> expected;
            cube->getImageData(k, expected);
            EXPECT_TRUE(samePixels(pixels, expected)) << "plane " << k;
        }
        ffclos(fptr, &status);
    }
    // The header cards, as stored.
    const QByteArray header = testsupport::readFile(this->path("run.fits")).left(2880 * 2);
    // Values under HIERARCH keys are stored as text, even the int -90. FITS pads a string to at
    // least eight characters, hence four blanks after "2, 2" and five after "-90".
    EXPECT_TRUE(header.contains("HIERARCH Camera/Binning = '2, 2    '"));
    EXPECT_TRUE(header.contains("HIERARCH Processings/000/Angle = '-90     '"));
    EXPECT_LT(header.indexOf("CUBENAME"), header.indexOf("HIERARCH Camera/Binning"));
    EXPECT_LT(header.indexOf("HIERARCH Cube/Type"), header.indexOf("CUBETYPE")); // key order: "CubeType" after "Cube/..."

    // The columns are separated by tabs and follow the sorted key order of the map, with one row
    // per plane. Whole doubles are written without a decimal point, as 0 and 500 in the first row.
    EXPECT_EQ(testsupport::readFile(this->path("run.csv")), QByteArray("Angle\tGratingID\tTimestamp\tWavelength\n"
                                                                       "0\t1\t12:00:00\t500\n"
                                                                       "0.25\t1\t12:00:01\t510.5\n"
                                                                       "0.5\t1\t12:00:02\t521\n"));

    KcCubeT<T> back;
    RecordingHooks importRecorder;
    ASSERT_EQ(importFitsCube<T>(this->path("run.fits"), &back, importRecorder.hooks()), 0);
    // The import reports the same sequence as the export.
    EXPECT_EQ(importRecorder.progress, (std::vector<double>{0.0, 0.0, 1.0 / 3, 2.0 / 3}));
    ASSERT_EQ(back.getImageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QSize size;
        ASSERT_EQ(back.getImageSize(i, size), 0);
        EXPECT_EQ(size, QSize(4, 2));
        QVector<T> got;
        QVector<T> expected;
        back.getImageData(i, got);
        cube->getImageData(i, expected);
        EXPECT_TRUE(samePixels(got, expected));
        QMap<QString, QVariant> info;
        ASSERT_EQ(back.getImageInfoMap(i, info), 0);
        QMap<QString, QVariant> expectedInfo = planeInfo(i);
        expectedInfo.insert(QStringLiteral("TimeExposure"), 0.25); // from "Cube/ExposureTime"
        EXPECT_EQ(info, expectedInfo);
        // Comparing variants converts between number types, so an int 500 would equal a double
        // 500.0 in the map comparison above. The type is checked separately: plane 0 reads the
        // text "500" and must still give a double.
        EXPECT_EQ(info.value(QStringLiteral("GratingID")).userType(), QMetaType::Int);
        EXPECT_EQ(info.value(QStringLiteral("Wavelength")).userType(), QMetaType::Double);
    }
    QMap<QString, QVariant> expectedMeta = meta;
    expectedMeta.insert(QStringLiteral("Cube/Name"), QStringLiteral("run"));
    expectedMeta.insert(QStringLiteral("Cube/Type"), QStringLiteral("raw")); // "CUBETYPE" comes later
    expectedMeta.insert(QStringLiteral("Camera/Calibration"), QString());    // a matrix cannot be stored
    expectedMeta.insert(QStringLiteral("Cube/Frames"), 10);                  // a whole number comes back as an int
    EXPECT_EQ(back.getInfoMap(), expectedMeta);
    // The map comparison would accept 10.0 for 10 as well, so the type needs its own check.
    EXPECT_EQ(back.getInfoMap().value(QStringLiteral("Cube/Frames")).userType(), QMetaType::Int);
    EXPECT_EQ(this->failureCount(), 0);
}

// Planes of 37 x 3 pixels: whole blocks of the converter and a tail of single pixels, with
// every byte value in play and the limits of the type; the library reads back the same pixels.
TYPED_TEST(FitsCubeRoundTrip, BlocksAndTailStoreEveryPixel)
{
    using T = TypeParam;
    const auto awkward = [](int i, int c, int r) {
        // Column 36 of row 2 is index 2 * 37 + 36 = 110, the last of the 111 pixels of a plane.
        // The limit values thus fall into the tail; 111 is odd, so blocks of an even number of
        // pixels cannot cover a plane.
        if (c == 36 && r == 2)
            return i == 0 ? PixelCase<T>::low() : PixelCase<T>::high();
        // Unsigned arithmetic wraps modulo 2^32 by definition, which spreads the bits of
        // neighbouring pixels without undefined overflow.
        const quint32 bits = quint32(c) * 2654435761u + quint32(r) * 40503u + quint32(i) * 977u;
        // The 16-bit type takes the upper half of the bits, the better mixed one. For qint32 the
        // shift by one leaves 31 bits, so the value fits without a change of sign.
        if (std::is_integral<T>::value)
            return static_cast<T>(std::is_same<T, quint16>::value ? bits >> 16 : bits >> 1);
        // Centres the 32-bit range on zero and scales it: the results run from -2097152 to just
        // below 2097152 and include fractions.
        return static_cast<T>((double(bits) - 2147483648.0) / 1024.0);
    };
    std::unique_ptr<KcCubeT<T>> cube(makeCube<T>(2, 37, 3, awkward));
    ASSERT_EQ(exportFitsCube<T>(this->path("blocks"), cube.get(), KFitsTransferHooks()), 0);
    fitsfile* fptr = nullptr;
    int status = 0;
    ASSERT_EQ(ffdkopn(&fptr, QFile::encodeName(this->path("blocks.fits")).constData(), READONLY, &status), 0);
    for (int k = 0; k < 2; ++k) {
        QVector<T> pixels(37 * 3);
        long first[3] = {1, 1, k + 1};
        int anyNull = 0;
        ASSERT_EQ(ffgpxv(fptr, PixelCase<T>::dataType, first, 37 * 3, nullptr, pixels.data(), &anyNull, &status), 0);
        QVector<T> expected;
        cube->getImageData(k, expected);
        EXPECT_TRUE(samePixels(pixels, expected)) << "plane " << k;
    }
    ffclos(fptr, &status);
}

// Files the library itself wrote (so not our own byte order or offset), pixels read straight
// from the file where they are stored as held: blocks and tail, the type's limits and, for
// floats, NaN, infinities, signed zeros and subnormals, bit for bit. The same file gzipped is
// decompressed by the library and must read the same.
TYPED_TEST(FitsCubeRoundTrip, ReadsThePixelsTheLibraryWrote)
{
    using T = TypeParam;
    constexpr int width = 37, height = 3, planes = 3, planePixels = width * height;
    std::vector<T> pixels(planes * planePixels);
    // k counts through all 333 pixels of the three planes in file order, column fastest.
    for (int k = 0; k < int(pixels.size()); ++k) {
        const quint32 bits = quint32(k) * 2654435761u;
        // Unlike the previous test, the 32-bit case keeps all the bits, so negative pixels occur
        // as well.
        if (std::is_integral<T>::value)
            pixels[k] = static_cast<T>(std::is_same<T, quint16>::value ? bits >> 16 : qint32(bits));
        else
            pixels[k] = static_cast<T>((double(bits) - 2147483648.0) / 1024.0);
    }
    // 32767 and 32768 lie on both sides of the sign change in offset storage: as unsigned 16-bit
    // pixels they are stored as -1 and 0.
    const T special[] = {PixelCase<T>::low(), PixelCase<T>::high(), T(0), T(1), T(32767), T(32768)};
    // Indices 35 to 40 of plane 1: the last two columns of row 0 and the first four of row 1, so
    // the special values run across a row boundary.
    for (int k = 0; k < 6; ++k)
        pixels[planePixels + 35 + k] = special[k];
    // The branch has to be discarded at compile time: for quint16, -max() is the int -65535, which
    // a braced initialiser does not accept for that type.
    if constexpr (std::is_floating_point<T>::value) {
        const T floats[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                            -std::numeric_limits<T>::infinity(), T(-0.0), std::numeric_limits<T>::denorm_min(),
                            -std::numeric_limits<T>::max()};
        // Fills plane 1 backwards from its last pixel, index 221 down to 216, so that these values
        // lie in the tail of the plane.
        for (int k = 0; k < 6; ++k)
            pixels[2 * planePixels - 1 - k] = floats[k];
    }
    // USHORT_IMG makes the library write BITPIX 16 together with BZERO 32768. Plain 16 would mean
    // signed pixels, and values above 32767 would overflow.
    const int imageType = std::is_same<T, quint16>::value ? USHORT_IMG : PixelCase<T>::bitpix;
    long axes[3] = {width, height, planes};
    fitsfile* fptr = nullptr;
    int status = 0;
    ASSERT_EQ(ffdkinit(&fptr, QFile::encodeName(this->path("library.fits")).constData(), &status), 0);
    ASSERT_EQ(ffcrim(fptr, imageType, 3, axes, &status), 0);
    ASSERT_EQ(ffppr(fptr, PixelCase<T>::dataType, 1, LONGLONG(pixels.size()), pixels.data(), &status), 0);
    ASSERT_EQ(ffclos(fptr, &status), 0);
    const QByteArray stored = testsupport::readFile(this->path("library.fits"));
    QFile gzip(this->path("library.fits.gz"));
    ASSERT_TRUE(gzip.open(QIODevice::WriteOnly));
    // A gzip member with one stored (uncompressed) deflate block per 65535 bytes.
    const char head[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    gzip.write(head, sizeof(head));
    // The length field of a stored block has 16 bits, so 65535 bytes is the most one block can
    // carry.
    for (int at = 0; at < stored.size(); at += 65535) {
        const int n = std::min(65535, stored.size() - at);
        // The first byte marks the last block; then come the length and its complement, low byte
        // first. A file of 5760 bytes (0x1680) fits in one block with the header 01 80 16 7f e9.
        const char block[] = {char(at + n >= stored.size() ? 1 : 0), char(n & 0xff), char(n >> 8), char(~n & 0xff),
                              char((~n >> 8) & 0xff)};
        gzip.write(block, sizeof(block));
        gzip.write(stored.constData() + at, n);
    }
    // A gzip member ends with the CRC-32 and the length of the uncompressed data, in this order
    // and each with its low byte first.
    const quint32 crc = quint32(testsupport::gzipCrc32(stored));
    const quint32 size = quint32(stored.size());
    for (const quint32 word : {crc, size})
        for (int b = 0; b < 4; ++b)
            gzip.putChar(char((word >> (8 * b)) & 0xff));
    // Closing writes out the buffered bytes; the import below opens the file by name and would
    // otherwise find it incomplete.
    gzip.close();
    for (const char* name : {"library.fits", "library.fits.gz"}) {
        SCOPED_TRACE(name);
        KcCubeT<T> cube;
        ASSERT_EQ(importFitsCube<T>(this->path(name), &cube), 0);
        ASSERT_EQ(cube.getImageCount(), planes);
        for (int k = 0; k < planes; ++k) {
            QVector<T> plane;
            cube.getImageData(k, plane);
            // Cuts plane k out of the flat list: plane 1 covers indices 111 to 221.
            const QVector<T> expected(pixels.begin() + k * planePixels, pixels.begin() + (k + 1) * planePixels);
            EXPECT_TRUE(samePixels(plane, expected)) << "plane " << k;
        }
    }
}

// The export must be all or nothing: when it is aborted, the earlier pair stays byte for byte. The
// import instead keeps the planes it has appended so far.
TYPED_TEST(FitsCubeRoundTrip, AbortLeavesThePreviousFilesAndKeepsThePlanesRead)
{
    using T = TypeParam;
    std::unique_ptr<KcCubeT<T>> first(makeCube<T>(3, 2, 2, pixelOf<T>, planeInfo));
    ASSERT_EQ(exportFitsCube<T>(this->path("run.fits"), first.get()), 0);
    const QByteArray oldFits = testsupport::readFile(this->path("run.fits"));
    const QByteArray oldCsv = testsupport::readFile(this->path("run.csv"));

    // Differs from the first cube in plane count, pixels and per-plane keys, so a partial
    // replacement of either file would be noticed.
    std::unique_ptr<KcCubeT<T>> second(makeCube<T>(
        4, 2, 2, [](int i, int c, int r) { return static_cast<T>(i + c + r + 1); },
        [](int) { return QMap<QString, QVariant>{{QStringLiteral("Wavelength"), 1.0}}; }));
    RecordingHooks recorder;
    recorder.abortAfterPolls = 1; // set while plane 1 is written
    EXPECT_EQ(exportFitsCube<T>(this->path("run.fits"), second.get(), recorder.hooks()), KErr::Aborted);
    EXPECT_EQ(testsupport::readFile(this->path("run.fits")), oldFits);
    EXPECT_EQ(testsupport::readFile(this->path("run.csv")), oldCsv);
    // The aborted export must also clean up whatever it had begun to write.
    EXPECT_EQ(this->folderEntries(), (QStringList{"run.csv", "run.fits"}));
    // An abort is reported by its return value and does not count as a logged failure.
    EXPECT_EQ(this->failureCount(), 0);

    KcCubeT<T> back;
    RecordingHooks importRecorder;
    importRecorder.abortAfterPolls = 1;
    EXPECT_EQ(importFitsCube<T>(this->path("run.fits"), &back, importRecorder.hooks()), KErr::Aborted);
    // The first poll lets the import go on and the second stops it, with two of the three planes
    // appended by then.
    EXPECT_EQ(back.getImageCount(), 2);
}

// A cube of more planes than are read together: the planes come in several batches, each
// read over the cores in pieces that split planes, and every pixel lands in its own plane.
// A file cut short before the second batch is read fails with the reader's error at the first
// plane cut, every plane before it appended, as a reader going plane by plane would leave them.
TEST_F(FitsTest, LargeCubesAreReadInBatchesOverTheCores)
{
    // 40 planes of 1024 x 544 (1.06 MiB each): a batch of 30 planes, then one of 10.
    constexpr int planes = 40, width = 1024, height = 544;
    // The largest sum, 39 * 7919 + 543 * 1031 + 1023 * 3 = 871743, fits an int before the mask
    // keeps 16 bits. Plane, row and column have different steps, so a piece put in the wrong place
    // changes the values.
    const auto pixel = [](int i, int c, int r) { return quint16((i * 7919 + r * 1031 + c * 3) & 0xFFFF); };
    std::unique_ptr<KcCubeT<quint16>> cube(makeCube<quint16>(planes, width, height, pixel));
    ASSERT_EQ(exportFitsCube<quint16>(path("large"), cube.get()), 0);

    KcCubeT<quint16> back;
    ASSERT_EQ(importFitsCube<quint16>(path("large.fits"), &back), 0);
    ASSERT_EQ(back.getImageCount(), planes);
    for (int i = 0; i < planes; ++i) {
        QVector<quint16> read, written;
        back.getImageData(i, read);
        cube->getImageData(i, written);
        ASSERT_EQ(read, written) << "plane " << i;
    }
    EXPECT_EQ(failureCount(), 0);

    // Cut in the middle of plane 35 once plane 1 is appended (while the first batch is taken).
    const qint64 planeBytes = qint64(width) * height * 2;
    // The data fill whole blocks of 2880 bytes at the end of the file. Forty planes take 44564480
    // bytes, rounded up to 44565120; what remains of the file size is the header, where the data
    // start.
    const qint64 dataStart = QFileInfo(path("large.fits")).size() - ((planes * planeBytes + 2879) / 2880) * 2880;
    KFitsTransferHooks hooks;
    bool cut = false;
    // The progress hook serves as the moment to change the file during the import. The flag holds
    // the result of the resize, so the file is cut once and the check on it below proves that the
    // cut succeeded.
    hooks.progress = [&](double fraction) {
        if (!cut && fraction > 0.0)
            cut = QFile::resize(path("large.fits"), dataStart + 35 * planeBytes + planeBytes / 2);
    };
    KcCubeT<quint16> shortened;
    EXPECT_EQ(importFitsCube<quint16>(path("large.fits"), &shortened, hooks), -1);
    EXPECT_TRUE(cut);
    // Planes 0 to 34 are complete in the shortened file; plane 35 has only its first half and is
    // not appended.
    EXPECT_EQ(shortened.getImageCount(), 35);
    EXPECT_TRUE(logContains(QStringLiteral("Cannot import %1: error reading pixels (code %2).")
                                .arg(path("large.fits"))
                                .arg(END_OF_FILE)));
    // The damage is reported once, even though several planes of the batch lie beyond the cut.
    EXPECT_EQ(failureCount(), 1);
}

// Checks which file names an export gives its pair, which cube name the import returns, and that a
// later export leaves nothing of the earlier pair.
TEST_F(FitsTest, FileNamesCompanionsAndReplacement)
{
    std::unique_ptr<KcCubeT<float>> cube(makeCube<float>(
        1, 2, 2, [](int, int c, int) { return float(c); },
        [](int) { return QMap<QString, QVariant>{{QStringLiteral("Wavelength"), 1.0}}; }));
    struct Case
    {
        const char* given;
        const char* fits;
        const char* csv;
        const char* cubeName;
    };
    // Only a lower-case ".fits" counts as a suffix already present; other endings get ".fits"
    // added, and the csv replaces just that last part. The cube name is less strict: "D.FITS" is
    // saved as "D.FITS.fits" but read back as "D", while "c.fts" keeps its ending.
    const Case cases[] = {
        {"a", "a.fits", "a.csv", "a"},
        {"b.fits", "b.fits", "b.csv", "b"},
        {"c.fts", "c.fts.fits", "c.fts.csv", "c.fts"},
        {"D.FITS", "D.FITS.fits", "D.FITS.csv", "D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ASSERT_EQ(exportFitsCube<float>(path(c.given), cube.get()), 0);
        EXPECT_TRUE(QFile::exists(path(c.fits)));
        EXPECT_TRUE(QFile::exists(path(c.csv)));
        // The function must predict the name the export really used, so that a caller can ask for
        // it beforehand.
        EXPECT_EQ(fitsExportFileName(path(c.given)), path(c.fits));
        KcCubeT<float> back;
        ASSERT_EQ(importFitsCube<float>(path(c.fits), &back), 0);
        EXPECT_EQ(back.getInfoMap().value(QStringLiteral("Cube/Name")).toString(), QString::fromLatin1(c.cubeName));
        QVariant wavelength;
        EXPECT_EQ(back.getImageInfoValue(0, QStringLiteral("Wavelength"), wavelength), 0);
    }

    // A second export replaces the file; one without per-image values removes the stale companion.
    std::unique_ptr<KcCubeT<float>> plain(makeCube<float>(2, 3, 1, [](int i, int c, int) { return float(i * 3 + c); }));
    ASSERT_EQ(exportFitsCube<float>(path("a"), plain.get()), 0);
    EXPECT_FALSE(QFile::exists(path("a.csv")));
    KcCubeT<float> back;
    ASSERT_EQ(importFitsCube<float>(path("a.fits"), &back), 0);
    ASSERT_EQ(back.getImageCount(), 2);
    QVector<float> pixels;
    back.getImageData(1, pixels);
    // Plane 1 of the new cube holds 1 * 3 + c, that is 3, 4 and 5; the old file had a single 2 x 2
    // plane.
    EXPECT_EQ(pixels, (QVector<float>{3.0f, 4.0f, 5.0f}));
    QMap<QString, QVariant> info;
    back.getImageInfoMap(1, info);
    EXPECT_TRUE(info.isEmpty());
    EXPECT_EQ(back.getInfoMap().value(QStringLiteral("Cube/Type")).toString(), QStringLiteral("rectified"));
}

// Saved through a symbolic link, a FITS file and its companion stay together beside the file
// the link leads to, and the pair reads back by either name. Before, the companion was written
// beside the link and the cube, opened by its real path, lost its per-plane values.
TEST_F(FitsTest, APairSavedThroughALinkStaysTogether)
{
    std::unique_ptr<KcCubeT<float>> cube(makeCube<float>(
        2, 2, 1, [](int i, int c, int) { return float(i * 2 + c); },
        [](int i) { return QMap<QString, QVariant>{{QStringLiteral("Wavelength"), 500.0 + i}}; }));
    ASSERT_TRUE(QDir(dir.path()).mkpath("data"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("links"));
    const QString real = path("data/cube.fits");
    // Planes without a wavelength are skipped, so a lost companion gives an empty list, which then
    // fails the comparison with the expected values.
    const auto wavelengths = [](const QString& name) {
        KcCubeT<float> back;
        EXPECT_EQ(importFitsCube<float>(name, &back), 0);
        QList<double> found;
        for (int i = 0; i < back.getImageCount(); ++i) {
            QVariant value;
            if (back.getImageInfoValue(i, QStringLiteral("Wavelength"), value) == 0)
                found << value.toDouble();
        }
        return found;
    };
    const QList<double> expected{500.0, 501.0};

    struct Case
    {
        const char* what;
        bool csvLink; // the user linked the companion beside the link too
    };
    for (const Case& c : {Case{"a link to the FITS file only", false}, Case{"links to both files", true}}) {
        SCOPED_TRACE(c.what);
        // Clears the previous round. Removing a link deletes the link and not its target, so the
        // real files are removed by their own names; in the first round there is nothing to
        // remove, and the results are ignored.
        QFile::remove(real);
        QFile::remove(path("data/cube.csv"));
        QFile::remove(path("links/cube.fits"));
        QFile::remove(path("links/cube.csv"));
        // The target was removed just above, so the link points to a file that does not exist yet;
        // the export still has to follow it and create the file there.
        ASSERT_TRUE(QFile::link(real, path("links/cube.fits")));
        if (c.csvLink) {
            ASSERT_TRUE(QFile::link(path("data/cube.csv"), path("links/cube.csv")));
        }
        ASSERT_EQ(exportFitsCube<float>(path("links/cube.fits"), cube.get()), 0);
        // The export must write to the target: putting a new file in place of the link would
        // separate the two names.
        EXPECT_TRUE(QFileInfo(path("links/cube.fits")).isSymLink());
        EXPECT_TRUE(QFileInfo(path("data/cube.csv")).isFile());
        EXPECT_FALSE(QFileInfo(path("data/cube.csv")).isSymLink());
        // No companion of its own beside the link: the user's link, when there was one, stays.
        EXPECT_EQ(QFileInfo::exists(path("links/cube.csv")), c.csvLink);
        if (c.csvLink) {
            EXPECT_TRUE(QFileInfo(path("links/cube.csv")).isSymLink());
        }
        EXPECT_EQ(wavelengths(real), expected);
        EXPECT_EQ(wavelengths(path("links/cube.fits")), expected);
        EXPECT_EQ(failureCount(), 0) << logText().toStdString();
    }

    // A pair split by an earlier save through the link (its companion beside the link) still
    // reads through the link: the pair checksum tells it is the file's own.
    QFile::remove(path("links/cube.csv"));
    // QFile::rename does not overwrite, so the link left at this place by the last round had to go
    // first.
    ASSERT_TRUE(QFile::rename(path("data/cube.csv"), path("links/cube.csv")));
    EXPECT_EQ(wavelengths(path("links/cube.fits")), expected);
}

// CFITSIO's extended file names give brackets and parentheses a meaning of their own, so these
// names work only if they are passed on literally. The current directory belongs to the whole
// process; a change would redirect relative paths elsewhere in it.
TEST_F(FitsTest, FolderWithBracketsAndParenthesesKeepsTheCurrentDirectory)
{
    const QString folder = path("data (2) [x]");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString cwd = QDir::currentPath();
    // The pixels include negative values: column 1, row 1 of plane 0 is -2.
    std::unique_ptr<KcCubeT<qint32>> cube(makeCube<qint32>(2, 2, 2, [](int i, int c, int r) { return i - c - r; }));
    ASSERT_EQ(exportFitsCube<qint32>(folder + "/run(1)[2]", cube.get()), 0);
    EXPECT_EQ(QDir::currentPath(), cwd);
    EXPECT_TRUE(QFile::exists(folder + "/run(1)[2].fits"));
    EXPECT_EQ(getFitsPixelType(folder + "/run(1)[2].fits"), 1);
    KcCubeT<qint32> back;
    ASSERT_EQ(importFitsCube<qint32>(folder + "/run(1)[2].fits", &back), 0);
    EXPECT_EQ(back.getImageCount(), 2);
    EXPECT_EQ(QDir::currentPath(), cwd);
}

// Each refused export returns -1, and the last check covers them all: none may leave a file or
// create a folder.
TEST_F(FitsTest, ExportRefusals)
{
    KcCubeT<float> empty;
    EXPECT_EQ(exportFitsCube<float>(path("e"), &empty), -1);
    EXPECT_TRUE(logContains("Cube is empty|"));

    std::unique_ptr<KcCubeT<float>> cube(makeCube<float>(1, 2, 2, [](int, int, int) { return 1.0f; }));
    EXPECT_EQ(exportFitsCube<float>(QString(), cube.get()), -1);
    EXPECT_TRUE(logContains("Filename is empty|"));

    // Planes of differing sizes.
    cube->appendImage(KcImageT<float>(QVector<float>(6, 2.0f), KcImageInfo(QSize(3, 2), {})));
    // The cube now has a 2 x 2 plane followed by a 3 x 2 one, but a FITS image has a single width
    // and height for all its planes.
    EXPECT_EQ(exportFitsCube<float>(path("sizes"), cube.get()), -1);
    EXPECT_TRUE(logContains("plane 1 is 3 x 2 pixels, plane 0 2 x 2."));

    // A plane whose pixels fall short of its size.
    KcCubeT<float> shortPlane;
    // Three pixels for a 2 x 2 plane: the export has to compare the count with the size, or it
    // would read past the end of the data.
    shortPlane.appendImage(KcImageT<float>(QVector<float>(3, 2.0f), KcImageInfo(QSize(2, 2), {})));
    EXPECT_EQ(exportFitsCube<float>(path("short"), &shortPlane), -1);
    EXPECT_TRUE(logContains("plane 0 holds 3 pixels, fewer than its size."));

    // No folder to write into.
    std::unique_ptr<KcCubeT<float>> good(makeCube<float>(1, 2, 2, [](int, int, int) { return 1.0f; }));
    EXPECT_EQ(exportFitsCube<float>(path("missing/run"), good.get()), -1);
    EXPECT_EQ(folderEntries(), QStringList());
}

// The two files are replaced as a pair: when one cannot be written, the other must keep its old
// content. A folder with the name of the target blocks the replacement.
TEST_F(FitsTest, UnwritableTargetsLeaveTheOldFiles)
{
    std::unique_ptr<KcCubeT<quint16>> cube(makeCube<quint16>(
        2, 2, 2, [](int i, int c, int r) { return quint16(i + c + r); },
        [](int i) { return QMap<QString, QVariant>{{QStringLiteral("Wavelength"), 400.0 + i}}; }));

    // The companion cannot be replaced (a folder stands in its place): the old FITS file stays.
    {
        // The inner scope closes the file, so its bytes are on disk before the export looks at it.
        QFile old(path("run.fits"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old fits");
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("run.csv"));
    EXPECT_EQ(exportFitsCube<quint16>(path("run"), cube.get()), -1);
    EXPECT_EQ(testsupport::readFile(path("run.fits")), QByteArray("old fits"));
    EXPECT_EQ(folderEntries(), (QStringList{"run.csv", "run.fits"}));
    EXPECT_TRUE(logContains("Cannot export: cannot open csv"));

    // The FITS file cannot be replaced (a folder in its place): the old companion stays.
    ASSERT_TRUE(QDir(dir.path()).mkdir("two.fits"));
    {
        QFile old(path("two.csv"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old csv");
    }
    EXPECT_EQ(exportFitsCube<quint16>(path("two"), cube.get()), -1);
    EXPECT_EQ(testsupport::readFile(path("two.csv")), QByteArray("old csv"));
    // The names are the same as before the export, the two blocking folders included, so no
    // temporary file remains.
    EXPECT_EQ(folderEntries(), (QStringList{"run.csv", "run.fits", "two.csv", "two.fits"}));
}

TEST_F(FitsTest, ForeignPixelTypesAndAxes)
{
    // Signed 16-bit without BZERO into unsigned 16-bit: the 16-bit pattern is kept.
    writeRawFits(path("s16.fits"), SHORT_IMG, {3, 1}, {-1.0, 0.0, 32767.0});
    // The code depends on the 16-bit width and not on the sign: signed pixels are also reported as
    // 0, the code of quint16.
    EXPECT_EQ(getFitsPixelType(path("s16.fits")), 0);
    KcCubeT<quint16> u16;
    ASSERT_EQ(importFitsCube<quint16>(path("s16.fits"), &u16), 0); // two axes: one plane
    ASSERT_EQ(u16.getImageCount(), 1);
    QVector<quint16> pixels;
    u16.getImageData(0, pixels);
    // The bits of -1 are 0xFFFF, which read as unsigned give 65535; the values from 0 to 32767 are
    // the same in both types.
    EXPECT_EQ(pixels, (QVector<quint16>{65535, 0, 32767}));

    // probe is the code expected from getFitsPixelType. A null message means that only this code
    // is checked and no import is tried.
    struct Case
    {
        const char* name;
        int bitpix;
        std::vector<long> axes;
        std::vector<double> pixels;
        int probe;
        const char* message;
    };
    // Code 412 is the library's numeric overflow: 1.0e10 is beyond the qint32 maximum of
    // 2147483647. The probe reads the pixel type alone, so files with one or four axes still give
    // 0; 8-bit pixels belong to none of the four types and give 4.
    const Case cases[] = {
        {"big.fits", DOUBLE_IMG, {2, 1, 1}, {1.0e10, 1.0}, 3, "error reading pixels (code 412)."},
        {"four.fits", SHORT_IMG, {1, 1, 1, 1}, {1.0}, 0, "a cube should have 3 dimensions, only 4 found."},
        {"one.fits", SHORT_IMG, {2}, {1.0, 2.0}, 0, "a cube should have 3 dimensions, only 1 found."},
        {"bytes.fits", BYTE_IMG, {1, 1, 1}, {1.0}, 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRawFits(path(c.name), c.bitpix, c.axes, c.pixels);
        EXPECT_EQ(getFitsPixelType(path(c.name)), c.probe);
        if (!c.message)
            continue;
        KcCubeT<qint32> cube;
        // The import always asks for qint32, whatever the probe returned, so the double file has
        // to be converted and overflows on the way.
        EXPECT_EQ(importFitsCube<qint32>(path(c.name), &cube), -1);
        EXPECT_TRUE(logContains(QStringLiteral("Cannot import %1: %2").arg(path(c.name), c.message)));
    }

    // An unsigned 16-bit import of values beyond both 16-bit ranges fails as well.
    writeRawFits(path("i32.fits"), LONG_IMG, {1, 1, 1}, {100000.0});
    KcCubeT<quint16> narrow;
    EXPECT_EQ(importFitsCube<quint16>(path("i32.fits"), &narrow), -1);
    EXPECT_TRUE(logContains(QStringLiteral("Cannot import %1: error reading pixels (code 412).").arg(path("i32.fits"))));
}

// Damages a good export in several ways. Files whose header and size disagree must be refused,
// while a damaged companion costs only the per-plane values and not the pixels.
TEST_F(FitsTest, CorruptAndCraftedFilesFailCleanly)
{
    std::unique_ptr<KcCubeT<double>> cube(makeCube<double>(
        4, 16, 16, [](int i, int c, int r) { return i + c * 0.5 + r; },
        [](int i) { return QMap<QString, QVariant>{{QStringLiteral("Wavelength"), 400.0 + i}}; }));
    ASSERT_EQ(exportFitsCube<double>(path("good"), cube.get()), 0);
    const QByteArray good = testsupport::readFile(path("good.fits"));
    const QByteArray csv = testsupport::readFile(path("good.csv"));

    auto writeBytes = [this](const QString& name, const QByteArray& bytes) {
        QFile out(path(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    // Dimensions far beyond the data present: refused before anything is allocated.
    QByteArray huge = good;
    const int naxis1 = huge.indexOf("NAXIS1  =");
    ASSERT_GE(naxis1, 0);
    // Both strings are 30 characters long and the number ends in column 30, where a FITS integer
    // belongs. The length of the file and the positions of the other cards stay the same, so the
    // size is the only thing wrong.
    huge.replace(naxis1, 30, "NAXIS1  =           2000000000");
    QByteArray huge3 = good;
    const int naxis3 = huge3.indexOf("NAXIS3  =");
    huge3.replace(naxis3, 30, "NAXIS3  =           2000000000");

    // The first two cannot be opened as FITS at all. The other three have a readable header, and
    // the message quotes its dimensions as width x height x planes.
    const fitstest::RefusedFile cases[] = {
        {"missing.fits", QByteArray(), "fits_open_file error", 4},
        {"garbage.fits", QByteArray(5000, 'g'), "fits_open_file error", 4},
        {"truncated.fits", good.left(good.size() / 2), "the image dimensions 16 x 16 x 4 do not fit the file.", 3},
        {"huge.fits", huge, "the image dimensions 2000000000 x 16 x 4 do not fit the file.", 3},
        {"huge3.fits", huge3, "the image dimensions 16 x 16 x 2000000000 do not fit the file.", 3},
    };
    for (const fitstest::RefusedFile& c : cases)
        expectRefused<double>(c);

    // A companion of the wrong shape: the planes come without per-image values. Beside the
    // export's own FITS file it no longer matches the file's checksum; beside a FITS file
    // without one (written before the pairing existed) the reader refuses its shape.
    writeBytes("good.csv", csv.left(csv.lastIndexOf('\n', csv.size() - 2) + 1));
    QByteArray unpaired = good;
    const int pair = unpaired.indexOf("CSV_PAIR=");
    ASSERT_GE(pair, 0);
    // Overwrites the whole 80-character card with blanks. A blank card is valid in FITS, and the
    // unchanged length keeps the data at their block boundary.
    unpaired.replace(pair, 80, QByteArray(80, ' '));
    writeBytes("legacy.fits", unpaired);
    // Searching from size - 2 skips the final newline and finds the one before the last row.
    // Cutting after it leaves the heading and three rows for four planes.
    writeBytes("legacy.csv", csv.left(csv.lastIndexOf('\n', csv.size() - 2) + 1));
    for (const char* name : {"good.fits", "legacy.fits"}) {
        SCOPED_TRACE(name);
        KcCubeT<double> back;
        ASSERT_EQ(importFitsCube<double>(path(name), &back), 0);
        ASSERT_EQ(back.getImageCount(), 4);
        QMap<QString, QVariant> info;
        back.getImageInfoMap(3, info);
        EXPECT_TRUE(info.isEmpty());
    }
    // The two messages differ, which shows that each file was turned down by its own check: the
    // first by the checksum, the second by the number of rows.
    EXPECT_TRUE(logContains(QStringLiteral("the csv (%1) file does not belong to it").arg(path("good.csv"))));
    EXPECT_TRUE(logContains(QStringLiteral("Csv file (%1) is corrupt.").arg(path("legacy.csv"))));
}

// The exposure time of the cube fills in "TimeExposure" for planes that have none of their own; a
// csv column takes precedence, and only a positive time is used.
TEST_F(FitsTest, ExposureTimeGivesPlanesTheirTimeExposure)
{
    struct Case
    {
        QVariant cubeExposure;
        bool column;
        QVariant expected; // per-image "TimeExposure" of plane 1
    };
    // In the second case plane 1 has 0.01 * (1 + 1) = 0.02 in its column, which wins over the 0.5
    // of the cube. Zero, negative and absent times add no key.
    const Case cases[] = {
        {0.5, false, 0.5},
        {0.5, true, 0.02},
        {0.0, false, QVariant()},
        {-1.0, false, QVariant()},
        {QVariant(), false, QVariant()},
    };
    for (const Case& c : cases) {
        std::unique_ptr<KcCubeT<float>> cube(makeCube<float>(
            2, 1, 1, [](int, int, int) { return 1.0f; },
            [&c](int i) {
                return c.column ? QMap<QString, QVariant>{{QStringLiteral("TimeExposure"), 0.01 * (i + 1)}}
                                : QMap<QString, QVariant>();
            }));
        if (c.cubeExposure.isValid())
            cube->setInfoValue(QStringLiteral("Cube/ExposureTime"), c.cubeExposure);
        // The cases reuse one file name. The export without a column also removes the csv of the
        // case before it, so its 0.02 cannot reach the next one.
        ASSERT_EQ(exportFitsCube<float>(path("t"), cube.get()), 0);
        KcCubeT<float> back;
        ASSERT_EQ(importFitsCube<float>(path("t.fits"), &back), 0);
        QMap<QString, QVariant> info;
        back.getImageInfoMap(1, info);
        // A missing key yields an invalid QVariant, which equals the QVariant() listed for the
        // cases without a time.
        EXPECT_EQ(info.value(QStringLiteral("TimeExposure")), c.expected);
    }
}
