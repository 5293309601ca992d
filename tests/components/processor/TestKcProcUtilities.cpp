/*
 * Checks how a wavelength is computed from a cube's metadata, how the grating and camera settings
 * behind it are read, how the plane nearest to given targets is found, and how a bad pixel is
 * rebuilt from its neighbours. The cubes are small and synthetic; their pixel values matter to the
 * repair tests, the rest work on metadata keys. The cube and image functions return 0 or a
 * negative code and deliver results through a pointer, so the checks cover both the code and what
 * a failure leaves behind. Several tests edit one cube step by step, so a later expectation
 * depends on the edits above it.
 */
#include "processor/KcProcUtilities.h"

#include "components/processor/SpectraTestSupport.h"
#include "description/KcAbstractFilter.h"

#include <gtest/gtest.h>

namespace {

using spectratest::intList;
using spectratest::LogCapture;
using spectratest::makeCube;
using spectratest::variantList;

TEST(FilterTypeNames, NamesAndCodes)
{
    EXPECT_EQ(KcAbstractFilter::typeToString(2), "Broadband");
    EXPECT_EQ(KcAbstractFilter::typeToString(5), QString());
    EXPECT_EQ(KcAbstractFilter::typeToString(-1), QString());
    bool ok = false;
    EXPECT_EQ(KcAbstractFilter::typeFromString("Static Filter", &ok), 3);
    EXPECT_TRUE(ok);
    // The match is case sensitive. A failed lookup returns 0, which is also the code of
    // "Transmission", so a caller has to look at ok to tell the two apart.
    EXPECT_EQ(KcAbstractFilter::typeFromString("reflexion", &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(KcAbstractFilter::typeFromString("", &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(KcAbstractFilter::typeFromString("Transmission", &ok), 0);
    EXPECT_TRUE(ok);

    KcFilterRegistration registration;
    registration.scaleHorizontal = {1.0, 0.5};
    KcAbstractFilter filter("G1", 2.5, registration, FilterReflexion);
    EXPECT_EQ(filter.getName(), "G1");
    EXPECT_EQ(filter.getType(), 1);
    EXPECT_EQ(filter.getFwhm(), 2.5);
    // The registration comes back as a value: writing to the copy's vector must not rescale the
    // filter it was taken from.
    KcFilterRegistration copy = filter.getRegistration();
    copy.scaleHorizontal[0] = 9.0;
    EXPECT_EQ(filter.getRegistration().scaleHorizontal, (QVector<double>{1.0, 0.5}));
}

// A cube of 2 planes of 100 x 100 with a grating "1" and a 100 x 100 camera of 6.5 um pixels.
QSharedPointer<KcCubeT<quint16>> gratingCube(const QString& type, bool withWavelength = true)
{
    auto cube = makeCube<quint16>(100, 100, 2, [](int, int, int) { return 0; }, [withWavelength](int) {
        // With a stage offset of 0 and the beam on the left, the angle of 150 makes 180 - 150 = 30
        // degrees at the grating. The GratingID picks the "Grating/1/..." keys set below.
        QMap<QString, QVariant> m{{"GratingID", "1"}, {"Angle", 150.0}};
        if (withWavelength)
            m.insert("Wavelength", 500.0);
        return m;
    });
    cube->setInfoString("Grating/1/Type", type);
    cube->setInfoDouble("Grating/1/Calibration/Period", 1000.0);
    cube->setInfoDouble("Grating/1/Calibration/StageOffset", 0.0);
    cube->setInfoDouble("Grating/1/Calibration/FocalLengthUm", 50000.0);
    cube->setInfoString("Grating/1/BeamSide", "Left");
    cube->setInfoDouble("Grating/1/MinWavelength", 400.0);
    cube->setInfoDouble("Grating/1/MaxWavelength", 800.0);
    cube->setInfoDouble("Camera/PixelSizeNm", 6500.0);
    cube->setInfoValue("Camera/CaptorSize", intList({100, 100}));
    cube->setInfoValue("Camera/Binning", intList({1, 1}));
    cube->setInfoValue("Camera/RoiStart", intList({0, 0}));
    return cube;
}

TEST(Wavelength, AxisPolynomialWithBinningAndRegionOfInterest)
{
    auto cube = makeCube<quint16>(4, 4, 1, [](int, int, int) { return 0; });
    cube->setInfoString("Camera/XAxis/Name", "Wavelength");
    cube->setInfoValue("Camera/XAxis/Coefs", variantList({400, 0.5}));
    cube->setInfoValue("Camera/Binning", intList({2, 2}));
    cube->setInfoValue("Camera/RoiStart", intList({10, 0}));
    double wl = 0;
    // The polynomial takes the captor pixel, not the image column: 2 * 3 + 10 = 16, and 400 + 0.5
    // * 16 = 408. The region's start is added unbinned; scaling it too would give 2 * (3 + 10) =
    // 26 and 413.
    ASSERT_EQ(computeWavelength(cube.data(), 0, 3, 1, &wl), 0);
    EXPECT_DOUBLE_EQ(wl, 408.0);

    // Lists of another length than 2, empty ones included, give binning 1 and start 0.
    cube->setInfoValue("Camera/Binning", QVariantList());
    cube->setInfoValue("Camera/RoiStart", intList({10, 0, 5}));
    // With both fallbacks the captor pixel is 1 * 3 + 0 = 3, so 400 + 0.5 * 3 = 401.5. This
    // leniency belongs to the axis polynomial; getCameraGeometry refuses a binning list of three.
    ASSERT_EQ(computeWavelength(cube.data(), 0, 3, 1, &wl), 0);
    EXPECT_DOUBLE_EQ(wl, 401.5);

    // The Y axis when the X axis is not the wavelength.
    cube->setInfoString("Camera/XAxis/Name", "X-Position");
    cube->setInfoString("Camera/YAxis/Name", "Wavelength");
    cube->setInfoValue("Camera/YAxis/Coefs", variantList({100, 2}));
    cube->setInfoValue("Camera/RoiStart", intList({0, 7}));
    ASSERT_EQ(computeWavelength(cube.data(), 0, 3, 1, &wl), 0);
    EXPECT_DOUBLE_EQ(wl, 100 + 2 * (1 + 7));

    cube->setInfoString("Camera/YAxis/Name", "Energy");
    // A value no earlier step produced, so the check after the failed call shows that the output
    // was left alone.
    wl = -1;
    EXPECT_EQ(computeWavelength(cube.data(), 0, 3, 1, &wl), -6);
    EXPECT_EQ(wl, -1);
}

// "Broadband" is a valid filter type name, yet no wavelength can be computed for it as a grating.
// The call fails with -6, leaves the output untouched and names the type in one warning.
TEST(Wavelength, UnknownGratingTypeIsLogged)
{
    LogCapture log;
    auto cube = gratingCube("Broadband");
    double wl = -1;
    EXPECT_EQ(computeWavelength(cube.data(), 0, 60, 50, &wl), -6);
    EXPECT_EQ(wl, -1);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN computeWavelength : Unknown grating type (Broadband)."});
}

TEST(Wavelength, TransmissionGrating)
{
    auto cube = gratingCube("Transmission");
    double wl = 0;
    // u = 60 - 50 + 0.5 = 10.5, v = 0.5; alpha = 30 degrees; K = 6.5 / 50000.
    ASSERT_EQ(computeWavelength(cube.data(), 0, 60, 50, &wl), 0);
    EXPECT_NEAR(wl, 1002.363315538572, 1e-9);

    // Slope and curve at the image's wavelength, focal length corrected, factor 1.5.
    cube->setInfoValue("Grating/1/Calibration/Slope", variantList({0.01}));
    cube->setInfoValue("Grating/1/Calibration/Curve", variantList({0.001}));
    cube->setInfoDouble("Grating/1/Calibration/FocalLengthCoef", 0.001);
    cube->setInfoDouble("Grating/1/Calibration/Factor", 1.5);
    // The focal length is corrected by the distance of the image's 500 from the middle of 400 to
    // 800: 50000 * (1 + 0.001 * (500 - 600)) = 45000. Slope and curve reduce u to 10.5 - 0.01 *
    // 0.5 - 0.001 * 0.5 * 0.5 = 10.49475. The grating formula then gives 1002.6245, and the factor
    // 1.5 scales that to 1503.9367.
    ASSERT_EQ(computeWavelength(cube.data(), 1, 60, 50, &wl), 0);
    EXPECT_NEAR(wl, 1503.9367173736168, 1e-9);

    // Gradient orientation 90 exchanges the axes; 45 counts as 0.
    cube->setInfoDouble("Grating/1/Calibration/FocalLengthCoef", 0.0);
    cube->setInfoDouble("Grating/1/Calibration/Factor", 1.0);
    cube->setInfoInt("Camera/GradientOrientation", 90);
    // The row now runs along the dispersion, so u starts from 50 - 50 + 0.5 = 0.5 instead of 10.5.
    // That leaves the result close to 2 * 1000 * sin(30 degrees) = 1000.
    ASSERT_EQ(computeWavelength(cube.data(), 0, 60, 50, &wl), 0);
    EXPECT_NEAR(wl, 1000.111399109215, 1e-9);

    cube->setInfoValue("Grating/1/Calibration/Slope", QVariantList());
    cube->setInfoValue("Grating/1/Calibration/Curve", QVariantList());
    cube->setInfoInt("Camera/GradientOrientation", 45);
    // Empty slope and curve lists count as no correction, so the first result of this test comes
    // back exactly.
    ASSERT_EQ(computeWavelength(cube.data(), 0, 60, 50, &wl), 0);
    EXPECT_NEAR(wl, 1002.363315538572, 1e-9);

    // No period: -6.
    cube->removeInfo("Grating/1/Calibration/Period");
    EXPECT_EQ(computeWavelength(cube.data(), 0, 60, 50, &wl), -6);
}

// The focal correction needs the image's own wavelength. Without it the call still succeeds, using
// the plain focal length, and must give the same value as a grating that has no coefficient.
TEST(Wavelength, TransmissionWithoutImageWavelengthDropsTheFocalCorrection)
{
    auto cube = gratingCube("Transmission", false);
    cube->setInfoDouble("Grating/1/Calibration/FocalLengthCoef", 0.5); // would change F a lot
    double wl = 0;
    ASSERT_EQ(computeWavelength(cube.data(), 0, 60, 50, &wl), 0);
    EXPECT_NEAR(wl, 1002.363315538572, 1e-9);
}

TEST(Wavelength, ReflexionGratingOnTheRightSide)
{
    auto cube = makeCube<quint16>(100, 100, 1, [](int, int, int) { return 0; },
                                  [](int) { return QMap<QString, QVariant>{{"GratingID", "7"}, {"Angle", 100.0}}; });
    cube->setInfoString("Grating/7/Type", "Reflexion");
    cube->setInfoDouble("Grating/7/Calibration/StageOffset", 0.0);
    cube->setInfoDouble("Grating/7/Calibration/FocalLengthUm", 50000.0);
    cube->setInfoString("Grating/7/BeamSide", "Right");
    cube->setInfoValue("Grating/7/Calibration/BraggCoefficients", variantList({0, 10}));
    cube->setInfoValue("Grating/7/Calibration/Slope", variantList({0, 1e-5})); // taken at the first-pass wavelength
    cube->setInfoValue("Grating/7/Calibration/Curve", variantList({0.001}));
    cube->setInfoDouble("Camera/PixelSizeNm", 6500.0);
    cube->setInfoValue("Camera/CaptorSize", intList({100, 100}));
    cube->setInfoValue("Camera/Binning", intList({1, 1}));
    cube->setInfoValue("Camera/RoiStart", intList({0, 0}));
    double wl = 0;
    // On the right side the angle is negated: -(180 - 100) = -80 degrees, and the pixel's offset
    // moves it further down. The first pass gives about 10 * -80.0782 = -800.782, which makes the
    // slope 1e-5 * -800.782 = -0.0080078. The second pass uses u = 10.5 + 0.0080078 * 0.5 - 0.001
    // * 0.25 = 10.50375 and ends at -800.78237. The negative wavelength simply follows from these
    // coefficients.
    ASSERT_EQ(computeWavelength(cube.data(), 0, 60, 50, &wl), 0);
    EXPECT_NEAR(wl, -800.7823665122899, 1e-9);

    // A reflexion grating gets its wavelength from this polynomial in the angle and needs no
    // period, which this cube indeed lacks. An empty polynomial is therefore an error, unlike an
    // empty slope or curve.
    cube->setInfoValue("Grating/7/Calibration/BraggCoefficients", QVariantList());
    EXPECT_EQ(computeWavelength(cube.data(), 0, 60, 50, &wl), -6);
}

// Separates optional settings, which are replaced when absent (bound 0, factor 1, coefficient 0),
// from required ones, whose absence fails the call.
TEST(GratingParameters, ReplacementsAndFailures)
{
    auto cube = gratingCube("Transmission");
    cube->setInfoDouble("Grating/1/Calibration/FocalLengthCoef", 0.25);
    cube->removeInfo("Grating/1/MinWavelength");
    KcGratingParameters p;
    ASSERT_EQ(getGratingParameters(cube.data(), 0, &p), 0);
    EXPECT_EQ(p.minWavelength, 0.0);
    EXPECT_EQ(p.maxWavelength, 800.0);
    EXPECT_EQ(p.focalLengthCoef, 0.0); // a missing bound drops the coefficient
    EXPECT_EQ(p.offset, 0.0);
    EXPECT_EQ(p.factor, 1.0);
    EXPECT_TRUE(p.beamSideLeft);
    EXPECT_TRUE(p.braggCoefficients.isEmpty());

    // The side is matched by its exact spelling; another case is refused rather than taken as one
    // of the two sides.
    cube->setInfoString("Grating/1/BeamSide", "left");
    EXPECT_EQ(getGratingParameters(cube.data(), 0, &p), -6);
    cube->setInfoString("Grating/1/BeamSide", "Right");
    ASSERT_EQ(getGratingParameters(cube.data(), 0, &p), 0);
    EXPECT_FALSE(p.beamSideLeft);

    cube->removeInfo("Grating/1/Calibration/StageOffset");
    EXPECT_EQ(getGratingParameters(cube.data(), 0, &p), -2);
    // The stage offset is still missing here, so -4 instead of -2 shows that a bad image index is
    // reported ahead of it.
    EXPECT_EQ(getGratingParameters(cube.data(), 5, &p), -4); // no such image
}

TEST(CameraGeometry, ListsAndPixelSize)
{
    auto cube = gratingCube("Transmission");
    cube->setInfoValue("Camera/PixelSizeNm", variantList({3200, 3300}));
    cube->setInfoValue("Camera/Binning", intList({2, 4}));
    KcCameraGeometry g;
    g.gradientOrientation = 180;
    ASSERT_EQ(getCameraGeometry(cube.data(), &g), 0);
    // Of a list of pixel sizes the first entry is used; the 3300 is dropped.
    EXPECT_EQ(g.pixelSizeNm, 3200);
    EXPECT_EQ(g.binningX, 2);
    EXPECT_EQ(g.binningY, 4);
    EXPECT_EQ(g.captorWidth, 100);
    EXPECT_EQ(g.gradientOrientation, 180); // not in the metadata: left as it was

    cube->setInfoValue("Camera/PixelSizeNm", QVariantList());
    EXPECT_EQ(getCameraGeometry(cube.data(), &g), -6);

    // Fields are filled as they are read: the captor size before the bad binning list.
    cube->setInfoDouble("Camera/PixelSizeNm", 1000);
    cube->setInfoValue("Camera/CaptorSize", intList({640, 480}));
    cube->setInfoValue("Camera/Binning", intList({1, 1, 1}));
    // A fresh structure, because g still holds values from the successful read and could not show
    // which fields this failing call filled. After a failure the structure may be partly filled
    // and should not be used.
    KcCameraGeometry h;
    EXPECT_EQ(getCameraGeometry(cube.data(), &h), -6);
    EXPECT_EQ(h.pixelSizeNm, 1000);
    EXPECT_EQ(h.captorWidth, 640);
    EXPECT_EQ(h.binningX, 1);
    EXPECT_EQ(h.roiStartX, 0);
}

// Planes are compared by their distance to the target, and a later plane must be strictly nearer
// to win. For 600, 500, 560, 540 and a target of 550 the distances are 50, 50, 10, 10, so index 2
// wins over index 3.
TEST(NearestImage, KeyByKeyEarliestWins)
{
    auto values = [](std::initializer_list<double> l) { return QVector<double>(l); };
    const struct
    {
        QVector<double> planes; // one key
        double target;
        int expected;
    } oneKey[] = {
        {values({540, 560, 550.5}), 550, 2},
        {values({549, 551}), 550, 0},
        {values({550}), 550, 0},
        {values({600, 500, 560, 540}), 550, 2},
    };
    for (const auto& c : oneKey) {
        const QVector<double> planes = c.planes;
        auto cube = makeCube<float>(1, 1, planes.size(), [](int, int, int) { return 0; },
                                    [planes](int p) { return QMap<QString, QVariant>{{"Wavelength", planes[p]}}; });
        int index = 0;
        ASSERT_EQ(findNearestImage(cube.data(), {"Wavelength"}, {c.target}, &index), 0);
        EXPECT_EQ(index, c.expected) << c.target;
    }

    // Two keys: the grating decides first, the wavelength among equal gratings.
    const QVector<QPair<double, double>> planes{{1, 550}, {2, 551}, {2, 549.5}, {2, 549.5}};
    auto cube = makeCube<quint16>(1, 1, planes.size(), [](int, int, int) { return 0; }, [planes](int p) {
        return QMap<QString, QVariant>{{"GratingID", planes[p].first}, {"Wavelength", planes[p].second}};
    });
    int index = 0;
    // Plane 0 matches the wavelength exactly but is out by 1 in the grating, so it loses at the
    // first key. Planes 1 to 3 are then 1, 0.5 and 0.5 away from 550, and the earlier of the equal
    // two is kept.
    ASSERT_EQ(findNearestImage(cube.data(), {"GratingID", "Wavelength"}, {2, 550}, &index), 0);
    EXPECT_EQ(index, 2);
}

TEST(NearestImage, FailuresLeaveTheIndex)
{
    LogCapture log;
    auto cube = makeCube<quint16>(1, 1, 2, [](int, int, int) { return 0; },
                                  [](int p) { return p == 0 ? QMap<QString, QVariant>{{"Wavelength", 1.0}} : QMap<QString, QVariant>{}; });
    int index = 7;
    // One key with two targets: the lists must have the same length.
    EXPECT_EQ(findNearestImage(cube.data(), {"Wavelength"}, {1.0, 2.0}, &index), -6);
    EXPECT_EQ(index, 7);
    // Plane 1 has no "Wavelength", and that fails the whole search even though plane 0 could have
    // been chosen.
    EXPECT_NE(findNearestImage(cube.data(), {"Wavelength"}, {5.0}, &index), 0);
    EXPECT_EQ(index, 7);
    EXPECT_FALSE(log.takeLines().isEmpty()); // the reader is not silent
    KcCubeT<quint16> empty;
    // An empty cube counts as success but writes no index. A caller must set the index beforehand
    // or check the image count, as 0 alone does not prove that a plane was found.
    EXPECT_EQ(findNearestImage(&empty, {"Wavelength"}, {5.0}, &index), 0);
    EXPECT_EQ(index, 7);
}

// The replacement is the sorted neighbour at rank n / 2 in whole numbers: rank 1 of 3, 2 of 5, 4
// of 8. For an even count that is the upper of the two middle values, not their mean.
TEST(FixBadPixel, MedianOfTheNeighboursInside)
{
    // 3 x 3 image 1..9 (row order), the pixel to fix set to 100.
    const struct
    {
        QPoint at;
        double expected;
    } cases[] = {
        {{0, 0}, 4},  // neighbours 5, 2, 4 -> sorted 2 4 5, rank 1
        {{1, 0}, 4},  // neighbours 6, 3, 5, 4, 1 -> 1 3 4 5 6, rank 2
        {{1, 1}, 6},  // 8 neighbours 1..9 without 5 -> rank 4: 6
        {{2, 2}, 6},  // 6, 8, 5 -> 5 6 8
    };
    for (const auto& c : cases) {
        // Rebuilt for each case, since the repair writes into the image.
        QVector<quint16> pixels{1, 2, 3, 4, 5, 6, 7, 8, 9};
        // The outlier would show up if the pixel counted as its own neighbour: at (0, 0), 2 4 5
        // 100 has 5 at rank 2, not the expected 4.
        pixels[c.at.x() + 3 * c.at.y()] = 100;
        KcImageT<quint16> image = spectratest::makeImage(3, 3, pixels);
        ASSERT_EQ(fixBadPixel(&image, c.at), 0);
        double v = 0;
        image.getPixel(c.at.x(), c.at.y(), v);
        EXPECT_EQ(v, c.expected) << c.at.x() << "," << c.at.y();
    }
}

// Both refusals return -5, so the warning text is what tells a position outside the image from a
// pixel without neighbours.
TEST(FixBadPixel, RefusesPositionsOutsideAndLonelyPixels)
{
    LogCapture log;
    KcImageT<float> image = spectratest::makeImage<float>(2, 2, {1, 2, 3, 4});
    for (QPoint p : {QPoint(-1, 0), QPoint(2, 0), QPoint(0, 2), QPoint(0, -1)}) {
        EXPECT_EQ(fixBadPixel(&image, p), -5);
        // Taking the lines also empties the capture, which is why each position finds exactly one.
        EXPECT_EQ(log.takeLines(), QStringList{"WRN Invalid pixel position"});
    }
    KcImageT<float> one = spectratest::makeImage<float>(1, 1, {5});
    EXPECT_EQ(fixBadPixel(&one, QPoint(0, 0)), -5);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN No neighbors to fix bad pixel"});
}

TEST(FixBadPixel, CubeOverloadRepairsACopyOfEveryPlane)
{
    auto cube = makeCube<qint32>(3, 1, 2, [](int p, int x, int) { return x == 1 ? 1000 : 10 * (p + 1) + x; });
    cube->setInfoString("Cube/Name", "flat");
    cube->setFilePath("/tmp/some/cube.h5");
    KcCubePtr out;
    // The planes are repaired one by one from their own pixels: 10 and 12 in plane 0, 20 and 22 in
    // plane 1. With two neighbours, rank 2 / 2 = 1 picks the larger.
    ASSERT_EQ(fixBadPixel(cube.data(), 1, 0, &out), 0);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->getImageCount(), 2);
    EXPECT_EQ(out->getDataType(), 1);
    double v = 0;
    out->getPixel(0, 1, 0, v);
    EXPECT_EQ(v, 12); // neighbours 10 and 12: rank 1
    out->getPixel(1, 1, 0, v);
    EXPECT_EQ(v, 22);
    cube->getPixel(0, 1, 0, v);
    EXPECT_EQ(v, 1000); // the source is unchanged
    EXPECT_EQ(out->getFullPath(), "/tmp/some/cube.h5");
    QString name;
    EXPECT_EQ(out->getInfoString("Cube/Name", name), 0);
    EXPECT_EQ(name, "flat");

    LogCapture log;
    KcCubePtr partial;
    // Column 5 lies outside the width of 3. The output pointer is set all the same, to a cube
    // without planes, so callers must test the return code and not the pointer.
    EXPECT_EQ(fixBadPixel(cube.data(), 5, 0, &partial), -5);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->getImageCount(), 0);
}

} // namespace
