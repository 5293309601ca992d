/*
 * Checks two laser protocols and the light sources built on them, using simulated lasers on pseudo
 * terminals. The protocol is opened first; a source then takes the shared protocol and switches
 * emission off in its constructor. The protocols' remembered state can differ from the laser's, so
 * the tests compare what is reported with what was sent. One source also drives its shutter
 * through an output of a simulated Lightbay.
 */
#include "devices/KcIlluminationLaser.h"
#include "devices/KcLaserProtocols.h"
#include "devices/KcLightbay.h"
#include "drivers/KdClock.h"

#include "KdFtdiFakeBackend.h"
#include "KdLaserSims.h"
#include "KdLightbaySim.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

class FianiumFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<KdFianiumSim>();
        pty = std::make_unique<KdPtyPort>(folder.path(), 4, sim);
        ASSERT_TRUE(pty->ok());
    }
    KdLineClock clock;
    KdClockScope clockScope{&clock};
    KdPortFolder folder;
    std::shared_ptr<KdFianiumSim> sim;
    std::unique_ptr<KdPtyPort> pty;
};

} // namespace

TEST_F(FianiumFixture, OpenSetsTheLineAndSwitchesAnEnabledLaserOff)
{
    KcLaserFianiumProtocol laser;
    EXPECT_EQ(laser.open(4), 0);
    // The final "e=0" is sent because the simulator starts out enabled. When the laser is not
    // enabled, open() sends "q?" in its place.
    EXPECT_EQ(sim->requests(), (Lines{"x=2", "s?", "enable?", "e=0"}));
    const termios t = pty->lineSettings();
    EXPECT_EQ(kdBaudOf(t), 19200u);
    // Start and stop characters are set, but with IXON and IXOFF clear they do not act as flow
    // control.
    EXPECT_EQ(t.c_cc[VSTART], 45);
    EXPECT_EQ(t.c_cc[VSTOP], 45);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    bool enabled = false;
    laser.isEnabled(enabled);
    EXPECT_TRUE(enabled);
    int seconds = 0;
    EXPECT_EQ(laser.getWarmUpTime(seconds), 0);
    EXPECT_EQ(seconds, 120);
}

TEST_F(FianiumFixture, AHandshakeFailureStillAsksForTheEnableKey)
{
    sim->script("x=2", "<silent>");
    KcLaserFianiumProtocol laser;
    EXPECT_EQ(laser.open(4), -1);
    // The failed "x=2" skips "s?" but not "enable?", and the overall result is still a failure.
    EXPECT_EQ(sim->requests(), (Lines{"x=2", "enable?"}));
    KcLaserFianiumProtocol nowhere;
    EXPECT_EQ(nowhere.open(9), -1);
}

TEST_F(FianiumFixture, LevelsWhileOffAreRememberedAndSentWhenSwitchedOn)
{
    KcLaserFianiumProtocol laser;
    ASSERT_EQ(laser.open(4), 0);
    sim->clearRequests();
    EXPECT_EQ(laser.setLevel(100), 0);
    int level = 0;
    EXPECT_EQ(laser.getLevel(level), 0);
    EXPECT_EQ(level, 100);
    // An enabled laser that is off gets no traffic for a new level; the value is only stored, and
    // 2001 is already out of range.
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(laser.setLevel(2001), -2);

    // The first two "q=100" are refused and the third is accepted, so switching on shows one "e=2"
    // followed by three level requests.
    sim->script("q=100", "q?", 2);
    const std::int64_t before = clock.elapsed();
    EXPECT_EQ(laser.setEmission(true), 0);
    EXPECT_EQ(sim->requests(), (Lines{"e=2", "q=100", "q=100", "q=100"}));
    EXPECT_EQ(clock.elapsed() - before, 300);
    EXPECT_TRUE(laser.isEmitting());
    EXPECT_EQ(sim->level, 100);

    // While emitting a refused level is a failure and is not stored.
    sim->script("q=200", "q?");
    EXPECT_EQ(laser.setLevel(200), -1);
    EXPECT_EQ(laser.storedLevel(), 100);
}

TEST_F(FianiumFixture, ALaserThatIsNotEnabledRefusesEmissionButTakesLevels)
{
    sim->withState([&] { sim->enabled = false; });
    KcLaserFianiumProtocol laser;
    ASSERT_EQ(laser.open(4), 0);
    EXPECT_EQ(sim->requests(), (Lines{"x=2", "s?", "enable?", "q?"}));
    sim->clearRequests();
    EXPECT_EQ(laser.setEmission(true), -3);
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(laser.setLevel(100), 0);
    // Here the level goes out at once, unlike for an enabled laser that is off, where it is held
    // until emission starts.
    EXPECT_EQ(sim->requests(), Lines{"q=100"});
    EXPECT_EQ(laser.storedLevel(), 100);
}

TEST_F(FianiumFixture, EmissionFollowsTheLaser)
{
    KcLaserFianiumProtocol laser;
    ASSERT_EQ(laser.open(4), 0);
    sim->clearRequests();
    // The laser refuses and sends one more line, which is read and dropped.
    sim->script("e=2", "Laser not ready\nwarming up");
    EXPECT_EQ(laser.setEmission(true), -1);
    EXPECT_FALSE(laser.isEmitting());
    // The dropped line does not become the reply to the next command.
    bool on = true;
    EXPECT_EQ(laser.getEmission(on), 0);
    EXPECT_FALSE(on);
    ASSERT_EQ(laser.setEmission(true), 0);
    EXPECT_TRUE(laser.isEmitting());
    // A reply that is not accepted leaves the stored state at emitting.
    sim->script("e=0", "e2");
    EXPECT_EQ(laser.setEmission(false), -1);
    EXPECT_TRUE(laser.isEmitting());
}

TEST_F(FianiumFixture, FianiumSourceSlots)
{
    KdFtdiFakeBackend backend;
    auto lightbay = std::make_shared<KdLightbaySim>(1);
    backend.addDevice("LB0042", "Lightbay", lightbay);
    auto unit = QSharedPointer<KcLightbay>::create(&backend);
    ASSERT_EQ(unit->open("LB0042"), 0);

    auto protocol = QSharedPointer<KcLaserFianiumProtocol>::create();
    ASSERT_EQ(protocol->open(4), 0);
    sim->clearRequests();
    KcIlluminationLaserFianium source("Fianium", true, 1.0, 532.0, false, 4, protocol, true, false, 0, unit, 7);
    EXPECT_EQ(sim->requests(), Lines{"e=0"});

    int range[2] = {-1, -1};
    EXPECT_EQ(source.getSourceIntensityRange(range), 0);
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[1], 2000);
    const std::int64_t before = clock.elapsed();
    // The wait costs 300 on the test clock even though emission is off.
    EXPECT_EQ(source.setSourceIntensity(50, true), 0);
    EXPECT_EQ(clock.elapsed() - before, 300);
    // A level out of range is -2 from the protocol but -3 from the source.
    EXPECT_EQ(source.setSourceIntensity(5000, true), -3);
    EXPECT_EQ(source.setShutter(true, false), 0);
    EXPECT_EQ(lightbay->gpio[7], 1);
    bool mono = false;
    source.isMonochromatic(mono);
    EXPECT_TRUE(mono);

    // The range is asked from the laser again on this call, so a silent laser makes it fail
    // despite the earlier success.
    sim->script("s?", "<silent>");
    range[0] = range[1] = 9;
    EXPECT_EQ(source.getSourceIntensityRange(range), -3);
    // Written also on failure, from values that start at 0.
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[1], 0);
}

TEST(LaserQuantum, EmissionIsReportedAsLastAccepted)
{
    KdLineClock clock;
    KdClockScope clockScope(&clock);
    KdPortFolder folder;
    auto sim = std::make_shared<KdLaserQuantumSim>();
    KdPtyPort pty(folder.path(), 2, sim);
    auto protocol = QSharedPointer<KcLaserQuantumProtocol>::create();
    ASSERT_EQ(protocol->open(2), 0);
    KcIlluminationLaserQuantum source("Quantum", false, 0.0, 660.0, false, 2, protocol, true, false, 0,
                                      QSharedPointer<KcLightbay>(), 1);
    EXPECT_EQ(sim->requests(), Lines{"OFF"});
    EXPECT_EQ(source.setSourceOn(true, false), 0);
    bool on = false;
    source.getSourceOn(on);
    EXPECT_TRUE(on);
    EXPECT_TRUE(sim->withState([&] { return sim->on; }));
    // The silent laser does not confirm OFF, so the source keeps reporting the last accepted
    // state, which is on.
    sim->script("OFF", "<silent>");
    EXPECT_EQ(source.setSourceOn(false, false), -3);
    source.getSourceOn(on);
    EXPECT_TRUE(on);
    int range[2];
    int intensity;
    // Here -1 marks an operation this source does not offer, as opposed to -3 for a device that
    // fails.
    EXPECT_EQ(source.getSourceIntensityRange(range), -1);
    EXPECT_EQ(source.getSourceIntensity(intensity), -1);
    EXPECT_EQ(source.setSourceIntensity(1, false), -1);
    bool open = false;
    EXPECT_EQ(source.getShutter(open), -3); // no unit behind the shutter line
}
