/*
 * Checks single-plane images of four pixel types and the metadata record that goes with them.
 * Values enter as double through setPixel and are read back raw, which pins the conversion of each
 * pixel type. A 4 x 3 integer image then serves for addressing, shared storage, copying and
 * conversion to a cube. The last tests read metadata as scalars and vectors. Results are reported
 * by code: 0 is success, -5 a position outside the pixels, -1 an absent key and -2 a value that
 * cannot be converted.
 */
#include "data/KcCube.h"
#include "data/KcImage.h"

#include "DataTestLog.h"

#include <QScopedPointer>

#include <cfloat>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Pairs the double handed to setPixel with the raw pixel that must result, held in the pixel type
// so that the comparison itself adds no rounding.
template <typename T>
struct Conversion {
    double value;
    T stored;
};

// Stores each value with setPixel and reads the raw pixel back.
template <typename T>
void checkConversions(std::initializer_list<Conversion<T>> cases)
{
    // One pixel is enough, since each case overwrites the value of the case before.
    KcImageT<T> image(QVector<T>(1), KcImageInfo(QSize(1, 1), {}));
    for (const Conversion<T>& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        ASSERT_EQ(image.setPixel(0, 0, c.value), 0);
        T raw{};
        ASSERT_EQ(image.getValue(0, 0, raw), 0);
        // NaN is unequal to itself, so EXPECT_EQ would fail on a correct result. For integer
        // pixels this test is false and the plain comparison is used.
        if (std::isnan(double(c.stored)))
            EXPECT_TRUE(std::isnan(double(raw)));
        else
            EXPECT_EQ(raw, c.stored);
    }
}

TEST(KcImagePixelConversionTest, UnsignedSixteenWrapsThroughThirtyTwoBits)
{
    // The value is cut toward zero to a signed 32-bit integer, whose low 16 bits are kept: 70000.7
    // becomes 70000, and 70000 - 65536 = 4464. Likewise -1 gives 65535. Whatever does not fit 32
    // bits gives 0, not its low bits: 3.0e9 would otherwise leave 24064. Infinities and NaN give 0
    // as well.
    checkConversions<quint16>({{0.0, 0},
                               {1.9, 1},
                               {-0.5, 0},
                               {-1.0, 65535},
                               {-2.0, 65534},
                               {65535.0, 65535},
                               {65535.7, 65535},
                               {65536.0 + 3.0, 3},
                               {70000.7, 4464},
                               {2147483647.9, 65535},
                               {-2147483648.5, 0},
                               {-2147483647.0, 1},
                               {2147483648.0, 0},
                               {-2147483649.0, 0},
                               {3.0e9, 0},
                               {inf, 0},
                               {-inf, 0},
                               {nan, 0}});
}

TEST(KcImagePixelConversionTest, SignedThirtyTwoTruncatesTowardZero)
{
    // Unlike the 16-bit type, this one stops at the nearest limit, so 3.0e9 gives 2147483647 and
    // -infinity the minimum. NaN has no nearest limit and gives 0. The value -2147483648.9 still
    // fits, because cutting its fraction leaves exactly the minimum.
    const qint32 maxInt = std::numeric_limits<qint32>::max();
    const qint32 minInt = std::numeric_limits<qint32>::min();
    checkConversions<qint32>({{2.9, 2},
                              {-2.9, -2},
                              {-0.5, 0},
                              {2147483647.9, maxInt},
                              {-2147483648.9, minInt},
                              {3.0e9, maxInt},
                              {-3.0e9, minInt},
                              {inf, maxInt},
                              {-inf, minInt},
                              {nan, 0}});
}

TEST(KcImagePixelConversionTest, FloatRoundsToNearestEven)
{
    // Floats just above 1.0 are 2^-23 apart, so 1 + 2^-24 lies midway between two of them, and so
    // does 1 + 3 * 2^-24; the even neighbour is below in the first case and above in the second.
    // Near FLT_MAX the spacing is 2^104, which makes 2^103 the half step where rounding reaches
    // infinity. The value 1.0e-50 is below half the smallest subnormal and becomes 0.
    const float fmax = FLT_MAX;
    const float finf = std::numeric_limits<float>::infinity();
    checkConversions<float>({{0.1, 0.1f},
                             {1.0 + 0x1p-24, 1.0f},                  // tie: even mantissa is 1.0
                             {1.0 + 3 * 0x1p-24, float(1.0 + 0x1p-22)}, // tie: even mantissa above
                             {double(FLT_MAX), fmax},
                             {double(FLT_MAX) + 0x1p102, fmax},      // under half an ulp above
                             {double(FLT_MAX) + 0x1p103, finf},      // the tie rounds to infinity
                             {1.0e39, finf},
                             {-1.0e39, -finf},
                             {1.0e-50, 0.0f},
                             {inf, finf},
                             {nan, std::numeric_limits<float>::quiet_NaN()}});
}

TEST(KcImagePixelConversionTest, DoubleIsStoredUnchanged)
{
    // With no narrowing there is nothing to round or limit, so even -1.0e300 and infinity come
    // back as given.
    checkConversions<double>({{0.1, 0.1}, {-1.0e300, -1.0e300}, {inf, inf}, {nan, nan}});
}

template <typename T>
class KcImageTypedTest : public ::testing::Test
{
};

using PixelTypes = ::testing::Types<quint16, qint32, float, double>;
// Every TYPED_TEST of this suite is instantiated once for each type in the list.
TYPED_TEST_SUITE(KcImageTypedTest, PixelTypes);

TYPED_TEST(KcImageTypedTest, NewImageIsEmptyWithItsTypeCodeAndH5)
{
    const int codes[] = {0, 1, 2, 3};
    // The index comes from the type itself, not from its place in PixelTypes, so reordering that
    // list changes nothing. A further type would fall through to 3 and needs a branch of its own.
    const int index = std::is_same<TypeParam, quint16>::value  ? 0
                      : std::is_same<TypeParam, qint32>::value ? 1
                      : std::is_same<TypeParam, float>::value  ? 2
                                                               : 3;
    KcImageT<TypeParam> image;
    EXPECT_EQ(image.getDataType(), codes[index]);
    EXPECT_EQ(image.getSize(), QSize(0, 0));
    EXPECT_TRUE(image.getData().isEmpty());
    EXPECT_EQ(image.getExtension(), "h5");
    // Starts away from zero to show that a failed getPixel still writes its output.
    double out = 7.0;
    EXPECT_EQ(image.getPixel(0, 0, out), -5);
    EXPECT_EQ(out, 0.0);

    KcImageT<TypeParam> filled(QVector<TypeParam>{1, 2}, KcImageInfo(QSize(2, 1), {}));
    EXPECT_EQ(filled.getDataType(), codes[index]);
    EXPECT_EQ(filled.getDataAsDouble(), (QVector<double>{1.0, 2.0}));
}

class KcImageAddressingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each pixel holds 100 plus its linear index, so a value tells where it was read: column 3
        // of row 2 is 2 * 4 + 3 = 11 and holds 111.
        QVector<qint32> pixels(12);
        for (int i = 0; i < 12; ++i)
            pixels[i] = 100 + i;
        image.setData(pixels, KcImageInfo(QSize(4, 3), {{"Wavelength", 500.0}}));
    }
    KcImageT<qint32> image;
};

TEST_F(KcImageAddressingTest, PositionsAreLinearAndOnlyTheEndIsChecked)
{
    struct Case {
        int col, row;
        KError code;
        double value;
    };
    // The linear index is row * 4 + column, valid from 0 to 11. Column 4 of row 0 is therefore the
    // first pixel of row 1, while row 3 starts at 12 and fails. A negative column is refused even
    // if the sum would be valid: (-1, 1) would give 3. The largest int in both places gives an
    // index that does not fit 32 bits, and it too must be refused.
    const Case cases[] = {
        {0, 0, 0, 100}, {3, 0, 0, 103}, {4, 0, 0, 104}, // a column past the width reads the next row
        {3, 2, 0, 111}, {0, 3, -5, 0},  {12, 0, -5, 0}, {-1, 1, -5, 0}, {0, -1, -5, 0},
        {2147483647, 2147483647, -5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.col << ", " << c.row << ")");
        // The start value of -1 tells the two readers apart on failure: getPixel sets its output
        // to 0, getValue leaves it untouched.
        double out = -1.0;
        EXPECT_EQ(image.getPixel(c.col, c.row, out), c.code);
        EXPECT_EQ(out, c.value);
        qint32 raw = -1;
        EXPECT_EQ(image.getValue(c.col, c.row, raw), c.code);
        EXPECT_EQ(raw, c.code == 0 ? qint32(c.value) : -1);
    }
    // Writers refuse the same positions as the readers. The two-argument setValue takes a linear
    // index, so both 12 and the start of row 3 are one past the last pixel.
    EXPECT_EQ(image.setValue(0, 3, 5), -5);
    EXPECT_EQ(image.setValue(12, 5), -5);
    EXPECT_EQ(image.setValue(-1, 5), -5);
    EXPECT_EQ(image.setPixel(0, 3, 5.0), -5);
    // The list read has no error code: an invalid index yields 0 in its place, which keeps results
    // aligned with the indices asked for.
    EXPECT_EQ(image.getValues({11, 0, 12, -1, 5}), (QVector<double>{111, 100, 0, 0, 105}));
}

TEST_F(KcImageAddressingTest, CopiesShareUntilOneSideWrites)
{
    KcImageT<qint32> copy(image);
    QScopedPointer<KcImageT<qint32>> clone(image.clone());
    // Equal addresses prove that no pixels were copied yet. constData is used because it does not
    // detach the vector, as a non-const data() could.
    EXPECT_EQ(copy.getData().constData(), image.getData().constData());
    EXPECT_EQ(clone->getData().constData(), image.getData().constData());
    // Writing detaches the writer from the shared storage. The copy changes index 1 and the clone
    // index 2, so the original must still read 101 and 102 there.
    ASSERT_EQ(copy.setValue(1, 0, -7), 0);
    ASSERT_EQ(clone->setValue(2, -8), 0);
    qint32 v = 0;
    image.getValue(1, 0, v);
    EXPECT_EQ(v, 101);
    image.getValue(2, 0, v);
    EXPECT_EQ(v, 102);
    copy.getValue(1, 0, v);
    EXPECT_EQ(v, -7);
}

TEST_F(KcImageAddressingTest, GetImagePtrAnswersAsAOnePlaneCube)
{
    DataTestLog log;
    image.setFilePath("/data/plane.h5");
    image.setInfoString("Camera/Model", "X");
    const KcImageCPtr first = image.getImagePtr(0);
    // The pointer is dereferenced below, so a null result has to end the test here.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getDataAsDouble(), image.getDataAsDouble());
    EXPECT_EQ(first->getInfoMap(), image.getInfoMap());
    EXPECT_EQ(first->getImageInfoMap(), image.getImageInfoMap());
    EXPECT_EQ(first->getFullPath(), "/data/plane.h5");
    EXPECT_EQ(first->getDataType(), 1);
    // Checked before the bad index is tried, so the message expected below can come only from that
    // call.
    EXPECT_TRUE(log.takeFailures().isEmpty());
    EXPECT_FALSE(image.getImagePtr(1));
    EXPECT_EQ(log.takeFailures(), QStringList{"No Image with the index 1 in this cube."});
}

TEST_F(KcImageAddressingTest, CopyFromTakesContentButKeepsTheFileOfTheTarget)
{
    image.setFilePath("/data/source.h5");
    image.setInfoString("Cube/Name", "source");
    // The target differs in size, pixels and metadata keys, so anything left over from it would
    // show in the comparisons after the copy.
    KcImageT<qint32> target(QVector<qint32>{1}, KcImageInfo(QSize(1, 1), {{"Other", 1}}));
    target.setFilePath("/else/target.fits");
    target.setInfoInt("Target", 1);
    target.copyFrom(image);
    EXPECT_EQ(target.getDataAsDouble(), image.getDataAsDouble());
    EXPECT_EQ(target.getSize(), QSize(4, 3));
    EXPECT_EQ(target.getImageInfoMap(), image.getImageInfoMap());
    // The key \"Target\" set above must be gone, because the map is replaced and not merged.
    EXPECT_EQ(target.getInfoMap(), image.getInfoMap());
    EXPECT_EQ(target.getFullPath(), "/else/target.fits");
}

TEST_F(KcImageAddressingTest, ToCubeMakesAOnePlaneCubeWithTheImageMetadata)
{
    image.setFilePath("/data/single.h5");
    image.setInfoString("Cube/Name", "single");
    // toCube hands over a raw pointer, which the scoped pointer deletes at the end of the test.
    QScopedPointer<KcCube> cube(image.toCube());
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getDataType(), 1);
    EXPECT_EQ(cube->getImageCount(), 1);
    EXPECT_EQ(cube->getInfoMap().value("Cube/Name"), QVariant("single"));
    EXPECT_EQ(cube->getFullPath(), "/data/single.h5");
    // The cast succeeds only if the cube was made with the pixel type of the image. The result is
    // a borrowed pointer into the same cube, needed for typed access to the pixels.
    auto* typed = dynamic_cast<KcCubeT<qint32>*>(cube.data());
    ASSERT_NE(typed, nullptr);
    QVector<qint32> pixels;
    ASSERT_EQ(typed->getImageData(0, pixels), 0);
    EXPECT_EQ(pixels, image.getData());
    double wavelength = 0;
    // The per-image metadata of the source must be found under plane 0 of the cube.
    EXPECT_EQ(cube->getImageInfoDouble(0, "Wavelength", wavelength), 0);
    EXPECT_EQ(wavelength, 500.0);
}

TEST(KcImageInfoTest, CopyImageInfoTakesMetadataAndRecordOnly)
{
    KcImageT<float> a(QVector<float>{1, 2}, KcImageInfo(QSize(2, 1), {{"Angle", 3.0}}));
    a.setInfoInt("Level", 1);
    KcImageT<double> b(QVector<double>{9}, KcImageInfo(QSize(1, 1), {}));
    b.setFilePath("/x/b.h5");
    // The size belongs to the record and is taken along, but the pixels are not: b reports 2 x 1
    // afterwards while still holding its single value 9. Its pixel type and file path stay as
    // well.
    b.copyImageInfo(a);
    EXPECT_EQ(b.getSize(), QSize(2, 1));
    EXPECT_EQ(b.getImageInfoMap(), a.getImageInfoMap());
    EXPECT_EQ(b.getInfoMap(), a.getInfoMap());
    EXPECT_EQ(b.getDataType(), 3);
    EXPECT_EQ(b.getDataAsDouble(), QVector<double>{9});
    EXPECT_EQ(b.getFullPath(), "/x/b.h5");
    // The per-image maps are independent afterwards.
    b.setImageInfoDouble("Angle", 4.0);
    double angle = 0;
    a.getImageInfoDouble("Angle", angle);
    EXPECT_EQ(angle, 3.0);
}

class KcImageInfoReadTest : public ::testing::Test
{
protected:
    // Each key stands for one kind of stored value: plain numbers, text that is or is not numeric,
    // lists with good and bad elements, a whole QVector, and a QSize that has no numeric or text
    // form.
    KcImageInfoReadTest()
        : info(QSize(2, 2), {{"Wavelength", 550.5},
                             {"GratingID", 2},
                             {"Timestamp", "2026-01-01"},
                             {"text", "abc"},
                             {"bigText", "3000000000"},
                             {"list", QVariantList{1, 2}},
                             {"vector", QVariant::fromValue(QVector<int>{3, 4})},
                             {"textList", QVariantList{1, 2, "x"}},
                             {"nested", QVariantList{1, 2, QVariantList{3}}},
                             {"size", QSize(1, 1)}})
    {
    }
    DataTestLog log;
    KcImageInfo info;
};

TEST_F(KcImageInfoReadTest, ScalarReadsGiveMinusOneAbsentMinusTwoNotConvertible)
{
    struct Case {
        const char* key;
        bool quiet;
        char kind; // 'd' double, 'i' int, 's' string
        KError code;
        QString out; // output afterwards as text (start "start" / 99)
        QStringList messages;
    };
    // A code of -2 has two forms. Text is convertible in principle, so a failed parse sets the
    // output to 0 and logs nothing. A type with no conversion, such as a list read as a double,
    // leaves the output alone and logs a message unless quiet is set. The text 3000000000 is above
    // the int limit of 2147483647 but fits a double.
    const Case cases[] = {
        {"Wavelength", false, 'd', 0, "550.5", {}},
        {"GratingID", false, 'i', 0, "2", {}},
        {"Timestamp", false, 's', 0, "2026-01-01", {}},
        {"text", false, 'd', -2, "0", {}},
        {"text", false, 'i', -2, "0", {}},
        {"bigText", false, 'i', -2, "0", {}}, // would wrap to 32 bits: refused
        {"bigText", false, 'd', 0, "3e+09", {}},
        {"list", false, 'd', -2, "99", {"Cannot convert list to double"}},
        {"list", true, 'd', -2, "99", {}},
        {"list", false, 'i', -2, "99", {"Cannot convert list to int"}},
        {"size", false, 's', -2, "start", {"Cannot convert size to string"}},
        {"absent", false, 'i', -1, "99", {"Unknown image info key: absent"}},
        {"absent", true, 'i', -1, "99", {}},
        {"absent", true, 's', -1, "start", {}},
    };
    for (const Case& c : cases) {
        // Key, kind and quiet flag together name the row, since one key appears in several rows.
        SCOPED_TRACE(std::string(c.key) + " as " + c.kind + (c.quiet ? " quiet" : ""));
        if (c.kind == 'd') {
            double out = 99;
            EXPECT_EQ(info.getDouble(c.key, out, c.quiet), c.code);
            // Outputs are compared as text so that one table column serves all three kinds.
            // QString::number writes six significant digits by default, hence 3e+09.
            EXPECT_EQ(QString::number(out), c.out);
        } else if (c.kind == 'i') {
            int out = 99;
            EXPECT_EQ(info.getInt(c.key, out, c.quiet), c.code);
            EXPECT_EQ(QString::number(out), c.out);
        } else {
            QString out = "start";
            EXPECT_EQ(info.getString(c.key, out, c.quiet), c.code);
            EXPECT_EQ(out, c.out);
        }
        // Taken in every round, so that each row answers for its own messages, including rows that
        // must log none.
        EXPECT_EQ(log.takeFailures(), c.messages);
    }
}

TEST_F(KcImageInfoReadTest, VectorReads)
{
    struct Case {
        const char* key;
        bool quiet;
        KError code;
        QVector<int> out; // start {-9}
        QStringList messages;
    };
    // A scalar reads as a vector of one element. For lists, the output on failure depends on the
    // element: unparsable text leaves it empty without a message, while an inner list keeps the
    // numbers before it, here 1 and 2, and is logged. A value that is no list, or an absent key,
    // leaves the output untouched.
    const Case cases[] = {
        {"GratingID", false, 0, {2}, {}},
        {"list", false, 0, {1, 2}, {}},
        {"vector", false, 0, {3, 4}, {}}, // a QVector put in whole reads as its numbers
        {"text", false, -2, {0}, {}}, // scalar read fails: one element 0
        {"textList", false, -2, {}, {}},
        {"nested", false, -2, {1, 2}, {"Cannot convert nested to int vector"}},
        {"nested", true, -2, {1, 2}, {}},
        {"size", false, -2, {-9}, {"Cannot convert size to QVariant list"}},
        {"absent", false, -1, {-9}, {"Unknown image info key: absent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.quiet ? " quiet" : ""));
        // The start value -9 is in none of the stored lists, so finding it afterwards proves that
        // the output was not written.
        QVector<int> out{-9};
        EXPECT_EQ(info.getIntVector(c.key, out, c.quiet), c.code);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(log.takeFailures(), c.messages);
    }
    QVector<double> d;
    EXPECT_EQ(info.getDoubleVector("Wavelength", d), 0);
    EXPECT_EQ(d, QVector<double>{550.5});
    EXPECT_EQ(info.getDoubleVector("nested", d), -2);
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot convert nested to double vector"});
}

} // namespace
