/*
 * Checks the filter turret, its serial protocol and the objective chooser. The protocol talks
 * through a pseudo terminal to a simulator that logs request lines and can be scripted to give a
 * chosen reply, so the tests compare exact traffic as well as return codes. The turret maps filter
 * names to positions on top of that protocol, which is opened before the turret is initialised.
 * Waits run on a test clock that the fixture installs.
 */
#include "devices/KcFilterTurret.h"
#include "devices/KcObjective.h"
#include "devices/KcOlympusProtocol.h"
#include "drivers/KdClock.h"

#include "KdOlympusSim.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// Members are destroyed in reverse order, so the port goes before the folder it lives in, and the
// clock scope ends before its clock does.
class OlympusFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<KdOlympusSim>();
        pty = std::make_unique<KdPtyPort>(folder.path(), 2, sim);
        ASSERT_TRUE(pty->ok());
    }
    KdLineClock clock;
    KdClockScope clockScope{&clock};
    KdPortFolder folder;
    std::shared_ptr<KdOlympusSim> sim;
    std::unique_ptr<KdPtyPort> pty;
};

// A name's position is its index plus one: F5 is sent as "1MU1 5", and F9 would need position 9,
// which the protocol refuses.
const QStringList nine = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"};

} // namespace

TEST_F(OlympusFixture, SearchTakesTheFirstPortThatAnswersAndSetsControlMode)
{
    // Port 1 has no simulator behind it, so the search gets no answer there and moves on to the
    // unit at port 2.
    KdPtyPort silent(folder.path(), 1, nullptr);
    auto protocol = QSharedPointer<KcOlympusProtocol>::create();
    EXPECT_EQ(protocol->open(), 0);
    EXPECT_EQ(silent.received(), "1L?\r\n");
    EXPECT_EQ(pty->received(), "1L?\r\n1L 1\r\n");
    EXPECT_EQ(sim->controlMode, 1);
    // Even parity and two stop bits on the line.
    const termios t = pty->lineSettings();
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);
    EXPECT_EQ(t.c_cflag & PARODD, 0u);

    // Control mode already right: nothing is sent but the query.
    sim->clearRequests();
    EXPECT_EQ(protocol->setControlMode(1), 0);
    EXPECT_EQ(sim->requests(), Lines{"1L?"});

    // Dropping the last reference runs the closing sequence, which puts control mode back to 0.
    // The first "1L?" in the list is still the query from setControlMode(1) above.
    protocol.reset();
    EXPECT_EQ(sim->requests(), (Lines{"1L?", "1INIT ", "1L?", "1L 0"}));
    EXPECT_EQ(sim->controlMode, 0);
}

TEST_F(OlympusFixture, NoUnitGivesTheLastPortsCode)
{
    pty.reset();
    KcOlympusProtocol protocol;
    EXPECT_EQ(protocol.open(), -1);
}

TEST_F(OlympusFixture, RepliesMapToResults)
{
    KcOlympusProtocol protocol;
    ASSERT_EQ(protocol.open(), 0);
    struct Case
    {
        const char* reply;
        int result;
    };
    // A value of 0 means an open shutter. The codes keep apart a malformed reply (-3), a refusal
    // by the unit (-4), a missing value (-1) and no reply at all (-2).
    const Case cases[] = {{"1ESH1 0", 0}, {"x", -3}, {"1ESH1 !,E12", -4}, {"1ESH1", -1}, {"", -1}, {"<silent>", -2}};
    for (const Case& c : cases) {
        sim->script("1ESH1?", c.reply);
        bool open = false;
        EXPECT_EQ(protocol.isShutterOpen(open), c.result) << c.reply;
        if (c.result == 0) {
            EXPECT_TRUE(open);
        }
    }
    EXPECT_EQ(protocol.setTurretPosition(0), -5);
    EXPECT_EQ(protocol.setTurretPosition(9), -5);
    EXPECT_EQ(protocol.command("VERYLONGCOMMANDWORD", "1234567890"), -6);
}

TEST_F(OlympusFixture, TurretMovesAndStateFollowsTheUnit)
{
    auto protocol = QSharedPointer<KcOlympusProtocol>::create();
    ASSERT_EQ(protocol->open(), 0);
    KcFilterTurretOlympus turret(nine, protocol);
    ASSERT_EQ(turret.init(), 0);
    QString name;
    EXPECT_EQ(turret.getCurrentFilter(name), 0);
    EXPECT_EQ(name, "F2");

    sim->clearRequests();
    const std::int64_t before = clock.elapsed();
    EXPECT_EQ(turret.setFilter("F5", true), 0);
    EXPECT_EQ(clock.elapsed() - before, 50);
    EXPECT_EQ(sim->requests(), Lines{"1MU1 5"});
    EXPECT_EQ(sim->turret, 5);

    // Names are case sensitive. An unknown name gives -2, while a position that the protocol or
    // the unit refuses gives -1.
    EXPECT_EQ(turret.setFilter("f5", false), -2);
    // The ninth position cannot be reached; the turret still reports where it is.
    EXPECT_EQ(turret.setFilter("F9", false), -1);
    turret.getCurrentFilter(name);
    EXPECT_EQ(name, "F5");
    sim->script("1MU1 3", "1MU1 !,E20");
    EXPECT_EQ(turret.setFilter("F3", false), -1);
    turret.getCurrentFilter(name);
    EXPECT_EQ(name, "F5");

    bool open = true;
    EXPECT_EQ(turret.isShutterOpen(open), 0);
    EXPECT_FALSE(open);
    EXPECT_EQ(turret.setShutterOpen(true, false), 0);
    EXPECT_EQ(sim->withState([&] { return sim->shutter; }), 0);
}

TEST_F(OlympusFixture, AFailedInitLeavesNoNameToReport)
{
    auto protocol = QSharedPointer<KcOlympusProtocol>::create();
    ASSERT_EQ(protocol->open(), 0);
    KcFilterTurretOlympus turret({"A", "B"}, protocol);
    sim->script("1MU1?", "x");
    EXPECT_EQ(turret.init(), -1);
    QString name = "kept";
    EXPECT_EQ(turret.getCurrentFilter(name), -1);
    EXPECT_EQ(name, "kept");
    // Position 7 is a well-formed reply, so init succeeds, but a list of two names cannot cover it
    // and the lookup fails.
    sim->withState([&] { sim->turret = 7; }); // beyond the list
    EXPECT_EQ(turret.init(), 0);
    EXPECT_EQ(turret.getCurrentFilter(name), -1);
}

TEST(FakeTurret, NamesShutterAndDuplicates)
{
    // Without a shutter, setting it still succeeds but asking for its state fails.
    KcFilterTurretFake turret({"DAPI", "GFP", "GFP", "Cy5"}, "DAPI", false);
    EXPECT_EQ(turret.setFilter("gfp", false), -2);
    EXPECT_EQ(turret.setFilter("GFP", false), 0);
    QString name;
    EXPECT_EQ(turret.getCurrentFilter(name), 0);
    EXPECT_EQ(name, "GFP");
    EXPECT_EQ(turret.setShutterOpen(false, false), 0);
    bool open = false;
    EXPECT_EQ(turret.isShutterOpen(open), -1);

    KcFilterTurretFake withShutter({"A"}, "A", true);
    EXPECT_EQ(withShutter.isShutterOpen(open), 0);
    EXPECT_TRUE(open);
    KcFilterTurretFake unknownStart({"A"}, "Z", true);
    EXPECT_EQ(unknownStart.getCurrentFilter(name), -1);
}

TEST(Objective, ChoosesOnlyListedObjectives)
{
    KcObjective none("Nosepiece", {});
    EXPECT_EQ(none.getCurrentObjective(), QString());
    // The empty name equals what an empty list reports as current, yet it is refused because it is
    // not listed.
    EXPECT_EQ(none.setObjective(""), -1);
    EXPECT_EQ(none.setObjective("10x"), -1);

    KcObjective objective("Nosepiece", {"10x", "40x"});
    EXPECT_EQ(objective.getCurrentObjective(), "10x");
    EXPECT_EQ(objective.setObjective("10x"), 0);
    EXPECT_EQ(objective.setObjective("40X"), -1);
    EXPECT_EQ(objective.getCurrentObjective(), "10x");
    EXPECT_EQ(objective.setObjective("40x"), 0);
    EXPECT_EQ(objective.getCurrentObjective(), "40x");
    EXPECT_EQ(objective.objectiveNames(), (QStringList{"10x", "40x"}));
}
