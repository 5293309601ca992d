/*
 * Checks angle normalising and angle ranges, equality counted in representable steps, polynomial
 * evaluation, and a kernel that adds polynomial offsets to points. The helpers build inputs an
 * exact number of steps apart and compare results bit by bit, so the sign of a zero counts. The
 * scalar evaluatePolynomial is first checked against hand-worked sums, then serves as the
 * reference for the kernel. The kernel runs with the AVX2 build allowed and then not; that switch
 * is the state outside the tests that they change, and a guard object sets it back.
 */
#include <gtest/gtest.h>

#include "../WideVectorsAllowed.h"
#include "util/KCpuDispatch.h"
#include "util/number/KNumericUtils.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Builds a value exactly the given number of doubles above v, which a fixed offset could not do
// because the spacing grows with the magnitude. Zero steps give v itself.
double stepsAbove(double v, int steps)
{
    for (int i = 0; i < steps; ++i)
        v = std::nextafter(v, std::numeric_limits<double>::infinity());
    return v;
}

float stepsAboveF(float v, int steps)
{
    // Both arguments must be float: with a double infinity the step would be taken in double, and
    // rounding back to float would return v unchanged.
    for (int i = 0; i < steps; ++i)
        v = std::nextafter(v, std::numeric_limits<float>::infinity());
    return v;
}

// Same bits, or both NaN (the payload a NaN carries may come from either operand).
bool numericUtilsSameNumber(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // Comparing the bytes tells 0.0 from -0.0, which == would take as equal.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Used in place of QPointF's own ==, which is fuzzy and would let small rounding differences
// through.
bool numericUtilsSamePoint(const QPointF& a, const QPointF& b)
{
    return numericUtilsSameNumber(a.x(), b.x()) && numericUtilsSameNumber(a.y(), b.y());
}

} // namespace

TEST(KNumericUtilsTest, NormalizeAngle)
{
    // Results lie above -180 and up to 180 inclusive, so -180 becomes 180. For 1e6, taking off
    // 2777 turns (999720) leaves 280, which is -80.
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
    // A start greater than the end makes the range run through 180. The start belongs to the range
    // and the end does not, so 170 is inside and -170 outside.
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

    // Equal ends mean the full circle, not an empty range.
    const KcAngleRange all(30, 30);
    EXPECT_TRUE(all.contains(0));
    EXPECT_TRUE(all.contains(-179));
    EXPECT_TRUE(all.contains(180));

    // The constructor normalises its ends: 350 becomes -10 and 370 becomes 10.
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
        // Ten steps still count as equal and eleven do not. Infinity and the largest finite double
        // are neighbours in bit pattern, so counting steps alone would call them equal; the
        // expected answer is false.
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
        // The answer must not depend on the order of the operands.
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
    // Coefficients go from the constant term upwards: 1 + 2*2 + 3*4 = 17. No coefficients at all
    // give 0.
    EXPECT_DOUBLE_EQ(evaluatePolynomial({1, 2, 3}, 2), 17);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({}, 5), 0);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({4}, 1e9), 4);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({0, 1}, -3.5), -3.5);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({1, -1, 0, 2}, -2), 1 + 2 + 0 - 16);
    EXPECT_DOUBLE_EQ(evaluatePolynomial({500.0, 0.25, 1e-4}, 100.0), 500.0 + 25.0 + 1.0);
}

TEST(KNumericUtilsTest, PolynomialOffsetsOfHandComputedPoints)
{
    // x + 1 + 0.5 x + 0.25 x^2 and y - 3, over nine points: eight in vectors, one after them.
    const QVector<QPointF> bases{{0, 0}, {1, -1}, {2, 10}, {-2, 0.5}, {4, 3}, {-4, -3}, {8, 1e6}, {0.5, 7}, {-8, 2}};
    // For the third point, x is 2 + 1 + 0.5*2 + 0.25*4 = 5 and y is 10 - 3 = 7. The inputs are
    // chosen so that these sums are exact in binary.
    const QVector<QPointF> expected{{1, -3}, {2.75, -4},   {5, 7},      {-1, -2.5}, {11, 0},
                                    {-1, -6}, {29, 999997}, {1.8125, 4}, {5, -1}};
    QVector<QPointF> positions(bases.size());
    addPolynomialOffsets({1, 0.5, 0.25}, {-3}, bases.constData(), positions.data(), bases.size());
    for (int k = 0; k < bases.size(); ++k)
        EXPECT_EQ(positions[k], expected[k]) << k;
}

TEST(KNumericUtilsTest, PolynomialOffsetsMatchThePointByPointFormula)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double values[] = {0.0, -0.0, 1.5, -2.25, nan, inf, -inf, tiny, -tiny, 1e300, -1e300, 3e-310, 7.0, -1e-5};
    constexpr int kValues = int(sizeof values / sizeof values[0]);
    QVector<QPointF> bases;
    // Pairs each of the 14 values as x with each as y, 196 points in all. Shifting the y index by
    // i changes which special values sit side by side from one row to the next.
    for (int i = 0; i < kValues; ++i)
        for (int j = 0; j < kValues; ++j)
            bases.append(QPointF(values[i], values[(i + j) % kValues]));
    QVector<double> many;
    for (int i = 0; i < 17; ++i) // more terms than the vector path keeps
        many.append(i % 3 == 0 ? -0.5 : 0.125 * i);
    const struct
    {
        // The terms for x and for y, of differing lengths and sometimes empty, so one coordinate
        // cannot borrow the other's term count. The signed zeros test the sign of a zero result,
        // and 1e308 + 1e308 * 7 overflows to infinity.
        QVector<double> px, py;
    } polynomials[] = {
        {{1, 0.01, 1e-4}, {-3}},      {{-3}, {1, 0.01, 1e-4}}, {{}, {2}},          {{2}, {}},
        {{}, {}},                     {{-0.0}, {0.0, -0.0}},   {{0, 1}, {-0.0}},    {{1, -1, 0, 2}, {nan}},
        {{1e308, 1e308}, {inf, 1}},   {{tiny, -tiny}, {0.5}},  {many, {1, 2}},      {{5}, many},
    };
    // Both builds of the kernel (one point per vector, and two where the processor runs AVX2);
    // counts around the four or eight points of one vector round; also in place.
    for (const bool avx2 : {true, false}) {
        // Lives for one pass of the loop, so its destructor allows AVX2 again before the next pass
        // sets its own choice and after the last one.
        Avx2VectorsAllowed allowed(avx2);
        for (const auto& p : polynomials) {
            for (const int count : {0, 1, 3, 4, 5, 7, 8, 9, 17, int(bases.size())}) {
                // The filler makes a point the kernel failed to write show up as -7 in the failure
                // message.
                QVector<QPointF> positions(count, QPointF(-7, -7));
                addPolynomialOffsets(p.px, p.py, bases.constData(), positions.data(), count);
                // Working on a copy keeps bases intact, since the expected values below are
                // computed from it.
                QVector<QPointF> inPlace = bases.mid(0, count);
                addPolynomialOffsets(p.px, p.py, inPlace.constData(), inPlace.data(), count);
                for (int k = 0; k < count; ++k) {
                    const double x = bases[k].x(), y = bases[k].y();
                    // The offset is added to the base coordinate, x depending on x alone and y on
                    // y alone. As the comparison is bitwise, the kernel has to round as this
                    // scalar formula does: reordering the sums or fusing a multiply with an add
                    // could change the last bit and fail here.
                    const QPointF expected(x + evaluatePolynomial(p.px, x), y + evaluatePolynomial(p.py, y));
                    EXPECT_TRUE(numericUtilsSamePoint(positions[k], expected))
                        << (avx2 ? "AVX2 (where there is one)" : "default build") << ", point " << k << " of "
                        << count << " (" << x << ", " << y << "): (" << positions[k].x() << ", "
                        << positions[k].y() << ") instead of (" << expected.x() << ", " << expected.y() << ")";
                    EXPECT_TRUE(numericUtilsSamePoint(inPlace[k], expected)) << "in place, " << k;
                }
            }
        }
    }
}
