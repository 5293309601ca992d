/*
 * Tests KcProcCubeUnary, which applies one numbered arithmetic operation to the planes of a cube
 * and stores the result in a chosen pixel type. The run tests build a source cube, attach a
 * SignalRecorder, run the processor to its end and then read the result code, progress and
 * finished cube back from the recorder. The bit-for-bit test bypasses the run and its signals: it
 * calls processCubeUnary directly and compares each plane with what unaryPixels makes of the same
 * input. A last test covers unaryOutputType, which picks the output type code.
 */
#include "processor/cube/KcProcCubeUnary.h"

#include "ReductionTestSupport.h"
#include "processor/image/KImageUnaryOp.h"

#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

using filtertest::runToEnd;
using filtertest::SignalRecorder;
using namespace reductiontest;

namespace {

// Adds nothing to its base class; it gives these tests their suite name and the inherited capture
// member, from which the duplicate test reads logged failures.
class KcProcCubeUnaryTest : public filtertest::LogCaptureTest
{
};

// Two numbered entries, so a processor that continues the numbering must write 002. The camera
// entry, outside the numbered group and holding a list, shows that unrelated values come through
// unchanged.
const QMap<QString, QVariant> kHistory {{"Processings/000/Name", "Acquire"},
                                        {"Processings/001/Name", "Flat field"},
                                        {"Camera/Binning", QVariantList {1, 2}}};

TEST_F(KcProcCubeUnaryTest, DuplicateConvertsEveryPlaneAndContinuesTheHistory)
{
    // Pixel (c, r) of plane p: 1000 p + 10 r + c - 1.5, so ushort and int truncate and wrap.
    auto source = makeCube<float>(4, 3, 2, [](int p, int c, int r) { return 1000.0 * p + 10 * r + c - 1.5; }, kHistory);
    KcProcCubeUnary processor(source, KDataType::UInt16, 0);
    // The recorder has to be attached before the run starts, or the first signals would be missed.
    SignalRecorder recorder(&processor);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    EXPECT_EQ(recorder.doneResult(), 0);
    EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Arithmetic Operation"});
    // One 0 at the start, then p / 4 after each plane p (0, 0.25, 0.5, 0.75), and 1 at the end;
    // hence the two zeros.
    EXPECT_EQ(recorder.progressValues(), (QVector<double> {0, 0, 0.25, 0.5, 0.75, 1}));
    const KcCubeT<quint16>* result = as<quint16>(recorder.doneCube());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getDataType(), 0);
    EXPECT_EQ(result->getFullPath(), "/data/cubes/sample.h5");
    QMap<QString, QVariant> expected = kHistory;
    expected.insert("Processings/002/Name", "Duplicate");
    EXPECT_EQ(result->getInfoMap(), expected);
    ASSERT_EQ(result->getImageCount(), 4);
    for (int p = 0; p < 4; ++p) {
        KcImageT<quint16> plane;
        ASSERT_EQ(result->getImage(p, plane), 0);
        EXPECT_EQ(plane.getSize(), QSize(3, 2));
        // Starts at 0, which no plane expects, so a plane that lost its own info fails the check
        // even though the call's return value is not looked at.
        double wavelength = 0;
        result->getImageInfoDouble(p, "Wavelength", wavelength);
        EXPECT_EQ(wavelength, 500.0 + 10 * p);
        // -1.5 truncates to -1, which wraps to 65535; -0.5 and 0.5 give 0; 998.5 gives 998.
        const QVector<quint16> row0 = plane.getData().mid(0, 3);
        if (p == 0)
            EXPECT_EQ(row0, (QVector<quint16> {65535, 0, 0}));
        else
            EXPECT_EQ(row0, (QVector<quint16> {quint16(1000 * p - 2), quint16(1000 * p - 1), quint16(1000 * p)}));
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeUnaryTest, HistoryNameOfEachOperation)
{
    struct Case
    {
        int operation;
        int outputType;
        QString entry; // empty: none
        double firstPixel; // of the first plane, whose pixel (0, 0) is 4
    };
    // Operations 4 (square root) and 9 (not a known operation, giving zeros) are expected to leave
    // no history entry. Output types are chosen to hold the result: 1 / 4 needs a real type, and
    // -4 a signed one.
    const Case cases[] = {
        {1, KDataType::Int32, "Opposite", -4},  {2, KDataType::Float32, "Inverse", 0.25},
        {3, KDataType::Float64, "Square", 16},  {4, KDataType::UInt16, QString(), 2},
        {5, KDataType::Float64, "Log10", std::log10(4.0)}, {6, KDataType::Int32, "10^x", 10000},
        {7, KDataType::UInt16, "Absolute", 4},  {9, KDataType::Float32, QString(), 0},
    };
    auto source = makeCube<qint32>(2, 2, 2, [](int p, int c, int r) { return 4 + p + c + r; }, kHistory);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        KcProcCubeUnary processor(source, c.outputType, c.operation);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), 0);
        const KcCubeCPtr cube = recorder.doneCube();
        ASSERT_TRUE(cube);
        EXPECT_EQ(cube->getDataType(), c.outputType);
        EXPECT_EQ(cube->getImageCount(), 2);
        EXPECT_EQ(cube->getInfoMap().value("Processings/002/Name").toString(), c.entry);
        // A missing key also reads as an empty string, so the line above cannot tell "no entry"
        // from "an entry with an empty name"; this one can.
        EXPECT_EQ(cube->getInfoMap().contains("Processings/002/Name"), !c.entry.isEmpty());
        // No case expects -1, so a pixel that was never written cannot pass, not even for the
        // operation that yields 0.
        double first = -1;
        ASSERT_EQ(cube->getPixel(0, 0, 0, first), 0);
        EXPECT_DOUBLE_EQ(first, c.firstPixel);
    }
}

TEST_F(KcProcCubeUnaryTest, CubeWithoutPlanes)
{
    // With no planes there is no per-plane progress, just the 0 and the 1, yet the path and the
    // history entry must still reach the result.
    auto source = numberedCube<double>(0, 0, 0, kHistory);
    KcProcCubeUnary processor(source, KDataType::Float32, 3);
    SignalRecorder recorder(&processor);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    EXPECT_EQ(recorder.doneResult(), 0);
    EXPECT_EQ(recorder.progressValues(), (QVector<double> {0, 1}));
    ASSERT_TRUE(recorder.doneCube());
    EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
    EXPECT_EQ(recorder.doneCube()->getFullPath(), "/data/cubes/sample.h5");
    EXPECT_EQ(recorder.doneCube()->getInfoMap().value("Processings/002/Name").toString(), "Square");
}

TEST_F(KcProcCubeUnaryTest, UnknownPixelTypes)
{
    {
        // An output code of 4 matches no pixel type, so there is no cube to hand over. An unknown
        // source type, below, gives the same code -3 but still delivers an empty cube of the
        // requested type.
        KcProcCubeUnary processor(numberedCube<quint16>(2, 2, 2), 4, 0);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -3);
        EXPECT_FALSE(recorder.doneCube());
        EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Arithmetic Operation"});
    }
    {
        KcProcCubeUnary processor(cubeOfUnknownType(), KDataType::Float64, 0);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -3);
        ASSERT_TRUE(recorder.doneCube());
        EXPECT_EQ(recorder.doneCube()->getDataType(), KDataType::Float64);
        EXPECT_TRUE(recorder.doneCube()->isEmpty());
        EXPECT_TRUE(recorder.doneCube()->getInfoMap().isEmpty());
    }
}

TEST_F(KcProcCubeUnaryTest, AbortBeforeStartAndDuringTheRun)
{
    auto source = numberedCube<quint16>(10, 4, 3, kHistory);
    {
        KcProcCubeUnary processor(source, KDataType::Float32, 0);
        SignalRecorder recorder(&processor);
        processor.slotAbort(); // before the thread starts: kept
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1000);
        ASSERT_TRUE(recorder.doneCube());
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
    }
    {
        KcProcCubeUnary processor(source, KDataType::Float32, 0);
        SignalRecorder recorder(&processor);
        abortAtProgress(&processor, 0.2); // reported after plane 2: plane 3 is finished, then the stop
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1000);
        ASSERT_TRUE(recorder.doneCube());
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 4);
        // The history entry is expected only from a complete run, so the four planes of an aborted
        // one are not labelled as a finished duplicate.
        EXPECT_FALSE(recorder.doneCube()->getInfoMap().contains("Processings/002/Name"));
        EXPECT_FALSE(recorder.progressValues().contains(1.0));
    }
}

// Pixel k of plane p of the shared-out test cube: a 16-bit hash of k and p (every 16-bit value
// about four times over, zeros included), negative and fractional as reals, with a NaN now
// and then; spread over the whole range for 32-bit integers.
template <typename T>
T unarySpreadValue(int p, qint64 k)
{
    // The product is taken in unsigned 64 bits, where overflow is well defined, and cut to its low
    // 32 bits. The multiplier is odd, so different k below 2^32 give different h within a plane.
    const quint32 h = quint32(quint64(k) * 2654435761ull + quint64(p) * 97ull);
    if constexpr (std::is_same<T, quint16>::value)
        return T(h >> 16);
    else if constexpr (std::is_same<T, qint32>::value)
        return T(qint64(h) - 2147483648ll);
    else
        return k % 997 == 5 ? std::numeric_limits<T>::quiet_NaN() : T(double(h >> 16) / 16.0 - 2000.0);
}

// Every operation through the processor, whose planes are shared out over the cores (and, for
// the costly operations on 16-bit pixels, looked up in a table), against the plain loop over
// the same pixels on one thread: bit for bit equal.
template <typename Src, typename Dst>
void expectUnarySharedEqualsSerial(const KcCubeT<Src>& source, const std::vector<int>& operations)
{
    for (int operation : operations) {
        // The null cube is never used here: the source is passed to processCubeUnary directly, and
        // the thread is not started.
        KcProcCubeUnary processor(KcCubeCPtr(), KcImageT<Dst>::pixelTypeCode(), operation);
        KcCubeT<Dst> shared;
        ASSERT_EQ(processor.processCubeUnary(source, shared, operation), 0);
        ASSERT_EQ(shared.getImageCount(), source.getImageCount());
        for (int p = 0; p < source.getImageCount(); ++p) {
            QVector<Src> in;
            QVector<Dst> out;
            source.getImageData(p, in);
            shared.getImageData(p, out);
            QVector<Dst> serial(in.size());
            unaryPixels<Src, Dst>(in.constData(), serial.data(), in.size(), operation);
            // The sizes must match before the memcmp, which would otherwise read past the shorter
            // buffer.
            ASSERT_EQ(out.size(), serial.size());
            // Bytes are compared because == would reject equal NaNs and accept 0.0 for -0.0.
            EXPECT_EQ(std::memcmp(out.constData(), serial.constData(), size_t(out.size()) * sizeof(Dst)), 0)
                << "operation " << operation << ", plane " << p << ", " << sizeof(Src) << "-byte source into "
                << sizeof(Dst) << "-byte " << (std::is_floating_point<Dst>::value ? "real" : "integer") << " pixels";
        }
    }
}

template <typename Src>
void expectUnarySharedEqualsSerialForEveryOutput()
{
    // Odd sizes. One large plane, every operation: its rows are shared out in uneven blocks
    // (and, for 16-bit pixels, the table of the 65536 values serves the costly operations,
    // from 4 x 65536 pixels on). Many small planes: whole planes go to the threads and finish
    // out of order, whatever the operation.
    const struct {
        // 613 x 431 is 264203 pixels, just above the table's threshold of 262144; a smaller 16-bit
        // plane would leave the table untested. The other types use 367 x 359 = 131753 pixels.
        int planes, width, height;
        std::vector<int> operations;
    } shapes[] = {{1, std::is_same<Src, quint16>::value ? 613 : 367, std::is_same<Src, quint16>::value ? 431 : 359,
                   {0, 1, 2, 3, 4, 5, 6, 7}},
                  {17, 31, 7, {0, 5}}};
    for (const auto& shape : shapes) {
        const int width = shape.width;
        // k is the row-major index, so the value depends on the pixel's place, and a block of rows
        // written to the wrong place shows up as a difference.
        const auto source = makeCube<Src>(shape.planes, width, shape.height, [width](int p, int c, int r) {
            return unarySpreadValue<Src>(p, qint64(r) * width + c);
        });
        expectUnarySharedEqualsSerial<Src, quint16>(*source, shape.operations);
        expectUnarySharedEqualsSerial<Src, qint32>(*source, shape.operations);
        expectUnarySharedEqualsSerial<Src, float>(*source, shape.operations);
        expectUnarySharedEqualsSerial<Src, double>(*source, shape.operations);
    }
}

TEST_F(KcProcCubeUnaryTest, PlanesSharedOutOverTheCoresEqualTheSerialLoopBitForBit)
{
    expectUnarySharedEqualsSerialForEveryOutput<quint16>();
    expectUnarySharedEqualsSerialForEveryOutput<qint32>();
    expectUnarySharedEqualsSerialForEveryOutput<float>();
    expectUnarySharedEqualsSerialForEveryOutput<double>();
}

// A second argument of 0 keeps the given type; any other value tried, negative included, selects
// type 2.
TEST(UnaryOutputType, FloatWhenAskedElseTheGivenType)
{
    EXPECT_EQ(unaryOutputType(0, 0), 0);
    EXPECT_EQ(unaryOutputType(3, 0), 3);
    EXPECT_EQ(unaryOutputType(1, 1), 2);
    EXPECT_EQ(unaryOutputType(0, -5), 2);
}

} // namespace
