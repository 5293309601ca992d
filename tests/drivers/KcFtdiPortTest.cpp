/*
 * Tests of the FTDI port class, run against a fake backend that records calls, queues input and
 * injects failures, with a last test on the libftdi backend. The fixture gives each test a fresh
 * backend with two devices and a virtual clock, so time-outs can be measured exactly. Tests act
 * through the port and then compare its results with what the backend saw.
 */
#include "drivers/KcFtdiPort.h"
#include "drivers/KdClock.h"
#include "drivers/KdRequest.h"

#include "KdFtdiFakeBackend.h"

#include <gtest/gtest.h>

namespace {

// Answers every byte string with a fixed reply.
class EchoDevice : public KdFtdiSimDevice
{
public:
    explicit EchoDevice(std::string reply) : m_reply(std::move(reply)) {}
    std::string onWrite(const std::string&, const KdFtdiSimLine&) override { return m_reply; }

private:
    std::string m_reply;
};

struct StatusCase
{
    KdFtStatus status;
    int result;
};

class FtdiPortFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters, since tests open by index: 0 is A100 and 1 is B200. Neither has a
        // simulated device behind it, so tests queue their input by hand.
        backend.addDevice("A100", "Unit A", nullptr);
        backend.addDevice("B200", "Unit B", nullptr, "Maker B");
    }
    KdVirtualClock clock;
    // Declared after the clock it points to, so it is destroyed first and does not outlive it.
    KdClockScope clockScope{&clock};
    KdFtdiFakeBackend backend;
};

} // namespace

TEST(FtdiStatusMapping, EveryStatusHasItsResult)
{
    // The result is not simply the negated status: 18 gives -19 and 19 gives -18, while 20 and
    // 1000 share -19 with 18.
    const StatusCase cases[] = {{0, 0},   {1, -1},   {2, -2},   {4, -4},   {16, -16}, {17, -17},
                                {18, -19}, {19, -18}, {20, -19}, {1000, -19}};
    for (const StatusCase& c : cases)
        EXPECT_EQ(ftStatusToResult(c.status), c.result) << "status " << c.status;
}

TEST_F(FtdiPortFixture, OpensBySerialNumberAndIndex)
{
    KcFtdiPort port(&backend);
    EXPECT_TRUE(port.isClosed());
    EXPECT_EQ(port.openBySerialNumber("B200"), 0);
    EXPECT_TRUE(port.isOpen());
    std::string serial, description, manufacturer;
    EXPECT_EQ(port.readEepromStrings(&manufacturer, &description, &serial), 0);
    EXPECT_EQ(serial, "B200");
    EXPECT_EQ(description, "Unit B");
    EXPECT_EQ(manufacturer, "Maker B");
    // This checks the header the port passed down with the EEPROM read, not the strings that came
    // back.
    const KdFtdiProgramData header = backend.lastProgramData();
    EXPECT_EQ(header.signature1, 0x00000000u);
    EXPECT_EQ(header.signature2, 0xFFFFFFFFu);
    EXPECT_EQ(header.version, 4u);

    // The first port is still open here, which is why the open count below is 2.
    KcFtdiPort second(&backend);
    EXPECT_EQ(second.openByIndex(0), 0);
    EXPECT_EQ(second.getSerialNumber(&serial), 0);
    EXPECT_EQ(serial, "A100");
    EXPECT_EQ(backend.openCount(), 2);
}

TEST_F(FtdiPortFixture, FailedOpenLeavesThePortClosed)
{
    KcFtdiPort port(&backend);
    EXPECT_EQ(port.openBySerialNumber("nope"), -2);
    EXPECT_TRUE(port.isClosed());
    backend.injectStatus("open", KdFt::DeviceListNotReady);
    EXPECT_EQ(port.openByIndex(0), -18);
    EXPECT_TRUE(port.isClosed());
}

TEST_F(FtdiPortFixture, OpeningAnOpenPortClosesTheOldDeviceFirst)
{
    KcFtdiPort port(&backend);
    ASSERT_EQ(port.openBySerialNumber("A100"), 0);
    ASSERT_EQ(port.openBySerialNumber("B200"), 0);
    EXPECT_EQ(backend.openCount(), 1);
    // An open count of 1 does not show the order of events. Filtering the calls down to opens and
    // closes proves that the old device is closed before the new one is opened.
    std::vector<std::string> opens;
    for (const std::string& c : backend.calls())
        if (c.rfind("open", 0) == 0 || c == "close")
            opens.push_back(c);
    EXPECT_EQ(opens, (std::vector<std::string>{"openEx A100 1", "close", "openEx B200 1"}));
}

TEST_F(FtdiPortFixture, DestructorClosesTheDevice)
{
    {
        KcFtdiPort port(&backend);
        ASSERT_EQ(port.openByIndex(1), 0);
        EXPECT_EQ(backend.openCount(), 1);
    }
    // The inner block has ended the port's life while the backend lives on to be asked.
    EXPECT_EQ(backend.openCount(), 0);
}

TEST_F(FtdiPortFixture, CloseFailureReturnsTheRawStatusAndKeepsTheHandle)
{
    KcFtdiPort port(&backend);
    ASSERT_EQ(port.openByIndex(0), 0);
    backend.injectStatus("close", KdFt::IoError);
    // Unlike the other calls, close gives the status unmapped, 4 and not -4. The injected failure
    // is used up by this call, so the retry on the kept handle succeeds.
    EXPECT_EQ(port.close(), 4);
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.close(), 0);
    EXPECT_TRUE(port.isClosed());
}

TEST_F(FtdiPortFixture, SettingsReachTheLibraryWithMappedResults)
{
    KcFtdiPort port(&backend);
    ASSERT_EQ(port.openBySerialNumber("A100"), 0);
    // Drops the calls made while opening, so that the full list can be compared below.
    backend.clearCalls();
    EXPECT_EQ(port.setBaudRate(230400), 0);
    EXPECT_EQ(port.setDataCharacteristics(8, 2, 1), 0);
    EXPECT_EQ(port.setFlowControl(0, 17, 19), 0);
    EXPECT_EQ(port.setChars(13, 1, 0, 0), 0);
    EXPECT_EQ(port.setTimeouts(500, 250), 0);
    // A plain purge reaches the library as 3, both directions; kdWriteRequest uses 1, the receive
    // side alone.
    EXPECT_EQ(port.purge(), 0);
    backend.injectStatus("setBaudRate", KdFt::InvalidBaudRate);
    EXPECT_EQ(port.setBaudRate(1), -7);
    const std::vector<std::string> expected = {
        "setBaudRate 230400", "setDataCharacteristics 8 2 1", "setFlowControl 0 17 19",
        "setChars 13 1 0 0",  "setTimeouts 500 250",          "purge 3", "setBaudRate 1"};
    EXPECT_EQ(backend.calls(), expected);
}

TEST_F(FtdiPortFixture, WriteReturnsTheCountOrTheMappedStatus)
{
    KcFtdiPort port(&backend);
    ASSERT_EQ(port.openBySerialNumber("A100"), 0);
    EXPECT_EQ(port.write(std::string("abcd")), 4);
    backend.limitNextWrite(2);
    EXPECT_EQ(port.write(std::string("abcd")), 2);
    backend.limitNextWrite(0);
    EXPECT_EQ(port.write("xy", 2), 0);
    backend.injectStatus("write", KdFt::IoError);
    EXPECT_EQ(port.write(std::string("z")), -4);
    // Four bytes from the first write and two from the limited one; the zero-length and failed
    // writes add nothing.
    EXPECT_EQ(backend.written("A100"), "abcdab");
}

TEST_F(FtdiPortFixture, ReadUntilCollectsOneLinePerByteAndKeepsPartialLines)
{
    KcFtdiPort port(&backend);
    ASSERT_EQ(port.openBySerialNumber("A100"), 0);
    ASSERT_EQ(port.setTimeouts(300, 300), 0);

    std::string line = "keep:";
    backend.queueInput("A100", "abc\rdef");
    // The result counts only the new characters, 3 and not 8, because the line is appended to. The
    // terminator is consumed but not stored, and "def" stays queued for the next read.
    EXPECT_EQ(port.readUntil(line, '\r'), 3);
    EXPECT_EQ(line, "keep:abc");

    // Two characters then silence: time-out, the characters stay appended.
    line.clear();
    const std::int64_t before = clock.elapsed();
    EXPECT_EQ(port.readUntil(line, '\r'), 0);
    EXPECT_EQ(line, "def");
    EXPECT_EQ(clock.elapsed() - before, 300);

    // Terminator first: an empty line, 0, nothing appended.
    line = "x";
    backend.queueInput("A100", "\r");
    // A result of 0 stands for an empty line as well as for a time-out, so a caller cannot tell
    // them apart by the number alone.
    EXPECT_EQ(port.readUntil(line, '\r'), 0);
    EXPECT_EQ(line, "x");

    backend.queueInput("A100", "zz");
    backend.injectStatus("read", KdFt::DeviceNotOpened);
    EXPECT_EQ(port.readUntil(line, '\r'), -3);
}

TEST_F(FtdiPortFixture, AnEndlessLineIsCutOff)
{
    KcFtdiPort port(&backend);
    ASSERT_EQ(port.openBySerialNumber("A100"), 0);
    // The terminator comes ten characters past the limit, so only the length can end this read. It
    // returns 0 as a time-out does, yet the line keeps the characters taken so far.
    backend.queueInput("A100", std::string(KcFtdiPort::maxLineLength + 10, 'a') + "\r");
    std::string line;
    EXPECT_EQ(port.readUntil(line, '\r'), 0);
    EXPECT_EQ(line.size(), KcFtdiPort::maxLineLength);
}

TEST_F(FtdiPortFixture, ReadReturnsWhatArrivedBeforeTheTimeout)
{
    auto device = std::make_shared<EchoDevice>("12345");
    backend.addDevice("C300", "Unit C", device);
    KcFtdiPort port(&backend);
    ASSERT_EQ(port.openBySerialNumber("C300"), 0);
    ASSERT_EQ(port.setTimeouts(40, 40), 0);
    ASSERT_EQ(port.write(std::string("?")), 1);
    char buffer[8] = {};
    EXPECT_EQ(port.read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "123");
    // Eight bytes are asked for but only two are left of the five, so the read gives a short count
    // and not an error.
    EXPECT_EQ(port.read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "45");
}

TEST_F(FtdiPortFixture, ARequestDropsWhatCameInBeforeIt)
{
    auto device = std::make_shared<EchoDevice>("own\r");
    backend.addDevice("C300", "Unit C", device);
    KcFtdiPort port(&backend);
    ASSERT_EQ(port.openBySerialNumber("C300"), 0);
    // Without the purge at the start of the request, this older line would be read as the answer
    // to it.
    backend.queueInput("C300", "late\r");
    backend.clearCalls();
    EXPECT_EQ(kdWriteRequest(port, "?"), 1);
    std::string line;
    EXPECT_EQ(port.readUntil(line, '\r'), 3);
    EXPECT_EQ(line, "own");
    // Only the receive side is purged: a command still on its way out is kept.
    EXPECT_EQ(backend.calls(), (std::vector<std::string>{"purge 1", "write ?"}));

    // A purge that fails sends nothing and says why.
    backend.injectStatus("purge", KdFt::IoError);
    EXPECT_EQ(kdWriteRequest(port, "?"), -4);
    // Still the single "?" of the first request.
    EXPECT_EQ(backend.written("C300"), "?");
}

TEST_F(FtdiPortFixture, EepromFailureTouchesNoOutput)
{
    KcFtdiPort port(&backend);
    ASSERT_EQ(port.openBySerialNumber("A100"), 0);
    // Each output may be null when the caller does not want it.
    EXPECT_EQ(port.readEepromStrings(nullptr, nullptr, nullptr), 0);
    backend.injectStatus("eeRead", KdFt::EepromReadFailed);
    std::string serial = "unchanged";
    EXPECT_EQ(port.getSerialNumber(&serial), -11);
    EXPECT_EQ(serial, "unchanged");
}

// Uses the backend a port gets by default and expects no such device to be attached. For the
// failed opens only the sign of the result is checked, while a setting on the closed port must
// give exactly -1.
TEST(FtdiLibBackend, AMissingDeviceDoesNotOpen)
{
    KcFtdiPort port; // the libftdi backend
    EXPECT_LT(port.openBySerialNumber("no-such-serial-7f3a"), 0);
    EXPECT_TRUE(port.isClosed());
    EXPECT_LT(port.openByIndex(255), 0);
    EXPECT_TRUE(port.isClosed());
    EXPECT_EQ(port.setBaudRate(9600), -1); // invalid handle on a closed port
}
