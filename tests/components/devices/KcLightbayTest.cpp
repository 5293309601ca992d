/*
 * Tests the Lightbay driver at two levels against a simulated unit: the protocol, which turns
 * calls into short text requests, and the unit class, which translates the protocol's results into
 * its own codes. There are two logs to look at: the backend records driver calls such as purges,
 * writes and time-out changes, while the simulator records just the requests it received. Failures
 * are produced with scripted replies, injected statuses and shortened writes. Opening reads the
 * motor count and scales on which later conversions rest, so a test that changes a scale must do
 * so before it opens. Time-outs pass on a virtual clock.
 */
#include "devices/KcLightbay.h"
#include "devices/KcLightbayProtocol.h"
#include "devices/KcLightbayTransport.h"
#include "drivers/KdClock.h"

#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"

#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <functional>
#include <thread>

namespace {

// Prepares a two-motor unit and registers it with the backend but opens nothing, so a test can
// still change the simulator before the setup is read.
class LightbayFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<KdLightbaySim>(2);
        // A value is steps times numerator divided by denominator. Motor 0 thus has 100 steps to
        // one unit, so 2.5 is 250 steps; on motor 1 seven steps make 3 units, so 14 steps are 6.
        sim->motors[0].numerator = 1;
        sim->motors[0].denominator = 100;
        sim->motors[1].numerator = 3;
        sim->motors[1].denominator = 7;
        backend.addDevice(sim->serialNumber, "Lightbay", sim);
    }

    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        for (const std::string& c : backend.calls())
            if (c.rfind("write ", 0) == 0)
                out.push_back(c.substr(6));
        return out;
    }

    // Must stand before the scope, which takes its address and is destroyed first.
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    KdFtdiFakeBackend backend;
    std::shared_ptr<KdLightbaySim> sim;
};

// Starts each test with an open protocol and empty logs, so the expected requests are those of the
// test body alone.
class ProtocolFixture : public LightbayFixture
{
protected:
    void SetUp() override
    {
        // Has to come first: it creates the simulator and registers the device that the next line
        // opens.
        LightbayFixture::SetUp();
        ASSERT_EQ(protocol.open(QString::fromStdString(sim->serialNumber)), 0);
        backend.clearCalls();
        sim->clearRequests();
    }
    // As a member of the derived class it is built after the backend and destroyed before it, so
    // the address stays valid throughout.
    KcLightbayProtocol protocol{&backend};
};

} // namespace

TEST_F(LightbayFixture, OpenSetsTheLineThenReadsTheMotorSetup)
{
    KcLightbayProtocol protocol(&backend);
    EXPECT_EQ(protocol.open("LB0042"), 0);
    // The motor count must be read before the scales, since it decides how many scale requests
    // follow, here two. The log spells the closing carriage return as a backslash and an r, hence
    // the doubled backslash.
    const std::vector<std::string> expected = {
        "openEx LB0042 1",         "setBaudRate 230400", "setDataCharacteristics 8 0 0",
        "setFlowControl 0 0 0",    "setChars 13 1 0 0",  "setTimeouts 500 500",
        // Each request first drops whatever came in unasked.
        "purge 1", "write :rmnum\\r", "purge 1", "write :rmscale 0\\r", "purge 1", "write :rmscale 1\\r",
        "purge 1", "write :rtscale\\r"};
    EXPECT_EQ(backend.calls(), expected);
    EXPECT_EQ(protocol.motorCount(), 2);
    EXPECT_EQ(protocol.timeScale(), 250);
    protocol.close();
    // Closing forgets what the unit reported: no motors are left, and the time scale goes from the
    // unit's 250 back to 100.
    EXPECT_EQ(protocol.motorCount(), 0);
    EXPECT_EQ(protocol.timeScale(), 100);
}

TEST_F(LightbayFixture, AUnitThatIsNotThereGivesACommunicationFailure)
{
    KcLightbayProtocol protocol(&backend);
    EXPECT_EQ(protocol.open("other"), -1);
    KcLightbay unit(&backend);
    // The same failure is -1 in the protocol and -2 here, because the unit shifts the codes by
    // one.
    EXPECT_EQ(unit.open("other"), -2);
    // Without a successful open there are no motors, so index 0 is already out of range and gives
    // -10 instead of a communication failure.
    EXPECT_EQ(unit.setMotorPosition(0, 1.0), -10);
    EXPECT_EQ(unit.getGpio(0, nullptr), -2);
}

TEST_F(LightbayFixture, AFailedMotorCountStillReadsTheTimeScale)
{
    // The simulator answers the next request of this word with a refusal. Opening still succeeds,
    // but with no motors there is no scale to ask for.
    sim->script("mnum", ":!");
    KcLightbayProtocol protocol(&backend);
    EXPECT_EQ(protocol.open("LB0042"), 0);
    EXPECT_EQ(protocol.motorCount(), 0);
    EXPECT_EQ(sim->requests(), (std::vector<std::string>{":rmnum", ":rtscale"}));
    // With a count of 0 even the first motor is refused.
    EXPECT_EQ(protocol.setMotorPosition(0, 1.0), -9);
}

TEST_F(LightbayFixture, AnAbsurdMotorCountIsNotTaken)
{
    // Taking this number at its word would mean one scale request for each of two billion motors.
    // The count falls back to 0, and opening still succeeds.
    sim->motorCountReply = 2000000000;
    KcLightbayProtocol protocol(&backend);
    EXPECT_EQ(protocol.open("LB0042"), 0);
    EXPECT_EQ(protocol.motorCount(), 0);
}

TEST_F(ProtocolFixture, RequestsAndRepliesAreByteExact)
{
    // The registers are given different values, so a read from the wrong one would be noticed.
    sim->motors[0].position = 250;
    sim->motors[1].trajectory = 14;
    sim->motors[0].trigger = 1;
    sim->gpio[4] = 1;
    sim->pulseCount[2] = 77;
    sim->pulseRange[2] = {500, 20};
    sim->motors[0].flags = 0x0f;

    struct Case
    {
        std::function<int()> call;
        std::vector<std::string> requests;
    };
    double value = 0;
    bool flag = false;
    int number = 0, second = 0, flags = 0;
    QString serial;
    // Each row pairs one call with the exact requests it may cause. In the trajectory row, -0.025
    // is -2.5 steps and rounds up to -2, and the time 1.5 is sent as 1500000. Switching a trigger
    // on takes two requests, the second for the stack.
    const Case cases[] = {
        {[&] { return protocol.getMotorPosition(0, &value); }, {":rmpos 0"}},
        {[&] { return protocol.setMotorPosition(0, 2.5); }, {":wmpos 0 250"}},
        {[&] { return protocol.setMotorPosition(1, 3.0); }, {":wmpos 1 7"}},
        {[&] { return protocol.getTrajectory(1, &value); }, {":rmtraj 1"}},
        {[&] { return protocol.setTrajectoryPoint(0, -0.025, 1.5); }, {":wmtraj 0 -2 1500000"}},
        {[&] { return protocol.getMotorTrigger(0, &flag); }, {":rmtrig 0"}},
        {[&] { return protocol.setMotorTrigger(1, true); }, {":wmtrig 1 1", ":wmstack 1 1"}},
        {[&] { return protocol.clearMotor(1); }, {":wmclr 1"}},
        {[&] { return protocol.getMotorState(0, &flags); }, {":rmstate 0"}},
        {[&] { return protocol.enableBridge(1, false); }, {":wmbren 1 0"}},
        {[&] { return protocol.getGpio(4, &flag); }, {":rgpio 4"}},
        {[&] { return protocol.setGpio(3, true); }, {":wgpio 3 1"}},
        {[&] { return protocol.getPulseCount(2, &number); }, {":rpcnt 2"}},
        {[&] { return protocol.setPulseCount(2, -5); }, {":wpcnt 2 -5"}},
        {[&] { return protocol.getPulseCountRange(2, &number, &second); }, {":rpcntr 2"}},
        {[&] { return protocol.getSerialNumber(&serial); }, {":rsern"}},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so a request too many or too few is blamed on the right call.
        sim->clearRequests();
        EXPECT_EQ(c.call(), 0) << c.requests.front();
        EXPECT_EQ(sim->requests(), c.requests);
    }
    // The pulse count and the first range value share this variable, so what is left is the 500
    // from the range, which was read later.
    EXPECT_EQ(number, 500);
    EXPECT_EQ(second, 20);
    EXPECT_EQ(flags, 0x0f);
    EXPECT_EQ(serial, "LB0042");
    EXPECT_EQ(sim->gpio[3], 1);
    EXPECT_EQ(sim->pulseCount[2], -5);
    EXPECT_EQ(sim->motors[1].stack, 1);
}

// The reverse of the step conversion: 250 steps on motor 0 are 2.5, and 14 steps on motor 1 are 14
// * 3 / 7 = 6.
TEST_F(ProtocolFixture, ReadsConvertStepsToMotorUnits)
{
    sim->motors[0].position = 250;
    sim->motors[1].trajectory = 14;
    double value = 0;
    ASSERT_EQ(protocol.getMotorPosition(0, &value), 0);
    EXPECT_DOUBLE_EQ(value, 2.5);
    ASSERT_EQ(protocol.getTrajectory(1, &value), 0);
    EXPECT_DOUBLE_EQ(value, 6.0);
    sim->gpio[1] = 1;
    bool set = false;
    ASSERT_EQ(protocol.getGpio(1, &set), 0);
    EXPECT_TRUE(set);
}

// The simulated unit runs a trajectory one point per pulse on its trigger line while the
// motor's trigger is on: the trajectory position is the last point reached (or where a move
// left the motor), the listener hears each travel, and a cleared trajectory goes nowhere.
TEST_F(ProtocolFixture, SimulatedTrajectoryAdvancesOnTriggerPulses)
{
    std::vector<std::array<int, 3>> travels;
    sim->setMoveListener([&travels](int motor, int from, int to) { travels.push_back({motor, from, to}); });
    ASSERT_EQ(protocol.setMotorPosition(0, 2.0), 0); // 200 steps
    // Clearing drops the trajectory but not the position, which is why the first read below still
    // gives 2.0.
    ASSERT_EQ(protocol.clearMotor(0), 0);
    ASSERT_EQ(protocol.setTrajectoryPoint(0, 2.5, 0.1), 0);
    ASSERT_EQ(protocol.setTrajectoryPoint(0, 3.0, 0.1), 0);
    double value = 0.0;
    ASSERT_EQ(protocol.getTrajectory(0, &value), 0);
    EXPECT_DOUBLE_EQ(value, 2.0) << "no pulse yet: where the move left it";
    sim->trigger(); // trigger off: nothing moves
    ASSERT_EQ(protocol.getTrajectory(0, &value), 0);
    EXPECT_DOUBLE_EQ(value, 2.0);
    // From here on each pulse may move the motor. The two points wait in the order in which they
    // were added, 250 steps and then 300.
    ASSERT_EQ(protocol.setMotorTrigger(0, true), 0);
    sim->trigger();
    ASSERT_EQ(protocol.getTrajectory(0, &value), 0);
    EXPECT_DOUBLE_EQ(value, 2.5);
    ASSERT_EQ(protocol.getMotorPosition(0, &value), 0);
    EXPECT_DOUBLE_EQ(value, 2.5);
    sim->trigger();
    sim->trigger(); // past the last point: stays
    ASSERT_EQ(protocol.getTrajectory(0, &value), 0);
    EXPECT_DOUBLE_EQ(value, 3.0);
    // The trigger is still on at this point, so the clearing alone keeps the next pulse from
    // running to 4.0.
    ASSERT_EQ(protocol.setTrajectoryPoint(0, 4.0, 0.1), 0);
    ASSERT_EQ(protocol.clearMotor(0), 0);
    sim->trigger();
    ASSERT_EQ(protocol.getTrajectory(0, &value), 0);
    EXPECT_DOUBLE_EQ(value, 3.0) << "the cleared point is not run";
    // The travels are in steps. Neither the pulse past the last point nor the one after the
    // clearing adds an entry behind the move from 250 to 300.
    EXPECT_EQ(travels, (std::vector<std::array<int, 3>>{{0, 200, 200}, {0, 200, 250}, {0, 250, 300}}));
}

TEST_F(ProtocolFixture, StepsRoundHalvesUpward)
{
    struct Case
    {
        double value;
        int steps;
    };
    // With 100 steps to a unit, 0.025 is 2.5 steps and becomes 3, while -0.025 is -2.5 and becomes
    // -2, since a half goes towards the larger number and not away from zero. Other values go to
    // the nearest step: -0.026 is -2.6 and gives -3.
    const Case cases[] = {{2.5, 250}, {0.025, 3}, {-0.025, -2}, {-0.026, -3}, {0.0149, 1}, {-0.0151, -2}};
    for (const Case& c : cases) {
        int steps = 0;
        ASSERT_EQ(protocol.valueToSteps(0, c.value, &steps), 0);
        EXPECT_EQ(steps, c.steps) << c.value;
    }
    int steps = 0;
    // A value too large for an int, or not a number at all, is refused before the conversion.
    // Turning such a double into an int would be undefined behaviour in C++.
    EXPECT_EQ(protocol.valueToSteps(0, 1e300, &steps), -1);
    EXPECT_EQ(protocol.valueToSteps(0, std::nan(""), &steps), -1);
    EXPECT_EQ(protocol.setMotorPosition(0, 1e300), -1);
    // The refused move was stopped before anything was sent to the motor.
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(LightbayFixture, AZeroScaleTermIsRefusedWithoutDividing)
{
    // Set before opening, because the protocol reads the scales once at that point. A numerator of
    // 0 would be the divisor from value to steps, a denominator of 0 the divisor from steps to
    // value.
    sim->motors[0].numerator = 0;
    sim->motors[1].denominator = 0;
    KcLightbayProtocol protocol(&backend);
    ASSERT_EQ(protocol.open("LB0042"), 0);
    sim->clearRequests();
    double value = 42;
    EXPECT_EQ(protocol.setMotorPosition(0, 1.0), -1);
    EXPECT_EQ(protocol.setTrajectoryPoint(1, 1.0, 1.0), -1);
    // Checked before the read below, so it speaks for the two writes.
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(protocol.getMotorPosition(1, &value), -1);
    EXPECT_EQ(value, 42);
}

TEST_F(ProtocolFixture, ReplyFramesMapToResults)
{
    struct Case
    {
        const char* reply;
        int result;
    };
    // A reply starts with a colon, and the next character gives the outcome: = for success, ! for
    // a refusal and ? for an unknown command. Another first character or a lone colon is a
    // malformed reply, -1. An empty reply counts as silence and gives -2.
    const Case cases[] = {{":=1", 0}, {":!", -3}, {":?", -4}, {"x=1", -1}, {":", -1}, {"", -2}, {"<silent>", -2}};
    for (const Case& c : cases) {
        sim->script("gpio", c.reply);
        bool set = false;
        EXPECT_EQ(protocol.getGpio(1, &set), c.result) << c.reply;
    }
    // A read parses only after success and leaves its out-value alone otherwise.
    int count = 9;
    sim->script("pcnt", ":!");
    EXPECT_EQ(protocol.getPulseCount(0, &count), -3);
    EXPECT_EQ(count, 9);
    sim->script("pcnt", ":=abc");
    EXPECT_EQ(protocol.getPulseCount(0, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(ProtocolFixture, WriteFailuresMapToResults)
{
    // A write that takes no byte at all counts as a time-out, -2. A failing driver status or a
    // write cut off after some bytes, as with the limit of 4 below, gives -1.
    backend.limitNextWrite(0);
    EXPECT_EQ(protocol.setGpio(1, true), -2);
    backend.injectStatus("write", KdFt::IoError);
    EXPECT_EQ(protocol.setGpio(1, true), -1);
    // A reply left unread by a failed exchange is dropped, so the next exchange gets
    // its own reply and not the stale one.
    sim->script("gpio", ":?");
    // The read fails while the scripted reply is waiting. Were it not purged before the next
    // request, the following call would read it and return -4 instead of 0.
    backend.injectStatus("read", KdFt::IoError);
    EXPECT_EQ(protocol.setGpio(1, true), -1);
    EXPECT_EQ(protocol.setGpio(1, true), 0);
    backend.limitNextWrite(4);
    EXPECT_EQ(protocol.setGpio(1, true), -1);
}

// The same refusal gets a different code depending on the command, so a caller can tell which step
// failed. Commands without a code of their own give -3.
TEST_F(ProtocolFixture, RefusalsMapPerCommand)
{
    struct Case
    {
        const char* word;
        std::function<int()> call;
        int result;
        int sends;
    };
    int flags = 0;
    const Case cases[] = {
        {"mbren", [&] { return protocol.enableBridge(0, true); }, -5, 1},
        {"mhome", [&] { return protocol.homeMotor(0); }, -6, 1},
        {"mphase", [&] { return protocol.detectPhase(0); }, -7, 3},
        {"mstate", [&] { return protocol.getMotorState(5, &flags); }, -9, 1},
        {"gpio", [&] { return protocol.setGpio(0, true); }, -3, 1},
        {"mclr", [&] { return protocol.clearMotor(0); }, -3, 1},
    };
    for (const Case& c : cases) {
        sim->clearRequests();
        // Three refusals are prepared because phase detection tries three times; with fewer, a
        // later try would succeed.
        sim->script(c.word, ":!", 3);
        EXPECT_EQ(c.call(), c.result) << c.word;
        EXPECT_EQ(static_cast<int>(sim->requests().size()), c.sends) << c.word;
        // A command that is sent once leaves two scripted refusals over, and these must not reach
        // a later test row.
        sim->clearScripts();
    }
}

TEST_F(ProtocolFixture, BoundedOperationsCheckTheMotorIndexBeforeSending)
{
    double value = 0;
    bool on = false;
    // The unit has two motors, so 2 is the first index past the end. Out-of-range reads and writes
    // are refused alike.
    EXPECT_EQ(protocol.getMotorPosition(2, &value), -9);
    EXPECT_EQ(protocol.setMotorPosition(-1, 0.0), -9);
    EXPECT_EQ(protocol.getTrajectory(2, &value), -9);
    EXPECT_EQ(protocol.setTrajectoryPoint(2, 0.0, 0.0), -9);
    EXPECT_EQ(protocol.getMotorTrigger(2, &on), -9);
    EXPECT_EQ(protocol.setMotorTrigger(2, true), -9);
    EXPECT_EQ(protocol.clearMotor(2), -9);
    EXPECT_TRUE(sim->requests().empty());
    // "mstate" is not bounded: the unit refuses the index itself.
    int flags = 0;
    EXPECT_EQ(protocol.getMotorState(2, &flags), -9);
    EXPECT_EQ(sim->requests(), (std::vector<std::string>{":rmstate 2"}));
}

TEST_F(ProtocolFixture, TriggerStackFollowsOnlyASuccessfulTrigger)
{
    sim->script("mtrig", ":!");
    // The refusal of the first request ends the call, so the stack request is not sent.
    EXPECT_EQ(protocol.setMotorTrigger(0, true), -3);
    EXPECT_EQ(sim->requests(), (std::vector<std::string>{":wmtrig 0 1"}));
}

TEST_F(ProtocolFixture, PhaseDetectionRetriesAndRestoresTheTimeouts)
{
    // The bridge is on but the phase is not yet detected. One scripted refusal makes the first try
    // fail and lets the second succeed.
    sim->motors[0].flags = 0x01;
    sim->script("mphase", ":!");
    EXPECT_EQ(protocol.detectPhase(0), 0);
    EXPECT_EQ(sim->requests(), (std::vector<std::string>{":wmphase 0", ":wmphase 0"}));
    // The read time-out is raised to 5000 once for all tries and set back to 500 after the last.
    // Left raised, it would make later requests wait ten times as long for a silent unit.
    const std::vector<std::string> expected = {"setTimeouts 5000 500", "purge 1", "write :wmphase 0\\r",
                                               "purge 1", "write :wmphase 0\\r", "setTimeouts 500 500"};
    EXPECT_EQ(backend.calls(), expected);
}

TEST_F(ProtocolFixture, TimeoutsRunInVirtualTime)
{
    // Homing is a slow movement and is given 30000 ms before silence counts as a failure; an
    // ordinary request gets 500 ms. The virtual clock shows the exact wait without the test taking
    // that long.
    sim->script("mhome", "<silent>");
    std::int64_t before = clock.elapsed();
    EXPECT_EQ(protocol.homeMotor(0), -2);
    EXPECT_EQ(clock.elapsed() - before, 30000);
    sim->script("gpio", "<silent>");
    before = clock.elapsed();
    EXPECT_EQ(protocol.setGpio(0, true), -2);
    EXPECT_EQ(clock.elapsed() - before, 500);
}

// The unit answers a position read after its time-out; that answer must not be taken
// for the next position read.
TEST_F(ProtocolFixture, ALateReplyIsNotTakenForTheNextAnswer)
{
    sim->motors[0].position = 250;
    sim->script("mpos", "<silent>");
    double value = -1;
    EXPECT_EQ(protocol.getMotorPosition(0, &value), -2);
    // Arrives after the first read has given up. Taken as the answer to the second read, it would
    // give 9.0 and not the 2.5 that the motor's 250 steps stand for.
    backend.queueInput(sim->serialNumber, ":=900\r");
    EXPECT_EQ(protocol.getMotorPosition(0, &value), 0);
    EXPECT_DOUBLE_EQ(value, 2.5);
}

TEST_F(ProtocolFixture, InitialisationSendsOnlyWhatTheStateNeeds)
{
    // The lowest three bits say that the bridge is on (0x01), the phase detected (0x02) and the
    // motor homed (0x04). With all three set, one look at the state is enough.
    sim->motors[0].flags = 0x07;
    EXPECT_EQ(protocol.initializeMotor(0), 0);
    EXPECT_EQ(sim->requests(), (std::vector<std::string>{":rmstate 0"}));

    sim->clearRequests();
    // Nothing is ready, so all three steps are sent, in the order bridge, phase, homing.
    sim->motors[1].flags = 0x00;
    EXPECT_EQ(protocol.initializeMotor(1), 0);
    EXPECT_EQ(sim->requests(),
              (std::vector<std::string>{":rmstate 1", ":wmbren 1 1", ":wmphase 1", ":wmhome 1"}));
    EXPECT_EQ(sim->motors[1].flags & 0x07, 0x07);
}

// Checks the texts for the unit's codes and the translation from protocol codes. A code outside
// the table, above or below, gets the text for unknown errors.
TEST(LightbayResults, TextsAndMapping)
{
    struct Case
    {
        int code;
        const char* text;
    };
    const Case texts[] = {{0, "successful operation"},
                          {-1, "invalid grating index"},
                          {-2, "filter communication failure"},
                          {-3, "filter communication timeout"},
                          {-4, "filter invalid command"},
                          {-5, "filter unknown command"},
                          {-6, "filter motor bridge disabled"},
                          {-7, "filter motor homing failed"},
                          {-8, "filter motor phase detect failed"},
                          {-9, "filter motor limited in position"},
                          {-10, "filter invalid motor index"},
                          {-11, "unknown error code"},
                          {1, "unknown error code"}};
    for (const Case& c : texts)
        EXPECT_EQ(KcLightbay::errorString(c.code), QString(c.text)) << c.code;
    // Known failures move down by one, since -1 has a meaning of its own for the unit: -1 becomes
    // -2 and -9 becomes -10. Values outside the known range, such as -20 or 5, are reported as a
    // communication failure.
    const std::pair<int, int> mapping[] = {{0, 0}, {-1, -2}, {-2, -3}, {-3, -4}, {-9, -10}, {-20, -2}, {5, -2}};
    for (const auto& m : mapping)
        EXPECT_EQ(toLightbayResult(m.first), m.second) << m.first;
}

TEST_F(LightbayFixture, UnitMapsInitialisationFailures)
{
    KcLightbay unit(&backend);
    ASSERT_EQ(unit.open("LB0042"), 0);
    // Each step of the initialisation is made to fail in turn. The flags set below mark the
    // earlier steps as done, so that the call goes straight to the step under test.
    sim->script("mbren", ":!");
    EXPECT_EQ(unit.initializeMotor(0), -6);
    sim->motors[0].flags = 0x03;
    sim->script("mhome", ":!");
    EXPECT_EQ(unit.initializeMotor(0), -7);
    sim->motors[0].flags = 0x01;
    // One refusal would be made good by a retry, so all three tries have to fail.
    sim->script("mphase", ":!", 3);
    EXPECT_EQ(unit.initializeMotor(0), -8);
}

TEST_F(LightbayFixture, MotorStatusReportsArrivalWithEveryResult)
{
    KcLightbay unit(&backend);
    ASSERT_EQ(unit.open("LB0042"), 0);
    struct Case
    {
        int flags;
        int result;
        bool arrived;
    };
    // Bit 0x08 reports arrival, and either 0x10 or 0x20 means a limit was hit, -9. A missing
    // bridge, phase or homing bit gives -6, -8 or -7. Arrival is still reported next to a failure:
    // 0x0e has no bridge but has arrived.
    const Case cases[] = {{0x0f, 0, true},   {0x07, 0, false},   {0x1f, -9, true}, {0x2f, -9, true},
                          {0x0e, -6, true},  {0x0d, -8, true},   {0x0b, -7, true}};
    for (const Case& c : cases) {
        sim->motors[0].flags = c.flags;
        // Starts as the opposite of what is expected, so a call that did not write the flag would
        // fail.
        bool arrived = !c.arrived;
        EXPECT_EQ(unit.getMotorStatus(0, &arrived), c.result) << c.flags;
        EXPECT_EQ(arrived, c.arrived) << c.flags;
    }
    // The index is refused before the result is stored, so the null pointer is not used here.
    EXPECT_EQ(unit.getMotorStatus(7, nullptr), -10);
}

// Two threads share one unit and one line. A request and its reply have to stay together as one
// exchange; otherwise the reader of counter 1 could receive the 222 meant for the other.
TEST_F(LightbayFixture, SharedUnitNeverSwapsReplies)
{
    auto unit = std::make_shared<KcLightbay>(&backend);
    ASSERT_EQ(unit->open("LB0042"), 0);
    sim->pulseCount[1] = 111;
    sim->pulseCount[2] = 222;
    // Atomic because both threads may count errors at the same moment.
    std::atomic<int> wrong{0};
    auto reader = [&](int counter, int expected) {
        for (int i = 0; i < 300; ++i) {
            int value = 0;
            if (unit->getPulseCount(counter, &value) != 0 || value != expected)
                ++wrong;
        }
    };
    std::thread a(reader, 1, 111);
    std::thread b(reader, 2, 222);
    // Both threads must have ended before the count is read and before the locals they refer to go
    // away.
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}
