/*
 * Checks a filter that divides an image by its Gaussian-blurred copy, in three layers: the
 * per-pixel quotient, the one-image method pseudoNorm, and the processor that runs over a whole
 * cube. The quotient table fixes the number conversions, and the image tests build on it with
 * hand-worked values, metadata, progress, failure and abort. The cube tests then use pseudoNorm as
 * the reference for selected planes and plain conversion for the others. A SignalRecorder must be
 * attached before the call under test, since it gathers the progress values, descriptions and
 * final cube that the assertions read. Result codes seen here are 0 for success, -1 for a failed
 * blur, -3 for a refused data type and -1000 for an abort.
 */
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KcProcCubePseudoNormFilter.h"

#include "FilterTestSupport.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace filtertest;

namespace {

using PN = KcProcCubePseudoNormFilter;

// The band count is static, so a value set by one test would carry over into later ones. Setting 0
// in the destructor undoes the forced count even when an ASSERT leaves the test early.
struct BandCountGuard
{
    explicit BandCountGuard(int count) { KcProcCubeGaussianFilter::setBandCount(count); }
    ~BandCountGuard() { KcProcCubeGaussianFilter::setBandCount(0); }
};

class KcPseudoNormTest : public LogCaptureTest
{
};

const double notANumber = std::numeric_limits<double>::quiet_NaN();

} // namespace

// The first template type is the source pixel's. The second is both the blurred value's type and
// the result's, so the divisor has already been narrowed to the destination type before the
// division.
TEST(KcPseudoNormQuotientTest, EveryRowOfTheTable)
{
    // Integer pairs divide as integers, truncated toward zero.
    EXPECT_EQ((PN::quotient<quint16, quint16>(7, 2)), 3);
    EXPECT_EQ((PN::quotient<quint16, quint16>(1, 2)), 0);
    EXPECT_EQ((PN::quotient<quint16, quint16>(65535, 1)), 65535);
    // A result outside the quint16 range wraps modulo 65536 and is not clamped: -1 becomes 65535,
    // 70000 becomes 70000 - 65536 = 4464, and -7 / 2 = -3 becomes 65533.
    EXPECT_EQ((PN::quotient<qint32, quint16>(-1, 1)), 65535);
    EXPECT_EQ((PN::quotient<qint32, quint16>(70000, 1)), 4464);
    EXPECT_EQ((PN::quotient<qint32, quint16>(-7, 2)), 65533);
    // The quint16 source has to be widened to a signed type before dividing: 65535 / -2 =
    // -32767.5, truncated to -32767.
    EXPECT_EQ((PN::quotient<quint16, qint32>(65535, -2)), -32767);
    EXPECT_EQ((PN::quotient<qint32, qint32>(-7, 2)), -3);
    // The true quotient, 2147483648, is one above the qint32 maximum. The expected result is the
    // minimum again, and a plain 32-bit division of this pair would be undefined behaviour in C++.
    EXPECT_EQ((PN::quotient<qint32, qint32>(std::numeric_limits<qint32>::min(), -1)),
              std::numeric_limits<qint32>::min());
    // Floating-point sources divide as doubles, then convert.
    EXPECT_EQ((PN::quotient<float, quint16>(7.9f, 2)), 3);
    // The fraction is dropped first and the wrap follows: -1.5 becomes -1, then 65535.
    EXPECT_EQ((PN::quotient<float, quint16>(-1.5f, 1)), 65535);
    EXPECT_EQ((PN::quotient<double, quint16>(-1.5, 1)), 65535);
    EXPECT_EQ((PN::quotient<float, qint32>(-7.5f, 2)), -3);
    // A double that qint32 cannot hold, NaN included, gives the qint32 minimum. For quint16 a NaN
    // gives 0, which agrees with the low 16 bits of that minimum.
    EXPECT_EQ((PN::quotient<double, qint32>(1e10, 1)), std::numeric_limits<qint32>::min());
    EXPECT_EQ((PN::quotient<double, qint32>(notANumber, 1)), std::numeric_limits<qint32>::min());
    EXPECT_EQ((PN::quotient<double, quint16>(notANumber, 1)), 0);
    // 16777217 is 2^24 + 1, which a float cannot represent, so the exact quotient rounds to
    // 16777216 on conversion.
    EXPECT_EQ((PN::quotient<qint32, float>(16777217, 1.0f)), 16777216.0f);
    // The expected value widens the float divisor to double, divides, and rounds to float once at
    // the end.
    EXPECT_EQ((PN::quotient<quint16, float>(1, 3.0f)), float(1.0 / double(3.0f)));
    EXPECT_EQ((PN::quotient<quint16, double>(1, 3.0)), 1.0 / 3.0);
    EXPECT_EQ((PN::quotient<float, double>(7.5f, 2.0)), 3.75);
    // A blurred value of zero gives 0 whatever the source, -0.0 included; a NaN is divided.
    EXPECT_EQ((PN::quotient<quint16, quint16>(9, 0)), 0);
    EXPECT_EQ((PN::quotient<qint32, qint32>(0, 0)), 0);
    EXPECT_EQ((PN::quotient<double, double>(5.0, 0.0)), 0.0);
    // Negative zero compares equal to zero, so a test of the divisor against 0 catches both signs
    // and no infinity results.
    EXPECT_EQ((PN::quotient<double, double>(5.0, -0.0)), 0.0);
    EXPECT_EQ((PN::quotient<float, float>(0.0f, 0.0f)), 0.0f);
    // NaN is not equal to 0, so it passes the zero check and spreads into the result. NaN also
    // differs from itself, hence isnan in place of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(PN::quotient<double, double>(5.0, notANumber)));
    EXPECT_TRUE(std::isnan(PN::quotient<quint16, float>(5, std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(KcPseudoNormTest, TinyImagesByHand)
{
    // 3 x 3 impulse of 1 at the corner (0, 0), softSize 3: the blurred corner is b^2 = 0.619..,
    // stored as 0 in integer copies (so the corner divides by zero and gives 0) and kept in
    // double copies (1 / b^2 there, 0 wherever the source is 0).
    const double e2 = std::exp(-2.0);
    // b is the centre weight of a three-tap kernel whose outer weights are e^-2 = 0.135 before
    // normalising: 1 / 1.271 = 0.787. The blur applies it along both axes, giving 0.787^2 = 0.619
    // at the impulse.
    const double b = 1.0 / (1.0 + 2.0 * e2);
    QVector<quint16> pixels(9, 0);
    pixels[0] = 1;
    const KcImageT<quint16> src = makeImage<quint16>(3, 3, pixels);
    PN carrier;
    KcImageT<quint16> u;
    // The source is quint16 in both calls; only the destination type differs. That the double
    // result keeps the fraction shows that the blurred copy takes the destination's type.
    ASSERT_EQ(carrier.pseudoNorm(src, u, 3, 0.5), 0);
    EXPECT_EQ(u.getData(), QVector<quint16>(9, 0));
    KcImageT<double> d;
    ASSERT_EQ(carrier.pseudoNorm(src, d, 3, 0.5), 0);
    ASSERT_EQ(d.getData().size(), 9);
    // The source pixel 1 over the blurred 0.619 gives about 1.615. The tolerance allows for
    // rounding in the kernel sums.
    EXPECT_NEAR(d.getData()[0], 1.0 / (b * b), 1e-12);
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(d.getData()[i], 0.0) << i;

    // An all-zero image: every blurred value is 0, every result 0.
    const KcImageT<float> zeros = makeImage<float>(4, 4, QVector<float>(16, 0.0f));
    KcImageT<float> z;
    ASSERT_EQ(carrier.pseudoNorm(zeros, z, 3, 0.5), 0);
    EXPECT_EQ(z.getData(), QVector<float>(16, 0.0f));

    // A constant image divides to 1.
    const KcImageT<qint32> flat = makeImage<qint32>(6, 5, QVector<qint32>(30, -800));
    // Edge pixels must come out as 1 too, so the blur's weights have to add up to 1 at the border
    // as well. The negative level shows that the sign cancels.
    KcImageT<double> one;
    ASSERT_EQ(carrier.pseudoNorm(flat, one, 5, 0.5), 0);
    for (double v : one.getData())
        EXPECT_NEAR(v, 1.0, 1e-12);
    EXPECT_EQ(one.getSize(), QSize(6, 5));
}

TEST_F(KcPseudoNormTest, MetadataHistoryAndProgress)
{
    // Four bands fix the number of progress values the blur emits, which would otherwise depend on
    // the current band count and break the exact list below.
    BandCountGuard guard(4);
    KcImageT<double> src = makeImageFrom<double>(25, 10, [](int x, int y) { return 1 + x + y; });
    src.setImageInfoDouble("Wavelength", 612.0);
    src.setInfoString("Camera/Name", "cam");
    // Two earlier entries take the numbers 000 and 001, so the filter's own entry must land at
    // 002.
    src.addProcessing("First", {});
    src.addProcessing("Second", {});
    PN carrier;
    SignalRecorder recorder(&carrier);
    KcImageT<float> dst;
    ASSERT_EQ(carrier.pseudoNorm(src, dst, 5, 0.5), 0);

    const QMap<QString, QVariant> info = dst.getInfoMap();
    EXPECT_EQ(info.value("Camera/Name").toString(), "cam");
    EXPECT_EQ(info.value("Processings/002/Name").toString(), "PseudoNorm Filter");
    EXPECT_EQ(info.value("Processings/002/Size").toString(), "5");
    // The size is kept as text, so a switch to a numeric variant would fail here even though
    // toString() gives the same "5".
    EXPECT_EQ(info.value("Processings/002/Size").type(), QVariant::String);
    EXPECT_FALSE(info.contains("Processings/003/Name")); // the blur's entry stays in the blurred copy
    EXPECT_EQ(dst.getImageInfoMap().value("Wavelength").toDouble(), 612.0);
    EXPECT_EQ(dst.getDataType(), KDataType::Float32);

    // 0; the blur's ten values (four bands); 0 after the description; 0, 0.4, 0.8 for the
    // pixels 0, 100 and 200 of 250; 1.
    EXPECT_EQ(recorder.progressValues(),
              (QVector<double> {0.0, 0.0, 0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0, 0.0, 0.0, 0.4,
                                0.8, 1.0}));
    EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Pseudo Normalization Filtering (Step 2 of 2)"});
}

TEST_F(KcPseudoNormTest, LargeImageReportsAboutAHundredValues)
{
    const KcImageT<quint16> src = makeImage<quint16>(300, 200, QVector<quint16>(60000, 9));
    PN carrier;
    SignalRecorder recorder(&carrier);
    KcImageT<quint16> dst;
    ASSERT_EQ(carrier.pseudoNorm(src, dst, 3, 0.5), 0);
    const QVector<double> p = recorder.progressValues();
    // The blur accounts for at most 2 + 2 * bandCount() values. The remaining 103 leave room for
    // three single values (the start, the one after the description, the final 1) and 100 from the
    // division, so reports must be spaced out over the 60000 pixels.
    EXPECT_LE(p.size(), 2 + 2 * KcProcCubeGaussianFilter::bandCount() + 2 + 101);
    EXPECT_EQ(p.last(), 1.0);
}

TEST_F(KcPseudoNormTest, FailedBlurLeavesTheDestination)
{
    const KcImageT<qint32> src = makeImage<qint32>(8, 8, QVector<qint32>(64, 3));
    // Sizes 1 and 2 fall below the minimum of 3, while 9 is valid in itself but larger than the 8
    // x 8 image. Each must fail in the blur, before the division's description is emitted.
    for (int size : {1, 2, 9}) {
        PN carrier;
        SignalRecorder recorder(&carrier);
        // The sentinel pixel 77 shows that the destination is written only after success, so a
        // caller keeps its old image on failure.
        KcImageT<qint32> dst = makeImage<qint32>(1, 1, {77});
        EXPECT_EQ(carrier.pseudoNorm(src, dst, size, 0.5), -1);
        EXPECT_EQ(dst.getData(), QVector<qint32> {77});
        EXPECT_TRUE(dst.getInfoMap().isEmpty());
        EXPECT_TRUE(recorder.descriptionTexts().isEmpty());
    }
    // Each failure logs two lines, the blur's reason first and then the caller's.
    EXPECT_EQ(capture.takeFailures(),
              (QStringList {"gaussianSoft : softSize (1) should be >= 3.", "pseudoNorm : softGaussian failed",
                            "gaussianSoft : softSize (2) should be >= 3.", "pseudoNorm : softGaussian failed",
                            "gaussianSoft : image size too small (8 x 8)", "pseudoNorm : softGaussian failed"}));
}

TEST_F(KcPseudoNormTest, AbortDuringTheDivisionAndBeforeTheCall)
{
    const KcImageT<double> src = makeImageFrom<double>(25, 10, [](int x, int y) { return 2.0 + x * y; });
    {
        PN carrier;
        SignalRecorder recorder(&carrier);
        // The blur also reports values of 0.4 and above through the same signal. Waiting for the
        // description, which comes between blur and division, makes sure that the abort hits the
        // division.
        bool dividing = false;
        QObject::connect(&carrier, &KcProcessor::sigDescription, &carrier, [&dividing](const QString&) {
            dividing = true;
        });
        QObject::connect(&carrier, &KcProcessor::sigProgress, &carrier, [&](double v) {
            if (dividing && v >= 0.4)
                carrier.slotAbort();
        });
        KcImageT<double> dst = makeImage<double>(1, 1, {5.0});
        EXPECT_EQ(carrier.pseudoNorm(src, dst, 3, 0.5), -1000);
        EXPECT_EQ(dst.getData(), QVector<double> {5.0});
        EXPECT_TRUE(dst.getInfoMap().isEmpty());
        // The abort is requested while 0.4 is being reported for pixel 100 of 250, and the loop
        // must notice it before it reports 0.8 for pixel 200.
        EXPECT_EQ(recorder.progressValues().last(), 0.4);
    }
    {
        // An abort already requested does not stop the blur (its carrier is new); the
        // division stops after pixel 0.
        PN carrier;
        SignalRecorder recorder(&carrier);
        carrier.slotAbort();
        KcImageT<double> dst = makeImage<double>(1, 1, {5.0});
        EXPECT_EQ(carrier.pseudoNorm(src, dst, 3, 0.5), -1000);
        EXPECT_EQ(dst.getData(), QVector<double> {5.0});
        EXPECT_EQ(recorder.descriptionTexts().size(), 1);
        const QVector<double> p = recorder.progressValues();
        ASSERT_GE(p.size(), 3);
        EXPECT_EQ(p[p.size() - 2], 1.0); // the blur finished
        EXPECT_EQ(p.last(), 0.0);        // after the description; pixel 0 reports nothing
    }
    // An abort is not an error, so nothing may be logged for it.
    EXPECT_EQ(capture.takeLines(), QStringList {});
}

namespace {

class KcProcCubePseudoNormFilterTest : public LogCaptureTest
{
protected:
    // Builds planes whose pixels come from value(x, y, k) and whose wavelength is 400 + 10 * k, so
    // that a swapped plane shows up in data or metadata. The two processing entries push the
    // filter's own entry to 002.
    template <typename T, typename F>
    static QSharedPointer<KcCubeT<T>> makeCube(int planes, int w, int h, F value)
    {
        auto cube = QSharedPointer<KcCubeT<T>>::create();
        for (int k = 0; k < planes; ++k) {
            KcImageT<T> image = makeImageFrom<T>(w, h, [&](int x, int y) { return value(x, y, k); });
            image.setImageInfoDouble("Wavelength", 400.0 + 10 * k);
            cube->appendImage(image);
        }
        cube->setInfoString("Cube/Name", "source");
        cube->addProcessing("First", {});
        cube->addProcessing("Second", {});
        cube->setFilePath("/tmp/data/source.fits");
        return cube;
    }
};

} // namespace

TEST_F(KcProcCubePseudoNormFilterTest, SelectedPlanesDividedOthersConverted)
{
    // Plane 0 runs from -1 to 11, so the copied pixels include a negative value and zeros; the
    // 1000 * k offset keeps the planes apart.
    auto source = makeCube<qint32>(3, 8, 7, [](int x, int y, int k) { return (x * 5 + y * 3) % 13 - 1 + 1000 * k; });
    // The selection repeats plane 2 and names plane 9, which a three-plane cube does not have. The
    // repeat must not filter the plane twice, and the unknown index must be ignored without an
    // error.
    KcProcCubePseudoNormFilter processor(source, KDataType::Float64, {2, 2, 9}, 3, 0.5);
    SignalRecorder recorder(&processor);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    ASSERT_EQ(recorder.doneResult(), 0);
    const KcCubeCPtr result = recorder.doneCube();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->getImageCount(), 3);
    auto typed = result.dynamicCast<const KcCubeT<double>>();
    ASSERT_TRUE(typed);
    for (int k : {0, 1}) {
        QVector<qint32> in;
        QVector<double> out;
        source->getImageData(k, in);
        typed->getImageData(k, out);
        ASSERT_EQ(out.size(), in.size());
        for (int p = 0; p < in.size(); ++p)
            EXPECT_EQ(out[p], double(in[p]));
    }
    KcImageT<qint32> plane;
    source->getImage(2, plane);
    KcImageT<double> expected;
    KcProcCubePseudoNormFilter carrier;
    // The reference comes from the one-image method with the same size and second parameter, so
    // this checks that the cube run hands the plane over unchanged. The arithmetic itself is
    // checked by the tests above.
    ASSERT_EQ(carrier.pseudoNorm(plane, expected, 3, 0.5), 0);
    QVector<double> out2;
    typed->getImageData(2, out2);
    EXPECT_EQ(out2, expected.getData());

    double wl = 0;
    EXPECT_EQ(result->getImageInfoDouble(2, "Wavelength", wl), 0);
    EXPECT_EQ(wl, 420.0);
    const QMap<QString, QVariant> info = result->getInfoMap();
    EXPECT_EQ(info.value("Cube/Name").toString(), "source");
    EXPECT_EQ(info.value("Processings/002/Name").toString(), "PseudoNorm Filter");
    EXPECT_EQ(info.value("Processings/002/Size").toString(), "3");
    // The cube gets one entry for the whole run, however many planes were filtered or copied.
    EXPECT_FALSE(info.contains("Processings/003/Name"));
    EXPECT_EQ(result->getFullPath(), source->getFullPath());
    // The carrier's own description is not shown.
    EXPECT_EQ(recorder.descriptionTexts(),
              (QStringList {"Pseudo Normalization Filtering (Step 1 of 2)", "Pseudo-Norm Filtering (Step 1 of 3)",
                            "Pseudo-Norm Filtering (Step 2 of 3)", "Pseudo-Norm Filtering (Step 3 of 3)"}));
    // Copied planes of 56 pixels report every fifth pixel: 0, 5/56, ..., 55/56.
    const QVector<double> p = recorder.progressValues();
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_DOUBLE_EQ(p[2], 5.0 / 56.0);
    EXPECT_EQ(p.last(), 1.0);
}

TEST_F(KcProcCubePseudoNormFilterTest, CopyConversionsAndRefusals)
{
    auto ints = QSharedPointer<KcCubeT<qint32>>::create();
    ints->appendImage(makeImage<qint32>(3, 1, {-1, 70000, 5}));
    auto floats = QSharedPointer<KcCubeT<float>>::create();
    floats->appendImage(makeImage<float>(3, 1, {2.9f, -1.5f, -2.7f}));
    // With no plane selected, each plane is only converted. The conversion follows the same rules
    // as the quotient: truncate toward zero, then wrap, so -2.7 becomes -2 and then 65534 as
    // quint16.
    const struct
    {
        KcCubeCPtr source;
        int type;
        QVector<double> expected;
    } cases[] = {
        {ints, KDataType::UInt16, {65535, 4464, 5}},
        {floats, KDataType::UInt16, {2, 65535, 65534}},
        {floats, KDataType::Int32, {2, -1, -2}},
    };
    for (const auto& c : cases) {
        KcProcCubePseudoNormFilter processor(c.source, c.type, {}, 3, 0.5);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        ASSERT_EQ(recorder.doneResult(), 0);
        double v = 0;
        for (int x = 0; x < 3; ++x) {
            ASSERT_EQ(recorder.doneCube()->getPixel(0, x, 0, v), 0);
            EXPECT_EQ(v, c.expected[x]) << c.type << " " << x;
        }
    }
    {
        // An unsupported output type is refused with -3 and a null cube, unlike later failures,
        // which still hand over the planes finished so far.
        KcProcCubePseudoNormFilter processor(ints, 4, {0}, 3, 0.5);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -3);
        EXPECT_FALSE(recorder.doneCube());
    }
    {
        auto source = makeCube<float>(3, 6, 6, [](int x, int y, int k) { return x + y + k; });
        // Only plane 1 is filtered, and size 2 makes its blur fail. Plane 0 has already been
        // copied by then, so the partial cube holds one image and plane 2 is never reached.
        KcProcCubePseudoNormFilter processor(source, KDataType::Float32, {1}, 2, 0.5);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1);
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 1);
        EXPECT_EQ(capture.takeFailures(),
                  (QStringList {"gaussianSoft : softSize (2) should be >= 3.", "pseudoNorm : softGaussian failed",
                                "CubePseudoNormFilter failure (-1)"}));
    }
    {
        auto empty = QSharedPointer<KcCubeT<quint16>>::create();
        empty->setInfoString("Cube/Name", "none");
        // An empty cube is a success, not an error. It has no earlier history, so the processing
        // entry is numbered 000.
        KcProcCubePseudoNormFilter processor(empty, KDataType::UInt16, {}, 3, 0.5);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), 0);
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
        EXPECT_EQ(recorder.doneCube()->getInfoMap().value("Processings/000/Name").toString(), "PseudoNorm Filter");
    }
}

TEST_F(KcProcCubePseudoNormFilterTest, AbortDuringCopiedAndSelectedPlanes)
{
    auto source = makeCube<quint16>(4, 64, 64, [](int x, int y, int k) { return 10 + x + y + k; });
    for (const bool selectedPlane : {false, true}) {
        // Abort from another thread during the third plane (copied, or pseudo-normalised).
        KcProcCubePseudoNormFilter processor(source, KDataType::UInt16,
                                             selectedPlane ? QList<int> {0, 1, 2, 3} : QList<int> {}, 3, 0.5);
        SignalRecorder recorder(&processor);
        // Atomic because the slots run in whichever thread emits the signals, which need not be
        // the thread that runs the test.
        std::atomic<bool> third {false};
        QObject::connect(&processor, &KcProcessor::sigDescription, &processor,
                         [&third](const QString& d) {
                             // The hyphen in the prefix matters: it matches the per-plane
                             // description and not the opening "Pseudo Normalization Filtering"
                             // one.
                             if (d.startsWith("Pseudo-Norm Filtering (Step 3"))
                                 third = true;
                         },
                         Qt::DirectConnection);
        // The direct connection runs the lambda inside the emission, while the plane is still
        // being worked on; a queued call could arrive too late. Joining the thread guarantees that
        // the abort is set before the processor continues, and the isAborted() check keeps later
        // reports from starting more threads.
        QObject::connect(&processor, &KcProcessor::sigProgress, &processor,
                         [&](double v) {
                             if (third && v >= 0.3 && !processor.isAborted())
                                 std::thread([&processor] { processor.slotAbort(); }).join();
                         },
                         Qt::DirectConnection);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1000) << selectedPlane;
        ASSERT_TRUE(recorder.doneCube());
        // Planes 0 and 1 were complete and are kept, while the interrupted third one is dropped.
        // The missing 002 entry shows that the history is not extended for an unfinished run.
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 2) << selectedPlane;
        EXPECT_FALSE(recorder.doneCube()->getInfoMap().contains("Processings/002/Name"));
    }
    {
        KcProcCubePseudoNormFilter processor(source, KDataType::UInt16, {0}, 3, 0.5);
        SignalRecorder recorder(&processor);
        // A request made before the run starts must survive the start. The result is then an empty
        // cube, not a null one.
        processor.slotAbort();
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1000);
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
    }
    EXPECT_EQ(capture.takeLines(), QStringList {});
}
