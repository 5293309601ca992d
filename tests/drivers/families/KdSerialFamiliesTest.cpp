/*
 * Drives the serial spectrograph, stage and power meter classes against simulated devices that sit
 * on numbered COM ports in a temporary folder. Each test installs a line clock first, then makes
 * the folder and the ports, and then opens a driver, which searches the ports for its device.
 * Simulators record the requests they get, so tests compare both the driver's results and the
 * exact text sent. Canned replies and changed simulator state bring out refusals, time-outs and
 * cut-off lists. The last part gives each protocol a reply that comes too late and checks that the
 * next request isn't answered by it.
 */
#include "KdLateReplyRig.h"
#include "KdPowerMeterKinds.h"
#include "KdSerialSearch.h"
#include "KdSerialFamilySims.h"
#include "KdSpectrographPrincetonSP2300i.h"
#include "KdXYStageKinds.h"
#include "drivers/KdClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>

namespace {

typedef std::vector<std::string> Lines;

// Commands without a reply reach the simulator in its own thread: wait (in real time,
// bounded by two minutes, which only a fault needs) until it has taken them.
bool waitForRequests(const KdGentecSim& sim, std::size_t count)
{
    for (int i = 0; i < 12000 && sim.requests().size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Counts again, for a request that arrived during the last sleep. More requests than asked for
    // also pass, so a caller that needs an exact number has to check it.
    return sim.requests().size() >= count;
}

// ---- spectrograph ----

class SP2300iFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The device with the wrong serial number is on COM1 and the wanted one on COM2, so a
        // search in port order has to question the wrong one and move on.
        other = std::make_shared<KdSP2300iSim>("99999");
        sim = std::make_shared<KdSP2300iSim>("12345");
        otherPort = std::make_unique<KdPtyPort>(folder.path(), 1, other);
        port = std::make_unique<KdPtyPort>(folder.path(), 2, sim);
        ASSERT_TRUE(otherPort->ok() && port->ok());
    }
    // For tests that look only at their own commands: drops the SERIAL and ?GRATINGS requests that
    // opening sends.
    void openAndForget()
    {
        ASSERT_EQ(spectro.open(), 0);
        sim->clearRequests();
    }
    // The order of these members matters. The scope takes the clock's address, the ports need the
    // folder's path, and members are destroyed in reverse, so the driver goes first, while its
    // port, simulator and clock still exist.
    KdLineClock clock;
    KdClockScope clockScope{&clock};
    KdPortFolder folder;
    std::shared_ptr<KdSP2300iSim> other;
    std::shared_ptr<KdSP2300iSim> sim;
    std::unique_ptr<KdPtyPort> otherPort;
    std::unique_ptr<KdPtyPort> port;
    KdSpectrographPrincetonSP2300i spectro{"12345"};
};

TEST_F(SP2300iFixture, OpenFindsTheSerialNumberAndListsTheGratingsOnce)
{
    ASSERT_EQ(spectro.open(), 0);
    // The other device is asked for its serial number and nothing more; the grating list is
    // requested only from the one that matches.
    EXPECT_EQ(other->requests(), Lines{"SERIAL"});
    // The extra parentheses keep the EXPECT_EQ macro from taking the comma inside the braces as
    // the start of another argument.
    EXPECT_EQ(sim->requests(), (Lines{"SERIAL", "?GRATINGS"}));
    EXPECT_EQ(kdBaudOf(port->lineSettings()), 9600u);
    const std::vector<std::string> expected = {"150 g/mm BLZ= 500NM", "600 g/mm BLZ= 750NM", "1200 g/mm BLZ= 500NM"};
    std::vector<std::string> names;
    spectro.getGratings(&names);
    EXPECT_EQ(names, expected);
    // After closing and opening again the list must hold the same three names, not six: the driver
    // has to replace its list, not add to it.
    EXPECT_EQ(spectro.close(), 0);
    ASSERT_EQ(spectro.open(), 0);
    spectro.getGratings(&names);
    EXPECT_EQ(names, expected);
    double density = 0.0;
    // The density matches the number that starts the name, 1200 for "1200 g/mm BLZ= 500NM".
    spectro.getGrooveDensity(names[2], &density);
    EXPECT_EQ(density, 1200.0);
}

// One driver call with its expected result and the exact requests it sends. An empty list means
// the call is refused before anything goes out on the line.
struct SpectroCommandCase
{
    const char* what;
    std::function<int(KdSpectrographPrincetonSP2300i&)> call;
    int result;
    Lines sent;
};

TEST_F(SP2300iFixture, CommandsPutTheirArgumentsFirst)
{
    openAndForget();
    const std::string second = "600 g/mm BLZ= 750NM";
    // Grating numbers don't share a base: the second grating is 2 for GRATING but 1 for
    // INIT-OFFSET, and the first is 0 for INIT-GADJUST. An offset carries a trailing point ("3.")
    // and an adjustment doesn't ("12"). Names must match in case too, so "600 G/MM" is unknown.
    // Mirror positions 1 and 0 need a second command after EXIT-MIRROR, while 2 sends that alone.
    const std::vector<SpectroCommandCase> cases = {
        {"grating", [&](auto& s) { return s.setGrating(second); }, 0, {"2 GRATING"}},
        {"unknown grating", [](auto& s) { return s.setGrating("600 G/MM BLZ= 750NM"); }, -1, {}},
        {"offset", [&](auto& s) { return s.setGratingOffset(second, 3); }, 0, {"3. 1 INIT-OFFSET"}},
        {"negative offset", [&](auto& s) { return s.setGratingOffset(second, -5); }, 0, {"-5. 1 INIT-OFFSET"}},
        {"adjust", [](auto& s) { return s.setGratingAdjust("150 g/mm BLZ= 500NM", 12); }, 0, {"12 0 INIT-GADJUST"}},
        {"wavelength", [](auto& s) { return s.setWavelength(546.1); }, 0, {"546.100000 GOTO"}},
        {"wavelength NaN", [](auto& s) { return s.setWavelength(std::nan("")); }, -1, {}},
        {"mirror 2", [](auto& s) { return s.setExitMirror(2); }, 0, {"EXIT-MIRROR"}},
        {"mirror side", [](auto& s) { return s.setExitMirror(1); }, 0, {"EXIT-MIRROR", "SIDE"}},
        {"mirror front", [](auto& s) { return s.setExitMirror(0); }, 0, {"EXIT-MIRROR", "FRONT"}},
    };
    for (const SpectroCommandCase& c : cases) {
        // Cleared for each case, so the comparison covers this call's requests only.
        sim->clearRequests();
        EXPECT_EQ(c.call(spectro), c.result) << c.what;
        EXPECT_EQ(sim->requests(), c.sent) << c.what;
    }
}

TEST_F(SP2300iFixture, QueriesReadTheTextBeforeOk)
{
    openAndForget();
    // The simulator answers from its own thread, so its state is changed through withState and not
    // directly.
    sim->withState([&] { sim->grating = 2; });
    std::string grating;
    EXPECT_EQ(spectro.getGrating(&grating), 0);
    EXPECT_EQ(grating, "600 g/mm BLZ= 750NM");
    // The device lists three gratings, so 4 has no name to return and the call must fail.
    sim->withState([&] { sim->grating = 4; });
    EXPECT_EQ(spectro.getGrating(&grating), -1);
    double nm = 0.0;
    EXPECT_EQ(spectro.getWavelength(&nm), 0);
    EXPECT_EQ(nm, 546.1);
    std::string model;
    EXPECT_EQ(spectro.getModel(&model), 0);
    EXPECT_EQ(model, "SP-2-300i");
    int mirror = -1;
    sim->withState([&] { sim->mirror = 1; });
    EXPECT_EQ(spectro.getExitMirror(&mirror), 0);
    EXPECT_EQ(mirror, 1);
    // No "ok": refused, the value untouched; nothing but blanks: 0, untouched.
    sim->script("?NM", " 12.0 nm\r\n");
    nm = -1.0;
    EXPECT_EQ(spectro.getWavelength(&nm), -1);
    sim->script("?NM", "   ok\r\n");
    EXPECT_EQ(spectro.getWavelength(&nm), 0);
    EXPECT_EQ(nm, -1.0);
}

// A device that keeps listing gratings is given up, and open returns, long before the
// list would end.
TEST_F(SP2300iFixture, AGratingListWithoutEndIsCutOff)
{
    // A list of the longest length there can be is read whole.
    std::string longest = "\r\n";
    // Runs from 1 to the limit less 2. With a limit of 10 that makes 8 gratings, and the blank
    // first line and the closing "ok" bring the reply to exactly 10 lines, the most that is still
    // accepted.
    for (int i = 1; i < KdSpectrographPrincetonSP2300i::maxGratingListLines - 1; ++i)
        longest += " " + std::to_string(i) + " 300 g/mm BLZ= 500NM\r\n";
    sim->script("?GRATINGS", longest + " ok\r\n");
    EXPECT_EQ(spectro.open(), 0);
    std::vector<std::string> names;
    EXPECT_EQ(spectro.getGratings(&names), 0);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(KdSpectrographPrincetonSP2300i::maxGratingListLines - 2));

    // One that goes on and on is given up, and open returns, long before it would end.
    std::string endless = "\r\n";
    for (int i = 0; i < 20 * KdSpectrographPrincetonSP2300i::maxGratingListLines; ++i)
        endless += " " + std::to_string(i + 1) + " 300 g/mm BLZ= 500NM\r\n";
    sim->script("?GRATINGS", endless + " ok\r\n");
    // Opens again without a close in between; the driver must still ask for the list afresh, or it
    // would not meet the endless one.
    EXPECT_EQ(spectro.open(), -1);
    // The names from the earlier, successful open must be gone after the failed one. Asking for
    // them is still no error: it gives 0 and an empty list.
    EXPECT_EQ(spectro.getGratings(&names), 0);
    EXPECT_TRUE(names.empty());
}

TEST(SP2300iSearch, NoDeviceOrASilentOneFails)
{
    KdLineClock clock;
    KdClockScope clockScope(&clock);
    KdPortFolder folder;
    KdSpectrographPrincetonSP2300i spectro("1");
    // With no port to try the result is -1; a port that opens but stays silent gives -2 further
    // down.
    EXPECT_EQ(spectro.open(), -1);
    EXPECT_EQ(kdSerialSearchFailure(), "no serial port is listed in " + folder.path() + " (COM1 to COM254)");
    // A port without a simulator: it can be opened and keeps what it receives, but nothing
    // answers.
    KdPtyPort silent(folder.path(), 5, nullptr);
    EXPECT_EQ(spectro.open(), -2);
    // The raw bytes show the carriage return that ends a request, and that a silent port is asked
    // once, without a repeat.
    EXPECT_EQ(silent.received(), "SERIAL\r");
    EXPECT_EQ(kdSerialSearchFailure(), "no serial port of " + folder.path() + " answered as the device (tried COM5)");
}

// A failure longer than the 4 KiB a thread keeps of it (254 ports that are plain files, each
// saying why) is cut between characters and marked, its start as it was.
TEST(SP2300iSearch, AFailureTooLongToKeepIsCutAndMarked)
{
    KdLineClock clock;
    KdClockScope clockScope(&clock);
    KdPortFolder folder;
    // Builds the complete message the search would give if nothing were cut, so that the kept part
    // can be compared with its start.
    std::string full = "no serial port of " + folder.path() + " could be opened (";
    for (int n = 1; n <= 254; ++n) {
        const std::string path = folder.path() + "/COM" + std::to_string(n);
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        full += (n > 1 ? "; COM" : "COM") + std::to_string(n) + " (" + path + "): not a serial port";
    }
    full += ")";
    // Guards the test itself: if the message fitted into 4096 characters, nothing would be cut and
    // the checks below would mean little.
    ASSERT_GT(full.size(), 4096u);
    KdSpectrographPrincetonSP2300i spectro("1");
    EXPECT_EQ(spectro.open(), -1);
    const std::string kept = kdSerialSearchFailure();
    EXPECT_EQ(kept.size(), 4095u);
    // 4091 characters of the message and the 4 of " ..." make the 4095 expected above.
    EXPECT_EQ(kept, full.substr(0, 4091) + " ...");
    kdClearSerialSearchFailure();
    EXPECT_EQ(kdSerialSearchFailure(), "");
}

// Every listed port that could not be opened says why, beside the ports that opened but did
// not answer as the device (before, only the last failure was told, and none beside a port
// that opened).
TEST(SP2300iSearch, EveryPortThatCannotBeOpenedSaysWhy)
{
    KdLineClock clock;
    KdClockScope clockScope(&clock);
    KdPortFolder folder;
    // Makes an empty ordinary file under a port's name, which the search lists but can't open as a
    // serial port. ASSERT_NE needs a function that returns void, as this lambda does.
    const auto plainFile = [&folder](int n) {
        const std::string path = folder.path() + "/COM" + std::to_string(n);
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    };
    plainFile(3);
    plainFile(7);
    const std::string com3 = "COM3 (" + folder.path() + "/COM3): not a serial port";
    const std::string com7 = "COM7 (" + folder.path() + "/COM7): not a serial port";
    KdSpectrographPrincetonSP2300i spectro("1");
    // With no port opened, the reasons stand in brackets in port order. Once one port opens, as
    // below, the message names the ports tried first and puts the reasons after them.
    EXPECT_EQ(spectro.open(), -1);
    EXPECT_EQ(kdSerialSearchFailure(), "no serial port of " + folder.path() + " could be opened (" + com3 + "; " + com7
                                           + ")");
    KdPtyPort another(folder.path(), 5, std::make_shared<KdSP2300iSim>("99999"));
    ASSERT_TRUE(another.ok());
    // COM5 opens and answers, but with serial number 99999 instead of 1. That is -1, not the -2 of
    // a silent port.
    EXPECT_EQ(spectro.open(), -1);
    EXPECT_EQ(kdSerialSearchFailure(), "no serial port of " + folder.path() + " answered as the device (tried COM5); "
                                           + com3 + "; " + com7);
}

// What a search that found nothing tells the user: the folder, the ports that opened, or why
// the one port listed could not be opened; nothing once the device is found.
TEST_F(SP2300iFixture, ASearchSaysWhyItFoundNothing)
{
    KdSpectrographPrincetonSP2300i missing("777");
    EXPECT_EQ(missing.open(), -1);
    EXPECT_EQ(kdSerialSearchFailure(),
              "no serial port of " + folder.path() + " answered as the device (tried COM1, COM2)");
    ASSERT_EQ(spectro.open(), 0);
    EXPECT_EQ(kdSerialSearchFailure(), "");
    // The port is held: a second search finds the other spectrograph only.
    KdSpectrographPrincetonSP2300i again("12345");
    // Only failure is asked for here, not a certain code; the text below tells which port was
    // tried and which was held.
    EXPECT_NE(again.open(), 0);
    EXPECT_EQ(kdSerialSearchFailure(), "no serial port of " + folder.path() + " answered as the device (tried COM1); COM2 ("
                                           + folder.path() + "/COM2): in use by another program");
    kdClearSerialSearchFailure();
    EXPECT_EQ(kdSerialSearchFailure(), "");
}

// ---- XY and XYZ stages ----

class MS2000Fixture : public ::testing::Test
{
protected:
    // Opens the stage for each test and checks what that sends, a single "W", then clears it so
    // that tests see only their own requests.
    void SetUp() override
    {
        sim = std::make_shared<KdMS2000Sim>();
        port = std::make_unique<KdPtyPort>(folder.path(), 3, sim);
        ASSERT_TRUE(port->ok());
        ASSERT_EQ(stage.open(), 0);
        EXPECT_EQ(kdBaudOf(port->lineSettings()), 115200u);
        EXPECT_EQ(sim->requests(), Lines{"W"});
        sim->clearRequests();
    }
    KdLineClock clock;
    KdClockScope clockScope{&clock};
    KdPortFolder folder;
    std::shared_ptr<KdMS2000Sim> sim;
    std::unique_ptr<KdPtyPort> port;
    // Declared last and so destroyed first, while the port it holds open still exists.
    KdXYZStageASIMS2000 stage;
};

// Values go out multiplied by ten: 1.5 becomes 15 and 0.05 becomes 0.5. They are written with up
// to six significant digits, so 100000 turns into 1e+06 and not 1000000. NaN and infinity are
// refused with -1 and don't appear among the requests.
TEST_F(MS2000Fixture, MovesSendTenfoldValues)
{
    EXPECT_EQ(stage.moveX(1.5), 0);
    EXPECT_EQ(stage.moveY(0.05), 0);
    EXPECT_EQ(stage.moveZ(12.34), 0);
    EXPECT_EQ(stage.moveX(100000.0), 0);
    EXPECT_EQ(stage.moveX(std::nan("")), -1);
    EXPECT_EQ(stage.moveX(INFINITY), -1);
    EXPECT_EQ(sim->requests(), (Lines{"R X=15", "R Y=0.5", "R Z=123.4", "R X=1e+06"}));
}

// An error reply, a bare ":A" and silence all give -3. The second shows that a reply which only
// resembles the acknowledgement is not enough: the driver looks for its exact form.
TEST_F(MS2000Fixture, AnythingButTheAcknowledgementIsARefusal)
{
    sim->script("R X=15", ":N-21\r\n");
    EXPECT_EQ(stage.moveX(1.5), -3);
    sim->script("R X=15", ":A\r\n");
    EXPECT_EQ(stage.moveX(1.5), -3);
    sim->script("R X=15", "<silent>");
    EXPECT_EQ(stage.moveX(1.5), -3);
}

TEST_F(MS2000Fixture, StatusBytes)
{
    // The simulator reports movement for the next two status requests, so the loop below expects
    // true, true and then false.
    sim->withState([&] { sim->movePolls = 2; });
    ASSERT_EQ(stage.moveY(1.0), 0);
    bool moving = false;
    for (bool expected : {true, true, false}) {
        ASSERT_EQ(stage.getYStatus(&moving), 0);
        EXPECT_EQ(moving, expected);
    }
    sim->script("RB X", std::string(":") + char(1) + "\r\n");
    // Preset to the opposite of the expected value, so that the false below must have been written
    // by the call.
    moving = true;
    EXPECT_EQ(stage.getXStatus(&moving), 0);
    EXPECT_FALSE(moving);
    // The line end is turned round here, "\n\r" in place of "\r\n". The reply is refused and the
    // preset value must stay as it was.
    sim->script("RB X", std::string(":") + char(5) + "\n\r");
    moving = true;
    EXPECT_EQ(stage.getXStatus(&moving), -1);
    EXPECT_TRUE(moving);
    EXPECT_EQ(sim->requests(), (Lines{"R Y=10", "RB Y", "RB Y", "RB Y", "RB X", "RB X"}));
}

TEST(MS2000Search, NoControllerFails)
{
    KdLineClock clock;
    KdClockScope clockScope(&clock);
    KdPortFolder folder;
    KdXYStageASIMS2000 stage;
    EXPECT_EQ(stage.open(), -1);
    // A device of another kind answers on this port. The result is the same -1 as with no port at
    // all.
    KdPtyPort wrong(folder.path(), 2, std::make_shared<KdSP2300iSim>("1"));
    EXPECT_EQ(stage.open(), -1);
}

// ---- power meter ----

// The meter on COM4. The search's time-outs are 100 ms: the line clock waits for its answers
// however late its thread runs, and lets a line that gets none wait its own time-out.
class GentecFixture : public ::testing::Test
{
protected:
    // Only connects the simulator. The tests open the meter themselves, because some must change
    // the simulated identity or status before the search reads it.
    void SetUp() override
    {
        sim = std::make_shared<KdGentecSim>();
        port = std::make_unique<KdPtyPort>(folder.path(), 4, sim);
        ASSERT_TRUE(port->ok());
    }
    KdLineClock clock;
    KdClockScope clockScope{&clock};
    KdPortFolder folder;
    std::shared_ptr<KdGentecSim> sim;
    std::unique_ptr<KdPtyPort> port;
    KdPowerMeterGentec meter;
};

TEST_F(GentecFixture, OpenFindsTheMeterAndReadsItsIdentity)
{
    ASSERT_EQ(meter.open(), 0);
    // *VER finds the meter and *STS fetches its status. Both are sent by open, so the identity is
    // asked for once.
    EXPECT_EQ(sim->requests(), (Lines{"*VER", "*STS"}));
    EXPECT_EQ(kdBaudOf(port->lineSettings()), 115200u);
    std::string model;
    std::string serial;
    EXPECT_EQ(meter.getSensorInfo(&model, &serial), 0);
    EXPECT_EQ(model, "XLP12-3S-H2");
    EXPECT_EQ(serial, "218876");
}

TEST_F(GentecFixture, FullLengthIdentityTextsAreTakenWhole)
{
    // Set before open, since the status is requested there. A model of 32 characters and a serial
    // number of 8 must come back without a lost character.
    sim->withState([&] { sim->model = std::string(32, 'M'); });
    sim->withState([&] { sim->serial = "ABCDEFGH"; });
    ASSERT_EQ(meter.open(), 0);
    std::string model;
    std::string serial;
    meter.getSensorInfo(&model, &serial);
    EXPECT_EQ(model, std::string(32, 'M'));
    EXPECT_EQ(serial, "ABCDEFGH");
}

TEST_F(GentecFixture, AStatusWithoutItsEndFails)
{
    // Replaces the whole status with a single line that no end line follows.
    sim->withState([&] { sim->status = {":0001A4142"}; });
    EXPECT_EQ(meter.open(), -2);
    EXPECT_EQ(sim->requests(), (Lines{"*VER", "*STS"})); // found, then refused for its status
}

TEST_F(GentecFixture, WavelengthsAndReadings)
{
    ASSERT_EQ(meter.open(), 0);
    // Wavelengths are rounded to the nearest whole number and padded with zeros to five digits:
    // 532.6 gives 00533 and 650.2 gives 00650, while 12345 fills the field.
    const std::vector<std::pair<double, std::string>> wavelengths = {{532.6, "*PWC00533"}, {650.2, "*PWC00650"},
                                                                     {12345.0, "*PWC12345"}};
    for (const auto& w : wavelengths)
        EXPECT_EQ(meter.setWavelength(w.first), 0);
    // A negative value, one that would need six digits and NaN are refused with -2 and must not
    // reach the meter.
    for (double refused : {-1.0, 100000.0, std::nan("")})
        EXPECT_EQ(meter.setWavelength(refused), -2);
    // Five is the two requests of open plus the three accepted wavelengths. These commands get no
    // reply, so the driver returns before the simulator has necessarily taken them; without the
    // wait the comparison could come too early.
    ASSERT_TRUE(waitForRequests(*sim, 5));
    const Lines requests = sim->requests();
    ASSERT_EQ(requests.size(), 5u);
    // Skips the *VER and *STS that open sent.
    EXPECT_EQ(Lines(requests.begin() + 2, requests.end()), (Lines{"*PWC00533", "*PWC00650", "*PWC12345"}));
    double nm = 0.0;
    EXPECT_EQ(meter.getWavelength(&nm), 0);
    EXPECT_EQ(nm, 12345.0);
    // A reply in the wrong form gives -2, and the caller's value stays at the -1 set beforehand.
    sim->withState([&] { sim->wavelengthReply = "WL 532"; });
    nm = -1.0;
    EXPECT_EQ(meter.getWavelength(&nm), -2);
    EXPECT_EQ(nm, -1.0);

    // Seconds are turned into whole milliseconds by rounding: 0.0004 s is 0.4 ms and gives 0,
    // 0.0005 s is 0.5 ms and gives 1.
    const std::vector<std::pair<double, int>> times = {{0.1, 100}, {0.0004, 0}, {0.0005, 1}};
    for (const auto& t : times) {
        EXPECT_EQ(meter.setReadingTime(t.first), 0);
        int ms = -1;
        meter.getReadingTime(&ms);
        EXPECT_EQ(ms, t.second) << t.first;
    }
    // The loop above ended at 1 ms; 0.1 s is set again so that the wait measured below is 100.
    meter.setReadingTime(0.1);
    const std::int64_t before = clock.elapsed();
    double power = 0.0;
    EXPECT_EQ(meter.getPower(&power), 0);
    EXPECT_EQ(power, 1.234e-3);
    // Reading the power must wait for the reading time. An exact comparison is possible because
    // the time is taken from the line clock and not from the real one.
    EXPECT_EQ(clock.elapsed() - before, 100);
    sim->withState([&] { sim->power = "no number"; });
    EXPECT_EQ(meter.getPower(&power), -2);
}

// ---- late replies ----

std::vector<KdLateReplyCase> serialFamilyCases()
{
    // Each row holds the protocol's name, the reply that comes late, the answer the next request
    // must give, and a function that builds the rig with its simulator, driver, open call and
    // query. The late reply differs from the right answer, as with 700 against 546.1, so taking
    // the wrong one shows in the value.
    return {
        {"SP-2300i", " 700.000 nm  ok\r\n", "546.1",
         [] {
             auto sim = std::make_shared<KdSP2300iSim>("12345");
             // Sets the value the simulator reports, so the right answer is fixed by this row and
             // doesn't depend on the simulator's default.
             sim->wavelength = "546.100";
             return kdSerialLateReplyRig<KdSpectrographPrincetonSP2300i>(
                 sim, std::make_unique<KdSpectrographPrincetonSP2300i>("12345"),
                 [](KdSpectrographPrincetonSP2300i& s) { return s.open(); },
                 [](KdSpectrographPrincetonSP2300i& s, std::string* answer) {
                     double nm = 0;
                     const int result = s.getWavelength(&nm);
                     *answer = kdAnswerText(nm);
                     return result;
                 });
         }},
        {"MS2000", std::string(":") + char(5) + "\r\n", "0",
         [] {
             return kdSerialLateReplyRig<KdXYZStageASIMS2000>(
                 std::make_shared<KdMS2000Sim>(), std::make_unique<KdXYZStageASIMS2000>(),
                 [](KdXYZStageASIMS2000& s) { return s.open(); },
                 [](KdXYZStageASIMS2000& s, std::string* answer) {
                     // A stage at rest answers false, which becomes the text "0" that this row
                     // expects.
                     bool moving = false;
                     const int result = s.getXStatus(&moving);
                     *answer = kdAnswerText(moving);
                     return result;
                 });
         }},
        {"Gentec", "9.999e-1\r\n", "0.001234",
         [] {
             auto sim = std::make_shared<KdGentecSim>();
             // 1.234e-3 on the line becomes 0.001234 once read and written out again, so the
             // expected text differs from the reply in form but not in value.
             sim->power = "1.234e-3";
             return kdSerialLateReplyRig<KdPowerMeterGentec>(
                 sim, std::make_unique<KdPowerMeterGentec>(), [](KdPowerMeterGentec& m) { return m.open(); },
                 [](KdPowerMeterGentec& m, std::string* answer) {
                     double power = 0;
                     const int result = m.getPower(&power);
                     *answer = kdAnswerText(power);
                     return result;
                 });
         }},
    };
}

// A reply that comes after its request gave up waits on the line; the next request
// must read its own answer, not that one. The lines wait on the line clock for the answers.
TEST(LateReplies, TheNextRequestReadsItsOwnAnswer)
{
    // One clock serves all the rows. It is installed before the rigs are built, so that their
    // lines wait on it and not on real time.
    KdLineClock clock;
    KdClockScope clockScope(&clock);
    // An empty text means no fault, so a failure prints what went wrong along with the protocol's
    // name.
    for (const KdLateReplyCase& row : serialFamilyCases())
        EXPECT_EQ(kdLateReplyFault(row), "") << row.protocol;
}

TEST(GentecSearch, NoMeterGivesMinusTwo)
{
    KdLineClock clock;
    KdClockScope clockScope(&clock);
    KdPortFolder folder;
    KdPowerMeterGentec meter;
    // The meter gives -2 both with no port at all and with a stage answering on the only port,
    // where the spectrograph and stage searches give -1.
    EXPECT_EQ(meter.open(), -2);
    KdPtyPort stage(folder.path(), 1, std::make_shared<KdMS2000Sim>());
    EXPECT_EQ(meter.open(), -2);
}

} // namespace
