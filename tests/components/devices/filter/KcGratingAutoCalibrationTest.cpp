// Automatic calibration of both grating kinds on synthetic line-lamp cubes made from a known
// calibration, camera rotation and focal length: what it recovers, what it reports on the way,
// and what it refuses.
#include "CalibrationCubes.h"
#include "GratingFixtures.h"
#include "TestSupport.h"
#include "devices/KcLightbay.h"
#include "processor/cube/KcProcCubeRotate.h"
#include "util/KFailureCapture.h"
#include "util/number/KNumericUtils.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using calibrationcubes::Scene;

// The lamps' lines are unevenly spaced and unequally bright, and each image spans some 3.7
// degrees (20 mm optics), so that the lines seen in one image match the lamp at one shift only.

// Reflection: wavelength 200 + 10 t, t = 90 - angle - offset (550 nm at 55 degrees); FWHM
// 0.5 nm.
QSharedPointer<KcGratingReflexion> autoCalReflexion()
{
    KcGratingDescription d = gratingfixtures::description("R", 500, 600, 490, 610, BeamSideLeft, 90.0);
    d.generalInfo.fwhm = 0.5;
    d.currentCalibration.focalLength = 20000.0;
    d.rays.points = {QPointF(507.0, 1.0), QPointF(519.5, 0.5), QPointF(536.0, 0.8), QPointF(548.5, 0.35),
                     QPointF(566.0, 1.0), QPointF(583.5, 0.6), QPointF(597.0, 0.7)};
    return QSharedPointer<KcGratingReflexion>::create(d, QVector<double>{200.0, 10.0});
}

// Transmission: period 500 nm, regular 400-500 nm, Left beam, no stage offset (450 nm near
// 153.3 degrees); FWHM 0.5 nm.
QSharedPointer<KcGratingTransmission> autoCalTransmission()
{
    KcGratingDescription d = gratingfixtures::description("T", 400, 500, 390, 510);
    d.generalInfo.fwhm = 0.5;
    d.currentCalibration.focalLength = 20000.0;
    d.rays.points = {QPointF(404.7, 0.6), QPointF(420.0, 1.0), QPointF(435.8, 0.8), QPointF(447.1, 0.4),
                     QPointF(468.0, 1.0), QPointF(479.9, 0.5), QPointF(492.2, 0.7)};
    return QSharedPointer<KcGratingTransmission>::create(d, 500.0);
}

QVector<double> autoCalProgressValues(const QSignalSpy& spy)
{
    QVector<double> values;
    for (const QList<QVariant>& call : spy)
        values.append(call.at(0).toDouble());
    return values;
}

class GratingAutoCalibration : public ::testing::Test
{
protected:
    // The true calibration of the reflection cube: factor 1.002, offset 0.3 degrees, lines
    // tilted by 0.05 column per row.
    KcCubeT<quint16> reflexionCube(const KcGrating& g, QVector<QPointF> rays = {})
    {
        Scene scene;
        scene.factor = 1.002;
        scene.offset = 0.3;
        scene.slope = 0.05;
        scene.focalLengthUm = 20000.0;
        if (rays.isEmpty())
            rays = g.getCalibrationSource().points;
        return calibrationcubes::lineLampCube(g, rays, calibrationcubes::angleSweep(48.0, 62.0, 0.25), scene);
    }
    // The true calibration of the transmission cube: factor 0.998, offset -0.4 degrees,
    // lines tilted by 0.04 column per row.
    KcCubeT<quint16> transmissionCube(const KcGrating& g)
    {
        Scene scene;
        scene.factor = 0.998;
        scene.offset = -0.4;
        scene.slope = 0.04;
        scene.height = 160;
        scene.focalLengthUm = 20000.0;
        return calibrationcubes::lineLampCube(g, g.getCalibrationSource().points,
                                              calibrationcubes::angleSweep(148.0, 158.0, 0.2), scene);
    }
    testsupport::LogCapture log;
};

} // namespace

TEST_F(GratingAutoCalibration, ReflexionRecoversFactorOffsetFocalLengthAndLineSlope)
{
    const auto grating = autoCalReflexion();
    const KcCubeT<quint16> cube = reflexionCube(*grating);
    const KcFilterCalibration before = grating->getCalibration();
    QSignalSpy progress(grating.data(), &KcGrating::sigAutoCalibrateHIProgress);
    KcCalibrationVerdict verdict{7, "stale"};
    ASSERT_EQ(grating->autoCalibrate(&cube, grating->getCalibrationSource().points, RAY_EMISSION, &verdict), 0);

    const KcFilterCalibration found = grating->getNewCalibration();
    EXPECT_NEAR(found.factor, 1.002, 2e-4);
    EXPECT_NEAR(found.offset, 0.3, 0.01);
    EXPECT_NEAR(found.focalLength, 20000.0, 20000.0 * 0.02);
    EXPECT_EQ(found.focalLengthCoef, 0.0); // a reflection run never stores one
    EXPECT_NEAR(evaluatePolynomial(found.slope, 550.0), 0.05, 0.01);
    EXPECT_NEAR(evaluatePolynomial(found.curve, 550.0), 0.0, 0.002);
    EXPECT_EQ(found.user, before.user);
    EXPECT_TRUE(found.dateTime.isValid());
    EXPECT_EQ(verdict.code, 0) << qPrintable(verdict.message);
    EXPECT_EQ(autoCalProgressValues(progress), QVector<double>({0.0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6,
                                                         0.7, 0.8, 0.9, 1.0}));
    // Only the new calibration changed.
    EXPECT_EQ(grating->getCalibration().factor, before.factor);
    EXPECT_EQ(grating->getCalibration().offset, before.offset);
}

TEST_F(GratingAutoCalibration, TransmissionRecoversFactorOffsetAndCameraRotation)
{
    const auto grating = autoCalTransmission();
    const KcCubeT<quint16> cube = transmissionCube(*grating);
    QSignalSpy progress(grating.data(), &KcGrating::sigAutoCalibrateHIProgress);
    KcCalibrationVerdict verdict;
    ASSERT_EQ(grating->autoCalibrate(&cube, grating->getCalibrationSource().points, RAY_EMISSION, &verdict), 0);
    const KcFilterCalibration found = grating->getNewCalibration();
    EXPECT_NEAR(found.factor, 0.998, 3e-4);
    EXPECT_NEAR(found.offset, -0.4, 0.01);
    ASSERT_EQ(found.slope.size(), 1);
    EXPECT_NEAR(found.slope[0], 0.04, 0.005);
    ASSERT_EQ(found.curve.size(), 1);
    EXPECT_NEAR(found.curve[0], 0.0, 1e-3);
    // Outside the developers' run level the focal length is the current one.
    EXPECT_EQ(found.focalLength, 20000.0);
    EXPECT_EQ(verdict.code, 0) << qPrintable(verdict.message);
    EXPECT_EQ(autoCalProgressValues(progress), QVector<double>({0.0, 0.2, 0.3, 0.5, 0.7, 0.9, 1.0}));
}

TEST_F(GratingAutoCalibration, CubeTurnedByItsGradientOrientationGivesTheSameCalibration)
{
    const auto grating = autoCalTransmission();
    const KcCubeT<quint16> cube = transmissionCube(*grating);
    ASSERT_EQ(grating->autoCalibrate(&cube, grating->getCalibrationSource().points, RAY_EMISSION, nullptr), 0);
    const KcFilterCalibration straight = grating->getNewCalibration();

    // The camera delivers the images turned: the calibration turns them back by 270 degrees.
    KcCubeT<quint16> turned;
    KcProcCubeRotate rotator;
    ASSERT_EQ(rotator.rotateCube<quint16>(cube, turned, 90, false), 0);
    turned.setInfoInt(QStringLiteral("Camera/GradientOrientation"), 90);
    ASSERT_EQ(grating->autoCalibrate(&turned, grating->getCalibrationSource().points, RAY_EMISSION, nullptr), 0);
    EXPECT_EQ(grating->getNewCalibration().factor, straight.factor);
    EXPECT_EQ(grating->getNewCalibration().offset, straight.offset);
    EXPECT_EQ(grating->getNewCalibration().slope, straight.slope);
}

TEST_F(GratingAutoCalibration, RefusedInputsLeaveTheNewCalibrationAlone)
{
    const auto grating = autoCalTransmission();
    const QVector<QPointF> rays = grating->getCalibrationSource().points;
    const KcFilterCalibration untouched = grating->getNewCalibration();
    auto unchanged = [&] {
        const KcFilterCalibration now = grating->getNewCalibration();
        return now.factor == untouched.factor && now.offset == untouched.offset && now.slope == untouched.slope;
    };
    KcCubeT<quint16> cube = transmissionCube(*grating);

    EXPECT_EQ(grating->autoCalibrate(&cube, rays, RAY_ABSORPTION, nullptr), -3);
    KcCubeT<float> floats;
    EXPECT_EQ(grating->autoCalibrate(&floats, rays, RAY_EMISSION, nullptr), -3);
    EXPECT_EQ(grating->autoCalibrate(nullptr, rays, RAY_EMISSION, nullptr), -3);
    EXPECT_EQ(log.takeFailures(), QStringList({"Auto calibration only support RAY_EMISSION mode",
                                               "Auto calibration: NULL Cube", "Auto calibration: NULL Cube"}));

    // An abort raised while the cube is being turned is honoured right after.
    KcCalibrationVerdict verdict{4, "kept"};
    QObject::connect(grating.data(), &KcGrating::sigAutoCalibrateHIProgress, grating.data(), [&](double p) {
        if (p == 0.0)
            grating->abortAutoCalibration();
    });
    EXPECT_EQ(grating->autoCalibrate(&cube, rays, RAY_EMISSION, &verdict), -5);
    EXPECT_EQ(verdict.code, 4);
    grating->disconnect();

    // A cube without any line: every image is discarded, nothing is stored.
    Scene dark;
    dark.peak = 0.0;
    const KcCubeT<quint16> unlit =
        calibrationcubes::lineLampCube(*grating, rays, calibrationcubes::angleSweep(148.0, 158.0, 0.2), dark);
    EXPECT_EQ(grating->autoCalibrate(&unlit, rays, RAY_EMISSION, &verdict), 1);

    // An image whose angle is not a number.
    cube.setImageInfoDouble(3, QStringLiteral("Angle"), std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(grating->autoCalibrate(&cube, rays, RAY_EMISSION, &verdict), -3);
    EXPECT_TRUE(unchanged());
}

// A black transmission cube: the camera's tilt cannot be measured, which the run gets
// over, and then the fit finds no image left, which ends it. The log keeps both; the cause a
// failed run reports is the fit, not the tilt.
TEST_F(GratingAutoCalibration, UnlitTransmissionCubeFailsAtTheFitAndSaysSo)
{
    const auto grating = autoCalTransmission();
    const QVector<QPointF> rays = grating->getCalibrationSource().points;
    Scene dark;
    dark.peak = 0.0;
    dark.background = 0.0; // black images: no column stands out either
    const KcCubeT<quint16> unlit =
        calibrationcubes::lineLampCube(*grating, rays, calibrationcubes::angleSweep(148.0, 158.0, 0.2), dark);
    log.takeFailures();
    QString reported;
    {
        const KFailureCause cause;
        KcCalibrationVerdict verdict;
        EXPECT_NE(grating->autoCalibrate(&unlit, rays, RAY_EMISSION, &verdict), 0);
        reported = cause.first();
    }
    const QStringList failures = log.takeFailures();
    EXPECT_TRUE(failures.contains("findRotation : Unable to find valid image to compute camera inclinaison"))
        << failures.join(" / ").toStdString();
    EXPECT_TRUE(failures.contains("findRotation failed, continuing calibration..."))
        << failures.join(" / ").toStdString();
    EXPECT_TRUE(reported.startsWith("findGoodCalib : fewer than two image angles left")) << reported.toStdString();
    EXPECT_TRUE(failures.contains(reported)) << reported.toStdString();
}

TEST_F(GratingAutoCalibration, ReflexionWithOneLineCannotShapeTheLines)
{
    const auto grating = autoCalReflexion();
    const QVector<QPointF> one{QPointF(540.0, 1.0)};
    const KcCubeT<quint16> cube = reflexionCube(*grating, one);
    const double before = grating->getNewCalibration().factor;
    EXPECT_NE(grating->autoCalibrate(&cube, one, RAY_EMISSION, nullptr), 0);
    EXPECT_EQ(grating->getNewCalibration().factor, before);
}

TEST_F(GratingAutoCalibration, TheFilterUnitRunsTheGratingsOwnCalibration)
{
    KcLightbay unit;
    const auto grating = autoCalTransmission();
    unit.setFilters({grating});
    const KcCubeT<quint16> cube = transmissionCube(*grating);
    KcCalibrationVerdict verdict;
    ASSERT_EQ(unit.autoCalibrate("T", &cube, &verdict), 0);
    EXPECT_NEAR(grating->getNewCalibration().offset, -0.4, 0.01);
    ASSERT_EQ(grating->applyCalibration(), 0);
    EXPECT_NEAR(grating->getCalibration().factor, 0.998, 3e-4);
}

TEST_F(GratingAutoCalibration, TransmissionMeasuresTheFocalLengthAtTheDevelopersRunLevel)
{
    const auto grating = autoCalTransmission();
    Scene scene;
    scene.factor = 0.998;
    scene.offset = -0.4;
    scene.height = 80;
    scene.focalLengthUm = 19600.0; // the grating believes 20000
    const KcCubeT<quint16> cube = calibrationcubes::lineLampCube(
        *grating, grating->getCalibrationSource().points, calibrationcubes::angleSweep(148.0, 158.0, 0.1), scene);
    QSignalSpy progress(grating.data(), &KcGrating::sigAutoCalibrateHIProgress);
    qApp->setProperty("runlevel", QStringLiteral("kyrno"));
    const int result = grating->autoCalibrate(&cube, grating->getCalibrationSource().points, RAY_EMISSION, nullptr);
    qApp->setProperty("runlevel", QVariant());
    ASSERT_EQ(result, 0);
    const KcFilterCalibration found = grating->getNewCalibration();
    EXPECT_NEAR(found.focalLength, 19600.0, 19600.0 * 0.01);
    EXPECT_NEAR(found.focalLengthCoef, 0.0, 2e-4);
    EXPECT_NEAR(found.factor, 0.998, 3e-4);
    EXPECT_NEAR(found.offset, -0.4, 0.01);
    EXPECT_EQ(autoCalProgressValues(progress),
              QVector<double>({0.0, 0.2, 0.3, 0.5, 0.7, 0.9, 0.92, 0.94, 0.96, 0.98, 1.0}));
}
