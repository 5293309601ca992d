/*
 * Builds small in-memory cubes of grating planes, resamples them onto a regular wavelength grid
 * and compares the outcome with values worked out by hand or by a second formula. The tests climb
 * through the computation: first the output grid and the choice of grating for each wavelength,
 * then the map giving each pixel's wavelength, then the cubic interpolation between planes, and
 * last the whole processor with its signals, estimate, refusals, memory limit and abort. Static
 * steps are called directly; whole runs go through a recorder that keeps the result code, the cube
 * and the progress. Failures are checked through the captured log as well as through return codes.
 */
#include "processor/cube/KcProcCubeRectify.h"

#include "GratingTestSupport.h"
#include "ReductionTestSupport.h"

#include <QtMath>

#include <cmath>
#include <memory>

using filtertest::runToEnd;
using filtertest::SignalRecorder;
using namespace reductiontest;

namespace {

// Supplies the log capture that the tests read through `capture`. Taking the failures also empties
// them, so a list compared inside a loop holds just what was logged since the previous take.
class KcProcCubeRectifyTest : public filtertest::LogCaptureTest
{
};

// Reflexion gratings of the kernel tests (GratingTestSupport.h); a 1 x 1 plane on a 2 x 2
// detector binned by 2 sits at the detector's centre, so its map is that wavelength exactly.
using gratingtest::angleFor;
using gratingtest::gratingKeys;

// The one binned pixel spans the whole detector: 0 (start) + 1 (half a bin) - 1 (half the
// detector) = 0 on both axes. With no distance from the centre, dispersion, slope and curve add
// nothing to the plane's wavelength.
QMap<QString, QVariant> centreCamera()
{
    return {{"Camera/PixelSizeNm", 6500.0},
            {"Camera/CaptorSize", QVariantList {2, 2}},
            {"Camera/Binning", QVariantList {2, 2}},
            {"Camera/RoiStart", QVariantList {0, 0}}};
}

// Equal limits give a grid of exactly one wavelength, which several tests use to question a single
// value.
QMap<QString, QVariant> range(double lower, double upper, double step)
{
    return {{"Cube/LowerWavelength", lower}, {"Cube/UpperWavelength", upper}, {"Cube/WavelengthStep", step}};
}

// On a duplicate key the later map wins, because insert() replaces the value already there. Put
// overrides last.
QMap<QString, QVariant> merged(std::initializer_list<QMap<QString, QVariant>> maps)
{
    QMap<QString, QVariant> out;
    for (const auto& m : maps)
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            out.insert(it.key(), it.value());
    return out;
}

// One source plane to build. The type of `id` matters, since a run hands it on to its output
// planes, so tests choose text or int on purpose. `values` holds the pixels row by row and needs
// width times height entries.
struct Plane
{
    QVariant id;
    double lambda;
    QVector<double> values;
};

// Builds a cube whose planes keep the order given, so a caller decides how they are stored. Each
// plane's angle is derived from its wavelength, which keeps the two consistent for the reflexion
// model. Values are cast to T, so fractions are cut off for integer types. The file path is fixed
// because a later test expects to find it on the output.
template <typename T>
QSharedPointer<KcCubeT<T>> gratingCube(int w, int h, const QVector<Plane>& planes, const QMap<QString, QVariant>& info)
{
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    for (const Plane& p : planes) {
        QVector<T> pixels;
        for (double v : p.values)
            pixels.append(static_cast<T>(v));
        KcImageT<T> image;
        image.setData(pixels, KcImageInfo(QSize(w, h), {{"GratingID", p.id},
                                                        {"Wavelength", p.lambda},
                                                        {"Angle", angleFor(p.lambda)}}));
        cube->appendImage(image);
    }
    cube->setInfoMap(info);
    cube->setFilePath("/data/cubes/grating.h5");
    return cube;
}

// Runs a processor to its end and hands back what its done signal carried. The cube may be null,
// as it is for an output type outside the known ones, so callers test it before use. The check is
// an EXPECT because gtest's ASSERT macros need a function returning void.
KcCubeCPtr runRectify(const KcCubeCPtr& source, int outputType, KError* result)
{
    KcProcCubeRectify processor(source, outputType);
    SignalRecorder recorder(&processor);
    EXPECT_TRUE(runToEnd(&processor, recorder));
    *result = recorder.doneResult();
    return recorder.doneCube();
}

// Turns a row-by-row index into x and y: index 4 at width 3 is x = 1, y = 1. The start value -999
// keeps a read that failed without writing from passing for 0, the value of a pixel without data.
double pixel(const KcCubeCPtr& cube, int plane, int index, int width)
{
    double v = -999;
    EXPECT_EQ(cube->getPixel(plane, index % width, index / width, v), 0);
    return v;
}

// A plane without a wavelength shows up as 0, so comparing the whole list also catches absent
// metadata.
QVector<double> planeWavelengths(const KcCubeCPtr& cube)
{
    QVector<double> out;
    for (int i = 0; i < cube->getImageCount(); ++i) {
        double w = 0;
        cube->getImageInfoDouble(i, "Wavelength", w);
        out.append(w);
    }
    return out;
}

// The cubic through (-1, a), (0, b), (1, c), (2, d) at t, written as Lagrange's form.
double cubic(double a, double b, double c, double d, double t)
{
    // The four weights add up to 1. At t = 0 only b remains and at t = 1 only c, so source planes
    // are reproduced exactly. Half way, at t = 0.5, the weights are -0.0625, 0.5625, 0.5625 and
    // -0.0625, so the result can leave the range of its inputs.
    return a * (t * (t - 1) * (t - 2)) / -6.0 + b * ((t + 1) * (t - 1) * (t - 2)) / 2.0
           + c * ((t + 1) * t * (t - 2)) / -2.0 + d * ((t + 1) * t * (t - 1)) / 6.0;
}

// ---------------------------------------------------------------------------------------------

TEST_F(KcProcCubeRectifyTest, OutputWavelengthGrid)
{
    struct Case
    {
        double lower, upper, step;
        int count;
        double last;
    };
    // An upper limit between two steps is not rounded up (705 ends at 700), yet 699.9995 still
    // admits 700, so the end has a small tolerance. Reversed limits give an empty grid, not an
    // error. The last case pins the rounding that builds up when 0.1 is added 3000 times;
    // computing 400 + 3000 * 0.1 instead would give 700 and fail the exact comparison.
    const Case cases[] = {{400, 700, 10, 31, 700}, {400, 705, 10, 31, 700}, {400, 699.9995, 10, 31, 700},
                          {700, 400, 10, 0, 0},    {400, 700, 0.1, 3001, 700.0000000000682}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upper);
        // A grating from 0 to 2000 nm covers the whole grid, so this part depends on the limits
        // and step alone.
        auto cube = gratingCube<float>(1, 1, {{"1", 500, {1}}},
                                       merged({range(c.lower, c.upper, c.step), gratingKeys("1", 0, 2000)}));
        QVector<double> grid;
        QVector<QString> gratings;
        ASSERT_EQ(KcProcCubeRectify::getOutputWavelengths<float>(cube.data(), grid, gratings), 0);
        ASSERT_EQ(grid.size(), c.count);
        EXPECT_EQ(gratings.size(), c.count);
        // The reversed range leaves the grid empty, and first() and last() must not be called on
        // an empty QVector.
        if (c.count > 0) {
            EXPECT_EQ(grid.first(), c.lower);
            EXPECT_EQ(grid.last(), c.last);
        }
    }
    // Adding a step of zero or less would never reach the upper limit, so such a step must be
    // refused with -1 and a single message.
    for (double step : {0.0, -5.0}) {
        auto cube = gratingCube<float>(1, 1, {{"1", 500, {1}}}, merged({range(400, 700, step), gratingKeys("1", 0, 2000)}));
        QVector<double> grid;
        QVector<QString> gratings;
        EXPECT_EQ(KcProcCubeRectify::getOutputWavelengths<float>(cube.data(), grid, gratings), -1);
        EXPECT_EQ(capture.takeFailures(), QStringList {"rectify : Non positive wavelength step."});
    }
    // The range is valid here but the cube has no grating keys: the grid cannot be given out
    // without the limits of the gratings.
    auto missing = gratingCube<float>(1, 1, {{"1", 500, {1}}}, range(400, 700, 10));
    QVector<double> grid;
    QVector<QString> gratings;
    EXPECT_EQ(KcProcCubeRectify::getOutputWavelengths<float>(missing.data(), grid, gratings), -1);
}

TEST_F(KcProcCubeRectifyTest, WavelengthsGoToTheGratingWhoseRangeHoldsThem)
{
    struct Case
    {
        const char* name;
        double lower1, upper1, lower2, upper2;
        QVector<double> wavelengths;
        QStringList expected;
    };
    // In the overlap, 940 lies 60 inside the first range and 40 inside the second, so it goes to
    // "1"; 960 is the reverse and goes to "2". The limit 1000 shared by the adjacent ranges goes
    // to the upper grating, whereas identical ranges leave all to "1". A wavelength in no range
    // gets an empty id.
    const Case cases[] = {
        {"adjacent", 400, 1000, 1000, 1700, {400, 700, 999, 1000, 1300, 1700}, {"1", "1", "1", "2", "2", "2"}},
        // Overlap 900 .. 1000: each wavelength to the range it lies deeper in.
        {"overlapping", 400, 1000, 900, 1700, {500, 899, 940, 960, 1000, 1200}, {"1", "1", "1", "2", "2", "2"}},
        {"outside", 400, 500, 600, 700, {300, 450, 550, 650, 800}, {"", "1", "", "2", ""}},
        {"same limits", 400, 700, 400, 700, {400, 550, 700}, {"1", "1", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<QString> got;
        // Each wavelength gets its own cube and a grid of one, so the answer for it cannot depend
        // on its neighbours. The size check shows that a wavelength outside the gratings still
        // keeps its place in the list.
        for (double w : c.wavelengths) {
            // Planes 1, 1, 2, 2, 1: each grating's limits are read once, at its first plane.
            auto cube = gratingCube<quint16>(1, 1,
                                             {{"1", 500, {1}}, {"1", 510, {1}}, {"2", 900, {1}}, {"2", 910, {1}},
                                              {"1", 520, {1}}},
                                             merged({range(w, w, 1), gratingKeys("1", c.lower1, c.upper1),
                                                     gratingKeys("2", c.lower2, c.upper2)}));
            QVector<double> grid;
            QVector<QString> gratings;
            ASSERT_EQ(KcProcCubeRectify::getOutputWavelengths<quint16>(cube.data(), grid, gratings), 0);
            ASSERT_EQ(gratings.size(), 1);
            got.append(gratings[0]);
        }
        EXPECT_EQ(QStringList(got.toList()), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Wavelength maps against the grating model written out pixel by pixel.

struct MapSetup
{
    // In degrees; 0, 90, 180 and 270 are the accepted values.
    int orientation;
    // Changes the sign of the reflexion model; the transmission model below does not use it.
    QString beamSide;
};

// Geometry and calibration with no convenient symmetry: the detector is not square, binning
// differs per axis, the region is off centre and each calibration term is nonzero. A swapped axis,
// a wrong sign or a dropped term therefore changes the expected values. The pixel size is given as
// a pair here and as a single number elsewhere, so both forms have to be read.
QMap<QString, QVariant> mapCubeInfo(const QString& type, const MapSetup& s)
{
    QMap<QString, QVariant> info = merged({gratingKeys("7", 450, 850, type),
                                           {{"Camera/PixelSizeNm", QVariantList {6500.0, 6500.0}},
                                            {"Camera/CaptorSize", QVariantList {16, 8}},
                                            {"Camera/Binning", QVariantList {2, 1}},
                                            {"Camera/RoiStart", QVariantList {4, 2}},
                                            {"Camera/GradientOrientation", s.orientation}}});
    info["Grating/7/BeamSide"] = s.beamSide;
    info["Grating/7/Calibration/Period"] = 833.0;
    info["Grating/7/Calibration/StageOffset"] = 1.5;
    info["Grating/7/Calibration/Offset"] = -0.25;
    info["Grating/7/Calibration/Factor"] = 1.1;
    info["Grating/7/Calibration/FocalLengthUm"] = 200.0;
    info["Grating/7/Calibration/FocalLengthCoef"] = 0.001;
    // Polynomial coefficients from the constant term up. At 620 nm the slope is 0.02 + 1e-5 * 620
    // = 0.0262, while the curve has a constant term only.
    info["Grating/7/Calibration/Slope"] = QVariantList {0.02, 1e-5};
    info["Grating/7/Calibration/Curve"] = QVariantList {0.001};
    info["Grating/7/Calibration/BraggCoefficients"] = QVariantList {500.0, 3.0, 0.01};
    return info;
}

// Model of one pixel: detector coordinates from the centre, the dispersion and cross
// coordinates of the orientation, the focal length at the plane's wavelength.
struct PixelModel
{
    // `along` runs in the direction of dispersion and `cross` at right angles to it, both in
    // unbinned detector pixels. `k` is pixel size over focal length, so k * along is the tangent
    // of the angle at which the pixel is seen.
    double along, cross, k;
};

// The region start counts unbinned pixels, and half a bin is added to reach the middle of the
// pixel. For column 0, row 0 this gives x = 4 + 0 + 1 - 8 = -3 and y = 2 + 0 + 0.5 - 4 = -1.5. An
// orientation of 90 turns that into along = -1.5, cross = 3, and 270 into the opposite signs.
PixelModel pixelModel(int col, int row, int orientation, double kScale)
{
    const double x = 4 + col * 2 + 1 - 8, y = 2 + row * 1 + 0.5 - 4;
    double along = x, cross = y;
    if (orientation == 90)
        along = y, cross = -x;
    if (orientation == 180)
        along = -x, cross = -y;
    if (orientation == 270)
        along = -y, cross = x;
    return {along, cross, kScale};
}

TEST_F(KcProcCubeRectifyTest, WavelengthMapsFollowTheGratingModel)
{
    // With these numbers the focal length is (1 - 0.03) * 200 = 194 um, as its coefficient acts on
    // the distance from 650 nm. Then k = 6.5 / 194, about 0.0335 per pixel, and the nominal angle
    // is 180 - 150 - 1.5 + 0.25 = 28.75 degrees.
    const double lambdaP = 620.0, angle = 150.0;
    const double focal = (1 + 0.001 * (lambdaP - 650.0)) * 200.0;
    const double k = 6500.0 * 0.001 / focal;
    const double nominal = 180.0 - angle - 1.5 - -0.25;
    const MapSetup setups[] = {{0, "Left"}, {90, "Left"}, {180, "Right"}, {270, "Right"}};
    for (const MapSetup& s : setups) {
        for (const QString type : {"Transmission", "Reflexion"}) {
            SCOPED_TRACE(QString("%1 %2 %3").arg(type).arg(s.orientation).arg(s.beamSide).toStdString());
            auto cube = QSharedPointer<KcCubeT<qint32>>::create();
            KcImageT<qint32> image;
            // The pixels can all be zero because a map depends on metadata only. The grating id is
            // the int 7 although the info keys contain it as text, so the lookup has to convert
            // it.
            image.setData(QVector<qint32>(6, 0),
                          KcImageInfo(QSize(3, 2), {{"GratingID", 7}, {"Wavelength", lambdaP}, {"Angle", angle}}));
            cube->appendImage(image);
            cube->setInfoMap(mapCubeInfo(type, s));
            // The task returns its error code together with the map, one double per pixel, row by
            // row.
            const QPair<int, QVector<double>> result =
                KcProcCubeRectify::wavelengthMapTask<qint32, float>(cube.data(), 0);
            ASSERT_EQ(result.first, 0);
            ASSERT_EQ(result.second.size(), 6);
            for (int row = 0; row < 2; ++row) {
                for (int col = 0; col < 3; ++col) {
                    const PixelModel m = pixelModel(col, row, s.orientation, k);
                    double expected = 0;
                    if (type == "Transmission") {
                        // In transmission the slope is taken at the plane's own wavelength, so a
                        // single pass is enough. Reflexion below has to estimate a wavelength
                        // first.
                        const double slope = 0.02 + 1e-5 * lambdaP, curve = 0.001;
                        const double u = k * (m.along - m.cross * (slope + m.cross * curve));
                        // The first two terms of the arctangent series turn the tangent u into an
                        // angle in radians.
                        const double r = u - u * u * u / 3;
                        const double theta = qDegreesToRadians(nominal);
                        const double g = 2 * 1.1 * 833.0;
                        // Third-order expansion of sin(theta + r) around the nominal angle. At the
                        // detector's centre r is 0 and the value is 1832.6 * sin(28.75 degrees),
                        // about 881.5 nm.
                        expected = std::fabs(g * (std::sin(theta) + r * std::cos(theta) - r * r * std::sin(theta) / 2
                                                  - r * r * r * std::cos(theta) / 6));
                        // The series stays close to the exact Bragg law for these small angles.
                        EXPECT_NEAR(expected, std::fabs(g * std::sin(theta + std::atan(u))), 1e-4 * g);
                    } else {
                        // A beam on the right mirrors the geometry, so both the nominal angle and
                        // the dispersion change sign. Applying the sign to just one of them would
                        // reverse the map's direction relative to its centre.
                        const double sign = s.beamSide == "Right" ? -1.0 : 1.0;
                        double thetaD = std::fmod(nominal, 360.0);
                        thetaD = sign * thetaD;
                        // The polynomial takes degrees and its result is scaled by the calibration
                        // factor. At 28.75 degrees it gives 1.1 * (500 + 86.25 + 8.27), about 654
                        // nm; with the right-hand sign, -28.75 degrees gives about 464 nm.
                        auto q = [](double rho) { return 1.1 * (500.0 + 3.0 * rho + 0.01 * rho * rho); };
                        auto rhoOf = [&](double u) { return (u - u * u * u / 3) * 180.0 / M_PI + thetaD; };
                        const double kk = sign * k;
                        // Two passes: the wavelength without tilt or curve comes first, since the
                        // slope itself depends on wavelength, and the slope found with it corrects
                        // the position for the second pass. The plane's 620 nm plays no part in
                        // the slope here.
                        const double lambda0 = q(rhoOf(kk * m.along));
                        const double slope = 0.02 + 1e-5 * lambda0, curve = 0.001;
                        expected = q(rhoOf(kk * (m.along - m.cross * (slope + m.cross * curve))));
                    }
                    // The tolerance is relative, tight enough to tell the series used by the model
                    // from the exact functions, whose results differ by more than rounding.
                    EXPECT_NEAR(result.second[col + row * 3], expected, 1e-9 * std::fabs(expected));
                }
            }
        }
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRectifyTest, WavelengthMapRefusesMeaninglessGeometry)
{
    struct Case
    {
        const char* name;
        QString type;
        QString key;
        QVariant value; // invalid: the key is removed
        QString message; // empty: only the reader's line
    };
    // Each case spoils one thing in an otherwise valid cube. The message is compared whole, so a
    // refusal must log once and name the offending value. The cases also fix that -90 is not taken
    // for 270 and that beam sides and grating types are case sensitive.
    const Case cases[] = {
        {"focal length 0", "Transmission", "Grating/7/Calibration/FocalLengthUm", 0.0,
         "rectify : Focal length of grating 7 is zero."},
        {"focal length 0 reflexion", "Reflexion", "Grating/7/Calibration/FocalLengthUm", 0.0,
         "rectify : Focal length of grating 7 is zero."},
        {"orientation 45", "Transmission", "Camera/GradientOrientation", 45,
         "rectify : Unknown gradient orientation (45)."},
        {"orientation -90", "Reflexion", "Camera/GradientOrientation", -90,
         "rectify : Unknown gradient orientation (-90)."},
        {"empty Bragg", "Reflexion", "Grating/7/Calibration/BraggCoefficients", QVariantList {},
         "rectify : Grating 7 has no Bragg coefficients."},
        {"no sensor size", "Transmission", "Camera/CaptorSize", QVariant(), "Info key: Camera/CaptorSize not found"},
        {"one sensor value", "Reflexion", "Camera/CaptorSize", QVariantList {16},
         "rectify : Camera/CaptorSize should hold two positive values."},
        {"zero binning", "Transmission", "Camera/Binning", QVariantList {0, 1},
         "rectify : Camera/Binning should hold two positive values."},
        {"lower-case beam side", "Transmission", "Grating/7/BeamSide", "left", "rectify : Unknown beam side (left)."},
        {"broadband", "Broadband", QString(), QVariant(), "rectify : Unknown grating type (Broadband)."},
        {"lower-case type", "transmission", QString(), QVariant(), "rectify : Unknown grating type (transmission)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cube = QSharedPointer<KcCubeT<float>>::create();
        KcImageT<float> image;
        image.setData(QVector<float>(6, 0), KcImageInfo(QSize(3, 2), {{"GratingID", 7}, {"Wavelength", 600.0}, {"Angle", 150.0}}));
        cube->appendImage(image);
        QMap<QString, QVariant> info = mapCubeInfo(c.type, {0, "Left"});
        if (!c.key.isEmpty()) {
            // An invalid QVariant stands for an absent key. Storing it under the key would test an
            // empty value instead, which is a different situation for the reader.
            if (c.value.isValid())
                info[c.key] = c.value;
            else
                info.remove(c.key);
        }
        cube->setInfoMap(info);
        QVector<double> map;
        EXPECT_EQ(KcProcCubeRectify::computeWavelengthMap<float>(cube.data(), 0, &map), -1);
        EXPECT_EQ(capture.takeFailures(), QStringList {c.message});
    }
    // The grating-type failures keep their fixed line numbers, which log readers match.
    const QStringList lines = capture.allLines();
    const QString unit = "|components/processor/cube/KcProcCubeRectify";
    // filter() finds its text anywhere in a line, so the number and the unit have to follow the
    // message directly. Requiring exactly one match also catches a message logged twice.
    EXPECT_TRUE(lines.filter("rectify : Unknown grating type (Broadband).|558" + unit).size() == 1);
    EXPECT_TRUE(lines.filter("rectify : Unknown grating type (transmission).|549" + unit).size() == 1);
}

// ---------------------------------------------------------------------------------------------
// Kernel.

TEST_F(KcProcCubeRectifyTest, TwoPlanesInterpolateBetweenTheirWavelengths)
{
    // Values 0 and 10 at 500 and 510: a = b = 0, c = d = 10.
    auto cube = gratingCube<quint16>(1, 1, {{"1", 500, {0}}, {"1", 510, {10}}},
                                     merged({range(500, 510, 1), gratingKeys("1", 500, 510), centreCamera()}));
    // Starts at 1, a code that no test expects, so a result never written cannot pass for success.
    KError result = 1;
    const KcCubeCPtr out = runRectify(cube, KDataType::Float64, &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(out->getImageCount(), 11);
    EXPECT_EQ(planeWavelengths(out), (QVector<double> {500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510}));
    // At t = 0.1 the weights of c and d are 0.1045 and -0.0165, so the value is 10 * 0.088 = 0.88,
    // where a straight line would give 1. The neighbour absent on each side is replaced by the end
    // plane itself.
    EXPECT_NEAR(pixel(out, 1, 0, 1), 0.88, 1e-12);
    EXPECT_NEAR(pixel(out, 9, 0, 1), 9.12, 1e-12);
    for (int j = 0; j <= 10; ++j)
        EXPECT_NEAR(pixel(out, j, 0, 1), cubic(0, 0, 10, 10, j / 10.0), 1e-12) << j;
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRectifyTest, StoredValuesFollowThePixelRules)
{
    struct Case
    {
        QVector<double> values; // a, b, c, d
        int outputType;
        double expected;
    };
    // Half way, 100, 0, 0, 100 gives -0.0625 * 200 = -12.5: unsigned output stores 0, signed
    // output cuts it to -12 and the floating types keep it. The values 0, 65535, 65535, 0 give
    // 1.125 * 65535 = 73726.875, which fits Int32 once cut to 73726 but appears in UInt16 as 73726
    // - 65536 = 8190.
    const Case cases[] = {
        {{100, 0, 0, 100}, KDataType::UInt16, 0},      {{100, 0, 0, 100}, KDataType::Int32, -12},
        {{100, 0, 0, 100}, KDataType::Float32, -12.5}, {{100, 0, 0, 100}, KDataType::Float64, -12.5},
        {{0, 65535, 65535, 0}, KDataType::UInt16, 73726 - 65536},
        {{0, 65535, 65535, 0}, KDataType::Int32, 73726},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputType);
        // 515 lies half way between the second and third planes.
        auto cube = gratingCube<qint32>(1, 1,
                                        {{"1", 500, {c.values[0]}}, {"1", 510, {c.values[1]}},
                                         {"1", 520, {c.values[2]}}, {"1", 530, {c.values[3]}}},
                                        merged({range(515, 515, 1), gratingKeys("1", 500, 530), centreCamera()}));
        KError result = 1;
        const KcCubeCPtr out = runRectify(cube, c.outputType, &result);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(out->getImageCount(), 1);
        EXPECT_EQ(out->getDataType(), c.outputType);
        EXPECT_NEAR(pixel(out, 0, 0, 1), c.expected, 1e-9);
    }
}

TEST_F(KcProcCubeRectifyTest, PlanesOfSeveralPixelsMatchAnIndependentResampling)
{
    // Planes whose pixels see different wavelengths (a reflexion map with a dispersion and a
    // slope), stored in decreasing wavelength, which must not matter. The large planes are
    // shared out among tasks, and their grid's first and last planes reach only some pixels:
    // the others must read 0.
    struct Case {
        int w;
        int h;
        double focalLengthUm;
    };
    // A hundred times the focal length makes the dispersion a hundred times smaller, about 0.01 nm
    // per pixel. The 160 columns thus still spread over less than 2 nm, well under the 7 nm
    // between planes.
    const Case cases[] = {{3, 2, 750.0 /* about 1 nm per pixel */}, {160, 120, 75000.0}};
    for (const Case& s : cases) {
        SCOPED_TRACE(s.w);
        const int w = s.w, h = s.h;
        // The grating reaches from 490 to 540 nm, beyond both ends of the grid. A wavelength can
        // then be left out only for want of source data, which is why one kind of warning is
        // accepted at the end.
        QMap<QString, QVariant> info = merged({range(497, 531, 0.5), gratingKeys("1", 490, 540),
                                               {{"Camera/PixelSizeNm", 6500.0},
                                                {"Camera/CaptorSize", QVariantList {w + 3, h + 2}},
                                                {"Camera/Binning", QVariantList {1, 1}},
                                                {"Camera/RoiStart", QVariantList {1, 1}}}});
        info["Grating/1/Calibration/FocalLengthUm"] = s.focalLengthUm;
        info["Grating/1/Calibration/Slope"] = QVariantList {0.1};
        const QVector<double> lambdas {500, 507, 514, 521, 528};
        QVector<Plane> planes;
        // Counting down stores the longest wavelength first, while `lambdas` stays increasing for
        // the reference computation.
        for (int i = lambdas.size() - 1; i >= 0; --i) {
            QVector<double> values;
            // The 13 added to each odd plane keeps the values off a straight line along
            // wavelength, which linear interpolation would also reproduce. All values are whole
            // numbers far below 2^24, so storing them as float loses nothing.
            for (int p = 0; p < w * h; ++p)
                values.append(100.0 * i + 7.0 * (p % 97) * (p % 89) + (i % 2) * 13.0);
            planes.append({"1", lambdas[i], values});
        }
        auto cube = gratingCube<float>(w, h, planes, info);

        // Each plane's map from the task, then the walk written out per wavelength.
        QVector<QVector<double>> maps(lambdas.size());
        QVector<QVector<float>> data(lambdas.size());
        for (int i = 0; i < lambdas.size(); ++i) {
            // Translates the increasing order used here into the stored, decreasing one: i = 0
            // (500 nm) is stored plane 4.
            const int stored = lambdas.size() - 1 - i;
            // The maps come from the code under test, so this test judges the resampling only;
            // their correctness is checked against the grating model in its own test.
            const auto r = KcProcCubeRectify::wavelengthMapTask<float, double>(cube.data(), stored);
            ASSERT_EQ(r.first, 0);
            maps[i] = r.second;
            cube->getImageData(stored, data[i]);
        }
        KError result = 1;
        const KcCubeCPtr out = runRectify(cube, KDataType::Float64, &result);
        ASSERT_EQ(result, 0);
        const int n = lambdas.size();
        int plane = 0;
        int checked = 0;
        int zeros = 0;
        // A step of 0.5 is exact in binary, so the accumulated value can be compared for equality
        // with the stored wavelength.
        for (double wl = 497; wl <= 531; wl += 0.5) {
            bool any = false;
            QVector<double> expected(w * h, 0.0);
            for (int p = 0; p < w * h; ++p) {
                for (int k = 1; k < n; ++k) {
                    const double lo = maps[k - 1][p], hi = maps[k][p];
                    // Intervals are closed below and open above, so a wavelength equal to a
                    // plane's belongs to one interval only and is not computed twice. The last
                    // interval is closed on both sides; otherwise the final plane's own wavelength
                    // would be lost.
                    const bool inside = wl >= lo && (wl < hi || (k == n - 1 && wl == hi));
                    if (!inside)
                        continue;
                    const double t = (wl - lo) / (hi - lo);
                    // Four planes take part: the two around the wavelength and one further on each
                    // side. At an end of the stack the index is clamped, which repeats the end
                    // plane: for k = 1 the first two values are both plane 0.
                    expected[p] = cubic(data[std::max(k - 2, 0)][p], data[k - 1][p], data[k][p],
                                        data[std::min(k + 1, n - 1)][p], t);
                    any = true;
                }
            }
            // `plane` counts output planes and moves on only for wavelengths that reached some
            // pixel. A wavelength wrongly kept or dropped by the run shows up as a mismatch at the
            // next comparison.
            if (!any)
                continue; // left out
            ASSERT_LT(plane, out->getImageCount());
            double got = 0;
            out->getImageInfoDouble(plane, "Wavelength", got);
            ASSERT_EQ(got, wl);
            int wrong = 0;
            for (int p = 0; p < w * h; ++p) {
                const double v = pixel(out, plane, p, w);
                // Written as a negated <= so that a NaN counts as wrong; a plain > would let it
                // through. Counting first gives one report per plane instead of up to 19200.
                wrong += !(std::fabs(v - expected[p]) <= 1e-9 * (1 + std::fabs(expected[p])));
                zeros += expected[p] == 0.0;
            }
            EXPECT_EQ(wrong, 0) << wl;
            ++plane;
            ++checked;
        }
        EXPECT_EQ(out->getImageCount(), plane);
        // Guards against a run in which nearly everything is skipped and the comparisons prove
        // little: the stretch from 500 to 528 nm alone holds 57 wavelengths.
        EXPECT_GT(checked, 50);
        if (w * h > 4096) {
            EXPECT_GT(zeros, 0) << "some pixels of the end planes get no data";
        }
        // The grid's ends lie beyond the planes at every pixel: left out, one warning each.
        for (const QString& line : capture.takeFailures())
            EXPECT_TRUE(line.startsWith("rectify : No source data at wavelength ")) << line.toStdString();
    }
}

TEST_F(KcProcCubeRectifyTest, GratingsFollowTheirWavelengthsAndPlanesAreAppendedOnce)
{
    // Grating "10" (480 .. 700) comes first in the cube and before "2" as text; "2" (400 .. 500)
    // overlaps it. Every pixel value is 7 (the cubic of a constant is that constant).
    const QVector<Plane> planes {{10, 480, {7}}, {10, 550, {7}}, {10, 620, {7}}, {10, 700, {7}},
                                 {2, 400, {7}},  {2, 450, {7}},  {2, 500, {7}}};
    auto cube = gratingCube<quint16>(
        1, 1, planes,
        merged({range(400, 700, 50), gratingKeys("10", 480, 700), gratingKeys("2", 400, 500), centreCamera()}));
    KError result = 1;
    const KcCubeCPtr out = runRectify(cube, KDataType::Int32, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(planeWavelengths(out), (QVector<double> {400, 450, 500, 550, 600, 650, 700}));
    // 500 nm is inside both ranges, but on the limit of grating 2 and 20 nm inside grating 10, so
    // it goes to 10. The output follows wavelength, not the order of the gratings in the cube.
    const QVector<int> gratingOf {2, 2, 10, 10, 10, 10, 10};
    for (int j = 0; j < out->getImageCount(); ++j) {
        QVariant id;
        ASSERT_EQ(out->getImageInfoValue(j, "GratingID", id), 0);
        // The id must still be an int, as in the source planes, although the gratings are looked
        // up by text.
        EXPECT_EQ(id.type(), QVariant::Int);
        EXPECT_EQ(id.toInt(), gratingOf[j]);
        EXPECT_EQ(pixel(out, j, 0, 1), 7);
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRectifyTest, WavelengthsWithoutDataAreLeftOutNeverZero)
{
    // Grating 1 has three planes (400 .. 500); 550 lies in no grating; grating 2 has one plane,
    // from which nothing can be interpolated.
    auto cube = gratingCube<float>(1, 1, {{"1", 400, {5}}, {"1", 450, {5}}, {"1", 500, {5}}, {"2", 600, {9}}},
                                   merged({range(400, 700, 50), gratingKeys("1", 400, 500),
                                           gratingKeys("2", 600, 700), centreCamera()}));
    KError result = 1;
    const KcCubeCPtr out = runRectify(cube, KDataType::Float32, &result);
    ASSERT_EQ(result, 0);
    // 500 nm is kept because the last interval includes its upper end. 600 nm is not, although a
    // plane sits exactly there, since one plane forms no interval.
    EXPECT_EQ(planeWavelengths(out), (QVector<double> {400, 450, 500}));
    EXPECT_EQ(capture.takeFailures(),
              (QStringList {"rectify : No grating covers the wavelength 550, plane left out.",
                            "rectify : No source data at wavelength 600, plane left out.",
                            "rectify : No source data at wavelength 650, plane left out.",
                            "rectify : No source data at wavelength 700, plane left out."}));

    // Nothing but a one-plane grating: no plane at all gets data, which is a failure.
    auto single = gratingCube<float>(1, 1, {{"2", 600, {9}}},
                                     merged({range(600, 700, 50), gratingKeys("2", 600, 700), centreCamera()}));
    runRectify(single, KDataType::Float32, &result);
    EXPECT_EQ(result, -1);
    // The warnings for the single wavelengths come first, so only the last message is compared.
    EXPECT_EQ(capture.takeFailures().last(), "rectify : No source data for any output wavelength.");
}

TEST_F(KcProcCubeRectifyTest, PlanesOfMixedSizesAreRefused)
{
    auto cube = gratingCube<float>(1, 1, {{"1", 500, {1}}, {"1", 510, {2}}},
                                   merged({range(500, 510, 1), gratingKeys("1", 500, 510), centreCamera()}));
    KcImageT<float> wide;
    wide.setData(QVector<float>(2, 3.0f), KcImageInfo(QSize(2, 1), {{"GratingID", "1"}, {"Wavelength", 520.0},
                                                                     {"Angle", angleFor(520)}}));
    cube->appendImage(wide);
    KError result = 1;
    // Planes are numbered from 0, so the 2 x 1 plane added last is plane 2. The refusal still
    // delivers a cube, which must be empty: the sizes are settled before output is produced.
    const KcCubeCPtr out = runRectify(cube, KDataType::Float32, &result);
    EXPECT_EQ(result, -1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getImageCount(), 0);
    EXPECT_EQ(capture.takeFailures(), QStringList {"rectify : Plane 2 is 2 x 1, plane 0 is 1 x 1."});
}

// ---------------------------------------------------------------------------------------------
// Processor.

TEST_F(KcProcCubeRectifyTest, EstimateCountsThePlanesTheRunMakesAndItsMaps)
{
    // Grating 1 holds 400 .. 600 nm, on a grid of 1 nm from 400.5 nm (200 wavelengths of it);
    // three planes of 3 x 2 pixels at 500, 510 and 520 nm. The columns lie one detector pixel
    // apart (-1, 0 and 1 from the centre), 6.5 um behind 1 mm: u = 0.0065 a pixel, a diffraction
    // angle of 57.29577951308232 u (1 - u^2 / 3) = 0.372422... degrees, 0.744845... nm. The
    // outer columns receive 499.255 .. 520.745 nm: the run makes the 22 planes 499.5 .. 520.5,
    // and nothing of the rest of the grating.
    struct Case
    {
        const char* name;
        bool singlePlaneGrating; // grating 2 (600 .. 700 nm) with one plane at 650 nm
    };
    const Case cases[] = {{"one grating", false}, {"with a grating of one plane", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QVariant> info = merged({range(400.5, c.singlePlaneGrating ? 700 : 600, 1),
                                               gratingKeys("1", 400, 600), gratingKeys("2", 600, 700),
                                               {{"Camera/PixelSizeNm", 6500.0},
                                                {"Camera/CaptorSize", QVariantList {3, 2}},
                                                {"Camera/Binning", QVariantList {1, 1}},
                                                {"Camera/RoiStart", QVariantList {0, 0}}}});
        info["Grating/1/Calibration/FocalLengthUm"] = 1000.0;
        info["Grating/2/Calibration/FocalLengthUm"] = 1000.0;
        const QVector<double> values {1, 2, 3, 4, 5, 6};
        // Stored out of order, so the estimate has to sort the planes by wavelength before it can
        // tell which outputs they reach.
        QVector<Plane> planes {{"1", 520, values}, {"1", 500, values}, {"1", 510, values}};
        if (c.singlePlaneGrating)
            planes.append({"2", 650, values});
        auto cube = gratingCube<float>(3, 2, planes, info);

        // The same processor gives the estimate and then does the run, so the two are compared on
        // identical input and the estimate must leave the run unaffected.
        KcProcCubeRectify processor(cube, KDataType::Float32);
        const qint64 made = 22;
        const qint64 result = made * 6 * qint64(sizeof(float)); // 528 bytes
        // Two maps of six doubles and the next output wavelength (an int) of each pixel.
        const qint64 maps = 2 * 6 * qint64(sizeof(double)) + 6 * qint64(sizeof(int)); // 120 bytes
        // Expected to be the same in both cases: a grating with one plane yields no output, so
        // extending the grid to 700 nm must add nothing.
        EXPECT_EQ(processor.estimatedBytes(), result + maps + KcProcessor::recordBytes(made));
        // Read before the run, without a word in the log.
        EXPECT_TRUE(capture.takeFailures().isEmpty());

        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        ASSERT_EQ(recorder.doneResult(), 0);
        const KcCubeCPtr out = recorder.doneCube();
        ASSERT_TRUE(out);
        ASSERT_EQ(out->getImageCount(), made);
        // The finished cube is measured too, so the 528 bytes are confirmed by what was produced
        // and not just by the arithmetic above.
        EXPECT_EQ(KcProcessor::cubeBytes(out.data(), KDataType::NotSet), result);
        const QVector<double> wavelengths = planeWavelengths(out);
        EXPECT_EQ(wavelengths.first(), 499.5);
        EXPECT_EQ(wavelengths.last(), 520.5);
        // Empties the log for the next case, whose check for a silent estimate would otherwise see
        // this run's warnings.
        capture.takeFailures(); // the wavelengths left out
    }
}

TEST_F(KcProcCubeRectifyTest, RunReportsProgressAndCompletesTheCube)
{
    QMap<QString, QVariant> info = merged({range(500, 520, 5), gratingKeys("3", 500, 520), centreCamera(),
                                           {{"Cube/FixedTimeExposure", 1},
                                            {"Cube/LaserNm", 785.0},
                                            {"Processings/000/Name", "Acquire"}}});
    auto cube = gratingCube<double>(1, 1, {{"3", 500, {1}}, {"3", 510, {2}}, {"3", 520, {3}}}, info);
    // Only the first source plane receives these two values. The exposure is expected on every
    // output plane, while the wavenumber of 1 must be replaced by one computed from the output
    // wavelength.
    cube->setImageInfoDouble(0, "TimeExposure", 0.5);
    cube->setImageInfoDouble(0, "Wavenumber", 1.0);
    KcProcCubeRectify processor(cube, KDataType::Float32);
    SignalRecorder recorder(&processor);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    EXPECT_EQ(recorder.doneResult(), 0);
    EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Cube Rectification"});
    // Progress advances once per source plane (three), not per output plane (five).
    EXPECT_EQ(recorder.progressValues(), (QVector<double> {0, 1.0 / 3, 2.0 / 3, 1}));
    const KcCubeCPtr out = recorder.doneCube();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getFullPath(), "/data/cubes/grating.h5");
    // The output's info is the input's plus one history entry. Entry 000 is taken, so the new one
    // gets the next number, 001.
    QMap<QString, QVariant> expected = info;
    expected.insert("Processings/001/Name", "Rectify");
    EXPECT_EQ(out->getInfoMap(), expected);
    ASSERT_EQ(out->getImageCount(), 5);
    for (int j = 0; j < 5; ++j) {
        double exposure = 0, wavenumber = 0, wavelength = 0;
        EXPECT_EQ(out->getImageInfoDouble(j, "TimeExposure", exposure), 0);
        EXPECT_EQ(exposure, 0.5);
        out->getImageInfoDouble(j, "Wavelength", wavelength);
        ASSERT_EQ(out->getImageInfoDouble(j, "Wavenumber", wavenumber), 0);
        // 1e7 converts inverse nanometres to inverse centimetres. At 500 nm this is 12738.85 -
        // 20000 = -7261.15, negative because the wavelength is shorter than the laser's.
        EXPECT_NEAR(wavenumber, (1 / 785.0 - 1 / wavelength) * 1e7, 1e-9);
        QString id;
        out->getImageInfoString(j, "GratingID", id);
        EXPECT_EQ(id, "3");
    }
    // Output plane 2 is at 510 nm, the wavelength of the second source plane, so its value comes
    // back without rounding.
    EXPECT_EQ(pixel(out, 2, 0, 1), 2.0);
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRectifyTest, EveryPairOfPixelTypesReachesItsKernel)
{
    const QMap<QString, QVariant> info = merged({range(500, 510, 5), gratingKeys("1", 500, 510), centreCamera()});
    const QVector<Plane> planes {{"1", 500, {20}}, {"1", 510, {40}}};
    // One source for each of the four pixel types, crossed with the four output types below: 16
    // combinations, each needing its own template instance.
    const KcCubeCPtr sources[] = {gratingCube<quint16>(1, 1, planes, info), gratingCube<qint32>(1, 1, planes, info),
                                  gratingCube<float>(1, 1, planes, info), gratingCube<double>(1, 1, planes, info)};
    for (const KcCubeCPtr& source : sources) {
        for (int type = 0; type < 4; ++type) {
            SCOPED_TRACE(QString("%1 -> %2").arg(source->getDataType()).arg(type).toStdString());
            KError result = 1;
            const KcCubeCPtr out = runRectify(source, type, &result);
            ASSERT_EQ(result, 0);
            EXPECT_EQ(out->getDataType(), type);
            ASSERT_EQ(out->getImageCount(), 3);
            // At the middle the clamped weights pair up to one half on each side: 0.5 * 20 + 0.5 *
            // 40 = 30, which is exact in all four types.
            EXPECT_EQ(pixel(out, 1, 0, 1), 30.0); // two planes: the cubic is the straight line
        }
    }
}

TEST_F(KcProcCubeRectifyTest, RefusalsReachTheDoneSignal)
{
    const QMap<QString, QVariant> info = merged({range(500, 510, 5), gratingKeys("1", 500, 510), centreCamera()});
    KError result = 1;
    // The output types run from 0 to 3. With 4 or -1 no cube can be created, so the result is -3
    // and the cube is null.
    EXPECT_FALSE(runRectify(gratingCube<float>(1, 1, {{"1", 500, {1}}}, info), 4, &result));
    EXPECT_EQ(result, -3);
    EXPECT_FALSE(runRectify(gratingCube<float>(1, 1, {{"1", 500, {1}}}, info), -1, &result));
    EXPECT_EQ(result, -3);
    // Here the output type is valid and the source's is not: the code is again -3, but an empty
    // cube of the requested type is delivered.
    KcCubeCPtr out = runRectify(cubeOfUnknownType(), KDataType::Float32, &result);
    EXPECT_EQ(result, -3);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getDataType(), KDataType::Float32);
    EXPECT_TRUE(out->isEmpty());

    out = runRectify(QSharedPointer<KcCubeT<float>>::create(), KDataType::Int32, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(capture.takeFailures(), QStringList {"rectify : Source cube is empty."});

    // A failure while reading the grid settings gives -1, and the cube delivered still has the
    // requested type.
    QMap<QString, QVariant> noStep = info;
    noStep.remove("Cube/WavelengthStep");
    out = runRectify(gratingCube<float>(1, 1, {{"1", 500, {1}}}, noStep), KDataType::UInt16, &result);
    EXPECT_EQ(result, -1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getDataType(), KDataType::UInt16);

    // A failing map stops the run with its code. The processor holds the only reference to
    // the cube and is destroyed at once: the map tasks already started must have ended.
    QMap<QString, QVariant> noFocalLength = info;
    noFocalLength["Grating/1/Calibration/FocalLengthUm"] = 0.0;
    QVector<Plane> many;
    // 64 planes 0.1 nm apart, each with a map that must fail, so that further map tasks can be
    // under way when the first failure is seen.
    for (int i = 0; i < 64; ++i)
        many.append({"1", 500 + i * 0.1, {1}});
    {
        auto processor = std::make_unique<KcProcCubeRectify>(gratingCube<float>(1, 1, many, noFocalLength),
                                                             KDataType::Float32);
        // Declared after the processor and therefore destroyed before it, so the recorder never
        // outlives the object it listens to.
        SignalRecorder recorder(processor.get());
        ASSERT_TRUE(runToEnd(processor.get(), recorder));
        EXPECT_EQ(recorder.doneResult(), -1);
        ASSERT_TRUE(recorder.doneCube());
        // The info map is filled in only when a run completes, so a failed run must leave it
        // empty.
        EXPECT_TRUE(recorder.doneCube()->getInfoMap().isEmpty());
    }
}

TEST_F(KcProcCubeRectifyTest, OpenOutputPlanesStayWithinTheMemoryLimit)
{
    // Each step opens the output planes between two source planes (six here, of two pixels):
    // within a limit of eleven planes the run succeeds, with a limit of three it fails instead
    // of going beyond it.
    QMap<QString, QVariant> info = merged({range(500, 510, 1), gratingKeys("1", 500, 510),
                                           {{"Camera/PixelSizeNm", 6500.0},
                                            {"Camera/CaptorSize", QVariantList {2, 1}},
                                            {"Camera/Binning", QVariantList {1, 1}},
                                            {"Camera/RoiStart", QVariantList {0, 0}}}});
    auto cube = gratingCube<float>(2, 1, {{"1", 500, {1, 1}}, {"1", 505, {2, 2}}, {"1", 510, {3, 3}}}, info);
    // The limit is static and outlives this test, so it is put back before the end. The checks in
    // between are EXPECTs, which do not return early; an ASSERT there could leave the small limit
    // in force for later tests.
    const qint64 saved = KcProcCubeRectify::outputMemoryLimit();
    KError result = 1;
    // Eleven planes of two floats, 88 bytes: as many as the whole output from 500 to 510 nm.
    KcProcCubeRectify::setOutputMemoryLimit(11 * 2 * sizeof(float));
    runRectify(cube, KDataType::Float32, &result);
    EXPECT_EQ(result, 0);
    // Three planes make 3 * 2 * 4 = 24 bytes, the figure quoted in the message checked below.
    KcProcCubeRectify::setOutputMemoryLimit(3 * 2 * sizeof(float));
    runRectify(cube, KDataType::Float32, &result);
    EXPECT_EQ(result, -1);
    KcProcCubeRectify::setOutputMemoryLimit(saved);
    EXPECT_EQ(capture.takeFailures().last(),
              "rectify : The planes being rectified need more than 24 bytes at once.");
}

TEST_F(KcProcCubeRectifyTest, AbortStopsAtTheNextPlane)
{
    auto cube = gratingCube<float>(1, 1, {{"1", 500, {1}}, {"1", 505, {2}}, {"1", 510, {3}}},
                                   merged({range(500, 510, 1), gratingKeys("1", 500, 510), centreCamera()}));
    KcProcCubeRectify processor(cube, KDataType::Float32);
    SignalRecorder recorder(&processor);
    // Has to be set up before the run starts. With three source planes, 2/3 is reported once the
    // second has been handled.
    abortAtProgress(&processor, 2.0 / 3.0);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    EXPECT_EQ(recorder.doneResult(), -1000);
    ASSERT_TRUE(recorder.doneCube());
    // The planes below the second plane's wavelength were final and stay; no metadata.
    EXPECT_EQ(planeWavelengths(recorder.doneCube()), (QVector<double> {500, 501, 502, 503, 504}));
    EXPECT_TRUE(recorder.doneCube()->getInfoMap().isEmpty());
}

} // namespace
