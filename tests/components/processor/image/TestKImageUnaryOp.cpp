#include "data/KcImage.h"
#include "processor/image/KImageUnaryOp.h"
#include "processor/image/KReductionPixel.h"

#include "../../util/WideVectorsAllowed.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QVariant>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMin = double(INT_MIN);

enum SrcType { U16, I32, F32, F64 };

// One source pixel and what each output type must hold after the operation, worked out by
// hand from the conversion and operation rules. The float column is compared after rounding
// the expected double to float, bit for bit (so the sign of a zero and NaN count).
struct UnaryCase
{
    const char* what;
    int operation;
    SrcType source;
    double value;
    double toU16;
    double toI32;
    double toF32;
    double toF64;
};

const UnaryCase kCases[] = {
    // Duplicate: the conversion itself.
    {"float 3.9 truncated", 0, F32, 3.9, 3, 3, 3.9, double(3.9f)},
    {"float -1.5 wraps into ushort", 0, F32, -1.5, 65535, -1, -1.5, -1.5},
    {"float 65536 keeps low 16 bits", 0, F32, 65536, 0, 65536, 65536, 65536},
    {"float 1e10 beyond 32 bits", 0, F32, 1e10, 0, kMin, 1e10, double(1e10f)},
    {"float NaN", 0, F32, kNaN, 0, kMin, kNaN, kNaN},
    {"float +inf", 0, F32, kInf, 0, kMin, kInf, kInf},
    {"float -inf", 0, F32, -kInf, 0, kMin, -kInf, -kInf},
    {"int 70000", 0, I32, 70000, 4464, 70000, 70000, 70000},
    {"int -1", 0, I32, -1, 65535, -1, -1, -1},
    {"int 16777217 rounds to float", 0, I32, 16777217, 1, 16777217, 16777216, 16777217},
    {"int INT_MAX", 0, I32, 2147483647, 65535, 2147483647, 2147483648.0, 2147483647},
    {"double 0.1 rounds to float", 0, F64, 0.1, 0, 0, 0.1, 0.1},
    {"double 1e300 beyond float", 0, F64, 1e300, 0, kMin, kInf, 1e300},
    {"double -1e300 beyond float", 0, F64, -1e300, 0, kMin, -kInf, -1e300},
    {"double truncation at the top of int", 0, F64, 2147483647.9, 65535, 2147483647, 2147483648.0, 2147483647.9},
    {"double truncation at the bottom of int", 0, F64, -2147483648.9, 0, kMin, -2147483648.0, -2147483648.9},
    {"double 2^31 is beyond int", 0, F64, 2147483648.0, 0, kMin, 2147483648.0, 2147483648.0},
    {"ushort 65535", 0, U16, 65535, 65535, 65535, 65535, 65535},
    // Opposite: negated in the output type after the conversion.
    {"opposite of ushort 1", 1, U16, 1, 65535, -1, -1, -1},
    {"opposite of ushort 0", 1, U16, 0, 0, 0, -0.0, -0.0},
    {"opposite of float 0", 1, F32, 0, 0, 0, -0.0, -0.0},
    {"opposite of INT_MIN", 1, I32, kMin, 0, kMin, 2147483648.0, 2147483648.0},
    {"opposite of float 2.5 truncates first", 1, F32, 2.5, 65534, -2, -2.5, -2.5},
    {"opposite of NaN", 1, F64, kNaN, 0, kMin, kNaN, kNaN},
    // Inverse: 1 / s in double, zero for a zero pixel.
    {"inverse of ushort 0", 2, U16, 0, 0, 0, 0.0, 0.0},
    {"inverse of float -0", 2, F32, -0.0, 0, 0, 0.0, 0.0},
    {"inverse of ushort 4", 2, U16, 4, 0, 0, 0.25, 0.25},
    {"inverse of int -1", 2, I32, -1, 65535, -1, -1, -1},
    {"inverse of float 3", 2, F32, 3, 0, 0, 1.0 / 3.0, 1.0 / 3.0},
    {"inverse of NaN", 2, F32, kNaN, 0, kMin, kNaN, kNaN},
    {"inverse of a denormal overflows", 2, F64, 1e-320, 0, kMin, kInf, kInf},
    // Square: in the output type after the conversion, integers wrapping.
    {"square of ushort 256", 3, U16, 256, 0, 65536, 65536, 65536},
    {"square of ushort 300", 3, U16, 300, 24464, 90000, 90000, 90000},
    {"square of ushort 65535", 3, U16, 65535, 1, -131071, 4294836224.0, 4294836225.0},
    {"square of float 2.5", 3, F32, 2.5, 4, 4, 6.25, 6.25},
    {"square of int 46341 wraps", 3, I32, 46341, 4633, -2147479015, 2147488256.0, 2147488281.0},
    // An int into float is squared from its exact value: (2^24 + 1)^2 rounds to 2^48 + 2^25.
    {"square of int 2^24+1 into float", 3, I32, 16777217, 1, 33554433, 281475010265088.0, 281475010265089.0},
    {"square of double 1e20", 3, F64, 1e20, 0, 0, kInf, 1e40},
    // Square root in double precision.
    {"square root of ushort 10", 4, U16, 10, 3, 3, 3.16227766016838, 3.1622776601683795},
    {"square root of int -4", 4, I32, -4, 0, kMin, kNaN, kNaN},
    {"square root of float -0", 4, F32, -0.0, 0, 0, -0.0, -0.0},
    {"square root of float inf", 4, F32, kInf, 0, kMin, kInf, kInf},
    // Log10.
    {"log10 of 0", 5, U16, 0, 0, kMin, -kInf, -kInf},
    {"log10 of 1000", 5, U16, 1000, 3, 3, 3, 3},
    {"log10 of int -5", 5, I32, -5, 0, kMin, kNaN, kNaN},
    {"log10 of double 0.5", 5, F64, 0.5, 0, 0, -0.30102999566398120, -0.30102999566398120},
    // 10^x.
    {"10^4", 6, U16, 4, 10000, 10000, 10000, 10000},
    {"10^5", 6, U16, 5, 34464, 100000, 100000, 100000},
    {"10^10", 6, U16, 10, 0, kMin, 1e10, 1e10},
    {"10^-1", 6, I32, -1, 0, 0, 0.1, 0.1},
    {"10^39 beyond float", 6, F32, 39, 0, kMin, kInf, 1e39},
    {"10^400 beyond double", 6, F64, 400, 0, kMin, kInf, kInf},
    // Absolute value in the source type before the conversion.
    {"absolute of INT_MIN", 7, I32, kMin, 0, kMin, -2147483648.0, -2147483648.0},
    {"absolute of int -7", 7, I32, -7, 7, 7, 7, 7},
    {"absolute of float -0", 7, F32, -0.0, 0, 0, 0.0, 0.0},
    {"absolute of float -inf", 7, F32, -kInf, 0, kMin, kInf, kInf},
    {"absolute of double -3.7", 7, F64, -3.7, 3, 3, 3.7, 3.7},
    {"absolute of ushort 65535", 7, U16, 65535, 65535, 65535, 65535, 65535},
};

template <typename T>
KcImageT<T> onePixel(double value)
{
    KcImageT<T> image;
    image.setData(QVector<T>{static_cast<T>(value)}, KcImageInfo(QSize(1, 1), {}));
    return image;
}

template <typename Dst>
::testing::AssertionResult holds(const QVector<Dst>& pixels, double expected)
{
    if (pixels.size() != 1)
        return ::testing::AssertionFailure() << pixels.size() << " pixels";
    const Dst got = pixels[0];
    bool same;
    if constexpr (std::is_floating_point<Dst>::value) {
        const Dst want = static_cast<Dst>(expected);
        same = (std::isnan(got) && std::isnan(want)) ||
               (got == want && std::signbit(got) == std::signbit(want));
    } else {
        same = double(got) == expected;
    }
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << double(got) << ", expected " << expected;
}

template <typename Src, typename Dst>
::testing::AssertionResult runCase(const UnaryCase& c, double expected)
{
    KcImageT<Dst> result;
    const KError r = imageUnaryOp<Src, Dst>(onePixel<Src>(c.value), result, c.operation);
    if (r != 0)
        return ::testing::AssertionFailure() << "result " << r;
    return holds<Dst>(result.getData(), expected);
}

template <typename Src>
void checkAllOutputs(const UnaryCase& c)
{
    EXPECT_TRUE((runCase<Src, quint16>(c, c.toU16))) << c.what << " into ushort";
    EXPECT_TRUE((runCase<Src, qint32>(c, c.toI32))) << c.what << " into int";
    EXPECT_TRUE((runCase<Src, float>(c, c.toF32))) << c.what << " into float";
    EXPECT_TRUE((runCase<Src, double>(c, c.toF64))) << c.what << " into double";
}

void checkCase(const UnaryCase& c)
{
    switch (c.source) {
    case U16:
        checkAllOutputs<quint16>(c);
        break;
    case I32:
        checkAllOutputs<qint32>(c);
        break;
    case F32:
        checkAllOutputs<float>(c);
        break;
    case F64:
        checkAllOutputs<double>(c);
        break;
    }
}

TEST(ImageUnaryOp, PixelValuesIntoEveryOutputType)
{
    for (const UnaryCase& c : kCases)
        checkCase(c);
}

// The square root is taken with the processor's instruction, not the library call: the values
// must be the library's, bit for bit, across the whole double range (subnormals, huge values,
// exact squares, signed zeros).
TEST(ImageUnaryOp, SquareRootGivesTheLibrarysValues)
{
    QVector<double> pixels = {0.0, -0.0, 4.0, 2.0, 1e-310, 4.9e-324, 1.7976931348623157e308, 0.1, 1e300, 144.0};
    quint64 bits = 0x3ff0000000000001ull;
    for (int i = 0; i < 1000; ++i) {
        bits = bits * 6364136223846793005ull + 1442695040888963407ull;
        double v;
        const quint64 positive = bits & ~(quint64(1) << 63);
        std::memcpy(&v, &positive, sizeof v);
        if (std::isfinite(v))
            pixels << v;
    }
    KcImageT<double> source;
    source.setData(pixels, KcImageInfo(QSize(pixels.size(), 1), {}));
    KcImageT<double> result;
    imageUnaryOp<double, double>(source, result, 4);
    const QVector<double> got = result.getData();
    ASSERT_EQ(got.size(), pixels.size());
    for (int i = 0; i < pixels.size(); ++i) {
        const double want = std::sqrt(pixels[i]);
        EXPECT_EQ(std::memcmp(&want, &got[i], sizeof want), 0) << pixels[i];
    }
}

// Every pixel of every source type gets the root the scalar instruction gives, converted by the
// rule, a negative or NaN pixel a NaN (as a real result), wherever it sits in a buffer longer
// than a block with a tail no vector width divides, and the same bits whether the AVX2 paths
// may run or not.
template <typename Src, typename Dst>
void checkSquareRootOnBothPaths(const QVector<Src>& pixels)
{
    KcImageT<Src> source;
    source.setData(pixels, KcImageInfo(QSize(pixels.size(), 1), {}));
    QVector<Dst> results[2];
    for (int build = 0; build < 2; ++build) {
        Avx2VectorsAllowed allowed(build == 0);
        KcImageT<Dst> result;
        ASSERT_EQ((imageUnaryOp<Src, Dst>(source, result, 4)), 0);
        results[build] = result.getData();
        ASSERT_EQ(results[build].size(), pixels.size());
    }
    for (int i = 0; i < pixels.size(); ++i) {
        const double value = static_cast<double>(pixels[i]);
        const Dst got = results[0][i];
        if (std::is_floating_point<Dst>::value && (std::isnan(value) || value < 0)) {
            EXPECT_TRUE(std::isnan(double(got))) << i << " " << value;
        } else {
            const Dst want = KReductionPixel::fromReal<Dst>(std::sqrt(value));
            EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << i << " " << value;
        }
        EXPECT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof(Dst)), 0) << i << " " << value;
    }
}

TEST(ImageUnaryOp, SquareRootOfEveryTypeOnBothPaths)
{
    // Float bit patterns of every class (NaNs, infinities, subnormals, both signs), and more
    // pixels than one block with a tail no vector width divides.
    QVector<float> floats = {0.0f, -0.0f, FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f, float(kInf), float(-kInf),
                             float(kNaN), -float(kNaN), 4.0f, 2.0f};
    // Roots of (2^31 - 1)^2, 2^62 and 2^64 (the edges of the 32-bit range), and just below 25.
    QVector<double> doubles = {0.0, -0.0, DBL_MAX, 1e300, 1e-310, 4.9e-324, kInf, -kInf, kNaN, -1.0, 144.0, 2.0,
                               4611686014132420609.0, 0x1p62, 0x1p64, std::nextafter(25.0, 0.0)};
    QVector<qint32> ints = {0, 1, 2, 4, INT_MAX, INT_MIN, -1, 65535};
    quint32 bits = 12345u;
    quint64 wide = 0x3ff0000000000001ull;
    while (floats.size() < 2 * 1024 + 7) {
        bits = bits * 1664525u + 1013904223u;
        wide = wide * 6364136223846793005ull + 1442695040888963407ull;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        double d;
        std::memcpy(&d, &wide, sizeof d);
        floats << f;
        doubles << d;
        ints << qint32(bits);
    }
    checkSquareRootOnBothPaths<float, float>(floats);
    checkSquareRootOnBothPaths<float, double>(floats);
    checkSquareRootOnBothPaths<double, float>(doubles);
    checkSquareRootOnBothPaths<double, double>(doubles);
    checkSquareRootOnBothPaths<qint32, float>(ints);
    checkSquareRootOnBothPaths<qint32, qint32>(ints);
    // Integer results: roots beyond 2^31 and 2^32 (from floats and doubles), NaN and negative
    // pixels, whole numbers and those just below them.
    checkSquareRootOnBothPaths<float, quint16>(floats);
    checkSquareRootOnBothPaths<float, qint32>(floats);
    checkSquareRootOnBothPaths<double, quint16>(doubles);
    checkSquareRootOnBothPaths<double, qint32>(doubles);
    checkSquareRootOnBothPaths<qint32, quint16>(ints);
    QVector<quint16> shorts;
    for (int v = 0; v < 65536; ++v)
        shorts << quint16(v);
    checkSquareRootOnBothPaths<quint16, quint16>(shorts);
    checkSquareRootOnBothPaths<quint16, qint32>(shorts);
}

// The loops run over whole buffers in blocks; each pixel must still get the value it gets on
// its own, wherever it sits (block bodies, tails) and whatever its neighbours are.
template <typename Src, typename Dst>
void checkPositionIndependence(int operation)
{
    const double specials[] = {0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 65535.0, 70000.0, 1e10, -1e10, kNaN, kInf, -kInf,
                               kMin, 2147483647.0, 3.9, 1e-3, 123456.0, 300.0, 7.0, 39.0};
    const int count = 1000 + 3; // not a multiple of any vector width
    QVector<Src> pixels(count);
    for (int i = 0; i < count; ++i) {
        double v = specials[(i * 7) % (sizeof specials / sizeof specials[0])];
        if (!std::is_floating_point<Src>::value && !(std::isfinite(v) && v >= kMin && v <= 2147483647.0))
            v = i;
        if (std::is_same<Src, quint16>::value && (v < 0 || v > 65535))
            v = i % 65536;
        pixels[i] = static_cast<Src>(v);
    }
    KcImageT<Src> source;
    source.setData(pixels, KcImageInfo(QSize(count, 1), {}));
    KcImageT<Dst> whole;
    imageUnaryOp<Src, Dst>(source, whole, operation);
    const QVector<Dst> got = whole.getData();
    ASSERT_EQ(got.size(), count);
    for (int i = 0; i < count; ++i) {
        KcImageT<Dst> single;
        imageUnaryOp<Src, Dst>(onePixel<Src>(double(pixels[i])), single, operation);
        const Dst want = single.getData()[0];
        const bool same = std::memcmp(&want, &got[i], sizeof(Dst)) == 0 ||
                          (std::is_floating_point<Dst>::value && std::isnan(double(want)) && std::isnan(double(got[i])));
        ASSERT_TRUE(same) << "operation " << operation << " pixel " << i << " value " << double(pixels[i]);
    }
}

template <typename Src>
void checkPositionIndependenceRow(int operation)
{
    checkPositionIndependence<Src, quint16>(operation);
    checkPositionIndependence<Src, qint32>(operation);
    checkPositionIndependence<Src, float>(operation);
    checkPositionIndependence<Src, double>(operation);
}

TEST(ImageUnaryOp, EveryPixelIndependentOfItsPosition)
{
    for (int operation = 0; operation <= 7; ++operation) {
        checkPositionIndependenceRow<quint16>(operation);
        checkPositionIndependenceRow<qint32>(operation);
        checkPositionIndependenceRow<float>(operation);
        checkPositionIndependenceRow<double>(operation);
    }
}

// Log10 and 10^x come from the vector routines, whose results may be an ulp or two from the
// scalar functions'. Inputs whose exact result is a boundary of a conversion (an integer, the
// top of int, halfway between floats, the float subnormals) must still give the scalar
// functions' integer and float pixels bit for bit, and doubles within 4 ulp; in images of
// every width from 1 to 17 (whole vectors and padded tails), on the 512- and 256-bit paths.
const double kUnaryLog10Inputs[] = {0.1, 0.01, 1e-5, 1, 10, 100, 1000, 1e9, 2, 0.5, 3.75, 99.99999999999999,
                                    100.00000000000001, 1e-300, 65536, 1e300, 2147483648.0};
const double kUnaryExp10Inputs[] = {-1, -2, 0, 1, 2, 4, 5, 9, 9.331929865583417, 9.3319298655834, -37.9, -44.85,
                                    -45.2, 38.5, 0.30102999566398120, -0.30102999566398120, 4.816479930623699};
static_assert(sizeof kUnaryLog10Inputs == sizeof kUnaryExp10Inputs, "one count for both tables");

qint64 unaryOpUlps(double a, double b)
{
    qint64 ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return ia > ib ? ia - ib : ib - ia;
}

template <typename Dst>
void checkDecimalAgainstScalar(int operation, const double* inputs, int count)
{
    for (int width = 1; width <= count; ++width) {
        KcImageT<double> source;
        source.setData(QVector<double>(inputs, inputs + width), KcImageInfo(QSize(width, 1), {}));
        KcImageT<Dst> result;
        imageUnaryOp<double, Dst>(source, result, operation);
        const QVector<Dst> got = result.getData();
        ASSERT_EQ(got.size(), width);
        for (int i = 0; i < width; ++i) {
            const double x = inputs[i];
            const double scalar = operation == 5 ? std::log10(x) : std::pow(10.0, x);
            const Dst want = KReductionPixel::fromReal<Dst>(scalar);
            if constexpr (std::is_same<Dst, double>::value)
                EXPECT_LE(unaryOpUlps(got[i], want), 4) << "operation " << operation << " of " << x;
            else
                EXPECT_EQ(std::memcmp(&got[i], &want, sizeof(Dst)), 0)
                    << "operation " << operation << " of " << x << " gave " << double(got[i]) << " instead of "
                    << double(want) << " (width " << width << ")";
        }
    }
}

TEST(ImageUnaryOp, DecimalOperationsConvertAsTheScalarFunctions)
{
    for (const int path : {0, 1, 2}) {
        WideVectorsAllowed wide(path == 0);
        Avx2VectorsAllowed avx2(path != 2);
        for (const auto& inputs : {std::make_pair(5, kUnaryLog10Inputs), std::make_pair(6, kUnaryExp10Inputs)}) {
            constexpr int count = int(sizeof kUnaryLog10Inputs / sizeof kUnaryLog10Inputs[0]);
            checkDecimalAgainstScalar<quint16>(inputs.first, inputs.second, count);
            checkDecimalAgainstScalar<qint32>(inputs.first, inputs.second, count);
            checkDecimalAgainstScalar<float>(inputs.first, inputs.second, count);
            checkDecimalAgainstScalar<double>(inputs.first, inputs.second, count);
        }
    }
}

// Many inputs whose results fall at and near every kind of conversion boundary (integers,
// the 16- and 32-bit limits, halfway between floats, the float subnormals and overflow),
// among ordinary ones and specials, give the scalar functions' integer and float pixels bit
// for bit on every vector path.
template <typename Dst>
void checkDecimalPixelsAgainstScalar(int operation, const QVector<double>& inputs)
{
    KcImageT<double> source;
    source.setData(inputs, KcImageInfo(QSize(inputs.size(), 1), {}));
    KcImageT<Dst> result;
    ASSERT_EQ((imageUnaryOp<double, Dst>(source, result, operation)), 0);
    const QVector<Dst> got = result.getData();
    ASSERT_EQ(got.size(), inputs.size());
    int differing = 0;
    for (int i = 0; i < inputs.size(); ++i) {
        const double x = inputs[i];
        const Dst want = KReductionPixel::fromReal<Dst>(operation == 5 ? std::log10(x) : std::pow(10.0, x));
        if (std::memcmp(&got[i], &want, sizeof(Dst)) != 0 && ++differing <= 5)
            ADD_FAILURE() << "operation " << operation << " of " << x << " gave " << double(got[i]) << " instead of "
                          << double(want);
    }
    EXPECT_EQ(differing, 0);
}

TEST(ImageUnaryOp, DecimalPixelsNearEveryConversionBoundaryAreTheScalarFunctions)
{
    QVector<double> logs, powers;
    const double specials[] = {0.0, -0.0, -1.0, kInf, -kInf, kNaN, 1e-320, DBL_MAX, 400.0, -400.0, 308.5, -330.0};
    for (const double v : specials)
        logs << v, powers << v;
    // Results at and beside integers, 2^16, 2^31, 2^32, floats and their halfway points, the
    // float subnormals and FLT_MAX.
    std::vector<double> targets = {65535.0, 65536.0, 2147483647.0, 2147483648.0, 4294967295.0, 4294967296.0,
                                   double(FLT_MAX), double(FLT_MAX) + 0x1p103, 0x1p-149, 0x1p-150, 3.0 * 0x1p-150,
                                   0x1p-126, 1.0 + 0x1p-24, 1.0 + 0x1p-23, 3.0 + 0x1p-22};
    for (int k = 1; k <= 2000; k += 3)
        targets.push_back(double(k));
    for (const double t : targets) {
        const double e = std::log10(t); // 10^e lands on t, or an ulp or two beside it
        powers << e << std::nextafter(e, -kInf) << std::nextafter(e, kInf);
        logs << t;
    }
    // log10 landing on the integers, on 0 and on halfway points between floats.
    volatile double ten = 10.0;
    for (const double n : {-300.0, -20.0, -3.0, -1.0, 0.0, 1.0, 2.0, 5.0, 9.0, 22.0, 300.0, 1.0 + 0x1p-24,
                           2.0 + 0x1p-23, 0.5 + 0x1p-26}) {
        const double x = std::pow(ten, n);
        logs << x << std::nextafter(x, 0.0) << std::nextafter(x, kInf);
    }
    quint64 state = 99u;
    for (int k = 0; k < 4000; ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double u = double(state >> 11) * 0x1p-53;
        logs << std::pow(10.0, u * 40.0 - 10.0);
        powers << u * 90.0 - 50.0;
    }
    for (const int path : {0, 1, 2}) {
        WideVectorsAllowed wide(path == 0);
        Avx2VectorsAllowed avx2(path != 2);
        SCOPED_TRACE(path);
        checkDecimalPixelsAgainstScalar<quint16>(5, logs);
        checkDecimalPixelsAgainstScalar<qint32>(5, logs);
        checkDecimalPixelsAgainstScalar<float>(5, logs);
        checkDecimalPixelsAgainstScalar<quint16>(6, powers);
        checkDecimalPixelsAgainstScalar<qint32>(6, powers);
        checkDecimalPixelsAgainstScalar<float>(6, powers);
    }
}

// Double results are the scalar functions' own where those are exact or the result is near
// an integer: 10^x of every integer (looked up, beyond +-300 computed), 10^x near an integer
// (x = log10 k) and log10 near an integer (powers of ten and their neighbours). The library's
// pow is called at run time here (the volatile keeps the compiler from rounding 10^23, a tie
// between two doubles, its own way). Each case sits among ordinary pixels, in images of
// widths that shift it over the two-pixel steps and the blocks of 512; from float and double
// sources, on the 512- and 256-bit paths.
struct UnaryDecimalExactCase
{
    int operation;
    double x;
};

std::vector<UnaryDecimalExactCase> unaryDecimalExactCases()
{
    std::vector<UnaryDecimalExactCase> cases;
    for (int n = -330; n <= 330; ++n)
        cases.push_back({6, double(n)});
    cases.push_back({6, -0.0});
    volatile double ten = 10.0;
    for (int k = 2; k <= 3000; k += 7) {
        const double x = std::log10(double(k));
        cases.push_back({6, x});
        cases.push_back({6, std::nextafter(x, 0.0)});
    }
    for (int n = -22; n <= 22; ++n) {
        const double p = std::pow(ten, double(n));
        cases.push_back({5, p});
        cases.push_back({5, std::nextafter(p, 0.0)});
        cases.push_back({5, std::nextafter(p, kInf)});
    }
    return cases;
}

template <typename Src>
void checkDecimalDoublesExact(const std::vector<UnaryDecimalExactCase>& cases, int operation, int width)
{
    // Case i at pixel 3 i + 1, between ordinary inputs (2.5 and 0.37), so its neighbours take
    // the vector path.
    QVector<Src> pixels;
    std::vector<double> inputs;
    for (const UnaryDecimalExactCase& c : cases) {
        if (c.operation != operation)
            continue;
        for (const double x : {2.5, c.x, 0.37}) {
            pixels.append(Src(x));
            inputs.push_back(double(Src(x)));
        }
    }
    const int height = (pixels.size() + width - 1) / width;
    while (pixels.size() < width * height)
        pixels.append(Src(1.5));
    KcImageT<Src> source;
    source.setData(pixels, KcImageInfo(QSize(width, height), {}));
    KcImageT<double> result;
    imageUnaryOp<Src, double>(source, result, operation);
    const QVector<double> got = result.getData();
    ASSERT_EQ(got.size(), pixels.size());
    volatile double ten = 10.0;
    int exact = 0;
    for (size_t i = 1; i < inputs.size(); i += 3) {
        const double x = inputs[i];
        const double want = operation == 5 ? std::log10(x) : std::pow(ten, x);
        // Exact: 10^x of an integer, and every result within 2^-50 of a nonzero integer below
        // 2^32 (the vector result, 4 ulp off at most, is then near it too); the others (a
        // float source moves log10 k away from its integer) within 4 ulp.
        const double nearest = std::round(want);
        const bool nearInteger =
            nearest != 0 && std::fabs(nearest) < 0x1p32 && std::fabs(want - nearest) <= std::fabs(nearest) * 0x1p-50;
        const bool mustBeExact = (operation == 6 && x == std::trunc(x)) || nearInteger;
        exact += mustBeExact;
        EXPECT_LE(unaryOpUlps(got[int(i)], want), mustBeExact ? 0 : 4)
            << "operation " << operation << " of " << x << " gave " << got[int(i)] << " instead of " << want
            << " (width " << width << ")";
    }
    EXPECT_GT(exact, operation == 6 ? 600 : 20);
}

TEST(ImageUnaryOp, DecimalDoublesAreTheScalarValuesNearIntegers)
{
    const std::vector<UnaryDecimalExactCase> cases = unaryDecimalExactCases();
    // The 512-bit, AVX2 and 128-bit builds of the kernel.
    for (const int build : {0, 1, 2}) {
        WideVectorsAllowed wide(build == 0);
        Avx2VectorsAllowed avx2(build < 2);
        for (const int operation : {5, 6}) {
            for (const int width : {1, 3, 512, 1023}) {
                checkDecimalDoublesExact<double>(cases, operation, width);
                checkDecimalDoublesExact<float>(cases, operation, width);
            }
        }
    }
}

TEST(ImageUnaryOp, ResultCarriesSizeMetadataAndHistory)
{
    struct HistoryCase
    {
        int operation;
        QString name; // empty: no entry
    };
    const HistoryCase cases[] = {{0, "Duplicate"}, {1, "Opposite"}, {2, "Inverse"}, {3, "Square"}, {4, QString()},
                                 {5, "Log10"},     {6, "10^x"},     {7, "Absolute"}, {8, QString()}, {-1, QString()}};
    KcImageT<quint16> source;
    source.setData({1, 2, 3, 4, 5, 6}, KcImageInfo(QSize(3, 2), {{"Wavelength", 550.0}}));
    QMap<QString, QVariant> general {{"Processings/000/Name", "Acquire"}, {"Processings/001/Name", "Crop"},
                                     {"Camera/Binning", QVariantList {1, 1}}};
    source.setInfoMap(general);
    for (const HistoryCase& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(unaryOperationName(c.operation), c.name);
        EXPECT_EQ(unaryOperationName(c.operation).isNull(), c.name.isNull());
        KcImageT<float> result;
        result.setFilePath("/data/keep/me.h5");
        EXPECT_EQ((imageUnaryOp<quint16, float>(source, result, c.operation)), 0);
        EXPECT_EQ(result.getSize(), QSize(3, 2));
        EXPECT_EQ(result.getDataType(), 2);
        EXPECT_EQ(result.getImageInfoMap(), source.getImageInfoMap());
        QMap<QString, QVariant> expected = general;
        if (!c.name.isEmpty())
            expected.insert("Processings/002/Name", c.name);
        EXPECT_EQ(result.getInfoMap(), expected);
        EXPECT_EQ(result.getFullPath(), "/data/keep/me.h5");
        EXPECT_EQ(result.getData().size(), 6);
    }
    // The source is left as it was.
    EXPECT_EQ(source.getData(), (QVector<quint16> {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(source.getInfoMap(), general);
}

TEST(ImageUnaryOp, UnknownOperationGivesZeros)
{
    KcImageT<double> source;
    source.setData({1.5, -2.0, kNaN, 4.0}, KcImageInfo(QSize(2, 2), {}));
    for (int operation : {8, 100, -1, INT_MIN}) {
        KcImageT<qint32> result;
        result.setData({9, 9, 9, 9, 9}, KcImageInfo(QSize(5, 1), {}));
        EXPECT_EQ((imageUnaryOp<double, qint32>(source, result, operation)), 0);
        EXPECT_EQ(result.getData(), (QVector<qint32> {0, 0, 0, 0}));
        EXPECT_EQ(result.getSize(), QSize(2, 2));
    }
}

TEST(ImageUnaryOp, EmptyImageGivesEmptyImageWithHistory)
{
    KcImageT<qint32> source;
    source.setData({}, KcImageInfo(QSize(0, 0), {{"Index", 3}}));
    KcImageT<quint16> result;
    result.setData({7, 7}, KcImageInfo(QSize(2, 1), {}));
    EXPECT_EQ((imageUnaryOp<qint32, quint16>(source, result, 0)), 0);
    EXPECT_TRUE(result.getData().isEmpty());
    EXPECT_EQ(result.getSize(), QSize(0, 0));
    EXPECT_EQ(result.getImageInfoMap().value("Index").toInt(), 3);
    EXPECT_EQ(result.getInfoMap().value("Processings/000/Name").toString(), "Duplicate");
}

} // namespace
