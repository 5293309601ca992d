/*
 * Drives the Sutter shutter controller through a fake FTDI backend that logs the calls made to it,
 * so the tests can compare exact bytes and their order. Opening tries three baud rates, checks the
 * length of the status reply, then looks in it for the shutters and puts each one found into a
 * known state. Later commands update the state the controller reports only after the write went
 * through. The last test goes through a light source built on the controller, which has its own
 * result codes.
 */
#include "devices/KcSutterController.h"
#include "drivers/KdClock.h"

#include "KdFtdiFakeBackend.h"
#include "KdSutterSim.h"

#include <gtest/gtest.h>

namespace {

class SutterFixture : public ::testing::Test
{
protected:
    // Not part of a SetUp because the rate differs by test. With 0 the simulator replies at each
    // rate that is tried.
    void add(unsigned long baud)
    {
        sim = std::make_shared<KdSutterSim>(baud);
        backend.addDevice("SU1", "Sutter", sim);
    }
    // Keeps the writes and rate changes in their logged order, which shows at which rate each byte
    // was sent.
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        for (const std::string& c : backend.calls())
            if (c.rfind("write ", 0) == 0 || c.rfind("setBaudRate", 0) == 0)
                out.push_back(c);
        return out;
    }
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    KdFtdiFakeBackend backend;
    std::shared_ptr<KdSutterSim> sim;
};

} // namespace

TEST_F(SutterFixture, OpenTriesTheRatesAndDetectsTheShutters)
{
    add(9600);
    KcSutterController controller(&backend);
    EXPECT_EQ(controller.open("SU1"), 0);
    // At a rate that does not answer, the detection command and the status request
    // both go out and the status reply times out.
    const std::vector<std::string> expected = {
        "setBaudRate 115200", "write \\xEE", "write \\xFD", "setBaudRate 19200", "write \\xEE",
        "write \\xFD",        "setBaudRate 9600", "write \\xEE", "write \\xFD", "write \\xAC",
        "write \\xDC\\x01",    "write \\xBC",  "write \\xDC\\x02"};
    EXPECT_EQ(writes(), expected);
    // These two checks use fixed places in the call log, so a further backend call early in open()
    // would shift them.
    EXPECT_EQ(backend.calls()[1], "setDataCharacteristics 8 0 0");
    EXPECT_EQ(backend.calls()[3], "setChars 13 1 0 0");
    for (int index : {1, 2}) {
        EXPECT_TRUE(controller.isShutterPresent(index));
        EXPECT_FALSE(controller.isShutterOpen(index));
        // No level command was written while opening, so 144 is the controller's own starting
        // value and not one read from the device.
        EXPECT_EQ(controller.getNdLevel(index), 144);
        EXPECT_EQ(controller.getShutterMode(index), 1);
    }
    EXPECT_EQ(sim->mode[0], 1);
    EXPECT_EQ(sim->mode[1], 1);
}

TEST_F(SutterFixture, StatusReplyLengthAndMarkers)
{
    add(115200);
    sim->status = "SA-IQ 7890123"; // 13 characters: too short at every rate
    KcSutterController shortReply(&backend);
    // The result is that of the last rate tried: the short reply at 115200 is followed by
    // time-outs at the slower rates, hence -2 and not -5.
    EXPECT_EQ(shortReply.open("SU1"), -2); // the slower rates do not answer at all
    EXPECT_EQ(backend.openCount(), 0);
    // A failed open still sends 0xEF as its last byte and leaves no handle open.
    EXPECT_EQ(backend.written("SU1").back(), '\xEF');

    // These 15 characters are long enough, so opening succeeds with no shutter present.
    sim->status = "no markers here";
    KcSutterController noShutter(&backend);
    ASSERT_EQ(noShutter.open("SU1"), 0);
    EXPECT_FALSE(noShutter.isShutterPresent(1));
    const std::int64_t before = clock.elapsed();
    EXPECT_EQ(noShutter.setShutter(1, true), -1);
    EXPECT_EQ(clock.elapsed(), before); // no pause for a missing shutter
}

TEST_F(SutterFixture, FourteenCharacterStatusIsTooShortAtEveryRate)
{
    add(0);
    // Both markers are there, but the text has 14 characters, so the length check decides before
    // the markers count.
    sim->status = "SA-IQ SB-IQ 12";
    KcSutterController controller(&backend);
    EXPECT_EQ(controller.open("SU1"), -5);
    int statusRequests = 0;
    for (const std::string& c : backend.calls())
        statusRequests += c == "write \\xFD";
    EXPECT_EQ(statusRequests, 3);
    EXPECT_EQ(backend.openCount(), 0);
}

TEST_F(SutterFixture, CommandsModesAndLevels)
{
    add(115200);
    KcSutterController controller(&backend);
    ASSERT_EQ(controller.open("SU1"), 0);
    backend.clearCalls();

    std::int64_t before = clock.elapsed();
    EXPECT_EQ(controller.setShutter(2, true), 0);
    EXPECT_EQ(clock.elapsed() - before, 20);
    EXPECT_TRUE(controller.isShutterOpen(2));
    EXPECT_TRUE(sim->open[1]);

    before = clock.elapsed();
    EXPECT_EQ(controller.setShutterMode(1, 3), -4);
    // The 20 ms pause comes even when the mode is refused, unlike for a missing shutter.
    EXPECT_EQ(clock.elapsed() - before, 20);
    EXPECT_EQ(controller.setNdLevel(1, 0), -4);
    EXPECT_EQ(controller.setNdLevel(1, 145), -4);
    EXPECT_EQ(controller.getNdLevel(1), 144);
    EXPECT_EQ(controller.setNdLevel(1, 144), 0);
    // Setting a level also switches the shutter to mode 2, as both travel in one command: 0xDE,
    // the shutter number and the level, 144 being 0x90.
    EXPECT_EQ(controller.getShutterMode(1), 2);
    EXPECT_EQ(controller.setShutterMode(2, 0), 0);
    EXPECT_EQ(controller.setShutterMode(2, 2), 0);
    // Four writes for seven calls: the refused mode and levels never reached the device.
    EXPECT_EQ(writes(), (std::vector<std::string>{"write \\xBA", "write \\xDE\\x01\\x90", "write \\xDD\\x02",
                                                  "write \\xDE\\x02\\x90"}));

    // A command the controller did not take changes nothing.
    backend.injectStatus("write", KdFt::IoError);
    EXPECT_EQ(controller.setShutter(2, false), -1);
    EXPECT_TRUE(controller.isShutterOpen(2));
    // A write that takes no bytes gives -2 instead of -1, and the stored level stays at 144 all
    // the same.
    backend.limitNextWrite(0);
    EXPECT_EQ(controller.setNdLevel(2, 50), -2);
    EXPECT_EQ(controller.getNdLevel(2), 144);
}

TEST_F(SutterFixture, SourcesMapControllerFailures)
{
    add(115200);
    auto controller = QSharedPointer<KcSutterController>::create(&backend);
    ASSERT_EQ(controller->open("SU1"), 0);
    backend.clearCalls();
    KcIlluminationSutterND nd("ND", false, 0, true, 405.0, false, false, 0, controller, 1);
    int range[2] = {0, 0};
    EXPECT_EQ(nd.getSourceIntensityRange(range), 0);
    EXPECT_EQ(range[0], 1);
    EXPECT_EQ(range[1], 144);
    EXPECT_TRUE(backend.calls().empty());
    // The controller's -4 for a level out of range becomes -3 at the source.
    EXPECT_EQ(nd.setSourceIntensity(200, false), -3);
    EXPECT_EQ(nd.setSourceIntensity(72, false), 0);
    int intensity = 0;
    nd.getSourceIntensity(intensity);
    EXPECT_EQ(intensity, 72);
    EXPECT_EQ(nd.setShutter(true, false), 0);
    bool open = false;
    nd.getShutter(open);
    EXPECT_TRUE(open);
    bool on = false;
    // Reading the on state fails even on a working source whose shutter was just opened.
    EXPECT_EQ(nd.getSourceOn(on), -1);
    double nm = 0;
    EXPECT_EQ(nd.getWavelength(nm), 0);
    EXPECT_EQ(nm, 405.0);
}
