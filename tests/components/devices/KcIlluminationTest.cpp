/*
 * Drives an illumination source in two forms: one that forwards shutter, on/off and intensity
 * calls to a Lightbay unit, and one that keeps its state in memory. For the first, the source
 * holds a shared unit, the unit talks through a fake FTDI backend, and the backend passes the
 * traffic to a simulator. Tests set the simulator's registers directly and read its request log,
 * so both the answers and the commands behind them are checked.
 */
#include "devices/KcIllumination.h"
#include "devices/KcLightbay.h"
#include "drivers/KdClock.h"

#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"

#include <gtest/gtest.h>

namespace {

// Opens the unit against the simulator, then clears the log, because opening sends requests of its
// own. The members are destroyed in reverse order, so the unit goes before the backend whose
// address it was given, and the clock scope before its clock.
class DeviceSourceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<KdLightbaySim>(1);
        backend.addDevice("LB0042", "Lightbay", sim);
        unit = QSharedPointer<KcLightbay>::create(&backend);
        ASSERT_EQ(unit->open("LB0042"), 0);
        sim->clearRequests();
    }
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    KdFtdiFakeBackend backend;
    std::shared_ptr<KdLightbaySim> sim;
    QSharedPointer<KcLightbay> unit;
};

} // namespace

TEST_F(DeviceSourceFixture, WithoutLinesEveryLiveOperationIsAbsent)
{
    // The three -1 values leave the source without an on/off line, a shutter line and an intensity
    // counter.
    KcIlluminationDevice source("Lamp", false, 0.0, false, 0.0, false, -1, -1, -1, false, 0, unit);
    // Set to true before each question, so an answer that left the flag alone would fail the test.
    bool has = true;
    EXPECT_EQ(source.hasShutter(has), 0);
    EXPECT_FALSE(has);
    has = true;
    source.hasSourceOnOff(has);
    EXPECT_FALSE(has);
    has = true;
    source.hasSourceIntensity(has);
    EXPECT_FALSE(has);
    bool flag = false;
    int value = 0;
    int range[2] = {0, 0};
    EXPECT_EQ(source.getShutter(flag), -1);
    EXPECT_EQ(source.setShutter(true, false), -1);
    EXPECT_EQ(source.getSourceOn(flag), -1);
    EXPECT_EQ(source.setSourceOn(true, false), -1);
    EXPECT_EQ(source.getSourceIntensityRange(range), -1);
    EXPECT_EQ(source.getSourceIntensity(value), -1);
    EXPECT_EQ(source.setSourceIntensity(5, false), -1);
    // The refusals come from the source itself; nothing reached the unit.
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(DeviceSourceFixture, LinesAndCounterGoToTheUnit)
{
    KcIlluminationDevice source("Lamp", true, 12.5, false, 550.0, true, 3, 4, 2, true, 6, unit);
    // The unit reports 500 before 20, while the source hands out the lower end first.
    sim->pulseRange[2] = {500, 20};
    sim->pulseCount[2] = 123;
    sim->gpio[4] = 1;

    int range[2] = {0, 0};
    EXPECT_EQ(source.getSourceIntensityRange(range), 0);
    EXPECT_EQ(range[0], 20);
    EXPECT_EQ(range[1], 500);
    int intensity = 0;
    EXPECT_EQ(source.getSourceIntensity(intensity), 0);
    EXPECT_EQ(intensity, 123);
    bool open = false;
    EXPECT_EQ(source.getShutter(open), 0);
    EXPECT_TRUE(open);
    EXPECT_EQ(source.setSourceOn(true, true), 0);
    EXPECT_EQ(source.setSourceIntensity(99999, false), 0); // no range check here
    EXPECT_EQ(sim->requests(), (std::vector<std::string>{":rpcntr 2", ":rpcnt 2", ":rgpio 4", ":wgpio 3 1",
                                                         ":wpcnt 2 99999"}));

    // Any unit failure is -3, and out-values stay as they were.
    sim->script("gpio", ":!");
    open = true;
    EXPECT_EQ(source.getShutter(open), -3);
    EXPECT_TRUE(open);
    sim->script("pcnt", "<silent>");
    EXPECT_EQ(source.setSourceIntensity(1, false), -3);

    double nm = 1.0;
    // The flag in front of 550.0 is false, so the wavelength is refused; the fake source below
    // gives its own out in the same setting.
    EXPECT_EQ(source.getWavelength(nm), -1);
    EXPECT_EQ(nm, 1.0);
    EXPECT_TRUE(source.hasDichroicPosition());
    double position = 0;
    source.getDichroicPosition(position);
    EXPECT_EQ(position, 12.5);
    int wheel = 0;
    source.getFilterWheelPosition(wheel);
    EXPECT_EQ(wheel, 6);
}

TEST(FakeSource, KeepsItsStatesAndChecksTheRange)
{
    KcIlluminationFake source("Sim", true, true, false, false, 3.5, false, 480.0, true, false, 2, 10, 100);
    bool open = true;
    EXPECT_EQ(source.getShutter(open), 0);
    EXPECT_FALSE(open);
    int intensity = 0;
    EXPECT_EQ(source.getSourceIntensity(intensity), 0);
    EXPECT_EQ(intensity, 10);
    struct Case
    {
        int value;
        int result;
        int after;
    };
    // The rows run in order on one source, so a refused value shows the last accepted one: 9 and
    // 101 both leave the 100 set by the second row.
    const Case cases[] = {{10, 0, 10}, {100, 0, 100}, {9, -2, 100}, {101, -2, 100}, {55, 0, 55}};
    for (const Case& c : cases) {
        EXPECT_EQ(source.setSourceIntensity(c.value, false), c.result) << c.value;
        source.getSourceIntensity(intensity);
        EXPECT_EQ(intensity, c.after) << c.value;
    }
    double nm = 0;
    EXPECT_EQ(source.getWavelength(nm), 0); // configured wavelength even when not monochromatic
    EXPECT_EQ(nm, 480.0);
    // The position can be read even though the source says it has none.
    EXPECT_FALSE(source.hasDichroicPosition());
    double position = 0;
    source.getDichroicPosition(position);
    EXPECT_EQ(position, 3.5);

    KcIlluminationFake bare("Bare", false, false, true, false, 0, false, 0, false, false, 0, 0, 0);
    bool flag = false;
    // Left without values on purpose of the check below, which compares the result code and does
    // not read the array.
    int range[2];
    EXPECT_EQ(bare.getShutter(flag), -1);
    EXPECT_EQ(bare.setSourceOn(true, false), -1);
    EXPECT_EQ(bare.getSourceIntensityRange(range), -1);
}
