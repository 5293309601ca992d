/*
 * Checks how KcProcCubeRotate turns a cube by 0, 90, 180 or 270 degrees, with or without a flip,
 * and how it rewrites the cube's metadata to match. Most tests build a small cube, hand it to
 * rotateCube through the fixture's turn, and compare the result's info map with values worked out
 * by hand. The others drive the processor through runToEnd, with a SignalRecorder attached
 * beforehand to collect progress, descriptions, the result code and the finished cube. Together
 * they pin the result codes: 0 for success, -1 for a plane that cannot be turned, -3 for an
 * unknown pixel type and -1000 for an abort.
 */
#include "processor/cube/KcProcCubeRotate.h"

#include "ReductionTestSupport.h"

using filtertest::runToEnd;
using filtertest::SignalRecorder;
using namespace reductiontest;

namespace {

class KcProcCubeRotateTest : public filtertest::LogCaptureTest
{
protected:
    // Turns source with a default-constructed processor, as the calibrations do.
    template <typename T>
    QSharedPointer<KcCubeT<T>> turn(const KcCubeT<T>& source, int angle, bool flip, KError expected = 0)
    {
        // A new processor for each call, so no state from one turn can reach the next case of a
        // table.
        KcProcCubeRotate direct;
        auto result = QSharedPointer<KcCubeT<T>>::create();
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. The
        // result is therefore returned even when the code differs, and the caller's own checks
        // still run.
        EXPECT_EQ(direct.rotateCube<T>(source, *result, angle, flip), expected);
        return result;
    }
};

// The region of interest sits off centre so that mirrored edges give different numbers: across, 10
// lies before it and 100 - 10 - 40 = 50 after it; down, 20 lies above and 80 - 20 - 30 = 30 below.
// A swapped axis or a missed mirror therefore shows up in the expected start.
QMap<QString, QVariant> sensorGeometry()
{
    return {{"Camera/Binning", QVariantList {1, 2}},      {"Camera/CaptorSize", QVariantList {100, 80}},
            {"Camera/RoiStart", QVariantList {10, 20}},   {"Camera/RoiSize", QVariantList {40, 30}},
            {"Camera/Orientation", 0},                    {"Camera/VerticalFlip", 0},
            {"Camera/GradientOrientation", 90}};
}

// The geometry of the source above after each (angle, flip) pair, worked out by hand from
// where the turned planes put the region of interest on the turned detector.
TEST_F(KcProcCubeRotateTest, GeometryRulesForEachTurn)
{
    struct Case
    {
        int angle;
        bool flip;
        QVector<int> binning, captor, start, size;
        int orientation, verticalFlip, gradient;
    };
    // A quarter turn swaps the two entries of binning, detector size and region size, and mirrors
    // one coordinate of the start. For 90 degrees the new x is 80 - 20 - 30 = 30 and the new y is
    // the old x, 10. Adding the flip mirrors y on the turned detector, 100 high: 100 - 10 - 40 =
    // 50, hence {30, 50}. The gradient gains the angle, 90 + 90 = 180, and the flip leaves that
    // 180 alone.
    const Case cases[] = {
        {90, false, {2, 1}, {80, 100}, {30, 10}, {30, 40}, 90, 0, 180},
        {180, false, {1, 2}, {100, 80}, {50, 30}, {40, 30}, 180, 0, 270},
        {270, false, {2, 1}, {80, 100}, {20, 50}, {30, 40}, 270, 0, 0},
        {180, true, {1, 2}, {100, 80}, {50, 20}, {40, 30}, 180, 1, 90},
        {0, true, {1, 2}, {100, 80}, {10, 30}, {40, 30}, 0, 1, 270},
        {0, false, {1, 2}, {100, 80}, {10, 20}, {40, 30}, 0, 0, 90},
        // Quarter turns with a flip: the turn, then upside down.
        {90, true, {2, 1}, {80, 100}, {30, 50}, {30, 40}, 90, 1, 180},
        {270, true, {2, 1}, {80, 100}, {20, 10}, {30, 40}, 270, 1, 0},
    };
    auto source = numberedCube<float>(2, 5, 3, sensorGeometry());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << (c.flip ? " flip" : ""));
        auto result = turn(*source, c.angle, c.flip);
        EXPECT_EQ(intVector(*result, "Camera/Binning"), c.binning);
        EXPECT_EQ(intVector(*result, "Camera/CaptorSize"), c.captor);
        EXPECT_EQ(intVector(*result, "Camera/RoiStart"), c.start);
        EXPECT_EQ(intVector(*result, "Camera/RoiSize"), c.size);
        EXPECT_EQ(result->getInfoMap().value("Camera/Orientation"), QVariant(c.orientation));
        EXPECT_EQ(result->getInfoMap().value("Camera/VerticalFlip"), QVariant(c.verticalFlip));
        EXPECT_EQ(result->getInfoMap().value("Camera/GradientOrientation"), QVariant(c.gradient));
        // The source has no history, so the turn's own entry takes index 000. Angle and flip are
        // compared as text.
        const QMap<QString, QVariant> map = result->getInfoMap();
        EXPECT_EQ(map.value("Processings/000/Name").toString(), "Rotate");
        EXPECT_EQ(map.value("Processings/000/Angle").toString(), QString::number(c.angle));
        EXPECT_EQ(map.value("Processings/000/VerticalFlip").toString(), c.flip ? "True" : "False");
        // The planes are 5 wide and 3 high, so only the quarter turns exchange width and height.
        QSize size;
        ASSERT_EQ(result->getImageSize(0, size), 0);
        EXPECT_EQ(size, (c.angle == 90 || c.angle == 270) ? QSize(3, 5) : QSize(5, 3));
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty()); // every read is quiet
}

TEST_F(KcProcCubeRotateTest, OrientationsReducedBy360)
{
    struct Case
    {
        int orientation, gradient, angle;
        bool flip;
        int newOrientation, newGradient;
    };
    // The remainder keeps the sign of the sum, as % does in C++: -90 turned by 0 stays -90 and is
    // not brought to 270, while -450 + 90 = -360 gives 0. For the largest int, 2147483917 -
    // 5965233 * 360 = 37.
    const Case cases[] = {
        {270, 0, 180, false, 90, 180},
        {450, -90, 0, false, 90, -90},
        {-450, 720, 90, false, 0, 90},
        // Extreme ints are summed without overflow: 2147483917 % 360 and -2147483378 % 360.
        {2147483647, -2147483647 - 1, 270, false, 37, -218},
        // Calibration cubes are brought to gradient orientation 0.
        {0, 90, 270, false, 270, 0},
        {0, 180, 180, false, 180, 0},
        {0, 270, 90, false, 90, 0},
        // The flips change the gradient only for the matching orientations.
        {0, 45, 180, true, 180, 45},
        {0, 180, 180, true, 180, 0},
        {0, 90, 0, true, 0, 270},
        {0, 180, 0, true, 0, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orientation << " " << c.gradient << " by " << c.angle);
        auto source = numberedCube<quint16>(1, 2, 2,
                                            {{"Camera/Orientation", c.orientation},
                                             {"Camera/GradientOrientation", c.gradient}});
        auto result = turn(*source, c.angle, c.flip);
        EXPECT_EQ(result->getInfoMap().value("Camera/Orientation").toInt(), c.newOrientation);
        EXPECT_EQ(result->getInfoMap().value("Camera/GradientOrientation").toInt(), c.newGradient);
    }
}

TEST_F(KcProcCubeRotateTest, MissingAndPartialGeometry)
{
    {
        // Absent orientation and gradient count as 0, so both become 90 and are written, as is the
        // flip. Vectors and axis keys the source lacks must not be created.
        SCOPED_TRACE("no geometry");
        auto result = turn(*numberedCube<qint32>(1, 3, 2), 90, false);
        const QMap<QString, QVariant> map = result->getInfoMap();
        EXPECT_EQ(map.value("Camera/Orientation"), QVariant(90));
        EXPECT_EQ(map.value("Camera/GradientOrientation"), QVariant(90));
        EXPECT_EQ(map.value("Camera/VerticalFlip"), QVariant(0));
        for (const char* key : {"Camera/Binning", "Camera/CaptorSize", "Camera/RoiStart", "Camera/RoiSize",
                                   "Camera/XAxis/Coefs", "Camera/YAxis/Name"})
            EXPECT_FALSE(map.contains(key)) << key;
    }
    {
        // Mirroring the start needs the detector size, so without it the start stays {7, 9}.
        // Binning and region size need only a swap and still follow the quarter turn.
        SCOPED_TRACE("start without detector size");
        auto result = turn(*numberedCube<qint32>(1, 3, 2,
                                                 {{"Camera/RoiStart", QVariantList {7, 9}},
                                                  {"Camera/Binning", QVariantList {1, 4}},
                                                  {"Camera/RoiSize", QVariantList {30, 20}}}),
                           90, false);
        EXPECT_EQ(intVector(*result, "Camera/RoiStart"), (QVector<int> {7, 9}));
        EXPECT_EQ(intVector(*result, "Camera/Binning"), (QVector<int> {4, 1}));
        EXPECT_EQ(intVector(*result, "Camera/RoiSize"), (QVector<int> {20, 30}));
    }
    {
        // A vector of three entries, or text in place of a vector, has no pair to swap. The value
        // stays as copied and the turn still returns 0.
        SCOPED_TRACE("malformed vectors kept as copied");
        auto result = turn(*numberedCube<qint32>(1, 3, 2,
                                                 {{"Camera/Binning", QVariantList {1, 2, 3}},
                                                  {"Camera/CaptorSize", "wide"}}),
                           270, false);
        EXPECT_EQ(intVector(*result, "Camera/Binning"), (QVector<int> {1, 2, 3}));
        EXPECT_EQ(result->getInfoMap().value("Camera/CaptorSize").toString(), "wide");
    }
}

TEST_F(KcProcCubeRotateTest, AxisCalibrationsFollowThePixelOrder)
{
    struct Case
    {
        int angle;
        bool flip;
        QMap<QString, QVariant> expected; // the six axis keys after the turn; absent ones removed
    };
    // The coefficients run from the constant upwards: p(x) = 400 + 0.5x. On 1024 columns the
    // reflection is p(1023 - x) = 400 + 511.5 - 0.5x, which gives {911.5, -0.5}. These values are
    // exact in binary, so the doubles can be compared for equality.
    const QVariantList xCoefs {400.0, 0.5};
    const QVariantList mirrored {911.5, -0.5}; // p(1023 - x)
    // Turning clockwise by 90 makes column x into row x, so the X calibration moves to the Y axis
    // unchanged. By 270 the columns become rows in reverse order, so it moves and is reflected. A
    // flip at 0 reverses only the rows and leaves X alone, whereas 180 with a flip reverses only
    // the columns.
    const Case cases[] = {
        {180, true, {{"Camera/XAxis/Name", "Wavelength"}, {"Camera/XAxis/Unit", "nm"}, {"Camera/XAxis/Coefs", mirrored}}},
        {90, false, {{"Camera/YAxis/Name", "Wavelength"}, {"Camera/YAxis/Unit", "nm"}, {"Camera/YAxis/Coefs", xCoefs}}},
        {270, false, {{"Camera/YAxis/Name", "Wavelength"}, {"Camera/YAxis/Unit", "nm"}, {"Camera/YAxis/Coefs", mirrored}}},
        {180, false, {{"Camera/XAxis/Name", "Wavelength"}, {"Camera/XAxis/Unit", "nm"}, {"Camera/XAxis/Coefs", mirrored}}},
        {0, true, {{"Camera/XAxis/Name", "Wavelength"}, {"Camera/XAxis/Unit", "nm"}, {"Camera/XAxis/Coefs", xCoefs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << (c.flip ? " flip" : ""));
        auto source = numberedCube<quint16>(1, 4, 2,
                                            {{"Camera/CaptorSize", QVariantList {1024, 256}},
                                             {"Camera/XAxis/Name", "Wavelength"},
                                             {"Camera/XAxis/Unit", "nm"},
                                             {"Camera/XAxis/Coefs", xCoefs}});
        auto result = turn(*source, c.angle, c.flip);
        QMap<QString, QVariant> axes;
        const QMap<QString, QVariant> map = result->getInfoMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (it.key().startsWith("Camera/XAxis") || it.key().startsWith("Camera/YAxis"))
                axes.insert(it.key(), it.value());
        // Comparing the key lists first proves that a quarter turn also removes the old X axis
        // keys. QMap returns its keys sorted, so the order of insertion does not matter.
        ASSERT_EQ(axes.keys(), c.expected.keys());
        for (const QString& key : axes.keys()) {
            if (key.endsWith("Coefs")) {
                QVector<double> want;
                for (const QVariant& v : c.expected[key].toList())
                    want.append(v.toDouble());
                EXPECT_EQ(doubleVector(*result, key), want);
            }
            else
                EXPECT_EQ(axes[key].toString(), c.expected[key].toString());
        }
    }
    // Without a detector size the first plane's size is the reference: a Y axis over 2 rows,
    // flipped upside down, is reflected about row 1.
    auto source = numberedCube<double>(1, 4, 2, {{"Camera/YAxis/Coefs", QVariantList {10.0, 2.0}}});
    // With two rows the reflection is p(1 - y) = 10 + 2(1 - y) = 12 - 2y.
    auto result = turn(*source, 0, true);
    EXPECT_EQ(doubleVector(*result, "Camera/YAxis/Coefs"), (QVector<double> {12.0, -2.0}));
}

TEST_F(KcProcCubeRotateTest, GratingSlopesNegatedByTheFlips)
{
    auto source = makeCube<float>(3, 2, 2, [](int, int, int) { return 1; },
                                  {{"Grating/2/Calibration/Slope", QVariantList {0.01, -0.002}}});
    // Two planes share grating 2, so its slopes must be negated once per grating and not once per
    // plane: a second negation would restore 0.01. Grating 5 has no slopes in the source, and
    // after a flip its key exists with an empty list.
    const int ids[] = {2, 2, 5};
    for (int p = 0; p < 3; ++p)
        source->setImageInfoInt(p, "GratingID", ids[p]);
    for (const auto& turnCase : {std::make_pair(180, true), std::make_pair(0, true)}) {
        auto result = turn(*source, turnCase.first, turnCase.second);
        EXPECT_EQ(doubleVector(*result, "Grating/2/Calibration/Slope"), (QVector<double> {-0.01, 0.002}));
        EXPECT_TRUE(result->getInfoMap().contains("Grating/5/Calibration/Slope"));
        EXPECT_TRUE(doubleVector(*result, "Grating/5/Calibration/Slope").isEmpty());
    }
    // A plain quarter turn leaves the slopes as they are and adds no key for grating 5.
    auto turned = turn(*source, 90, false);
    EXPECT_EQ(doubleVector(*turned, "Grating/2/Calibration/Slope"), (QVector<double> {0.01, -0.002}));
    EXPECT_FALSE(turned->getInfoMap().contains("Grating/5/Calibration/Slope"));
}

TEST_F(KcProcCubeRotateTest, PlanesTurnedWithTheirMetadataThroughTheThread)
{
    auto source = numberedCube<double>(4, 3, 2, sensorGeometry());
    KcProcCubeRotate processor(source, 90, false);
    SignalRecorder recorder(&processor);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    EXPECT_EQ(recorder.doneResult(), 0);
    EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Rotate Operation"});
    // The first 0 marks the start. Then p / 4 is reported for each of the four planes, which gives
    // the second 0, and 1 closes the run.
    EXPECT_EQ(recorder.progressValues(), (QVector<double> {0, 0, 0.25, 0.5, 0.75, 1}));
    const KcCubeT<double>* result = as<double>(recorder.doneCube());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getFullPath(), "/data/cubes/sample.h5");
    ASSERT_EQ(result->getImageCount(), 4);
    for (int p = 0; p < 4; ++p) {
        QVector<double> pixels;
        result->getImageData(p, pixels);
        // Rows (0, 1, 2), (10, 11, 12) turned clockwise: (10, 0), (11, 1), (12, 2).
        const double b = 1000.0 * p;
        EXPECT_EQ(pixels, (QVector<double> {b + 10, b, b + 11, b + 1, b + 12, b + 2}));
        // Starts at 0, a value no plane expects, so a read that fills nothing fails the comparison
        // even for plane 0, where 500 is due.
        double wavelength = 0;
        result->getImageInfoDouble(p, "Wavelength", wavelength);
        EXPECT_EQ(wavelength, 500.0 + 10 * p);
    }
}

TEST_F(KcProcCubeRotateTest, CubeWithoutPlanesAndOtherAngles)
{
    // With no planes to turn, the metadata is still rewritten and the history entry added: the
    // start becomes {20, 50}, as for the 270 degree turn of a filled cube. Progress holds just the
    // opening 0 and the closing 1.
    auto empty = numberedCube<quint16>(0, 0, 0, sensorGeometry());
    KcProcCubeRotate processor(empty, 270, false);
    SignalRecorder recorder(&processor);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    EXPECT_EQ(recorder.doneResult(), 0);
    EXPECT_EQ(recorder.progressValues(), (QVector<double> {0, 1}));
    ASSERT_TRUE(recorder.doneCube());
    EXPECT_TRUE(recorder.doneCube()->isEmpty());
    EXPECT_EQ(intVector(*recorder.doneCube(), "Camera/RoiStart"), (QVector<int> {20, 50}));
    EXPECT_EQ(recorder.doneCube()->getInfoMap().value("Processings/000/Name").toString(), "Rotate");

    // An angle outside the four writes back the three int keys and nothing else.
    auto odd = turn(*numberedCube<quint16>(1, 3, 2, sensorGeometry()), 45, false);
    EXPECT_EQ(intVector(*odd, "Camera/RoiStart"), (QVector<int> {10, 20}));
    EXPECT_EQ(intVector(*odd, "Camera/Binning"), (QVector<int> {1, 2}));
    EXPECT_EQ(odd->getInfoMap().value("Camera/GradientOrientation").toInt(), 90);
    EXPECT_EQ(odd->getInfoMap().value("Processings/000/Angle").toString(), "45");
}

TEST_F(KcProcCubeRotateTest, UnknownPixelTypeAndAbort)
{
    {
        // The failure is reported through the normal end signal, with a null cube. The description
        // is sent all the same.
        KcProcCubeRotate processor(cubeOfUnknownType(), 90, false);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -3);
        EXPECT_FALSE(recorder.doneCube());
        EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Rotate Operation"});
    }
    auto source = numberedCube<float>(10, 4, 3, sensorGeometry());
    {
        KcProcCubeRotate processor(source, 180, false);
        SignalRecorder recorder(&processor);
        // The abort is requested before the run begins and must still hold once it starts, so no
        // plane is turned.
        processor.slotAbort();
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1000);
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
    }
    {
        KcProcCubeRotate processor(source, 180, false);
        SignalRecorder recorder(&processor);
        // An abort during the run keeps the finished planes, here 4 of 10, and still delivers the
        // cube. Its info map equals the source's because the map has been copied by then, while
        // the geometry rewrite has not yet taken place.
        abortAtProgress(&processor, 0.2);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1000);
        ASSERT_TRUE(recorder.doneCube());
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 4);
        EXPECT_EQ(recorder.doneCube()->getInfoMap(), source->getInfoMap()); // no rewrite, no entry
    }
}

} // namespace

namespace {

// A plane whose pixels do not fill its size is refused, never read past its end: the turn
// fails with -1, after the planes before it, without the geometry or the history entry.
TEST_F(KcProcCubeRotateTest, PlaneWhosePixelsDoNotFillItsSizeFails)
{
    auto source = numberedCube<qint32>(2, 3, 2, sensorGeometry());
    // The cube accepts this plane of 3 pixels for a size of 3 x 2, so the mismatch comes to light
    // only when the plane is turned.
    source->appendImage(KcImageT<qint32>({1, 2, 3}, KcImageInfo(QSize(3, 2), {})));
    turn(*source, 90, false, -1);
    // The log is read before the direct call below, so the list holds the messages of a single
    // turn: first the plane's own, then the one for the cube.
    EXPECT_EQ(capture.takeFailures(),
              (QStringList {"rotateImage : 3 pixels do not fill an image of 3 x 2", "Cube Rotation: Failure to process image"}));
    auto result = QSharedPointer<KcCubeT<qint32>>::create();
    KcProcCubeRotate direct;
    EXPECT_EQ(direct.rotateCube<qint32>(*source, *result, 180, false), -1);
    // The two good planes stay in the result, so a caller has to go by the return code and not by
    // whether the cube holds images.
    EXPECT_EQ(result->getImageCount(), 2);
    EXPECT_EQ(result->getInfoMap(), source->getInfoMap());
}

} // namespace
