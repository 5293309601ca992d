/*
 * Checks simulated instruments through their public calls, with exact expected values and no
 * hardware. A status of 0 means a call was accepted and a negative one that it was refused; after
 * some refusals the value is read back to show that the device kept its old state. Each test
 * builds its own device objects, so order matters only inside a test: the galvanometer is opened
 * before its axes are used and given a trigger before it starts, and the power meter is seeded
 * before its draws are compared. Stage moves are timed against a clock that the test steps itself.
 */
#include "KdFilterWheelVirtual.h"
#include "KdGalvanometerVirtual.h"
#include "KdOpticSpectrumAnalyzerVirtual.h"
#include "KdPowerMeterKinds.h"
#include "KdSpectrographPrincetonVirtual.h"
#include "KdXYStageKinds.h"
#include "drivers/KdClock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// acquire() appends to the list it is given: the one point put in beforehand survives, so 101
// points come back, and it is popped before the ends are compared. The 100 new points run from 700
// to 799, starting 50 below the initial centre of 750.
TEST(VirtualAnalyzer, TraceFollowsTheCentreWavelength)
{
    KdOpticSpectrumAnalyzerVirtual osa;
    KdOpticSpectrumTrace trace;
    trace.emplace_back(1.0, 1.0);
    ASSERT_EQ(osa.acquire(trace), 0);
    ASSERT_EQ(trace.size(), 101u);
    trace.pop_front();
    EXPECT_EQ(trace.front(), std::make_pair(700.0, 0.0));
    EXPECT_EQ(trace.back(), std::make_pair(799.0, 99.0));
}

// One setter call and the status it must return. The call takes the analyzer as an argument, so
// the loop can hand every case a fresh one; what labels a failure.
struct LimitCase
{
    const char* what;
    int result;
    std::function<int(KdOpticSpectrumAnalyzerVirtual&)> set;
};

TEST(VirtualAnalyzer, SettersKeepTheLimits)
{
    // NaN compares false with every number, so a range check written as "below low or above high"
    // would let it through. This case holds the setter to refusing it.
    const double nan = std::nan("");
    // The refusal code depends on the setter: wavelength and span answer -5, sampling and
    // averaging -1. Sampling is tried on both sides of each limit, so 11 and 1001 are themselves
    // allowed.
    const std::vector<LimitCase> cases = {
        {"centre 349.9", -5, [](auto& o) { return o.setCenterWavelength(349.9); }},
        {"centre 1750", 0, [](auto& o) { return o.setCenterWavelength(1750.0); }},
        {"centre NaN", -5, [nan](auto& o) { return o.setCenterWavelength(nan); }},
        {"span 0.9", -5, [](auto& o) { return o.setSpan(0.9); }},
        {"span 1500", 0, [](auto& o) { return o.setSpan(1500.0); }},
        {"sampling 10", -1, [](auto& o) { return o.setSampling(10); }},
        {"sampling 11", 0, [](auto& o) { return o.setSampling(11); }},
        {"sampling 1001", 0, [](auto& o) { return o.setSampling(1001); }},
        {"sampling 1002", -1, [](auto& o) { return o.setSampling(1002); }},
        {"averaging 0", -1, [](auto& o) { return o.setAveraging(0); }},
        {"averaging 1000", 0, [](auto& o) { return o.setAveraging(1000); }},
        {"resolution 8", 0, [](auto& o) { return o.setResolution(8); }},
    };
    for (const LimitCase& c : cases) {
        KdOpticSpectrumAnalyzerVirtual osa;
        EXPECT_EQ(c.set(osa), c.result) << c.what;
    }
    KdOpticSpectrumAnalyzerVirtual osa;
    // A refused centre is dropped, not clamped to the nearest limit: after 2000 the analyzer still
    // reports its initial 750.
    osa.setCenterWavelength(2000.0);
    double centre = 0.0;
    osa.getCenterWavelength(centre);
    EXPECT_EQ(centre, 750.0);
    int low = 0;
    int high = 0;
    osa.getAveragingMin(low);
    osa.getAveragingMax(high);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 1000);
}

TEST(VirtualGalvanometer, AxesExistOnlyWhileOpen)
{
    KdGalvanometerVirtual galvo("G1");
    double low = 0.0;
    double high = 0.0;
    EXPECT_EQ(galvo.getRange(1, &low, &high), -1);
    EXPECT_EQ(galvo.setPosition(0, 1.0), -1);
    ASSERT_EQ(galvo.open(), 0);
    EXPECT_EQ(galvo.getRange(1, &low, &high), 0);
    EXPECT_EQ(low, -2.0);
    EXPECT_EQ(high, 2.0);
    // Axes count from 0, so 0 and 1 are valid while 2 and -1 fall just outside.
    EXPECT_EQ(galvo.getRange(2, &low, &high), -1);
    EXPECT_EQ(galvo.getPosition(-1, &low), -1);
    EXPECT_EQ(galvo.setPosition(1, 0.5), 0);
    double position = 0.0;
    EXPECT_EQ(galvo.getPosition(1, &position), 0);
    EXPECT_EQ(position, 0.5);
    // Closing takes the axes away again, so even the position just set can no longer be read.
    galvo.close();
    EXPECT_EQ(galvo.getPosition(1, &position), -1);
}

TEST(VirtualGalvanometer, StartNeedsATriggerAndBuffersKeepEveryPoint)
{
    KdGalvanometerVirtual galvo("");
    galvo.open();
    EXPECT_EQ(galvo.start(), -1);
    // Trigger 0 is a real choice, not "none": setting it is enough for start() to succeed.
    galvo.setTrigger(0);
    EXPECT_EQ(galvo.start(), 0);
    // The third value has no axis to go to; the push is still accepted and 9.0 is ignored.
    const double point[3] = {0.1, -0.2, 9.0};
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(galvo.pushPositions(point, 3), 0);
    // A push of one value reaches axis 0 only, so the buffers may differ in length: 300 + 1 = 301
    // points against 300.
    galvo.pushPositions(point, 1);
    EXPECT_EQ(galvo.buffer(0).size(), 301u);
    EXPECT_EQ(galvo.buffer(1).size(), 300u);
    EXPECT_EQ(galvo.buffer(1).back(), -0.2);
    galvo.clear();
    EXPECT_TRUE(galvo.buffer(0).empty());
    EXPECT_EQ(galvo.pushPositions(nullptr, 2), -1);
}

// Started, each trigger pulse (a camera's end of exposure) takes the mirrors to the next
// buffered point, points pushed later included; beyond the last they stay; stopped or before
// the start a pulse moves nothing, and clear starts from the first point again.
TEST(VirtualGalvanometer, TriggerPulsesWalkTheBufferedPoints)
{
    KdGalvanometerVirtual galvo("");
    ASSERT_EQ(galvo.open(), 0);
    std::vector<std::pair<double, double>> moves;
    galvo.setMoveListener([&moves](double x, double y) { moves.emplace_back(x, y); });
    const double a[2] = {1.0, -1.0}, b[2] = {2.0, -2.0}, c[2] = {3.0, -3.0};
    galvo.pushPositions(a, 2);
    galvo.pushPositions(b, 2);
    galvo.pulseTrigger(); // not started
    EXPECT_TRUE(moves.empty());
    galvo.setTrigger(1);
    ASSERT_EQ(galvo.start(), 0);
    galvo.pulseTrigger();
    galvo.pulseTrigger();
    galvo.pulseTrigger(); // past the last point: stays
    // The pulse past the end used nothing up, so this late point is the next one taken.
    galvo.pushPositions(c, 2);
    galvo.pulseTrigger();
    EXPECT_EQ(moves, (std::vector<std::pair<double, double>>{{1.0, -1.0}, {2.0, -2.0}, {3.0, -3.0}}));
    double x = 0.0;
    EXPECT_EQ(galvo.getPosition(0, &x), 0);
    EXPECT_EQ(x, 3.0);
    galvo.stop();
    galvo.pulseTrigger();
    EXPECT_EQ(moves.size(), 3u);
    // A direct move is told too.
    ASSERT_EQ(galvo.setPosition(1, 0.5), 0);
    // The listener gets both coordinates even when one axis moves: x is still 3.0 from the last
    // buffered point.
    EXPECT_EQ(moves.back(), std::make_pair(3.0, 0.5));
    galvo.clear();
    galvo.pushPositions(b, 2);
    // The trigger set earlier outlasts stop() and clear(), so start() needs no new setTrigger().
    ASSERT_EQ(galvo.start(), 0);
    galvo.pulseTrigger();
    EXPECT_EQ(moves.back(), std::make_pair(2.0, -2.0));
}

TEST(VirtualFilterWheel, SixSlotsFromOne)
{
    KdFilterWheelVirtual wheel;
    int position = 0;
    wheel.getPosition(position);
    EXPECT_EQ(position, 1);
    int count = 0;
    wheel.getPositionCount(count);
    EXPECT_EQ(count, 6);
    // Slots count from 1, so 0 is refused like 7, and the wheel stays at slot 1 each time.
    for (int refused : {7, 0, -1}) {
        EXPECT_EQ(wheel.setPosition(refused), -1) << refused;
        wheel.getPosition(position);
        EXPECT_EQ(position, 1);
    }
    EXPECT_EQ(wheel.setPosition(6), 0);
    wheel.getPosition(position);
    EXPECT_EQ(position, 6);
    // Modes are appended; the caller's earlier entries stay in front.
    std::list<std::string> modes = {"earlier"};
    wheel.getTriggerModes(modes);
    EXPECT_EQ(modes, (std::list<std::string>{"earlier", "None"}));
    EXPECT_EQ(wheel.setTriggerMode("none"), -1);
    EXPECT_EQ(wheel.setTriggerMode("None"), 0);
}

TEST(VirtualSpectrograph, GratingsByNameAndStoredValues)
{
    KdSpectrographPrincetonVirtual spectro("S", {"600 g/mm BLZ=500", "1200 g/mm BLZ=750"});
    std::string grating;
    EXPECT_EQ(spectro.getGrating(nullptr), -1);
    EXPECT_EQ(spectro.getGrating(&grating), 0);
    EXPECT_EQ(grating, "600 g/mm BLZ=500");
    // Names must match exactly, upper and lower case included.
    EXPECT_EQ(spectro.setGrating("1200 G/MM BLZ=750"), -1);
    EXPECT_EQ(spectro.setGrating("1200 g/mm BLZ=750"), 0);
    spectro.getGrating(&grating);
    EXPECT_EQ(grating, "1200 g/mm BLZ=750");
    EXPECT_EQ(spectro.setGratingOffset("1200 g/mm BLZ=750", -5), 0);
    EXPECT_EQ(spectro.setGratingAdjust("600 g/mm BLZ=500", 12), 0);
    // Values are stored by name but read by index, in the order given to the constructor: the 1200
    // grating is 1, the 600 grating 0.
    EXPECT_EQ(spectro.gratingOffset(1), -5);
    EXPECT_EQ(spectro.gratingAdjust(0), 12);
    double density = -1.0;
    EXPECT_EQ(spectro.getGrooveDensity("1200 g/mm BLZ=750", &density), 0);
    EXPECT_EQ(density, 1200.0);
    // "Mirror" is not among this device's gratings, yet the call succeeds and writes a density of
    // 0.
    EXPECT_EQ(spectro.getGrooveDensity("Mirror", &density), 0);
    EXPECT_EQ(density, 0.0);
    std::string model;
    spectro.getModel(&model);
    EXPECT_EQ(model, "Virtual SP-2300i");

    KdSpectrographPrincetonVirtual none("S", {});
    EXPECT_EQ(none.getGrating(&grating), -1);
    EXPECT_EQ(none.setGrating(""), -1);
    EXPECT_EQ(none.setGratingAdjust("", 1), -1);
    EXPECT_EQ(none.setGratingOffset("", 1), -1);
}

struct StageCase
{
    double value;
    bool movingAfterStart;
};

TEST(VirtualStages, MovesLastInWholeSecondsOfTheClock)
{
    // A move's time is cut to whole seconds: 8000 is long enough to count, 3999 gives none, and a
    // negative target is finished at once.
    const std::vector<StageCase> cases = {{8000.0, true}, {3999.0, false}, {0.0, false}, {-8000.0, false}};
    for (const StageCase& c : cases) {
        KdVirtualClock clock;
        // The scope is set up before the stage, so time moves by advance() and the test need not
        // wait.
        KdClockScope scope(&clock);
        KdXYZStageASIVirtual stage;
        bool moving = true;
        EXPECT_EQ(stage.getZStatus(&moving), 0);
        EXPECT_FALSE(moving) << "never moved";
        ASSERT_EQ(stage.moveZ(c.value), 0);
        stage.getZStatus(&moving);
        EXPECT_EQ(moving, c.movingAfterStart) << c.value;
        // Moving Z must not make X report a move.
        stage.getXStatus(&moving);
        EXPECT_FALSE(moving);
        clock.advance(2000);
        stage.getZStatus(&moving);
        EXPECT_FALSE(moving) << c.value;
    }
}

TEST(VirtualPowerMeter, DrawsComeFromTheClassicGeneratorRange)
{
    KdPowerMeterVirtual meter;
    meter.seed(1);
    // The classic generator's first numbers for seed 1.
    EXPECT_EQ(meter.nextRandom(), 16838);
    EXPECT_EQ(meter.nextRandom(), 5758);
    EXPECT_EQ(meter.nextRandom(), 10113);
    for (int i = 0; i < 10000; ++i) {
        const int r = meter.nextRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

TEST(VirtualPowerMeter, ShortReadingsGiveOneDrawAndLongOnesApproachTheMean)
{
    KdPowerMeterVirtual meter;
    // Reading times are cut to a whole count, so 0.9 gives 0, as 2.7 gives 2 below. A count of 0
    // must still yield one finite draw, not an average over nothing.
    for (double seconds : {0.0, 0.9}) {
        meter.setReadingTime(seconds);
        int count = -1;
        meter.getReadingTime(&count);
        EXPECT_EQ(count, 0);
        meter.seed(7);
        double power = 0.0;
        ASSERT_EQ(meter.getPower(&power), 0);
        // Seeding again with 7 replays the same sequence, so draw() must repeat the reading
        // exactly.
        meter.seed(7);
        EXPECT_EQ(power, meter.draw(100.0, 10.0)) << seconds;
        EXPECT_TRUE(std::isfinite(power));
    }
    meter.setReadingTime(2.7);
    int count = 0;
    meter.getReadingTime(&count);
    EXPECT_EQ(count, 2);
    meter.setReadingTime(3000.0);
    meter.seed(3);
    double power = 0.0;
    meter.getPower(&power);
    // With a spread of about 10, the mean of 3000 draws strays by roughly 10 / sqrt(3000) = 0.18,
    // well within 1.0; the fixed seed makes the result repeatable.
    EXPECT_NEAR(power, 100.0, 1.0);
    std::string model;
    std::string serial;
    meter.getSensorInfo(&model, &serial);
    EXPECT_EQ(model, "Virtual Sensor");
    EXPECT_EQ(serial, "Dummy");
    double nm = 0.0;
    meter.getWavelength(&nm);
    EXPECT_EQ(nm, 650.0);
}

} // namespace
