/*
 * Checks axis lookup, index-to-axis conversion, spectra across the planes of a cube, and row,
 * column and selection profiles within one plane. Spectra take their abscissae from the cube's
 * plane axis, profiles from the pixel axes, whose stored polynomial or value table indexToAxis
 * applies. Most cubes use pixel values such as 100 p + 10 y + x, so an expected number shows which
 * plane, row and column it came from. Functions return 0 or a negative code; refused calls are
 * also checked for leaving the output spectrum as it was. LogCapture::takeLines hands over the
 * lines logged since the last call, so the order of calls and checks matters.
 */
#include "processor/KcProcSpectrum.h"

#include "components/processor/SpectraTestSupport.h"
#include "data/KcSpectrum.h"

#include <gtest/gtest.h>

namespace {

using spectratest::intList;
using spectratest::LogCapture;
using spectratest::makeCube;
using spectratest::variantList;

// Gathers the output parameters of getAxisInfoByKey so that a test can check them one at a time.
struct AxisInfo
{
    QString name, key, unit;
    QVector<double> coefs;
    QVector<QVector<double>> values;
};

// Uses EXPECT rather than ASSERT because a function that returns a value cannot contain a fatal
// assertion; after a failure the test goes on with whatever was filled in.
AxisInfo byKey(const KcData* data, const QString& axisKey)
{
    AxisInfo a;
    EXPECT_EQ(getAxisInfoByKey(data, axisKey, &a.name, &a.key, &a.unit, &a.coefs, &a.values), 0);
    return a;
}

// The overloads for QList and QVector can coexist only while these are distinct types, as in Qt 5.
QVector<double> xs(const QList<QPointF>& points)
{
    QVector<double> v;
    for (const QPointF& p : points)
        v.append(p.x());
    return v;
}

QVector<double> xs(const QVector<QPointF>& points)
{
    return xs(points.toList());
}

QVector<double> ys(const QVector<QPointF>& points)
{
    QVector<double> v;
    for (const QPointF& p : points)
        v.append(p.y());
    return v;
}

// Starts from a marker text, so a lookup that writes nothing cannot be mistaken for a stored empty
// text. Several tests depend on that difference.
QString info(const KcData& d, const QString& key)
{
    QString s = "<missing>";
    d.getInfoString(key, s, true);
    return s;
}

// ---- Axes ----------------------------------------------------------------------------

TEST(AxisInfo, DefaultsOfThePixelAxesAndThePlaneAxis)
{
    KcImageT<quint16> image = spectratest::makeImage<quint16>(2, 2, {1, 2, 3, 4});
    AxisInfo x = byKey(&image, "Camera/XAxis");
    EXPECT_EQ(x.name, "X-Position");
    EXPECT_EQ(x.key, "Index");
    EXPECT_EQ(x.unit, "");
    EXPECT_TRUE(x.coefs.isEmpty() && x.values.isEmpty());
    EXPECT_EQ(byKey(&image, "Camera/YAxis").name, "Y-Position");
    QList<QPointF> points{{0, 5}, {3, 6}};
    // With neither coefficients nor a table, the abscissa is the plain index, so 0 and 3 come back
    // unchanged.
    EXPECT_EQ(indexToAxis(&image, "Camera/XAxis", "X-Position", 0, 0, &points), 0);
    EXPECT_EQ(xs(points), (QVector<double>{0, 3}));

    // The plane axis of a cube whose planes carry a wavelength.
    auto cube = makeCube<quint16>(1, 1, 2, [](int, int, int) { return 0; },
                                  [](int p) { return QMap<QString, QVariant>{{"Wavelength", 500.0 + p}}; });
    // Nothing is stored under "Cube/ZAxis"; name, key and unit are derived from the wavelength
    // found in the planes.
    AxisInfo z = byKey(cube.data(), "Cube/ZAxis");
    EXPECT_EQ(z.name, "Wavelength");
    EXPECT_EQ(z.key, "Wavelength");
    EXPECT_EQ(z.unit, "nm");
    // Not a cube: no plane to look at.
    AxisInfo zi = byKey(&image, "Cube/ZAxis");
    EXPECT_EQ(zi.name, "Index");
    EXPECT_EQ(zi.key, "Index");

    // Stored texts win over the fallbacks, even empty ones.
    cube->setInfoString("Cube/ZAxis/Name", "");
    cube->setInfoString("Cube/ZAxis/Unit", "");
    z = byKey(cube.data(), "Cube/ZAxis");
    EXPECT_EQ(z.name, "");
    // Only the name and unit were stored, so the key is still derived from the planes.
    EXPECT_EQ(z.key, "Wavelength");
    EXPECT_EQ(z.unit, "");
}

TEST(AxisInfo, ByNameFindsCurrentAndAlternativesWithoutGaps)
{
    KcImageT<quint16> image = spectratest::makeImage<quint16>(1, 1, {1});
    // The unnumbered entry is the current axis and the numbered ones are alternatives. Number 3 is
    // left out on purpose: the search stops at the gap and never reaches number 4.
    image.setInfoString("Camera/XAxis/Name", "Wavelength");
    image.setInfoValue("Camera/XAxis/Coefs", variantList({400, 1}));
    image.setInfoString("Camera/XAxis/0/Name", "X-Position");
    image.setInfoString("Camera/XAxis/1/Name", "Wavelength");
    image.setInfoString("Camera/XAxis/2/Name", "Stage");
    image.setInfoString("Camera/XAxis/2/Unit", "um");
    image.setInfoValue("Camera/XAxis/2/Coefs", variantList({-5, 0.25}));
    image.setInfoString("Camera/XAxis/4/Name", "AfterGap");

    QString key, unit;
    QVector<double> coefs;
    QVector<QVector<double>> values;
    // "Wavelength" is both the current axis and alternative 1. The coefficients 400 and 1 show
    // that the current one wins, as the alternative stores none.
    ASSERT_EQ(getAxisInfoByName(&image, "Camera/XAxis", "Wavelength", &key, &unit, &coefs, &values), 0);
    EXPECT_EQ(coefs, (QVector<double>{400, 1}));
    ASSERT_EQ(getAxisInfoByName(&image, "Camera/XAxis", "Stage", &key, &unit, &coefs, &values), 0);
    EXPECT_EQ(coefs, (QVector<double>{-5, 0.25}));
    EXPECT_EQ(unit, "um");
    // Alternative 2 stores no key, so the fallback "Index" is returned.
    EXPECT_EQ(key, "Index");

    LogCapture log;
    // A marker value: a failed lookup must leave the caller's coefficients alone.
    coefs = {9};
    EXPECT_EQ(getAxisInfoByName(&image, "Camera/XAxis", "AfterGap", &key, &unit, &coefs, &values), -6);
    EXPECT_EQ(coefs, QVector<double>{9});
    EXPECT_EQ(log.takeLines(), QStringList{"WRN getAxisInfoByName : Cannot get axis key AfterGap."});

    // Without a current name, alternatives are not looked at; only the pixel axis answers.
    image.removeInfo("Camera/XAxis/Name");
    EXPECT_EQ(getAxisInfoByName(&image, "Camera/XAxis", "Stage", &key, &unit, &coefs, &values), -6);
    EXPECT_EQ(getAxisInfoByName(&image, "Camera/XAxis", "X-Position", &key, &unit, &coefs, &values), 0);
    // The built-in name belongs to one axis only; the y axis answers to "Y-Position", not to this.
    EXPECT_EQ(getAxisInfoByName(&image, "Camera/YAxis", "X-Position", &key, &unit, &coefs, &values), -6);
    log.takeLines();
}

TEST(AxisConversion, PolynomialWithBinningAndRegionStart)
{
    KcImageT<quint16> image = spectratest::makeImage<quint16>(1, 1, {1});
    // Entry 0 of both lists serves x and entry 1 serves y. An index is first turned into a sensor
    // position, index * binning + region start, and the polynomial is applied to that. For index
    // 10 on x this is 10 * 2 + 100 = 120, giving 400 + 0.5 * 120 = 460; on y it is 10 * 4 + 50 =
    // 90, giving 445.
    image.setInfoValue("Camera/Binning", intList({2, 4}));
    image.setInfoValue("Camera/RoiStart", intList({100, 50}));
    for (const char* axis : {"Camera/XAxis", "Camera/YAxis"}) {
        image.setInfoString(QString(axis) + "/Name", "Wavelength");
        image.setInfoValue(QString(axis) + "/Coefs", variantList({400, 0.5}));
    }
    QList<QPointF> points{{10, 1}};
    ASSERT_EQ(indexToAxis(&image, "Camera/XAxis", "Wavelength", 0, 0, &points), 0);
    EXPECT_DOUBLE_EQ(points[0].x(), 460);
    EXPECT_DOUBLE_EQ(points[0].y(), 1);
    points = {{10, 1}};
    ASSERT_EQ(indexToAxis(&image, "Camera/YAxis", "Wavelength", 0, 0, &points), 0);
    EXPECT_DOUBLE_EQ(points[0].x(), 445);

    // One-entry lists serve both axes; empty lists count as missing.
    image.setInfoValue("Camera/Binning", intList({3}));
    image.setInfoValue("Camera/RoiStart", QVariantList());
    points = {{10, 1}};
    ASSERT_EQ(indexToAxis(&image, "Camera/YAxis", "Wavelength", 0, 0, &points), 0);
    EXPECT_DOUBLE_EQ(points[0].x(), 400 + 0.5 * 30);
}

TEST(AxisConversion, ValueTableWithRounding)
{
    KcImageT<quint16> image = spectratest::makeImage<quint16>(1, 1, {1});
    image.setInfoString("Camera/XAxis/Name", "Stage");
    // 3 columns of 2 rows: entry [c][r] = 10 c + r
    QVariantList table;
    for (int c = 0; c < 3; ++c)
        table.append(QVariant(variantList({10.0 * c, 10.0 * c + 1})));
    image.setInfoValue("Camera/XAxis/Values", table);
    image.setInfoValue("Camera/XAxis/Coefs", variantList({1000})); // the table comes first

    // The expected values match adding 0.5 and cutting towards zero, not rounding to nearest: 2.4
    // gives column 2, while -0.9 becomes -0.4 and thus column 0. The position's y, 1.4, selects
    // row 1, so the entries are 21 and 1.
    QList<QPointF> points{{2.4, 0}, {-0.9, 0}};
    ASSERT_EQ(indexToAxis(&image, "Camera/XAxis", "Stage", 0, 1.4, &points), 0);
    EXPECT_EQ(xs(points), (QVector<double>{21, 1}));
    // 2.6 becomes column 3 of 3 and -1.6 becomes column -1, both outside the table.
    for (double bad : {2.6, -1.6}) {
        points = {{0, 0}, {bad, 0}};
        EXPECT_EQ(indexToAxis(&image, "Camera/XAxis", "Stage", 0, 1.4, &points), -6) << bad;
        // The points are converted in place, so after a failure the list mixes converted and raw
        // values and must not be used further.
        EXPECT_EQ(points[0].x(), 1); // converted before the failing point
    }
    points = {{0, 0}};
    EXPECT_EQ(indexToAxis(&image, "Camera/XAxis", "Stage", 0, 1.6, &points), -6); // row 2 of 2
}

TEST(AxisConversion, RefusedKeysAndNames)
{
    // A key that is no pixel axis is refused before any lookup and logs one line. An unknown name
    // logs two, first from the lookup and then from the conversion.
    LogCapture log;
    KcImageT<quint16> image = spectratest::makeImage<quint16>(1, 1, {1});
    QList<QPointF> points{{1, 1}};
    EXPECT_EQ(indexToAxis(&image, "Cube/ZAxis", "Index", 0, 0, &points), -6);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN indexToAxis : axis key should be x or y (Cube/ZAxis)."});
    EXPECT_EQ(indexToAxis(&image, "Camera/XAxis", "Nothing", 0, 0, &points), -6);
    EXPECT_EQ(log.takeLines(), (QStringList{"WRN getAxisInfoByName : Cannot get axis key Nothing.",
                                       "WRN indexToAxis : Cannot get Camera/XAxis axis key."}));
}

TEST(AxisLabel, NameAndUnit)
{
    // An invalid QVariant stands for an entry that is not stored. The unit appears only if it
    // contains more than blanks, and then untrimmed, as in "Stage ( um)". Without a name the label
    // is just "Index" and the unit is dropped.
    const struct
    {
        QVariant name, unit;
        QString label;
    } cases[] = {
        {"Wavelength", "nm", "Wavelength (nm)"},
        {"Wavelength", "   ", "Wavelength"},
        {"Wavelength", QVariant(), "Wavelength"},
        {QVariant(), "nm", "Index"},
        {"", "nm", "Index"},
        {"Stage", " um", "Stage ( um)"},
    };
    for (const auto& c : cases) {
        KcSpectrum s;
        if (c.name.isValid())
            s.setInfoValue("Plot/XAxis/Name", c.name);
        if (c.unit.isValid())
            s.setInfoValue("Plot/XAxis/Unit", c.unit);
        EXPECT_EQ(makeAxisLabel(&s, "Plot/XAxis"), c.label);
    }
}

// ---- Spectra -------------------------------------------------------------------------

QSharedPointer<KcCubeT<quint16>> wavelengthCube()
{
    // 4 wide, 5 high, 3 planes. The digits of a pixel name its place: 243 is plane 2, row 4,
    // column 3. The planes carry the wavelengths 500, 510 and 520.
    auto cube = makeCube<quint16>(4, 5, 3, [](int p, int x, int y) { return 100 * p + 10 * y + x; },
                                  [](int p) { return QMap<QString, QVariant>{{"Wavelength", 500.0 + 10 * p}}; });
    cube->setName("scan");
    // Stored apart from the cube's own name, because the tests check both that getName is carried
    // over and that the cube's info entries reach the spectrum.
    cube->setInfoString("Cube/Name", "scan");
    return cube;
}

TEST(Spectrum, OfAPixelAlongTheWavelengths)
{
    auto cube = wavelengthCube();
    KcSpectrum s;
    ASSERT_EQ(getSpectrum(cube.data(), 3, 4, &s), 0);
    EXPECT_EQ(xs(s.getPoints()), (QVector<double>{500, 510, 520}));
    EXPECT_EQ(ys(s.getPoints()), (QVector<double>{43, 143, 243}));
    EXPECT_EQ(s.getName(), "scan");
    EXPECT_EQ(s.getPosition(), QPoint(3, 4));
    // A spectrum runs through all planes, so no single plane index applies.
    EXPECT_EQ(s.getImageIndex(), -1);
    EXPECT_EQ(info(s, "Cube/Name"), "scan");
    EXPECT_EQ(info(s, "Plot/Info"), "[x = 3, y = 4]");
    EXPECT_EQ(info(s, "Plot/XAxis/Name"), "Wavelength");
    EXPECT_EQ(info(s, "Plot/XAxis/Key"), "Wavelength");
    EXPECT_EQ(info(s, "Plot/XAxis/Unit"), "nm");
    EXPECT_EQ(info(s, "Plot/YAxis/Name"), "Intensity");
    EXPECT_EQ(info(s, "Plot/YAxis/Key"), "Index");
    EXPECT_EQ(info(s, "Plot/YAxis/Unit"), "count");
}

TEST(Spectrum, IndexAbscissaeWithoutPlaneAxis)
{
    // The planes carry no info at all, so the plane number serves as abscissa.
    auto cube = makeCube<float>(2, 2, 3, [](int p, int, int) { return p * 0.5; });
    KcSpectrum s;
    ASSERT_EQ(getSpectrum(cube.data(), 1, 1, &s), 0);
    EXPECT_EQ(xs(s.getPoints()), (QVector<double>{0, 1, 2}));
    EXPECT_EQ(ys(s.getPoints()), (QVector<double>{0, 0.5, 1}));
    EXPECT_EQ(info(s, "Plot/XAxis/Name"), "Index");
    EXPECT_EQ(info(s, "Plot/XAxis/Key"), "Index");
    EXPECT_EQ(info(s, "Plot/XAxis/Unit"), "");
}

TEST(Spectrum, PositionsOutsideThePlaneAreRefused)
{
    LogCapture log;
    auto cube = wavelengthCube(); // 4 x 5
    KcSpectrum s;
    s.setName("before");
    // The last two positions would still hit a pixel through the linear index y * 4 + x: (4, 0)
    // gives 4, which is pixel (0, 1), and (-1, 1) gives 3, which is pixel (3, 0). Hence x and y
    // must be checked separately, not just the index.
    for (QPoint p : {QPoint(0, 5), QPoint(-1, 0), QPoint(0, -1), QPoint(4, 0), QPoint(-1, 1)}) {
        EXPECT_EQ(getSpectrum(cube.data(), p.x(), p.y(), &s), -6) << p.x() << "," << p.y();
        EXPECT_EQ(log.takeLines(), QStringList{"WRN getSpectrum : Cannot get pixel value."});
    }
    // The name set beforehand and the lack of points show that a refused call does not touch the
    // output.
    EXPECT_EQ(s.getName(), "before");
    EXPECT_TRUE(s.isEmpty());
}

TEST(Spectrum, MissingPlaneCoordinateReturnsTheReadCode)
{
    auto cube = makeCube<quint16>(1, 1, 2, [](int, int, int) { return 1; },
                                  [](int p) { return p == 0 ? QMap<QString, QVariant>{{"Wavelength", 1.0}} : QMap<QString, QVariant>{}; });
    // Forces the axis key although plane 1 has no wavelength, so reading the second abscissa fails
    // and its code is passed on unchanged.
    cube->setInfoString("Cube/ZAxis/Key", "Wavelength");
    KcSpectrum s;
    s.setPoints({{9, 9}});
    EXPECT_EQ(getSpectrum(cube.data(), 0, 0, &s), -1);
    EXPECT_EQ(makeSpectrum(cube.data(), {QPoint(0, 0)}, &s), -1);
    // The earlier point survives both failures, so the results are stored only once everything has
    // been read.
    EXPECT_EQ(s.getPoints(), (QVector<QPointF>{{9, 9}}));
}

TEST(Spectrum, SelectionMeans)
{
    auto cube = wavelengthCube(); // pixel = 100 p + 10 y + x on 4 x 5
    // An empty selection is no error and yields zeros. A position listed twice counts twice: (0 +
    // 0 + 43) / 3 in plane 0.
    const struct
    {
        QVector<QPoint> selection;
        QVector<double> means;
    } cases[] = {
        {{}, {0, 0, 0}},
        {{QPoint(1, 1), QPoint(3, 2)}, {(11 + 23) / 2.0, 100 + (11 + 23) / 2.0, 200 + (11 + 23) / 2.0}},
        {{QPoint(0, 0), QPoint(0, 0), QPoint(3, 4)}, {(0 + 0 + 43) / 3.0, 100 + 43 / 3.0, 200 + 43 / 3.0}},
    };
    for (const auto& c : cases) {
        KcSpectrum s;
        ASSERT_EQ(makeSpectrum(cube.data(), c.selection, &s), 0);
        EXPECT_EQ(xs(s.getPoints()), (QVector<double>{500, 510, 520}));
        const QVector<double> got = ys(s.getPoints());
        ASSERT_EQ(got.size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(got[i], c.means[i]) << c.selection.size();
        EXPECT_EQ(info(s, "Plot/Info"), "Selection");
        EXPECT_EQ(s.getPosition(), QPoint(0, 0));
    }

    // As many positions as pixels: the whole-plane mean, whatever the positions.
    QVector<QPoint> all;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x)
            all.append(QPoint(x, y));
    all[1] = QPoint(0, 0); // (1, 0) missing, (0, 0) twice
    KcSpectrum s;
    // Averaging the listed positions would give 429 / 20 = 21.45, since pixel value 1 is replaced
    // by a second 0. The expected 21.5 = 430 / 20 shows that only the number of positions is
    // compared with the number of pixels.
    ASSERT_EQ(makeSpectrum(cube.data(), all, &s), 0);
    EXPECT_DOUBLE_EQ(s.getPoints()[0].y(), 21.5); // mean of 10 y + x
}

TEST(Spectrum, SelectionOutsideThePlaneIsRefused)
{
    LogCapture log;
    auto cube = wavelengthCube();
    KcSpectrum s;
    // One bad position refuses the whole selection, even after a valid one. Each of the two calls
    // logs a single line.
    EXPECT_EQ(makeSpectrum(cube.data(), {QPoint(1, 1), QPoint(-1, 1)}, &s), -6);
    EXPECT_EQ(makeSpectrum(cube.data(), {QPoint(4, 0)}, &s), -6);
    EXPECT_EQ(log.takeLines().size(), 2);
    EXPECT_TRUE(s.isEmpty());
}

TEST(Spectrum, AllPixelTypesAndEmptyCubes)
{
    auto i32 = makeCube<qint32>(2, 1, 2, [](int p, int x, int) { return -100000 * (p + 1) + x; });
    auto f64 = makeCube<double>(2, 1, 2, [](int p, int x, int) { return 0.25 * (p + 1) + x; });
    KcSpectrum s;
    // Two positions on a plane of two pixels take the whole-plane mean; the single position in the
    // double cube below takes the mean by index.
    ASSERT_EQ(makeSpectrum(i32.data(), {QPoint(0, 0), QPoint(1, 0)}, &s), 0);
    EXPECT_EQ(ys(s.getPoints()), (QVector<double>{-99999.5, -199999.5}));
    ASSERT_EQ(makeSpectrum(f64.data(), {QPoint(1, 0)}, &s), 0);
    EXPECT_EQ(ys(s.getPoints()), (QVector<double>{1.25, 1.5}));

    // With no planes there is nothing to check a position against, so even (5, 5) succeeds. The
    // old point is cleared and the plot texts are still written.
    KcCubeT<float> empty;
    KcSpectrum e;
    e.setPoints({{1, 1}});
    ASSERT_EQ(getSpectrum(&empty, 0, 0, &e), 0);
    EXPECT_TRUE(e.isEmpty());
    EXPECT_EQ(info(e, "Plot/Info"), "[x = 0, y = 0]");
    ASSERT_EQ(makeSpectrum(&empty, {QPoint(5, 5)}, &e), 0);
    EXPECT_TRUE(e.isEmpty());
    EXPECT_EQ(info(e, "Plot/YAxis/Unit"), "count");
}

TEST(SelectionMean, WholePlaneAndIndices)
{
    EXPECT_EQ(computeSelectionMean<quint16>({1, 2, 3}, {}), 0.0);
    // Three indices for three pixels again mean the whole plane; going by the indices would give
    // 65535. The sum exceeds 16 bits, so it must be held in a wider type than the pixel.
    EXPECT_EQ(computeSelectionMean<quint16>({65535, 65535, 1}, {0, 0, 0}), (65535.0 * 2 + 1) / 3);
    // Two indices for three pixels are followed one by one. The sum is beyond the 32-bit range,
    // yet the mean must be exact.
    EXPECT_EQ(computeSelectionMean<qint32>({-7, 2147483647, 3}, {1, 1}), 2147483647.0);
}

// ---- Profiles ------------------------------------------------------------------------

QSharedPointer<KcCubeT<quint16>> profileCube()
{
    // 2 planes of 4 x 3, pixel 100 p + 10 y + x; plane 1 has an exposure time.
    auto cube = makeCube<quint16>(4, 3, 2, [](int p, int x, int y) { return 100 * p + 10 * y + x; }, [](int p) {
        return p == 1 ? QMap<QString, QVariant>{{"TimeExposure", 0.125}} : QMap<QString, QVariant>{};
    });
    cube->setName("frames");
    // A cube-wide value that a plane's own "TimeExposure" replaces in the profile: plane 1 yields
    // "0.125".
    cube->setInfoString("Camera/ExposureTime", "cube-level");
    return cube;
}

TEST(Profile, RowAndColumnOfAPlane)
{
    auto cube = profileCube();
    KcSpectrum row;
    // The arguments are plane, x and y. The row is chosen by y alone, giving 100 + 20 + x, but x
    // is still recorded in the position.
    ASSERT_EQ(makeXProfil(cube.data(), 1, 1, 2, &row), 0);
    EXPECT_EQ(xs(row.getPoints()), (QVector<double>{0, 1, 2, 3}));
    EXPECT_EQ(ys(row.getPoints()), (QVector<double>{120, 121, 122, 123}));
    EXPECT_EQ(info(row, "Plot/Info"), "[y = 2]");
    EXPECT_EQ(info(row, "Plot/XAxis/Name"), "X-Position");
    EXPECT_EQ(info(row, "Plot/YAxis/Name"), "Intensity");
    EXPECT_EQ(row.getImageIndex(), 1);
    EXPECT_EQ(row.getPosition(), QPoint(1, 2));
    EXPECT_EQ(row.getName(), "frames");
    EXPECT_EQ(info(row, "Camera/ExposureTime"), "0.125");

    KcSpectrum column;
    // Here x = 1 chooses the column, giving 10 y + 1 in plane 0.
    ASSERT_EQ(makeYProfil(cube.data(), 0, 1, 2, &column), 0);
    EXPECT_EQ(xs(column.getPoints()), (QVector<double>{0, 1, 2}));
    EXPECT_EQ(ys(column.getPoints()), (QVector<double>{1, 11, 21}));
    EXPECT_EQ(info(column, "Plot/Info"), "[x = 1]");
    EXPECT_EQ(info(column, "Plot/XAxis/Name"), "Y-Position");
    EXPECT_EQ(info(column, "Camera/ExposureTime"), "cube-level"); // plane 0 has no exposure
}

TEST(Profile, TargetsOutsideThePlane)
{
    LogCapture log;
    auto cube = profileCube();
    KcSpectrum s;
    s.setName("untouched");
    // Both coordinates are checked, including the one that does not choose the line: x = -1
    // refuses a row profile and y = 3 a column profile. The message names the offending
    // coordinate.
    const struct
    {
        bool row;
        int x, y;
        QString message;
    } cases[] = {
        {true, 1, 3, "DBG makeXProfil : Target position (3) is out of the image size (4 x 3)."},
        {true, 1, -1, "DBG makeXProfil : Target position (-1) is out of the image size (4 x 3)."},
        {true, -1, 0, "DBG makeXProfil : Target position (-1) is out of the image size (4 x 3)."},
        {false, 4, 0, "DBG makeYProfil : Target position (4) is out of the image size (4 x 3)."},
        {false, 0, 3, "DBG makeYProfil : Target position (3) is out of the image size (4 x 3)."},
    };
    for (const auto& c : cases) {
        const KError rc = c.row ? makeXProfil(cube.data(), 0, c.x, c.y, &s) : makeYProfil(cube.data(), 0, c.x, c.y, &s);
        EXPECT_EQ(rc, -5);
        EXPECT_EQ(log.takeLines(), QStringList{c.message});
    }
    // The cube has planes 0 and 1. An index past the end is reported by the cube and then by the
    // profile, while the negative index below produces only the profile's line. Both return -4, as
    // opposed to -5 for a bad position.
    EXPECT_EQ(makeXProfil(cube.data(), 2, 0, 0, &s), -4);
    EXPECT_EQ(log.takeLines(), (QStringList{"WRN No Image with the index 2 in this cube.",
                                       "WRN Profile: Cannot get the specified image."}));
    EXPECT_EQ(makeYProfil(cube.data(), -1, 0, 0, &s), -4);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Profile: Cannot get the specified image."});
    EXPECT_EQ(s.getName(), "untouched");
    EXPECT_TRUE(s.isEmpty());
}

TEST(Profile, RowAbscissaeFromTheAxisPolynomial)
{
    auto cube = profileCube();
    cube->setInfoString("Camera/XAxis/Name", "Wavelength");
    cube->setInfoValue("Camera/XAxis/Coefs", variantList({400, 0.5}));
    cube->setInfoValue("Camera/Binning", intList({2, 2}));
    cube->setInfoValue("Camera/RoiStart", intList({10, 0}));
    KcSpectrum s;
    // Index i lies at sensor position 2 i + 10, so the abscissa is 400 + 0.5 * (2 i + 10) = 405 +
    // i.
    ASSERT_EQ(makeXProfil(cube.data(), 0, 0, 0, &s), 0);
    EXPECT_EQ(xs(s.getPoints()), (QVector<double>{405, 406, 407, 408}));
    EXPECT_EQ(info(s, "Plot/XAxis/Name"), "Wavelength");
    // No unit is stored and none is inferred from the name, unlike for the plane axis, where
    // "Wavelength" brings "nm".
    EXPECT_EQ(info(s, "Plot/XAxis/Unit"), "");
}

TEST(SelectionProfile, ColumnAndRowMeans)
{
    // 3 x 2 image: 1 2 3 / 4 5 6
    KcImageT<quint16> image = spectratest::makeImage<quint16>(3, 2, {1, 2, 3, 4, 5, 6});
    image.setName("img");
    // Column 0 averages 1 and 4 to 2.5, column 2 holds only 3, and column 1 gets no point because
    // nothing in it is selected. By rows, 1 and 3 average to 2 and row 1 holds only 4.
    const QVector<QPoint> selection{{0, 0}, {0, 1}, {2, 0}};
    KcSpectrum x;
    ASSERT_EQ(makeXSelectionProfil(&image, selection, &x), 0);
    EXPECT_EQ(x.getPoints(), (QVector<QPointF>{{0, 2.5}, {2, 3}}));
    EXPECT_EQ(info(x, "Plot/Info"), "X-Selection");
    EXPECT_EQ(x.getSourcePixels(), selection);
    EXPECT_EQ(x.getName(), "img");
    // A lone image is not a plane of a cube, so there is no index to record.
    EXPECT_EQ(x.getImageIndex(), -1);
    KcSpectrum y;
    ASSERT_EQ(makeYSelectionProfil(&image, selection, &y), 0);
    EXPECT_EQ(y.getPoints(), (QVector<QPointF>{{0, 2}, {1, 4}}));
    EXPECT_EQ(info(y, "Plot/Info"), "Y-Selection");
    EXPECT_EQ(info(y, "Plot/XAxis/Name"), "Y-Position");

    // Positions outside the image add nothing (a negative column would otherwise alias a
    // pixel of the row above through the linear index).
    const QVector<QPoint> outside{{0, 0}, {3, 0}, {-1, 1}, {0, 2}, {-5, -5}};
    ASSERT_EQ(makeXSelectionProfil(&image, outside, &x), 0);
    EXPECT_EQ(x.getPoints(), (QVector<QPointF>{{0, 1}}));
    ASSERT_EQ(makeYSelectionProfil(&image, outside, &y), 0);
    EXPECT_EQ(y.getPoints(), (QVector<QPointF>{{0, 1}}));
}

TEST(SelectionProfile, EveryPixelType)
{
    const QVector<QPoint> selection{{1, 0}, {1, 1}};
    // Only column 1 is selected. The three types need negative values, fractions and magnitudes
    // beyond float to survive the averaging: -3.5, 2 and 1e300.
    KcImageT<qint32> i = spectratest::makeImage<qint32>(2, 2, {0, -3, 0, -4});
    KcImageT<float> f = spectratest::makeImage<float>(2, 2, {0, 1.5f, 0, 2.5f});
    KcImageT<double> d = spectratest::makeImage<double>(2, 2, {0, 1e300, 0, 1e300});
    KcSpectrum s;
    ASSERT_EQ(makeXSelectionProfil(&i, selection, &s), 0);
    EXPECT_EQ(s.getPoints(), (QVector<QPointF>{{1, -3.5}}));
    ASSERT_EQ(makeXSelectionProfil(&f, selection, &s), 0);
    EXPECT_EQ(s.getPoints(), (QVector<QPointF>{{1, 2}}));
    ASSERT_EQ(makeXSelectionProfil(&d, selection, &s), 0);
    EXPECT_EQ(s.getPoints(), (QVector<QPointF>{{1, 1e300}}));
}

TEST(SelectionProfile, FailuresLeaveTheSpectrum)
{
    LogCapture log;
    KcImageT<quint16> image = spectratest::makeImage<quint16>(2, 1, {1, 2});
    KcSpectrum s;
    s.setName("kept");
    // An empty selection has no centre and is refused here, whereas makeSpectrum accepts one and
    // returns zeros.
    EXPECT_EQ(makeXSelectionProfil(&image, {}, &s), -6);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN makeYProfil : Cannot get selection center."});
    EXPECT_EQ(makeYSelectionProfil(&image, {}, &s), -6);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN makeYProfil : Cannot get selection center."});
    // The selection is valid, so this failure comes from the axis name alone; the lookup logs
    // first, then the profile.
    EXPECT_EQ(makeXSelectionProfilByAxisName(&image, "Energy", {QPoint(0, 0)}, &s), -6);
    EXPECT_EQ(log.takeLines(), (QStringList{"WRN getAxisInfoByName : Cannot get axis key Energy.",
                                       "WRN makeXProfil : Cannot get X axis key."}));
    EXPECT_EQ(s.getName(), "kept");
    EXPECT_TRUE(s.isEmpty());
}

TEST(SelectionProfile, ByAxisNameAndCubePlanes)
{
    auto cube = profileCube();
    // The current axis maps column i to 400 + i, and alternative 1, "Stage", maps it to 0.5 i in
    // mm.
    cube->setInfoString("Camera/XAxis/Name", "Wavelength");
    cube->setInfoValue("Camera/XAxis/Coefs", variantList({400, 1}));
    cube->setInfoString("Camera/XAxis/0/Name", "X-Position");
    cube->setInfoString("Camera/XAxis/1/Name", "Stage");
    cube->setInfoString("Camera/XAxis/1/Unit", "mm");
    cube->setInfoValue("Camera/XAxis/1/Coefs", variantList({0, 0.5}));
    const QVector<QPoint> selection{{2, 0}, {2, 2}};

    KcSpectrum s;
    // A stale index that the call has to replace with the plane it was given.
    s.setImageIndex(9);
    ASSERT_EQ(makeCubeXSelectionProfil(cube.data(), 1, selection, &s), 0);
    // Column 2 of plane 1 averages 102 and 122 to 112, at abscissa 400 + 2 = 402.
    EXPECT_EQ(s.getPoints(), (QVector<QPointF>{{402, 112}}));
    EXPECT_EQ(s.getImageIndex(), 1);
    EXPECT_EQ(s.getName(), "frames");
    EXPECT_EQ(info(s, "Plot/XAxis/Name"), "Wavelength");

    // The same column in plane 0, now on the named alternative: abscissa 0.5 * 2 = 1, mean (2 +
    // 22) / 2 = 12. The unit follows the chosen axis, and the spectrum from the previous call is
    // overwritten.
    ASSERT_EQ(makeCubeXSelectionProfilByAxisName(cube.data(), 0, "Stage", selection, &s), 0);
    EXPECT_EQ(s.getPoints(), (QVector<QPointF>{{1, 12}}));
    EXPECT_EQ(info(s, "Plot/XAxis/Name"), "Stage");
    EXPECT_EQ(info(s, "Plot/XAxis/Unit"), "mm");
    EXPECT_EQ(s.getImageIndex(), 0);

    ASSERT_EQ(makeCubeYSelectionProfil(cube.data(), 0, selection, &s), 0);
    // Rows 0 and 2 hold one selected pixel each; row 1 is skipped, so the points need not be
    // evenly spaced.
    EXPECT_EQ(s.getPoints(), (QVector<QPointF>{{0, 2}, {2, 22}}));

    LogCapture log;
    EXPECT_EQ(makeCubeYSelectionProfil(cube.data(), 3, selection, &s), -4);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Profile: Cannot get the specified image."});
}

TEST(SelectionProfile, Centre)
{
    // Marker values: an empty selection returns -8 and must leave the caller's array unchanged.
    double c[2] = {-1, -1};
    EXPECT_EQ(getSelectionCenter({}, c), -8);
    EXPECT_EQ(c[0], -1);
    // The centre is the mean of the positions, x = (0 + 3 + 0) / 3 and y = (0 + 1 + 1) / 3, and is
    // not rounded to a pixel.
    ASSERT_EQ(getSelectionCenter({{0, 0}, {3, 1}, {0, 1}}, c), 0);
    EXPECT_DOUBLE_EQ(c[0], 1);
    EXPECT_DOUBLE_EQ(c[1], 2.0 / 3);
}

} // namespace
