#include <gtest/gtest.h>

#include "util/number/KNumericUtils.h"

#include <cmath>
#include <limits>

namespace {

double stepsAbove(double v, int steps)
{
    for (int i = 0; i < steps; ++i)
        v = std::nextafter(v, std::numeric_limits<double>::infinity());
    return v;
}

float stepsAboveF(float v, int steps)
{
    for (int i = 0; i < steps; ++i)
        v = std::nextafter(v, std::numeric_limits<float>::infinity());
    return v;
}

} // namespace

TEST(KNumericUtilsTest, NormalizeAngle)
{
    const struct
    {
        double in, out;
    } cases[] = {{190, -170}, {-190, 170}, {540, 180}, {-180, 180}, {180, 180}, {720, 0},
                 {0, 0},      {359, -1},   {-359, 1}, {181, -179}, {-179.5, -179.5}, {1e6, -80}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(normalizeAngle(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(normalizeAngle(std::nan(""))));
}

TEST(KNumericUtilsTest, AngleRange)
{
    const KcAngleRange wrap(170, -170);
    EXPECT_TRUE(wrap.contains(175));
    EXPECT_TRUE(wrap.contains(-175));
    EXPECT_TRUE(wrap.contains(170));
    EXPECT_TRUE(wrap.contains(180));
    EXPECT_FALSE(wrap.contains(-170));
    EXPECT_FALSE(wrap.contains(0));

    const KcAngleRange plain(-10, 10);
    EXPECT_TRUE(plain.contains(0));
    EXPECT_TRUE(plain.contains(-10));
    EXPECT_TRUE(plain.contains(350)); // normalised to -10
    EXPECT_FALSE(plain.contains(10));
    EXPECT_FALSE(plain.contains(std::nan("")));

    const KcAngleRange all(30, 30);
    EXPECT_TRUE(all.contains(0));
    EXPECT_TRUE(all.contains(-179));
    EXPECT_TRUE(all.contains(180));

    KcAngleRange normalised(350, 370);
    EXPECT_DOUBLE_EQ(normalised.getStart(), -10);
    EXPECT_DOUBLE_EQ(normalised.getEnd(), 10);
    KcAngleRange copy;
    copy = normalised;
    EXPECT_DOUBLE_EQ(copy.getStart(), -10);
    EXPECT_DOUBLE_EQ(copy.getEnd(), 10);
}

TEST(KNumericUtilsTest, AlmostEqualDoubleCountsRepresentableSteps)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double maxFinite = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const struct
    {
        double a, b;
        bool equal;
    } cases[] = {
        {1.0, 1.0, true},
        {1.0, stepsAbove(1.0, 10), true},
        {1.0, stepsAbove(1.0, 11), false},
        {stepsAbove(1.0, 11), 1.0, false},
        {-1.0, -stepsAbove(1.0, 10), true},
        {-1.0, -stepsAbove(1.0, 11), false},
        {0.0, -0.0, true},
        {1.0, -1.0, false},
        {tiny, -tiny, false},     // different signs, not both zero
        {0.0, 10 * tiny, true},   // ten subnormal steps from zero
        {0.0, 11 * tiny, false},
        {nan, nan, false},
        {nan, 1.0, false},
        {inf, inf, true},
        {-inf, -inf, true},
        {inf, -inf, false},
        {inf, maxFinite, false},
        {maxFinite, stepsAbove(maxFinite, 0), true},
        {1.0e300, 1.0e-300, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(almostEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(almostEqual(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(KNumericUtilsTest, AlmostEqualFloatCountsRepresentableSteps)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct
    {
        float a, b;
        bool equal;
    } cases[] = {
        {1.0f, stepsAboveF(1.0f, 10), true},
        {1.0f, stepsAboveF(1.0f, 11), false},
        {-2.5f, -stepsAboveF(2.5f, 10), true},
        {-2.5f, -stepsAboveF(2.5f, 11), false},
        {0.0f, -0.0f, true},
        {1.0f, -1.0f, false},
        {tiny, -tiny, false},
        {nan, nan, false},
        {inf, inf, true},
        {inf, std::numeric_limits<float>::max(), false},
        // A float step is far larger than a double step: 1 + 2^-23 is one float step away.
        {1.0f, 1.0f + 1.0f / 8388608.0f, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(almostEqualFloat(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(almostEqualFloat(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(KNumericUtilsTest, EvaluatePolynomial)
{
    EXPECT_DOUBLE_EQ(evaluatePolynomial({1, 2, 3}, 2), 17);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({}, 5), 0);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({4}, 1e9), 4);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({0, 1}, -3.5), -3.5);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({1, -1, 0, 2}, -2), 1 + 2 + 0 - 16);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({500.0, 0.25, 1e-4}, 100.0), 500.0 + 25.0 + 1.0);
}
