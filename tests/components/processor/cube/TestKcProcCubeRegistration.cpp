#include "processor/cube/KcProcCubeRegistration.h"

#include "ReductionTestSupport.h"

#include "util/KParallelBlocks.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

using filtertest::makeImage;
using filtertest::runToEnd;
using filtertest::SignalRecorder;
using namespace reductiontest;

namespace {

class KcProcCubeRegistrationTest : public filtertest::LogCaptureTest
{
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Registration lists of grating "G1": translation x 3 + 0.01 lambda, translation y -2,
// scaling as given (absent when empty).
QMap<QString, QVariant> gratingInfo(const QVariantList& scalingX, const QVariantList& scalingY, bool withScaling = true)
{
    QMap<QString, QVariant> info {{"Grating/G1/Registration/Translation_X", QVariantList {3.0, 0.01}},
                                  {"Grating/G1/Registration/Translation_Y", QVariantList {-2.0}}};
    if (withScaling) {
        info.insert("Grating/G1/Registration/Scaling_X", scalingX);
        info.insert("Grating/G1/Registration/Scaling_Y", scalingY);
    }
    return info;
}

template <typename T>
void setGrating(KcCubeT<T>& cube, const QString& grating)
{
    for (int i = 0; i < cube.getImageCount(); ++i)
        cube.setImageInfoString(i, "GratingID", grating);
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
    QMap<QString, QVariant> binned = gratingInfo({1.01}, {});
    binned["Grating/G1/Registration/Translation_X"] = QVariantList {3.0};
    binned["Grating/G1/Registration/Translation_Y"] = QVariantList {};
    binned["Camera/PixelSizeNm"] = 5.5;
    binned["Camera/CaptorSize"] = QVariantList {2048, 1024};
    binned["Camera/Binning"] = QVariantList {2, 2};
    binned["Camera/RoiStart"] = QVariantList {100, 0};
    QMap<QString, QVariant> binningZero = binned;
    binningZero["Camera/Binning"] = QVariantList {0, 2};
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
            ASSERT_EQ(vector.size(), 2);
            const t_RegistrationParams p = vector.at(0);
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
    KcCubeT<float> empty;
    QVector<t_RegistrationParams> vector;
    EXPECT_EQ(processor.getTransformationVector(&empty, &vector, true), 0);
    EXPECT_TRUE(vector.isEmpty());
    EXPECT_TRUE(capture.takeFailures().isEmpty());

    // A plane without "GratingID" passes the reader's code on; a grating without lists gives -1
    // after the planes before it.
    auto cube = numberedCube<quint16>(3, 4, 4, gratingInfo({}, {}));
    cube->setImageInfoString(0, "GratingID", "G1");
    cube->setImageInfoString(1, "GratingID", "G2");
    EXPECT_EQ(processor.getTransformationVector(cube.data(), &vector, false), -1);
    EXPECT_EQ(vector.size(), 1);
    EXPECT_EQ(capture.takeFailures(), QStringList {"Info key: Grating/G2/Registration/Translation_X not found"});
    cube->setImageInfoString(1, "GratingID", "G1");
    vector.clear();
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
    const QVector<Case> cases {
        {0, 0, 100},          {4, 2, 124},        {1.5, 0.5, 106.5},     {4 + 5e-7, 0, 104},
        {4 + 2e-6, 0, 0},     {0, 2 + 5e-8, 120}, {0, 2 + 5e-7, 0},      {0.5, 2 + 5e-7, 120.5},
        {3.5, 1.5, 118.5},    {4.5, 0, 0},        {-0.1, 0, 0},          {0, -1e-9, 0},
        {kNaN, 0, 0},         {0, kInf, 0},       {3e9, 0, 0},           {0, 2147483647.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("x %1 y %2").arg(c.x).arg(c.y).toStdString());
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
    const QVector<Case> cases {
        {{0, 0, 1, 1}, {10, 20, 30, 40, 50}},  {{1, 0, 1, 1}, {0, 10, 20, 30, 40}},
        {{-1, 0, 1, 1}, {20, 30, 40, 50, 0}},  {{0.5, 0, 1, 1}, {0, 15, 25, 35, 45}},
        {{-0.5, 0, 1, 1}, {15, 25, 35, 45, 0}}, {{0, 0, 2, 1}, {20, 25, 30, 35, 40}},
        {{0, 0, 0.5, 1}, {0, 10, 30, 50, 0}},  {{0, 0, 0, 1}, {0, 0, 0, 0, 0}},
        {{0, 0, 1, kNaN}, {0, 0, 0, 0, 0}},    {{0, 1, 1, 1}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        KcImageT<float> out;
        out.setImageInfoInt("Old", 1);
        EXPECT_EQ(processor.transformImage(c.params, row, out), 0);
        EXPECT_EQ(out.getData(), c.expected);
        EXPECT_EQ(out.getSize(), QSize(5, 1));
        EXPECT_EQ(out.getImageInfoMap(), (QMap<QString, QVariant> {{"Key", 7}}));
    }
}

TEST_F(KcProcCubeRegistrationTest, TransformImageConvertsByThePixelRules)
{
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
    source->setImageInfoDouble(1, "Translation_X", 99.0);
    QVector<t_RegistrationParams> vector(4);
    vector[1].translationX = 1; // column 0 takes the fill value
    vector[2].translationY = -1; // row 1 takes the fill value
    KcProcCubeRegistration processor(source, 1, false);
    KcCubeT<qint32> destination;
    SignalRecorder recorder(&processor);
    EXPECT_EQ(processor.applyRegistration(*source, vector, destination), 0);
    EXPECT_EQ(recorder.progressValues(), (QVector<double> {0, 0.25, 0.5, 0.75}));
    EXPECT_DOUBLE_EQ(processor.getFillValue(), 2.5);
    EXPECT_EQ(destination.getInfoMap(), source->getInfoMap());
    EXPECT_EQ(destination.getFullPath(), "/data/cubes/sample.h5");
    ASSERT_EQ(destination.getImageCount(), 4);
    const QVector<QVector<qint32>> expected {{1, 2, 3, 4}, {2, 11, 2, 13}, {23, 24, 2, 2}, {31, 32, 33, 34}};
    for (int p = 0; p < 4; ++p) {
        QVector<qint32> data;
        destination.getImageData(p, data);
        EXPECT_EQ(data, expected[p]) << p;
        double tx = 0, ty = 0, wavelength = 0;
        destination.getImageInfoDouble(p, "Translation_X", tx);
        destination.getImageInfoDouble(p, "Translation_Y", ty);
        destination.getImageInfoDouble(p, "Wavelength", wavelength);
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
    const double cx = (w - 1) * 0.5, cy = (h - 1) * 0.5;
    KcImageT<quint16> plane;
    for (int p = 0; p < n; ++p) {
        ASSERT_EQ(source->getImage(p, plane), 0);
        QVector<double> data;
        destination.getImageData(p, data);
        int mismatches = 0, outside = 0;
        for (int r = 0; r < h; r += 3) {
            const double y = ((r - cy) / vector[p].scalingY + cy) - vector[p].translationY;
            for (int c = 0; c < w; ++c) {
                const double x = ((c - cx) / vector[p].scalingX + cx) - vector[p].translationX;
                const double expected = processor.interpolateBilinear(plane, x, y);
                mismatches += data[c + r * w] != expected;
                outside += expected == processor.getFillValue();
            }
        }
        EXPECT_EQ(mismatches, 0) << p;
        EXPECT_GT(outside, 0) << p; // the edges are sampled outside the plane
    }

    KcProcCubeRegistration aborted(source, 3, false);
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
    EXPECT_EQ(processor.applyRegistration(*source, QVector<t_RegistrationParams>(3), full), -1);
    EXPECT_EQ(capture.takeFailures(), QStringList {"registrationFromFile : Destination cube is not empty."});
    KcCubeT<float> empty;
    EXPECT_EQ(processor.applyRegistration(*source, QVector<t_RegistrationParams>(3), empty), -1);
    EXPECT_EQ(capture.takeFailures(),
              QStringList {"applyRegistration : Transformation vector doesn't have a correct size."});
    const QString log = capture.allLines().join('\n');
    EXPECT_TRUE(log.contains("|281|components/processor/cube/KcProcCubeRegistration"));
    EXPECT_TRUE(log.contains("|287|components/processor/cube/KcProcCubeRegistration"));
    EXPECT_EQ(empty.getImageCount(), 0);

    // A first plane whose mean is not finite is refused before anything is converted.
    for (const double bad : {kNaN, kInf}) {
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
    EXPECT_TRUE(destination.getInfoMap().isEmpty());
}

// Cube of three 6 x 5 planes of grating G1 whose stored translation moves plane p by p
// columns and -1 row; pixel (c, r) = 1 + c + 10 r + 100 p.
QSharedPointer<KcCubeT<quint16>> storedShiftCube(bool withScaling)
{
    QMap<QString, QVariant> info {{"Processings/000/Name", "Acquire"},
                                  {"Processings/001/Name", "Flat field"},
                                  {"Grating/G1/Registration/Translation_X", QVariantList {-50.0, 0.1}},
                                  {"Grating/G1/Registration/Translation_Y", QVariantList {-1.0}}};
    if (withScaling) {
        info.insert("Grating/G1/Registration/Scaling_X", QVariantList {});
        info.insert("Grating/G1/Registration/Scaling_Y", QVariantList {});
    }
    auto cube = makeCube<quint16>(3, 6, 5, [](int p, int c, int r) { return 1 + c + 10 * r + 100 * p; }, info);
    setGrating(*cube, "G1");
    return cube;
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
                    const int sc = c - p, sr = r + 1;
                    const double expected = (sc >= 0 && sr < 5) ? 1 + sc + 10 * sr + 100 * p : fill;
                    EXPECT_NEAR(data[c + 6 * r], expected, 1e-9) << p << " " << c << " " << r;
                }
        }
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
        if (c.abortFirst)
            processor.slotAbort();
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), c.result);
        EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Cube Registration"});
        EXPECT_EQ(recorder.doneCube().isNull(), c.nullCube);
        if (!c.nullCube) {
            EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
            EXPECT_EQ(recorder.doneCube()->getDataType(), c.outputType);
            EXPECT_TRUE(recorder.doneCube()->getInfoMap().isEmpty());
        }
        capture.takeFailures();
    }
}

} // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Shift similarity

TEST_F(KcProcCubeRegistrationTest, ShiftImageMovesContentAndClampsLargeShifts)
{
    const KcImageT<qint32> row = filtertest::makeImageFrom<qint32>(10, 1, [](int c, int) { return c + 1; });
    KcImageT<qint32> out;
    EXPECT_EQ(KcProcCubeRegistration::shiftImage(QPoint(3, 0), row, out), 0);
    EXPECT_EQ(out.getData(), (QVector<qint32> {0, 0, 0, 1, 2, 3, 4, 5, 6, 7}));
    KcProcCubeRegistration::shiftImage(QPoint(-2, 0), row, out);
    EXPECT_EQ(out.getData(), (QVector<qint32> {3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
    const KcImageT<qint32> column =
        filtertest::makeImageFrom<qint32>(2, 6, [](int c, int r) { return 10 * r + c + 1; });
    KcProcCubeRegistration::shiftImage(QPoint(0, -4), column, out);
    EXPECT_EQ(out.getData(), (QVector<qint32> {41, 42, 51, 52, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out.getSize(), QSize(2, 6));
    // Shifts beyond the plane, up to the integer limits, leave nothing in view.
    for (const QPoint shift : {QPoint(11, 0), QPoint(-12, 0), QPoint(INT_MIN, INT_MAX), QPoint(0, 7)}) {
        KcProcCubeRegistration::shiftImage(shift, column, out);
        EXPECT_EQ(out.getData(), QVector<qint32>(12, 0));
    }
}

TEST_F(KcProcCubeRegistrationTest, CorrelationOverTheMask)
{
    const auto image = [](const QVector<double>& v) { return makeImage<double>(v.size(), 1, v); };
    const QVector<bool> all(4, true);
    EXPECT_DOUBLE_EQ(KcProcCubeRegistration::correlation(image({1, 2, 3, 4}), image({2, 4, 6, 8}), all, {}), 1.0);
    EXPECT_DOUBLE_EQ(KcProcCubeRegistration::correlation(image({1, 2, 3, 4}), image({4, 3, 2, 1}), all, {}), -1.0);
    // Only selected pixels count: the last pair would break the perfect correlation.
    EXPECT_DOUBLE_EQ(
        KcProcCubeRegistration::correlation(image({1, 2, 3, 9}), image({2, 4, 6, 0}), {true, true, true, false}, {}),
        1.0);
    // Degenerate: no pixel, a constant plane, different lengths.
    EXPECT_EQ(KcProcCubeRegistration::correlation(image({1, 2, 3, 4}), image({2, 4, 6, 8}), QVector<bool>(4), {}), 0);
    EXPECT_EQ(KcProcCubeRegistration::correlation(image({5, 5, 5, 5}), image({2, 4, 6, 8}), all, {}), 0);
    EXPECT_EQ(KcProcCubeRegistration::correlation(image({1, 2, 3}), image({2, 4, 6, 8}), all, {}), 0);

    // Supplied reference sums (count + 0.5, sum, squares) give the score of computed ones;
    // any other length is ignored, and the count is truncated.
    const KcImageT<double> a = image({1, 2, 3, 5});
    const KcImageT<double> b = image({1, 2, 4, 3});
    const double computed = KcProcCubeRegistration::correlation(a, b, all, {});
    EXPECT_GT(computed, 0.5);
    EXPECT_LT(computed, 1.0);
    const QVector<QVector<double>> statsCases {{4.5, 10, 30}, {4.9, 10, 30}, {1, 2}, {4.5, 10, 30, 7}};
    for (const QVector<double>& stats : statsCases)
        EXPECT_NEAR(KcProcCubeRegistration::correlation(a, b, all, stats), computed, 1e-15);

    // Planes of several chunks: the same score on any number of threads, equal to the one from
    // supplied sums.
    const KcImageT<float> big =
        filtertest::makeImageFrom<float>(300, 250, [](int c, int r) { return c * 0.5 + r * r; });
    const KcImageT<qint32> bigRef = filtertest::makeImageFrom<qint32>(300, 250, [](int c, int r) { return c + r; });
    QVector<bool> bigMask(300 * 250);
    for (int i = 0; i < bigMask.size(); ++i)
        bigMask[i] = (i % 300) % 3 != 0;
    double n = 0, sb = 0, sbb = 0;
    const QVector<qint32> bigRefPixels = bigRef.getData();
    for (int i = 0; i < bigMask.size(); ++i)
        if (bigMask[i]) {
            const double v = bigRefPixels[i];
            n += 1;
            sb += v;
            sbb += v * v;
        }
    const double parallel = KcProcCubeRegistration::correlation(big, bigRef, bigMask, {});
    KParallelBlocks::setThreadCount(1);
    const double serial = KcProcCubeRegistration::correlation(big, bigRef, bigMask, {});
    KParallelBlocks::setThreadCount(0);
    EXPECT_EQ(parallel, serial);
    EXPECT_GT(parallel, 0.1);
    EXPECT_NEAR(KcProcCubeRegistration::correlation(big, bigRef, bigMask, {n + 0.5, sb, sbb}), parallel, 1e-15);

    // Unsigned 16-bit pixels enter as unsigned values.
    const KcImageT<quint16> wide = makeImage<quint16>(3, 1, {0, 65535, 1});
    const KcImageT<quint16> ramp = makeImage<quint16>(3, 1, {0, 2, 1});
    EXPECT_NEAR(KcProcCubeRegistration::correlation(wide, ramp, QVector<bool>(3, true), {}), 0.866, 1e-3);
}

// Whether two scores are the same double, bit for bit (NaNs included).
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// The score of every shift tried against a moving plane of one type and a reference of another,
// each equal bit for bit to the correlation of the plane shiftImage shifts with the reference.
template <typename TMoving, typename TReference>
void expectScoresOfTheShiftedPlane(const char* types)
{
    SCOPED_TRACE(types);
    // 300 x 250: three chunks of the sums, whose boundaries fall inside rows.
    const int w = 300;
    const int h = 250;
    const KcImageT<TMoving> moving =
        filtertest::makeImageFrom<TMoving>(w, h, [](int c, int r) { return (c * 7 + r * 13) % 1000 + 0.25 * (c % 4); });
    const KcImageT<TReference> reference =
        filtertest::makeImageFrom<TReference>(w, h, [](int c, int r) { return (c * 7 + r * 11) % 900 + r % 3; });
    QVector<bool> mask(w * h);
    for (int i = 0; i < mask.size(); ++i)
        mask[i] = i % 7 != 3 && (i / w) % 50 != 7;
    double n = 0, sb = 0, sbb = 0;
    const QVector<TReference> ref = reference.getData();
    for (int i = 0; i < mask.size(); ++i)
        if (mask[i]) {
            n += 1;
            sb += double(ref[i]);
            sbb += double(ref[i]) * double(ref[i]);
        }
    const QVector<QVector<double>> statsCases {{}, {n + 0.5, sb, sbb}};
    // Within the plane, on its edges, just beyond them and at the integer limits.
    const QPoint shifts[] = {{1, 0},     {0, 1},      {-1, 0},     {3, -2},    {-7, 5},   {150, -100},
                             {w - 1, 0}, {1 - w, h - 1}, {w, 0},   {0, -h},    {w + 1, -h - 1},
                             {INT_MIN, INT_MAX}, {INT_MAX, 0}};
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    for (const QVector<double>& stats : statsCases)
        for (const QPoint& shift : shifts) {
            SCOPED_TRACE(testing::Message() << "shift " << shift.x() << ", " << shift.y() << ", " << stats.size()
                                            << " sums supplied");
            KcImageT<TMoving> shifted;
            KcProcCubeRegistration::shiftImage(shift, moving, shifted);
            const double expected = KcProcCubeRegistration::correlation(shifted, reference, mask, stats);
            QMap<QPoint, double> scores;
            const double score = processor.correlationAtShift(shift, moving, reference, mask, &scores, stats);
            EXPECT_TRUE(sameBits(score, expected)) << score << " against " << expected;
            EXPECT_TRUE(sameBits(scores.value(shift), expected));
        }
}

TEST_F(KcProcCubeRegistrationTest, AShiftScoresAsTheShiftedPlaneDoes)
{
    expectScoresOfTheShiftedPlane<float, float>("float, float");
    expectScoresOfTheShiftedPlane<float, quint16>("float, quint16");
    expectScoresOfTheShiftedPlane<quint16, quint16>("quint16, quint16");
    expectScoresOfTheShiftedPlane<qint32, qint32>("qint32, qint32");
    expectScoresOfTheShiftedPlane<float, double>("float, double");
    expectScoresOfTheShiftedPlane<double, double>("double, double");

    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    const auto scoreOf = [&processor](const KcImageT<double>& moving, const KcImageT<double>& reference,
                                      const QVector<bool>& mask, const QVector<double>& stats, QPoint shift) {
        QMap<QPoint, double> scores;
        return processor.correlationAtShift(shift, moving, reference, mask, &scores, stats);
    };
    const auto shiftedScoreOf = [](const KcImageT<double>& moving, const KcImageT<double>& reference,
                                   const QVector<bool>& mask, const QVector<double>& stats, QPoint shift) {
        KcImageT<double> shifted;
        KcProcCubeRegistration::shiftImage(shift, moving, shifted);
        return KcProcCubeRegistration::correlation(shifted, reference, mask, stats);
    };
    const KcImageT<double> plane = filtertest::makeImageFrom<double>(20, 10, [](int c, int r) { return c * c - r; });
    const QVector<bool> all(200, true);
    // The zeros shifted in meet an infinite reference pixel: a product that is not a number,
    // in the shifted plane's sums as in the scores.
    KcImageT<double> infinite = filtertest::makeImageFrom<double>(20, 10, [](int c, int r) { return c + 3 * r; });
    infinite.setValue(0, 0, kInf);
    const QVector<double> finiteSums {200.5, 1000, 100000};
    const double notANumber = shiftedScoreOf(plane, infinite, all, finiteSums, QPoint(2, 1));
    EXPECT_TRUE(std::isnan(notANumber));
    EXPECT_TRUE(sameBits(scoreOf(plane, infinite, all, finiteSums, QPoint(2, 1)), notANumber));
    // A moving plane whose pixels do not fill its size shifts to zeros only, and a mask of
    // another size than the reference's scores 0; a moving plane of another shape but as many
    // pixels is shifted along its own rows.
    const KcImageT<double> shortPlane = makeImage<double>(20, 10, QVector<double>(150, 4.0));
    const KcImageT<double> tall = filtertest::makeImageFrom<double>(10, 20, [](int c, int r) { return c - r * r; });
    const struct {
        const char* name;
        KcImageT<double> moving;
        QVector<bool> mask;
        bool zero;
    } others[] = {{"short moving plane", shortPlane, all, true},
                  {"mask of another size", plane, QVector<bool>(199, true), true},
                  {"moving plane of another shape", tall, all, false}};
    for (const auto& o : others) {
        SCOPED_TRACE(o.name);
        for (const QVector<double>& stats : {QVector<double>(), finiteSums}) {
            const double expected = shiftedScoreOf(o.moving, plane, o.mask, stats, QPoint(1, 1));
            EXPECT_TRUE(sameBits(scoreOf(o.moving, plane, o.mask, stats, QPoint(1, 1)), expected));
            if (o.zero)
                EXPECT_EQ(expected, 0.0);
            else
                EXPECT_NE(expected, 0.0);
        }
    }
}

TEST_F(KcProcCubeRegistrationTest, ScoresAreRememberedAndTheZeroShiftEstimated)
{
    const KcImageT<float> moving = filtertest::makeImageFrom<float>(8, 8, [](int c, int r) { return c * c + 3 * r; });
    const KcImageT<float> reference = moving;
    const QVector<bool> mask(64, true);
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);

    // First call on the zero shift: the zero shift and its eight axial neighbours.
    QMap<QPoint, double> scores;
    processor.correlationAtShift(QPoint(0, 0), moving, reference, mask, &scores, {});
    EXPECT_EQ(scores.size(), 9);
    const double ex = 0.6875 * (scores[QPoint(1, 0)] + scores[QPoint(-1, 0)])
                      - 0.1875 * (scores[QPoint(2, 0)] + scores[QPoint(-2, 0)]);
    const double ey = 0.6875 * (scores[QPoint(0, 1)] + scores[QPoint(0, -1)])
                      - 0.1875 * (scores[QPoint(0, 2)] + scores[QPoint(0, -2)]);
    EXPECT_DOUBLE_EQ(scores[QPoint(0, 0)], std::max(ex, ey));

    // Stored scores are used as they are: Ex = 0.6875 * 2 - 0.1875 * 1 = 1.1875 beats Ey.
    QMap<QPoint, double> planted {{QPoint(1, 0), 1.0},   {QPoint(-1, 0), 1.0},  {QPoint(2, 0), 0.5},
                                  {QPoint(-2, 0), 0.5},  {QPoint(0, 1), 0.25},  {QPoint(0, -1), 0.25},
                                  {QPoint(0, 2), 0.25},  {QPoint(0, -2), 0.25}, {QPoint(5, 5), 0.75}};
    EXPECT_DOUBLE_EQ(processor.correlationAtShift(QPoint(0, 0), moving, reference, mask, &planted, {}), 1.1875);
    EXPECT_DOUBLE_EQ(processor.correlationAtShift(QPoint(5, 5), moving, reference, mask, &planted, {}), 0.75);
    EXPECT_EQ(planted.size(), 10);
    // With Ey larger, Ey is stored.
    QMap<QPoint, double> vertical {{QPoint(1, 0), 0.4},  {QPoint(-1, 0), 0.4},  {QPoint(2, 0), 0.4},
                                   {QPoint(-2, 0), 0.4}, {QPoint(0, 1), 0.7},   {QPoint(0, -1), 0.7},
                                   {QPoint(0, 2), 0.7},  {QPoint(0, -2), 0.7}};
    EXPECT_DOUBLE_EQ(processor.correlationAtShift(QPoint(0, 0), moving, reference, mask, &vertical, {}), 0.7);

    // Lookups never insert; the interpolation passes through the stored values.
    EXPECT_EQ(scoreAt(QPoint(9, 9), planted), 0.0);
    EXPECT_FALSE(planted.contains(QPoint(9, 9)));
    EXPECT_DOUBLE_EQ(interpolatedScoreAt(5, 5, planted), 0.75);
    // Samples 0, 1, 1, 0 along a row give 1.125 half-way (Catmull-Rom weights -1/16, 9/16).
    const QMap<QPoint, double> rowScores {{QPoint(0, 0), 1.0}, {QPoint(1, 0), 1.0}};
    EXPECT_DOUBLE_EQ(interpolatedScoreInRow(0.5, 0, rowScores), 1.125);
    EXPECT_DOUBLE_EQ(interpolatedScoreAt(0.5, 0, rowScores), 1.125);
    EXPECT_EQ(interpolatedScoreAt(kNaN, 0, rowScores), 0.0);
    EXPECT_EQ(interpolatedScoreAt(0, 3e9, rowScores), 0.0);
}

// ---------------------------------------------------------------------------------------
// Shift detection

// A smooth blob centred at (cx, cy) on a 100 x 100 plane: moving content whose true
// translation is known to any fraction.
template <typename T>
KcImageT<T> blob(double cx, double cy, double scale = 1000.0)
{
    return filtertest::makeImageFrom<T>(100, 100, [=](int c, int r) {
        const double d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy) * 0.7;
        return scale * std::exp(-d2 / 72.0) + 10;
    });
}

QVector<bool> innerMask(int w, int h, int margin)
{
    QVector<bool> mask(w * h, false);
    for (int r = margin; r < h - margin; ++r)
        for (int c = margin; c < w - margin; ++c)
            mask[r * w + c] = true;
    return mask;
}

TEST_F(KcProcCubeRegistrationTest, DetectShiftRecoversKnownShifts)
{
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    const QVector<bool> mask = innerMask(100, 100, 7);
    struct Case
    {
        double sx, sy;      // the moving content is the reference's moved by (sx, sy)
        double startX, startY;
        double tolerance;   // integer shifts exactly, fractions to the tenth-pixel grid
    };
    const QVector<Case> cases {
        {2, -1, 0, 0, 1e-9},  {-3, 2, -2.4, 1.6, 1e-9}, {0, 0, 0, 0, 1e-9},
        {1.3, -0.6, 0, 0, 0.15}, {-2.5, 1.2, 0, 0, 0.15},
    };
    const KcImageT<double> reference = blob<double>(50, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("shift %1 %2").arg(c.sx).arg(c.sy).toStdString());
        const KcImageT<double> moving = blob<double>(50 + c.sx, 50 + c.sy);
        t_RegistrationParams params {c.startX, c.startY, 1.02, 0.98};
        ASSERT_EQ(processor.detectShift(moving, reference, mask, params), 0);
        EXPECT_NEAR(params.translationX, -c.sx, c.tolerance);
        EXPECT_NEAR(params.translationY, -c.sy, c.tolerance);
        EXPECT_EQ(params.scalingX, 1.0);
        EXPECT_EQ(params.scalingY, 1.0);
    }
    // Unsigned 16-bit planes with large values (sums of squares beyond 32 bits).
    t_RegistrationParams params;
    ASSERT_EQ(processor.detectShift(blob<quint16>(52, 49, 50000), blob<quint16>(50, 50, 50000), mask, params), 0);
    EXPECT_NEAR(params.translationX, -2, 1e-9);
    EXPECT_NEAR(params.translationY, 1, 1e-9);
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRegistrationTest, DetectShiftRefusals)
{
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    const KcImageT<float> reference = blob<float>(50, 50);
    struct Case
    {
        const char* name;
        KcImageT<float> moving;
        QVector<bool> mask;
        double startX;
        QString message;
    };
    const QVector<Case> cases {
        {"short mask", blob<float>(50, 50), QVector<bool>(9999, true), 0,
         "detectShift : Mask size (9999) differs from the reference image (10000 pixels)."},
        {"empty mask", blob<float>(50, 50), QVector<bool>(10000, false), 0, "detectShift : Mask selects no pixel."},
        {"moving of another size", makeImage<float>(2, 2, {1, 2, 3, 4}), innerMask(100, 100, 7), 0,
         "detectShift : Moving image and reference image differ in size."},
        // The window holds |shift| <= 4 on 100 pixels: 4.6 rounds to 5.
        {"start outside the window", blob<float>(50, 50), innerMask(100, 100, 7), 4.6,
         "detectShift : Shift (5, 0) left the search window of a 100 x 100 image."},
        {"start far beyond the plane", blob<float>(50, 50), innerMask(100, 100, 7), 1e300,
         "detectShift : Shift (101, 0) left the search window of a 100 x 100 image."},
        // The best match lies 7 pixels away: the climb walks out of its window.
        {"climb leaves the window", blob<float>(43, 50), innerMask(100, 100, 7), 0,
         "detectShift : Shift (5, 0) left the search window of a 100 x 100 image."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_RegistrationParams params {c.startX, 0.25, 1.5, 1.5};
        EXPECT_EQ(processor.detectShift(c.moving, reference, c.mask, params), -1);
        EXPECT_EQ(params.translationX, c.startX);
        EXPECT_EQ(params.translationY, 0.25);
        EXPECT_EQ(params.scalingX, 1.5);
        EXPECT_EQ(capture.takeFailures(), QStringList {c.message});
    }
}

TEST_F(KcProcCubeRegistrationTest, DetectShiftSettlesOnTiesAndRoundsTheStart)
{
    // A constant moving plane scores 0 everywhere: the start is a tied maximum and is kept,
    // rounded to whole pixels with halves upwards.
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    const KcImageT<float> flat = filtertest::makeImageFrom<float>(100, 100, [](int, int) { return 3; });
    for (const QPointF& start : {QPointF(1.4, -0.6), QPointF(2.5, -2.5)}) {
        t_RegistrationParams params {start.x(), start.y(), 1, 1};
        ASSERT_EQ(processor.detectShift(flat, blob<float>(50, 50), innerMask(100, 100, 7), params), 0);
        EXPECT_EQ(params.translationX, std::floor(start.x() + 0.5));
        EXPECT_EQ(params.translationY, std::floor(start.y() + 0.5));
    }
}

// ---------------------------------------------------------------------------------------
// Automatic registration

// Three 100 x 100 planes of blobs moved by (0, 0), (2, -1) and (-3, 2) against plane 0.
template <typename T>
QSharedPointer<KcCubeT<T>> movedBlobCube(const QMap<QString, QVariant>& info = {})
{
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    const QVector<QPointF> centres {{50, 50}, {52, 49}, {47, 52}};
    for (int p = 0; p < centres.size(); ++p) {
        KcImageT<T> plane = blob<T>(centres[p].x(), centres[p].y());
        plane.setImageInfoDouble("Wavelength", 500 + 10 * p);
        plane.setImageInfoString("GratingID", "G1");
        cube->appendImage(plane);
    }
    cube->setInfoMap(info);
    return cube;
}

QVector<QPoint> wholePlane(int w, int h)
{
    QVector<QPoint> region;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            region.append(QPoint(c, r));
    return region;
}

template <typename T>
QVector<t_RegistrationParams> translationsOf(const KcCubeCPtr& cube)
{
    QVector<t_RegistrationParams> out;
    for (int p = 0; p < cube->getImageCount(); ++p) {
        t_RegistrationParams t;
        cube->getImageInfoDouble(p, "Translation_X", t.translationX);
        cube->getImageInfoDouble(p, "Translation_Y", t.translationY);
        out.append(t);
    }
    return out;
}

TEST_F(KcProcCubeRegistrationTest, AutoRegistrationEndToEnd)
{
    struct Case
    {
        const char* name;
        KcCubeCPtr source;
        int imgId;
        bool scaling;
        int softSize;
        QVector<double> progress;
        QMap<QString, QVariant> history;
    };
    const QMap<QString, QVariant> unitScaling {{"Grating/G1/Registration/Translation_X", QVariantList {}},
                                               {"Grating/G1/Registration/Translation_Y", QVariantList {}},
                                               {"Grating/G1/Registration/Scaling_X", QVariantList {}},
                                               {"Grating/G1/Registration/Scaling_Y", QVariantList {1.0}}};
    const QVector<Case> cases {
        {"u16 plain", movedBlobCube<quint16>(), 0, false, 0, {0, 0, 1.0 / 3, 0, 1.0 / 3, 2.0 / 3, 1},
         {{"Source", "Auto-Detection"}, {"Scaling", "Disabled"}}},
        {"float smoothed", movedBlobCube<float>(), 0, false, 5, {0, 0, 1.0 / 3, 0, 1.0 / 3, 2.0 / 3, 1},
         {{"Source", "Auto-Detection"}, {"Scaling", "Disabled"}, {"Gaussian", "5"}}},
        {"int scaling", movedBlobCube<qint32>(unitScaling), 0, true, 0, {0, 0, 1.0 / 3, 0, 1.0 / 3, 2.0 / 3, 1},
         {{"Source", "Auto-Detection"}, {"Scaling", "Enabled"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcProcCubeRegistration processor(c.source, 3, c.imgId, wholePlane(100, 100), c.scaling, c.softSize);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        ASSERT_EQ(recorder.doneResult(), 0);
        EXPECT_EQ(recorder.descriptionTexts(),
                  (QStringList {"Cube Registration", "Registration Detection (Step 1 of 2)",
                                "Apply Registration (Step 2 of 2)"}));
        EXPECT_EQ(recorder.progressValues(), c.progress);
        const QVector<t_RegistrationParams> t = translationsOf<double>(recorder.doneCube());
        ASSERT_EQ(t.size(), 3);
        const double tolerance = c.softSize >= 2 ? 0.15 : 1e-9;
        EXPECT_EQ(t[0].translationX, 0.0);
        EXPECT_NEAR(t[1].translationX, -2, tolerance);
        EXPECT_NEAR(t[1].translationY, 1, tolerance);
        EXPECT_NEAR(t[2].translationX, 3, tolerance);
        EXPECT_NEAR(t[2].translationY, -2, tolerance);
        const QMap<QString, QVariant> info = recorder.doneCube()->getInfoMap();
        for (auto it = c.history.begin(); it != c.history.end(); ++it)
            EXPECT_EQ(info.value("Processings/000/" + it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(info.value("Processings/000/Name"), "Registration");
        EXPECT_EQ(info.contains("Processings/000/Gaussian"), c.softSize >= 2);
        // Registered plane 1 matches the reference where both are in view.
        QVector<double> registered;
        as<double>(recorder.doneCube())->getImageData(1, registered);
        const KcImageT<double> expected = blob<double>(50, 50);
        if (c.softSize < 2) {
            EXPECT_NEAR(registered[50 + 50 * 100], expected.getData()[50 + 50 * 100], 1.0);
        }
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRegistrationTest, AutoRegistrationRefusals)
{
    const QMap<QString, QVariant> zeroScale {{"Grating/G1/Registration/Translation_X", QVariantList {}},
                                             {"Grating/G1/Registration/Translation_Y", QVariantList {}},
                                             {"Grating/G1/Registration/Scaling_X", QVariantList {0.0}},
                                             {"Grating/G1/Registration/Scaling_Y", QVariantList {}}};
    struct Case
    {
        const char* name;
        int imgId;
        QVector<QPoint> region;
        bool scaling;
        int softSize;
        QStringList messages;
    };
    const QVector<Case> cases {
        {"imgId -1", -1, {QPoint(50, 50)}, false, 0, {"Auto registration : cube doesn't contain the specified imgId"}},
        {"imgId n", 3, {QPoint(50, 50)}, false, 0, {"Auto registration : cube doesn't contain the specified imgId"}},
        {"reference scale 0", 1, {QPoint(50, 50)}, true, 0,
         {"Auto registration : scaling of the reference image is 0"}},
        {"softSize 2", 0, {QPoint(50, 50)}, false, 2, {"gaussianSoft : softSize (2) should be >= 3."}},
        // Points in the margin band (7 pixels on 100) or outside the plane select nothing.
        {"region only in the margins", 0, {QPoint(6, 50), QPoint(93, 50), QPoint(-1, 50), QPoint(50, 200)}, false, 0,
         {"Auto registration : region has no pixel inside the margins of the reference image"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcProcCubeRegistration processor(movedBlobCube<float>(zeroScale), 2, c.imgId, c.region, c.scaling,
                                          c.softSize);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1);
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
        EXPECT_TRUE(recorder.doneCube()->getInfoMap().isEmpty());
        EXPECT_EQ(capture.takeFailures(), c.messages);
    }
    // Aborted between planes of the detection: the destination stays empty.
    KcProcCubeRegistration processor(movedBlobCube<float>(), 2, 0, wholePlane(100, 100), false, 0);
    SignalRecorder recorder(&processor);
    QObject::connect(
        &processor, &KcProcessor::sigDescription, &processor,
        [&processor](const QString& d) {
            if (d.startsWith("Registration Detection"))
                processor.slotAbort();
        },
        Qt::DirectConnection);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    EXPECT_EQ(recorder.doneResult(), -1000);
    EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
}

TEST_F(KcProcCubeRegistrationTest, RegionChoosesTheModeAndProcessorsShareASourceSafely)
{
    // The automatic constructor with an empty region registers from the stored parameters.
    auto source = storedShiftCube(false);
    KcProcCubeRegistration fromParameters(source, 2, 0, {}, false, 0);
    KcProcCubeRegistration automatic(source, 1, 0, wholePlane(6, 5), false, 0);
    SignalRecorder first(&fromParameters);
    SignalRecorder second(&automatic);
    fromParameters.start();
    automatic.start();
    ASSERT_TRUE(fromParameters.wait(testsupport::kGenerousWaitMs));
    ASSERT_TRUE(automatic.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(first.doneResult(), 0);
    EXPECT_EQ(first.doneCube()->getInfoMap().value("Processings/002/Source"), "From Cube Parameters");
    // The search window of a 6 x 5 plane (5 % of its size) holds no shift at all.
    EXPECT_EQ(second.doneResult(), -1);
    EXPECT_EQ(second.descriptionTexts().value(1), "Registration Detection (Step 1 of 2)");
    EXPECT_EQ(capture.takeFailures(), QStringList {"detectShift : Image (6 x 5) is too small to search for a shift."});
}

// The pixels of an area listed one by one, column after column: how the automatic
// registration's whole plane was once handed over.
QVector<QPoint> listedPixels(const QRect& area)
{
    QVector<QPoint> pixels;
    for (int x = area.left(); x < area.left() + area.width(); ++x)
        for (int y = area.top(); y < area.top() + area.height(); ++y)
            pixels.append(QPoint(x, y));
    return pixels;
}

struct RunOutcome
{
    int result = 0;
    QStringList failures;
    QMap<QString, QVariant> info;
    QVector<QMap<QString, QVariant>> planeInfo;
    QVector<QVector<double>> planes;
};

RunOutcome outcomeOf(KcProcCubeRegistration& processor, testsupport::LogCapture& capture)
{
    RunOutcome outcome;
    SignalRecorder recorder(&processor);
    EXPECT_TRUE(runToEnd(&processor, recorder));
    outcome.result = recorder.doneResult();
    outcome.failures = capture.takeFailures();
    const KcCubeCPtr cube = recorder.doneCube();
    if (!cube)
        return outcome;
    outcome.info = cube->getInfoMap();
    for (int i = 0; i < cube->getImageCount(); ++i) {
        QMap<QString, QVariant> map;
        cube->getImageInfoMap(i, map);
        outcome.planeInfo.append(map);
        QVector<double> pixels;
        as<double>(cube)->getImageData(i, pixels);
        outcome.planes.append(pixels);
    }
    return outcome;
}

TEST_F(KcProcCubeRegistrationTest, AnAreaSelectsTheSamePixelsAsItsList)
{
    // A 40 x 30 plane: margins of 4 columns and 3 rows, 32 x 24 pixels inside them.
    struct Case
    {
        const char* name;
        QVector<QPoint> region;
        QRect area;
        int count;
    };
    const QVector<Case> cases {
        {"whole plane", {}, QRect(0, 0, 40, 30), 32 * 24},
        {"inner block", {}, QRect(10, 5, 7, 9), 7 * 9},
        {"one pixel", {}, QRect(20, 15, 1, 1), 1},
        {"last pixel inside the margins", {}, QRect(35, 26, 1, 1), 1},
        {"beyond every side", {}, QRect(-5, -5, 100, 100), 32 * 24},
        {"from the left of the plane", {}, QRect(-3, 10, 10, 4), 3 * 4},
        {"left margin only", {}, QRect(0, 0, 4, 30), 0},
        {"right margin only", {}, QRect(36, 0, 4, 30), 0},
        {"no width", {}, QRect(5, 5, 0, 3), 0},
        {"null", {}, QRect(), 0},
        {"listed pixels beside an area", {QPoint(1, 1), QPoint(30, 20), QPoint(11, 6)}, QRect(10, 5, 2, 2), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool fromArea = false;
        bool fromList = true;
        const QVector<bool> area = KcProcCubeRegistration::detectionMask(c.region, c.area, 40, 30, &fromArea);
        const QVector<bool> list =
            KcProcCubeRegistration::detectionMask(c.region + listedPixels(c.area), QRect(), 40, 30, &fromList);
        EXPECT_EQ(area.size(), 40 * 30);
        EXPECT_TRUE(area == list);
        EXPECT_EQ(area.count(true), c.count);
        EXPECT_EQ(fromArea, c.count > 0);
        EXPECT_EQ(fromList, c.count > 0);
    }
}

TEST_F(KcProcCubeRegistrationTest, AnAreaDetectsAsTheListOfItsPixels)
{
    // An area registers exactly as the list of its pixels: the same shifts and the same cube,
    // bit for bit, or the same failure; an empty one takes the stored parameters, as an empty
    // list does (this cube has none).
    const QMap<QString, QVariant> unitScaling {{"Grating/G1/Registration/Translation_X", QVariantList {}},
                                               {"Grating/G1/Registration/Translation_Y", QVariantList {}},
                                               {"Grating/G1/Registration/Scaling_X", QVariantList {}},
                                               {"Grating/G1/Registration/Scaling_Y", QVariantList {1.0}}};
    struct Case
    {
        const char* name;
        KcCubeCPtr source;
        QRect area;
        bool scaling;
        int softSize;
        int result;
    };
    const QVector<Case> cases {
        {"whole plane", movedBlobCube<quint16>(), QRect(0, 0, 100, 100), false, 0, 0},
        {"whole plane, smoothed", movedBlobCube<float>(), QRect(0, 0, 100, 100), false, 5, 0},
        {"whole plane, rescaled", movedBlobCube<qint32>(unitScaling), QRect(0, 0, 100, 100), true, 0, 0},
        {"part of the plane", movedBlobCube<quint16>(), QRect(20, 30, 55, 40), false, 0, 0},
        {"partly beyond the plane", movedBlobCube<quint16>(), QRect(-10, 60, 200, 100), false, 0, 0},
        {"only in the margins", movedBlobCube<quint16>(), QRect(0, 0, 7, 100), false, 0, -1},
        {"empty", movedBlobCube<quint16>(), QRect(0, 0, 0, 100), false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcProcCubeRegistration fromArea(c.source, 3, 0, {}, c.scaling, c.softSize, c.area);
        EXPECT_TRUE(fromArea.getRegion().isEmpty());
        const RunOutcome area = outcomeOf(fromArea, capture);
        KcProcCubeRegistration fromList(c.source, 3, 0, listedPixels(c.area), c.scaling, c.softSize);
        const RunOutcome listed = outcomeOf(fromList, capture);
        EXPECT_EQ(area.result, c.result);
        EXPECT_EQ(listed.result, c.result);
        EXPECT_EQ(area.failures, listed.failures);
        EXPECT_EQ(area.failures.isEmpty(), c.result == 0);
        EXPECT_TRUE(area.info == listed.info);
        ASSERT_EQ(area.planes.size(), c.result == 0 ? 3 : 0);
        EXPECT_TRUE(area.planeInfo == listed.planeInfo) << "the shifts differ";
        EXPECT_TRUE(area.planes == listed.planes) << "the registered pixels differ";
    }
}

} // namespace
