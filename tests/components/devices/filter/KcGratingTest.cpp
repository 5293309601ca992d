/*
 * Checks how both grating kinds convert between stage angle and wavelength, which angle ranges and
 * classes follow from that, and how manual calibration changes it. Expected values are worked by
 * hand or come from small helper formulas that share no code with the gratings. A calibration acts
 * as a factor on the wavelength and an offset on the angle; a newly found one stays pending until
 * applyCalibration makes it current. Refusals show as return codes, -3 for unusable settings or
 * points and -4 for a result out of range, often together with the captured log lines. Tests build
 * their own gratings, so they can run in any order.
 */
#include "GratingFixtures.h"
#include "TestSupport.h"
#include "devices/filter/KcCalibratorUtil.h"
#include "drivers/KdClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using gratingfixtures::description;

namespace {

constexpr double kPi = 3.14159265358979323846;
const double nan = std::numeric_limits<double>::quiet_NaN();

// Reflection grating with P(t) = 10 t, regular 150-250 nm, extended 100-300 nm.
QSharedPointer<KcGratingReflexion> linearReflexion(int beamSide = BeamSideLeft)
{
    // With factor 1 and no offsets, t = 20 degrees gives 200 nm, found at stage angle 160 for the
    // left beam and -160 for the right. Most expected numbers for this grating follow from that
    // relation.
    return QSharedPointer<KcGratingReflexion>::create(description("R", 150, 250, 100, 300, beamSide),
                                                      QVector<double>{0.0, 10.0});
}

// The angle formulas written out independently of the grating code.
double normalized(double a)
{
    // fmod keeps the sign of its argument and leaves a value strictly between -360 and 360, so one
    // shift by a full turn is enough afterwards.
    double r = std::fmod(a, 360.0);
    // The bound is inclusive so that -180 becomes 180 and the half turn has a single form. The
    // result lies above -180 and up to 180: 190 becomes -170, and -190 becomes 170.
    if (r <= -180.0)
        r += 360.0;
    if (r > 180.0)
        r -= 360.0;
    return r;
}

double stageAngle(double t, int beamSide, double stageOffset, double offset)
{
    // Both offsets are subtracted after the beam side is applied. For t = 20 on the right side the
    // sum is 200, which normalizes to -160.
    return normalized((beamSide == BeamSideLeft ? 180.0 - t : t + 180.0) - stageOffset - offset);
}

// Quadratic reflection polynomial c0 + c1 t + c2 t^2 solved by the quadratic formula.
double quadraticRoot(double c0, double c1, double c2, double target)
{
    // Takes the root on the rising branch, which is the one wanted for positive c1 and c2; c2 must
    // not be zero. With 100, 12 and 0.05 and a target of 350 nm, the square root of 194 is about
    // 13.93 and t about 19.3 degrees.
    return (-c1 + std::sqrt(c1 * c1 - 4.0 * c2 * (c0 - target))) / (2.0 * c2);
}

TEST(KcGratingReflexion, HandWorkedLinearPolynomialBothBeamSides)
{
    auto left = linearReflexion(BeamSideLeft);
    double w = 0.0, a = 0.0;
    // The left beam turns 160 degrees into t = 180 - 160 = 20, and the polynomial gives 10 * 20 =
    // 200 nm.
    ASSERT_EQ(left->angleToWavelength(160.0, &w, false), 0);
    EXPECT_NEAR(w, 200.0, 1e-12);
    ASSERT_EQ(left->wavelengthToAngle(200.0, &a), 0);
    EXPECT_NEAR(a, 160.0, 1e-9);
    // Regular limits 150 and 250 nm sit at 165 and 155 degrees; extended 100 and 300 at 170 and 150.
    EXPECT_DOUBLE_EQ(left->getRegularAngleRange().getStart(), 151.0);
    // The angle ranges reach 4 degrees past the limits on both sides: 155 - 4 = 151 and 165 + 4 =
    // 169 here, 150 - 4 = 146 and 170 + 4 = 174 for the extended range.
    EXPECT_DOUBLE_EQ(left->getRegularAngleRange().getEnd(), 169.0);
    EXPECT_DOUBLE_EQ(left->getExtendedAngleRange().getStart(), 146.0);
    EXPECT_DOUBLE_EQ(left->getExtendedAngleRange().getEnd(), 174.0);

    auto right = linearReflexion(BeamSideRight);
    ASSERT_EQ(right->angleToWavelength(-160.0, &w, false), 0);
    EXPECT_NEAR(w, 200.0, 1e-12);
    ASSERT_EQ(right->wavelengthToAngle(200.0, &a), 0);
    EXPECT_NEAR(a, -160.0, 1e-9);
}

TEST(KcGratingReflexion, MatchesAnIndependentQuadraticInversion)
{
    const double c0 = 100.0, c1 = 12.0, c2 = 0.05;
    struct Case { int side; double stageOffset; double factor; double offset; };
    // The cases combine both beam sides with positive and negative offsets and factors on either
    // side of 1, so a wrong sign or a factor applied the wrong way round would show.
    const Case cases[] = {{BeamSideLeft, 0.0, 1.0, 0.0}, {BeamSideLeft, 12.5, 1.03, -1.5}, {BeamSideRight, -7.0, 0.97, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side * 1000 + c.stageOffset);
        KcGratingDescription d = description("Q", 400, 600, 350, 650, c.side, c.stageOffset);
        d.currentCalibration.factor = c.factor;
        d.currentCalibration.offset = c.offset;
        KcGratingReflexion g(d, {c0, c1, c2});
        for (double w : {350.0, 400.0, 475.25, 600.0, 650.0}) {
            // The grating multiplies the polynomial by the factor, so the polynomial itself has to
            // reach w / factor.
            const double t = quadraticRoot(c0, c1, c2, w / c.factor);
            double a = 0.0;
            ASSERT_EQ(g.wavelengthToAngle(w, &a), 0) << w;
            // The grating may hand out an angle beyond 180 degrees, so both sides are brought to
            // the same turn before they are compared.
            EXPECT_NEAR(normalized(a), stageAngle(t, c.side, c.stageOffset, c.offset), 1e-7) << w;
            double back = 0.0;
            // The angle goes back in exactly as it was handed out, not normalized, which proves
            // that the two directions fit together without help from the caller.
            ASSERT_EQ(g.angleToWavelength(a, &back, false), 0);
            EXPECT_NEAR(back, w, 1e-6) << w;
        }
    }
}

TEST(KcGratingReflexion, UnusableCalibrationsGiveMinusThree)
{
    testsupport::LogCapture log;
    // A constant polynomial has no slope for Newton's method to follow.
    KcGratingReflexion flat(description("F", 150, 250, 100, 300), {5.0});
    double a = 1.0;
    EXPECT_EQ(flat.wavelengthToAngle(200.0, &a), -3);
    // An angle of 12 degrees still gets 2, the class of the regular range: with empty ranges
    // classifyAngle does not rule the angle out.
    EXPECT_EQ(flat.classifyAngle(12.0), 2); // the refused construction leaves empty angle ranges

    KcGratingDescription d = description("Z", 150, 250, 100, 300);
    d.currentCalibration.factor = 0.0;
    KcGratingReflexion zero(d, {0.0, 10.0});
    // Discards what the constructor logged, so that the check after the next call sees that call's
    // failure alone.
    log.takeLines();
    EXPECT_EQ(zero.wavelengthToAngle(200.0, &a), -3);
    EXPECT_EQ(log.takeFailures(), QStringList{"Null Calibration factor"});
    // The other direction still runs and gives 0 nm, out of range.
    double w = 1.0;
    // The polynomial gives 200 nm at 160 degrees and the factor turns it into 0, below the lower
    // limit of 75 nm. This direction multiplies by the factor and so needs no check for zero,
    // unlike the inverse, which divides by it.
    EXPECT_EQ(zero.angleToWavelength(160.0, &w, false), -4);
    EXPECT_EQ(w, 0.0);

    KcGratingReflexion empty(description("E", 150, 250, 100, 300), {});
    EXPECT_EQ(empty.wavelengthToAngle(200.0, &a), -3);
}

TEST(KcGratingReflexion, WavelengthLimitsAreInclusiveAndLogged)
{
    auto g = linearReflexion();
    testsupport::LogCapture log;
    double w = 0.0;
    // The accepted wavelengths run from half the lower regular limit to twice the upper one, here
    // 75 to 500 nm. At 130 degrees t is 50, which gives 500 nm; at 172.5 it is 7.5, which gives 75
    // nm.
    EXPECT_EQ(g->angleToWavelength(130.0, &w, false), 0); // exactly 2 * RegUpper
    EXPECT_EQ(w, 500.0);
    EXPECT_EQ(g->angleToWavelength(172.5, &w, false), 0); // exactly RegLower / 2
    EXPECT_EQ(w, 75.0);
    EXPECT_TRUE(log.takeLines().isEmpty());
    // One thousandth of a degree further, t is 50.001 and the wavelength 500.01 nm, just past the
    // limit.
    EXPECT_EQ(g->angleToWavelength(129.999, &w, false), -4);
    EXPECT_NEAR(w, 500.01, 1e-9); // the output keeps the value
    EXPECT_EQ(log.takeLines(), QStringList{"INF Computed wavelength out of range : 500.01 nm"});
    // Here t is 7.4 degrees, so the wavelength is 74 nm and misses the lower limit.
    EXPECT_EQ(g->angleToWavelength(172.6, &w, false), -4);
    // A wavelength whose angle is outside both angle ranges is refused too.
    double a = 0.0;
    // For 1000 nm t is 100 degrees and the angle 80, far from the extended range of 146 to 174.
    // The angle is written in spite of the refusal, so callers must look at the return code first.
    EXPECT_EQ(g->wavelengthToAngle(1000.0, &a), -4);
    EXPECT_NEAR(a, 80.0, 1e-9);
    // A wavelength that is not a number is reported as out of range, with -4 and not with the -3
    // used for unusable calibrations.
    EXPECT_EQ(g->wavelengthToAngle(nan, &a), -4);
}

// A position converted for every frame of a running camera (a filter left on a position it
// cannot pass) is logged when the state begins, then once a minute with the count of the
// failures not written, and with the rest of the count when a conversion succeeds again; the
// latest wavelength stands for them. Before, every call wrote its line (6,400 a second).
TEST(KcGratingReflexion, OutOfRangeConversionsRepeatedForEveryFrameAreCounted)
{
    // The clock is declared before the scope that installs it, so it is destroyed after the scope
    // has ended. Virtual time lets the loop cover 100 seconds without waiting.
    KdVirtualClock clock;
    const KdClockScope clockScope(&clock);
    auto g = linearReflexion();
    testsupport::LogCapture log;
    const QString high = "INF Computed wavelength out of range : 500.01 nm";
    const QString low = "INF Computed wavelength out of range : 74 nm";
    double w = 0.0;
    // 10,000 frames, one every 10 ms: the line, the count at the minute, nothing more.
    for (int i = 0; i < 10000; ++i) {
        // Call i happens at i * 10 ms. The first is logged at once, and call 6000 falls on the
        // full minute and reports itself together with the 5,999 silent ones before it.
        ASSERT_EQ(g->angleToWavelength(129.999, &w, false), -4);
        clock.advance(10);
    }
    // The loop ends at 100 s, before a second minute is complete, so no further count is due yet.
    EXPECT_EQ(log.takeLines(), (QStringList{high, high + " (6000 like it in the last 60 s)"}));
    // The first success ends the state and reports calls 6001 to 9999, which are 3,999. With the
    // opening line and the 6,000 of the minute this accounts for the 10,000 failures.
    ASSERT_EQ(g->angleToWavelength(160.0, &w, false), 0);
    EXPECT_EQ(log.takeLines(), QStringList{high + " (3999 more like it until it ended)"});
    // A further success finds no open state and writes nothing.
    ASSERT_EQ(g->angleToWavelength(160.0, &w, false), 0);
    EXPECT_TRUE(log.takeLines().isEmpty());

    // The state begins again, written at once; another wavelength out of range goes on with
    // it (a sweep beyond the range) and is the one told at its end.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(g->angleToWavelength(129.999, &w, false), -4);
    ASSERT_EQ(g->angleToWavelength(172.6, &w, false), -4);
    EXPECT_EQ(log.takeLines(), QStringList{high});
    ASSERT_EQ(g->angleToWavelength(160.0, &w, false), 0);
    // Two silent repeats at 500.01 nm and one at 74 nm make three. The text is that of the last
    // failure, not of the one that opened the state.
    EXPECT_EQ(log.takeLines(), QStringList{low + " (3 more like it until it ended)"});
    // A state met once ends without a line.
    ASSERT_EQ(g->angleToWavelength(172.6, &w, false), -4);
    ASSERT_EQ(g->angleToWavelength(160.0, &w, false), 0);
    // The opening line already told of the single failure, so nothing is left to count when the
    // state ends.
    EXPECT_EQ(log.takeLines(), QStringList{low});
}

TEST(KcGratingReflexion, FactoryFlagUsesTheFactoryCalibration)
{
    KcGratingDescription d = description("R", 150, 250, 100, 300);
    // The two calibrations differ in the factory one alone, so the flag must account for the
    // difference between the results.
    d.factoryCalibration.offset = 2.0;
    d.factoryCalibration.factor = 1.1;
    KcGratingReflexion g(d, {0.0, 10.0});
    double current = 0.0, factory = 0.0;
    ASSERT_EQ(g.angleToWavelength(160.0, &current, false), 0);
    ASSERT_EQ(g.angleToWavelength(160.0, &factory, true), 0);
    EXPECT_NEAR(current, 200.0, 1e-12);
    // The factory offset lowers t from 20 to 18 degrees, and 10 * 18 * 1.1 gives 198 nm against
    // the current 200.
    EXPECT_NEAR(factory, 10.0 * (180.0 - 160.0 - 2.0) * 1.1, 1e-12);
}

TEST(KcGrating, AngleRangesFollowTheLimitsAndWrapThrough180)
{
    // Limits at 30 and 10 degrees: (6, 34) whichever comes first.
    KcGratingReflexion a(description("A", 1500, 1700, 1500, 1700), {0.0, 10.0});
    EXPECT_DOUBLE_EQ(a.getRegularAngleRange().getStart(), 6.0);
    EXPECT_DOUBLE_EQ(a.getRegularAngleRange().getEnd(), 34.0);
    // The falling polynomial swaps the ends: 1500 nm needs t = 170, which is 10 degrees, and 1700
    // nm needs t = 150, which is 30 degrees. The range must come out the same as for the rising
    // one.
    KcGratingReflexion b(description("B", 1500, 1700, 1500, 1700), {3200.0, -10.0});
    EXPECT_DOUBLE_EQ(b.getRegularAngleRange().getStart(), 6.0);
    EXPECT_DOUBLE_EQ(b.getRegularAngleRange().getEnd(), 34.0);

    // Limits at 170 and -170 degrees: the range (166, -166) passes through 180.
    KcGratingReflexion wrap(description("W", 100, 300, 100, 300), {200.0, -10.0});
    // A start greater than the end marks a range that crosses 180 degrees. Code that tests such a
    // range with a plain start <= angle <= end would reject everything in it.
    EXPECT_DOUBLE_EQ(wrap.getRegularAngleRange().getStart(), 166.0);
    EXPECT_DOUBLE_EQ(wrap.getRegularAngleRange().getEnd(), -166.0);
    // 180 lies on the short arc from 166 to -166, while 0 lies on the far side of the circle. The
    // regular and extended limits are equal here, so no angle gets class 1.
    EXPECT_EQ(wrap.classifyAngle(180.0), 2);
    EXPECT_EQ(wrap.classifyAngle(0.0), 0);
    // The angle of 300 nm is -170, handed out on the side of the extended range: 190.
    double angle = 0.0;
    ASSERT_EQ(wrap.wavelengthToAngle(300.0, &angle), 0);
    EXPECT_NEAR(angle, 190.0, 1e-9);
}

TEST(KcGrating, ClassifiesWavelengthsWithTheTolerance)
{
    auto g = linearReflexion();
    struct Case { double w; int expected; };
    // Class 2 is the regular range, 1 the extended range outside it and 0 neither. A value 1e-5 nm
    // below 150 still counts as regular and one 2e-5 below does not, while 1e-5 above an upper
    // limit is already outside. A value that is not a number gets 0.
    const Case cases[] = {{150.0, 2}, {150.0 - 1e-5, 2}, {150.0 - 2e-5, 1}, {250.0, 2}, {250.0 + 1e-5, 1},
                          {300.0 + 1e-5, 0}, {99.0, 0}, {nan, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(g->classifyWavelength(c.w), c.expected) << c.w;
}

TEST(KcGrating, RefusedCalibrationKeepsThePreviousOneWithEmptyRanges)
{
    auto g = linearReflexion();
    testsupport::LogCapture log;
    KcFilterCalibration bad;
    bad.factor = 0.0;
    EXPECT_EQ(g->setCalibration(bad), -3);
    // The refused factor of 0 is not stored; the grating keeps its factor of 1.
    EXPECT_EQ(g->getCalibration().factor, 1.0);
    // The old range of 146 to 174 degrees would have given -90 class 0. Getting 2 shows that the
    // refusal emptied the ranges even though the old calibration stayed.
    EXPECT_EQ(g->classifyAngle(-90.0), 2);
    const QStringList failures = log.takeFailures();
    EXPECT_TRUE(failures.contains("Cannot compute the angle for beginning the regular wavelength range"));

    KcFilterCalibration notFinite;
    notFinite.offset = nan;
    EXPECT_EQ(g->setCalibration(notFinite), -3);
    // Comparing with 0 also excludes a stored value that is not a number, since that equals
    // nothing.
    EXPECT_EQ(g->getCalibration().offset, 0.0);
}

TEST(KcGrating, ReachableRangeSpansTheExtendedAngleRange)
{
    // Extended limits 130 and 270 nm at 167 and 153 degrees; the range (149, 171) reaches further.
    KcGratingReflexion g(description("R", 150, 250, 130, 270), {0.0, 10.0});
    double lo = 0.0, hi = 0.0;
    // The bounds come from converting the ends of the extended angle range, so they go past the
    // extended limits of 130 and 270 nm.
    ASSERT_EQ(g.getReachableWavelengthRange(&lo, &hi), 0);
    EXPECT_NEAR(lo, 90.0, 1e-9);  // 171 degrees
    EXPECT_NEAR(hi, 310.0, 1e-9); // 149 degrees
    // Wider margins that reach below half the regular minimum are refused.
    auto wide = linearReflexion();
    // The extended range of this grating ends at 174 degrees, where t is 6 and the wavelength 60
    // nm, below the accepted minimum of 75.
    EXPECT_EQ(wide->getReachableWavelengthRange(&lo, &hi), -4);
}

TEST(KcGrating, GradientBoundsOfTheCentrePixelAreTheWavelength)
{
    KcGratingDescription d = description("T", 400, 600, 300, 700);
    // With 6.5 µm pixels and a focal length of 50,000 µm, the pixel next to the centre looks about
    // 0.0074 degrees off axis.
    d.currentCalibration.focalLength = 50000.0;
    KcGratingTransmission g(d, 500.0);
    double lo = 0.0, hi = 0.0;
    // Column 2 of 5 is the middle of the image and lies on the optical axis, so both bounds equal
    // the tuned wavelength.
    ASSERT_EQ(g.getGradientBounds(500.0, QSize(5, 5), QSizeF(6.5, 6.5), QRect(2, 2, 1, 1), &lo, &hi), 0);
    EXPECT_NEAR(lo, 500.0, 1e-9);
    EXPECT_NEAR(hi, 500.0, 1e-9);
    // The two-point constructor of QRect gives a width of right - left + 1, here 2 - 3 + 1 = 0. A
    // region without columns also yields the wavelength itself for both bounds.
    ASSERT_EQ(g.getGradientBounds(500.0, QSize(5, 5), QSizeF(6.5, 6.5), QRect(QPoint(3, 0), QPoint(2, 4)), &lo, &hi), 0);
    EXPECT_NEAR(lo, 500.0, 1e-9);
    EXPECT_NEAR(hi, 500.0, 1e-9);
    // A whole row spreads around the wavelength.
    ASSERT_EQ(g.getGradientBounds(500.0, QSize(5, 5), QSizeF(6.5, 6.5), QRect(0, 2, 5, 1), &lo, &hi), 0);
    EXPECT_LT(lo, 500.0);
    EXPECT_GT(hi, 500.0);

    // A focal length of zero would make every pixel a right angle: refused.
    d.currentCalibration.focalLength = 0.0;
    // The grating can still be built with this focal length; the refusal comes from the call that
    // needs it.
    KcGratingTransmission flat(d, 500.0);
    testsupport::LogCapture log;
    EXPECT_EQ(flat.getGradientBounds(500.0, QSize(5, 5), QSizeF(6.5, 6.5), QRect(0, 0, 5, 5), &lo, &hi), -3);
    EXPECT_EQ(log.takeFailures(), QStringList{"getGradientBound Failure"});
}

TEST(KcGratingTransmission, HandWorkedBraggValuesBothBeamSides)
{
    KcGratingTransmission left(description("L", 400, 600, 300, 700), 500.0);
    double w = 0.0, a = 0.0;
    // The left beam gives t = 180 - 150 = 30 degrees, and 2 * 500 * sin(30) is 500 nm. The right
    // beam reaches the same t at 210 degrees, which is -150.
    ASSERT_EQ(left.angleToWavelength(150.0, &w, false), 0);
    EXPECT_NEAR(w, 500.0, 1e-9);
    ASSERT_EQ(left.wavelengthToAngle(500.0, &a), 0);
    EXPECT_NEAR(a, 150.0, 1e-9);

    KcGratingTransmission right(description("R", 400, 600, 300, 700, BeamSideRight), 500.0);
    ASSERT_EQ(right.angleToWavelength(-150.0, &w, false), 0);
    EXPECT_NEAR(w, 500.0, 1e-9);
    ASSERT_EQ(right.wavelengthToAngle(500.0, &a), 0);
    EXPECT_NEAR(a, -150.0, 1e-9);

    // Beyond 2 * period * factor there is no angle.
    EXPECT_EQ(left.wavelengthToAngle(1200.0, &a), -4);
}

TEST(KcGratingTransmission, MatchesBraggsLawAcrossItsRange)
{
    struct Case { int side; double stageOffset; double factor; double offset; double period; };
    const Case cases[] = {{BeamSideLeft, 0.0, 1.0, 0.0, 500.0}, {BeamSideLeft, 20.0, 1.02, 0.7, 625.0},
                          {BeamSideRight, -30.0, 0.98, -1.2, 450.0}};
    for (const Case& c : cases) {
        KcGratingDescription d = description("B", 400, 600, 380, 620, c.side, c.stageOffset);
        d.currentCalibration.factor = c.factor;
        d.currentCalibration.offset = c.offset;
        KcGratingTransmission g(d, c.period);
        for (double w : {380.0, 400.0, 512.34, 600.0, 620.0}) {
            SCOPED_TRACE(w);
            // Bragg's law solved for the angle, with the factor stretching the period. The
            // argument must not exceed 1: the tightest case is 620 / (2 * 450 * 0.98), about 0.70,
            // which gives some 44.7 degrees.
            const double t = std::asin(w / (2.0 * c.period * c.factor)) * 180.0 / kPi;
            double a = 0.0;
            ASSERT_EQ(g.wavelengthToAngle(w, &a), 0);
            // This tolerance is tighter than the one for the quadratic reflection case, as the
            // inverse here is a plain arcsine.
            EXPECT_NEAR(normalized(a), stageAngle(t, c.side, c.stageOffset, c.offset), 1e-9);
            double back = 0.0;
            ASSERT_EQ(g.angleToWavelength(a, &back, false), 0);
            EXPECT_NEAR(back, w, 1e-9);
            // The candidate formula without range check agrees.
            EXPECT_NEAR(g.wavelengthFromCalibration(a, c.factor, c.offset), w, 1e-9);
        }
    }
}

TEST(KcGratingTransmission, NullOrNonFinitePeriodNeverGivesNumbers)
{
    testsupport::LogCapture log;
    KcGratingTransmission zero(description("Z", 400, 600, 300, 700), 0.0);
    double a = 0.0, w = 1.0;
    // Empties the capture so that the comparison below sees nothing from the construction.
    log.takeLines();
    EXPECT_EQ(zero.wavelengthToAngle(500.0, &a), -3);
    EXPECT_EQ(log.takeFailures(), QStringList{"Null Bragg Period"});
    // A period of zero makes the wavelength 0, below the accepted minimum of 200 nm. Starting w at
    // 1 shows that the 0 is really written.
    EXPECT_EQ(zero.angleToWavelength(150.0, &w, false), -4);
    EXPECT_EQ(w, 0.0);

    KcGratingTransmission notANumber(description("N", 400, 600, 300, 700), nan);
    EXPECT_EQ(notANumber.wavelengthToAngle(500.0, &a), -3);
    // The wavelength is not a number here either, and it has to fail the range check instead of
    // slipping through it.
    EXPECT_EQ(notANumber.angleToWavelength(150.0, &w, false), -4);

    // The description check refuses them before a grating is made.
    QString why;
    // checkDescription is static and puts its reason into the string, so a description can be
    // refused before an object exists.
    EXPECT_EQ(KcGratingTransmission::checkDescription(description("Z", 400, 600, 300, 700), 0.0, &why), -3);
    EXPECT_EQ(why, "Null Bragg Period");
    EXPECT_EQ(KcGratingTransmission::checkDescription(description("Z", 400, 600, 300, 700), nan, &why), -3);
    EXPECT_EQ(KcGratingTransmission::checkDescription(description("Z", 400, 600, 300, 700), 500.0, &why), 0);
    EXPECT_EQ(KcGratingTransmission::checkDescription(description("Z", 400, nan, 300, 700), 500.0, &why), -3);
    KcGratingDescription badStep = description("S", 400, 600, 300, 700);
    // A calibration step of zero is refused even though the period and the ranges are usable.
    badStep.generalInfo.calibStep = 0.0;
    EXPECT_EQ(KcGratingTransmission::checkDescription(badStep, 500.0, &why), -3);
    EXPECT_EQ(KcGratingReflexion::checkDescription(description("R", 400, 600, 300, 700), {}, &why), -3);
    EXPECT_EQ(KcGratingReflexion::checkDescription(description("R", 400, 600, 300, 700), {1.0, nan}, &why), -3);
    EXPECT_EQ(KcGratingReflexion::checkDescription(description("R", 400, 600, 300, 700), {1.0, 2.0}, &why), 0);
}

// ---- Manual calibration ----

class ManualCalibration : public ::testing::Test
{
protected:
    // Transmission, period 500, with the given current factor and offset.
    static QSharedPointer<KcGratingTransmission> grating(double factor = 1.0, double offset = 0.0)
    {
        // The ranges are wide enough to hold the points used below, and factor and offset go into
        // the current calibration, which is where a manual calibration starts.
        KcGratingDescription d = description("M", 400, 600, 300, 700);
        d.currentCalibration.factor = factor;
        d.currentCalibration.offset = offset;
        return QSharedPointer<KcGratingTransmission>::create(d, 500.0);
    }
    static double angleOf(const KcGrating& g, double w)
    {
        double a = 0.0;
        // EXPECT is used because the ASSERT macros need a function that returns void. If the
        // conversion is refused, the test is marked as failed and still goes on with the value in
        // a.
        EXPECT_EQ(g.wavelengthToAngle(w, &a), 0);
        return a;
    }
};

TEST_F(ManualCalibration, OnePointMovesTheOffset)
{
    auto g = grating();
    // The stale verdict shows that a successful run clears both the code and the message.
    KcCalibrationVerdict verdict{7, "old"};
    // A point pairs the known wavelength in x with the stage angle where it was seen in y. This
    // one lies on the computed angle of 150, so the offset stays 0.
    ASSERT_EQ(g->manualCalibrate({QPointF(500.0, angleOf(*g, 500.0))}, &verdict), 0);
    EXPECT_EQ(verdict.code, 0);
    EXPECT_TRUE(verdict.message.isEmpty());
    EXPECT_NEAR(g->getNewCalibration().offset, 0.0, 1e-9);
    // One point gives one equation, so the offset alone is solved and the factor is carried over.
    EXPECT_EQ(g->getNewCalibration().factor, 1.0);

    // Observed 2 degrees below the computed angle: the offset grows by 2.
    ASSERT_EQ(g->manualCalibrate({QPointF(500.0, angleOf(*g, 500.0) - 2.0)}, &verdict), 0);
    // At 148 degrees, 180 - 30 - offset = 148 gives an offset of 2.
    EXPECT_NEAR(g->getNewCalibration().offset, 2.0, 1e-9);
    EXPECT_TRUE(g->getNewCalibration().dateTime.isValid());
    EXPECT_EQ(g->getNewCalibration().user, "lab");
    // Pending until applied.
    EXPECT_EQ(g->getCalibration().offset, 0.0);
    ASSERT_EQ(g->applyCalibration(), 0);
    EXPECT_NEAR(g->getCalibration().offset, 2.0, 1e-9);
}

TEST_F(ManualCalibration, TwoPointsSolveFactorAndOffset)
{
    auto g = grating();
    const double factor = 1.02, offset = 0.3;
    // The points are made from the calibration to be found: 150 degrees gives 1020 * sin(29.7),
    // about 505.4 nm, and 156 degrees gives 1020 * sin(23.7), about 410 nm. Two different angles
    // are needed to separate factor from offset.
    const QList<QPointF> points = {QPointF(g->wavelengthFromCalibration(150.0, factor, offset), 150.0),
                                   QPointF(g->wavelengthFromCalibration(156.0, factor, offset), 156.0)};
    KcCalibrationVerdict verdict{7, "old"};
    ASSERT_EQ(g->manualCalibrate(points, &verdict), 0);
    EXPECT_NEAR(g->getNewCalibration().factor, factor, 1e-7);
    EXPECT_NEAR(g->getNewCalibration().offset, offset, 1e-6);
    EXPECT_EQ(verdict.code, 0);

    double f = 0.0, o = 0.0;
    // Calling the solver directly must give the same factor as the run through the grating.
    EXPECT_EQ(resolveBraggSystEq(g.data(), points, &f, &o), 0);
    EXPECT_NEAR(f, factor, 1e-7);
}

TEST_F(ManualCalibration, DegeneratePointsFailWithTheirVerdict)
{
    struct Case { const char* name; QList<QPointF> points; const char* log; };
    // Two wavelengths at one angle leave the equations without a unique solution, and 5000 nm lies
    // far beyond the 1000 nm a 500 nm period can diffract. A null log entry means that no
    // particular line is expected.
    const Case cases[] = {
        {"none", {}, "WRN No data for manual calibration"},
        {"one angle", {QPointF(480.0, 150.0), QPointF(520.0, 150.0)}, "INF Cannot invert matrix"},
        {"three", {QPointF(480.0, 150.0), QPointF(500.0, 151.0), QPointF(520.0, 152.0)},
         "WRN Manual calibration with 3 points not yet implemented"},
        {"not a number", {QPointF(nan, 150.0)}, "WRN Manual calibration point is not a finite number"},
        {"unreachable", {QPointF(5000.0, 150.0)}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = grating();
        testsupport::LogCapture log;
        KcCalibrationVerdict verdict;
        EXPECT_EQ(g->manualCalibrate(c.points, &verdict), -3);
        // The verdict repeats the return code and carries a message, so a caller that keeps only
        // the verdict still learns of the failure.
        EXPECT_EQ(verdict.code, -3);
        EXPECT_FALSE(verdict.message.isEmpty());
        // The pending calibration is untouched: applying it changes nothing.
        EXPECT_EQ(g->getNewCalibration().dateTime, g->getCalibration().dateTime);
        EXPECT_EQ(g->getNewCalibration().offset, 0.0);
        if (c.log) {
            EXPECT_TRUE(log.takeLines().contains(c.log)) << c.log;
        }
    }
}

TEST_F(ManualCalibration, VerdictWarnsOfImplausibleResults)
{
    struct Case { double offset; double factor; int code; const char* message; };
    // An offset of 5 degrees either way passes and 6 draws a warning; factors of 1 and 11 pass,
    // 0.5 and 12.5 do not. When both are implausible, as with 7 degrees and 0.5, the message names
    // the factor.
    const Case cases[] = {
        {6.0, 1.02, -1, "Calibration need a 6 degrees offset, possible wrong calibration."},
        {0.5, 12.5, -1, "Calibration need a 12.5 correction factor, possible wrong calibration."},
        {7.0, 0.5, -1, "Calibration need a 0.5 correction factor, possible wrong calibration."},
        {-5.0, 1.0, 0, ""},
        {5.0, 11.0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The factor has to be set as the current one, because a single point cannot change it.
        auto g = grating(c.factor, 0.0);
        ASSERT_EQ(g->getCalibration().factor, c.factor); // the ranges convert under this factor
        KcCalibrationVerdict verdict;
        // The run returns 0 and stores its result even when the verdict warns, so the decision to
        // apply it is left to the caller. At factor 0.5, 450 nm needs a sine of 0.9, so its angle
        // still exists.
        ASSERT_EQ(g->manualCalibrate({QPointF(450.0, angleOf(*g, 450.0) - c.offset)}, &verdict), 0);
        EXPECT_NEAR(g->getNewCalibration().offset, c.offset, 1e-9);
        EXPECT_EQ(verdict.code, c.code);
        EXPECT_EQ(verdict.message, c.message);
    }
}

TEST_F(ManualCalibration, FactoryCalibrationIsPendingUntilApplied)
{
    KcGratingDescription d = description("F", 400, 600, 300, 700);
    // The current offset stays at its default, so 1.5 can come from the factory calibration alone.
    d.factoryCalibration.offset = 1.5;
    KcGratingTransmission g(d, 500.0);
    // This copies the factory values into the pending calibration. Conversions keep using the
    // current one until applyCalibration is called.
    EXPECT_EQ(g.applyFactoryCalibration(), 0);
    EXPECT_EQ(g.getCalibration().offset, 0.0);
    ASSERT_EQ(g.applyCalibration(), 0);
    EXPECT_EQ(g.getCalibration().offset, 1.5);
}

} // namespace
