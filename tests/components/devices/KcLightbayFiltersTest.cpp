// The Lightbay unit's table of filters and the questions it forwards to them.
#include "devices/KcLightbay.h"
#include "devices/filter/KcStaticFilter.h"
#include "filter/GratingFixtures.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// A grating whose automatic calibration reports its progress and ends as the abort flag says.
class StoppableGrating : public KcGratingTransmission
{
public:
    StoppableGrating() : KcGratingTransmission(gratingfixtures::description("Auto", 400, 500, 390, 510), 500.0) {}
    // Does no real calibration: it keeps the rays it was given, emits one progress value and
    // returns at once. The result is -5 if an abort was asked for and -7 otherwise, two codes the
    // unit has to tell apart.
    int autoCalibrate(const KcCube*, QVector<QPointF> rays, int, KcCalibrationVerdict*) override
    {
        seenRays = rays;
        emit sigAutoCalibrateHIProgress(0.5);
        return m_abort ? -5 : -7;
    }
    QVector<QPointF> seenRays;
};

// Holds one filter of each kind: a transmission grating, a reflexion grating and a static filter.
// The unit is built without a backend and is not opened, since questions about filters are
// answered from the table and need no device.
class LightbayFilters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        blue = gratingfixtures::blueGrating();
        red = gratingfixtures::redGrating();
        wheel = QSharedPointer<KcStaticFilter>::create("Green", 2, 10.0, 532.0, KcFilterRegistration());
        unit.setFilters({blue, red, wheel});
    }
    KcLightbay unit;
    QSharedPointer<KcGratingTransmission> blue;
    QSharedPointer<KcGratingReflexion> red;
    QSharedPointer<KcStaticFilter> wheel;
};

TEST_F(LightbayFilters, ForwardsEveryQuestionToTheNamedGrating)
{
    // The names come back in the order in which the filters were set.
    EXPECT_EQ(unit.filterNames(), (QList<QString>{"G400", "G500", "Green"}));
    int type = -1;
    QString text;
    double value = 0.0, second = 0.0;
    bool flag = false;
    // The out-value starts at -1, so the comparison below proves that the call wrote it.
    EXPECT_EQ(unit.getFilterType("G500", &type), 0);
    EXPECT_EQ(type, FilterReflexion);
    EXPECT_EQ(unit.getFilterTypeName("G400", &text), 0);
    EXPECT_EQ(text, "Transmission");
    EXPECT_EQ(unit.getBeamSide("G400", &text), 0);
    EXPECT_EQ(text, "Left");
    EXPECT_EQ(unit.getStageOffset("G500", &value), 0);
    EXPECT_EQ(value, 90.0);
    EXPECT_EQ(unit.getExtendedMaxWavelength("G500", &value), 0);
    EXPECT_EQ(value, 610.0);
    EXPECT_EQ(unit.hasHarmonic("G500", &flag), 0);
    EXPECT_TRUE(flag);
    // The two conversions are checked against each other: 550 gives the angle 55, and 55 leads
    // back to 550. The tolerance allows for rounding in the arithmetic.
    EXPECT_EQ(unit.wavelengthToAngle("G500", 550.0, &value), 0);
    EXPECT_NEAR(value, 55.0, 1e-9);
    EXPECT_EQ(unit.angleToWavelength("G500", 55.0, &value, false), 0);
    EXPECT_NEAR(value, 550.0, 1e-9);
    // The grating's own failure comes back unchanged.
    EXPECT_EQ(unit.wavelengthToAngle("G500", 2000.0, &value), -4);
    EXPECT_EQ(unit.getPeriod("G400", &value), 0);
    EXPECT_EQ(value, 500.0);
    QVector<double> coefficients;
    EXPECT_EQ(unit.getReflexCoefficients("G500", &coefficients), 0);
    EXPECT_EQ(coefficients, (QVector<double>{200.0, 10.0}));
    // The reachable range is wider than the extended one, whose upper end was read above as 610,
    // so it is compared by inequality and not by exact ends.
    EXPECT_EQ(unit.getReachableWavelengthRange("G500", &value, &second), 0);
    EXPECT_LT(value, 490.0);
    EXPECT_GT(second, 610.0);
}

TEST_F(LightbayFilters, KindSpecificQuestionsToAnotherKindAreRefused)
{
    // The -7 is a marker that no right answer here would give. If it is still there after the
    // call, the refusal wrote nothing.
    double period = -7.0;
    EXPECT_EQ(unit.getPeriod("G500", &period), -1);
    EXPECT_EQ(period, -7.0);
    // G400 is a transmission grating, so it has a period and no reflexion coefficients; G500 above
    // is the opposite case.
    QVector<double> coefficients{-7.0};
    EXPECT_EQ(unit.getReflexCoefficients("G400", &coefficients), -1);
    EXPECT_EQ(coefficients, QVector<double>{-7.0});
    // A static filter answers what every filter has, and no grating question.
    double fwhm = 0.0;
    EXPECT_EQ(unit.getFwhm("Green", &fwhm), 0);
    EXPECT_EQ(fwhm, 10.0);
    int type = 0;
    EXPECT_EQ(unit.getFilterType("Green", &type), 0);
    EXPECT_EQ(type, FilterStatic);
    double angle = -7.0;
    EXPECT_EQ(unit.wavelengthToAngle("Green", 532.0, &angle), -1);
    EXPECT_EQ(angle, -7.0);
    // Calibration belongs to gratings, so the static filter refuses it with the same -1 as an
    // unknown name gets.
    EXPECT_EQ(unit.applyCalibration("Green"), -1);
    QList<double> list{-7.0};
    EXPECT_EQ(unit.getCalibrationAcquisitionList("Green", &list), -1);
    EXPECT_EQ(list, QList<double>{-7.0});
}

TEST_F(LightbayFilters, UnknownNamesGiveMinusOneAndTouchNothing)
{
    // The variables are shared by all the calls below and compared once at the end. A stray write
    // by any call is therefore noticed, though the failing check does not tell which call made it.
    double d = -7.0, d2 = -7.0;
    int i = -7;
    bool b = true;
    QString s = "untouched";
    QList<double> list{-7.0};
    KcFilterCalibration calibration;
    calibration.user = "untouched";
    KcGratingRays rays;
    rays.name = "untouched";
    QSharedPointer<QList<QPointF>> targets;
    // Each call is wrapped in a function without arguments so that one loop can run them all. A
    // new question that takes a filter name should get a row here as well.
    const std::vector<std::function<int()>> calls = {
        [&] { return unit.getFilterType("Nope", &i); },
        [&] { return unit.getFilterTypeName("Nope", &s); },
        [&] { return unit.getFwhm("Nope", &d); },
        [&] { return unit.getStageOffset("Nope", &d); },
        [&] { return unit.getBeamSide("Nope", &s); },
        [&] { return unit.getMinWavelength("Nope", &d); },
        [&] { return unit.getMaxWavelength("Nope", &d); },
        [&] { return unit.getExtendedMinWavelength("Nope", &d); },
        [&] { return unit.getExtendedMaxWavelength("Nope", &d); },
        [&] { return unit.getReachableWavelengthRange("Nope", &d, &d2); },
        [&] { return unit.hasHarmonic("Nope", &b); },
        [&] { return unit.classifyWavelength("Nope", 500.0, &i); },
        [&] { return unit.classifyAngle("Nope", 50.0, &i); },
        [&] { return unit.wavelengthToAngle("Nope", 500.0, &d); },
        [&] { return unit.angleToWavelength("Nope", 50.0, &d, false); },
        [&] { return unit.getGradientBounds("Nope", 500.0, QSize(4, 4), QSizeF(1, 1), QRect(0, 0, 4, 4), &d, &d2); },
        [&] { return unit.getPeriod("Nope", &d); },
        [&] { return unit.getCalibration("Nope", &calibration); },
        [&] { return unit.getCalibrationSource("Nope", &rays); },
        [&] { return unit.getCalibrationAcquisitionList("Nope", &list); },
        [&] { return unit.autoCalibrate("Nope", nullptr, nullptr); },
        [&] { return unit.manualCalibrate("Nope", {QPointF(500, 150)}, nullptr); },
        [&] { return unit.getManualCalibrationTargets("Nope", &targets); },
        [&] { return unit.applyFactoryCalibration("Nope"); },
        [&] { return unit.applyCalibration("Nope"); },
    };
    // The index in the message is the position in the list above, counted from 0.
    for (std::size_t k = 0; k < calls.size(); ++k)
        EXPECT_EQ(calls[k](), -1) << "call " << k;
    EXPECT_EQ(d, -7.0);
    EXPECT_EQ(d2, -7.0);
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(b);
    EXPECT_EQ(s, "untouched");
    EXPECT_EQ(list, QList<double>{-7.0});
    EXPECT_EQ(calibration.user, "untouched");
    EXPECT_EQ(rays.name, "untouched");
    // The shared pointer started out null and must stay so; no empty list is made for an unknown
    // name.
    EXPECT_TRUE(targets.isNull());
}

// Setting filters a second time adds to the table and does not empty it. The list of names keeps
// both entries, while the lookup by name finds the newer filter.
TEST(LightbayFilterTable, ALaterFilterOfOneNameReplacesTheEarlierAndIsListedTwice)
{
    KcLightbay unit;
    auto first = gratingfixtures::blueGrating("Twin");
    auto second = gratingfixtures::redGrating("Twin");
    unit.setFilters({first});
    unit.setFilters({second});
    EXPECT_EQ(unit.filterNames(), (QList<QString>{"Twin", "Twin"}));
    // Compares the pointers, so it is the very object set last and not an equal copy.
    EXPECT_EQ(unit.findFilter("Twin"), second);
    EXPECT_TRUE(unit.findFilter("Other").isNull());
}

TEST(LightbayFilterTable, CalibrationAcquisitionListStepsThroughTheExtendedRange)
{
    // A row that leaves out the last two fields runs from 400 to 410.
    struct Case { double step; int result; QList<double> expected; double lower = 400; double upper = 410; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The upper end belongs to the list if a step lands on it: step 5 gives 400, 405 and 410,
    // while step 3 stops at 409 because 412 is outside. Step 1e-9 would need about 1e10 entries
    // for a range of 10. Near 1e15 neighbouring doubles are 0.125 apart, so adding 1 is exact;
    // near 1e17 they are 16 apart, so adding 1 changes nothing.
    const Case cases[] = {
        {5.0, 0, {400.0, 405.0, 410.0}},
        {3.0, 0, {400.0, 403.0, 406.0, 409.0}},
        {1.0, 0, {1e15, 1e15 + 1, 1e15 + 2}, 1e15, 1e15 + 2},
        // A step that would never reach the end, or would fill the memory, is refused.
        {0.0, -1, {-1.0}},
        {-1.0, -1, {-1.0}},
        {nan, -1, {-1.0}},
        {1e-9, -1, {-1.0}},
        // A step lost in the rounding of the wavelengths (first + step == first), over an empty
        // range or a short one: the value would never move.
        {1.0, -1, {-1.0}, 1e20, 1e20},
        {1.0, -1, {-1.0}, 1e17, 1e17 + 64},
    };
    for (const Case& c : cases) {
        // Step 1.0 occurs in three rows, so the lower end is traced as well to tell them apart.
        SCOPED_TRACE(c.step);
        SCOPED_TRACE(c.lower);
        // The plain and the extended range get the same ends, so the row's limits hold for both.
        KcGratingDescription d = gratingfixtures::description("C", c.lower, c.upper, c.lower, c.upper);
        d.generalInfo.calibStep = c.step;
        KcLightbay unit;
        unit.setFilters({QSharedPointer<KcGratingTransmission>::create(d, 500.0)});
        // The entry put in beforehand must be gone after a success, so the list is replaced and
        // not appended to. After a refusal it must still be there.
        QList<double> list{-1.0};
        EXPECT_EQ(unit.getCalibrationAcquisitionList("C", &list), c.result);
        EXPECT_EQ(list, c.expected);
    }
}

TEST(LightbayFilterTable, AutomaticCalibrationMapsAbortAndFailure)
{
    KcLightbay unit;
    auto grating = QSharedPointer<StoppableGrating>::create();
    unit.setFilters({grating, gratingfixtures::blueGrating()});
    // The spy listens to the unit and not to the grating, so it also proves that the grating's
    // progress signal is passed on.
    QSignalSpy progress(&unit, &KcLightbay::sigAutoCalibrateProgress);
    EXPECT_EQ(unit.autoCalibrate("Auto", nullptr, nullptr), -2);
    EXPECT_EQ(grating->seenRays.size(), 2); // the grating's own line source
    // Has to stop the test on failure, because the next line reads the first entry.
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress.at(0).at(0).toDouble(), 0.5);
    // The abort is asked for between two runs, and the second run still sees it. Starting a
    // calibration through the unit therefore does not clear the flag.
    unit.abortAutoCalibration();
    EXPECT_EQ(unit.autoCalibrate("Auto", nullptr, nullptr), -11);
    // A grating without automatic calibration refuses, which the unit reports as a failure.
    EXPECT_EQ(unit.autoCalibrate("G400", nullptr, nullptr), -2);
}

TEST(LightbayFilterTable, ManualCalibrationReachesTheGratingAndItsSharedTargets)
{
    KcLightbay unit;
    auto grating = gratingfixtures::blueGrating();
    unit.setFilters({grating});
    QSharedPointer<QList<QPointF>> targets;
    ASSERT_EQ(unit.getManualCalibrationTargets("G400", &targets), 0);
    // Both sides are shared pointers, so this compares addresses: the unit gives out the grating's
    // own list and not a copy.
    EXPECT_EQ(targets, grating->getManualCalibrationTargets());
    KcCalibrationVerdict verdict;
    // The point holds the wavelength in x and the angle in y, so 450 should map to 150 once the
    // calibration is applied.
    ASSERT_EQ(unit.manualCalibrate("G400", {QPointF(450.0, 150.0)}, &verdict), 0);
    // Calibrating and applying are separate calls, made in this order; the conversion is checked
    // after both.
    ASSERT_EQ(unit.applyCalibration("G400"), 0);
    double angle = 0.0;
    ASSERT_EQ(unit.wavelengthToAngle("G400", 450.0, &angle), 0);
    EXPECT_NEAR(angle, 150.0, 1e-9);
    KcFilterCalibration calibration;
    ASSERT_EQ(unit.getCalibration("G400", &calibration), 0);
    // Applying a manual calibration leaves a valid date in the data the unit reports.
    EXPECT_TRUE(calibration.dateTime.isValid());
}

} // namespace
