/*
 * Runs the FTDI drivers for a galvanometer controller, a filter wheel and a spectrum analyser
 * against simulated instruments, and checks the text they send, the port settings they choose and
 * the codes they return. A base fixture installs a virtual clock and a fake backend; each derived
 * fixture registers its simulator there under a serial number and a description, next to an
 * unrelated device. A test calls the driver, then compares the requests the simulator received or
 * the calls the backend logged. Where a test needs a bad answer or none, it scripts the reply to
 * one request beforehand.
 */
#include "KdFilterWheelThorlab.h"
#include "KdFtdiFakeBackend.h"
#include "KdFtdiFamilySims.h"
#include "KdGalvanometerQuarvo.h"
#include "KdOpticSpectrumAnalyzerAndo.h"
#include "drivers/KdClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

typedef std::vector<std::string> Lines;

// Instruments behind the fake FTDI backend, in virtual time.
class FtdiFamilyFixture : public ::testing::Test
{
protected:
    // Needs the whole logged text to match, arguments included, as in "setBaudRate 921600". It
    // says nothing about when or how often the call was made; tests that care about order search
    // the log themselves.
    bool called(const std::string& call) const
    {
        const auto calls = backend.calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    // Declaration order matters. Members are destroyed in reverse, so each scope ends while the
    // clock or backend it points to still exists, and the drivers in derived fixtures go before
    // all four.
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    KdFtdiFakeBackend backend;
    KdFtdiBackendScope backendScope{&backend};
};

// ---- galvanometer controller ----

class QuarvoFixture : public FtdiFamilyFixture
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<KdQuarvoGalvoSim>();
        // The unrelated device is registered first, so a driver that simply took the first device
        // would fail.
        backend.addDevice("OTHER", "Lightbay", nullptr);
        backend.addDevice("GV01", "Galvo", sim);
    }
    // Sets the same scale on both axes and opens the driver. The scale has to be in the simulator
    // first because open() reads it, and an open driver must be closed before a new scale takes
    // effect. Clearing the requests leaves a test only its own traffic. A failed ASSERT_EQ here
    // leaves this helper, not the calling test.
    void openWithScale(int numerator, int denominator)
    {
        sim->numerator = {numerator, numerator};
        sim->denominator = {denominator, denominator};
        ASSERT_EQ(galvo.open(), 0);
        sim->clearRequests();
    }
    std::shared_ptr<KdQuarvoGalvoSim> sim;
    KdGalvanometerQuarvo galvo{"GV01"};
};

// Opening asks for the axis count and then for the scale of each axis, hence one :rmcount and two
// :rmscale requests. Closing drops that table: the count falls to 0, and a move on axis 0 is
// refused.
TEST_F(QuarvoFixture, OpenConfiguresThePortAndReadsTheAxisTable)
{
    sim->numerator = {2, 3};
    sim->denominator = {1000, 7};
    ASSERT_EQ(galvo.open(), 0);
    EXPECT_EQ(galvo.axisCount(), 2);
    EXPECT_EQ(sim->requests(), (Lines{":rmcount", ":rmscale 0", ":rmscale 1"}));
    EXPECT_TRUE(called("openEx GV01 1"));
    EXPECT_TRUE(called("setBaudRate 921600"));
    EXPECT_TRUE(called("setChars 13 1 0 0"));
    EXPECT_TRUE(called("setTimeouts 1000 1000"));
    galvo.close();
    EXPECT_EQ(galvo.axisCount(), 0);
    EXPECT_EQ(galvo.setPosition(0, 1.0), -1);

    KdGalvanometerQuarvo absent("NONE");
    EXPECT_EQ(absent.open(), -1);
}

// A scale, a position in user units and the request it should become. Counts are value *
// denominator / numerator: 1.0 at 2/1000 gives 500.
struct CountCase
{
    int numerator;
    int denominator;
    double value;
    std::string request;
};

TEST_F(QuarvoFixture, PositionsGoOutAsRoundedCounts)
{
    const std::vector<CountCase> cases = {
        {1, 1, 1.0, ":wmpos 0 1"},    {2, 1000, 1.0, ":wmpos 0 500"}, {1, 1, -2.5, ":wmpos 0 -2"},
        {1, 1, -2.0, ":wmpos 0 -2"}, {1, 1, 2.5, ":wmpos 0 3"},      {1, 10, 0.04, ":wmpos 0 0"},
    };
    for (const CountCase& c : cases) {
        galvo.close();
        openWithScale(c.numerator, c.denominator);
        EXPECT_EQ(galvo.setPosition(0, c.value), 0) << c.request;
        EXPECT_EQ(sim->requests(), Lines{c.request});
    }
    // The way back uses the inverse scale: 500 counts * 2 / 1000 = 1.0.
    sim->positions[1] = 500;
    galvo.close();
    openWithScale(2, 1000);
    double position = 0.0;
    EXPECT_EQ(galvo.getPosition(1, &position), 0);
    EXPECT_EQ(position, 1.0);
    double low = 0.0;
    double high = 0.0;
    EXPECT_EQ(galvo.getRange(0, &low, &high), 0);
    EXPECT_EQ(low, -2.0);
    EXPECT_EQ(high, 2.0);
}

// At scale 1/1, 1e12 is beyond an int count, and NaN and infinity have no count. With two axes the
// valid numbers are 0 and 1. All of this is refused before anything is written, as the empty
// request list shows.
TEST_F(QuarvoFixture, ValuesThatAreNoCountsAndBadAxesSendNothing)
{
    openWithScale(1, 1);
    EXPECT_EQ(galvo.setPosition(0, std::nan("")), -1);
    EXPECT_EQ(galvo.setPosition(0, 1e12), -1);
    EXPECT_EQ(galvo.setIncrementSize(1, INFINITY), -1);
    EXPECT_EQ(galvo.setPosition(2, 1.0), -1);
    EXPECT_EQ(galvo.setPosition(-1, 1.0), -1);
    double value = 0.0;
    EXPECT_EQ(galvo.getPosition(2, &value), -1);
    EXPECT_EQ(galvo.setIncrementCount(-1, 3), -1);
    EXPECT_TRUE(sim->requests().empty());
}

// The character after the colon carries the status: '=' is 0, '!' is -1 and '?' is -3. A reply
// without the colon or without a status is -1, while silence is -2, so a caller can tell a
// time-out from a refusal.
TEST_F(QuarvoFixture, ReplyStatusesGiveTheirCodes)
{
    openWithScale(1, 1);
    const std::vector<std::pair<std::string, int>> replies = {
        {":=\r", 0}, {":!\r", -1}, {":?\r", -3}, {"=\r", -1}, {":\r", -1}, {"<silent>", -2},
    };
    for (const auto& reply : replies) {
        sim->script(":wclear", reply.first);
        EXPECT_EQ(galvo.clear(), reply.second) << kdPrintable(reply.first);
    }
}

// The controller answers a position read after its time-out; that answer must not be
// taken for the next one.
TEST_F(QuarvoFixture, ALateReplyIsNotTakenForTheNextAnswer)
{
    openWithScale(1, 1);
    sim->positions[0] = 40;
    sim->script(":rmpos 0", "<silent>");
    double position = -1;
    EXPECT_EQ(galvo.getPosition(0, &position), -2);
    EXPECT_EQ(position, -1);
    // Puts the late answer on the line ahead of the next question. The driver has to drop it
    // before asking again; otherwise it would report 17 and every later answer would be one
    // behind.
    backend.queueInput("GV01", ":=17\r");
    EXPECT_EQ(galvo.getPosition(0, &position), 0);
    EXPECT_EQ(position, 40);
}

TEST_F(QuarvoFixture, AnswersAndPushedPoints)
{
    openWithScale(1, 1);
    std::string version;
    EXPECT_EQ(galvo.getFirmwareVersion(&version), 0);
    EXPECT_EQ(version, "1.2");
    // A refused question still delivers its text; no reply leaves the string alone.
    sim->script(":rfver", ":!busy\r");
    EXPECT_EQ(galvo.getFirmwareVersion(&version), -1);
    EXPECT_EQ(version, "busy");
    sim->script(":rfver", "<silent>");
    EXPECT_EQ(galvo.getFirmwareVersion(&version), -2);
    EXPECT_EQ(version, "busy");
    const double point[3] = {1.0, 2.0, 3.0};
    // Three values are offered but there are two axes, so only the first two are sent; a shorter
    // list goes out as it is.
    EXPECT_EQ(galvo.pushPositions(point, 3), 0);
    EXPECT_EQ(galvo.pushPositions(point, 1), 0);
    EXPECT_EQ(galvo.setTrigger(1), 0);
    EXPECT_EQ(sim->requests(), (Lines{":rfver", ":rfver", ":rfver", ":wpush 1 2", ":wpush 1", ":wtrig 1"}));
}

// ---- filter wheel ----

class ThorlabsFixture : public FtdiFamilyFixture
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<KdThorlabsWheelSim>();
        backend.addDevice("X1", "Other", nullptr);
        backend.addDevice("TP01", "FW102C", sim);
    }
    std::shared_ptr<KdThorlabsWheelSim> sim;
    KdFilterWheelThorlab wheel{"TP01"};
};

// Homing is part of initialize(): the sensors are switched on for the move to slot 1 and off after
// it. The serial number can be read only while the wheel is open.
TEST_F(ThorlabsFixture, InitialiseFindsTheWheelBySerialAndHomes)
{
    ASSERT_EQ(wheel.initialize(), 0);
    EXPECT_EQ(sim->requests(), (Lines{"speed=0", "sensors=1", "pos=1", "sensors=0"}));
    EXPECT_EQ(backend.line("TP01").baud, 115200u);
    std::string serial;
    EXPECT_EQ(wheel.getSerialNumber(serial), 0);
    EXPECT_EQ(serial, "TP01");
    EXPECT_EQ(wheel.close(), 0);
    EXPECT_EQ(wheel.getSerialNumber(serial), -1);
}

// The move is answered once the wheel has arrived, so the read time-out is raised to 10000 after
// the write and put back to 1000 afterwards. Each search starts where the previous one ended,
// which checks the order of the calls and not just their presence.
TEST_F(ThorlabsFixture, AMoveWaitsForThePromptWithTheLongTimeOut)
{
    ASSERT_EQ(wheel.open(), 0);
    backend.clearCalls();
    EXPECT_EQ(wheel.setPosition(3), 0);
    const auto calls = backend.calls();
    const auto write = std::find(calls.begin(), calls.end(), "write pos=3\\r");
    ASSERT_NE(write, calls.end());
    const auto longer = std::find(write, calls.end(), "setTimeouts 10000 1000");
    ASSERT_NE(longer, calls.end());
    EXPECT_NE(std::find(longer, calls.end(), "setTimeouts 1000 1000"), calls.end());
    EXPECT_EQ(sim->position, 3);
}

TEST_F(ThorlabsFixture, AnswersOfOneOrTwoDigitsAreRead)
{
    sim->positionCount = 12;
    ASSERT_EQ(wheel.open(), 0);
    ASSERT_EQ(wheel.setPosition(12), 0);
    int position = 0;
    EXPECT_EQ(wheel.getPosition(position), 0);
    EXPECT_EQ(position, 12);
    int count = 0;
    EXPECT_EQ(wheel.getPositionCount(count), 0);
    EXPECT_EQ(count, 12);
    // A good answer is the echoed request, the value and the prompt, parted by carriage returns.
    // Refused are three digits, an empty value, a letter and an echo that lacks its question mark.
    const std::vector<std::pair<std::string, int>> answers = {
        {"pos?\r2\r> ", 0}, {"pos?\r123\r> ", -1}, {"pos?\r\r> ", -1}, {"pos?\rx\r> ", -1}, {"pos\r2\r> ", -1},
    };
    for (const auto& answer : answers) {
        sim->script("pos?", answer.first);
        // A refused answer must leave the caller's variable alone, so -5 has to survive it.
        position = -5;
        EXPECT_EQ(wheel.getPosition(position), answer.second) << kdPrintable(answer.first);
        if (answer.second == 0) {
            EXPECT_EQ(position, 2);
        } else {
            EXPECT_EQ(position, -5);
        }
    }
}

// Mode names are keys that must match the listed spelling exactly: another case, a different
// spelling or a trailing space gives -1. The list call appends, so "first" stays in front. Bad
// names and slots send nothing; the accepted modes go out as trig=1 and trig=0.
TEST_F(ThorlabsFixture, TriggerModesAndUnknownSlots)
{
    ASSERT_EQ(wheel.open(), 0);
    sim->clearRequests();
    std::list<std::string> modes = {"first"};
    wheel.getTriggerModes(modes);
    EXPECT_EQ(modes, (std::list<std::string>{"first", "External Ouput", "External Input"}));
    for (const std::string name : {"external input", "External Output", "External Input ", ""})
        EXPECT_EQ(wheel.setTriggerMode(name), -1) << name;
    for (int slot : {0, -1, 13})
        EXPECT_EQ(wheel.setPosition(slot), -1) << slot;
    EXPECT_TRUE(sim->requests().empty());
    ASSERT_EQ(wheel.setTriggerMode("External Ouput"), 0);
    std::string mode;
    EXPECT_EQ(wheel.getTriggerMode(mode), 0);
    EXPECT_EQ(mode, "External Ouput");
    ASSERT_EQ(wheel.setTriggerMode("External Input"), 0);
    EXPECT_EQ(wheel.getTriggerMode(mode), 0);
    EXPECT_EQ(mode, "External Input");
    EXPECT_EQ(sim->requests(), (Lines{"trig=1", "trig?", "trig=0", "trig?"}));
}

// The search tries all 256 indexes before it gives up, even with two devices present, so a failed
// open on one index does not end it. The blank in "open " keeps openEx calls out of the count.
TEST_F(ThorlabsFixture, AnAbsentWheelIsSearchedOnEveryIndex)
{
    KdFilterWheelThorlab absent("NOPE");
    EXPECT_EQ(absent.open(), -1);
    const auto calls = backend.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.compare(0, 5, "open ") == 0; }),
              256);
    // An echo of the wrong length fails the exchange.
    ASSERT_EQ(wheel.open(), 0);
    sim->script("pos=2", "pos=\r> ");
    EXPECT_EQ(wheel.setPosition(2), -1);
}

// ---- spectrum analyser ----

class AndoFixture : public FtdiFamilyFixture
{
protected:
    // The analyser is found by its description, not its serial number, and sits behind another
    // device. A failed ASSERT_EQ here keeps the test body from running.
    void SetUp() override
    {
        sim = std::make_shared<KdAndoSim>();
        backend.addDevice("FT1", "Lightbay", nullptr);
        backend.addDevice("FT2", "AQ6317B", sim);
        ASSERT_EQ(osa.open(), 0);
        sim->clearRequests();
    }
    std::shared_ptr<KdAndoSim> sim;
    KdOpticSpectrumAnalyzerAndo osa{"AQ6317B"};
};

// The setter takes the driver as an argument, so the table can name each call before it is made.
// An empty sent list means the value must be refused without any traffic.
struct SettingCase
{
    const char* what;
    std::function<int(KdOpticSpectrumAnalyzerAndo&)> set;
    int result;
    Lines sent;
};

// Resolution, scale and sensitivity are indexes that map to text: resolution 1 is sent as 0.1 and
// 7 as 10.0, while 8 is off the end. Refusals give -5, except for sampling and averaging, which
// give -1. A short span goes out with a space before the number, a long one without.
TEST_F(AndoFixture, SettingsAreSentAsTextOrRefusedUnsent)
{
    EXPECT_EQ(backend.line("FT2").baud, 115200u);
    EXPECT_TRUE(called("setFlowControl 256 0 0"));
    const std::vector<SettingCase> cases = {
        {"span 5", [](auto& o) { return o.setSpan(5.0); }, 0, {"SPAN 5.0"}},
        {"span 1500", [](auto& o) { return o.setSpan(1500.0); }, 0, {"SPAN1500.0"}},
        {"centre 1550", [](auto& o) { return o.setCenterWavelength(1550.0); }, 0, {"CTRWL1550.00"}},
        {"resolution 1", [](auto& o) { return o.setResolution(1); }, 0, {"RESLN0.1"}},
        {"resolution 7", [](auto& o) { return o.setResolution(7); }, 0, {"RESLN10.0"}},
        {"sampling", [](auto& o) { return o.setSampling(501); }, 0, {"SMPL501"}},
        {"averaging", [](auto& o) { return o.setAveraging(10); }, 0, {"AVG10"}},
        {"linear", [](auto& o) { return o.setLevelScale(1); }, 0, {"LSCLLIN"}},
        {"auto", [](auto& o) { return o.setSensitivity(4); }, 0, {"SNAT"}},
        {"scale 2", [](auto& o) { return o.setLevelScale(2); }, -5, {}},
        {"resolution 8", [](auto& o) { return o.setResolution(8); }, -5, {}},
        {"sensitivity -1", [](auto& o) { return o.setSensitivity(-1); }, -5, {}},
        {"centre 2000", [](auto& o) { return o.setCenterWavelength(2000.0); }, -5, {}},
        {"centre NaN", [](auto& o) { return o.setCenterWavelength(std::nan("")); }, -5, {}},
        {"span 0", [](auto& o) { return o.setSpan(0.0); }, -5, {}},
        {"sampling 5", [](auto& o) { return o.setSampling(5); }, -1, {}},
        {"averaging 1001", [](auto& o) { return o.setAveraging(1001); }, -1, {}},
    };
    for (const SettingCase& c : cases) {
        sim->clearRequests();
        EXPECT_EQ(c.set(osa), c.result) << c.what;
        EXPECT_EQ(sim->requests(), c.sent) << c.what;
    }
    double value = 0.0;
    EXPECT_EQ(osa.getSpan(value), -7);
}

// A scripted reply is used once, so the second identical call gets the simulator's normal answer
// and succeeds.
TEST_F(AndoFixture, ASettingWithoutAnswerFails)
{
    sim->script("SMPL101", "<silent>");
    EXPECT_EQ(osa.setSampling(101), -1);
    EXPECT_EQ(osa.setSampling(101), 0);
}

// Three polls find the sweep running and the fourth finds it done. One pause of 1000 ms follows
// each unfinished poll, which makes 3000 ms of virtual time and no real waiting. The trace is read
// only after that.
TEST_F(AndoFixture, AcquirePollsOnceASecondUntilTheSweepIsDone)
{
    sim->sweepPolls = 3;
    KdOpticSpectrumTrace trace;
    ASSERT_EQ(osa.acquire(trace), 0);
    EXPECT_EQ(trace, (KdOpticSpectrumTrace{{700.0, -40.0}, {700.5, -20.5}, {701.0, -41.0}}));
    EXPECT_EQ(clock.elapsed(), 3000);
    EXPECT_EQ(sim->requests(), (Lines{"CLR", "SGL", "SWEEP?", "SWEEP?", "SWEEP?", "SWEEP?", "WDATA R1-R1001",
                                      "LDATA R1-R1001"}));
}

// The limit can be overrun by up to one polling pause, hence the 1000 ms allowed above it. STP is
// the last request, so no trace is read after a time-out and the caller's trace stays empty.
TEST_F(AndoFixture, ASweepThatNeverEndsIsStopped)
{
    sim->sweepPolls = -1;
    KdOpticSpectrumTrace trace;
    EXPECT_EQ(osa.acquire(trace), KdOpticSpectrumAnalyzerAndo::sweepTimedOut);
    EXPECT_TRUE(trace.empty());
    EXPECT_GE(clock.elapsed(), KdOpticSpectrumAnalyzerAndo::sweepLimitMs);
    EXPECT_LE(clock.elapsed(), KdOpticSpectrumAnalyzerAndo::sweepLimitMs + 1000);
    EXPECT_EQ(sim->requests().back(), "STP");
}

// With 1001 wavelengths and 1000 levels no pairing is possible, so the read gives -6 and the
// caller's trace keeps its one point.
TEST_F(AndoFixture, TraceListsMustMatch)
{
    sim->wavelengths = std::vector<double>(1001, 1.0);
    sim->levels = std::vector<double>(1000, 2.0);
    KdOpticSpectrumTrace trace = {{1.0, 1.0}};
    EXPECT_EQ(osa.readTrace(trace), -6);
    EXPECT_EQ(trace.size(), 1u);
    // Empty and unreadable fields give no value; a reply without a comma gives none.
    sim->script("WDATA R1-R1001", "3,700,,701,x\r\n");
    sim->script("LDATA R1-R1001", "2,-1.5,-2.5\r\n");
    EXPECT_EQ(osa.readTrace(trace), 0);
    EXPECT_EQ(trace, (KdOpticSpectrumTrace{{1.0, 1.0}, {700.0, -1.5}, {701.0, -2.5}}));
    // Neither reply holds a value, so the two empty lists match: the read succeeds and adds no
    // points.
    sim->script("WDATA R1-R1001", "700\r\n");
    sim->script("LDATA R1-R1001", "\r\n");
    EXPECT_EQ(osa.readTrace(trace), 0);
    EXPECT_EQ(trace.size(), 3u);
}

// The analyser reports a device it cannot find as -4, where the galvanometer and the wheel give
// -1.
TEST_F(AndoFixture, AnAnalyzerWithAnotherDescriptionIsNotFound)
{
    KdOpticSpectrumAnalyzerAndo other("AQ6370");
    EXPECT_EQ(other.open(), -4);
}

} // namespace

namespace {

// A virtual clock that calls the analyser's abort during the chosen pause, as a caller
// in another thread would between two polls.
class AbortingClock : public KdVirtualClock
{
public:
    void sleepMs(int ms) override
    {
        KdVirtualClock::sleepMs(ms);
        // Every pause counts, even before osa is set, so a pause while the driver is being opened
        // would shift the abort. The equality test makes it fire once. It runs on the polling
        // thread, inside acquire(), so acquire() must not hold a plain mutex that abort() also
        // takes.
        if (++m_sleeps == abortAt && osa)
            osa->abort();
    }
    // Not owned; while it is null the clock only advances.
    KdOpticSpectrumAnalyzerAndo* osa = nullptr;
    int abortAt = 2;

private:
    int m_sleeps = 0;
};

// The sweep never finishes by itself, so only the abort can end it early. After the second poll
// and pause STP is sent, and the points measured so far are still read. An aborted sweep therefore
// returns 0 with a trace, unlike one that times out. The objects are built here because the
// fixture brings its own plain clock.
TEST(AndoAbort, AbortDuringPollingEndsWithATraceRead)
{
    AbortingClock clock;
    KdClockScope clockScope(&clock);
    KdFtdiFakeBackend backend;
    KdFtdiBackendScope backendScope(&backend);
    auto sim = std::make_shared<KdAndoSim>();
    sim->sweepPolls = -1;
    backend.addDevice("FT2", "AQ6317B", sim);
    KdOpticSpectrumAnalyzerAndo osa("AQ6317B");
    ASSERT_EQ(osa.open(), 0);
    sim->clearRequests();
    clock.osa = &osa;
    KdOpticSpectrumTrace trace;
    EXPECT_EQ(osa.acquire(trace), 0);
    EXPECT_EQ(trace.size(), 3u);
    EXPECT_EQ(sim->requests(), (Lines{"CLR", "SGL", "SWEEP?", "SWEEP?", "STP", "WDATA R1-R1001", "LDATA R1-R1001"}));
}

} // namespace
