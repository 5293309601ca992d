/*
 * Checks the pixel kernels imageOpValue (an image with one number) and imageOpImage (an image with
 * an image) for 16-bit, 32-bit integer, float and double pixels. Two tables of one-pixel cases
 * hold the expected pixel in each of the four result types, and small dispatch templates turn a
 * case's run-time pixel types into template arguments. Tests on larger planes compare results made
 * with a thread pool, lookup tables or vector code against a reference: the same operation through
 * double pixels, or std::pow. The remaining tests cover the size, metadata and history entry of
 * results, and the calls that must be refused with a logged message.
 */
#include "processor/cube/KcProcCubeArithmetic.h"

#include "components/data/DataTestLog.h"
#include "components/processor/cube/ArithmeticTestSupport.h"
#include "components/util/WideVectorsAllowed.h"
#include "processor/image/KReductionPixel.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <limits>

#include <cfloat>

#include <climits>

using namespace arithtest;

namespace {

enum PixelType { U = 0, I = 1, F = 2, D = 3 };

// ---------------------------------------------------------------------------------------
// Image with value: one source pixel, one value, the four result types.

struct ValueCase {
    // Shown through SCOPED_TRACE when a case fails. It is the only thing that tells one row from
    // another in the test output.
    const char* what;
    int op;
    PixelType source;
    // Written as a double for all source types and converted when the image is built, so an F case
    // holds the float nearest to this number and not the number itself.
    double pixel;
    double value;
    // One literal for each result type, in the order 16-bit, 32-bit, float, double. They are
    // stated separately because they are often not conversions of one another.
    Expected expected;
};

// Integer results are the double result cut toward zero, keeping the low bits: 3 - 10 = -7 gives
// 65536 - 7 = 65529, and 40000 * 2 = 80000 gives 80000 - 65536 = 14464. NaN or a result beyond 32
// bits gives INT_MIN, hence 0 in 16 bits. Min and Max convert both operands first: 70000 becomes
// 4464 in 16 bits, so the minimum with 5000 is 4464 there but 5000 in 32 bits. A zero value
// divides by the floating-point rules, to an infinity or NaN, whereas a zero pixel of a second
// image gives 0 further down.
const ValueCase kValueCases[] = {
    {"subtract below zero wraps", KArithmeticOp::Subtract, U, 3, 10, {65529, -7, -7.0f, -7.0}},
    {"multiply wraps past 16 bits", KArithmeticOp::Multiply, U, 40000, 2, {14464, 80000, 80000.0f, 80000.0}},
    {"add exactly 65536", KArithmeticOp::Add, I, 65535, 1, {0, 65536, 65536.0f, 65536.0}},
    {"negative fraction truncates toward zero", KArithmeticOp::Add, D, -1.5, 0, {65535, -1, -1.5f, -1.5}},
    {"beyond 32 bits", KArithmeticOp::Add, D, 3e9, 0, {0, INT_MIN, 3e9f, 3e9}},
    {"beyond the float range", KArithmeticOp::Add, D, 1e300, 0, {0, INT_MIN, kInff, 1e300}},
    {"min with a value that wraps", KArithmeticOp::Min, U, 5000, 70000, {4464, 5000, 5000.0f, 5000.0}},
    {"min below the wrapped value", KArithmeticOp::Min, U, 3000, 70000, {3000, 3000, 3000.0f, 3000.0}},
    {"min with -1", KArithmeticOp::Min, U, 100, -1, {100, -1, -1.0f, -1.0}},
    {"max with a value beyond 32 bits", KArithmeticOp::Max, I, 7, 1e10, {7, 7, 1e10f, 1e10}},
    {"min of a NaN pixel", KArithmeticOp::Min, D, kNaN, 5, {0, INT_MIN, 5.0f, 5.0}},
    {"max of a NaN pixel", KArithmeticOp::Max, D, kNaN, 5, {5, 5, kNaNf, kNaN}},
    {"min with a NaN value", KArithmeticOp::Min, D, 5, kNaN, {0, INT_MIN, kNaNf, kNaN}},
    {"max with a NaN value", KArithmeticOp::Max, D, 5, kNaN, {5, 5, 5.0f, 5.0}},
    {"average", KArithmeticOp::Average, U, 3, 4, {3, 3, 3.5f, 3.5}},
    {"distance", KArithmeticOp::Distance, U, 3, 10, {7, 7, 7.0f, 7.0}},
    {"divide", KArithmeticOp::Divide, I, 7, 2, {3, 3, 3.5f, 3.5}},
    {"positive by zero", KArithmeticOp::Divide, U, 5, 0, {0, INT_MIN, kInff, kInf}},
    {"negative by zero", KArithmeticOp::Divide, I, -5, 0, {0, INT_MIN, -kInff, -kInf}},
    {"zero by zero", KArithmeticOp::Divide, U, 0, 0, {0, INT_MIN, kNaNf, kNaN}},
    {"power wraps", KArithmeticOp::Power, U, 2, 16, {0, 65536, 65536.0f, 65536.0}},
    {"power of a negative to a fraction", KArithmeticOp::Power, I, -8, 0.5, {0, INT_MIN, kNaNf, kNaN}},
    {"power of zero to a negative", KArithmeticOp::Power, U, 0, -1, {0, INT_MIN, kInff, kInf}},
    {"less", KArithmeticOp::Less, U, 1, 2, {1, 1, 1.0f, 1.0}},
    {"less of equals", KArithmeticOp::Less, U, 2, 2, {0, 0, 0.0f, 0.0}},
    {"greater", KArithmeticOp::Greater, D, 2.5, 2, {1, 1, 1.0f, 1.0}},
    {"equal", KArithmeticOp::Equal, I, -4, -4, {1, 1, 1.0f, 1.0}},
    {"float 0.1 against the double 0.1", KArithmeticOp::Equal, F, 0.1, 0.1, {0, 0, 0.0f, 0.0}},
    {"NaN less", KArithmeticOp::Less, F, kNaN, 1, {0, 0, 0.0f, 0.0}},
    {"NaN greater", KArithmeticOp::Greater, F, kNaN, 1, {0, 0, 0.0f, 0.0}},
    {"NaN equal", KArithmeticOp::Equal, F, kNaN, kNaN, {0, 0, 0.0f, 0.0}},
    {"concatenate gives zeros", KArithmeticOp::Concatenate, U, 9, 1, {0, 0, 0.0f, 0.0}},
};

// Runs one case for a fixed pair of types on a 1 x 1 image. EXPECT is used because an ASSERT macro
// cannot return from a function that has a result. If the call fails and leaves the result empty,
// value(0) yields a zero pixel instead of reading past the end.
template <typename Src, typename Dst>
Dst valueResult(const ValueCase& c)
{
    const KcImageT<Src> source = imageOf<Src>(QSize(1, 1), {c.pixel});
    KcImageT<Dst> result;
    // The inner parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((imageOpValue<Src, Dst>(&source, &result, c.op, c.value)), KErr::Ok);
    return result.getData().value(0);
}

// Picks the source type from the case at run time. Callers name only Dst, which selects this
// overload; the calls inside name two types and reach the one above. D leaves the switch and is
// served by the final return, so the function returns a value on every path.
template <typename Dst>
Dst valueResult(const ValueCase& c)
{
    switch (c.source) {
    case U:
        return valueResult<quint16, Dst>(c);
    case I:
        return valueResult<qint32, Dst>(c);
    case F:
        return valueResult<float, Dst>(c);
    case D:
        break;
    }
    return valueResult<double, Dst>(c);
}

TEST(ImageOpValueTest, PixelsFollowTheOperationAndTheConversionOfEachResultType)
{
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(c.what);
        // samePixel is used because a plain equality check would fail wherever the table expects
        // NaN, which is unequal even to itself.
        EXPECT_TRUE(samePixel(valueResult<quint16>(c), c.expected.u16));
        EXPECT_TRUE(samePixel(valueResult<qint32>(c), c.expected.i32));
        EXPECT_TRUE(samePixel(valueResult<float>(c), c.expected.f32));
        EXPECT_TRUE(samePixel(valueResult<double>(c), c.expected.f64));
    }
}

TEST(ImageOpValueTest, ResultKeepsTheSourceSizeRecordAndMetadataAndGainsAHistoryEntry)
{
    KcImageT<quint16> source = imageOf<quint16>(QSize(3, 2), {1, 2, 3, 4, 5, 6}, wavelength(550));
    // A metadata entry unrelated to the operation, to show that the first image's own entries are
    // carried over into the result.
    source.setInfoValue("Camera/Gain", 2);
    KcImageT<float> result;
    ASSERT_EQ((imageOpValue<quint16, float>(&source, &result, KArithmeticOp::Multiply, 2.5)), KErr::Ok);

    // Multiples of 2.5 this small are exact in float, so whole vectors can be compared with ==.
    EXPECT_EQ(result.getData(), (QVector<float>{2.5f, 5.0f, 7.5f, 10.0f, 12.5f, 15.0f}));
    EXPECT_EQ(result.getSize(), QSize(3, 2));
    EXPECT_EQ(result.getDataType(), KDataType::Float32);
    EXPECT_EQ(result.getImageInfoMap(), wavelength(550));
    const InfoMap info = result.getInfoMap();
    EXPECT_EQ(info.value("Camera/Gain"), QVariant(2));
    // The source has no earlier processing entries, so the numbering starts at 000. The value is
    // recorded as text, not as a number.
    EXPECT_EQ(info.value("Processings/000/Name"), QVariant("Multiply"));
    EXPECT_EQ(info.value("Processings/000/Value"), QVariant(QString("2.5")));
}

TEST(ImageOpValueTest, LargePlanesSharedAmongThreadsGiveTheSamePixels)
{
    // Enough rows to be split into blocks; every pixel differs.
    const QSize size(512, 300);
    // The values run from -1000 to 69000, so 16-bit results below zero and above 65535 both occur
    // and wrap. The largest product, 153599 * 7919, is about 1.2e9 and still fits an int.
    QVector<double> values;
    for (int k = 0; k < size.width() * size.height(); ++k)
        values.append(double((k * 7919) % 70001) - 1000.0);
    const KcImageT<qint32> source = imageOf<qint32>(size, values);
    // The same call is made once without a pool and once with three threads. A block boundary that
    // skipped, repeated or shifted rows would make the two planes differ.
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    KcImageT<quint16> alone;
    KcImageT<quint16> shared;
    ASSERT_EQ((imageOpValue<qint32, quint16>(&source, &alone, KArithmeticOp::Subtract, 0.5)), KErr::Ok);
    ASSERT_EQ((imageOpValue<qint32, quint16>(&source, &shared, KArithmeticOp::Subtract, 0.5, &pool)), KErr::Ok);
    EXPECT_EQ(alone.getData(), shared.getData());
    EXPECT_EQ(alone.getData().value(0), quint16(64536)); // -1000.5 truncates to -1000
}

// Large 16-bit planes take a table of the results of all 65536 values (kept by each thread for
// the next plane): every pixel must be the operation's result for that pixel computed as a
// double source gets it, whichever operation and value came before on the same thread.
TEST(ImageOpValueTest, LookedUpResultsOfLarge16BitPlanesEqualTheResultOfEachPixel)
{
    // Every 16-bit value, four times: large enough for the table.
    const QSize size(1024, 256);
    // 40503 is odd, so multiplying by it permutes the 65536 residues: each run of 65536 indices
    // produces every 16-bit value once, in scattered order, and 1024 * 256 pixels make four runs.
    // The quint32 product overflows for large k, but it wraps modulo 2^32, which leaves the low 16
    // bits correct.
    QVector<double> values;
    for (int k = 0; k < size.width() * size.height(); ++k)
        values.append(double((quint32(k) * 40503u) & 0xFFFFu));
    const KcImageT<quint16> narrow = imageOf<quint16>(size, values);
    // The same numbers as doubles. Results computed from this image serve as the reference for
    // those of the 16-bit image.
    const KcImageT<double> wide = imageOf<double>(size, values);
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    // The same value again after others, and the same value with another operation: each plane
    // gets its own operation's and value's results.
    const int operations[] = {KArithmeticOp::Power,    KArithmeticOp::Add,     KArithmeticOp::Subtract,
                              KArithmeticOp::Multiply, KArithmeticOp::Divide,  KArithmeticOp::Average,
                              KArithmeticOp::Distance, KArithmeticOp::Min,     KArithmeticOp::Max,
                              KArithmeticOp::Power};
    // Float results are converted plainly when no pixel's result can leave the float range:
    // values at and just past that edge (FLT_MAX / 65535 is about 5.19e33, 65535 / FLT_MAX about
    // 1.926e-34),
    // and infinities, take the other path.
    const double edges[] = {5.19e33, 5.2e33, -double(FLT_MAX), double(FLT_MAX) * 2.0, 1.93e-34, 1.92e-34,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (int operation : operations) {
        // 1.5 stands first and again after six other values, so a table kept under the wrong key
        // would show. 0.0 brings zero divisors, and 70000.25 does not fit 16 bits, which matters
        // to Min and Max.
        QVector<double> tried = {1.5, 2.0, -0.5, kNaN, 0.0, 70000.25, 1.5};
        // FLT_MAX is about 3.403e38. For the largest pixel, 65535 * 5.19e33 is about 3.401e38 and
        // stays below it, while 65535 * 5.2e33 is about 3.408e38 and does not. For division, 65535
        // / 1.93e-34 is about 3.396e38 and 65535 / 1.92e-34 about 3.413e38, so each pair straddles
        // the limit.
        for (double edge : edges)
            tried.append(edge);
        for (double value : tried) {
            SCOPED_TRACE(testing::Message() << arithmeticOperationName(operation).toStdString() << " " << value);
            KcImageT<quint16> u16;
            KcImageT<quint16> u16Expected;
            KcImageT<float> f32;
            KcImageT<float> f32Expected;
            // Only this call gets the pool. The other three run without it, so both ways of
            // running are exercised for each operation and value.
            ASSERT_EQ((imageOpValue<quint16, quint16>(&narrow, &u16, operation, value, &pool)), KErr::Ok);
            ASSERT_EQ((imageOpValue<double, quint16>(&wide, &u16Expected, operation, value)), KErr::Ok);
            ASSERT_EQ((imageOpValue<quint16, float>(&narrow, &f32, operation, value)), KErr::Ok);
            ASSERT_EQ((imageOpValue<double, float>(&wide, &f32Expected, operation, value)), KErr::Ok);
            EXPECT_EQ(u16.getData(), u16Expected.getData());
            const QVector<float> f = f32.getData();
            const QVector<float> fe = f32Expected.getData();
            ASSERT_EQ(f.size(), fe.size());
            // Float planes may hold NaN, which makes a whole-vector comparison fail even for
            // matching results. Differences are therefore counted with samePixel, and a broken
            // kernel reports one number instead of up to 262144 failures.
            int differing = 0;
            for (int k = 0; k < f.size(); ++k)
                differing += samePixel(f[k], fe[k]) ? 0 : 1;
            EXPECT_EQ(differing, 0);
        }
    }
}

// Power's table covers the pixel values up to a bound of each plane's largest: planes whose
// largest pixel is 255, 256, 299 or 65535, one after another on the same thread with the same
// exponent (a smaller table kept from the plane before must not serve a larger plane), give
// every pixel the result computed for it.
TEST(ImageOpValueTest, PowerTablesCoverTheLargestPixelOfEachPlane)
{
    const QSize size(1024, 256);
    const int count = size.width() * size.height();
    // The order matters: 255 after 299 needs a smaller table, 256 then needs one entry more than
    // 255 did, and 65535 needs the full range. 1023 and 1024 step across another power of two.
    for (const int largest : {299, 255, 256, 65535, 299, 1023, 1024}) {
        SCOPED_TRACE(largest);
        QVector<double> values;
        // The remainder by largest + 1 keeps pixels within 0 to largest. For 65535 the divisor is
        // 65536, which fits because the sum is made in int.
        for (int k = 0; k < count; ++k)
            values.append(double((quint32(k) * 40503u) % quint32(largest + 1)));
        const KcImageT<quint16> narrow = imageOf<quint16>(size, values);
        const KcImageT<double> wide = imageOf<double>(size, values);
        KcImageT<quint16> u16, u16Expected;
        KcImageT<float> f32, f32Expected;
        ASSERT_EQ((imageOpValue<quint16, quint16>(&narrow, &u16, KArithmeticOp::Power, 1.5)), KErr::Ok);
        ASSERT_EQ((imageOpValue<double, quint16>(&wide, &u16Expected, KArithmeticOp::Power, 1.5)), KErr::Ok);
        ASSERT_EQ((imageOpValue<quint16, float>(&narrow, &f32, KArithmeticOp::Power, 1.5)), KErr::Ok);
        ASSERT_EQ((imageOpValue<double, float>(&wide, &f32Expected, KArithmeticOp::Power, 1.5)), KErr::Ok);
        EXPECT_EQ(u16.getData(), u16Expected.getData());
        // Comparing float vectors directly works here: the bases are not negative and 65535 to the
        // power 1.5 is about 1.68e7, so neither NaN nor infinity can occur.
        EXPECT_EQ(f32.getData(), f32Expected.getData());
    }
}

// Holds the log for tests that expect failures. GoogleTest builds a new fixture object for each
// test, so every test starts with its own log.
class ImageOpFailureTest : public ::testing::Test
{
protected:
    DataTestLog log;
};

TEST_F(ImageOpFailureTest, CodesOutsideTheTableAreRefusedAndLeaveTheResultUntouched)
{
    const KcImageT<quint16> source = imageOf<quint16>(QSize(2, 1), {1, 2});
    for (int op : {13, -1, 100}) {
        SCOPED_TRACE(op);
        // The result starts with a pixel of 7 in a 1 x 1 image, so a refused call that cleared,
        // resized or overwrote it would be noticed.
        KcImageT<quint16> result = imageOf<quint16>(QSize(1, 1), {7});
        EXPECT_EQ((imageOpValue<quint16, quint16>(&source, &result, op, 1.0)), KErr::Failure);
        EXPECT_EQ((imageOpImage<quint16, quint16, quint16>(&source, &result, op, &source)), KErr::Failure);
        EXPECT_EQ(result.getData(), QVector<quint16>{7});
        // Each of the two calls logs one message, hence the same text twice. The next pass expects
        // exactly two again, which relies on takeFailures removing the messages it returns.
        EXPECT_EQ(log.takeFailures(), QStringList({QString("Unknown arithmetic operation %1").arg(op),
                                                   QString("Unknown arithmetic operation %1").arg(op)}));
    }
}

// Concatenate is a known code, so the kernels return Ok and log nothing, although no pixel
// arithmetic takes place: the result has one zero for each source pixel and still gets its history
// entry.
TEST_F(ImageOpFailureTest, ConcatenateGivesZerosAndItsHistoryEntry)
{
    const KcImageT<double> source = imageOf<double>(QSize(2, 1), {1, 2});
    KcImageT<qint32> byValue;
    KcImageT<qint32> byImage;
    ASSERT_EQ((imageOpValue<double, qint32>(&source, &byValue, KArithmeticOp::Concatenate, 4.0)), KErr::Ok);
    ASSERT_EQ((imageOpImage<double, double, qint32>(&source, &byImage, KArithmeticOp::Concatenate, &source)), KErr::Ok);
    for (const KcImageT<qint32>* result : {&byValue, &byImage}) {
        EXPECT_EQ(result->getData(), (QVector<qint32>{0, 0}));
        EXPECT_EQ(result->getInfoMap().value("Processings/000/Name"), QVariant("Concatenate"));
    }
    // The value 4.0 is recorded as "4", without a decimal part.
    EXPECT_EQ(byValue.getInfoMap().value("Processings/000/Value"), QVariant(QString("4")));
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(ImageOpFailureTest, PixelsThatDoNotMatchTheSizeAreNeverRead)
{
    // Three pixels announced as 2 x 2: reading four would go past the end.
    const KcImageT<float> shortImage(QVector<float>{1, 2, 3}, KcImageInfo(QSize(2, 2), InfoMap()));
    const KcImageT<float> fine = imageOf<float>(QSize(2, 2), {1, 2, 3, 4});
    // The short image is tried in each position where pixels are read: as the source of the value
    // operation, as the second image and as the first. Each call must fail, log one message and
    // leave this result empty.
    KcImageT<float> result;
    EXPECT_EQ((imageOpValue<float, float>(&shortImage, &result, KArithmeticOp::Add, 1.0)), KErr::Failure);
    EXPECT_EQ((imageOpImage<float, float, float>(&fine, &result, KArithmeticOp::Add, &shortImage)), KErr::Failure);
    EXPECT_EQ((imageOpImage<float, float, float>(&shortImage, &result, KArithmeticOp::Add, &fine)), KErr::Failure);
    EXPECT_TRUE(result.getData().isEmpty());
    EXPECT_EQ(log.takeFailures().size(), 3);
}

// ---------------------------------------------------------------------------------------
// Image with image: two pixels of given types, the four result types.

struct ImageCase {
    const char* what;
    int op;
    // The two pixel types are chosen independently. With four choices for each source and four
    // result types, the dispatch below instantiates 64 versions of imageOpImage.
    PixelType firstType;
    double a;
    PixelType secondType;
    double b;
    Expected expected;
};

// Expected values for F cases must start from the stored float, not the decimal: 2.9f is about
// 2.90000010 and 0.4f about 0.40000001. Using 2.9 and 0.4 directly would miss the double results.
const double k29 = double(2.9f);
const double k04 = double(0.4f);

// For integer results, arithmetic, Min and Max convert both pixels first: 2.9 + 2.9 is 2 + 2 = 4,
// not 5, and -7 / 2 in 16 bits is 65529 / 2 = 32764. Distance and Power start from the pixels' own
// values: 2.9 to the power 2.0 is about 8.41, giving 8 and not 4. A divisor that is zero after
// conversion gives 0 in all result types: 1e-50 is zero as a float, so the float result is 0 while
// the double one is 7e50.
const ImageCase kImageCases[] = {
    {"subtract wraps", KArithmeticOp::Subtract, U, 3, U, 5, {65534, -2, -2.0f, -2.0}},
    {"add wraps", KArithmeticOp::Add, U, 65535, U, 1, {0, 65536, 65536.0f, 65536.0}},
    {"multiply wraps", KArithmeticOp::Multiply, U, 300, U, 300, {24464, 90000, 90000.0f, 90000.0}},
    {"multiply wraps twice", KArithmeticOp::Multiply, U, 65535, U, 65535,
     {1, -131071, float(4294836225.0), 4294836225.0}},
    {"average rounds down", KArithmeticOp::Average, U, 1, U, 2, {1, 1, 1.5f, 1.5}},
    {"average does not wrap", KArithmeticOp::Average, U, 65535, U, 65535, {65535, 65535, 65535.0f, 65535.0}},
    {"average of negatives truncates toward zero", KArithmeticOp::Average, I, -3, I, 0, {32766, -1, -1.5f, -1.5}},
    {"integer division", KArithmeticOp::Divide, I, -7, I, 2, {32764, -3, -3.5f, -3.5}},
    {"the one 32-bit quotient that does not fit", KArithmeticOp::Divide, I, INT_MIN, I, -1,
     {0, INT_MIN, 2147483648.0f, 2147483648.0}},
    {"32-bit sum wraps", KArithmeticOp::Add, I, INT_MAX, I, 1, {0, INT_MIN, 2147483648.0f, 2147483648.0}},
    {"int pixels beyond a float's precision", KArithmeticOp::Add, I, 16777217, I, 1,
     {2, 16777218, 16777218.0f, 16777218.0}},
    {"int difference exact in float", KArithmeticOp::Subtract, I, 16777217, I, 16777216, {1, 1, 1.0f, 1.0}},
    {"distance from own values", KArithmeticOp::Distance, I, 0, I, 100000, {34464, 100000, 100000.0f, 100000.0}},
    {"distance beyond 32 bits", KArithmeticOp::Distance, I, INT_MIN, I, INT_MAX,
     {0, INT_MIN, 4294967295.0f, 4294967295.0}},
    {"power", KArithmeticOp::Power, U, 3, U, 10, {59049, 59049, 59049.0f, 59049.0}},
    {"power wraps", KArithmeticOp::Power, U, 10, U, 5, {34464, 100000, 100000.0f, 100000.0}},
    {"power of a negative", KArithmeticOp::Power, I, -2, I, 3, {65528, -8, -8.0f, -8.0}},
    {"power of zero to a negative", KArithmeticOp::Power, I, 0, I, -1, {0, INT_MIN, kInff, kInf}},
    {"power to a fraction of a negative", KArithmeticOp::Power, D, -8, D, 0.5, {0, INT_MIN, kNaNf, kNaN}},
    {"power to a negative", KArithmeticOp::Power, D, 2, D, -1, {0, 0, 0.5f, 0.5}},
    {"floats taken as integers add", KArithmeticOp::Add, F, 2.9, F, 2.9, {4, 4, float(k29 + k29), k29 + k29}},
    {"floats taken as integers multiply", KArithmeticOp::Multiply, F, 2.9, F, 2.9, {4, 4, float(k29 * k29), k29 * k29}},
    {"floats taken as integers average", KArithmeticOp::Average, F, 2.9, F, 2.9, {2, 2, 2.9f, k29}},
    {"floats taken as integers min", KArithmeticOp::Min, F, 2.9, F, 3.5, {2, 2, 2.9f, k29}},
    {"floats taken as integers divide", KArithmeticOp::Divide, F, 2.9, F, 2.9, {1, 1, 1.0f, 1.0}},
    {"a divisor that truncates to zero", KArithmeticOp::Divide, F, 2.9, F, 0.4, {0, 0, float(k29 / k04), k29 / k04}},
    {"distance of floats from own values", KArithmeticOp::Distance, F, 2.9, F, 0.4, {2, 2, float(k29 - k04), k29 - k04}},
    {"power of floats from own values", KArithmeticOp::Power, F, 2.9, F, 2.0, {8, 8, float(k29 * k29), k29 * k29}},
    {"zero divisor", KArithmeticOp::Divide, D, 5, D, 0, {0, 0, 0.0f, 0.0}},
    {"negative zero divisor", KArithmeticOp::Divide, D, 5, D, -0.0, {0, 0, 0.0f, 0.0}},
    {"NaN by zero", KArithmeticOp::Divide, D, kNaN, D, 0, {0, 0, 0.0f, 0.0}},
    {"int divisor that wraps to zero", KArithmeticOp::Divide, I, 7, I, 65536,
     {0, 0, float(7.0 / 65536.0), 7.0 / 65536.0}},
    {"double divisor too small for a float", KArithmeticOp::Divide, D, 7, D, 1e-50, {0, 0, 0.0f, 7e50}},
    {"NaN plus five", KArithmeticOp::Add, D, kNaN, D, 5, {5, INT_MIN + 5, kNaNf, kNaN}},
    {"min of NaN and five", KArithmeticOp::Min, D, kNaN, D, 5, {0, INT_MIN, 5.0f, 5.0}},
    {"min of five and NaN", KArithmeticOp::Min, D, 5, D, kNaN, {0, INT_MIN, kNaNf, kNaN}},
    {"max of NaN and five", KArithmeticOp::Max, D, kNaN, D, 5, {5, 5, kNaNf, kNaN}},
    {"max of five and NaN", KArithmeticOp::Max, D, 5, D, kNaN, {5, 5, 5.0f, 5.0}},
    {"min of signed zeros", KArithmeticOp::Min, D, -0.0, D, 0.0, {0, 0, 0.0f, 0.0}},
    {"max of signed zeros", KArithmeticOp::Max, D, -0.0, D, 0.0, {0, 0, -0.0f, -0.0}},
    {"sum beyond the float range", KArithmeticOp::Add, D, 1e39, D, 1e39, {0, 0, kInff, 2e39}},
    {"difference beyond the float range", KArithmeticOp::Subtract, D, 1e39, D, 1e39, {0, 0, kNaNf, 0.0}},
    {"quotient beyond the float range", KArithmeticOp::Divide, D, 1e39, D, 1e39, {0, 1, kNaNf, 1.0}},
    {"average beyond the float range", KArithmeticOp::Average, D, 1e39, D, 1e39, {0, 0, kInff, 1e39}},
    {"distance beyond the float range", KArithmeticOp::Distance, D, 1e39, D, 1e39, {0, 0, 0.0f, 0.0}},
    {"equal beyond the float range", KArithmeticOp::Equal, D, 1e39, D, 1e39, {1, 1, 1.0f, 1.0}},
    {"int above a float below", KArithmeticOp::Greater, I, 16777217, F, 16777216, {1, 1, 1.0f, 1.0}},
    {"int not below a float", KArithmeticOp::Less, I, 16777217, F, 16777216, {0, 0, 0.0f, 0.0}},
    {"int not equal to a float", KArithmeticOp::Equal, I, 16777217, F, 16777216, {0, 0, 0.0f, 0.0}},
    {"16-bit against int", KArithmeticOp::Greater, U, 65535, I, -1, {1, 1, 1.0f, 1.0}},
    {"equal pixels are not less", KArithmeticOp::Less, U, 4, U, 4, {0, 0, 0.0f, 0.0}},
    {"signed zeros are equal", KArithmeticOp::Equal, D, -0.0, D, 0.0, {1, 1, 1.0f, 1.0}},
    {"NaN is not less", KArithmeticOp::Less, F, kNaN, F, 1, {0, 0, 0.0f, 0.0}},
    {"NaN is not greater", KArithmeticOp::Greater, D, 1, D, kNaN, {0, 0, 0.0f, 0.0}},
    {"NaN is not equal", KArithmeticOp::Equal, D, kNaN, D, kNaN, {0, 0, 0.0f, 0.0}},
};

// Runs one case once all three types are fixed. The kernel takes the result between the operands:
// first image, result, operation code, second image. Swapping the images would change Subtract,
// Divide, Power and the comparisons.
template <typename Src1, typename Src2, typename Dst>
Dst imageResult(const ImageCase& c)
{
    const KcImageT<Src1> first = imageOf<Src1>(QSize(1, 1), {c.a});
    const KcImageT<Src2> second = imageOf<Src2>(QSize(1, 1), {c.b});
    KcImageT<Dst> result;
    EXPECT_EQ((imageOpImage<Src1, Src2, Dst>(&first, &result, c.op, &second)), KErr::Ok);
    return result.getData().value(0);
}

// Second stage of the dispatch: the first pixel type is already a template argument, and the
// case's second type is chosen here.
template <typename Src1, typename Dst>
Dst imageResultWith(const ImageCase& c)
{
    switch (c.secondType) {
    case U:
        return imageResult<Src1, quint16, Dst>(c);
    case I:
        return imageResult<Src1, qint32, Dst>(c);
    case F:
        return imageResult<Src1, float, Dst>(c);
    case D:
        break;
    }
    return imageResult<Src1, double, Dst>(c);
}

template <typename Dst>
Dst imageResult(const ImageCase& c)
{
    switch (c.firstType) {
    case U:
        return imageResultWith<quint16, Dst>(c);
    case I:
        return imageResultWith<qint32, Dst>(c);
    case F:
        return imageResultWith<float, Dst>(c);
    case D:
        break;
    }
    return imageResultWith<double, Dst>(c);
}

// Float arithmetic takes integer pixels exactly: 16777217 + 1 gives 16777218, although a float
// cannot hold 16777217. Double pixels become floats first: 1e39 turns into infinity, so 1e39 -
// 1e39 is NaN in float but 0 in double. Min and Max depend on operand order when neither pixel is
// less: Min gives the second and Max the first. So the minimum of NaN and 5 is 5, that of 5 and
// NaN is NaN, and the maximum of -0.0 and 0.0 is -0.0.
TEST(ImageOpImageTest, PixelsFollowTheOperationAndTheArithmeticOfEachResultType)
{
    for (const ImageCase& c : kImageCases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(samePixel(imageResult<quint16>(c), c.expected.u16));
        EXPECT_TRUE(samePixel(imageResult<qint32>(c), c.expected.i32));
        EXPECT_TRUE(samePixel(imageResult<float>(c), c.expected.f32));
        EXPECT_TRUE(samePixel(imageResult<double>(c), c.expected.f64));
    }
}

// Float results of two integer images take the plain conversion (vectorised): each is the
// float rule applied to the double result of the same images (integer operands are exact in
// double, so both compute the same double). Extremes of both integer types, products near
// 2^62, zero divisors, an odd pixel count.
TEST(ImageOpImageTest, FloatResultsOfIntegerImagesAreTheirDoubleResultsRounded)
{
    const QSize size(257, 3);
    const double ends[] = {0.0, 1.0, -1.0, 65535.0, 3.0, double(INT_MAX), double(INT_MIN), 16777217.0, -7.0};
    QVector<double> left, right, left16, right16;
    for (int k = 0; k < size.width() * size.height(); ++k) {
        // The left index changes with every pixel and the right one every nine, so 81 consecutive
        // pixels cover all ordered pairs of the nine extremes. The 771 pixels repeat that cycle
        // more than nine times, and since 81 is odd, a pair moves to another position within a
        // vector each time.
        left.append(ends[k % 9]);
        right.append(ends[(k / 9) % 9]);
        left16.append(double((quint32(k) * 40503u) & 0xFFFFu));
        // Divisors from 0 to 6, so zero divisors are spread throughout the plane.
        right16.append(double((quint32(k) * 2654435761u >> 16) % 7));
    }
    const KcImageT<qint32> i1 = imageOf<qint32>(size, left), i2 = imageOf<qint32>(size, right);
    const KcImageT<quint16> u1 = imageOf<quint16>(size, left16), u2 = imageOf<quint16>(size, right16);
    for (int op : {KArithmeticOp::Add, KArithmeticOp::Subtract, KArithmeticOp::Multiply, KArithmeticOp::Divide,
                   KArithmeticOp::Min, KArithmeticOp::Max, KArithmeticOp::Average}) {
        SCOPED_TRACE(arithmeticOperationName(op).toStdString());
        KcImageT<float> got, got16;
        KcImageT<double> wide, wide16;
        ASSERT_EQ((imageOpImage<qint32, qint32, float>(&i1, &got, op, &i2)), KErr::Ok);
        ASSERT_EQ((imageOpImage<qint32, qint32, double>(&i1, &wide, op, &i2)), KErr::Ok);
        ASSERT_EQ((imageOpImage<quint16, quint16, float>(&u1, &got16, op, &u2)), KErr::Ok);
        ASSERT_EQ((imageOpImage<quint16, quint16, double>(&u1, &wide16, op, &u2)), KErr::Ok);
        int differing = 0;
        for (int k = 0; k < left.size(); ++k) {
            // The double result is rounded to float once, with the same function that defines the
            // rule, and compared with the kernel's direct float result.
            differing += samePixel(got.getData()[k], KPixelConversion::toNearestFloat(wide.getData()[k])) ? 0 : 1;
            differing += samePixel(got16.getData()[k], KPixelConversion::toNearestFloat(wide16.getData()[k])) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0);
    }
}

// Two 16-bit images are divided in float: every dividend by the divisors whose quotients
// come closest to a whole number (1 to 3, powers of two and their neighbours, the largest),
// and pseudo-random pairs over the whole range, give the integer quotient in 16 bits and the
// double quotient rounded to float; the other operations into float stay the double results
// rounded. Zero divisors give 0; the pixel count is not a multiple of any vector length.
TEST(ImageOpImageTest, SixteenBitPairsGiveTheExactQuotientsAndTheDoubleResultsRounded)
{
    const QSize size(65536 + 3, 1);
    const int count = size.width();
    QVector<double> dividends, randomLeft, randomRight;
    // A fixed seed makes every run use the same pairs. The unsigned state wraps modulo 2^32, and
    // the upper 16 bits are taken because the low bits of such a generator repeat after short
    // periods.
    quint32 state = 12345u;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int k = 0; k < count; ++k) {
        // Covers every dividend from 0 to 65535; the three extra pixels repeat 0, 1 and 2.
        dividends.append(double(k & 0xFFFF));
        randomLeft.append(double(next() >> 16));
        randomRight.append(double(next() >> 16));
    }
    const KcImageT<quint16> all = imageOf<quint16>(size, dividends);
    // Compares one operation on one pair of images. An ASSERT that fails here leaves only the
    // lambda, so the loops below carry on with the next divisor or operation.
    auto check = [&](const KcImageT<quint16>& left, const KcImageT<quint16>& right, int op) {
        KcImageT<quint16> got16;
        KcImageT<float> gotFloat;
        KcImageT<double> wide;
        ASSERT_EQ((imageOpImage<quint16, quint16, quint16>(&left, &got16, op, &right)), KErr::Ok);
        ASSERT_EQ((imageOpImage<quint16, quint16, float>(&left, &gotFloat, op, &right)), KErr::Ok);
        ASSERT_EQ((imageOpImage<quint16, quint16, double>(&left, &wide, op, &right)), KErr::Ok);
        const QVector<quint16> a = left.getData(), b = right.getData(), out16 = got16.getData();
        const QVector<float> outFloat = gotFloat.getData();
        const QVector<double> outWide = wide.getData();
        int differing = 0;
        for (int k = 0; k < count; ++k) {
            if (op == KArithmeticOp::Divide) {
                // The expected quotient is computed here with integer division, independently of
                // the kernels. An inexact quotient a / b lies below the next whole number by a
                // relative gap of at least 1 / 65536, far more than a float's rounding error of
                // about 6e-8. So 65534 / 65535, about 0.99998, must give 0 and never round up to
                // 1.
                const quint16 quotient = b[k] == 0 ? 0 : quint16(a[k] / b[k]);
                const float rounded = b[k] == 0 ? 0.0f : float(double(a[k]) / double(b[k]));
                differing += out16[k] == quotient ? 0 : 1;
                differing += samePixel(outFloat[k], rounded) ? 0 : 1;
            }
            // Applies to every operation, Divide included, so its float pixels are held against
            // both the quotient computed above and the kernel's double result.
            differing += samePixel(outFloat[k], KPixelConversion::toNearestFloat(outWide[k])) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0);
    };
    for (double divisor : {0.0, 1.0, 2.0, 3.0, 7.0, 255.0, 256.0, 257.0, 4095.0, 32767.0, 32768.0, 65534.0, 65535.0}) {
        SCOPED_TRACE(divisor);
        check(all, imageOf<quint16>(size, QVector<double>(count, divisor)), KArithmeticOp::Divide);
    }
    const KcImageT<quint16> left = imageOf<quint16>(size, randomLeft), right = imageOf<quint16>(size, randomRight);
    for (int op : {KArithmeticOp::Add, KArithmeticOp::Subtract, KArithmeticOp::Multiply, KArithmeticOp::Divide,
                   KArithmeticOp::Min, KArithmeticOp::Max, KArithmeticOp::Average}) {
        SCOPED_TRACE(arithmeticOperationName(op).toStdString());
        check(left, right, op);
        // Here the second image holds every 16-bit value, so Divide meets each possible divisor,
        // zero included, with a pseudo-random dividend.
        check(right, all, op);
    }
}

// Pixels of the power of two integer images that differ from pow's value converted by the rule.
template <typename Src1, typename Src2, typename Dst>
int powersApartFromPow(const QVector<double>& bases, const QVector<double>& exponents)
{
    const QSize size(bases.size(), 1);
    const KcImageT<Src1> left = imageOf<Src1>(size, bases);
    const KcImageT<Src2> right = imageOf<Src2>(size, exponents);
    KcImageT<Dst> got;
    EXPECT_EQ((imageOpImage<Src1, Src2, Dst>(&left, &got, KArithmeticOp::Power, &right)), KErr::Ok);
    // The operands are read back from the images, so pow gets the pixels as stored in Src1 and
    // Src2.
    const QVector<Src1> a = left.getData();
    const QVector<Src2> b = right.getData();
    const QVector<Dst> out = got.getData();
    int apart = 0;
    for (int k = 0; k < a.size(); ++k)
        apart += samePixel(out[k], KReductionPixel::fromReal<Dst>(std::pow(double(a[k]), double(b[k])))) ? 0 : 1;
    return apart;
}

TEST(ImageOpImageTest, PowersOfIntegerImagesArePowsPixelsOnBothPaths)
{
    // Every 16-bit base (every seventh for the larger exponents) with exponents whose powers
    // cross 2^24, 2^31, 2^53 (where the squarings stop being exact) and the double range.
    QVector<double> bases16, exponents16;
    // Neighbouring exponents bracket the limits: 3^33 is about 5.6e15 and still below 2^53, about
    // 9.0e15, while 3^34 is about 1.7e16 and past it. The largest exponents overflow the double
    // range for nearly all bases.
    for (double e : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 7.0, 8.0, 15.0, 16.0, 17.0, 31.0, 32.0, 33.0, 34.0, 35.0, 37.0,
                     40.0, 52.0, 53.0, 63.0, 64.0, 100.0, 1000.0, 65535.0})
        for (int x = 0; x < 65536; x += e < 20 ? 1 : 7) {
            bases16.append(x);
            exponents16.append(e);
        }
    // 3^35 is about 5.0e16, beyond 2^53, so the leftover pixel is itself one whose power is not
    // exact in double.
    bases16.append(3.0); // a last pixel beyond whole vectors
    exponents16.append(35.0);
    // 32-bit: signs, +-1 and 0, the ends of the range, squares around 2^31, negative exponents,
    // and random pairs mixing small and large exponents within a vector.
    QVector<double> bases32, exponents32;
    // 46340 squared is 2147395600, just below 2^31, and 46341 squared is 2147488281, just above.
    // In the same way the squares of 94906265 and 94906266 lie on either side of 2^53. Zero with a
    // negative exponent gives infinity.
    const double edgeBases[] = {0, 1, -1, 2, -2, 3, -3, 7, -7, 10, -10, 46340, 46341, -46341, 65535, 65536,
                                94906265, -94906266, 2147483647, -2147483648.0};
    for (double x : edgeBases)
        for (int e = -3; e <= 70; ++e) {
            bases32.append(x);
            exponents32.append(e);
        }
    quint32 state = 777u;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int k = 0; k < 20000; ++k) {
        const quint32 r = next();
        // Every third base spans the whole 32-bit range. The others are shifted right by 0 to 30
        // bits, keeping their sign, which mixes magnitudes down to between -2 and 1. Exponents run
        // from -4 to 75.
        bases32.append(k % 3 == 0 ? double(qint32(r)) : double(qint32(r) >> (r % 31)));
        exponents32.append(double(qint32(next() % 80) - 4));
    }
    for (bool avx2 : {true, false}) {
        SCOPED_TRACE(avx2 ? "AVX2" : "plain");
        // Declared inside the loop, so each pass has its own object, alive during all nine kernel
        // runs of that pass.
        Avx2VectorsAllowed allowed(avx2);
        EXPECT_EQ((powersApartFromPow<quint16, quint16, quint16>(bases16, exponents16)), 0);
        EXPECT_EQ((powersApartFromPow<quint16, quint16, qint32>(bases16, exponents16)), 0);
        EXPECT_EQ((powersApartFromPow<quint16, quint16, float>(bases16, exponents16)), 0);
        EXPECT_EQ((powersApartFromPow<quint16, quint16, double>(bases16, exponents16)), 0);
        EXPECT_EQ((powersApartFromPow<qint32, qint32, quint16>(bases32, exponents32)), 0);
        EXPECT_EQ((powersApartFromPow<qint32, qint32, qint32>(bases32, exponents32)), 0);
        EXPECT_EQ((powersApartFromPow<qint32, qint32, float>(bases32, exponents32)), 0);
        EXPECT_EQ((powersApartFromPow<qint32, qint32, double>(bases32, exponents32)), 0);
        // Mixed operand types: the same pairs with 32-bit exponents, which hold all the values
        // used, up to 65535.
        EXPECT_EQ((powersApartFromPow<quint16, qint32, float>(bases16, exponents16)), 0);
    }
}

TEST(ImageOpImageTest, ResultTakesTheFirstImageAloneAndNamesTheSecond)
{
    KcImageT<qint32> first = imageOf<qint32>(QSize(2, 2), {1, 2, 3, 4}, wavelength(500));
    // The first image already has entry 000, so the new operation must be filed as 001 and not
    // overwrite it.
    first.setInfoValue("Processings/000/Name", "Add");
    KcImageT<float> second = imageOf<float>(QSize(2, 2), {10, 20, 30, 40}, wavelength(900));
    // Set on the second image alone, to show below that its metadata does not reach the result.
    // Its wavelength differs from the first image's for the same reason.
    second.setInfoValue("Camera/Gain", 3);
    second.setFilePath("/data/reference.h5");
    KcImageT<double> result;
    ASSERT_EQ((imageOpImage<qint32, float, double>(&first, &result, KArithmeticOp::Subtract, &second)), KErr::Ok);

    EXPECT_EQ(result.getData(), (QVector<double>{-9, -18, -27, -36}));
    EXPECT_EQ(result.getImageInfoMap(), wavelength(500));
    const InfoMap info = result.getInfoMap();
    EXPECT_FALSE(info.contains("Camera/Gain"));
    EXPECT_EQ(info.value("Processings/001/Name"), QVariant("Subtract"));
    // Only the file name is recorded, without the directory of the second image's path.
    EXPECT_EQ(info.value("Processings/001/Image"), QVariant(QString("reference.h5")));

    // A second image without a file name: the entry has no "Image".
    second.setFilePath(QString());
    // Path, name and extension are all emptied, so the image has nothing left to be named by.
    second.setName(QString());
    second.setExtension(QString());
    KcImageT<double> unnamed;
    ASSERT_EQ((imageOpImage<qint32, float, double>(&first, &unnamed, KArithmeticOp::Max, &second)), KErr::Ok);
    EXPECT_EQ(unnamed.getInfoMap().value("Processings/001/Name"), QVariant("Max"));
    EXPECT_FALSE(unnamed.getInfoMap().contains("Processings/001/Image"));
}

// Zero pixels agree with a size of 0 x 0, so this is a valid call and not a refusal: it returns
// Ok, and the result still takes over the image record and gains its history entry.
TEST(ImageOpImageTest, EmptyImagesGiveAnEmptyResultWithItsRecord)
{
    const KcImageT<quint16> empty = imageOf<quint16>(QSize(0, 0), {}, wavelength(1));
    KcImageT<quint16> result;
    ASSERT_EQ((imageOpImage<quint16, quint16, quint16>(&empty, &result, KArithmeticOp::Add, &empty)), KErr::Ok);
    EXPECT_TRUE(result.getData().isEmpty());
    EXPECT_EQ(result.getImageInfoMap(), wavelength(1));
    EXPECT_EQ(result.getInfoMap().value("Processings/000/Name"), QVariant("Add"));
}

// Both images have six pixels, so comparing pixel counts alone would let them through and pair
// pixels from different positions. The shapes must match, and the result must keep its earlier
// pixel of 9.
TEST_F(ImageOpFailureTest, ImagesOfDifferentShapesAreRefusedEvenWithEqualPixelCounts)
{
    const KcImageT<quint16> wide = imageOf<quint16>(QSize(3, 2), {1, 2, 3, 4, 5, 6});
    const KcImageT<quint16> tall = imageOf<quint16>(QSize(2, 3), {1, 2, 3, 4, 5, 6});
    KcImageT<quint16> result = imageOf<quint16>(QSize(1, 1), {9});
    EXPECT_EQ((imageOpImage<quint16, quint16, quint16>(&wide, &result, KArithmeticOp::Add, &tall)), KErr::Failure);
    EXPECT_EQ(result.getData(), QVector<quint16>{9});
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot operate images with different sizes"});
}

} // namespace
