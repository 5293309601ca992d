/*
 * Tests the z-stages: a Prior controller reached over a serial line, a virtual stage, and one
 * driven by a motor of a Lightbay unit. The Prior protocol is tested first on its own, for its
 * port search, exact bytes and handling of bad or late replies, and then through the stage that
 * wraps it. The Prior and virtual stages return from a move only on arrival or failure, with 60000
 * ms as the limit, while the Lightbay stage returns at once and is asked for its motion status.
 * Time comes from test clocks that each test or fixture installs through a scope before using a
 * stage.
 */
#include "devices/KcLightbay.h"
#include "devices/KcPriorZProtocol.h"
#include "devices/KcZStage.h"
#include "drivers/KdClock.h"

#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"
#include "KdPriorSim.h"
#include "TestSupport.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A Prior controller on COM1, in virtual time. Its time-outs are 100 ms: the line clock waits
// for its answers however late its thread runs, and lets a line that gets none (a silent port,
// a rate the controller does not hear, a reply held back) wait its own time-out.
class PriorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<KdPriorSim>("PR-77", 9600);
        pty = std::make_unique<KdPtyPort>(folder.path(), 1, sim);
        ASSERT_TRUE(pty->ok());
    }
    // The order matters: the scope points to the clock, and the port uses the folder's path, so
    // each is declared after what it needs and destroyed before it.
    KdLineClock clock;
    KdClockScope clockScope{&clock};
    KdPortFolder folder;
    std::shared_ptr<KdPriorSim> sim;
    std::unique_ptr<KdPtyPort> pty;
};

// Each call parses into the same document and replaces what it held, so the tests hand the node to
// readConfiguration() at once and don't keep it across calls.
QDomNode component(const QString& xml)
{
    static QDomDocument doc; // keeps the nodes alive for the test
    doc.setContent(xml);
    return doc.documentElement();
}

} // namespace

TEST_F(PriorFixture, SearchFindsTheControllerBySerialNumberAcrossPortsAndRates)
{
    // COM1 answers at 9600 with another serial number, COM2 is silent, COM3 is the
    // controller at 19200.
    auto silent = std::make_unique<KdPtyPort>(folder.path(), 2, nullptr);
    auto wanted = std::make_shared<KdPriorSim>("PR-99", 19200);
    KdPtyPort third(folder.path(), 3, wanted);
    ASSERT_TRUE(third.ok());

    KcPriorZProtocol protocol;
    EXPECT_EQ(protocol.open("PR-99"), 0);
    EXPECT_TRUE(protocol.isOpen());
    EXPECT_DOUBLE_EQ(protocol.resolution(), 0.1);
    // Every rate was tried on the silent port: the set-up query and the serial query.
    std::string expectedSilent;
    // Six is two queries at each of three rates.
    for (int i = 0; i < 6; ++i)
        expectedSilent += "SERIAL\r";
    EXPECT_EQ(silent->received(), expectedSilent);
    // The controller heard both queries at 9600 unanswered, then was found at 19200.
    EXPECT_EQ(wanted->requests(),
              (std::vector<std::string>{"SERIAL", "SERIAL", "SERIAL", "SERIAL", "RES,Z"}));
    EXPECT_EQ(kdBaudOf(third.lineSettings()), 19200u);
    // The first port answered with a different serial number and was given up.
    EXPECT_EQ(sim->requests().size(), 6u);
}

TEST_F(PriorFixture, MissingControllerGivesMinusFive)
{
    KcPriorZProtocol protocol;
    // The controller on COM1 does answer, but as PR-77; a serial number that matches nowhere gives
    // -5.
    EXPECT_EQ(protocol.open("nobody"), -5);
    EXPECT_FALSE(protocol.isOpen());
}

TEST_F(PriorFixture, CommandsAndRepliesAreByteExact)
{
    KcPriorZProtocol protocol;
    // Has to be set before opening, since open() ends with the RES,Z query and keeps the answer.
    // The sign is dropped, so -0.1 is used as 0.1.
    sim->withState([&] { sim->resolution = "-0.1"; });
    ASSERT_EQ(protocol.open("PR-77"), 0);
    EXPECT_DOUBLE_EQ(protocol.resolution(), 0.1);
    pty->clearReceived();

    EXPECT_EQ(protocol.moveTo(25.0), 0);
    // A move is two lines: "I", then "V" with the target in steps and six decimals. Here 25 / 0.1
    // = 250 steps.
    EXPECT_EQ(pty->received(), "I \rV 250.000000\r");

    sim->withState([&] { sim->position = 1234; });
    double micrometres = 0;
    EXPECT_EQ(protocol.getPosition(&micrometres), 0);
    // The way back multiplies: 1234 steps of 0.1 are 123.4 micrometres.
    EXPECT_DOUBLE_EQ(micrometres, 123.4);

    struct Case
    {
        const char* reply;
        int result;
        bool moving;
    };
    // Among these replies only "4" means moving. As "5" does not, the status is compared as a
    // whole number and not tested bit by bit.
    const Case cases[] = {{"4", 0, true}, {"0", 0, false}, {"1", 0, false}, {"2", 0, false},
                          {"5", 0, false}, {"E,3", -3, true}};
    for (const Case& c : cases) {
        sim->script("$", c.reply);
        // Starts as true so that the "E,3" case can show a failed query leaves the flag alone.
        bool moving = true;
        EXPECT_EQ(protocol.isMoving(&moving), c.result) << c.reply;
        EXPECT_EQ(moving, c.moving) << c.reply;
    }
    sim->script("V", "E,4");
    EXPECT_EQ(protocol.moveTo(1.0), -3);
    // A target whose number does not fit the command line is refused, not cut.
    pty->clearReceived();
    EXPECT_EQ(protocol.moveTo(1e30), -4);
    // The "I" line is already out when the target turns out not to fit, so a refused move is not
    // entirely silent on the line.
    EXPECT_EQ(pty->received(), "I \r");
    EXPECT_EQ(protocol.sendValue("V", std::nan("")), -4);

    sim->script("SERIAL", "");
    std::string serial = "kept";
    // An empty reply gives -2, the same code as a reply that comes too late, and the output keeps
    // its old value.
    EXPECT_EQ(protocol.getSerialNumber(&serial), -2);
    EXPECT_EQ(serial, "kept");
}

TEST_F(PriorFixture, CloseGivesControlBack)
{
    {
        // The inner block ends the protocol's life, so its destructor has to send the closing "J"
        // before the check below.
        KcPriorZProtocol protocol;
        ASSERT_EQ(protocol.open("PR-77"), 0);
        pty->clearReceived();
    }
    EXPECT_EQ(pty->received(), "J \r");
}

TEST_F(PriorFixture, PriorStageWaitsForArrivalAndReportsFixedResolution)
{
    testsupport::LogCapture log;
    KcZStagePrior stage;
    ASSERT_EQ(stage.readConfiguration(component("<Z><Prior><Sn>PR-77</Sn></Prior></Z>")), 0);
    EXPECT_EQ(stage.serialNumber(), "PR-77");
    ASSERT_EQ(stage.initialize(), 0);
    // Changed after initialization to show that the stage reports 0.1 whatever the device would
    // now answer.
    sim->withState([&] { sim->resolution = "0.25"; });
    double resolution = 0;
    EXPECT_EQ(stage.getResolution(&resolution), 0);
    EXPECT_DOUBLE_EQ(resolution, 0.1);
    EXPECT_TRUE(stage.hidesPosition());

    sim->withState([&] { sim->movePolls = 3; });
    sim->clearRequests();
    EXPECT_EQ(stage.moveTo(10.0), 0);
    // With three polls still moving, the fourth "$" sees the arrival and ends the wait. The target
    // is 10 / 0.1 = 100 steps.
    EXPECT_EQ(sim->requests(), (std::vector<std::string>{"I ", "V 100.000000", "$", "$", "$", "$"}));
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(PriorFixture, APositionOrStatusWithoutANumberIsAFailure)
{
    KcPriorZProtocol protocol;
    ASSERT_EQ(protocol.open("PR-77"), 0);
    struct Case
    {
        const char* reply;
        int result;
        double micrometres;
    };
    // The leading number is what counts: "12 steps" is read as 12 and gives 1.2. Text without a
    // finite number is -1, a device error -3 and an empty reply -2, and in each of these the 7.0
    // set beforehand stays.
    const Case positions[] = {{"abc", -1, 7.0},  {"-", -1, 7.0},   {"1e999", -1, 7.0},
                              {"nan", -1, 7.0},  {"E,2", -3, 7.0}, {"", -2, 7.0},
                              {"12 steps", 0, 1.2}};
    for (const Case& c : positions) {
        sim->script("PZ", c.reply);
        double micrometres = 7.0;
        EXPECT_EQ(protocol.getPosition(&micrometres), c.result) << c.reply;
        EXPECT_DOUBLE_EQ(micrometres, c.micrometres) << c.reply;
    }
    // A status that cannot be read is no report of arrival.
    for (const char* reply : {"R", "?", "-"}) {
        sim->script("$", reply);
        bool moving = true;
        EXPECT_EQ(protocol.isMoving(&moving), -1) << reply;
        // The flag must stay true, or a caller waiting for arrival could take an unreadable status
        // for the end of the move.
        EXPECT_TRUE(moving) << reply;
    }
    // The stage below opens the same port, so the protocol gives it up first.
    protocol.close();

    testsupport::LogCapture log;
    KcZStagePrior stage;
    ASSERT_EQ(stage.readConfiguration(component("<Z><Prior><Sn>PR-77</Sn></Prior></Z>")), 0);
    ASSERT_EQ(stage.initialize(), 0);
    sim->script("PZ", "garbage");
    double position = 3;
    EXPECT_EQ(stage.getPosition(&position), -1);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot get z-stage absolute position (-1)"});
}

// The controller answers a position query only after the protocol gave up on it; the
// answer then waits on the line. The move that follows must read its own replies, and
// the status its own "moving", not an answer shifted down the line.
TEST_F(PriorFixture, ALatePositionIsNotTakenForTheAnswersThatFollow)
{
    KcPriorZProtocol protocol;
    ASSERT_EQ(protocol.open("PR-77"), 0);
    sim->withState([&] { sim->position = 1234; });
    sim->withState([&] { sim->movePolls = 3; });
    pty->holdNextReply();
    double micrometres = -1;
    EXPECT_EQ(protocol.getPosition(&micrometres), -2);
    EXPECT_EQ(micrometres, -1);
    // From here the stale position answer sits on the line ahead of whatever the next commands
    // receive.
    ASSERT_TRUE(pty->releaseHeldReply());

    sim->clearRequests();
    EXPECT_EQ(protocol.moveTo(25.0), 0);
    bool moving = false;
    EXPECT_EQ(protocol.isMoving(&moving), 0);
    // Had the stale answer been read as the reply to "I", each later reply would be off by one and
    // this status would not be the "4" sent for it.
    EXPECT_TRUE(moving);
    EXPECT_EQ(protocol.getPosition(&micrometres), 0);
    EXPECT_DOUBLE_EQ(micrometres, 25.0);
    // Getting back in step costs no extra query: only the move, the status and the position
    // request went out.
    EXPECT_EQ(sim->requests(), (std::vector<std::string>{"I ", "V 250.000000", "$", "PZ"}));
}

TEST_F(PriorFixture, APriorMoveThatNeverArrivesIsBounded)
{
    testsupport::LogCapture log;
    KcZStagePrior stage;
    ASSERT_EQ(stage.readConfiguration(component("<Z><Prior><Sn>PR-77</Sn></Prior></Z>")), 0);
    ASSERT_EQ(stage.initialize(), 0);
    // With -1 the simulated stage reports moving on every poll, so only the time limit can end the
    // move.
    sim->withState([&] { sim->movePolls = -1; });
    const std::int64_t before = clock.elapsed();
    EXPECT_EQ(stage.moveTo(5.0), -2);
    // The limit is measured on the installed clock, which is why elapsed() is compared and not
    // real time.
    EXPECT_GE(clock.elapsed() - before, KcZStage::moveTimeoutMs);
    EXPECT_EQ(log.takeFailures(), QStringList{"Z-stage did not reach 5 within 60000 ms"});
}

TEST_F(PriorFixture, PriorFailuresAreLogged)
{
    testsupport::LogCapture log;
    KcZStagePrior stage;
    EXPECT_EQ(stage.readConfiguration(component("<Z><Other/></Z>")), -1);
    // A Prior node without an Sn child fails separately from a missing Prior node, each with its
    // own message.
    EXPECT_EQ(stage.readConfiguration(component("<Z><Prior><Serial/></Prior></Z>")), -1);
    // Reading the configuration only stores the serial number, so a controller that does not exist
    // shows up in initialize().
    ASSERT_EQ(stage.readConfiguration(component("<Z><Prior><Sn>absent</Sn></Prior></Z>")), 0);
    EXPECT_EQ(stage.initialize(), -1);
    double position = 3;
    EXPECT_EQ(stage.getPosition(&position), -1);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(stage.moveTo(1.5), -1);
    // The stage returns -1 in each case, and the protocol's own code appears only in the log: -5
    // for the search, -4 for the move.
    EXPECT_EQ(log.takeFailures(), (QStringList{"Z-Stage Prior configuration node is not found",
                                               "Z-Stage Prior serial number node is not found",
                                               "Cannot initialize Prior z-stage absent (-5)",
                                               "Cannot get z-stage absolute position (-1)",
                                               "Cannot set z-stage to 1.5 micron (-4)"}));
}

TEST(VirtualZStage, MovesStepByStepInVirtualTime)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcZStageVirtual stage;
    ASSERT_EQ(stage.readProperties({{"Resolution", "0.5"}}), 0);
    EXPECT_EQ(stage.moveTo(10.0), 0);
    double position = 0;
    EXPECT_EQ(stage.getPosition(&position), 0);
    EXPECT_DOUBLE_EQ(position, 10.0);
    // 10 / 0.5 = 20 steps took 20 ms, so the virtual stage moves one step per millisecond.
    EXPECT_EQ(clock.elapsed(), 20);

    EXPECT_EQ(stage.moveTo(0.25), 0); // 0.5 steps rounds up to 1
    stage.getPosition(&position);
    EXPECT_DOUBLE_EQ(position, 0.5);

    const std::int64_t before = clock.elapsed();
    EXPECT_EQ(stage.moveTo(0.5), 0); // already there: one call, no sleep
    EXPECT_EQ(clock.elapsed(), before);
}

TEST(VirtualZStage, UnreachableTargetsFail)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    testsupport::LogCapture log;
    KcZStageVirtual stage;
    stage.readProperties({{"Resolution", "0"}});
    // A resolution of 0 gives no step count, and 1e-12 would need 1e12 steps, more than a 32-bit
    // integer holds. Both are refused with -1 and without a log message.
    EXPECT_EQ(stage.moveTo(1.0), -1);
    stage.readProperties({{"Resolution", "1e-12"}});
    EXPECT_EQ(stage.moveTo(1.0), -1);
    stage.readProperties({{"Resolution", "1"}});
    // At one step per millisecond, 100000 steps need 100000 ms, so the move runs into the 60000 ms
    // limit and gives -2.
    EXPECT_EQ(stage.moveTo(100000.0), -2);
    EXPECT_EQ(log.takeFailures(), QStringList{"Z-stage did not reach 100000 within 60000 ms"});
}

TEST(LightbayZStage, PropertiesAndPassThroughToTheUnit)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KdFtdiFakeBackend backend;
    auto sim = std::make_shared<KdLightbaySim>(3);
    backend.addDevice("LB0042", "Lightbay", sim);
    auto unit = QSharedPointer<KcLightbay>::create(&backend);
    ASSERT_EQ(unit->open("LB0042"), 0);

    testsupport::LogCapture log;
    KcZStageLightbay stage(unit);
    EXPECT_EQ(stage.readProperties({}), -1);
    EXPECT_EQ(log.takeFailures(), QStringList{"Z-Stage Lightbay motor index property isn't found"});
    ASSERT_EQ(stage.readProperties({{"MotorIndex", "2"}}), 0);
    double resolution = 0;
    stage.getResolution(&resolution);
    EXPECT_DOUBLE_EQ(resolution, 1.0);

    ASSERT_EQ(stage.initialize(), 0);
    sim->movePolls = 2;
    sim->clearRequests();
    EXPECT_EQ(stage.moveTo(1.0), 0);
    // The target 1.0 goes out as 100 for motor 2. This is the only request, so moveTo() returns
    // without waiting and the caller has to poll for arrival.
    EXPECT_EQ(sim->requests(), std::vector<std::string>{":wmpos 2 100"});
    bool arrived = true;
    EXPECT_EQ(stage.getMotionStatus(&arrived), 0);
    EXPECT_FALSE(arrived);
    EXPECT_EQ(stage.getMotionStatus(&arrived), 0);
    EXPECT_TRUE(arrived);

    sim->motors[2].flags |= 0x10; // position limit
    // A limit flag makes the status query fail even though the motor had already arrived.
    EXPECT_EQ(stage.getMotionStatus(&arrived), -1);
    sim->script("mstate", ":!");
    EXPECT_EQ(stage.initialize(), -1);
    // Only the failed initialization is logged; the -1 from the limit flag leaves no message.
    EXPECT_EQ(log.takeFailures(), QStringList{"Z-Stage Lightbay initialization failed (-10)"});
}
