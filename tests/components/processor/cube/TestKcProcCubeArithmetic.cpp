/*
 * Checks a processor that combines a data cube plane by plane with a constant, a spectrum or a
 * second cube, or joins two cubes end to end. Some tests call its driver templates directly on the
 * test's own thread, others build it with its operands and let it run, then read the outcome. The
 * expected pattern is progress 0, then i / n once plane i is appended, then 1 at the end, with a
 * history entry added last. A run that stops midway therefore keeps its finished planes but has no
 * new entry. Within a test the recorder gathers progress over successive driver calls, while
 * taking the failures empties the log, so the order of calls and checks matters.
 */
#include "processor/cube/KcProcCubeArithmetic.h"

#include "data/KcSpectrum.h"
#include "processor/cube/KcPlaneMatcher.h"

#include "components/data/DataTestLog.h"
#include "components/processor/cube/ArithmeticTestSupport.h"
#include "components/processor/cube/FilterTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointF>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace arithtest;
using filtertest::SignalRecorder;

namespace {

// Four pixels per plane. Some tests use planes of 4 x 1 or 1 x 4 against this size, so that the
// pixel counts agree and the shapes alone differ.
const QSize kSize(2, 2);

// A fixture with a private log and a processor on which the drivers are called directly
// (its thread never started).
class ArithmeticDriverTest : public ::testing::Test
{
protected:
    // The null cube, type, operation and value given here play no part in the direct driver calls,
    // since those calls pass their own operands and take the pixel types as template arguments.
    ArithmeticDriverTest()
        : processor(KcCubeCPtr(), KDataType::Float64, KArithmeticOp::Add, 0.0)
        , recorder(&processor)
    {
    }

    // Aborts the processor when the progress reaches the value (a plane's i / n).
    void abortAtProgress(double at)
    {
        // The direct connection runs the lambda inside the emitting call, so the flag is up before
        // the driver goes on to its next plane. A queued one would wait for an event loop, which
        // the direct calls never enter.
        QObject::connect(&processor, &KcProcessor::sigProgress, &processor,
                         [this, at](double v) {
                             // Exact comparison works because the tests pass the same quotient the
                             // driver emits: 0.2 is the double nearest to 1 / 5, and 1.0 / 7 is
                             // computed the same way on both sides.
                             if (v == at)
                                 processor.slotAbort();
                         },
                         Qt::DirectConnection);
    }

    // Members are built in this order and destroyed in reverse. The log exists before the
    // processor can report anything, and the recorder, which takes the processor's address, must
    // come after it.
    DataTestLog log;
    KcProcCubeArithmetic processor;
    SignalRecorder recorder;
};

// A source cube with history entries 000 and 001, a metadata key and a saved file path.
template <typename T>
QSharedPointer<KcCubeT<T>> sourceWithHistory(const QVector<double>& values, const QVector<InfoMap>& maps = {})
{
    // Two entries are already present, so the entry written by a successful driver gets number
    // 002. Tests look for Processings/002 to see whether a run reached its end, and for 003 to see
    // that it wrote no more than one entry.
    auto cube = cubeOf<T>(kSize, values, maps);
    cube->setInfoValue("Camera/Gain", 4);
    cube->addProcessing("Crop", {});
    cube->addProcessing("Binning", {{"Factor", 2}});
    cube->setFilePath("/data/run/source.h5");
    return cube;
}

// ---------------------------------------------------------------------------------------
// Cube with a constant.

TEST_F(ArithmeticDriverTest, ConstantDriverCombinesEveryPlaneAndRecordsOneHistoryEntry)
{
    // Planes 2 and 3 carry empty metadata, which shows that the constant mode needs no key on a
    // plane.
    const auto source = sourceWithHistory<quint16>({1, 2, 3, 4}, {wavelength(550), wavelength(560), {}, {}});
    KcCubeT<float> result;
    ASSERT_EQ((processor.processValue<quint16, float>(source.data(), &result, KArithmeticOp::Multiply, 0.5)), KErr::Ok);

    EXPECT_EQ(firstPixels(&result), (QVector<double>{0.5, 1.0, 1.5, 2.0}));
    // The first 0 comes from the start of the driver, before any plane. The second is plane 0 of
    // 4, followed by 1 / 4, 2 / 4 and 3 / 4, and the closing 1 comes after the last plane.
    EXPECT_EQ(recorder.progressValues(), (QVector<double>{0, 0, 0.25, 0.5, 0.75, 1}));
    QMap<QString, QVariant> planeInfo;
    result.getImageInfoMap(0, planeInfo);
    EXPECT_EQ(planeInfo, wavelength(550));
    const InfoMap info = result.getInfoMap();
    EXPECT_EQ(info.value("Camera/Gain"), QVariant(4));
    EXPECT_EQ(info.value("Processings/001/Name"), QVariant("Binning"));
    EXPECT_EQ(info.value("Processings/002/Name"), QVariant("Multiply"));
    EXPECT_EQ(info.value("Processings/002/Value"), QVariant(QString("0.5")));
    // The type is checked apart from the value because QVariant's comparison may convert between
    // types, so a stored double 0.5 could pass for the text "0.5".
    EXPECT_EQ(info.value("Processings/002/Value").type(), QVariant::String);
    EXPECT_FALSE(info.contains("Processings/003/Name"));
    EXPECT_EQ(result.getFullPath(), QString("/data/run/source.h5"));
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(ArithmeticDriverTest, HistoryValueIsTheConstantAsShortText)
{
    // The text keeps six significant digits: 1234567 becomes 1.23457e+06, and 0.1 + 0.2, which is
    // slightly more than 0.3 in binary, becomes plain 0.3. The history is thus a readable note and
    // cannot give back the exact constant.
    const struct {
        double value;
        const char* text;
    } cases[] = {{2.5, "2.5"},         {5, "5"},           {1e6, "1e+06"}, {1.0 / 3.0, "0.333333"},
                 {1e8, "1e+08"},       {0.00001, "1e-05"}, {1234567, "1.23457e+06"}, {0.1 + 0.2, "0.3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto source = cubeOf<double>(kSize, {1});
        KcCubeT<double> result;
        ASSERT_EQ((processor.processValue<double, double>(source.data(), &result, KArithmeticOp::Add, c.value)),
                  KErr::Ok);
        EXPECT_EQ(result.getInfoMap().value("Processings/000/Value"), QVariant(QString(c.text)));
    }
}

TEST_F(ArithmeticDriverTest, ConstantDriverRefusalsWriteNothing)
{
    // Negative zero is listed because it compares equal to zero, so the refusal has to cover it as
    // well. Codes on both sides of the operation table must be refused with the code in the
    // message.
    const struct {
        const char* what;
        int op;
        double value;
        const char* message;
    } cases[] = {
        {"divide by zero", KArithmeticOp::Divide, 0.0, "Cannot divide by zero"},
        {"divide by negative zero", KArithmeticOp::Divide, -0.0, "Cannot divide by zero"},
        {"concatenate", KArithmeticOp::Concatenate, 2.0, "Concatenate a cube with a value is not implemented"},
        {"code above the table", 13, 2.0, "Unknown arithmetic operation 13"},
        {"negative code", -1, 2.0, "Unknown arithmetic operation -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The refusal depends on the operation and the value alone, so a source without planes
        // must be refused just like one with two. Otherwise an empty source would succeed and
        // record an operation that cannot be done.
        for (int planes : {0, 2}) {
            const auto source = sourceWithHistory<quint16>(QVector<double>(planes, 1.0));
            KcCubeT<quint16> result;
            EXPECT_EQ((processor.processValue<quint16, quint16>(source.data(), &result, c.op, c.value)), KErr::Failure);
            EXPECT_EQ(log.takeFailures(), QStringList{c.message});
            // No planes, no metadata and no path: the operation is checked before the source's
            // identity is copied into the result. This differs from a failure at a later plane,
            // where the copied metadata stays.
            EXPECT_EQ(result.getImageCount(), 0);
            EXPECT_TRUE(result.getInfoMap().isEmpty());
            EXPECT_TRUE(result.getPath().isEmpty());
        }
    }
    // Five cases with two plane counts make ten runs, and each one emits its starting 0 before it
    // is refused. No run gets as far as a plane's progress or the closing 1.
    EXPECT_EQ(recorder.progressValues(), QVector<double>(10, 0.0));
}

TEST_F(ArithmeticDriverTest, ZeroOnlyStopsDivision)
{
    // The source pixel is 4, so the rows read 4 / 0.001 = 4000, 4 * 0 = 0, 4 to the power 0 = 1,
    // and 4 > 0 = 1. A NaN divisor is not equal to zero, so it passes the check and the result
    // ends as 0 in 16 bits.
    const auto source = cubeOf<quint16>(kSize, {4});
    const struct {
        int op;
        double value;
        double pixel;
    } cases[] = {{KArithmeticOp::Divide, 0.001, 4000},          {KArithmeticOp::Multiply, 0.0, 0},
                 {KArithmeticOp::Power, 0.0, 1},                 {KArithmeticOp::Greater, 0.0, 1},
                 {KArithmeticOp::Divide, kNaN, 0 /* NaN into 16 bits */}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        KcCubeT<quint16> result;
        ASSERT_EQ((processor.processValue<quint16, quint16>(source.data(), &result, c.op, c.value)), KErr::Ok);
        EXPECT_EQ(firstPixels(&result), QVector<double>{c.pixel});
    }
}

TEST_F(ArithmeticDriverTest, EmptySourceGivesIdentityAndHistoryWithoutPlanes)
{
    // With no planes the loop is skipped, yet the metadata step, the history entry and the closing
    // progress still happen. The progress is therefore 0 and 1, without the second 0 that a first
    // plane would bring.
    auto source = QSharedPointer<KcCubeT<qint32>>::create();
    source->setName("unsaved");
    source->setExtension("h5");
    KcCubeT<qint32> result;
    ASSERT_EQ((processor.processValue<qint32, qint32>(source.data(), &result, KArithmeticOp::Add, 5)), KErr::Ok);
    EXPECT_EQ(result.getImageCount(), 0);
    EXPECT_EQ(result.getInfoMap().value("Processings/000/Name"), QVariant("Add"));
    EXPECT_EQ(result.getInfoMap().value("Processings/000/Value"), QVariant(QString("5")));
    // Never saved: the name and extension stay, the folder is the current one made absolute.
    EXPECT_EQ(result.getFileName(), QString("unsaved.h5"));
    EXPECT_EQ(result.getPath(), QDir::currentPath() + "/");
    EXPECT_EQ(recorder.progressValues(), (QVector<double>{0, 1}));
}

TEST_F(ArithmeticDriverTest, EveryDriverStopsAfterThePlaneDuringWhichAbortCame)
{
    // Abort comes while plane 2 of 5 is computed: it is kept, and nothing follows.
    abortAtProgress(0.2);
    const auto first = sourceWithHistory<double>({1, 2, 3, 4, 5});
    const auto second = cubeOf<double>(kSize, {1});
    auto spectrum = QSharedPointer<KcSpectrum>::create(QVector<QPointF>{{0, 1}});

    KcCubeT<double> byValue;
    EXPECT_EQ((processor.processValue<double, double>(first.data(), &byValue, KArithmeticOp::Add, 1)), KErr::Aborted);
    // The flag goes up during the progress of plane 1. Plane 2 is still computed and appended,
    // then the flag is read before plane 2's own progress of 0.4, so three planes come with only
    // three progress values.
    const QVector<double> expectedProgress{0, 0, 0.2};
    EXPECT_EQ(recorder.progressValues(), expectedProgress);
    // The check on the progress list stands before this loop because these two runs add values of
    // their own to the same recorder.
    for (int run = 0; run < 2; ++run) {
        KcCubeT<double> result;
        // The flag stays raised: every later driver stops after its first plane.
        const KError rc = run == 0 ? processor.processSpectrum<double, double>(first.data(), &result,
                                                                                KArithmeticOp::Add, spectrum.data())
                                   : processor.processCube<double, double, double>(first.data(), &result,
                                                                                   KArithmeticOp::Add, second.data(),
                                                                                   "Index");
        EXPECT_EQ(rc, KErr::Aborted);
        EXPECT_EQ(result.getImageCount(), 1);
        // The source's own entries 000 and 001 are copied early, while entry 002 would claim a
        // finished operation. An aborted result must not carry it.
        EXPECT_FALSE(result.getInfoMap().contains("Processings/002/Name"));
    }
    // Planes 0, 1 and 2 of the five are there, and the source's metadata was copied before the
    // first of them.
    EXPECT_EQ(byValue.getImageCount(), 3);
    EXPECT_EQ(byValue.getInfoMap().value("Camera/Gain"), QVariant(4));
    EXPECT_FALSE(byValue.getInfoMap().contains("Processings/002/Name"));
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

// ---------------------------------------------------------------------------------------
// Cube with a spectrum.

QSharedPointer<KcSpectrum> spectrumOf(const QVector<QPointF>& points, const QString& axisKey = QString())
{
    auto spectrum = QSharedPointer<KcSpectrum>::create(points);
    // Null and empty strings differ here. A null key leaves the entry unset, which selects
    // matching by position, the same as the explicit key "Index".
    if (!axisKey.isNull())
        spectrum->setInfoString("Plot/XAxis/Key", axisKey);
    return spectrum;
}

TEST_F(ArithmeticDriverTest, SpectrumValueOfEachPlaneByIndexOrNearestKey)
{
    // The sources hold zeros and the operation is Add, so the resulting pixel is exactly the
    // spectrum value chosen for that plane. By position, planes beyond the last point reuse it:
    // three points over five planes give 10, 20, 30, 30, 30. By key, the point with the smallest
    // distance wins, and a tie goes to the earlier point in the list. For plane 515 with unsorted
    // points, 520 and 510 are both 5 away, and 520 stands first, giving 1.
    const struct {
        const char* what;
        QVector<QPointF> points;
        QString axisKey; // null: no axis key
        QVector<double> planeWavelengths;
        QVector<double> expected;
    } cases[] = {
        {"index, fewer points than planes", {{0, 10}, {1, 20}, {2, 30}}, QString(), {1, 2, 3, 4, 5}, {10, 20, 30, 30, 30}},
        {"index named", {{0, 10}, {1, 20}, {2, 30}, {3, 40}}, "Index", {1, 2}, {10, 20}},
        {"nearest wavelength, ties to the first", {{500, 1}, {510, 2}, {520, 3}}, "Wavelength",
         {498, 505, 514, 600}, {1, 1, 2, 3}},
        {"unsorted points", {{520, 1}, {500, 2}, {510, 3}}, "Wavelength", {511, 515}, {3, 1}},
        {"one point", {{700, 9}}, "Wavelength", {1, 1e9}, {9, 9}},
        {"NaN plane value keeps the first point", {{500, 1}, {510, 2}}, "Wavelength", {kNaN}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The wavelengths are attached in the index cases too. There the values 1 to 5 must have
        // no influence on which point is taken.
        QVector<InfoMap> maps;
        for (double w : c.planeWavelengths)
            maps.append(wavelength(w));
        const auto source = cubeOf<qint32>(kSize, QVector<double>(c.planeWavelengths.size(), 0.0), maps);
        const auto spectrum = spectrumOf(c.points, c.axisKey);
        KcCubeT<double> result;
        ASSERT_EQ((processor.processSpectrum<qint32, double>(source.data(), &result, KArithmeticOp::Add,
                                                             spectrum.data())),
                  KErr::Ok);
        EXPECT_EQ(firstPixels(&result), c.expected);
    }
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(ArithmeticDriverTest, SpectrumDriverRefusalsAndFailures)
{
    // Plane 2 has no wavelength although its neighbours do, so a run by wavelength gets through
    // planes 0 and 1 before it fails.
    const auto source = sourceWithHistory<quint16>({1, 2, 3, 4}, {wavelength(1), wavelength(2), {}, wavelength(4)});
    // An empty spectrum is reported ahead of an operation that cannot be done, as the second row
    // shows. A missing key is found when its plane's turn comes, so the planes before it stay in
    // the result, and two lines are logged: one from the metadata lookup and one from the driver.
    // The special key is "Index" with a capital; "index" is looked up in the metadata like any
    // other name.
    const struct {
        const char* what;
        QVector<QPointF> points;
        QString axisKey;
        int op;
        QStringList lines;
        int planes;
    } cases[] = {
        {"empty spectrum", {}, "Wavelength", KArithmeticOp::Add, {"processSpectrum : Empty spectrum"}, 0},
        {"empty spectrum and concatenate", {}, QString(), KArithmeticOp::Concatenate,
         {"processSpectrum : Empty spectrum"}, 0},
        {"concatenate", {{0, 1}}, QString(), KArithmeticOp::Concatenate,
         {"Concatenate a cube with a spectrum is not implemented."}, 0},
        {"unknown code", {{0, 1}}, QString(), 14, {"Unknown arithmetic operation 14"}, 0},
        {"plane 2 lacks the key", {{0, 1}}, "Wavelength", KArithmeticOp::Add,
         {"Unknown image info key: Wavelength",
          "Cube Arithmetic: Failure to process cube, Wavelength key not found in image 2"},
         2},
        {"lower-case index is a key", {{0, 1}}, "index", KArithmeticOp::Add,
         {"Unknown image info key: index", "Cube Arithmetic: Failure to process cube, index key not found in image 0"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto spectrum = spectrumOf(c.points, c.axisKey);
        KcCubeT<quint16> result;
        EXPECT_EQ((processor.processSpectrum<quint16, quint16>(source.data(), &result, c.op, spectrum.data())),
                  KErr::Failure);
        EXPECT_EQ(log.takeFailures(), c.lines);
        EXPECT_EQ(result.getImageCount(), c.planes);
        EXPECT_FALSE(result.getInfoMap().contains("Processings/002/Name"));
    }
}

// Planes are combined on several threads at once: each must still take its own value and land
// in its own place, over more planes than are ever in flight together, and a plane that cannot
// be valued stops the run with the planes before it appended.
TEST_F(ArithmeticDriverTest, ManyPlanesKeepTheirOrderAndTheirOwnValues)
{
    // Planes may finish out of order when several threads work on them, so the inputs are built to
    // make a mix-up visible. As 37 and 101 share no factor and 61 is below 101, the 61 pixel
    // values are all different. Plane 3, for instance, holds 111 % 101 = 10.
    const int planes = 61;
    QVector<double> values;
    QVector<InfoMap> maps;
    QVector<QPointF> points;
    for (int i = 0; i < planes; ++i) {
        values.append(double((i * 37) % 101));
        // Plane 45 alone lacks the wavelength. Runs by index and the concatenation ignore that,
        // while runs by wavelength must stop there.
        maps.append(i == 45 ? InfoMap() : wavelength(400.0 + i));
        points.append(QPointF(400.0 + i, 1000.0 * i));
    }
    const auto source = sourceWithHistory<quint16>(values, maps);
    // Plane i takes point i, whether by position or by wavelength 400 + i. Plane 3 expects 10 +
    // 3000 = 3010, and a value taken from a neighbouring point would be off by a thousand.
    QVector<double> expected;
    for (int i = 0; i < planes; ++i)
        expected.append(values[i] + 1000.0 * i);

    KcCubeT<double> byIndex;
    // The temporary shared pointer lives until the whole comparison expression ends, so the raw
    // pointer taken from it stays valid during the driver's call.
    ASSERT_EQ((processor.processSpectrum<quint16, double>(source.data(), &byIndex, KArithmeticOp::Add,
                                                          spectrumOf(points).data())),
              KErr::Ok);
    EXPECT_EQ(firstPixels(&byIndex), expected);

    KcCubeT<double> byWavelength;
    EXPECT_EQ((processor.processSpectrum<quint16, double>(source.data(), &byWavelength, KArithmeticOp::Add,
                                                          spectrumOf(points, "Wavelength").data())),
              KErr::Failure);
    // Planes after 45 may already be under way when 45 fails, but none of them may be appended.
    // The result must be the unbroken run of planes 0 to 44, with one pair of log lines.
    EXPECT_EQ(firstPixels(&byWavelength), expected.mid(0, 45));
    EXPECT_EQ(log.takeFailures(), (QStringList{"Unknown image info key: Wavelength",
                                               "Cube Arithmetic: Failure to process cube, Wavelength key not found "
                                               "in image 45"}));

    // With a second cube whose planes come in the reverse order: plane i meets plane i again.
    QVector<double> reversedValues;
    QVector<InfoMap> reversedMaps;
    // Plane i of the first cube has its partner at position 60 - i of the second. The partner
    // holds three times the value, so a right pairing gives 4 * values[i], and pairing by position
    // would break the sums. Here each plane has its wavelength, so the failure can come from the
    // first cube alone.
    for (int i = planes - 1; i >= 0; --i) {
        reversedValues.append(3.0 * values[i]);
        reversedMaps.append(wavelength(400.0 + i));
    }
    const auto second = sourceWithHistory<quint16>(reversedValues, reversedMaps);
    KcCubeT<double> withCube;
    EXPECT_EQ((processor.processCube<quint16, quint16, double>(source.data(), &withCube, KArithmeticOp::Add,
                                                               second.data(), "Wavelength")),
              KErr::Failure);
    QVector<double> sums;
    for (int i = 0; i < 45; ++i)
        sums.append(4.0 * values[i]);
    EXPECT_EQ(firstPixels(&withCube), sums);
    EXPECT_EQ(log.takeFailures(), (QStringList{"Unknown image info key: Wavelength",
                                               "Cube Arithmetic: Failure to process first cube, Wavelength key not "
                                               "found in image 45"}));

    KcCubeT<float> joined;
    ASSERT_EQ((processor.concatenateCubes<quint16, quint16, float>(source.data(), second.data(), &joined)), KErr::Ok);
    // The concatenation gives 122 planes: the 61 of the first cube in their order, plane 45
    // included, then the 61 of the second in theirs.
    EXPECT_EQ(firstPixels(&joined), values + reversedValues);
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(ArithmeticDriverTest, SpectrumHistoryNamesTheSpectrumAndZeroValuesAreNotRefused)
{
    const auto source = sourceWithHistory<quint16>({6, 8});
    // The unnamed spectrum is a case of its own, since the history must hold the Spectrum entry
    // even when the name is null.
    for (const QString& name : {QString("lamp"), QString()}) {
        auto spectrum = spectrumOf({{0, 0}, {1, 2}});
        spectrum->setName(name);
        KcCubeT<quint16> result;
        ASSERT_EQ((processor.processSpectrum<quint16, quint16>(source.data(), &result, KArithmeticOp::Divide,
                                                                spectrum.data())),
                  KErr::Ok);
        // Plane 0 divides 6 by a spectrum value of 0, which is accepted here and ends as 0 in 16
        // bits; plane 1 gives 8 / 2 = 4. The refusal of a zero divisor belongs to the constant
        // mode alone.
        EXPECT_EQ(firstPixels(&result), (QVector<double>{0, 4}));
        EXPECT_EQ(result.getInfoMap().value("Processings/002/Name"), QVariant("Divide"));
        EXPECT_EQ(result.getInfoMap().value("Processings/002/Spectrum"), QVariant(name));
        // Looking up a missing key yields a default QVariant, so presence is checked separately to
        // tell a recorded empty name from no record.
        EXPECT_TRUE(result.getInfoMap().contains("Processings/002/Spectrum"));
    }
}

// ---------------------------------------------------------------------------------------
// Plane matching.

QSharedPointer<KcCubeT<float>> keyedCube(const QString& key, const QVector<double>& values)
{
    // The planes' pixels stay 0, so in a combination the result shows the other operand's
    // contribution alone.
    QVector<InfoMap> maps;
    for (double v : values)
        maps.append(InfoMap{{key, v}});
    return cubeOf<float>(kSize, QVector<double>(values.size(), 0.0), maps);
}

TEST(PlaneMatcherTest, NearestValueWinsAndTiesGoToTheLowerIndex)
{
    // The rule is a strictly smaller distance, starting from index 0. For 0.2 against 0.1, 0.3,
    // 0.3, 0.25, 0.25 the smallest distance is 0.05, first met at index 3. A NaN distance is never
    // smaller than anything, and an infinite plane value is equally far from all finite ones, so
    // those cases stay at index 0. In the last row the metadata value 2 selects plane 2, although
    // the plane's own position is 0.
    const struct {
        const char* what;
        QString key;
        double x;
        QVector<double> second;
        int expected;
    } cases[] = {
        {"ties to the lower index", "Wavelength", 550, {500, 540, 560, 600}, 1},
        {"only distances decide", "Wavelength", 550, {600, 560, 540}, 1},
        {"equal distances", "Wavelength", 550, {500, 600}, 0},
        {"nearer above", "Wavelength", 560, {500, 600}, 1},
        {"the first of equal values", "TimeExposure", 0.2, {0.1, 0.3, 0.3, 0.25, 0.25}, 3},
        {"beyond every value", "TimeExposure", 9, {1, 2, 3}, 2},
        {"NaN never wins", "Wavelength", 11.5, {10, kNaN, 12}, 2},
        {"NaN plane value", "Wavelength", kNaN, {10, 11}, 0},
        {"infinite plane value", "Wavelength", kInf, {10, 11}, 0},
        {"every value NaN", "Wavelength", 5, {kNaN, kNaN}, 0},
        {"one plane", "Wavelength", 1e9, {3}, 0},
        {"lower-case index is a key", "index", 2, {0, 1, 2, 3}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto second = keyedCube(c.key, c.second);
        KcImageT<float> plane = imageOf<float>(kSize, QVector<double>(4, 0.0), InfoMap{{c.key, c.x}});
        KcPlaneMatcher matcher(c.key, second.data());
        // Starting from -1, a value no match can give, shows that the matcher has written its
        // answer.
        int j = -1;
        ASSERT_EQ(matcher.match(0, plane, &j), KErr::Ok);
        EXPECT_EQ(j, c.expected);
        // The values are kept: a second plane gets the answer a fresh matcher gives.
        plane.setImageInfoDouble(c.key, c.second.value(c.expected));
        // The first matcher answers from the values it read for plane 0, the fresh one reads them
        // anew. The starting values -1 and -2 differ, so two outputs left unwritten could not
        // compare equal.
        KcPlaneMatcher fresh(c.key, second.data());
        int again = -1;
        int freshJ = -2;
        ASSERT_EQ(matcher.match(1, plane, &again), KErr::Ok);
        ASSERT_EQ(fresh.match(1, plane, &freshJ), KErr::Ok);
        EXPECT_EQ(again, freshJ);
    }
}

TEST(PlaneMatcherTest, IndexPairsByPositionWithoutReadingMetadata)
{
    const auto second = cubeOf<quint16>(kSize, {0, 0, 0});
    KcPlaneMatcher matcher("Index", second.data());
    // The plane has no metadata at all, so a successful match shows that "Index" looks up nothing.
    const KcImageT<quint16> plane = imageOf<quint16>(kSize, QVector<double>(4, 0.0));
    QVector<int> matched;
    // Positions past the end of the second cube are held at its last plane: with three planes,
    // positions 3 and 4 both give 2.
    for (int i = 0; i < 5; ++i) {
        int j = -1;
        ASSERT_EQ(matcher.match(i, plane, &j), KErr::Ok);
        matched.append(j);
    }
    EXPECT_EQ(matched, (QVector<int>{0, 1, 2, 2, 2}));
}

// A cube that counts the reads of its per-plane values.
class CountingCube : public KcCubeT<float>
{
public:
    KError getImageInfoDouble(int index, const QString& key, double& out, bool quiet = false) const override
    {
        // The method is const, so the counter is mutable, and it is atomic because planes may be
        // handled on several threads. The call is then passed on, leaving the value and the error
        // code as they were.
        ++reads;
        return KcCubeT<float>::getImageInfoDouble(index, key, out, quiet);
    }
    mutable std::atomic<int> reads{0};
};

TEST_F(ArithmeticDriverTest, CubeDriverReadsTheSecondCubesKeysOncePerRun)
{
    const auto first = keyedCube("Wavelength", {400, 420, 440, 460, 480});
    CountingCube second;
    for (double w : {405.0, 431.0, 470.0})
        second.appendImage(imageOf<float>(kSize, QVector<double>(4, w), wavelength(w)));
    KcCubeT<double> result;
    ASSERT_EQ((processor.processCube<float, float, double>(first.data(), &result, KArithmeticOp::Distance, &second,
                                                           "Wavelength")),
              KErr::Ok);
    // Three reads for three planes, however many planes the first cube has. Reading the keys again
    // for each of its five planes would give fifteen.
    EXPECT_EQ(second.reads.load(), 3);
    // Each plane holds |0 - w| of its matched plane: 405, 431, 431, 470, 470.
    EXPECT_EQ(firstPixels(&result), (QVector<double>{405, 431, 431, 470, 470}));
}

TEST_F(ArithmeticDriverTest, CubeDriverFailsOnMissingOrUnreadableKeys)
{
    // The first cube's key is read plane by plane, so a gap at plane 1 leaves plane 0 in the
    // result. The second cube's keys are read together at the first match, so a gap in its last
    // plane fails the run with no plane appended, even though plane 0 has an exact partner. Text
    // that is not a number brings just the driver's line, because the key itself exists. When both
    // cubes lack the key, the first one is reported.
    const struct {
        const char* what;
        QVector<InfoMap> firstMaps;
        QVector<InfoMap> secondMaps;
        QString key;
        QStringList lines;
        int planes;
    } cases[] = {
        {"first cube lacks the key",
         {wavelength(1), {}},
         {wavelength(1)},
         "Wavelength",
         {"Unknown image info key: Wavelength",
          "Cube Arithmetic: Failure to process first cube, Wavelength key not found in image 1"},
         1},
        {"last plane of the second cube lacks the key despite an exact match",
         {{{"TimeExposure", 0.5}}},
         {{{"TimeExposure", 0.5}}, {{"TimeExposure", 0.7}}, {}},
         "TimeExposure",
         {"Unknown image info key: TimeExposure",
          "Cube Arithmetic: Failure to process second cube, TimeExposure key not found in image 2"},
         0},
        {"text that is not a number",
         {{{"Wavelength", "blue"}}},
         {wavelength(1)},
         "Wavelength",
         {"Cube Arithmetic: Failure to process first cube, Wavelength key not found in image 0"},
         0},
        {"lower-case index on planes without it",
         {{}},
         {{}},
         "index",
         {"Unknown image info key: index",
          "Cube Arithmetic: Failure to process first cube, index key not found in image 0"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto first = cubeOf<qint32>(kSize, QVector<double>(c.firstMaps.size(), 1.0), c.firstMaps);
        const auto second = cubeOf<qint32>(kSize, QVector<double>(c.secondMaps.size(), 1.0), c.secondMaps);
        KcCubeT<qint32> result;
        EXPECT_EQ((processor.processCube<qint32, qint32, qint32>(first.data(), &result, KArithmeticOp::Add,
                                                                 second.data(), c.key)),
                  KErr::Failure);
        EXPECT_EQ(log.takeFailures(), c.lines);
        EXPECT_EQ(result.getImageCount(), c.planes);
    }
}

// ---------------------------------------------------------------------------------------
// Cube with a cube.

TEST_F(ArithmeticDriverTest, CubeDriverPairsByIndexAndRecordsTheSecondCube)
{
    // The first cube's pixels are 0, so the sums show which plane of the second was used: 10, 20,
    // then 20 again for the planes beyond its end.
    const auto first = sourceWithHistory<quint16>({0, 0, 0, 0, 0}, {wavelength(1), {}, {}, {}, wavelength(5)});
    auto second = cubeOf<double>(kSize, {10, 20});
    second->setFilePath("/other/reference.h5");
    KcCubeT<float> result;
    ASSERT_EQ((processor.processCube<quint16, double, float>(first.data(), &result, KArithmeticOp::Add, second.data(),
                                                             "Index")),
              KErr::Ok);
    EXPECT_EQ(firstPixels(&result), (QVector<double>{10, 20, 20, 20, 20}));
    EXPECT_EQ(result.getDataType(), KDataType::Float32);
    QMap<QString, QVariant> lastInfo;
    // The plane metadata comes from the first cube, even for plane 4, whose partner is the second
    // cube's last plane.
    result.getImageInfoMap(4, lastInfo);
    EXPECT_EQ(lastInfo, wavelength(5));
    const InfoMap info = result.getInfoMap();
    EXPECT_EQ(info.value("Processings/002/Name"), QVariant("Add"));
    // The history holds the file name without its folder, and the result keeps the first cube's
    // path.
    EXPECT_EQ(info.value("Processings/002/Cube"), QVariant(QString("reference.h5")));
    EXPECT_EQ(result.getFullPath(), QString("/data/run/source.h5"));
    EXPECT_EQ(recorder.progressValues(), (QVector<double>{0, 0, 0.2, 0.4, 0.6, 0.8, 1}));

    // The "Cube" parameter follows the second cube's file name.
    const struct {
        const char* name;
        const char* extension;
        const char* parameter; // null: none
    } names[] = {{"reference", "", "reference"}, {"", "h5", ".h5"}, {"", "", nullptr}};
    for (const auto& n : names) {
        // The earlier path is cleared first so that the name and extension set below decide the
        // recorded file name.
        second->setFilePath(QString());
        second->setName(n.name);
        second->setExtension(n.extension);
        KcCubeT<float> named;
        ASSERT_EQ((processor.processCube<quint16, double, float>(first.data(), &named, KArithmeticOp::Greater,
                                                                 second.data(), "Index")),
                  KErr::Ok);
        // The history name is the operation's display text, which for Greater is the sign itself.
        EXPECT_EQ(named.getInfoMap().value("Processings/002/Name"), QVariant(">"));
        // With neither name nor extension the entry is left out altogether, unlike an unnamed
        // spectrum, which is recorded with an empty name.
        EXPECT_EQ(named.getInfoMap().contains("Processings/002/Cube"), n.parameter != nullptr);
        if (n.parameter) {
            EXPECT_EQ(named.getInfoMap().value("Processings/002/Cube"), QVariant(QString(n.parameter)));
        }
    }
}

TEST_F(ArithmeticDriverTest, CubeDriverFailures)
{
    const auto first = sourceWithHistory<quint16>({1, 1, 1, 1});
    auto second = QSharedPointer<KcCubeT<quint16>>::create();
    KcCubeT<quint16> untouched;
    EXPECT_EQ((processor.processCube<quint16, quint16, quint16>(first.data(), &untouched, KArithmeticOp::Add,
                                                                second.data(), "Index")),
              KErr::Failure);
    // An empty second cube leaves no plane to pair with, so the driver stops after its starting
    // progress and before copying the first cube's metadata.
    EXPECT_EQ(log.takeFailures(), QStringList{"processCube : Empty second cube"});
    EXPECT_TRUE(untouched.getInfoMap().isEmpty());
    EXPECT_EQ(recorder.progressValues(), QVector<double>{0});

    // Plane 3 of the second cube has another size than plane 3 of the first.
    for (int p = 0; p < 3; ++p)
        second->appendImage(imageOf<quint16>(kSize, {2, 2, 2, 2}));
    // A plane of 1 x 4 has four pixels like one of 2 x 2, so comparing pixel counts would let it
    // through. The width and height themselves have to agree.
    second->appendImage(imageOf<quint16>(QSize(1, 4), {2, 2, 2, 2}));
    KcCubeT<quint16> partial;
    EXPECT_EQ((processor.processCube<quint16, quint16, quint16>(first.data(), &partial, KArithmeticOp::Add,
                                                                second.data(), "Index")),
              KErr::Failure);
    EXPECT_EQ(log.takeFailures(), QStringList({"Cannot operate images with different sizes",
                                               "Cube Arithmetic: Failure to process image"}));
    // Planes 0 to 2 are 1 + 2 = 3 and remain, along with the metadata copied at the start. The
    // history entry is missing because the run did not finish.
    EXPECT_EQ(firstPixels(&partial), (QVector<double>{3, 3, 3}));
    EXPECT_EQ(partial.getInfoMap().value("Camera/Gain"), QVariant(4));
    EXPECT_FALSE(partial.getInfoMap().contains("Processings/002/Name"));

    KcCubeT<quint16> unknown;
    EXPECT_EQ((processor.processCube<quint16, quint16, quint16>(first.data(), &unknown, 13, second.data(), "Index")),
              KErr::Failure);
    EXPECT_EQ(log.takeFailures(), QStringList{"Unknown arithmetic operation 13"});
    EXPECT_EQ(unknown.getImageCount(), 0);
}

// ---------------------------------------------------------------------------------------
// The processor's run: mode, three dispatch levels, refusals, abort, deletion.

// A cube that announces a pixel type code outside 0 to 3.
class UnsetTypeCube : public KcCubeT<quint16>
{
public:
    // The assignment runs after the base class has set its own code, so this one stands. The
    // object is still a 16-bit cube in C++ terms; the dispatch goes by the announced code.
    UnsetTypeCube() { dataType = KDataType::NotSet; }
};

// Holds its own copies and a shared pointer to the result cube, so a test can go on reading them
// after the recorder that gathered them is gone.
struct RunOutcome {
    KError code = 1;
    KcCubeCPtr cube;
    QStringList descriptions;
    QVector<double> progress;
};

RunOutcome runProcessor(KcProcCubeArithmetic& processor)
{
    // The recorder is attached before the run begins, so the first signals are not lost.
    SignalRecorder recorder(&processor);
    RunOutcome outcome;
    // EXPECT is used because ASSERT returns without a value on failure and so does not compile in
    // a function that returns one.
    EXPECT_TRUE(filtertest::runToEnd(&processor, recorder));
    outcome.code = recorder.doneResult();
    outcome.cube = recorder.doneCube();
    outcome.descriptions = recorder.descriptionTexts();
    outcome.progress = recorder.progressValues();
    return outcome;
}

class ArithmeticRunTest : public ::testing::Test
{
protected:
    DataTestLog log;
};

TEST_F(ArithmeticRunTest, ModeAndResultTypeComeFromTheConstructorAndTheOutputType)
{
    const KcCubeCPtr source = cubeOf<quint16>(kSize, {3, 5}, {wavelength(500), wavelength(510)});
    const KcCubeCPtr second = cubeOf<float>(kSize, {0.5, 1.5}, {wavelength(509), wavelength(501)});
    auto spectrum = spectrumOf({{500, 10}, {510, 20}}, "Wavelength");

    struct Case {
        const char* what;
        // The processor is built inside the loop, under the trace of its case, and the caller
        // takes ownership of the raw pointer. The lambdas capture the operands by reference, so
        // they must run while this test's locals are alive.
        std::function<KcProcCubeArithmetic*()> make;
        int type;
        QVector<double> pixels;
    };
    // By wavelength, plane 500 is nearest to 501 and plane 510 to 509, so the partners are
    // crossed: 3 - 1.5 and 5 - 0.5. By index the differences are 2.5 and 3.5, which go into 16
    // bits as 3 and 4, so arithmetic rounds halves up here instead of cutting them off.
    const Case cases[] = {
        {"constant into double", [&] { return new KcProcCubeArithmetic(source, 3, KArithmeticOp::Add, 0.25); },
         KDataType::Float64, {3.25, 5.25}},
        {"spectrum into int", [&] { return new KcProcCubeArithmetic(source, 1, KArithmeticOp::Multiply, spectrum); },
         KDataType::Int32, {30, 100}},
        {"cube by wavelength into float",
         [&] { return new KcProcCubeArithmetic(source, 2, KArithmeticOp::Subtract, second, "Wavelength"); },
         KDataType::Float32, {3 - 1.5f, 5 - 0.5f}},
        {"cube by index into 16 bits",
         [&] { return new KcProcCubeArithmetic(source, 0, KArithmeticOp::Subtract, second, "Index"); },
         KDataType::UInt16, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<KcProcCubeArithmetic> processor(c.make());
        const RunOutcome outcome = runProcessor(*processor);
        EXPECT_EQ(outcome.code, KErr::Ok);
        EXPECT_EQ(outcome.descriptions, QStringList{"Arithmetic Operation"});
        ASSERT_TRUE(outcome.cube);
        EXPECT_EQ(outcome.cube->getDataType(), c.type);
        EXPECT_EQ(firstPixels(outcome.cube.data()), c.pixels);
        EXPECT_EQ(outcome.progress.last(), 1.0);
    }
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(ArithmeticRunTest, UnsupportedPixelTypesGiveMinusThreeAtEachLevel)
{
    const KcCubeCPtr good = cubeOf<quint16>(kSize, {1});
    const KcCubeCPtr unset(new UnsetTypeCube);
    struct Case {
        const char* what;
        std::function<KcProcCubeArithmetic*()> make;
        // The result cube is made once the output type is known. A bad output type therefore gives
        // no cube, while a bad type in the first or second operand comes with a result cube that
        // has no planes.
        bool cube; // whether a result cube comes with the code
    };
    const Case cases[] = {
        {"output type 4", [&] { return new KcProcCubeArithmetic(good, 4, KArithmeticOp::Add, 1.0); }, false},
        {"negative output type", [&] { return new KcProcCubeArithmetic(good, -1, KArithmeticOp::Add, 1.0); }, false},
        {"first cube of no type", [&] { return new KcProcCubeArithmetic(unset, 2, KArithmeticOp::Add, 1.0); }, true},
        {"second cube of no type",
         [&] { return new KcProcCubeArithmetic(good, 3, KArithmeticOp::Add, unset, "Index"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<KcProcCubeArithmetic> processor(c.make());
        const RunOutcome outcome = runProcessor(*processor);
        EXPECT_EQ(outcome.code, KErr::UnsupportedPixelType);
        EXPECT_EQ(outcome.descriptions, QStringList{"Arithmetic Operation"});
        EXPECT_EQ(bool(outcome.cube), c.cube);
        if (outcome.cube) {
            EXPECT_EQ(outcome.cube->getImageCount(), 0);
        }
        // No driver is started when a type is not supported, so not even the starting 0 is
        // emitted.
        EXPECT_TRUE(outcome.progress.isEmpty());
    }
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(ArithmeticRunTest, MissingOperandsAreRefusedNotTakenForTheConstantZero)
{
    const KcCubeCPtr good = cubeOf<quint16>(kSize, {1});
    struct Case {
        const char* what;
        std::function<KcProcCubeArithmetic*()> make;
        const char* line;
    };
    // The constructor that is called sets the mode, so a null second cube or spectrum is reported
    // in the terms of its own mode. The check comes before the result cube is made, hence none is
    // handed on.
    const Case cases[] = {
        {"no second cube", [&] { return new KcProcCubeArithmetic(good, 0, KArithmeticOp::Divide, KcCubeCPtr(), "Index"); },
         "Cube Arithmetic: Missing first or second cube"},
        {"no spectrum", [&] { return new KcProcCubeArithmetic(good, 0, KArithmeticOp::Add, KcSpectrumCPtr()); },
         "Cube Arithmetic: Missing cube or spectrum"},
        {"no first cube", [&] { return new KcProcCubeArithmetic(KcCubeCPtr(), 0, KArithmeticOp::Add, 1.0); },
         "Cube Arithmetic: Missing cube"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<KcProcCubeArithmetic> processor(c.make());
        const RunOutcome outcome = runProcessor(*processor);
        EXPECT_EQ(outcome.code, KErr::Failure);
        EXPECT_FALSE(outcome.cube);
        EXPECT_EQ(log.takeFailures(), QStringList{c.line});
    }
}

TEST_F(ArithmeticRunTest, AbortBeforeTheStartIsKept)
{
    const KcCubeCPtr source = cubeOf<quint16>(kSize, {1, 2});
    KcProcCubeArithmetic processor(source, 0, KArithmeticOp::Add, 1.0);
    // Starting the processor must not clear the flag. The run ends before a result cube exists or
    // a driver emits its first progress.
    processor.slotAbort();
    const RunOutcome outcome = runProcessor(processor);
    EXPECT_EQ(outcome.code, KErr::Aborted);
    EXPECT_FALSE(outcome.cube);
    EXPECT_TRUE(outcome.progress.isEmpty());
}

TEST_F(ArithmeticRunTest, DriverFailureHandsOnThePartlyFilledCube)
{
    // The third plane lacks the wavelength, so the run fails with two planes done. The cube is
    // still delivered beside the error code, so receivers must look at the code and not take a
    // cube as a sign of success.
    const KcCubeCPtr source = cubeOf<float>(kSize, {1, 2, 3}, {wavelength(1), wavelength(2), {}});
    auto spectrum = spectrumOf({{1, 1}}, "Wavelength");
    KcProcCubeArithmetic processor(source, 3, KArithmeticOp::Add, spectrum);
    const RunOutcome outcome = runProcessor(processor);
    EXPECT_EQ(outcome.code, KErr::Failure);
    ASSERT_TRUE(outcome.cube);
    EXPECT_EQ(outcome.cube->getImageCount(), 2);
    EXPECT_EQ(log.takeFailures().size(), 2);
}

TEST_F(ArithmeticRunTest, DeletingARunningProcessorStopsItBeforeItsOperandsGo)
{
    const QSize size(8, 8);
    auto source = QSharedPointer<KcCubeT<float>>::create();
    for (int p = 0; p < 4; ++p)
        source->appendImage(imageOf<float>(size, QVector<double>(size.width() * size.height(), p)));
    // A weak reference lets the test see when the operand is released without keeping it alive
    // itself.
    QWeakPointer<const KcCube> watch = KcCubeCPtr(source).toWeakRef();

    auto* processor = new KcProcCubeArithmetic(source, 3, KArithmeticOp::Power, 1.5);
    source.reset(); // the processor holds the only reference now
    SignalRecorder recorder(processor);
    // The run is held after its first plane (its second progress) until the deletion asks it to
    // stop, so that it is still going, its operands in use, when the processor is deleted.
    std::atomic<int> progressSeen{0};
    // The worker sets this and the test's thread reads it, so it is atomic. Both flags are
    // captured by reference and must outlive the run, which the deletion below brings to its end.
    std::atomic<bool> held{false};
    QObject::connect(
        processor, &KcProcessor::sigProgress, processor,
        [processor, &progressSeen, &held](double) {
            // The first progress is the driver's starting 0 and the second follows plane 0. Later
            // calls return at once, so the run is held a single time.
            if (++progressSeen != 2)
                return;
            held = true;
            QElapsedTimer waited;
            waited.start();
            // The direct connection makes this loop block the worker itself. The time limit keeps
            // the test from hanging if the abort request never comes.
            while (!processor->isAbortRequested() && waited.elapsed() < testsupport::kGenerousWaitMs)
                QThread::msleep(1);
        },
        Qt::DirectConnection);
    processor->start();
    // The deletion must wait until the worker is known to be inside the hold. Deleting earlier
    // could stop the run before its first plane and would not test a run in progress.
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.load(); }, testsupport::kGenerousWaitMs));
    // Deletion raises the abort flag, which frees the held worker, and returns after the run has
    // ended. That is why the done signal can be checked directly on the next line without waiting.
    delete processor;
    EXPECT_EQ(recorder.done(), 1);
    EXPECT_EQ(recorder.doneResult(), KErr::Aborted);
    // The processor held the last strong reference, so a null weak reference shows that the source
    // went with it.
    EXPECT_TRUE(watch.isNull());
}

} // namespace

// ---------------------------------------------------------------------------------------
// Concatenation.

namespace {

QVector<double> planeWavelengths(const KcCube& cube)
{
    QVector<double> values;
    for (int p = 0; p < cube.getImageCount(); ++p) {
        // Starts at -1, which is none of the wavelengths used here, so a plane whose value was not
        // read stands out in the comparison.
        double w = -1.0;
        cube.getImageInfoDouble(p, "Wavelength", w, true);
        values.append(w);
    }
    return values;
}

TEST_F(ArithmeticDriverTest, ConcatenationAppendsTheFirstCubeThenTheSecondInOrder)
{
    const auto first = sourceWithHistory<float>({1.5, 2.5, 3.5}, {wavelength(500), wavelength(510), wavelength(520)});
    auto second = cubeOf<quint16>(kSize, {7, 8}, {wavelength(505), wavelength(500)});
    // The second cube gets a different gain and path so that anything copied from it would show in
    // the result.
    second->setInfoValue("Camera/Gain", 99);
    second->setFilePath("/elsewhere/second.h5");
    KcCubeT<double> result;
    ASSERT_EQ((processor.concatenateCubes<float, quint16, double>(first.data(), second.data(), &result)), KErr::Ok);

    EXPECT_EQ(firstPixels(&result), (QVector<double>{1.5, 2.5, 3.5, 7, 8}));
    EXPECT_EQ(planeWavelengths(result), (QVector<double>{500, 510, 520, 505, 500}));
    // Progress counts both cubes as one run of 3 + 2 = 5 planes, so it goes on from 0.4 to 0.6
    // where the second cube begins instead of starting over.
    EXPECT_EQ(recorder.progressValues(), (QVector<double>{0, 0, 0.2, 0.4, 0.6, 0.8, 1}));
    // The first cube's metadata and path, nothing of the second's, no history entry of its own.
    EXPECT_EQ(result.getInfoMap(), first->getInfoMap());
    EXPECT_EQ(result.getFullPath(), QString("/data/run/source.h5"));
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(ArithmeticDriverTest, ConcatenationConvertsEveryPlaneAsDuplicateDoes)
{
    const struct {
        const char* what;
        QVector<double> pixels;
        Expected expected[4];
    } cases[] = {
        // An int plane into each type: -1 and 65536.
        {"int", {-1, 65536, 7, 0}, {{65535, -1, -1.0f, -1.0}, {0, 65536, 65536.0f, 65536.0}, {7, 7, 7.0f, 7.0},
                                    {0, 0, 0.0f, 0.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plane = cubeOf<qint32>(QSize(4, 1), {});
        plane->appendImage(imageOf<qint32>(QSize(4, 1), c.pixels));
        // The filled plane is given as the first operand in two of the calls below and as the
        // second in the other two, so conversion is exercised on both sides. An empty cube has no
        // plane size to disagree with, so the pairing is accepted.
        const auto empty = QSharedPointer<KcCubeT<qint32>>::create();
        KcCubeT<quint16> u16;
        KcCubeT<qint32> i32;
        KcCubeT<float> f32;
        KcCubeT<double> f64;
        ASSERT_EQ((processor.concatenateCubes<qint32, qint32, quint16>(plane.data(), empty.data(), &u16)), KErr::Ok);
        ASSERT_EQ((processor.concatenateCubes<qint32, qint32, qint32>(empty.data(), plane.data(), &i32)), KErr::Ok);
        ASSERT_EQ((processor.concatenateCubes<qint32, qint32, float>(plane.data(), empty.data(), &f32)), KErr::Ok);
        ASSERT_EQ((processor.concatenateCubes<qint32, qint32, double>(empty.data(), plane.data(), &f64)), KErr::Ok);
        for (int k = 0; k < c.pixels.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(samePixel(planeOf<quint16>(&u16, 0).value(k), c.expected[k].u16));
            EXPECT_TRUE(samePixel(planeOf<qint32>(&i32, 0).value(k), c.expected[k].i32));
            EXPECT_TRUE(samePixel(planeOf<float>(&f32, 0).value(k), c.expected[k].f32));
            EXPECT_TRUE(samePixel(planeOf<double>(&f64, 0).value(k), c.expected[k].f64));
        }
    }

    // Floats below 1 become 0 in integer results; 1.0 becomes 1; NaN gives the 32-bit minimum.
    auto fractions = QSharedPointer<KcCubeT<float>>::create();
    fractions->appendImage(imageOf<float>(QSize(4, 1), {0.0, 0.999, 1.0, kNaN}));
    KcCubeT<qint32> truncated;
    ASSERT_EQ((processor.concatenateCubes<float, float, qint32>(fractions.data(), fractions.data(), &truncated)),
              KErr::Ok);
    EXPECT_EQ(truncated.getImageCount(), 2);
    // Plane 1 comes from the second operand, which here is the same cube as the first. Cutting
    // 0.999 down to 0 differs from the arithmetic operations, which round.
    EXPECT_EQ(planeOf<qint32>(&truncated, 1), (QVector<qint32>{0, 0, 1, INT_MIN}));
}

TEST_F(ArithmeticDriverTest, ConcatenationOfEmptyCubes)
{
    const auto empty = sourceWithHistory<quint16>({});
    // Both empty: the first cube's identity, no plane, the abort flag never read.
    processor.slotAbort();
    KcCubeT<quint16> none;
    // Success despite the raised flag, since the flag is read after a plane is appended and there
    // is none.
    ASSERT_EQ((processor.concatenateCubes<quint16, quint16, quint16>(empty.data(), empty.data(), &none)), KErr::Ok);
    EXPECT_EQ(none.getImageCount(), 0);
    EXPECT_EQ(none.getInfoMap().value("Camera/Gain"), QVariant(4));
    EXPECT_EQ(recorder.progressValues(), (QVector<double>{0, 1}));
}

TEST_F(ArithmeticDriverTest, ConcatenationProgressAndAbort)
{
    const auto empty = QSharedPointer<KcCubeT<quint16>>::create();
    const auto three = cubeOf<quint16>(kSize, {1, 2, 3});
    KcCubeT<quint16> second;
    ASSERT_EQ((processor.concatenateCubes<quint16, quint16, quint16>(empty.data(), three.data(), &second)), KErr::Ok);
    KcCubeT<quint16> firstOnly;
    ASSERT_EQ((processor.concatenateCubes<quint16, quint16, quint16>(three.data(), empty.data(), &firstOnly)),
              KErr::Ok);
    // An empty cube on either side adds nothing to the count, so both runs report thirds and the
    // recorder holds two equal groups of five values.
    EXPECT_EQ(recorder.progressValues(), (QVector<double>{0, 0, 1.0 / 3, 2.0 / 3, 1, 0, 0, 1.0 / 3, 2.0 / 3, 1}));
    EXPECT_EQ(firstPixels(&second), (QVector<double>{1, 2, 3}));

    // Abort while plane 2 of the first cube is converted: plane 2 is appended, then -1000.
    abortAtProgress(1.0 / 7);
    const auto five = cubeOf<quint16>(kSize, {1, 2, 3, 4, 5});
    const auto two = cubeOf<quint16>(kSize, {6, 7});
    KcCubeT<quint16> aborted;
    EXPECT_EQ((processor.concatenateCubes<quint16, quint16, quint16>(five.data(), two.data(), &aborted)),
              KErr::Aborted);
    EXPECT_EQ(firstPixels(&aborted), (QVector<double>{1, 2, 3}));
    // The two earlier runs left ten values in the recorder, so the aborted run begins at position
    // 10. It ends at 1 / 7 because the abort is noticed after plane 2 is appended and before its
    // progress is sent.
    EXPECT_EQ(recorder.progressValues().mid(10), (QVector<double>{0, 0, 1.0 / 7}));
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(ArithmeticDriverTest, ConcatenationRefusesPlanesOfAnotherSize)
{
    const auto first = sourceWithHistory<quint16>({1, 2});
    // Four pixels again but as 4 x 1 against 2 x 2, so the shape has to be compared and not the
    // pixel count.
    const auto other = cubeOf<quint16>(QSize(4, 1), {3});
    KcCubeT<quint16> result;
    EXPECT_EQ((processor.concatenateCubes<quint16, quint16, quint16>(first.data(), other.data(), &result)),
              KErr::Failure);
    EXPECT_EQ(log.takeFailures(), QStringList{"Cube Arithmetic: Cannot concatenate planes of different sizes"});
    // The sizes are compared before anything is appended, so the first cube's two planes are
    // missing too. The cube driver, by contrast, keeps the planes that came before a size
    // mismatch.
    EXPECT_EQ(result.getImageCount(), 0);
}

TEST_F(ArithmeticRunTest, ConcatenateRunsThroughTheCubeMode)
{
    const KcCubeCPtr first = cubeOf<quint16>(kSize, {1, 2});
    const KcCubeCPtr second = cubeOf<double>(kSize, {3.75});
    // The key may be null because concatenation pairs no planes and looks up no metadata.
    KcProcCubeArithmetic processor(first, KDataType::Int32, KArithmeticOp::Concatenate, second, QString());
    const RunOutcome outcome = runProcessor(processor);
    EXPECT_EQ(outcome.code, KErr::Ok);
    ASSERT_TRUE(outcome.cube);
    EXPECT_EQ(outcome.cube->getDataType(), KDataType::Int32);
    // The double 3.75 becomes 3 in the integer result, as conversion cuts off the fraction.
    EXPECT_EQ(firstPixels(outcome.cube.data()), (QVector<double>{1, 2, 3}));
    EXPECT_FALSE(outcome.cube->getInfoMap().contains("Processings/000/Name"));
    // The driver's own progress 0, then the concatenation's.
    EXPECT_EQ(outcome.progress, (QVector<double>{0, 0, 0, 1.0 / 3, 2.0 / 3, 1}));

    // An empty second cube never reaches the concatenation.
    const KcCubeCPtr empty = QSharedPointer<KcCubeT<quint16>>::create();
    // The cube driver turns down an empty second cube before it looks at the operation. Calling
    // the concatenation directly accepts one, so the two routes differ on this input.
    KcProcCubeArithmetic refused(first, KDataType::UInt16, KArithmeticOp::Concatenate, empty, QString());
    EXPECT_EQ(runProcessor(refused).code, KErr::Failure);
    EXPECT_EQ(log.takeFailures(), QStringList{"processCube : Empty second cube"});
}

} // namespace
