/*
 * Puts four serial devices through one check for replies that arrive too late. Each table row
 * pairs a late reply with the text of the right answer and a function that builds a rig from a
 * simulator, a protocol object, a way to open it and a question to ask. The test hands the rows
 * one by one to a shared checker, which returns a text describing the fault.
 */
#include "devices/KcLaserProtocols.h"
#include "devices/KcOlympusProtocol.h"
#include "devices/KcPriorZProtocol.h"
#include "devices/KcStaticFilterWheel.h"
#include "drivers/KdClock.h"

#include "KdLaserSims.h"
#include "KdLateReplyRig.h"
#include "KdOlympusSim.h"
#include "KdPriorSim.h"
#include "KdStaticWheelSim.h"

#include <gtest/gtest.h>

namespace {

// In each row the late reply carries another value than the simulator holds, so an answer taken
// from the wrong reply shows up as a wrong number. The rig is built inside a lambda, which gives
// each row its own simulator and protocol object when it is run.
std::vector<KdLateReplyCase> serialDeviceCases()
{
    return {
        {"Prior", "5678\r", "123.4",
         [] {
             auto sim = std::make_shared<KdPriorSim>("PR-77", 9600);
             // The controller counts in tenths: 1234 is read as 123.4, and the late 5678 would
             // come out as a different position.
             sim->position = 1234;
             return kdSerialLateReplyRig<KcPriorZProtocol>(
                 sim, std::make_unique<KcPriorZProtocol>(), [](KcPriorZProtocol& p) { return p.open("PR-77"); },
                 [](KcPriorZProtocol& p, std::string* answer) {
                     // The text is filled in whatever the result is, so the rig receives both the
                     // code and the value.
                     double micrometres = 0;
                     const int result = p.getPosition(&micrometres);
                     *answer = kdAnswerText(micrometres);
                     return result;
                 });
         }},
        {"Olympus", "1MU1 5\r\n", "2",
         [] {
             auto sim = std::make_shared<KdOlympusSim>();
             // Turret position 2 is the right answer; the late reply names position 5.
             sim->turret = 2;
             return kdSerialLateReplyRig<KcOlympusProtocol>(
                 sim, std::make_unique<KcOlympusProtocol>(), [](KcOlympusProtocol& p) { return p.open(); },
                 [](KcOlympusProtocol& p, std::string* answer) {
                     int position = 0;
                     const int result = p.getTurretPosition(position);
                     *answer = kdAnswerText(position);
                     return result;
                 });
         }},
        {"Fianium", "o3000\n", "120",
         [] {
             auto sim = std::make_shared<KdFianiumSim>();
             // The raw 600 reaches the caller as 120, so the expected text is the converted value
             // and not the one set here.
             sim->warmUp = 600;
             return kdSerialLateReplyRig<KcLaserFianiumProtocol>(
                 sim, std::make_unique<KcLaserFianiumProtocol>(),
                 [](KcLaserFianiumProtocol& p) { return p.open(1); },
                 [](KcLaserFianiumProtocol& p, std::string* answer) {
                     int seconds = 0;
                     const int result = p.getWarmUpTime(seconds);
                     *answer = kdAnswerText(seconds);
                     return result;
                 });
         }},
        {"static filter wheel", KdStaticWheelSim::replyFrame("05") + "\r", "3",
         [] {
             auto sim = std::make_shared<KdStaticWheelSim>();
             // The late frame is built by the simulator's own helper around "05", while the wheel
             // really stands at 3.
             sim->slot = 3;
             return kdSerialLateReplyRig<KcStaticFilterWheel>(
                 sim, std::make_unique<KcStaticFilterWheel>(), [](KcStaticFilterWheel& w) { return w.open(); },
                 [](KcStaticFilterWheel& w, std::string* answer) {
                     int slot = 0;
                     const int result = w.queryHex("P", slot);
                     *answer = kdAnswerText(slot);
                     return result;
                 });
         }},
    };
}

} // namespace

// A reply that comes after its request gave up waits on the line; the next request
// must read its own answer, not that one. The lines wait on the line clock for the answers
// (the Prior controller's time-outs are 100 ms).
TEST(LateReplies, TheNextRequestReadsItsOwnAnswer)
{
    KdLineClock clock;
    KdClockScope clockScope(&clock);
    // An empty text means no fault. The loop goes on after a failing row, and the protocol name
    // tells which device it was.
    for (const KdLateReplyCase& row : serialDeviceCases())
        EXPECT_EQ(kdLateReplyFault(row), "") << row.protocol;
}
