/*
 * Checks the steps that calibrate a grating from images of a lamp with known lines, using
 * synthetic images and hand-made arrays whose right answer is known beforehand. The image mask,
 * the correlation search for each image's offset, the fit of factor and offset, the line tilt and
 * the focal length are called separately, so a failure points at one step. Small helpers supply a
 * linear grating, black images that carry only angles, and images with one drawn line; full lamp
 * images come from the shared cube builder. Return code 0 means success, other codes a refusal,
 * and outputs are often preset to odd values to show what a refused or skipped item leaves
 * untouched.
 */
#include "CalibrationCubes.h"
#include "GratingFixtures.h"
#include "TestSupport.h"
#include "devices/filter/KcCalibratorUtil.h"
#include "util/number/KNumericUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using calibrationcubes::Scene;

// Reflection grating: wavelength 200 + 10 t with t = 90 - angle - offset, so 550 nm sits at 55
// degrees and one degree is 10 nm; FWHM 0.5 nm; camera focal length 50 mm.
QSharedPointer<KcGratingReflexion> calibUtilGrating(double fwhm = 0.5)
{
    // The stage offset of 90 turns the regular range of 500 to 600 nm into stage angles 60 down to
    // 50, and the extended range of 490 to 610 nm into 61 down to 49. Angles and lines in the
    // tests below are chosen against these limits.
    KcGratingDescription d = gratingfixtures::description("C", 500, 600, 490, 610, BeamSideLeft, 90.0);
    d.generalInfo.fwhm = fwhm;
    // This equals the default focal length of the scene, in micrometres, so lamp images agree with
    // the grating unless a test changes the scene on purpose.
    d.currentCalibration.focalLength = 50000.0;
    // The shared description sets a tilt polynomial of 0.1 and 0.01; clearing it leaves the
    // grating with no tilt of its own, like the default scene.
    d.currentCalibration.slope.clear();
    return QSharedPointer<KcGratingReflexion>::create(d, QVector<double>{200.0, 10.0});
}

// Black images for functions judged by angles and not by pixels. The default height of 60 is the
// smallest that the centre profile accepts: 59 rows are refused further down.
KcCubeT<quint16> calibUtilEmptyAngles(const QVector<double>& angles, int width = 8, int height = 60)
{
    KcCubeT<quint16> cube;
    for (double a : angles) {
        QMap<QString, QVariant> info;
        info.insert(QStringLiteral("Angle"), a);
        // The same line as the grating with factor 1 and offset 0: an angle of 55 gives 200 + 10 *
        // 35 = 550 nm.
        info.insert(QStringLiteral("Wavelength"), 200.0 + 10.0 * (90.0 - a));
        cube.appendImage(
            KcImageT<quint16>(QVector<quint16>(width * height, 0), KcImageInfo(QSize(width, height), info)));
    }
    cube.setInfoInt(QStringLiteral("Camera/PixelSizeNm"), 6500);
    return cube;
}

// An image with a three-pixel-wide line (a three-pixel median keeps it) whose column is
// column0 + slope * (row - middle row).
KcImageT<quint16> calibUtilLineImage(int width, int height, double column0, double slope, quint16 value = 1000)
{
    // The background is 10 and not 0, so the line stands out from a level that is itself not
    // black.
    QVector<quint16> pixels(width * height, 10);
    for (int r = 0; r < height; ++r) {
        // The middle row is a whole number by integer division: with 200 rows it is 99. For column
        // 100 and slope 0.05 the line then runs from column 95 in row 0 to column 105 in row 199,
        // in whole-column steps, which is why the slopes below are compared with a tolerance.
        const int c = int(std::lround(column0 + slope * (r - (height - 1) / 2)));
        for (int k = c - 1; k <= c + 1; ++k)
            if (k >= 0 && k < width)
                pixels[k + r * width] = value;
    }
    // The information map stays empty, so these images have no angle and suit only the functions
    // that look at the line's shape.
    return KcImageT<quint16>(pixels, KcImageInfo(QSize(width, height), {}));
}

} // namespace

TEST(KcCalibratorUtil, PixelSizeFromIntOrListAndRefusedWhenUnusable)
{
    KcCubeT<quint16> cube;
    int size = 0;
    cube.setInfoIntVector(QStringLiteral("Camera/PixelSizeNm"), {6500, 6500});
    EXPECT_EQ(getPixelSizeNm(&cube, &size), 0);
    EXPECT_EQ(size, 6500);
    cube.setInfoInt(QStringLiteral("Camera/PixelSizeNm"), 7400);
    EXPECT_EQ(getPixelSizeNm(&cube, &size), 0);
    EXPECT_EQ(size, 7400);

    testsupport::LogCapture log;
    // An empty list and a size of 0 are both present but unusable, and both give 1. The preset 5
    // must survive the two calls, so a refusal does not overwrite the caller's size.
    cube.setInfoIntVector(QStringLiteral("Camera/PixelSizeNm"), {});
    size = 5;
    EXPECT_EQ(getPixelSizeNm(&cube, &size), 1);
    cube.setInfoInt(QStringLiteral("Camera/PixelSizeNm"), 0);
    EXPECT_EQ(getPixelSizeNm(&cube, &size), 1);
    EXPECT_EQ(size, 5);
    KcCubeT<quint16> bare;
    // A cube without the entry gives -2, which a caller can tell apart from the 1 of an unusable
    // value.
    EXPECT_EQ(getPixelSizeNm(&bare, &size), -2);
}

TEST(KcCalibratorUtil, CentreColumnProfileSumsTheMiddleSortedValues)
{
    // 64 rows: the central 60 are rows 2..61; column 1 holds a shuffled 0..59 there and huge
    // values outside, which must not count.
    const int width = 3, height = 64;
    // The fill of 60000 makes any row outside the central 60 show up at once: a single one among
    // the summed values would push the result far past 930.
    QVector<quint16> pixels(width * height, 60000);
    std::vector<int> values(60);
    for (int k = 0; k < 60; ++k)
        values[size_t(k)] = k;
    // The order of the values must not matter because they are sorted before the sum; the seed
    // only keeps the run repeatable.
    std::mt19937 random(7);
    std::shuffle(values.begin(), values.end(), random);
    for (int r = 0; r < 60; ++r)
        pixels[1 + (r + 2) * width] = quint16(values[size_t(r)]);
    const KcImageT<quint16> image(pixels, KcImageInfo(QSize(width, height), {}));
    double value = 0.0;
    ASSERT_EQ(centreColumnProfile(image, 1, &value), 0);
    EXPECT_EQ(value, 930.0); // 15 + 16 + ... + 45
    ASSERT_EQ(centreColumnProfile(image, 0, &value), 0);
    // The sum covers 31 values, here 1860000, which is far beyond 16 bits, so it has to be
    // gathered in a wider type than the pixels.
    EXPECT_EQ(value, 31.0 * 60000.0);

    const KcImageT<quint16> low(QVector<quint16>(3 * 59, 1), KcImageInfo(QSize(3, 59), {}));
    EXPECT_EQ(centreColumnProfile(low, 0, &value), -5);
    testsupport::LogCapture log;
    // With three columns the last valid one is 2, so 3 is the first column past the edge.
    EXPECT_EQ(centreColumnProfile(image, 3, &value), 1);
}

TEST(KcCalibratorUtil, RemoveBaselineByHand)
{
    // The same output vector serves every call on purpose: each result must replace the one
    // before, also when the length changes from 30 to 40 to 12 and finally to 0.
    QVector<double> out;
    ASSERT_EQ(removeBaseline(QVector<double>(30, 7.0), out), 0);
    EXPECT_EQ(out, QVector<double>(30, 0.0));

    // Constant 5 with a peak of two samples, away from both end windows (w = 4).
    QVector<double> peaked(40, 5.0);
    peaked[20] = 9.0;
    peaked[21] = 8.0;
    ASSERT_EQ(removeBaseline(peaked, out), 0);
    QVector<double> expected(40, 0.0);
    expected[20] = 4.0;
    expected[21] = 3.0;
    // Whole numbers of this size are exact in double, so the vectors can be compared without a
    // tolerance.
    EXPECT_EQ(out, expected);

    // Under 20 samples (w = 1) sample 1 is reached by nothing: a[1] - (a[1] + 1) = -1.
    ASSERT_EQ(removeBaseline(QVector<double>(12, 3.0), out), 0);
    EXPECT_EQ(out[1], -1.0);
    EXPECT_EQ(out[0], 0.0);
    // Empty input is not an error: the call succeeds and clears the 12 samples left from the
    // previous one.
    ASSERT_EQ(removeBaseline({}, out), 0);
    EXPECT_TRUE(out.isEmpty());
}

TEST(KcCalibratorUtil, TheoreticalSpectrumGridAndRefusals)
{
    const auto grating = calibUtilGrating();
    const QVector<QPointF> rays{QPointF(550.0, 2.0)};
    QVector<QPointF> spectrum;
    // The angles span 54.5 to 55.5, and the grid adds 2.1 degrees at each end with 1000 samples
    // per degree. Each margin is therefore 2100 samples, more than the 2000 that the correlation
    // search shifts either way.
    ASSERT_EQ(theoricSpectrum(grating.data(), rays, {54.5, 54.7, 55.0, 55.2, 55.5}, 1.0, spectrum), 0);
    ASSERT_EQ(spectrum.size(), 5200); // (1 + 4.2) * 1000 + 0.5
    // The grid starts at 52.4 degrees, which puts 55 degrees at (55 - 52.4) * 1000 = 2600.
    EXPECT_DOUBLE_EQ(spectrum.first().x(), 54.5 - 2.1);
    // 55 degrees is sample 2600 exactly on the line: the full intensity.
    EXPECT_NEAR(spectrum[2600].x(), 55.0, 1e-9);
    EXPECT_NEAR(spectrum[2600].y(), 2.0, 1e-9);
    // At 52.4 degrees the model gives 576 nm, 26 nm away from the line at 550.
    EXPECT_EQ(spectrum[0].y(), 0.0); // farther than the cut-off

    testsupport::LogCapture log;
    // Four angles are one too few; the successful call above has five.
    EXPECT_EQ(theoricSpectrum(grating.data(), rays, {54.5, 54.7, 55.0, 55.2}, 1.0, spectrum), 1);
    EXPECT_EQ(theoricSpectrum(grating.data(), {}, {1, 2, 3, 4, 5}, 1.0, spectrum), 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(theoricSpectrum(grating.data(), rays, {1, 2, nan, 4, 5}, 1.0, spectrum), 1);
    // A span of a million degrees would ask for a billion samples: refused before allocating.
    EXPECT_EQ(theoricSpectrum(grating.data(), rays, {0, 1, 2, 3, 1e6}, 1.0, spectrum), 1);
    // The texts are compared whole and in call order, so a new refusal has to be added at the
    // matching place in this list.
    EXPECT_EQ(log.takeFailures(),
              QStringList({"theoricSpectrum : we need more experimental data",
                           "theoricSpectrum : we need more theoric pic reference",
                           "theoricSpectrum : angles are not finite numbers",
                           "theoricSpectrum : angle span of 1e+06 degrees is too wide"}));
}

TEST(KcCalibratorUtil, ShiftSearchMatchesTheDirectSumsAndPrefersTheLowerShiftOnTies)
{
    // A random spectrum and profile: the blocked search must give the shift of the direct loop.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const int width = 37;
    // The spectrum must hold every index the search can touch. The last column sits at 2100 + 97 *
    // 36 = 5592, so shifts from -2000 to 1999 reach from 100 to 7591, inside the 9000 samples.
    std::vector<double> centred(width), spectrum(9000);
    std::vector<int> grid(width);
    for (int j = 0; j < width; ++j) {
        centred[size_t(j)] = uniform(random);
        grid[size_t(j)] = 2100 + 97 * j;
    }
    for (double& v : spectrum)
        v = uniform(random) + 1.5;
    double energy = 0.0;
    // The profile's energy does not depend on the shift, so it is computed once and handed to the
    // search as well.
    for (double c : centred)
        energy += c * c;
    int expected = 0;
    double best = -1.0;
    // The upper limit is excluded: a shift of +2000 is not tried.
    for (int s = -kCalibrationShiftRange; s < kCalibrationShiftRange; ++s) {
        double num = 0.0, den = 0.0;
        for (int j = 0; j < width; ++j) {
            const double t = spectrum[size_t(grid[size_t(j)] + s)];
            num += centred[size_t(j)] * t;
            den += t * t;
        }
        const double score = num / std::sqrt(den * energy);
        // The strict comparison keeps the first, that is the lowest, shift among equal scores. The
        // search must settle ties the same way for the two results to agree.
        if (score > best) {
            best = score;
            expected = s;
        }
    }
    EXPECT_EQ(correlationShiftSearch(centred.data(), grid.data(), width, spectrum.data(), energy), expected);

    // A spike under column 2 at grid 3000 + 5: the profile's spike at column 2 gives shift +5;
    // a flat spectrum scores every shift alike and keeps the first, -2000.
    std::vector<double> spike(8000, 0.0);
    spike[3005] = 1.0;
    // These values sum to 0 and their squares to 0.75, the energy passed below. Against the spike,
    // shift +5 scores 0.75 / sqrt(0.75), about 0.87, while shifts that put it under another column
    // score below zero. Against the flat spectrum the zero sum makes every score 0.
    const std::vector<double> profile{-0.25, -0.25, 0.75, -0.25};
    const std::vector<int> columns{2998, 2999, 3000, 3001};
    EXPECT_EQ(correlationShiftSearch(profile.data(), columns.data(), 4, spike.data(), 0.75), 5);
    const std::vector<double> flat(8000, 1.0);
    EXPECT_EQ(correlationShiftSearch(profile.data(), columns.data(), 4, flat.data(), 0.75), -kCalibrationShiftRange);
}

TEST(KcCalibratorUtil, CentralWavelengthFindsTheTrueOffsetOfEveryMaskedImage)
{
    const auto grating = calibUtilGrating();
    const QVector<QPointF> rays{QPointF(540.0, 1.0), QPointF(552.0, 0.6)};
    Scene scene;
    scene.offset = 0.3;
    // With the offset of 0.3 the 540 nm line moves from 56 to 55.7 degrees. The sensor sees about
    // 0.75 degrees to each side, so the first three images show that line, while the one at 60
    // degrees shows neither and is left out of the mask.
    const KcCubeT<quint16> cube = calibrationcubes::lineLampCube(*grating, rays, {55.5, 56.0, 55.8, 60.0}, scene);
    QVector<double> offsets(4, -9.0), wavelengths(4, -9.0);
    ASSERT_EQ(centralWavelength(grating.data(), &cube, rays, {true, true, true, false}, 1.0, 50000.0, 0.0, offsets,
                                wavelengths),
              0);
    for (int i = 0; i < 3; ++i) {
        // The tolerance is one and a half steps of the 0.001 degree grid on which the offset is
        // searched.
        EXPECT_NEAR(offsets[i], 0.3, 0.0015) << i;
        // The reported wavelength is the model's at the image's own angle with the offset just
        // found, not a second measurement.
        EXPECT_DOUBLE_EQ(wavelengths[i], grating->wavelengthFromCalibration(cube.getImagePtr(i)->getImageInfoMap()
                                                                                 .value("Angle")
                                                                                 .toDouble(),
                                                                             1.0, offsets[i]));
    }
    EXPECT_EQ(offsets[3], -9.0); // not masked: left as it was
    EXPECT_EQ(wavelengths[3], -9.0);
}

TEST(KcCalibratorUtil, CentralWavelengthRefusals)
{
    const auto grating = calibUtilGrating();
    const QVector<QPointF> rays{QPointF(550.0, 1.0)};
    testsupport::LogCapture log;
    QVector<double> offsets(2), wavelengths(2);
    const KcCubeT<quint16> low = calibUtilEmptyAngles({55.0, 55.5}, 8, 59);
    // Images of 59 rows give -5, the same code the centre profile returns for them. With no image
    // in the mask the next call succeeds on the same cube, so rows matter only for masked images.
    EXPECT_EQ(centralWavelength(grating.data(), &low, rays, {true, true}, 1, 50000, 0, offsets, wavelengths), -5);
    EXPECT_EQ(centralWavelength(grating.data(), &low, rays, {false, false}, 1, 50000, 0, offsets, wavelengths), 0);
    QVector<double> shortOffsets(1);
    // The output sizes are checked before the images: the result is 1 although these images are
    // also too low.
    EXPECT_EQ(centralWavelength(grating.data(), &low, rays, {true, true}, 1, 50000, 0, shortOffsets, wavelengths),
              1);
    EXPECT_EQ(centralWavelength(grating.data(), nullptr, rays, {true}, 1, 50000, 0, offsets, wavelengths), 1);
    EXPECT_EQ(log.takeFailures(), QStringList({"Wrong outCentralOffset size", "centralWavelength : NULL Cube"}));

    // A dark image correlates with nothing: no wavelength rather than the model's own.
    const KcCubeT<quint16> dark = calibUtilEmptyAngles({55.0, 55.5}, 64, 60);
    ASSERT_EQ(centralWavelength(grating.data(), &dark, rays, {true, true}, 1, 50000, 0, offsets, wavelengths), 0);
    // The call itself succeeds and marks the image with NaN; the later fit takes such an image out
    // of the mask.
    EXPECT_TRUE(std::isnan(wavelengths[0]));
    EXPECT_TRUE(std::isnan(wavelengths[1]));
}

TEST(KcCalibratorUtil, MaskHoldsImagesWithinTwoDegreesOfAReachableLine)
{
    const auto grating = calibUtilGrating();
    // 550 nm sits at 55 degrees; 300 nm lies outside the grating's angle ranges.
    const KcCubeT<quint16> cube = calibUtilEmptyAngles({52.9, 53.1, 55.0, 56.95, 57.05, 62.0});
    QVector<bool> mask;
    ASSERT_EQ(buildMask(grating.data(), &cube, {QPointF(550.0, 1.0), QPointF(300.0, 1.0)}, mask), 0);
    // The distances from 55 degrees are 2.1, 1.9, 0, 1.95, 2.05 and 7, so the values close to 2
    // pin down the limit on both sides. The unreachable line is skipped without spoiling the other
    // one.
    EXPECT_EQ(mask, QVector<bool>({false, true, true, true, false, false}));
    // Lines that are all out of reach still give success, with a full-length mask that holds no
    // image; callers must be ready for that.
    ASSERT_EQ(buildMask(grating.data(), &cube, {QPointF(300.0, 1.0)}, mask), 0);
    EXPECT_EQ(mask, QVector<bool>(6, false));

    // A null factor (kept from a description the grating could not apply) refuses the lines'
    // conversion: no mask.
    testsupport::LogCapture log;
    KcGratingDescription d = gratingfixtures::description("Z", 500, 600, 490, 610, BeamSideLeft, 90.0);
    d.currentCalibration.factor = 0.0;
    const KcGratingReflexion zero(d, {200.0, 10.0});
    // The preset single entry shows that a refused call neither resizes nor clears the caller's
    // mask.
    mask = {true};
    EXPECT_EQ(buildMask(&zero, &cube, {QPointF(550.0, 1.0)}, mask), 1);
    EXPECT_EQ(mask, QVector<bool>({true}));
    EXPECT_EQ(buildMask(nullptr, &cube, {QPointF(550.0, 1.0)}, mask), 1);
}

TEST(KcCalibratorUtil, FitRecoversFactorAndOffsetAndJudgesTheResult)
{
    const auto grating = calibUtilGrating();
    const QVector<double> angles = calibrationcubes::angleSweep(52.0, 58.0, 0.5);
    const KcCubeT<quint16> cube = calibUtilEmptyAngles(angles);
    const int n = angles.size();
    QVector<double> offsets(n, 0.4), wavelengths(n);
    for (int i = 0; i < n; ++i)
        wavelengths[i] = grating->wavelengthFromCalibration(angles[i], 1.01, 0.4);
    // Image 3 is 5 nm off, ten times the FWHM of 0.5 nm.
    wavelengths[3] += 5.0; // farther than the FWHM from the model: discarded
    QVector<bool> mask(n, true);
    // The factor goes in as the value the wavelengths were built with, while the offset goes in as
    // 0 and has to come out as 0.4.
    double factor = 1.01, offset = 0.0;
    KcCalibrationVerdict verdict;
    testsupport::LogCapture log;
    ASSERT_EQ(findGoodCalib(grating.data(), &cube, offsets, wavelengths, mask, &factor, &offset, &verdict), 0);
    // The mask is both input and output: discarded images are switched off in the caller's vector,
    // so it has to be refilled before the next fit.
    EXPECT_FALSE(mask[3]);
    EXPECT_EQ(mask.count(true), n - 1);
    EXPECT_NEAR(offset, 0.4, 1e-9);
    EXPECT_NEAR(factor, 1.01, 1e-9);
    EXPECT_EQ(verdict.code, 0);
    EXPECT_TRUE(verdict.message.isEmpty());

    // An offset past 1.8 degrees is suspect (code 3, the limit shown as 2).
    for (int i = 0; i < n; ++i)
        wavelengths[i] = grating->wavelengthFromCalibration(angles[i], 1.0, 1.9);
    offsets.fill(1.9);
    mask.fill(true);
    factor = 1.0;
    // A suspect result is still a result: the call returns 0 and delivers the offset, and only the
    // verdict carries the doubt. Callers have to look at both.
    ASSERT_EQ(findGoodCalib(grating.data(), &cube, offsets, wavelengths, mask, &factor, &offset, &verdict), 0);
    EXPECT_NEAR(offset, 1.9, 1e-9);
    EXPECT_EQ(verdict.code, 3);
    EXPECT_EQ(verdict.message, "Found offset (1.9) is curiously near to limit (2)");
}

TEST(KcCalibratorUtil, FitRefusesWhenNothingIsLeftToFit)
{
    const auto grating = calibUtilGrating();
    const KcCubeT<quint16> cube = calibUtilEmptyAngles({54.0, 55.0, 56.0});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    testsupport::LogCapture log;
    double factor = 1.0, offset = 0.25;
    KcCalibrationVerdict verdict;
    QVector<bool> none(3, false);
    EXPECT_EQ(findGoodCalib(grating.data(), &cube, {0, 0, 0}, {550, 540, 530}, none, &factor, &offset, &verdict), 1);
    // Every image discarded (far off, or no wavelength at all): no 0/0 factor, a failure.
    QVector<bool> mask(3, true);
    // The model gives 560 nm at 54 degrees, so 900 is far off, and the two NaN entries have to be
    // discarded as well. Nothing is left to divide by.
    EXPECT_EQ(findGoodCalib(grating.data(), &cube, {0, 0, 0}, {900, nan, nan}, mask, &factor, &offset, &verdict), 1);
    // On this refusal the mask and the verdict are still written, while factor and offset keep
    // their old values.
    EXPECT_EQ(mask, QVector<bool>(3, false));
    EXPECT_EQ(factor, 1.0);
    EXPECT_EQ(offset, 0.25);
    EXPECT_EQ(verdict.code, 1);
    EXPECT_EQ(verdict.message, "Not enough (0) good images for calibrating");
}

TEST(KcCalibratorUtil, RotationOfAKnownLine)
{
    double slope = 9.0, curvature = 9.0;
    const KcImageT<quint16> vertical = calibUtilLineImage(200, 100, 100.0, 0.0);
    ASSERT_EQ(findRotation(&vertical, 100, &slope, &curvature), 0);
    EXPECT_NEAR(slope, 0.0, 1e-6); // single precision
    EXPECT_NEAR(curvature, 0.0, 1e-6);
    // 200 rows: the window is +-6 columns, the line moves +-5.
    const KcImageT<quint16> tilted = calibUtilLineImage(200, 200, 100.0, 0.05);
    ASSERT_EQ(findRotation(&tilted, &slope, &curvature), 0); // finds the column itself
    EXPECT_NEAR(slope, 0.05, 0.003);
    EXPECT_NEAR(curvature, 0.0, 1e-4);

    // A dark image at a given column: every offset 0. At the first and last column the window
    // stays inside the image.
    const KcImageT<quint16> dark(QVector<quint16>(200 * 100, 0), KcImageInfo(QSize(200, 100), {}));
    ASSERT_EQ(findRotation(&dark, 0, &slope, &curvature), 0);
    EXPECT_NEAR(slope, 0.0, 1e-6);
    // Centred on the last column, the drawn line keeps only columns 198 and 199. Only success is
    // asked for here, not a slope.
    const KcImageT<quint16> edge = calibUtilLineImage(200, 100, 199.0, 0.0);
    ASSERT_EQ(findRotation(&edge, 199, &slope, &curvature), 0);

    testsupport::LogCapture log;
    // The same dark image passed with a given column but fails here, because without a column the
    // function must first find a line.
    EXPECT_EQ(findRotation(&dark, &slope, &curvature), 1);
    EXPECT_EQ(findRotation(&dark, -1, &slope, &curvature), 1);
    EXPECT_EQ(findRotation(&dark, 200, &slope, &curvature), 1);
    EXPECT_EQ(log.takeFailures(),
              QStringList({"findRotation : No valid line found", "findRotation : Invalid ray position (-1)",
                           "findRotation : Invalid ray position (200)"}));
}

TEST(KcCalibratorUtil, RotationOfACubeIsTheMedianOverMaskedImages)
{
    KcCubeT<quint16> cube;
    // The last image has a slope of 0.2 and is left out of the first mask. If it were counted, the
    // median would be 0.04 and miss the tolerance of 0.003.
    for (double s : {0.01, 0.05, 0.03, 0.2})
        cube.appendImage(calibUtilLineImage(200, 200, 100.0, s));
    double slope = 0.0, curvature = 0.0;
    ASSERT_EQ(findRotation(&cube, {true, true, true, false}, &slope, &curvature), 0);
    EXPECT_NEAR(slope, 0.03, 0.003);
    ASSERT_EQ(findRotation(&cube, {true, true, false, false}, &slope, &curvature), 0);
    EXPECT_NEAR(slope, 0.03, 0.003); // the mean of the two middle ones
    testsupport::LogCapture log;
    EXPECT_EQ(findRotation(&cube, {false, false, false, false}, &slope, &curvature), 1);
    // The cast picks the overload for cubes: a bare null pointer followed by empty braces would
    // also fit the one that takes an image and a column.
    EXPECT_EQ(findRotation(static_cast<const KcCube*>(nullptr), {}, &slope, &curvature), 1);
}

TEST(KcCalibratorUtil, RayCurveOfATiltedLineAndRefusals)
{
    double c0 = 9, c1 = 9, c2 = 9;
    const KcImageT<quint16> vertical = calibUtilLineImage(300, 80, 150.0, 0.0);
    ASSERT_EQ(fitRayCurve(&vertical, 150, &c0, &c1, &c2), 0);
    EXPECT_NEAR(c1, 0.0, 1e-12);
    EXPECT_NEAR(c2, 0.0, 1e-12);
    // Over 80 rows the line moves from about 4 columns left of the centre to 4 right. It is drawn
    // in whole columns, so the fitted slope gets a tolerance of 0.01, where the vertical line
    // allows 1e-12.
    const KcImageT<quint16> tilted = calibUtilLineImage(300, 80, 150.0, 0.1);
    ASSERT_EQ(fitRayCurve(&tilted, 150, &c0, &c1, &c2), 0);
    EXPECT_NEAR(c1, 0.1, 0.01);
    EXPECT_NEAR(c2, 0.0, 1e-3);

    testsupport::LogCapture log;
    const KcImageT<quint16> narrow = calibUtilLineImage(10, 80, 5.0, 0.0);
    // Ten columns are refused for the image's size although column 5 lies inside; the next call
    // has a good image but a column one past the last, 299.
    EXPECT_EQ(fitRayCurve(&narrow, 5, &c0, &c1, &c2), 1);
    EXPECT_EQ(fitRayCurve(&vertical, 300, &c0, &c1, &c2), 1);
    EXPECT_EQ(log.takeFailures(),
              QStringList({"findRotation : Invalid image size", "findRotation : Invalid ray position (300)"}));
}

TEST(KcCalibratorUtil, OutliersByHand)
{
    struct Case
    {
        const char* name;
        QVector<double> y;
        int raised;
        int removedIndex; // -1 when nothing goes
    };
    // The first two cases raise one point of a straight line by the same 100. It is dropped among
    // eleven points but stays among seven, and the parabola shows that plain curvature costs no
    // point.
    const QVector<Case> cases{
        {"eleven points, sixth raised", {0, 1, 2, 3, 4, 105, 6, 7, 8, 9, 10}, 5, 5},
        {"seven points, fourth raised", {0, 1, 2, 103, 4, 5, 6}, 3, -1},
        {"seven points of a parabola", {9, 4, 1, 0, 1, 4, 9}, -1, -1},
    };
    for (const Case& c : cases) {
        QVector<double> x, y = c.y;
        for (int i = 0; i < y.size(); ++i)
            x.append(i);
        testsupport::LogCapture log;
        removeOutlier(x, y);
        if (c.removedIndex < 0) {
            EXPECT_EQ(y, c.y) << c.name;
        } else {
            QVector<double> expected = c.y;
            // The point must vanish from both vectors at the same index, or the remaining x and y
            // values would no longer belong together.
            expected.remove(c.removedIndex);
            EXPECT_EQ(y, expected) << c.name;
            EXPECT_FALSE(x.contains(c.removedIndex)) << c.name;
        }
    }
    QVector<double> x{1, 2, 3}, y{1, 2, 3};
    testsupport::LogCapture log;
    EXPECT_EQ(removeOutlier(x, y), 1);
    EXPECT_EQ(log.takeFailures(), QStringList({"removeOutlier : Invalid Data"}));
}

TEST(KcCalibratorUtil, FocalLengthOfASyntheticCube)
{
    const auto grating = calibUtilGrating();
    const QVector<QPointF> rays{QPointF(520.0, 1.0), QPointF(540.0, 1.0), QPointF(560.0, 1.0),
                                QPointF(580.0, 1.0)};
    Scene scene;
    scene.focalLengthUm = 48000.0; // the grating believes 50000
    // The four lines sit at 58, 56, 54 and 52 degrees, so each one crosses the sensor completely
    // within the sweep, in steps of 0.1 degrees.
    const QVector<double> angles = calibrationcubes::angleSweep(50.0, 60.0, 0.1);
    const KcCubeT<quint16> cube = calibrationcubes::lineLampCube(*grating, rays, angles, scene);
    const QVector<bool> mask(angles.size(), true);
    double focal = 0.0, coef = 9.0;
    testsupport::LogCapture log;
    ASSERT_EQ(findFocalLength(grating.data(), &cube, mask, rays, 1.0, 0.0, &focal, &coef), 0);
    // Two percent is 960, less than the 2000 between the true value and the grating's own, so
    // returning the grating's value would fail.
    EXPECT_NEAR(focal, 48000.0, 48000.0 * 0.02);
    EXPECT_NEAR(coef, 0.0, 2e-4);

    // One line gives one point: a straight line through it is no measurement.
    focal = -1.0;
    EXPECT_EQ(findFocalLength(grating.data(), &cube, mask, {QPointF(540.0, 1.0)}, 1.0, 0.0, &focal, &coef), 1);
    EXPECT_EQ(focal, -1.0);
    // A line the cube never shows inside its central 80 %: no point at all.
    EXPECT_EQ(findFocalLength(grating.data(), &cube, mask, {QPointF(700.0, 1.0)}, 1.0, 0.0, &focal, &coef), 1);
}

TEST(KcCalibratorUtil, LineShapePolynomialsOfASyntheticCube)
{
    const auto grating = calibUtilGrating();
    QVector<QPointF> rays;
    for (double w : {515.0, 530.0, 545.0, 560.0, 575.0, 590.0})
        rays.append(QPointF(w, 1.0));
    Scene scene;
    scene.slope = 0.05;
    // The lines sit between 51 and 58.5 degrees, and the sweep reaches at least 2 degrees past
    // both ends, so the outermost lines also cross the whole sensor.
    const QVector<double> angles = calibrationcubes::angleSweep(49.0, 61.0, 0.25);
    const KcCubeT<quint16> cube = calibrationcubes::lineLampCube(*grating, rays, angles, scene);
    QVector<double> slope, curve;
    testsupport::LogCapture log;
    ASSERT_EQ(findRayCurve(grating.data(), &cube, QVector<bool>(angles.size(), true), rays, 1.0, 0.0, slope, curve),
              0);
    EXPECT_EQ(slope.size(), 4); // six lines: order min(4, 3) = 3
    // These wavelengths lie between the lines, not on them, so the check covers the fitted
    // polynomial itself. The tilt is the same for every line, so it should stay close to 0.05
    // throughout.
    for (double w : {520.0, 550.0, 580.0}) {
        EXPECT_NEAR(evaluatePolynomial(slope, w), 0.05, 0.02) << w;
        EXPECT_NEAR(evaluatePolynomial(curve, w), 0.0, 0.002) << w;
    }
    // Four lines are not enough.
    EXPECT_EQ(findRayCurve(grating.data(), &cube, QVector<bool>(angles.size(), true), rays.mid(0, 4), 1.0, 0.0,
                           slope, curve),
              1);
}

TEST(KcCalibratorUtil, MaskComparesAnglesThroughTheWrapAt180)
{
    // Transmission, period 500 nm, stage offset -2: 26.18 nm (t = 1.5) sits at 180.5, that is
    // -179.5 degrees.
    KcGratingDescription d = gratingfixtures::description("W", 20, 30, 15, 35, BeamSideLeft, -2.0);
    const KcGratingTransmission grating(d, 500.0);
    const double line = 1000.0 * std::sin(1.5 * 0.017453292519943295);
    const KcCubeT<quint16> cube = calibUtilEmptyAngles({179.5, 177.0, -178.0});
    QVector<bool> mask;
    ASSERT_EQ(buildMask(&grating, &cube, {QPointF(line, 1.0)}, mask), 0);
    // Measured round the circle, the images are 1, 3.5 and 1.5 degrees from the line at 180.5. A
    // plain difference between 179.5 and -179.5 would be 359 and lose the first image.
    EXPECT_EQ(mask, QVector<bool>({true, false, true}));
}

TEST(KcCalibratorUtil, FitKeepsAnImageExactlyOneFwhmOffAndCountsGoodImages)
{
    // 200 + 10 t with t = 90 - angle: whole degrees give whole wavelengths, so the distances
    // below are exact.
    const auto grating = calibUtilGrating(0.5);
    const QVector<double> angles{51, 52, 53, 54, 55, 56, 57, 58, 59, 60};
    const KcCubeT<quint16> cube = calibUtilEmptyAngles(angles);
    QVector<double> wavelengths;
    for (double a : angles)
        wavelengths.append(200.0 + 10.0 * (90.0 - a));
    // Both 550.5 and the limit of 0.5 are exact in binary, so this image tests the boundary itself
    // and the next one lies just beyond it.
    wavelengths[4] += 0.5; // exactly the FWHM: kept
    wavelengths[5] += 0.5000001;
    struct Case
    {
        const char* name;
        QVector<bool> mask;
        int code;
    };
    const QVector<Case> cases{
        {"all ten, one discarded", QVector<bool>(10, true), 0},
        {"three masked, one discarded: 2 of 10 left",
         {true, true, false, false, false, true, false, false, false, false},
         0},
    };
    for (const Case& c : cases) {
        QVector<bool> mask = c.mask;
        double factor = 1.0, offset = 0.0;
        KcCalibrationVerdict verdict;
        testsupport::LogCapture log;
        ASSERT_EQ(findGoodCalib(grating.data(), &cube, QVector<double>(10, 0.0), wavelengths, mask, &factor, &offset,
                                &verdict),
                  0)
            << c.name;
        EXPECT_FALSE(mask[5]) << c.name;
        // Image 4 must keep the state it came in with: on in the first case, off in the second, as
        // the fit does not switch images on.
        EXPECT_EQ(mask[4], c.mask[4]) << c.name;
        EXPECT_EQ(verdict.code, c.code) << c.name;
    }
    // One image left fits every offset as well as any other: refused, not a calibration at -5.
    QVector<bool> mask{true, false, false, false, false, true, false, false, false, false};
    double factor = 1.0, offset = 0.125;
    KcCalibrationVerdict verdict;
    testsupport::LogCapture log;
    EXPECT_EQ(findGoodCalib(grating.data(), &cube, QVector<double>(10, 0.0), wavelengths, mask, &factor, &offset,
                            &verdict),
              1);
    // The preset offset has to survive the refusal.
    EXPECT_EQ(offset, 0.125);
    EXPECT_EQ(verdict.code, 1);
    EXPECT_EQ(verdict.message, "Not enough (1) good images for calibrating");
}
