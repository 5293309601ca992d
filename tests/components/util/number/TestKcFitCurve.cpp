#include <gtest/gtest.h>

#include "util/KLog.h"
#include "util/number/KNumericUtils.h"
#include "util/number/KcFitCurve.h"

#include "TestSupport.h"


#include <cmath>

namespace {

// Keeps the log lines from WRN up, so that the failure texts can be checked.
class KcFitCurveTest : public ::testing::Test
{
protected:
    testsupport::LogCapture capture {"WRN"};
};

QVector<double> gaussian(int n, double a, double x0, double w, double c)
{
    QVector<double> y(n);
    for (int i = 0; i < n; ++i)
        y[i] = a * std::exp(-std::pow((i - x0) / w, 2)) + c;
    return y;
}

} // namespace

struct PolynomialCase
{
    const char* label;
    QVector<double> coefficients;
    QVector<double> x;
};

class KcFitPolynomialExactTest : public ::testing::TestWithParam<PolynomialCase>
{
};

TEST_P(KcFitPolynomialExactTest, RecoversCoefficientsOfExactData)
{
    const PolynomialCase& c = GetParam();
    QVector<double> y;
    for (double xi : c.x)
        y.append(evaluatePolynomial(c.coefficients, xi));
    QVector<double> fitted;
    double mse = -1.0;
    ASSERT_EQ(KcFitCurve::fitPolynomial(c.x, y, c.coefficients.size() - 1, fitted, &mse), 0) << c.label;
    ASSERT_EQ(fitted.size(), c.coefficients.size());
    for (int i = 0; i < fitted.size(); ++i)
        EXPECT_NEAR(fitted[i], c.coefficients[i], 1e-7 * (1.0 + std::fabs(c.coefficients[i]))) << c.label << " c" << i;
    EXPECT_NEAR(mse, 0.0, 1e-12) << c.label;
    EXPECT_GE(mse, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, KcFitPolynomialExactTest,
    ::testing::Values(
        PolynomialCase {"line", {2, 3}, {0, 1, 2, 3}},
        PolynomialCase {"line through two points", {-1, 0.5}, {2, 4}},
        PolynomialCase {"quadratic", {1, -2, 0.5}, {-2, -1, 0, 1, 2, 3}},
        PolynomialCase {"cubic", {0.3, 0, -1.5, 0.25}, {-3, -2, -1, 0, 1, 2, 3, 4}},
        PolynomialCase {"grating-like", {400, 0.5, 1e-4}, {0, 100, 200, 300, 400, 500, 600}}));

TEST_F(KcFitCurveTest, PolynomialLeastSquaresResidual)
{
    // y = x with one point off by 1: best line through (0,0),(1,1),(2,3) is -1/6 + 3/2 x.
    QVector<double> c;
    double mse = 0.0;
    ASSERT_EQ(KcFitCurve::fitPolynomial({0, 1, 2}, {0, 1, 3}, 1, &c, &mse), 0);
    ASSERT_EQ(c.size(), 2);
    EXPECT_NEAR(c[0], -1.0 / 6.0, 1e-12);
    EXPECT_NEAR(c[1], 1.5, 1e-12);
    // residuals 1/6, -1/3, 1/6 -> mean square (1/36 + 1/9 + 1/36) / 3 = 1/18
    EXPECT_NEAR(mse, 1.0 / 18.0, 1e-12);
}

TEST_F(KcFitCurveTest, PolynomialRefusalsAreLoggedAndLeaveOutputs)
{
    const struct
    {
        QVector<double> x, y;
        int order;
        const char* message;
    } cases[] = {
        {{0, 1, 2}, {0, 1, 2, 3}, 1, "Fit polynomial: xVector size (3) should be equal to yVector size (4)"},
        {{0, 1, 2, 3}, {0, 1, 2, 3}, 5, "Fit polynomial: too high order (5) for the data vector (4)"},
        {{0, 1, 2, 3}, {0, 1, 2, 3}, 0, "Fit polynomial: invalid order (0)"},
        {{0, 1, 2, 3}, {0, 1, 2, 3}, -2, "Fit polynomial: invalid order (-2)"},
        // All x equal to 0: the normal matrix has rows of zeros.
        {{0, 0, 0}, {1, 2, 3}, 1, "Fit polynomial: Cannot invert matrix"},
        // All x equal to 2: a zero pivot, no zero row; singular all the same.
        {{2, 2, 2}, {1, 2, 3}, 1, "Fit polynomial: Cannot invert matrix"},
        // Two distinct x for a quadratic: an exact zero pivot.
        {{1, 1, 2, 2}, {1, 2, 3, 4}, 2, "Fit polynomial: Cannot invert matrix"},
    };
    for (const auto& c : cases) {
        QVector<double> coefficients {9, 9};
        double mse = 77.0;
        EXPECT_EQ(KcFitCurve::fitPolynomial(c.x, c.y, c.order, coefficients, &mse), 1) << c.message;
        EXPECT_EQ(coefficients, (QVector<double> {9, 9})) << c.message;
        EXPECT_EQ(mse, 77.0) << c.message;
        EXPECT_EQ(capture.takeFailures(), QStringList {c.message});
    }
    EXPECT_EQ(KcFitCurve::fitPolynomial({0, 1}, {0, 1}, 1, static_cast<QVector<double>*>(nullptr)), 1);
}

TEST(KcFitGaussianTest, PeakByIndex)
{
    double centre = 0, fwhm = 0, amplitude = 0, offset = 0;
    ASSERT_EQ(KcFitCurve::fitGaussianByIndex(gaussian(21, 5, 10, 3, 1), &centre, &fwhm, &amplitude, &offset), 0);
    EXPECT_NEAR(centre, 10.0, 1e-3);
    EXPECT_NEAR(fwhm, 3 * 1.66510922232, 1e-3);
    EXPECT_NEAR(amplitude, 5.0, 1e-3);
    EXPECT_NEAR(offset, 1.0, 1e-3);
}

TEST(KcFitGaussianTest, DipIsFittedWithNegativeAmplitude)
{
    QVector<double> y = gaussian(21, -5, 10, 3, 6);
    double centre = 0, fwhm = 0, amplitude = 0, offset = 0;
    ASSERT_EQ(KcFitCurve::fitGaussianByIndex(y, &centre, &fwhm, &amplitude, &offset), 0);
    EXPECT_NEAR(centre, 10.0, 1e-3);
    EXPECT_NEAR(fwhm, 3 * 1.66510922232, 1e-3);
    EXPECT_NEAR(amplitude, -5.0, 1e-3);
    EXPECT_NEAR(offset, 6.0, 1e-3);
}

TEST(KcFitGaussianTest, OffCentrePeakOnRealAxis)
{
    // Centre between samples, on a shifted, scaled x axis (wavelengths).
    QVector<double> x, y;
    for (int i = 0; i < 41; ++i) {
        const double xi = 500.0 + 0.5 * i;
        x.append(xi);
        y.append(1200.0 * std::exp(-std::pow((xi - 509.3) / 2.2, 2)) + 100.0);
    }
    double centre = 0, fwhm = 0, amplitude = 0, offset = 0;
    ASSERT_EQ(KcFitCurve::fitGaussian(x, y, &centre, &fwhm, &amplitude, &offset), 0);
    EXPECT_NEAR(centre, 509.3, 1e-3);
    EXPECT_NEAR(fwhm, 2.2 * 1.66510922232, 1e-3);
    EXPECT_NEAR(amplitude, 1200.0, 1e-2);
    EXPECT_NEAR(offset, 100.0, 1e-2);

    // Only the centre asked for.
    double onlyCentre = 0;
    ASSERT_EQ(KcFitCurve::fitGaussian(x, y, &onlyCentre), 0);
    EXPECT_DOUBLE_EQ(onlyCentre, centre);
}

namespace {

// Samples x = first + step * k, k = 0 .. count - 1 (by index, so that no rounding accumulates).
QVector<double> samples(double first, double step, int count)
{
    QVector<double> x(count);
    for (int k = 0; k < count; ++k)
        x[k] = first + step * k;
    return x;
}

QVector<double> gaussianAt(const QVector<double>& x, double a, double x0, double w, double c)
{
    QVector<double> y;
    for (double xi : x)
        y.append(a * std::exp(-std::pow((xi - x0) / w, 2)) + c);
    return y;
}

// Sum of squared residuals of the reported model (w recovered from the FWHM, as the curve
// redraw does).
double residualSquares(const QVector<double>& x, const QVector<double>& y, double centre, double fwhm,
                       double amplitude, double offset)
{
    const double w = fwhm / KcFitCurve::fwhmPerWidth;
    double sum = 0.0;
    for (int i = 0; i < x.size(); ++i) {
        const double r = y[i] - (amplitude * std::exp(-std::pow((x[i] - centre) / w, 2)) + offset);
        sum += r * r;
    }
    return sum;
}

struct ConvergenceCase
{
    const char* what;
    QVector<double> x, y;
    double centre, fwhm, amplitude, offset;
    double leastSquares; // the smallest sum of squared residuals any Gaussian reaches
};

// The noisy peak: 4 exp(-((i - 17.3) / 5.2)^2) + 0.5 with a fixed pseudo-noise of amplitude 0.08.
QVector<double> noisyPeak()
{
    QVector<double> y = gaussianAt(samples(0, 1, 41), 4.0, 17.3, 5.2, 0.5);
    for (int i = 0; i < y.size(); ++i)
        y[i] += 0.08 * std::sin(2.3 * i + 0.7);
    return y;
}

} // namespace

// The fit must reach the least-squares minimum, not stop at the first step that fails to
// improve: the six-sample peak and the poor start stopped far from it (centre 553.78,
// height 2.56, FWHM -74.13 on the six samples; centre 1, height 2.49 from the poor start).
// Reference values are the least-squares solutions, found independently.
TEST(KcFitGaussianTest, IterationReachesTheLeastSquaresMinimum)
{
    const ConvergenceCase cases[] = {
        {"six-sample symmetric peak", samples(500, 20, 6), {0.25, 1.5, 3.5, 3.5, 1.5, 0.25},
         550.0, 51.64969671, 3.93040511, -0.04242086792, 0.0},
        {"peak by index", samples(0, 1, 21), gaussianAt(samples(0, 1, 21), 5, 10, 3, 1),
         10.0, 3 * KcFitCurve::fwhmPerWidth, 5.0, 1.0, 0.0},
        {"dip", samples(0, 0.1, 51), gaussianAt(samples(0, 0.1, 51), -3, 2.4, 0.7, 8),
         2.4, 0.7 * KcFitCurve::fwhmPerWidth, -3.0, 8.0, 0.0},
        {"noisy peak", samples(0, 1, 41), noisyPeak(),
         17.29999961, 8.658708053, 4.000030379, 0.499955667, 0.131051756},
        // Only the top of a wide peak is sampled: the lowest sample is far above the
        // offset, so the start's width and height are poor.
        {"poor start", samples(-6, 1, 13), gaussianAt(samples(-6, 1, 13), 3, 0.7, 5, 2),
         0.7, 5 * KcFitCurve::fwhmPerWidth, 3.0, 2.0, 0.0},
    };
    for (const ConvergenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        double centre = 0, fwhm = 0, amplitude = 0, offset = 0;
        ASSERT_EQ(KcFitCurve::fitGaussian(c.x, c.y, &centre, &fwhm, &amplitude, &offset), 0);
        EXPECT_NEAR(centre, c.centre, 1e-6 * (1.0 + std::fabs(c.centre)));
        EXPECT_NEAR(fwhm, c.fwhm, 1e-6 * c.fwhm); // positive: the sign of w is meaningless
        EXPECT_NEAR(amplitude, c.amplitude, 1e-6 * std::fabs(c.amplitude));
        EXPECT_NEAR(offset, c.offset, 1e-6 * (1.0 + std::fabs(c.offset)));
        EXPECT_LE(residualSquares(c.x, c.y, centre, fwhm, amplitude, offset), c.leastSquares * (1.0 + 1e-9) + 1e-20);
    }

    // By index: the same fit against x = 0 .. n - 1.
    double centre = 0, fwhm = 0, amplitude = 0, offset = 0;
    ASSERT_EQ(KcFitCurve::fitGaussianByIndex(noisyPeak(), &centre, &fwhm, &amplitude, &offset), 0);
    EXPECT_NEAR(centre, 17.29999961, 1e-6);
    EXPECT_NEAR(fwhm, 8.658708053, 1e-6);
}

TEST(KcFitGaussianTest, NotFoundLeavesOutputs)
{
    double centre = -7, fwhm = -7, amplitude = -7, offset = -7;
    auto unchanged = [&] {
        EXPECT_EQ(centre, -7);
        EXPECT_EQ(fwhm, -7);
        EXPECT_EQ(amplitude, -7);
        EXPECT_EQ(offset, -7);
    };
    EXPECT_EQ(KcFitCurve::fitGaussian({}, {}, &centre, &fwhm, &amplitude, &offset), -1);
    unchanged();
    EXPECT_EQ(KcFitCurve::fitGaussian({0, 1, 2}, {0, 1}, &centre, &fwhm, &amplitude, &offset), -1);
    unchanged();
    EXPECT_EQ(KcFitCurve::fitGaussianByIndex(gaussian(21, 5, 10, 3, 1), nullptr, &fwhm, &amplitude, &offset), -1);
    unchanged();
    // The rising flank of a peak centred far right of the samples: the fitted centre
    // lands outside the x range.
    EXPECT_EQ(KcFitCurve::fitGaussianByIndex(gaussian(10, 5, 30, 8, 0), &centre, &fwhm, &amplitude, &offset), -1);
    unchanged();
    // The dip's lowest sample sits at an x that is not a number: the dip start, chosen because
    // the peak's chi-square is not a number either, keeps that centre, which is no position.
    const double nan = std::nan("");
    EXPECT_EQ(KcFitCurve::fitGaussian({0, 1, nan, 3, 4}, {5, 5, 0, 5, 5}, &centre, &fwhm, &amplitude, &offset), -1);
    unchanged();
}
