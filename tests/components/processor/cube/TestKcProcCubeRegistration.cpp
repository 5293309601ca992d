/*
 * Checks how stored registration parameters become a resampled cube, from the lowest step up to
 * the whole run. Polynomials in the cube's info map give one set of parameters per plane, each
 * output pixel is mapped back into its source plane and sampled bilinearly there, and
 * applyRegistration collects the planes in a destination that must start empty. The fill value is
 * state of the processor: applyRegistration sets it, and samples outside a plane return it
 * afterwards. Logged failures stay in the capture until they are taken, so one left behind would
 * show up in a later check.
 */
#include "processor/cube/KcProcCubeRegistration.h"

#include "RegistrationTestSupport.h"

#include "util/KParallelBlocks.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

using filtertest::makeImage;
using filtertest::runToEnd;
using filtertest::SignalRecorder;
using namespace reductiontest;
using namespace registrationtest;

namespace {

// Registration lists of grating "G1": translation x 3 + 0.01 lambda, translation y -2,
// scaling as given (absent when empty).
QMap<QString, QVariant> gratingInfo(const QVariantList& scalingX, const QVariantList& scalingY, bool withScaling = true)
{
    // Coefficients come in ascending powers of the wavelength, so at 500 Translation_X gives 3 +
    // 0.01 * 500 = 8. The keys contain the grating's name, which is how a plane's GratingID
    // selects its lists.
    QMap<QString, QVariant> info {{"Grating/G1/Registration/Translation_X", QVariantList {3.0, 0.01}},
                                  {"Grating/G1/Registration/Translation_Y", QVariantList {-2.0}}};
    // Leaving the keys out differs from passing empty lists: an empty list evaluates to scale 1,
    // while a missing key is a failure as soon as scaling is on.
    if (withScaling) {
        info.insert("Grating/G1/Registration/Scaling_X", scalingX);
        info.insert("Grating/G1/Registration/Scaling_Y", scalingY);
    }
    return info;
}

TEST_F(KcProcCubeRegistrationTest, TransformationVectorFromPolynomialsAndGeometry)
{
    struct Case
    {
        const char* name;
        int width;
        QMap<QString, QVariant> info;
        bool scaling;
        KError result;
        QVector<double> first; // tx, ty, sx, sy of plane 0 (wavelength 500)
        QString message;
    };
    // A constant translation keeps the wavelength out of this case, so the result depends on the
    // geometry alone. The offset is scaled and then taken back out, so it cancels at scale 1: for
    // y, ((0 - 508) + 508) / 2 = 0.
    QMap<QString, QVariant> binned = gratingInfo({1.01}, {});
    binned["Grating/G1/Registration/Translation_X"] = QVariantList {3.0};
    binned["Grating/G1/Registration/Translation_Y"] = QVariantList {};
    binned["Camera/PixelSizeNm"] = 5.5;
    binned["Camera/CaptorSize"] = QVariantList {2048, 1024};
    binned["Camera/Binning"] = QVariantList {2, 2};
    binned["Camera/RoiStart"] = QVariantList {100, 0};
    // One bad axis is enough for a refusal; the second factor stays valid.
    QMap<QString, QVariant> binningZero = binned;
    binningZero["Camera/Binning"] = QVariantList {0, 2};
    // The 6 x 4 sensor equals the plane at binning 1, so OX = -0 - (6 - 6) / 2 = 0 and OY is 0 as
    // well. Without an offset, the scales 1.5 and 2 leave the translations at 8 and -2.
    QMap<QString, QVariant> fullFrame = gratingInfo({1.5}, {2.0});
    fullFrame["Camera/PixelSizeNm"] = 5.5;
    fullFrame["Camera/CaptorSize"] = QVariantList {6, 4};
    fullFrame["Camera/Binning"] = QVariantList {1, 1};
    fullFrame["Camera/RoiStart"] = QVariantList {0, 0};
    const QVector<Case> cases {
        // No camera keys: the polynomial values unchanged; an empty scaling list is 1.
        {"no geometry", 6, gratingInfo({1.02}, {}), true, 0, {8.0, -2.0, 1.02, 1.0}, {}},
        {"full frame", 6, fullFrame, true, 0, {8.0, -2.0, 1.5, 2.0}, {}},
        // OX = -100 - (2048 - 2 * 512) / 2 = -612: ((3 - 612 * 1.01) + 612) / 2 = -1.56;
        // OY = -(1024 - 2 * 4) / 2 = -508 with an empty (zero) translation list and scale 1.
        {"binned roi", 512, binned, true, 0, {-1.56, 0.0, 1.01, 1.0}, {}},
        {"scaling off needs no scaling keys", 6, gratingInfo({}, {}, false), false, 0, {8.0, -2.0, 1.0, 1.0}, {}},
        {"scaling on without scaling keys", 6, gratingInfo({}, {}, false), true, -1, {},
         "Info key: Grating/G1/Registration/Scaling_X not found"},
        {"binning 0 refused", 512, binningZero, false, -1, {},
         "getTransformationVector : Binning (0 x 2) should be >= 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cube = numberedCube<float>(2, c.width, 4, c.info);
        setGrating(*cube, "G1");
        KcProcCubeRegistration processor(cube, 2, c.scaling);
        QVector<t_RegistrationParams> vector;
        EXPECT_EQ(processor.getTransformationVector(cube.data(), &vector, c.scaling), c.result);
        if (c.result == 0) {
            // The vector must hold one entry per plane. Only plane 0 is compared, because the
            // expected numbers are worked out for its wavelength.
            ASSERT_EQ(vector.size(), 2);
            const t_RegistrationParams p = vector.at(0);
            // The binned translation subtracts and adds numbers around 600 before halving, so it
            // carries some rounding error. The scales are constants from the lists and are held to
            // a tighter bound.
            EXPECT_NEAR(p.translationX, c.first[0], 1e-12);
            EXPECT_NEAR(p.translationY, c.first[1], 1e-12);
            EXPECT_DOUBLE_EQ(p.scalingX, c.first[2]);
            EXPECT_DOUBLE_EQ(p.scalingY, c.first[3]);
            EXPECT_TRUE(capture.takeFailures().isEmpty());
        } else {
            EXPECT_EQ(capture.takeFailures(), QStringList {c.message});
        }
    }
}

TEST_F(KcProcCubeRegistrationTest, TransformationVectorReadFailures)
{
    // An empty cube reads nothing.
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, true);
    // Success is expected although scaling is on and no key exists, because without planes nothing
    // is looked up.
    KcCubeT<float> empty;
    QVector<t_RegistrationParams> vector;
    EXPECT_EQ(processor.getTransformationVector(&empty, &vector, true), 0);
    EXPECT_TRUE(vector.isEmpty());
    EXPECT_TRUE(capture.takeFailures().isEmpty());

    // A plane without "GratingID" passes the reader's code on; a grating without lists gives -1
    // after the planes before it.
    auto cube = numberedCube<quint16>(3, 4, 4, gratingInfo({}, {}));
    // Plane 2 gets no GratingID. The first call stops before it, at plane 1, whose grating G2 has
    // no lists; the second call, with plane 1 set to G1, fails at plane 2.
    cube->setImageInfoString(0, "GratingID", "G1");
    cube->setImageInfoString(1, "GratingID", "G2");
    EXPECT_EQ(processor.getTransformationVector(cube.data(), &vector, false), -1);
    // Parameters read before the failure stay in the vector, so its content means nothing until
    // the result code has been checked.
    EXPECT_EQ(vector.size(), 1);
    EXPECT_EQ(capture.takeFailures(), QStringList {"Info key: Grating/G2/Registration/Translation_X not found"});
    cube->setImageInfoString(1, "GratingID", "G1");
    // Emptied so that the size below counts the second call alone.
    vector.clear();
    // Only the sign is checked, since the value is whatever code the reader returned.
    EXPECT_LT(processor.getTransformationVector(cube.data(), &vector, false), 0);
    EXPECT_EQ(vector.size(), 2);
    EXPECT_EQ(capture.takeFailures().size(), 1);
}

TEST_F(KcProcCubeRegistrationTest, BilinearSamplingAtTheEdges)
{
    // 5 x 3 plane, pixel (c, r) = 100 + c + 10 r; the fill value of a new processor is 0.
    const KcImageT<float> plane = filtertest::makeImageFrom<float>(5, 3, [](int c, int r) { return 100 + c + 10 * r; });
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    struct Case
    {
        double x, y, expected;
    };
    // The slack past the last column and row is tiny and depends on the other coordinate. With y
    // whole, x may exceed 4 by 5e-7 but not by 2e-6; with x whole, y may exceed 2 by 5e-8 but not
    // by 5e-7, yet at x = 0.5 that same 5e-7 passes. Below 0 there is no slack. NaN, infinity and
    // values past the int range must give the fill value instead of being turned into an index.
    const QVector<Case> cases {
        {0, 0, 100},          {4, 2, 124},        {1.5, 0.5, 106.5},     {4 + 5e-7, 0, 104},
        {4 + 2e-6, 0, 0},     {0, 2 + 5e-8, 120}, {0, 2 + 5e-7, 0},      {0.5, 2 + 5e-7, 120.5},
        {3.5, 1.5, 118.5},    {4.5, 0, 0},        {-0.1, 0, 0},          {0, -1e-9, 0},
        {kNaN, 0, 0},         {0, kInf, 0},       {3e9, 0, 0},           {0, 2147483647.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("x %1 y %2").arg(c.x).arg(c.y).toStdString());
        // A position within the slack returns the edge pixel itself: 4 + 5e-7 must give 104, and
        // 104.0000005 would fail.
        EXPECT_DOUBLE_EQ(processor.interpolateBilinear(plane, c.x, c.y), c.expected);
    }
}

TEST_F(KcProcCubeRegistrationTest, TransformImageTranslatesAndScalesAboutTheCentre)
{
    const KcImageT<float> row = makeImage<float>(5, 1, {10, 20, 30, 40, 50}, {{"Key", 7}});
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    struct Case
    {
        t_RegistrationParams params;
        QVector<float> expected;
    };
    // Output column c reads x = (c - 2) / sx + 2 - tx. A translation of 0.5 reads -0.5, 0.5, 1.5
    // and so on, giving fill, 15, 25; scale 2 reads 1, 1.5, 2, 2.5, 3, giving 20 to 40. Scale 0
    // leads to infinities, and to NaN at the centre, which count as outside, so the call still
    // succeeds.
    const QVector<Case> cases {
        {{0, 0, 1, 1}, {10, 20, 30, 40, 50}},  {{1, 0, 1, 1}, {0, 10, 20, 30, 40}},
        {{-1, 0, 1, 1}, {20, 30, 40, 50, 0}},  {{0.5, 0, 1, 1}, {0, 15, 25, 35, 45}},
        {{-0.5, 0, 1, 1}, {15, 25, 35, 45, 0}}, {{0, 0, 2, 1}, {20, 25, 30, 35, 40}},
        {{0, 0, 0.5, 1}, {0, 10, 30, 50, 0}},  {{0, 0, 0, 1}, {0, 0, 0, 0, 0}},
        {{0, 0, 1, kNaN}, {0, 0, 0, 0, 0}},    {{0, 1, 1, 1}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        KcImageT<float> out;
        // Metadata already on the output must disappear: the result carries the source's map and
        // nothing else.
        out.setImageInfoInt("Old", 1);
        EXPECT_EQ(processor.transformImage(c.params, row, out), 0);
        EXPECT_EQ(out.getData(), c.expected);
        EXPECT_EQ(out.getSize(), QSize(5, 1));
        EXPECT_EQ(out.getImageInfoMap(), (QMap<QString, QVariant> {{"Key", 7}}));
    }
}

TEST_F(KcProcCubeRegistrationTest, TransformImageConvertsByThePixelRules)
{
    // Default parameters are the identity, so only the conversion is at work. Fractions are cut
    // towards zero. A 16-bit result keeps the low 16 bits, so -1 gives 65535 and 65537.5 gives 1,
    // but values beyond the 32-bit range give 0. A 32-bit result stops at the integer limits
    // instead. NaN gives 0 in both.
    const KcImageT<double> row = makeImage<double>(7, 1, {-1.0, 2.9, -0.5, 65537.5, kNaN, 1e20, -3e9});
    KcProcCubeRegistration processor(KcCubeCPtr(), 0, false);
    KcImageT<quint16> u16;
    processor.transformImage(t_RegistrationParams(), row, u16);
    EXPECT_EQ(u16.getData(), (QVector<quint16> {65535, 2, 0, 1, 0, 0, 0}));
    KcImageT<qint32> i32;
    processor.transformImage(t_RegistrationParams(), row, i32);
    EXPECT_EQ(i32.getData(), (QVector<qint32> {-1, 2, 0, 65537, 0, INT_MAX, INT_MIN}));
}

TEST_F(KcProcCubeRegistrationTest, ApplyRegistrationBuildsTheCubeWithTheFirstPlaneMeanAsFill)
{
    // Plane p: 1 + c + 2 r + 10 p on 2 x 2, so plane 0 holds 1, 2, 3, 4 (mean 2.5).
    auto source =
        makeCube<float>(4, 2, 2, [](int p, int c, int r) { return 1 + c + 2 * r + 10 * p; }, {{"Cube", "info"}});
    // A value already present on the source plane; the destination must show the applied shift of
    // 1 instead.
    source->setImageInfoDouble(1, "Translation_X", 99.0);
    QVector<t_RegistrationParams> vector(4);
    vector[1].translationX = 1; // column 0 takes the fill value
    vector[2].translationY = -1; // row 1 takes the fill value
    KcProcCubeRegistration processor(source, 1, false);
    KcCubeT<qint32> destination;
    SignalRecorder recorder(&processor);
    EXPECT_EQ(processor.applyRegistration(*source, vector, destination), 0);
    // Progress p / n is reported before each plane, so applyRegistration ends at 0.75 here and
    // leaves the final 1 to its caller.
    EXPECT_EQ(recorder.progressValues(), (QVector<double> {0, 0.25, 0.5, 0.75}));
    EXPECT_DOUBLE_EQ(processor.getFillValue(), 2.5);
    EXPECT_EQ(destination.getInfoMap(), source->getInfoMap());
    EXPECT_EQ(destination.getFullPath(), "/data/cubes/sample.h5");
    ASSERT_EQ(destination.getImageCount(), 4);
    // Plane 1 holds 11 to 14 and moves right, which gives fill, 11, fill, 13. Plane 2 holds 21 to
    // 24 and moves up, so its first row shows 23 and 24. In an integer cube the fill value 2.5 is
    // cut to 2.
    const QVector<QVector<qint32>> expected {{1, 2, 3, 4}, {2, 11, 2, 13}, {23, 24, 2, 2}, {31, 32, 33, 34}};
    for (int p = 0; p < 4; ++p) {
        QVector<qint32> data;
        destination.getImageData(p, data);
        EXPECT_EQ(data, expected[p]) << p;
        double tx = 0, ty = 0, wavelength = 0;
        destination.getImageInfoDouble(p, "Translation_X", tx);
        destination.getImageInfoDouble(p, "Translation_Y", ty);
        destination.getImageInfoDouble(p, "Wavelength", wavelength);
        // The applied parameters are recorded on each plane beside its own keys, which must
        // survive, as Wavelength shows.
        EXPECT_EQ(tx, vector[p].translationX);
        EXPECT_EQ(ty, vector[p].translationY);
        EXPECT_EQ(wavelength, 500 + 10 * p);
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());

    // A float destination keeps the fractional fill value.
    KcCubeT<float> floats;
    EXPECT_EQ(processor.applyRegistration(*source, vector, floats), 0);
    QVector<float> plane1;
    floats.getImageData(1, plane1);
    EXPECT_EQ(plane1, (QVector<float> {2.5f, 11, 2.5f, 13}));
}

// Planes over a huge page are cut into slices and resampled in groups of planes: every pixel
// equals the bilinear sample of its own plane at its own position, and an abort seen before a
// plane keeps exactly the planes before it, wherever the groups end.
TEST_F(KcProcCubeRegistrationTest, LargePlanesInGroupsMatchTheSampleOfEveryPixel)
{
    const int w = 521, h = 520, n = 10; // 2.07 MiB of doubles per plane: two slices each
    auto source = makeCube<quint16>(n, w, h, [](int p, int c, int r) { return (c * 7 + r * 13 + p * 101) % 4099; });
    QVector<t_RegistrationParams> vector(n);
    // Translations run from -2.9 to 0.43 in x and from 1.3 to -0.59 in y, and the scales repeat
    // with periods 3 and 4. Two planes of one group therefore differ in their parameters, and
    // mixing them up would show as mismatches.
    for (int p = 0; p < n; ++p) {
        vector[p].translationX = 0.37 * p - 2.9;
        vector[p].translationY = 1.3 - 0.21 * p;
        vector[p].scalingX = 1.0 + 0.01 * (p % 3);
        vector[p].scalingY = 1.0 - 0.005 * (p % 4);
    }
    KcProcCubeRegistration processor(source, 3, false);
    KcCubeT<double> destination;
    ASSERT_EQ(processor.applyRegistration(*source, vector, destination), 0);
    ASSERT_EQ(destination.getImageCount(), n);
    // Scaling is about the middle of the pixel grid, (w - 1) / 2, here 260 and 259.5, and not
    // about w / 2.
    const double cx = (w - 1) * 0.5, cy = (h - 1) * 0.5;
    KcImageT<quint16> plane;
    for (int p = 0; p < n; ++p) {
        ASSERT_EQ(source->getImage(p, plane), 0);
        QVector<double> data;
        destination.getImageData(p, data);
        int mismatches = 0, outside = 0;
        for (int r = 0; r < h; r += 3) {
            // The comparison below is exact, so this has to follow the processor's order of
            // operations: subtract the centre, divide, add the centre, subtract the translation. A
            // regrouped formula could differ in the last bit.
            const double y = ((r - cy) / vector[p].scalingY + cy) - vector[p].translationY;
            for (int c = 0; c < w; ++c) {
                const double x = ((c - cx) / vector[p].scalingX + cx) - vector[p].translationX;
                // Relies on the fill value that applyRegistration left in this processor, so it
                // has to come after that call.
                const double expected = processor.interpolateBilinear(plane, x, y);
                // Mismatches are counted, not asserted one by one, because each plane compares 174
                // rows of 521 pixels.
                mismatches += data[c + r * w] != expected;
                outside += expected == processor.getFillValue();
            }
        }
        EXPECT_EQ(mismatches, 0) << p;
        EXPECT_GT(outside, 0) << p; // the edges are sampled outside the plane
    }

    KcProcCubeRegistration aborted(source, 3, false);
    // The abort arrives with progress 0.5, reported just before plane 5. That plane is still
    // completed, and the check before plane 6 returns -1000, which leaves planes 0 to 5.
    abortAtProgress(&aborted, 5.0 / n);
    KcCubeT<double> partial;
    EXPECT_EQ(aborted.applyRegistration(*source, vector, partial), -1000);
    ASSERT_EQ(partial.getImageCount(), 6);
    QVector<double> kept, full;
    partial.getImageData(5, kept);
    destination.getImageData(5, full);
    EXPECT_EQ(kept, full);
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRegistrationTest, ApplyRegistrationRefusals)
{
    auto source = numberedCube<float>(2, 2, 2);
    KcProcCubeRegistration processor(source, 2, false);
    // A full destination and a wrong vector: only the first failure is logged.
    KcCubeT<float> full;
    full.appendImage(makeImage<float>(1, 1, {1}));
    // Both arguments are wrong, as the vector has 3 entries for 2 planes. The destination is
    // checked first and ends the call.
    EXPECT_EQ(processor.applyRegistration(*source, QVector<t_RegistrationParams>(3), full), -1);
    EXPECT_EQ(capture.takeFailures(), QStringList {"registrationFromFile : Destination cube is not empty."});
    KcCubeT<float> empty;
    EXPECT_EQ(processor.applyRegistration(*source, QVector<t_RegistrationParams>(3), empty), -1);
    EXPECT_EQ(capture.takeFailures(),
              QStringList {"applyRegistration : Transformation vector doesn't have a correct size."});
    const QString log = capture.allLines().join('\n');
    // The fragments are matched literally, so changing the number or the component path logged
    // with either message fails here.
    EXPECT_TRUE(log.contains("|281|components/processor/cube/KcProcCubeRegistration"));
    EXPECT_TRUE(log.contains("|287|components/processor/cube/KcProcCubeRegistration"));
    EXPECT_EQ(empty.getImageCount(), 0);

    // A first plane whose mean is not finite is refused before anything is converted.
    for (const double bad : {kNaN, kInf}) {
        // Column 0 holds the bad value in both planes, so the mean of plane 0 is NaN or infinite.
        auto nanSource = makeCube<double>(2, 2, 1, [bad](int, int c, int) { return c == 0 ? bad : 1.0; });
        KcCubeT<quint16> out;
        EXPECT_EQ(processor.applyRegistration(*nanSource, QVector<t_RegistrationParams>(2), out), -1);
        EXPECT_EQ(out.getImageCount(), 0);
        EXPECT_EQ(capture.takeFailures(),
                  QStringList {"applyRegistration : Fill value (mean of the first image) is not a finite number."});
    }

    // An empty source copies the metadata only, without progress.
    KcCubeT<float> nothing;
    nothing.setInfoMap({{"A", 1}});
    nothing.setFilePath("/x/y.h5");
    KcCubeT<double> out;
    SignalRecorder recorder(&processor);
    // An empty vector fits a cube without planes, and no mean is taken, so neither refusal above
    // applies.
    EXPECT_EQ(processor.applyRegistration(nothing, {}, out), 0);
    EXPECT_EQ(out.getInfoMap(), nothing.getInfoMap());
    EXPECT_EQ(out.getFullPath(), "/x/y.h5");
    EXPECT_TRUE(recorder.progressValues().isEmpty());
}

TEST_F(KcProcCubeRegistrationTest, ApplyRegistrationStopsBeforeThePlaneAfterAnAbort)
{
    auto source = numberedCube<quint16>(5, 2, 2, {{"A", 1}});
    KcProcCubeRegistration processor(source, 0, false);
    abortAtProgress(&processor, 0.2);
    KcCubeT<quint16> destination;
    EXPECT_EQ(processor.applyRegistration(*source, QVector<t_RegistrationParams>(5), destination), -1000);
    EXPECT_EQ(destination.getImageCount(), 2);
    // The cube's info map is copied only after the last plane, so an aborted destination has
    // planes but no metadata.
    EXPECT_TRUE(destination.getInfoMap().isEmpty());
}

TEST_F(KcProcCubeRegistrationTest, RegistrationFromCubeParametersEndToEnd)
{
    for (const bool scaling : {true, false}) {
        SCOPED_TRACE(scaling);
        auto source = storedShiftCube(scaling);
        KcProcCubeRegistration processor(source, 3, scaling);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), 0);
        EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Cube Registration"});
        // The run adds the first 0 and the closing 1 around the 0, 1/3 and 2/3 that
        // applyRegistration reports.
        EXPECT_EQ(recorder.progressValues(), (QVector<double> {0, 0, 1.0 / 3, 2.0 / 3, 1}));
        const KcCubeT<double>* result = as<double>(recorder.doneCube());
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->getImageCount(), 3);
        const double fill = processor.getFillValue();
        EXPECT_DOUBLE_EQ(fill, 1 + 2.5 + 20); // mean of plane 0
        for (int p = 0; p < 3; ++p) {
            QVector<double> data;
            result->getImageData(p, data);
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 6; ++c) {
                    // Plane p is shifted by p columns and by -1 row, so output (c, r) shows source
                    // (c - p, r + 1). Only the left and bottom edges can fall outside, since c - p
                    // stays at most 5 and r + 1 at least 1.
                    const int sc = c - p, sr = r + 1;
                    const double expected = (sc >= 0 && sr < 5) ? 1 + sc + 10 * sr + 100 * p : fill;
                    EXPECT_NEAR(data[c + 6 * r], expected, 1e-9) << p << " " << c << " " << r;
                }
        }
        // The whole map is compared, so the source's own keys must survive and only these three
        // entries may be added.
        QMap<QString, QVariant> history = source->getInfoMap();
        history.insert("Processings/002/Name", "Registration");
        history.insert("Processings/002/Scaling", scaling ? "Enabled" : "Disabled");
        history.insert("Processings/002/Source", "From Cube Parameters");
        EXPECT_EQ(result->getInfoMap(), history);
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRegistrationTest, RunRefusalsAndAbort)
{
    struct Case
    {
        const char* name;
        KcCubeCPtr source;
        int outputType;
        bool abortFirst;
        KError result;
        bool nullCube;
    };
    KcCubeCPtr noParameters = numberedCube<float>(2, 3, 3);
    // An unsupported output type leaves no cube that could be created, so null is delivered. The
    // other failures deliver an empty cube of the requested type.
    const QVector<Case> cases {
        {"output type 4", storedShiftCube(false), 4, false, -3, true},
        {"output type -1", storedShiftCube(false), -1, false, -3, true},
        {"source of type 4", cubeOfUnknownType(), 2, false, -3, false},
        {"no parameters", noParameters, 2, false, -1, false},
        {"abort before start", storedShiftCube(false), 1, true, -1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcProcCubeRegistration processor(c.source, c.outputType, false);
        SignalRecorder recorder(&processor);
        // An abort requested before the start must still count once the run begins.
        if (c.abortFirst)
            processor.slotAbort();
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), c.result);
        // The description is sent in refused and aborted runs too.
        EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Cube Registration"});
        EXPECT_EQ(recorder.doneCube().isNull(), c.nullCube);
        if (!c.nullCube) {
            EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
            EXPECT_EQ(recorder.doneCube()->getDataType(), c.outputType);
            EXPECT_TRUE(recorder.doneCube()->getInfoMap().isEmpty());
        }
        // The messages are not compared here, only taken, so they do not pile up for the next
        // case.
        capture.takeFailures();
    }
}

} // namespace
