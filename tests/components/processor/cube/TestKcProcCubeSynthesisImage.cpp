/*
 * Checks the processor that reduces a cube of image planes to a single image by minimum, maximum,
 * median, mean or extraction of one plane, across four source and four result pixel types. Cubes
 * are built from plain doubles, and compute then calls one computation directly on a processor
 * that is not started, so values, metadata, signals, log lines and aborts can be examined without
 * a thread. A later group starts the processor and examines the cube handed over at the end. The
 * last group compares results with a slow per-pixel reference while the static worker and
 * plane-group settings change; a guard object puts those settings back to zero.
 */
#include "processor/cube/KcProcCubeSynthesisImage.h"

#include "FilterTestSupport.h"

#include <QObject>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace filtertest;

namespace {

typedef QMap<QString, QVariant> InfoMap;
typedef KcProcCubeSynthesisImage Proc;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

enum Type { U16 = 0, I32 = 1, F32 = 2, F64 = 3 };

// Calls f with a null pointer of the pixel type whose code is given.
template <typename F>
auto withType(int code, F&& f)
{
    // The pointer carries a type and no data, so f must not dereference it. The return type is
    // deduced from all four returns, so f has to give the same type for each pixel type.
    switch (code) {
    case U16:
        return f(static_cast<quint16*>(nullptr));
    case I32:
        return f(static_cast<qint32*>(nullptr));
    case F32:
        return f(static_cast<float*>(nullptr));
    // A code outside the enum also lands here and is treated as double.
    default:
        return f(static_cast<double*>(nullptr));
    }
}

// Recovers the pixel type from the tag pointer that withType hands to a generic lambda.
template <typename P>
using Pointee = typename std::remove_pointer<P>::type;

// A cube of type S whose plane p holds planes[p] (each a w x h plane), with per-image
// metadata and a cube-level map and path.
template <typename S>
QSharedPointer<KcCubeT<S>> makeCube(const QSize& size, const std::vector<std::vector<double>>& planes,
                                    const InfoMap& cubeInfo = {}, const QString& path = QString())
{
    auto cube = QSharedPointer<KcCubeT<S>>::create();
    for (size_t p = 0; p < planes.size(); ++p) {
        // The values are cast to S, so the caller must pass numbers that S can hold: converting an
        // out-of-range double or a NaN to an integer type is undefined. That is why 70000 appears
        // with an I32 source and not with U16.
        QVector<S> pixels;
        for (double v : planes[p])
            pixels.append(static_cast<S>(v));
        // Wavelength and exposure differ from plane to plane, so a test can tell which plane the
        // result's metadata came from: plane 2 carries 402 and 12. The angle is the same in all
        // planes.
        const InfoMap planeInfo{{"Wavelength", 400.0 + double(p)}, {"Angle", 1.5}, {"TimeExposure", 10.0 + double(p)}};
        cube->appendImage(KcImageT<S>(pixels, KcImageInfo(size, planeInfo)));
    }
    cube->setInfoMap(cubeInfo);
    if (!path.isEmpty())
        cube->setFilePath(path);
    return cube;
}

// Calls the computation of op directly on a processor that is never started.
template <typename D, typename S>
KError compute(Proc& proc, int op, const KcCubeT<S>& cube, KcImageT<D>* image, int index = 0)
{
    // D cannot be deduced from the cube, so the caller names both types. The index matters to the
    // extraction alone, and an op that is not listed is also run as an extraction.
    switch (op) {
    case Proc::OpMinimum:
        return proc.minimumImage<D, S>(cube, image);
    case Proc::OpMaximum:
        return proc.maximumImage<D, S>(cube, image);
    case Proc::OpMedian:
        return proc.medianImage<D, S>(cube, image);
    case Proc::OpMean:
        return proc.meanImage<D, S>(cube, image);
    default:
        return proc.extractImage<D, S>(cube, image, index);
    }
}

// Runs op over a cube of type `source` whose planes are 1 x 1 with the given values and gives
// the result pixel as a double (NaN with rc set on failure).
double onePixel(int op, int output, int source, const std::vector<double>& values, KError* rc, int index = 0)
{
    return withType(output, [&](auto* dTag) {
        typedef Pointee<decltype(dTag)> D;
        return withType(source, [&](auto* sTag) {
            typedef Pointee<decltype(sTag)> S;
            std::vector<std::vector<double>> planes;
            for (double v : values)
                planes.push_back({v});
            auto cube = makeCube<S>(QSize(1, 1), planes);
            // The processor holds a null cube here; the computation reads the cube passed to it as
            // an argument.
            Proc proc(KcCubeCPtr(), output, op, index);
            KcImageT<D> image;
            *rc = compute<D, S>(proc, op, *cube, &image, index);
            const QVector<D> pixels = image.getData();
            // A failed computation leaves no pixel and so gives NaN, which is also a legitimate
            // result. Callers must therefore check rc as well.
            return pixels.size() == 1 ? double(pixels[0]) : kNaN;
        });
    });
}

// Equal as results: NaN matches NaN, and a zero must have the expected sign.
bool sameResult(double got, double expected)
{
    // NaN compares unequal even to itself, so it needs its own test before the comparison.
    if (std::isnan(expected))
        return std::isnan(got);
    // -0.0 == 0.0 is true, so the sign bit is compared separately to tell the two zeros apart.
    return got == expected && std::signbit(got) == std::signbit(expected);
}

std::string describe(const std::vector<double>& values)
{
    std::string text;
    for (double v : values)
        text += std::to_string(v) + " ";
    return text;
}

// One row of the value table: the operation, the result and source pixel types as Type codes, the
// input and the result pixel widened to double.
struct ValueCase {
    int op;
    int output;
    int source;
    std::vector<double> values; // one per plane
    double expected;
};

// Traces for the order-dependent rows, I32 to U16: the minimum of {3, -1} starts at 3, then -1 is
// smaller and is stored as 65535. For {-1, 3} the start is already 65535, so 3 wins. The maximum
// of {70000, 5000} starts at 70000 - 65536 = 4464, which 5000 beats; in the other order 70000
// beats 5000 and is stored as 4464. Floating values beyond 32 bits are expected as INT_MIN in I32
// and 0 in U16.
const ValueCase kValueCases[] = {
    // Minimum and maximum: compared with the value already converted, so the order matters.
    {Proc::OpMinimum, U16, I32, {3, -1}, 65535},
    {Proc::OpMinimum, U16, I32, {-1, 3}, 3},
    {Proc::OpMaximum, U16, I32, {70000, 5000}, 5000},
    {Proc::OpMaximum, U16, I32, {5000, 70000}, 4464},
    {Proc::OpMinimum, U16, F32, {5, 5.0f}, 5},
    {Proc::OpMinimum, U16, F32, {5, 4.9f}, 4},
    {Proc::OpMinimum, U16, F64, {-0.5}, 0},
    {Proc::OpMinimum, U16, F64, {-1.5}, 65535},
    {Proc::OpMinimum, U16, F64, {65535.5}, 65535},
    {Proc::OpMaximum, U16, F64, {65536}, 0},
    {Proc::OpMaximum, U16, F64, {3.0e9}, 0},
    {Proc::OpMinimum, I32, F64, {-2.9}, -2},
    {Proc::OpMinimum, I32, F64, {3.0e10, 7}, INT_MIN},
    {Proc::OpMaximum, I32, F32, {3.0e10, 7}, 7},
    // NaN in image 0 and in later images.
    {Proc::OpMinimum, U16, F32, {kNaN, 7}, 0},
    {Proc::OpMaximum, U16, F32, {9, kNaN}, 9},
    {Proc::OpMaximum, I32, F64, {kNaN, 5}, 5},
    {Proc::OpMinimum, I32, F64, {kNaN, 5}, INT_MIN},
    {Proc::OpMinimum, I32, F64, {4, kNaN}, 4},
    {Proc::OpMinimum, F32, F32, {kNaN, 1, -3}, kNaN},
    {Proc::OpMaximum, F64, F64, {kNaN, 1, -3}, kNaN},
    {Proc::OpMinimum, F64, F32, {1, kNaN, 0.5}, 0.5},
    {Proc::OpMaximum, F32, F64, {1, kNaN, 0.5}, 1},
    {Proc::OpMaximum, F64, F64, {-kInf, kInf, 2}, kInf},
    // Equal zeros keep the earliest.
    {Proc::OpMinimum, F32, F32, {-0.0, 0.0}, -0.0},
    {Proc::OpMinimum, F64, F64, {0.0, -0.0}, 0.0},
    {Proc::OpMaximum, F32, F64, {1e39, 2}, kInf},
    {Proc::OpMinimum, F32, I32, {16777217, 16777219}, 16777216},
    {Proc::OpMaximum, F64, U16, {1, 65535, 3}, 65535},
    // Mean: double sums in plane order, then the conversion.
    {Proc::OpMean, I32, I32, {1, 2}, 1},
    {Proc::OpMean, F32, I32, {1, 2}, 1.5},
    {Proc::OpMean, I32, I32, {-1, -2}, -1},
    {Proc::OpMean, U16, I32, {-1, -1}, 65535},
    {Proc::OpMean, U16, I32, {0, -1}, 0},
    {Proc::OpMean, U16, I32, {70000, 70000}, 4464},
    {Proc::OpMean, F64, U16, {1, 2, 4}, 7.0 / 3.0},
    {Proc::OpMean, F32, U16, {1, 2, 4}, double(float(7.0 / 3.0))},
    {Proc::OpMean, I32, F32, {2.7f}, 2},
    {Proc::OpMean, U16, F32, {kNaN, 1}, 0},
    {Proc::OpMean, I32, F32, {1, kNaN}, INT_MIN},
    {Proc::OpMean, F32, F32, {1, kNaN}, kNaN},
    {Proc::OpMean, I32, F64, {3.0e10, 3.0e10}, INT_MIN},
    {Proc::OpMean, F64, F64, {1e16, 1, 1, -1e16}, 0.0}, // sequential: 1e16 + 1 rounds back to 1e16
    {Proc::OpMean, F64, F64, {-0.0}, 0.0},
    // Median: the value of rank n / 2 (upper middle for an even count).
    {Proc::OpMedian, U16, U16, {7, 1, 4}, 4},
    {Proc::OpMedian, U16, U16, {3, 1, 4, 2}, 3},
    {Proc::OpMedian, I32, I32, {5, -9}, 5},
    {Proc::OpMedian, U16, U16, {2, 9, 2}, 2},
    {Proc::OpMedian, U16, I32, {-1, -1, 0}, 65535},
    {Proc::OpMedian, U16, I32, {70000, 70000, 1}, 4464},
    {Proc::OpMedian, U16, F32, {2.7f, 1, 9}, 2},
    {Proc::OpMedian, I32, F32, {2.7f, 1, 9}, 2},
    {Proc::OpMedian, I32, F64, {-2.7, -5, 1}, -2},
    {Proc::OpMedian, U16, F64, {-2.7, -5, 1}, 65534},
    {Proc::OpMedian, I32, F64, {3.0e10, 3.0e10, 1}, INT_MIN},
    {Proc::OpMedian, U16, F64, {3.0e10, 3.0e10, 1}, 0},
    {Proc::OpMedian, F32, F64, {0.1, 0.3, 0.2}, double(0.2f)},
    // NaN after every number; -0.0 before +0.0.
    {Proc::OpMedian, F32, F32, {kNaN, 1, 3}, 3},
    {Proc::OpMedian, F64, F64, {kNaN, 1, kNaN}, kNaN},
    {Proc::OpMedian, F64, F64, {kNaN, -kInf, 2, 1}, 2},
    {Proc::OpMedian, F32, F32, {0.0, -0.0}, 0.0},
    {Proc::OpMedian, F32, F32, {-0.0, 0.0, -0.0}, -0.0},
    // Extraction of image 1 of three, converted.
    {Proc::OpExtract, U16, I32, {0, -1, 0}, 65535},
    {Proc::OpExtract, U16, I32, {0, 65536, 0}, 0},
    {Proc::OpExtract, U16, F64, {0, -2.7, 0}, 65534},
    {Proc::OpExtract, U16, F32, {0, 65535.5f, 0}, 65535},
    {Proc::OpExtract, U16, F64, {0, kNaN, 0}, 0},
    {Proc::OpExtract, I32, F64, {0, -2.9, 0}, -2},
    {Proc::OpExtract, I32, F32, {0, kNaN, 0}, INT_MIN},
    {Proc::OpExtract, I32, F64, {0, 3.0e10, 0}, INT_MIN},
    {Proc::OpExtract, F32, I32, {0, 16777217, 0}, 16777216},
    {Proc::OpExtract, F32, F64, {0, 1.0e39, 0}, kInf},
    {Proc::OpExtract, F32, F64, {0, -1.0e39, 0}, -kInf},
    {Proc::OpExtract, F64, F32, {0, 0.1f, 0}, double(0.1f)},
};

// GoogleTest finds this overload through the argument's namespace and uses it to name a failing
// row; otherwise it would print the raw bytes of the struct.
void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << "op " << c.op << " to " << c.output << " from " << c.source << " of " << describe(c.values);
}

class SynthesisValueTest : public ::testing::TestWithParam<ValueCase>
{
protected:
    // Lives as long as the test case, so each row can also demand that no failure was logged.
    testsupport::LogCapture capture{"WRN"};
};

} // namespace

TEST_P(SynthesisValueTest, ComputesTheConvertedValue)
{
    const ValueCase& c = GetParam();
    // Starts at a value other than success, so a result code that is not written would show up as
    // a failure.
    KError rc = 1;
    // Index 1 is passed for every operation but read by the extraction alone, which is why its
    // rows have three planes with the value of interest in the middle.
    const double got = onePixel(c.op, c.output, c.source, c.values, &rc, 1);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(sameResult(got, c.expected)) << "op " << c.op << " D " << c.output << " S " << c.source << " values "
                                             << describe(c.values) << " gave " << got << ", expected " << c.expected;
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SynthesisValueTest, ::testing::ValuesIn(kValueCases));

TEST(SynthesisOutputTypeTest, PreselectsByOperationAndSource)
{
    // The codes go up to 4, one past the Type enum, so read them as the function's own numbers.
    // The result depends on both arguments: source 4 gives 4 with operation 2 but 2 with operation
    // 3.
    const struct {
        int source, op, expected;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 4, 2}, {3, 0, 4}, {3, 3, 2}, {4, 3, 2}, {4, 2, 4}, {0, 2, 0}, {1, 3, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(Proc::synthesisOutputType(c.source, c.op), c.expected) << c.source << " " << c.op;
}

namespace {

// Shared fixture for the tests that go beyond single values: it builds cubes with predictable
// pixels and reads the source position at the end of a log line.
class SynthesisTest : public LogCaptureTest
{
protected:
    // A 2 x 3 cube of n planes of type S, plane p pixel k = 10 * p + k.
    template <typename S>
    QSharedPointer<KcCubeT<S>> ramp(int planes, const QSize& size = QSize(2, 3))
    {
        std::vector<std::vector<double>> values(static_cast<size_t>(planes));
        // Plane 2, pixel 5 holds 25. With the default six pixels the planes do not overlap in
        // value, so a result pixel shows which plane it came from; with more than ten pixels they
        // do overlap.
        for (int p = 0; p < planes; ++p)
            for (int k = 0; k < size.width() * size.height(); ++k)
                values[size_t(p)].push_back(10.0 * p + k);
        // The map already holds one processing step numbered 000, so a computation that records
        // itself must use 001 and leave this entry alone.
        return makeCube<S>(size, values, {{"Cube/Name", "ramp"}, {"Processings/000/Name", "Normalize"}},
                           "/data/run 1/ramp.cube.h5");
    }

    // The "|line|path" end of the last log line.
    QString lastLineSource() const
    {
        // The last part excludes further bars and is tied to the end, so the match is the final
        // number and path even if the message itself contains bars.
        static const QRegularExpression source(R"(\|\d+\|[^|]+$)");
        const QStringList lines = capture.allLines();
        // With nothing logged this gives an empty string, which then fails the comparison in the
        // tests instead of reading past an empty list.
        return lines.isEmpty() ? QString() : source.match(lines.last()).captured(0);
    }
    static QString synthesisSource(int line)
    {
        return QString("|%1|components/processor/cube/KcProcCubeSynthesisImage").arg(line);
    }
};

// Appends a plane with its own size and pixel count.
template <typename S>
void appendPlane(KcCubeT<S>& cube, const QSize& size, int pixels)
{
    // The pixel count is independent of the size on purpose, so tests can build planes that do not
    // fill the size they announce.
    cube.appendImage(KcImageT<S>(QVector<S>(pixels, S(1)), KcImageInfo(size, InfoMap())));
}

} // namespace

TEST_F(SynthesisTest, EachOperationFillsTheResultImage)
{
    const struct {
        int op;
        const char* name;
        // For pixel 0 the planes hold 0, 10 and 20, so the minimum is 0, the maximum 20, and both
        // median and mean are 10.
        QVector<double> pixels; // of the ramp of three planes, index 2 for the extraction
        bool keepsAllKeys;
    } cases[] = {
        {Proc::OpMinimum, "Minimum Image", {0, 1, 2, 3, 4, 5}, false},
        {Proc::OpMaximum, "Maximum Image", {20, 21, 22, 23, 24, 25}, false},
        {Proc::OpMedian, "Median Image", {10, 11, 12, 13, 14, 15}, false},
        {Proc::OpMean, "Mean Image", {10, 11, 12, 13, 14, 15}, false},
        {Proc::OpExtract, "Extract Image", {20, 21, 22, 23, 24, 25}, true},
    };
    const auto cube = ramp<qint32>(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Proc proc(cube, F64, c.op, 2);
        KcImageT<double> image;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((compute<double, qint32>(proc, c.op, *cube, &image, 2)), 0);
        EXPECT_EQ(image.getData(), c.pixels);
        EXPECT_EQ(image.getSize(), QSize(2, 3));
        EXPECT_EQ(image.getDataType(), F64);
        const InfoMap planeInfo = image.getImageInfoMap();
        // The four reductions carry the exposure of plane 0 (10), while extracting plane 2 carries
        // that plane's own (12).
        EXPECT_EQ(planeInfo.value("TimeExposure").toDouble(), c.keepsAllKeys ? 12.0 : 10.0);
        // A reduction drops the wavelength and also the angle, even though the angle is equal in
        // all planes.
        EXPECT_EQ(planeInfo.contains("Wavelength"), c.keepsAllKeys);
        EXPECT_EQ(planeInfo.contains("Angle"), c.keepsAllKeys);
        const InfoMap info = image.getInfoMap();
        EXPECT_EQ(info.value("Cube/Name").toString(), "ramp");
        EXPECT_EQ(info.value("Processings/000/Name").toString(), "Normalize");
        EXPECT_EQ(info.value("Processings/001/Name").toString(), c.name);
        // The two entries of the source cube plus the new processing step, and nothing else.
        EXPECT_EQ(info.size(), 3);
        EXPECT_EQ(image.getFullPath(), "/data/run 1/ramp.cube.h5");
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(SynthesisTest, SignalsOfEachComputation)
{
    const int n = 4;
    const auto cube = ramp<quint16>(n, QSize(25, 40)); // 1000 pixels: a check every 2 pixels
    // The median's progress has two parts after the initial 0.0: gathering the planes covers the
    // first tenth (0, 0.025, 0.05 and 0.075 for four planes), and the pixel pass covers the rest.
    QVector<double> median{0.0};
    for (int i = 0; i < n; ++i)
        median.append(double(i) / double(10 * n));
    // Pixel 500 reports 500 * 0.9 / 1000 + 0.1 = 0.55. The lists are compared exactly, so the
    // order of the arithmetic matters: an algebraically equal formula could round differently and
    // fail.
    for (int k = 0; k < 1000; k += 2)
        median.append((double(k) * 0.9) / 1000.0 + 0.1);
    median.append(1.0);
    const struct {
        int op;
        const char* description;
        // Minimum and maximum start from plane 0 and report from plane 1 on. The mean also reports
        // plane 0, hence its second 0.0.
        QVector<double> progress;
    } cases[] = {
        {Proc::OpMinimum, "Minimum Image computation", {0.0, 0.25, 0.5, 0.75, 1.0}},
        {Proc::OpMaximum, "Maximum Image computation", {0.0, 0.25, 0.5, 0.75, 1.0}},
        {Proc::OpMean, "Mean Image computation", {0.0, 0.0, 0.25, 0.5, 0.75, 1.0}},
        {Proc::OpMedian, "Median Image computation", median},
        {Proc::OpExtract, "Extract Image", {0.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        Proc proc(cube, U16, c.op, 0);
        SignalRecorder recorder(&proc);
        KcImageT<quint16> image;
        ASSERT_EQ((compute<quint16, quint16>(proc, c.op, *cube, &image)), 0);
        EXPECT_EQ(recorder.descriptionTexts(), QStringList{c.description});
        EXPECT_EQ(recorder.progressValues(), c.progress);
    }
}

TEST_F(SynthesisTest, MedianOfASmallImageReportsEveryPixel)
{
    // Fewer than 500 pixels: the check interval is one pixel, never zero.
    const auto cube = ramp<float>(2, QSize(3, 1));
    Proc proc(cube, F32, Proc::OpMedian, 0);
    SignalRecorder recorder(&proc);
    KcImageT<float> image;
    ASSERT_EQ((proc.medianImage<float>(*cube, &image)), 0);
    // The start, two planes at 0/20 and 1/20, three pixels at 0.1, 0.4 and 0.7, then the end.
    // These sums are not written the way the computation forms them, so the loop below allows a
    // few units of rounding.
    const QVector<double> expected{0.0, 0.0, 0.05, 0.1, 0.1 + 0.3, 0.1 + 0.6, 1.0};
    const QVector<double> got = recorder.progressValues();
    ASSERT_EQ(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i)
        EXPECT_DOUBLE_EQ(got[i], expected[i]) << i;
    // With two planes the median has rank 1, the larger value, so the result is plane 1 and not an
    // average.
    EXPECT_EQ(image.getData(), (QVector<float>{10, 11, 12}));
}

TEST_F(SynthesisTest, EmptyCubeFailsEveryComputation)
{
    // Each failure keeps its own fixed line number, whatever the layout of the source file.
    const struct {
        int op;
        const char* message;
        int line;
    } cases[] = {
        {Proc::OpMinimum, "minimumImage : Empty cube", 101},
        {Proc::OpMaximum, "maximumImage : Empty cube", 178},
        {Proc::OpMedian, "medianImage : Source cube is empty.", 251},
        {Proc::OpMean, "meanImage : Empty cube", 325},
        {Proc::OpExtract, "extractImage : Unknow image", 391},
    };
    // The cube has no planes but still has its metadata and path, so the check for an empty info
    // map shows that a failure copies nothing into the image.
    const auto cube = ramp<double>(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Proc proc(cube, F32, c.op, 0);
        SignalRecorder recorder(&proc);
        KcImageT<float> image;
        EXPECT_EQ((compute<float, double>(proc, c.op, *cube, &image, 0)), -1);
        // The starting 0.0 is signalled before the cube is found to be empty, and no closing 1.0
        // follows a failure.
        EXPECT_EQ(recorder.progressValues(), QVector<double>{0.0});
        EXPECT_EQ(lastLineSource(), synthesisSource(c.line));
        EXPECT_EQ(capture.takeFailures(), QStringList{c.message});
        EXPECT_TRUE(image.getData().isEmpty());
        EXPECT_TRUE(image.getInfoMap().isEmpty());
    }
}

TEST_F(SynthesisTest, ExtractionIndexMustNameAPlane)
{
    const auto cube = ramp<quint16>(3);
    const struct {
        int index;
        KError rc;
        QVector<double> pixels;
    } cases[] = {{0, 0, {0, 1, 2, 3, 4, 5}}, {2, 0, {20, 21, 22, 23, 24, 25}}, {3, -1, {}}, {-1, -1, {}}};
    // Index 3 is the first one past the end of three planes, and -1 lies before the start; both
    // must be refused with the image left empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        Proc proc(cube, F64, Proc::OpExtract, c.index);
        KcImageT<double> image;
        EXPECT_EQ((proc.extractImage<double>(*cube, &image, c.index)), c.rc);
        EXPECT_EQ(image.getData(), c.pixels);
        EXPECT_EQ(capture.takeFailures(),
                  c.rc == 0 ? QStringList() : QStringList{"extractImage : Unknow image"});
        if (c.rc == 0) {
            EXPECT_EQ(image.getImageInfoMap().value("Wavelength").toDouble(), 400.0 + c.index);
        }
    }
}

TEST_F(SynthesisTest, ExtractionRoundTripKeepsValues)
{
    auto cube = makeCube<quint16>(QSize(4, 1), {{0, 1, 40000, 65535}});
    Proc proc(cube, F32, Proc::OpExtract, 0);
    // Float represents whole numbers exactly up to 2^24, so the full quint16 range survives the
    // trip there and back.
    KcImageT<float> asFloat;
    ASSERT_EQ((proc.extractImage<float>(*cube, &asFloat, 0)), 0);
    KcCubeT<float> floats;
    floats.appendImage(asFloat);
    KcImageT<quint16> back;
    // The same processor now extracts from a cube of another pixel type than its own, because the
    // computation uses its argument.
    ASSERT_EQ((proc.extractImage<quint16>(floats, &back, 0)), 0);
    EXPECT_EQ(back.getData(), (QVector<quint16>{0, 1, 40000, 65535}));
}

TEST_F(SynthesisTest, PlanesOfAnotherPixelCountAreRefused)
{
    const struct {
        int op;
        const char* message;
        QVector<double> progress;
        int line;
    } cases[] = {
        {Proc::OpMinimum, "minimumImage : All images in the cube must have the same size", {0.0, 0.2, 0.4}, 131},
        {Proc::OpMaximum, "maximumImage : All images in the cube must have the same size", {0.0, 0.2, 0.4}, 208},
        {Proc::OpMean, "meanImage : All images in the cube must have the same size", {0.0, 0.0, 0.2, 0.4}, 348},
        {Proc::OpMedian, "medianImage : All images in the cube must have the same size", {0.0, 0.0, 0.02, 0.04},
         262},
    };
    // One pixel too few and one too many: a check that merely avoided reading past the end would
    // accept the longer plane.
    for (const int delta : {-1, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.message);
            auto cube = ramp<float>(2);
            // The odd plane is index 2 of five, so progress stops at 2/5 = 0.4, or 2/50 = 0.04
            // while the median gathers. The good planes after it show that the computation stops
            // at once.
            appendPlane(*cube, QSize(2, 3), 6 + delta);
            appendPlane(*cube, QSize(2, 3), 6);
            appendPlane(*cube, QSize(2, 3), 6);
            Proc proc(cube, F32, c.op, 0);
            SignalRecorder recorder(&proc);
            KcImageT<float> image;
            EXPECT_EQ((compute<float, float>(proc, c.op, *cube, &image)), -1);
            EXPECT_EQ(recorder.progressValues(), c.progress);
            EXPECT_EQ(lastLineSource(), synthesisSource(c.line));
            EXPECT_EQ(capture.takeFailures(), QStringList{c.message});
            // Two planes were already processed when the failure came, yet no partial result may
            // reach the caller's image.
            EXPECT_TRUE(image.getData().isEmpty());
        }
    }
}

TEST_F(SynthesisTest, SamePixelCountInAnotherShapeIsAccepted)
{
    for (const int op : {Proc::OpMinimum, Proc::OpMaximum, Proc::OpMean, Proc::OpMedian}) {
        SCOPED_TRACE(op);
        auto cube = makeCube<qint32>(QSize(4, 2), {{1, 2, 3, 4, 5, 6, 7, 8}});
        // Both shapes have eight pixels. Planes are matched by pixel index, not by row and column,
        // and the result takes the size of plane 0.
        cube->appendImage(KcImageT<qint32>(QVector<qint32>{3, 2, 1, 0, 9, 9, 9, 9}, KcImageInfo(QSize(2, 4), {})));
        Proc proc(cube, I32, op, 0);
        KcImageT<qint32> image;
        ASSERT_EQ((compute<qint32, qint32>(proc, op, *cube, &image)), 0);
        EXPECT_EQ(image.getSize(), QSize(4, 2));
        EXPECT_EQ(image.getData().size(), 8);
    }
}

TEST_F(SynthesisTest, MedianAndMeanRefuseAPlaneThatDoesNotFillItsSize)
{
    // Both planes of each cube agree with each other, so comparing planes is not enough; the count
    // must be checked against the size. 65536 * 65537 is 2^32 + 65536, which 32 bits reduce to
    // 65536, the length of the plane. Likewise -1 * -1 gives 1, so a bare product would accept the
    // invalid size.
    const struct {
        const char* what;
        QSize size;
        int pixels;
    } cases[] = {
        {"image 0 announces 2 x 3 pixels but holds 5", QSize(2, 3), 5},
        {"the pixel count wraps to the plane's length in 32 bits", QSize(65536, 65537), 65536},
        {"an invalid size", QSize(-1, -1), 1},
    };
    for (const auto& c : cases) {
        for (const int op : {Proc::OpMean, Proc::OpMedian}) {
            SCOPED_TRACE(c.what);
            auto cube = QSharedPointer<KcCubeT<quint16>>::create();
            appendPlane(*cube, c.size, c.pixels);
            appendPlane(*cube, c.size, c.pixels);
            Proc proc(cube, U16, op, 0);
            KcImageT<quint16> image;
            EXPECT_EQ((compute<quint16, quint16>(proc, op, *cube, &image)), -1);
            EXPECT_EQ(capture.takeFailures().size(), 1);
            EXPECT_TRUE(image.getData().isEmpty());
        }
    }
}

TEST_F(SynthesisTest, ImagesWithoutPixelsGiveAnEmptyImage)
{
    auto cube = QSharedPointer<KcCubeT<float>>::create();
    // A plane of size 0 x 0 with no pixels is consistent with itself, so it counts as success,
    // unlike a cube without planes.
    appendPlane(*cube, QSize(0, 0), 0);
    appendPlane(*cube, QSize(0, 0), 0);
    for (const int op : {Proc::OpMinimum, Proc::OpMaximum, Proc::OpMean, Proc::OpMedian, Proc::OpExtract}) {
        Proc proc(cube, U16, op, 0);
        KcImageT<quint16> image;
        EXPECT_EQ((compute<quint16, float>(proc, op, *cube, &image)), 0) << op;
        EXPECT_TRUE(image.getData().isEmpty());
        // The cube has no metadata of its own, so the single entry is the processing step that the
        // computation adds.
        EXPECT_EQ(image.getInfoMap().size(), 1);
    }
}

TEST_F(SynthesisTest, AbortSetBeforeAComputation)
{
    const struct {
        int op;
        int planes;
        KError rc;
        // An aborted computation shows 0.0 alone, so the flag is checked before the progress of a
        // plane is signalled. Minimum and maximum first check at plane 1; mean and median already
        // check at plane 0, so one plane is enough to stop them.
        QVector<double> progress;
    } cases[] = {
        {Proc::OpMinimum, 2, -1000, {0.0}},
        {Proc::OpMaximum, 3, -1000, {0.0}},
        {Proc::OpMinimum, 1, 0, {0.0, 1.0}}, // a single plane never consults the flag
        {Proc::OpMean, 1, -1000, {0.0}},
        {Proc::OpMedian, 1, -1000, {0.0}},
        {Proc::OpExtract, 2, 0, {0.0, 1.0}}, // the extraction never reads it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const auto cube = ramp<qint32>(c.planes);
        Proc proc(cube, I32, c.op, 0);
        SignalRecorder recorder(&proc);
        proc.slotAbort();
        KcImageT<qint32> image;
        EXPECT_EQ((compute<qint32, qint32>(proc, c.op, *cube, &image)), c.rc);
        EXPECT_EQ(recorder.progressValues(), c.progress);
        // An abort leaves both pixels and metadata empty, just as a failure does.
        EXPECT_EQ(image.getData().isEmpty(), c.rc != 0);
        EXPECT_EQ(image.getInfoMap().isEmpty(), c.rc != 0);
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(SynthesisTest, AbortDuringAComputationIsSeenAtTheNextCheck)
{
    // The abort comes with the first progress signal at or above abortAt; the computation
    // sees it at its next check, so that signal is the last one.
    const struct {
        int op;
        double abortAt;
        // In the median's pixel pass, 1000 pixels are checked two at a time. Pixel 444 reports
        // 0.4996, still below 0.5, and pixel 446 reports 0.5014, which triggers the abort and is
        // therefore the last value.
        double lastProgress;
    } cases[] = {
        {Proc::OpMinimum, 0.25, 0.25},
        {Proc::OpMean, 0.5, 0.5},
        {Proc::OpMedian, 0.025, 0.025},                      // during the gathering pass
        {Proc::OpMedian, 0.5, (446.0 * 0.9) / 1000.0 + 0.1}, // during the pixel pass
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.abortAt);
        const auto cube = ramp<float>(4, QSize(40, 25));
        Proc proc(cube, F32, c.op, 0);
        SignalRecorder recorder(&proc);
        bool sent = false;
        // The direct connection runs the lambda inside the signal, before the computation goes on,
        // so the flag is set by the next check. A queued call would wait for an event loop that
        // does not run here.
        QObject::connect(&proc, &KcProcessor::sigProgress, &proc,
                         [&](double v) {
                             if (!sent && v >= c.abortAt) {
                                 sent = true;
                                 proc.slotAbort();
                             }
                         },
                         Qt::DirectConnection);
        KcImageT<float> image;
        EXPECT_EQ((compute<float, float>(proc, c.op, *cube, &image)), -1000);
        EXPECT_EQ(recorder.progressValues().last(), c.lastProgress);
        EXPECT_TRUE(image.getData().isEmpty());
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

// ---------------------------------------------------------------------------------- run

TEST_F(SynthesisTest, RunHandsOverACubeWithOneImage)
{
    for (const int op : {Proc::OpMinimum, Proc::OpMaximum, Proc::OpMedian, Proc::OpMean, Proc::OpExtract}) {
        SCOPED_TRACE(op);
        const auto source = ramp<quint16>(3);
        Proc proc(source, I32, op, 1);
        SignalRecorder recorder(&proc);
        ASSERT_TRUE(runToEnd(&proc, recorder));
        EXPECT_EQ(recorder.doneResult(), 0);
        // The direct tests looked at a bare image; here the same result must arrive wrapped in a
        // cube with the source's path and metadata.
        const KcCubeCPtr cube = recorder.doneCube();
        ASSERT_TRUE(cube);
        EXPECT_EQ(cube->getDataType(), I32);
        ASSERT_EQ(cube->getImageCount(), 1);
        EXPECT_EQ(cube->getFullPath(), "/data/run 1/ramp.cube.h5");
        // The file name is split at its last dot, so the inner ".cube" stays part of the name.
        EXPECT_EQ(cube->getName(), "ramp.cube");
        EXPECT_EQ(cube->getExtension(), "h5");
        EXPECT_EQ(cube->getInfoMap().size(), 3);
        EXPECT_FALSE(cube->getInfoMap().value("Processings/001/Name").toString().isEmpty());
        QSize size;
        EXPECT_EQ(cube->getImageSize(0, size), 0);
        EXPECT_EQ(size, QSize(2, 3));
        // The type code alone could disagree with the object, so the cast checks that the cube
        // really is of the matching class.
        const auto* typed = dynamic_cast<const KcCubeT<qint32>*>(cube.data());
        ASSERT_TRUE(typed);
        QVector<qint32> pixels;
        typed->getImageData(0, pixels);
        EXPECT_EQ(pixels.size(), 6);
    }
}

TEST_F(SynthesisTest, RunFailuresStillSignalOnce)
{
    // A cube whose type code names no pixel type.
    struct UnsetCube : KcCubeT<quint16> {
        // The pixels stay quint16 and only the type code changes, so the run cannot choose a
        // source type although the data is valid.
        UnsetCube() { dataType = KDataType::NotSet; }
    };
    auto unset = QSharedPointer<UnsetCube>::create();
    unset->setFilePath("/tmp/unset.h5");
    const struct {
        const char* what;
        KcCubeCPtr cube;
        int output;
        int op;
        int index;
        KError rc;
        // A bad operation or source type still yields a cube, since the output type is known and
        // an empty image of it can be built. A bad output type leaves no type to build, so the
        // signal carries a null cube.
        bool hasCube;
        // Refusals with -3 log nothing; a computation that fails with -1 logs its own message.
        QStringList log;
    } cases[] = {
        {"operation 5", ramp<quint16>(2), U16, 5, 0, -3, true, {}},
        {"operation -1", ramp<quint16>(2), F32, -1, 0, -3, true, {}},
        {"unset source type", unset, F32, Proc::OpMinimum, 0, -3, true, {}},
        {"output type 4", ramp<quint16>(2), 4, Proc::OpMinimum, 0, -3, false, {}},
        {"output type -1", ramp<quint16>(2), -1, Proc::OpMean, 0, -3, false, {}},
        {"extraction of image -1", ramp<quint16>(2), U16, Proc::OpExtract, -1, -1, true,
         {"extractImage : Unknow image"}},
        {"empty cube", ramp<quint16>(0), F64, Proc::OpMedian, 0, -1, true, {"medianImage : Source cube is empty."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Proc proc(c.cube, c.output, c.op, c.index);
        SignalRecorder recorder(&proc);
        ASSERT_TRUE(runToEnd(&proc, recorder));
        EXPECT_EQ(recorder.doneResult(), c.rc);
        const KcCubeCPtr cube = recorder.doneCube();
        ASSERT_EQ(bool(cube), c.hasCube);
        if (cube) {
            EXPECT_EQ(cube->getDataType(), c.output);
            ASSERT_EQ(cube->getImageCount(), 1);
            const KcImageCPtr image = cube->getImagePtr(0);
            ASSERT_TRUE(image);
            EXPECT_TRUE(image->getDataAsDouble().isEmpty());
            // On failure the metadata is not copied, but the path still is, as the next check
            // shows.
            EXPECT_TRUE(cube->getInfoMap().isEmpty());
            EXPECT_EQ(cube->getFullPath(), c.cube->getFullPath());
        }
        EXPECT_EQ(capture.takeFailures(), c.log);
    }
}

TEST_F(SynthesisTest, AbortBeforeTheStartIsKept)
{
    for (const int op : {Proc::OpMinimum, Proc::OpExtract}) {
        Proc proc(ramp<quint16>(1), U16, op, 0);
        SignalRecorder recorder(&proc);
        // Starting the processor must not clear a flag set beforehand. Called directly, a
        // one-plane minimum and an extraction ignore the flag, so the -1000 here has to come from
        // the run itself.
        proc.slotAbort();
        ASSERT_TRUE(runToEnd(&proc, recorder));
        EXPECT_EQ(recorder.doneResult(), -1000);
        // Each computation begins by signalling 0.0, so an empty list shows that none was entered.
        EXPECT_TRUE(recorder.progressValues().isEmpty());
        EXPECT_EQ(proc.getRunState(), KcProcessor::StateAborted);
    }
}

TEST_F(SynthesisTest, DeletingARunningProcessorWaitsForItsThread)
{
    // A cube large enough that the median is still running when the processor goes.
    std::vector<std::vector<double>> planes(64, std::vector<double>(256 * 256));
    // Scatters the values without a random generator; the remainder keeps them from 0 to 65535,
    // the range of quint16.
    for (size_t p = 0; p < planes.size(); ++p)
        for (size_t k = 0; k < planes[p].size(); ++k)
            planes[p][k] = double((k * 7919 + p * 104729) % 65536);
    QWeakPointer<KcCube> watch;
    int done = 0;
    {
        QSharedPointer<KcCubeT<quint16>> cube = makeCube<quint16>(QSize(256, 256), planes);
        // The weak pointer does not keep the cube alive, so it can tell afterwards whether
        // anything still holds it.
        watch = cube;
        auto* proc = new Proc(cube, U16, Proc::OpMedian, 0);
        // The direct connection counts the signal in the thread that emits it. A queued call would
        // be lost when the processor is deleted.
        QObject::connect(proc, &KcProcessor::sigProcessDone, proc, [&](KError, KcCubeCPtr) { ++done; },
                         Qt::DirectConnection);
        // From here the test keeps no strong reference, so the cube lives on through the processor
        // alone.
        cube.reset();
        proc->start();
        delete proc; // asks the run to stop and waits for it
        // Reading the counter is in order now because the delete has waited for the run. The
        // signal must come once, whether the run was cut short or had just finished.
        EXPECT_EQ(done, 1);
    }
    EXPECT_TRUE(watch.isNull());
}

// ------------------------------------------------------------------ against a reference

namespace {

// Per-pixel reference results computed the plain way, pixel by pixel.
template <typename S>
struct Reference {
    // One entry per pixel, widened to double so that results from the different source types
    // compare the same way.
    std::vector<double> minimum, maximum, mean, median;
};

template <typename S>
Reference<S> reference(const std::vector<std::vector<double>>& planes)
{
    Reference<S> r;
    const size_t n = planes[0].size();
    for (size_t k = 0; k < n; ++k) {
        std::vector<S> values;
        for (const auto& p : planes)
            values.push_back(static_cast<S>(p[k]));
        // Starting from plane 0 settles the NaN rule: comparisons with NaN are false, so a NaN in
        // plane 0 stays to the end, while one in a later plane is passed over.
        S lo = values[0], hi = values[0];
        double sum = 0.0;
        for (S v : values) {
            if (v < lo)
                lo = v;
            if (v > hi)
                hi = v;
            // Adds in plane order, because rounding of a double sum depends on the order and the
            // results are compared exactly.
            sum = double(v) + sum;
        }
        // Places NaN after the numbers and treats two NaNs as equal. A plain less-than is not a
        // valid ordering once NaN is present, and std::sort would then have undefined behaviour.
        std::sort(values.begin(), values.end(), [](S a, S b) {
            if (std::isnan(double(b)))
                return !std::isnan(double(a));
            return a < b;
        });
        r.minimum.push_back(lo);
        r.maximum.push_back(hi);
        r.mean.push_back(sum / double(planes.size()));
        // For 36 planes this is index 18, the upper of the two middle values.
        r.median.push_back(values[values.size() / 2]);
    }
    return r;
}

// Sets the static tuning values for one scope and resets them even when an ASSERT leaves the
// function early. It writes zeros instead of restoring earlier values, so guards must not be
// nested.
struct TuningGuard {
    TuningGuard(int workers, qint64 groupBytes)
    {
        Proc::setWorkerCount(workers);
        Proc::setPlaneGroupBytes(groupBytes);
    }
    ~TuningGuard()
    {
        Proc::setWorkerCount(0);
        Proc::setPlaneGroupBytes(0);
    }
};

template <typename S>
void checkAgainstReference(int planeCount, int pixels, bool withNaN)
{
    // The seed depends on the dimensions alone, so a failing case can be repeated with the same
    // data.
    std::mt19937 random(planeCount * 131 + pixels);
    std::uniform_int_distribution<int> value(0, 60000);
    std::vector<std::vector<double>> planes(static_cast<size_t>(planeCount), std::vector<double>(static_cast<size_t>(pixels), 0.0));
    // When NaN is wanted, a first draw below 3000 out of 60001 makes about one value in twenty a
    // NaN. Floating types are divided by 7 to get fractions that expose rounding; integer types
    // keep whole numbers.
    for (auto& p : planes)
        for (double& v : p)
            v = withNaN && value(random) < 3000 ? kNaN : double(value(random)) / (std::is_integral<S>::value ? 1 : 7);
    // The reference casts to S just as makeCube does, so both sides start from the same rounded
    // values.
    const Reference<S> r = reference<S>(planes);
    const auto cube = makeCube<S>(QSize(pixels, 1), planes);
    const struct {
        int op;
        const std::vector<double>* expected;
    } ops[] = {{Proc::OpMinimum, &r.minimum}, {Proc::OpMaximum, &r.maximum}, {Proc::OpMean, &r.mean},
               {Proc::OpMedian, &r.median}};
    // One thread and one pass, then several threads folding a few planes at a time.
    for (const auto& tuning : {std::make_pair(1, qint64(0)), std::make_pair(5, qint64(pixels) * qint64(sizeof(S)) * 3)}) {
        // The second setting allows the bytes of three planes: 70001 quint16 pixels give 420006.
        // The 37 planes then exceed one group many times over, so results must carry over
        // correctly between groups.
        TuningGuard guard(tuning.first, tuning.second);
        for (const auto& o : ops) {
            // Double output holds the values of all four source types exactly, so a difference
            // cannot come from the final conversion.
            Proc proc(cube, F64, o.op, 0);
            KcImageT<double> image;
            ASSERT_EQ((compute<double, S>(proc, o.op, *cube, &image)), 0);
            const QVector<double> got = image.getData();
            ASSERT_EQ(got.size(), pixels);
            // Mismatches are counted and checked once, so a broken computation gives one message
            // instead of up to 70001.
            int wrong = 0;
            for (int k = 0; k < pixels; ++k) {
                const double e = (*o.expected)[size_t(k)];
                // The reference minimum and maximum skip a NaN only in later planes.
                const bool same = (std::isnan(e) && std::isnan(got[k])) || e == got[k];
                wrong += same ? 0 : 1;
            }
            EXPECT_EQ(wrong, 0) << "op " << o.op << " workers " << tuning.first;
        }
    }
}

} // namespace

TEST_F(SynthesisTest, MatchesAPlainComputationWhateverTheThreads)
{
    // Pixel counts around the block length, plane counts odd and even.
    checkAgainstReference<quint16>(37, 70001, false);
    // NaN is requested for the two floating types only, since the integer types cannot represent
    // it.
    checkAgainstReference<float>(36, 4099, true);
    checkAgainstReference<double>(5, 2047, true);
    // Two planes are the smallest even count, where the median is simply the larger value, and
    // they fit in a single group under both settings.
    checkAgainstReference<qint32>(2, 9000, false);
}
