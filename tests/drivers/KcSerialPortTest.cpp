#include "drivers/KcSerialPort.h"
#include "drivers/KdRequest.h"

#include "KdPtySim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers each CR-ended line with "got:" and the line, LF-ended.
class LineEcho : public KdSerialLineSim
{
public:
    LineEcho() : KdSerialLineSim('\r') {}

protected:
    std::string onLine(const std::string& line, const termios&) override { return "got:" + line + "\n"; }
};

class SerialPortFixture : public ::testing::Test
{
protected:
    KdPortFolder folder;
};

} // namespace

TEST_F(SerialPortFixture, PortNumbersOutsideTheRangeChangeNothing)
{
    KdPtyPort pty(folder.path(), 3, nullptr);
    ASSERT_TRUE(pty.ok());
    KcSerialPort port;
    port.open(0);
    EXPECT_TRUE(port.isClosed());
    port.open(256);
    EXPECT_TRUE(port.isClosed());
    port.open(3);
    ASSERT_TRUE(port.isOpen());
    port.open(256);
    EXPECT_TRUE(port.isOpen());
    struct stat st;
    EXPECT_NE(stat((folder.path() + "/COM0").c_str(), &st), 0);
}

TEST_F(SerialPortFixture, PortsAreLinksInThePortFolder)
{
    EXPECT_EQ(KcSerialPort::portPath(3), folder.path() + "/COM3");
    EXPECT_EQ(KcSerialPort::portPath(12), folder.path() + "/COM12");
    KcSerialPort port;
    port.open(12); // no link: fails at once
    EXPECT_TRUE(port.isClosed());
    EXPECT_EQ(port.write("x"), -1);
    EXPECT_EQ(port.purge(), -1);
    EXPECT_EQ(port.setBaudRate(9600), -1);
    EXPECT_EQ(port.close(), 0);
}

// Why an open failed names the port, its path and the reason; nothing once a port is open.
TEST_F(SerialPortFixture, AFailedOpenSaysWhy)
{
    KdPtyPort pty(folder.path(), 5, nullptr);
    ASSERT_TRUE(pty.ok());
    const std::string plain = folder.path() + "/plain";
    { std::ofstream(plain) << "x"; }
    ASSERT_EQ(symlink(plain.c_str(), (folder.path() + "/COM6").c_str()), 0);
    KcSerialPort holder;
    holder.open(5);
    ASSERT_TRUE(holder.isOpen());
    EXPECT_EQ(holder.openFailure(), "");

    const struct {
        int port;
        std::string reason;
    } cases[] = {
        {12, "COM12 (" + folder.path() + "/COM12): no such port"},
        {6, "COM6 (" + folder.path() + "/COM6): not a serial port"},
        {5, "COM5 (" + folder.path() + "/COM5): in use by another program"},
        {0, "COM0: no such port number (1 to 255)"},
    };
    for (const auto& c : cases) {
        KcSerialPort port;
        port.open(c.port);
        EXPECT_TRUE(port.isClosed()) << c.port;
        EXPECT_EQ(port.openFailure(), c.reason);
    }
    EXPECT_NE(holder.close(), 0);
    KcSerialPort port;
    port.open(12);
    port.open(5);
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.openFailure(), "") << "an open that succeeds clears the reason";
}

TEST_F(SerialPortFixture, APortIsUsedExclusively)
{
    KdPtyPort pty(folder.path(), 5, nullptr);
    ASSERT_TRUE(pty.ok());
    KcSerialPort first;
    first.open(5);
    ASSERT_TRUE(first.isOpen());
    KcSerialPort second;
    second.open(5);
    EXPECT_TRUE(second.isClosed());
    EXPECT_NE(first.close(), 0);
    second.open(5);
    EXPECT_TRUE(second.isOpen());
}

TEST_F(SerialPortFixture, OpeningAnOpenPortReleasesTheOldOne)
{
    KdPtyPort a(folder.path(), 1, nullptr);
    KdPtyPort b(folder.path(), 2, nullptr);
    KcSerialPort port;
    port.open(1);
    ASSERT_TRUE(port.isOpen());
    port.open(2);
    ASSERT_TRUE(port.isOpen());
    KcSerialPort other;
    other.open(1); // free again
    EXPECT_TRUE(other.isOpen());
}

TEST_F(SerialPortFixture, LineSettingsReachTheTerminal)
{
    KdPtyPort pty(folder.path(), 7, nullptr);
    KcSerialPort port;
    port.open(7);
    ASSERT_TRUE(port.isOpen());

    struct Case
    {
        unsigned baud;
        unsigned char bits, stop, parity;
        bool cstopb, parodd, cmspar;
    };
    const Case cases[] = {
        {19200, 8, 0, 0, false, false, false},
        {9600, 8, 2, 2, true, false, false},
        {115200, 7, 0, 1, false, true, false},
        {38400, 8, 0, 3, false, true, true},
        {230400, 8, 0, 4, false, false, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(port.setBaudRate(c.baud), 0);
        ASSERT_EQ(port.setDataCharacteristics(c.bits, c.stop, c.parity), 0);
        const termios t = pty.lineSettings();
        EXPECT_EQ(kdBaudOf(t), c.baud);
        // A pseudo-terminal keeps neither the character size nor the parity enable
        // bit; the port's own record of them is checked instead.
        EXPECT_EQ(port.lineSettings().byteSize, c.bits);
        EXPECT_EQ(port.lineSettings().parity, c.parity);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb) << c.baud;
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd) << c.baud;
        EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.cmspar) << c.baud;
        // The parity check follows the parity.
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 0) << c.baud;
        EXPECT_EQ(port.lineSettings().parityCheck, c.parity != 0);
    }
    EXPECT_EQ(port.setBaudRate(12345), -1);
    EXPECT_EQ(port.setDataCharacteristics(9, 0, 0), -1);
    EXPECT_EQ(kdBaudOf(pty.lineSettings()), 230400u);
    // Raw mode: no translation of CR or LF, no echo, no signals.
    const termios t = pty.lineSettings();
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST_F(SerialPortFixture, FlowControlModes)
{
    KdPtyPort pty(folder.path(), 8, nullptr);
    KcSerialPort port;
    port.open(8);
    ASSERT_TRUE(port.isOpen());

    ASSERT_EQ(port.setFlowControl(3, 17, 19), 0);
    termios t = pty.lineSettings();
    EXPECT_NE(t.c_iflag & IXON, 0u);
    EXPECT_NE(t.c_iflag & IXOFF, 0u);
    EXPECT_EQ(t.c_cc[VSTART], 17);
    EXPECT_EQ(t.c_cc[VSTOP], 19);

    ASSERT_EQ(port.setFlowControl(1, 0, 0), 0);
    t = pty.lineSettings();
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);

    // Mode 0 turns every handshake off.
    ASSERT_EQ(port.setFlowControl(0, 45, 45), 0);
    t = pty.lineSettings();
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
    const KcSerialLineSettings& s = port.lineSettings();
    EXPECT_FALSE(s.ctsOutFlow || s.dsrOutFlow || s.dtrHandshake || s.rtsHandshake || s.xonXoffIn
                 || s.xonXoffOut);
    EXPECT_EQ(s.xonChar, 45);
    // DSR/DTR handshaking does not exist on this platform.
    EXPECT_EQ(port.setFlowControl(2, 0, 0), -1);
}

// The echo is given all the time it needs (the device's thread may run late on a loaded
// machine); only the silences the test expects wait the short time-out, and the bytes read
// before one are already at the program's end of the line.
TEST_F(SerialPortFixture, ExchangesAndTimeouts)
{
    KdPtyPort pty(folder.path(), 9, std::make_shared<LineEcho>());
    KcSerialPort port;
    port.open(9);
    ASSERT_TRUE(port.isOpen());
    ASSERT_EQ(port.setTimeouts(kdAnswerBoundMs, kdAnswerBoundMs), 0);
    ASSERT_EQ(port.purge(), 0);

    EXPECT_EQ(port.write("hello\r"), 6);
    std::string line = "> ";
    EXPECT_EQ(port.readUntil(line, '\n'), 9);
    EXPECT_EQ(line, "> got:hello");
    EXPECT_EQ(pty.received(), "hello\r");

    // Nothing answers: a one-byte read waits 10 ms plus the read constant.
    ASSERT_EQ(port.setTimeouts(100, 100), 0);
    line.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.readUntil(line, '\n'), 0);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 100);
    EXPECT_LT(waited, 60000); // the time-outs end the read

    // Partial line then silence: 0, the bytes stay appended; terminator first: 0, nothing.
    ASSERT_TRUE(pty.deliver("ab"));
    EXPECT_EQ(port.readUntil(line, '\n'), 0);
    EXPECT_EQ(line, "ab");
    ASSERT_TRUE(pty.deliver("\n"));
    EXPECT_EQ(port.readUntil(line, '\n'), 0);
    EXPECT_EQ(line, "ab");

    ASSERT_TRUE(pty.deliver("xyz"));
    char buffer[8];
    EXPECT_EQ(port.read(buffer, 8), 3);
}

TEST_F(SerialPortFixture, ARequestDropsWhatCameInBeforeIt)
{
    KdPtyPort pty(folder.path(), 7, std::make_shared<LineEcho>());
    KcSerialPort port;
    EXPECT_EQ(port.discardInput(), -1);
    EXPECT_EQ(kdWriteRequest(port, "x\r"), -1);
    port.open(7);
    ASSERT_TRUE(port.isOpen());
    ASSERT_EQ(port.setTimeouts(kdAnswerBoundMs, kdAnswerBoundMs), 0);
    ASSERT_TRUE(pty.deliver("got:late\n"));
    EXPECT_EQ(kdWriteRequest(port, "own\r"), 4);
    std::string line;
    EXPECT_EQ(port.readUntil(line, '\n'), 7);
    EXPECT_EQ(line, "got:own");
    EXPECT_EQ(pty.received(), "own\r");
}

TEST_F(SerialPortFixture, AnEndlessLineIsCutOff)
{
    KdPtyPort pty(folder.path(), 6, nullptr);
    KcSerialPort port;
    port.open(6);
    ASSERT_TRUE(port.isOpen());
    ASSERT_EQ(port.setTimeouts(kdAnswerBoundMs, kdAnswerBoundMs), 0); // the line ends only by its length
    std::thread sender([&] { pty.send(std::string(KcSerialPort::maxLineLength + 100, 'z') + "\n"); });
    std::string line;
    EXPECT_EQ(port.readUntil(line, '\n'), 0);
    EXPECT_EQ(line.size(), KcSerialPort::maxLineLength);
    sender.join();
}
