// The XY-spectrometer cube assembly: grid trajectories, the multipoint pattern's geometry, the
// metadata of the cubes and the conversions of raw cubes into spectra cubes, against values
// worked out by hand on tiny cubes.
#include "components/system/SpectrometerXYRig.h"
#include "TestSupport.h"

#include "data/KcCube.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/acquisition/spectroscopy/KSpectrometerXYCube.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"

#include <gtest/gtest.h>

#include <functional>

using namespace spectrofixture;

namespace {

// A 16-bit raw cube of planes of size, pixel (x, y) of plane k = value(k, x, y), with a
// wavelength axis 500 + 2 x on "Camera/XAxis" and a few keys that the conversion must drop or keep.
QSharedPointer<KcCubeT<quint16>> xyCubeTestRaw(int planes, QSize size, const std::function<int(int, int, int)>& value)
{
    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    for (int k = 0; k < planes; ++k) {
        QVector<quint16> pixels(size.width() * size.height());
        // Pixels are stored row after row, so (x, y) sits at x + width * y. The tests below index
        // planes the same way.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                pixels[x + size.width() * y] = quint16(value(k, x, y));
        // The 0.1 s on each plane differs from the exposure the tests pass to the conversion,
        // which shows which of the two ends up in the result.
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(size, {{"TimeExposure", 0.1}})));
    }
    cube->setName("map");
    cube->setInfoString("Camera/XAxis/Name", "Wavelength");
    cube->setInfoDoubleVector("Camera/XAxis/Coefs", {500.0, 2.0});
    cube->setInfoString("Camera/YAxis/Name", "Height");
    // This key goes on after "XAxis" without a slash, so it is dropped only if the conversion
    // compares the plain prefix and not the path element.
    cube->setInfoString("Camera/XAxisExtra", "dropped too");
    cube->setInfoString("Camera/Model", "kept");
    cube->setInfoString("camera/XAxis", "kept: the comparison is case-sensitive");
    return cube;
}

// Reads one float by its row-major index. It gives -1 when the cube does not hold floats, the
// plane cannot be read or the index is past the end. The values expected below are zero or more,
// so a failed read cannot pass for a right one. A negative index is not checked.
float xyCubeTestPixel(const KcCube& cube, int plane, int index)
{
    const auto* typed = dynamic_cast<const KcCubeT<float>*>(&cube);
    QVector<float> pixels;
    if (!typed || typed->getImageData(plane, pixels) != 0 || index >= pixels.size())
        return -1.0f;
    return pixels.at(index);
}

// The grid is spread evenly about its centre: three columns of step 1 lie at -1, 0 and 1, two rows
// of step 2 at -1 and 1. X runs fastest, and this order is what later ties raw plane k to column k
// mod width and row k div width.
TEST(SpectrometerXYCube, GridTrajectoryRowsOfIncreasingXCentredOnThePosition)
{
    // The list starts with a stray point, so the comparison below also proves that the old content
    // is replaced and not added to.
    QList<QPointF> points{QPointF(9, 9)};
    ASSERT_EQ(buildGridTrajectory(0.0, 0.0, 1.0, 2.0, 3, 2, points), 0);
    EXPECT_EQ(points, (QList<QPointF>{{-1, -1}, {0, -1}, {1, -1}, {-1, 1}, {0, 1}, {1, 1}}));
    ASSERT_EQ(buildSquareGridTrajectory(QPointF(10.0, 20.0), 0.5, 1, 1, points), 0);
    EXPECT_EQ(points, QList<QPointF>{QPointF(10.0, 20.0)});
    // Each coordinate from its index: no drift over a long row.
    ASSERT_EQ(buildSquareGridTrajectory(QPointF(0.0, 0.0), 0.1, 1001, 1, points), 0);
    // The first of 1001 columns lies 500 steps of 0.1 left of the centre, at -50. The comparison
    // is exact on purpose: adding 0.1 a thousand times would gather rounding errors and miss this
    // value.
    EXPECT_EQ(points.last().x(), -50.0 + 1000 * 0.1);
    // An empty or negative grid is no error here: the call returns 0 and clears the 1001 points
    // left from the call above. A caller therefore has to look at the list as well as at the
    // return code.
    for (const QSize grid : {QSize(0, 3), QSize(3, -1)}) {
        EXPECT_EQ(buildSquareGridTrajectory(QPointF(), 1.0, grid.width(), grid.height(), points), 0);
        EXPECT_TRUE(points.isEmpty());
    }
}

// The conversion swaps the roles of the axes: a raw plane is one grid position with wavelength
// along x, while a result plane is one camera column with the grid as its image. Six 4 x 3 planes
// on a 3 x 2 grid thus become four 3 x 2 planes.
TEST(SpectrometerXYCube, SpectraCubeHasOnePlanePerColumnAndOnePixelPerGridPosition)
{
    // 4 x 3 images; the column mean 100 k + 10 x + 1/3 is truncated to 100 k + 10 x.
    auto raw = xyCubeTestRaw(6, QSize(4, 3), [](int k, int x, int y) { return 100 * k + 10 * x + (y == 2); });
    QSharedPointer<KcCube> result;
    QString message;
    ASSERT_EQ(buildXYSpectraCube(raw.data(), QSize(3, 2), {{"TimeExposure", 0.25}}, result, &message), 0);
    auto cube = result.dynamicCast<KcCubeT<quint16>>();
    ASSERT_TRUE(cube);
    ASSERT_EQ(cube->getImageCount(), 4);
    for (int q = 0; q < 4; ++q) {
        QSize size;
        ASSERT_EQ(cube->getImageSize(q, size), 0);
        EXPECT_EQ(size, QSize(3, 2));
        QVector<quint16> pixels;
        ASSERT_EQ(cube->getImageData(q, pixels), 0);
        // Raw plane k is grid position (k mod 3, k div 3), stored at r * 3 + c = k.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(pixels.at(k), 100 * k + 10 * q) << "plane " << q << " pixel " << k;
        double wavelength = 0.0, exposure = 0.0;
        // Each result plane carries the wavelength of its column, worked out from the raw cube's
        // axis coefficients: column 3 gives 500 + 2 * 3 = 506.
        ASSERT_EQ(cube->getImageInfoDouble(q, "Wavelength", wavelength), 0);
        EXPECT_EQ(wavelength, 500.0 + 2.0 * q);
        ASSERT_EQ(cube->getImageInfoDouble(q, "TimeExposure", exposure), 0);
        // The exposure is the one passed in the call, not the 0.1 stored with the raw planes.
        EXPECT_EQ(exposure, 0.25);
    }
    double pixel = 0.0;
    ASSERT_EQ(cube->getPixel(2, 1, 1, pixel), 0);
    EXPECT_EQ(pixel, 420.0); // raw plane 4 fills (1, 1)
    EXPECT_EQ(cube->getName(), "map");
    const QStringList keys = cube->getInfoMap().keys();
    // The filter looks for the text anywhere in a key and minds the case, so "Camera/XAxisExtra"
    // has to be gone too while "camera/XAxis" does not match.
    EXPECT_TRUE(keys.filter("Camera/XAxis").isEmpty());
    EXPECT_TRUE(keys.filter("Camera/YAxis").isEmpty());
    EXPECT_TRUE(keys.contains("Camera/Model"));
    EXPECT_TRUE(keys.contains("camera/XAxis"));
}

// The grid alone sets the size of the result. With seven planes the last cell holds plane 5, value
// 50, and plane 6 with its 60 is left out; with five planes nothing fills cell 5 and it reads 0.
TEST(SpectrometerXYCube, PlanesBeyondTheGridDroppedMissingOnesStayZero)
{
    struct Case
    {
        int planes;
        quint16 lastCell;
    };
    for (const Case& c : {Case{7, 50}, Case{5, 0}}) {
        auto raw = xyCubeTestRaw(c.planes, QSize(2, 1), [](int k, int, int) { return 10 * k; });
        QSharedPointer<KcCube> result;
        ASSERT_EQ(buildXYSpectraCube(raw.data(), QSize(3, 2), {}, result, nullptr), 0);
        auto cube = result.dynamicCast<KcCubeT<quint16>>();
        QVector<quint16> pixels;
        ASSERT_EQ(cube->getImageData(0, pixels), 0);
        ASSERT_EQ(pixels.size(), 6);
        EXPECT_EQ(pixels.at(5), c.lastCell) << c.planes;
    }
    // The 16-bit extremes survive the mean.
    auto full = xyCubeTestRaw(1, QSize(1, 2), [](int, int, int) { return 65535; });
    QSharedPointer<KcCube> result;
    ASSERT_EQ(buildXYSpectraCube(full.data(), QSize(1, 1), {}, result, nullptr), 0);
    double value = 0.0;
    ASSERT_EQ(result->getPixel(0, 0, 0, value), 0);
    // The two rows add up to 131070, which does not fit in 16 bits. A sum kept in a quint16 would
    // wrap to 65534 and give a mean of 32767.
    EXPECT_EQ(value, 65535.0);
}

// The result pointer starts on a known cube and is compared with it after all the failing calls,
// so a conversion that cleared or replaced it before failing would be caught at the end.
TEST(SpectrometerXYCube, ConversionFailuresLeaveTheResultAndSayWhy)
{
    QSharedPointer<KcCube> previous(new KcCubeT<quint16>());
    QSharedPointer<KcCube> result = previous;
    QString message;
    KcCubeT<quint16> empty;
    EXPECT_EQ(buildXYSpectraCube(&empty, QSize(1, 1), {}, result, &message), -1);
    EXPECT_EQ(message, "Empty raw cube.");
    // The message pointer may be null on the failing path too.
    EXPECT_EQ(buildXYSpectraCube(&empty, QSize(1, 1), {}, result, nullptr), -1);

    // A plane of another size than the first cannot give its spectrum.
    auto raw = xyCubeTestRaw(2, QSize(2, 2), [](int, int, int) { return 1; });
    // The odd plane is the third, and the 2 x 2 grid has a cell for it, so it is read and not
    // dropped as surplus. The error names it by its zero-based index, 2.
    raw->appendImage(KcImageT<quint16>(QVector<quint16>(3, 1), KcImageInfo(QSize(3, 1), {})));
    EXPECT_EQ(buildXYSpectraCube(raw.data(), QSize(2, 2), {}, result, &message), -1);
    EXPECT_EQ(message, "Image error: cannot make spectrum from image (index = 2).");
    // An axis that cannot convert the columns.
    auto tabled = xyCubeTestRaw(1, QSize(2, 2), [](int, int, int) { return 1; });
    // The coefficients set by xyCubeTestRaw are still in the cube, yet the conversion fails, so it
    // does not fall back on them when this table is present.
    tabled->setInfoDoubleMatrix("Camera/XAxis/Values", {{1.0}});
    EXPECT_EQ(buildXYSpectraCube(tabled.data(), QSize(1, 1), {}, result, &message), -1);
    EXPECT_EQ(message, "Image error: cannot make spectrum from image (index = 0).");
    EXPECT_EQ(buildXYSpectraCube(raw.data(), QSize(0, 2), {}, result, &message), -1);
    EXPECT_EQ(result, previous);
}

// Four scan points A, B, C, D (and a probe E) on a 6 x 2 camera: point n sees columns n and
// n + 1; point n's own axis is (500 + 100 n) + x; its galvanometer offset is given below.
QString xyCubeTestPoint(const QString& name, const QString& type, int left, double dx, double dy)
{
    return multipointPointXml(name, type, left, dx, dy);
}

// Stands in for the system registry and gives the same context for any component. Its three
// entries each test one rule of the cube info: the system name is taken over, an old camera key is
// dropped and an old acquisition mode is overwritten.
class ContextOfXYCube : public IKcSystemRegistry
{
public:
    int saveComponentConfiguration(const KcComponentId&) override { return 0; }
    QMap<QString, QVariant> contextInfo(const KcComponentId&) const override
    {
        return {{"System/Name", "XY"}, {"Camera/Stale", 1}, {"Cube/AcqMode", "old"}};
    }
};

// Builds an XY system around a 6 x 2 camera and puts a registry in place for the length of each
// test. Points are not loaded by the constructor: a test calls load() or loadSquare() first.
struct SpectrometerXYCubeMultipoint : public ::testing::Test
{
    SpectrometerXYRig<> rig{makeCamera("Front", QSize(6, 2))};
    QSharedPointer<KcProxyCamera> cameraProxy = rig.cameraProxy;
    QSharedPointer<KcProxySpectrometer> spectrometerProxy = rig.spectrometerProxy;
    QSharedPointer<KcProxySpectrometerXY> system{new KcProxySpectrometerXY(
        componentId("XY", ComponentXYSpectrometer), spectrometerProxy, rig.galvanometerProxy, cameraProxy)};
    ContextOfXYCube registry;

    SpectrometerXYCubeMultipoint() { KcProxyRelay::instance()->setRegistry(&registry); }
    // The relay is a shared instance holding a bare pointer to a member of this fixture. It is
    // reset here, in the destructor's body, because the members are destroyed right after it.
    ~SpectrometerXYCubeMultipoint() override { KcProxyRelay::instance()->setRegistry(nullptr); }

    // A failed ASSERT leaves only this helper, not the test that called it, which then runs on
    // with a system partly set up.
    void load(const QString& points)
    {
        QDomDocument document;
        ASSERT_EQ(KcProxySpectrometerXY::loadConfiguration(
                      parseElement(multipointSystemXml(points), document), system.data()),
                  0);
        ASSERT_EQ(spectrometerProxy->init(), 0);
        ASSERT_EQ(system->init(), 0);
    }
    // The four scan points form a 2 x 2 block. E is a probe with a far offset of (50, 50), so
    // counting it by mistake would break the square pattern and stretch the coverage.
    void loadSquare()
    {
        load(xyCubeTestPoint("A", "Scan", 0, 0, 0) + xyCubeTestPoint("B", "Scan", 1, 5, -3)
             + xyCubeTestPoint("C", "Scan", 2, 2, 4) + xyCubeTestPoint("D", "Scan", 3, -1, 1)
             + xyCubeTestPoint("E", "Probe", 4, 50, 50));
    }
    // Raw planes of 6 x 2: pixel (x, y) of plane k = 100 k + 10 x + y, column mean + 0.5.
    QSharedPointer<KcCubeT<quint16>> raw(int planes)
    {
        auto cube = xyCubeTestRaw(planes, QSize(6, 2), [](int k, int x, int y) { return 100 * k + 10 * x + y; });
        // The camera's axis starts at 400 and the points' own axes at 500, 600, 700 and 800, so a
        // wavelength taken from the wrong axis shows at once.
        cube->setInfoDoubleVector("Camera/XAxis/Coefs", {400.0, 1.0});
        const QStringList names{"A", "B", "C", "D"};
        for (int n = 0; n < names.size(); ++n) {
            // The point's name is part of the axis name, and the result's planes carry it as a key
            // such as "B Wavelength".
            cube->setInfoString(QString("Camera/XAxis/%1/Name").arg(n), names[n] + " Wavelength");
            cube->setInfoDoubleVector(QString("Camera/XAxis/%1/Coefs").arg(n), {500.0 + 100 * n, 1.0});
        }
        return cube;
    }
};

TEST_F(SpectrometerXYCubeMultipoint, BlocksFollowThePointOrderAndDarkIsSubtracted)
{
    loadSquare();
    auto data = raw(4);
    QSharedPointer<KcCube> result;
    QString message;
    ASSERT_EQ(buildMultipointSpectraCube(data.data(), QSharedPointer<const KcCube>(), QSize(2, 2), {{"TimeExposure", 1.0}},
                                         system, result, &message),
              0)
        << message.toStdString();
    // There is one plane per camera column, six, although each point has only two samples. Every
    // plane is 4 x 4: the 2 x 2 grid times the 2 x 2 pattern.
    ASSERT_EQ(result->getImageCount(), 6);
    QSize size;
    ASSERT_EQ(result->getImageSize(0, size), 0);
    EXPECT_EQ(size, QSize(4, 4));
    for (int q = 0; q < 2; ++q) {
        // Point n of raw plane k (grid c = k mod 2, r = k div 2) at column 2c + n div 2, row 2r + n mod 2.
        EXPECT_EQ(xyCubeTestPixel(*result, q, 0), 10.0f * q + 0.5f);                // A, plane 0
        EXPECT_EQ(xyCubeTestPixel(*result, q, 0 + 4 * 1), 10.0f * (1 + q) + 0.5f);  // B, plane 0
        EXPECT_EQ(xyCubeTestPixel(*result, q, 1 + 4 * 0), 10.0f * (2 + q) + 0.5f);  // C, plane 0
        // Plane 3 is grid (1, 1) and D is point 3, so its column is 2 + 1 and its row 2 + 1. D
        // starts at camera column 3, hence 300 + 10 * (3 + q) + 0.5.
        EXPECT_EQ(xyCubeTestPixel(*result, q, 3 + 4 * 3), 300 + 10.0f * (3 + q) + 0.5f); // D, plane 3
        double value = 0.0;
        ASSERT_EQ(result->getImageInfoDouble(q, "Wavelength", value), 0);
        EXPECT_EQ(value, 400.0 + q);
        ASSERT_EQ(result->getImageInfoDouble(q, "B Wavelength", value), 0);
        // B starts at camera column 1, so its sample q lies at 600 + 1 + q on its own axis.
        EXPECT_EQ(value, 600.0 + 1 + q);
    }
    EXPECT_EQ(xyCubeTestPixel(*result, 2, 0), 0.0f); // a spectrum of two samples fills two planes
    EXPECT_TRUE(result->getInfoMap().keys().filter("Camera/XAxis").isEmpty());

    // A dark of ones is subtracted; an empty dark is no dark; a dark of another width is refused.
    auto dark = xyCubeTestRaw(1, QSize(6, 2), [](int, int, int) { return 1; });
    // The dark gets the data's axis keys in place of its own 500 + 2 x axis. The narrow one below
    // gets them too, which leaves its width as the difference that matters.
    dark->setInfoMap(data->getInfoMap());
    ASSERT_EQ(buildMultipointSpectraCube(data.data(), dark, QSize(2, 2), {}, system, result, &message), 0);
    // Plane 1 at index 4 is B's second sample, from camera column 2: 20 + 0.5, less the dark's 1.
    EXPECT_EQ(xyCubeTestPixel(*result, 1, 4), 19.5f);
    ASSERT_EQ(buildMultipointSpectraCube(data.data(), QSharedPointer<const KcCube>(new KcCubeT<quint16>()),
                                         QSize(2, 2), {}, system, result, &message),
              0);
    EXPECT_EQ(xyCubeTestPixel(*result, 1, 4), 20.5f);
    // One column cannot give the two samples that a point needs.
    auto narrow = xyCubeTestRaw(1, QSize(1, 2), [](int, int, int) { return 1; });
    narrow->setInfoMap(data->getInfoMap());
    EXPECT_EQ(buildMultipointSpectraCube(data.data(), narrow, QSize(2, 2), {}, system, result, &message), -1);
    EXPECT_EQ(message, "Invalid dark: data and dark spectrum have not the same size (index = 0).");
}

TEST_F(SpectrometerXYCubeMultipoint, AxisInfoUsesTheDataBlockOrder)
{
    loadSquare();
    KcCubeT<float> cube;
    // Only the size of the image counts here; its pixels stay zero. The matrices read back below
    // are indexed by column first, then by row.
    cube.appendImage(KcImageT<float>(QVector<float>(16, 0.0f), KcImageInfo(QSize(4, 4), {})));
    setMultipointAxisInfo(0.0, 0.0, 10.0, 20.0, system, &cube);
    QVector<QVector<double>> xs, ys;
    ASSERT_EQ(cube.getInfoDoubleMatrix("Camera/XAxis/Values", xs), 0);
    ASSERT_EQ(cube.getInfoDoubleMatrix("Camera/YAxis/Values", ys), 0);
    ASSERT_EQ(xs.size(), 4);
    ASSERT_EQ(xs[0].size(), 4);
    // Grid (0, 0) is at (-5, -10). The data put B (offset 5, -3) at column 0, row 1 and C
    // (offset 2, 4) at column 1, row 0: the axis must say the same.
    EXPECT_EQ(QPointF(xs[0][1], ys[0][1]), QPointF(0.0, -13.0));
    EXPECT_EQ(QPointF(xs[1][0], ys[1][0]), QPointF(-3.0, -6.0));
    EXPECT_EQ(QPointF(xs[3][3], ys[3][3]), QPointF(4.0, 11.0)); // D at grid (1, 1) = (5, 10)
    QString text;
    ASSERT_EQ(cube.getInfoString("Camera/YAxis/Name", text), 0);
    EXPECT_EQ(text, "Y Physical Position");
    ASSERT_EQ(cube.getInfoString("Camera/XAxis/Unit", text), 0);
    EXPECT_EQ(text, "um");

    // A cube whose size is no multiple of the pattern gets nothing.
    KcCubeT<float> odd;
    // Neither 5 nor 3 divides by the pattern's side of 2.
    odd.appendImage(KcImageT<float>(QVector<float>(15, 0.0f), KcImageInfo(QSize(5, 3), {})));
    setMultipointAxisInfo(0.0, 0.0, 1.0, 1.0, system, &odd);
    EXPECT_FALSE(odd.getInfoMap().contains("Camera/XAxis/Values"));
}

TEST_F(SpectrometerXYCubeMultipoint, CoverageAndTrajectoryParameters)
{
    loadSquare();
    QRectF coverage;
    ASSERT_EQ(computeMultipointCoverage(system, 10.0, 20.0, coverage), 0);
    // The scan offsets run from -1 to 5 in x and from -3 to 4 in y. Around (10, 20) this gives a
    // corner at (9, 17) and a size of 6 x 7, with the probe left out.
    EXPECT_EQ(coverage, QRectF(9.0, 17.0, 6.0, 7.0));
    QPointF centre, step;
    ASSERT_EQ(computeMultipointTrajectoryParameters(system, QRectF(0.0, 0.0, 100.0, 50.0), 3, 1, centre, step), 0);
    // The offsets are not symmetric, so the grid centre is shifted to keep the covered area
    // centred: 50 - (5 - 1) / 2 = 48 and 25 - (4 - 3) / 2 = 24.5.
    EXPECT_EQ(centre, QPointF(48.0, 24.5));
    // The pattern is 6 wide, which leaves 94 for the two steps between three columns, 47 each. The
    // columns at 1, 48 and 95 then cover exactly 0 to 100. A single row has no step, so y gives 0
    // and no division by zero.
    EXPECT_EQ(step, QPointF(47.0, 0.0));
    EXPECT_EQ(computeMultipointCoverage(QSharedPointer<KcProxySpectrometerXY>(), 0.0, 0.0, coverage), -1);
}

TEST_F(SpectrometerXYCubeMultipoint, PatternChecks)
{
    struct Case
    {
        QString points;
        QString message;
    };
    const Case cases[] = {
        {xyCubeTestPoint("A", "Scan", 0, 0, 0) + xyCubeTestPoint("B", "Scan", 1, 0, 0)
             + xyCubeTestPoint("C", "Scan", 2, 0, 0),
         "Multipoint scan pattern is not a square."},
        {xyCubeTestPoint("E", "Probe", 0, 0, 0), "Empty multipoint list."},
    };
    auto data = raw(1);
    for (const Case& c : cases) {
        // The same system is loaded again for each case. The second one expects an empty list, so
        // a load has to replace the points of the one before.
        load(c.points);
        QSharedPointer<KcCube> result;
        QString message;
        EXPECT_EQ(buildMultipointSpectraCube(data.data(), {}, QSize(1, 1), {}, system, result, &message), -1);
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(result);
    }
    QSharedPointer<KcCube> result;
    QString message;
    EXPECT_EQ(buildMultipointSpectraCube(data.data(), {}, QSize(1, 1), {}, {}, result, &message), -1);
    EXPECT_EQ(message, "Cannot find XY-spectrometer.");
}

TEST_F(SpectrometerXYCubeMultipoint, CubeInfoTakesTheCameraKeysFromTheCamera)
{
    KcCubeT<quint16> cube;
    // A key already in the cube has to survive the filling, which adds to the info and does not
    // start it afresh.
    cube.setInfoString("Cube/Kept", "yes");
    fillXYCubeInfoWithStep("XY Spectrometer Acquisition", "scan", 2.5, 0.125, cameraProxy, &cube);
    const QMap<QString, QVariant> info = cube.getInfoMap();
    EXPECT_EQ(info.value("System/Name").toString(), "XY");
    EXPECT_FALSE(info.contains("Camera/Stale"));
    EXPECT_EQ(info.value("Cube/AcqMode").toString(), "XY Spectrometer Acquisition");
    EXPECT_EQ(info.value("Camera/ExposureTime").toDouble(), 0.125);
    EXPECT_EQ(info.value("Cube/StepSizeXY").toDouble(), 2.5);
    EXPECT_EQ(info.value("Cube/Kept").toString(), "yes");
    // The date changes from run to run, so only its length is checked.
    EXPECT_EQ(info.value("Cube/CreationDate").toString().size(), 19);
    EXPECT_EQ(cube.getName(), "scan");
}

} // namespace
