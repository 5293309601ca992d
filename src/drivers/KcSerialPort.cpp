/*
 * Drives a serial line through termios in raw, non-blocking mode. Opening claims the device and
 * resets the recorded settings; the setters for speed, framing and flow control then change a copy
 * of that record, which apply writes to the line and stores only on success. Reads and writes wait
 * in poll against one deadline per call, computed from the byte count and the recorded time-out,
 * so time-outs must be set after opening. The clock is the shared instrument clock; the port
 * folder is shared by all ports and guarded by a mutex.
 */
#include "KcSerialPort.h"

#include "KdClock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Guards the folder string. The getter returns a copy, since a reference would be used after the
// lock is released.
std::mutex folderMutex;
std::string folder = "/dev/corvane";

// Returns 0 for a rate not in the table. apply refuses it, because speed 0 is B0 on Linux, which
// means hang up.
speed_t speedCode(unsigned baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

// The time-outs are measured, and the line waited for, on the instrument layer's clock, so
// that a test's clock can decide when a device has had its time to answer.

// Milliseconds left until the deadline, never negative, at most INT_MAX.
int remainingMs(KdClock& clock, std::int64_t deadline)
{
    const std::int64_t left = deadline - clock.nowMs();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// For 100 bytes and a constant of 500 ms the limit is 10 * 100 + 500 = 1500 ms from now. The
// unsigned long long factor keeps the product from wrapping in 32 bits.
std::int64_t deadlineFor(KdClock& clock, unsigned count, unsigned constantMs)
{
    return clock.nowMs() + static_cast<std::int64_t>(10ull * count + constantMs);
}

} // namespace

KcSerialPort::KcSerialPort() = default;

KcSerialPort::~KcSerialPort()
{
    if (isOpen())
        close();
}

void KcSerialPort::setPortFolder(const std::string& newFolder)
{
    std::lock_guard<std::mutex> lock(folderMutex);
    folder = newFolder;
}

std::string KcSerialPort::portFolder()
{
    std::lock_guard<std::mutex> lock(folderMutex);
    return folder;
}

std::string KcSerialPort::portPath(int port)
{
    return portFolder() + "/COM" + std::to_string(port);
}

void KcSerialPort::open(int port)
{
    // With a port already open, a number out of range leaves both that port and the failure text
    // untouched.
    if (port < 1 || port > 255) {
        if (!isOpen())
            m_openFailure = "COM" + std::to_string(port) + ": no such port number (1 to 255)";
        return;
    }
    if (isOpen())
        close();
    const std::string path = portPath(port);
    const std::string name = "COM" + std::to_string(port) + " (" + path + "): ";
    // O_NONBLOCK keeps the open from waiting for a carrier and later makes read and write return
    // EAGAIN instead of blocking. O_NOCTTY keeps the line from becoming the controlling terminal,
    // and O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        m_openFailure = name + (error == ENOENT ? std::string("no such port") : std::strerror(error));
        return;
    }
    termios tio{};
    // Exclusive use: a port another program holds is busy, as it would be elsewhere.
    if (!isatty(fd)) {
        m_openFailure = name + "not a serial port";
        ::close(fd);
        return;
    }
    // The lock turns away programs that also use flock; TIOCEXCL makes later ordinary opens fail.
    // Either call failing is reported as a port in use.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        m_openFailure = name + "in use by another program";
        ::close(fd);
        return;
    }
    if (tcgetattr(fd, &tio) != 0) {
        m_openFailure = name + std::strerror(errno);
        ::close(fd);
        return;
    }
    // Raw mode stops echo, line editing and character translation, so bytes pass unchanged. CLOCAL
    // ignores the modem's carrier line and CREAD enables the receiver. With VMIN and VTIME at 0 a
    // read returns at once, leaving all waiting to poll.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        m_openFailure = name + std::strerror(errno);
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_openFailure.clear();
    // Settings of an earlier port are dropped, time-outs included: both constants are 0 again
    // until setTimeouts is called.
    m_settings = KcSerialLineSettings();
    const speed_t speed = cfgetospeed(&tio);
    static const unsigned bauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400,
                                     57600, 115200, 230400, 460800, 921600};
    // Looks up the rate the line already has, so that a later setter such as setFlowControl
    // applies it again unchanged. A speed outside the table leaves the default of 9600.
    for (unsigned baud : bauds)
        if (speedCode(baud) == speed)
            m_settings.baudRate = baud;
}

int KcSerialPort::close()
{
    if (m_fd < 0)
        return 0;
    const int fd = m_fd;
    // Cleared before the system call, so the object counts as closed even when 0 is returned.
    m_fd = -1;
    // The descriptor is released whatever close reports (retrying it is unsafe).
    return ::close(fd) == 0 || errno == EINTR ? 1 : 0;
}

int KcSerialPort::purge()
{
    if (m_fd < 0)
        return -1;
    return tcflush(m_fd, TCIOFLUSH) == 0 ? 0 : -1;
}

int KcSerialPort::discardInput()
{
    if (m_fd < 0)
        return -1;
    return tcflush(m_fd, TCIFLUSH) == 0 ? 0 : -1;
}

// Starts from the line's current attributes and edits them in memory. An unsupported value returns
// before tcsetattr, leaving both the line and m_settings as they were.
int KcSerialPort::apply(const KcSerialLineSettings& s)
{
    if (m_fd < 0)
        return -1;
    termios tio{};
    if (tcgetattr(m_fd, &tio) != 0)
        return -1;
    const speed_t speed = speedCode(s.baudRate);
    if (speed == 0 || cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return -1;
    // Old framing and handshake bits are cleared first, since the cases below only add bits: going
    // from odd to even parity would otherwise leave PARODD set.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    switch (s.byteSize) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: return -1;
    }
    // One and a half stop bits do not exist here; two is the nearest longer frame.
    if (s.stopBits == 1 || s.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    else if (s.stopBits != 0)
        return -1;
    switch (s.parity) {
    case 0: break;
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is constant: PARODD set gives mark, PARODD clear gives space.
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: return -1;
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY);
    if (s.parityCheck)
        tio.c_iflag |= INPCK;
    // CRTSCTS covers both directions here, so either flag switches on both.
    if (s.ctsOutFlow || s.rtsHandshake)
        tio.c_cflag |= CRTSCTS;
    if (s.xonXoffOut)
        tio.c_iflag |= IXON;
    if (s.xonXoffIn)
        tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(m_fd, TCSANOW, &tio) != 0)
        return -1;
    m_settings = s;
    return 0;
}

int KcSerialPort::setBaudRate(unsigned baud)
{
    KcSerialLineSettings s = m_settings;
    s.baudRate = baud;
    return apply(s);
}

int KcSerialPort::setDataCharacteristics(unsigned char byteSize, unsigned char stopBits, unsigned char parity)
{
    KcSerialLineSettings s = m_settings;
    s.byteSize = byteSize;
    s.stopBits = stopBits;
    s.parity = parity;
    s.parityCheck = parity != 0;
    return apply(s);
}

int KcSerialPort::setFlowControl(int mode, char xon, char xoff)
{
    if (mode == 2)
        return -1;
    KcSerialLineSettings s = m_settings;
    s.xonChar = xon;
    s.xoffChar = xoff;
    // Each call starts from no handshaking, so changing from mode 1 to mode 3 does not leave
    // RTS/CTS on.
    s.ctsOutFlow = s.dsrOutFlow = s.dtrHandshake = s.rtsHandshake = false;
    s.xonXoffOut = s.xonXoffIn = false;
    if (mode == 1) {
        s.ctsOutFlow = true;
        s.rtsHandshake = true;
    } else if (mode == 3) {
        s.xonXoffOut = true;
        s.xonXoffIn = true;
    }
    const int result = apply(s);
    if (result == 0 && mode != 1 && mode != 3) {
        // DTR and RTS held inactive; a line without modem signals (a pseudo-terminal)
        // has nothing to hold.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(m_fd, TIOCMBIC, &lines);
    }
    return result;
}

int KcSerialPort::setChars(char eventChar, char errorChar, char eofChar)
{
    if (m_fd < 0)
        return -1;
    // Kept for the record: raw mode gives these characters no meaning of their own.
    m_settings.eventChar = eventChar;
    m_settings.errorChar = errorChar;
    m_settings.eofChar = eofChar;
    return 0;
}

int KcSerialPort::setTimeouts(unsigned readConstantMs, unsigned writeConstantMs)
{
    if (m_fd < 0)
        return -1;
    // Nothing is sent to the driver; the next read or write uses these values for its deadline.
    m_settings.readConstantMs = readConstantMs;
    m_settings.writeConstantMs = writeConstantMs;
    return 0;
}

int KcSerialPort::write(const std::string& text)
{
    if (m_fd < 0)
        return -1;
    if (text.size() > static_cast<std::size_t>(INT_MAX / 2))
        return -1;
    const unsigned length = static_cast<unsigned>(text.size());
    KdClock& clock = KdClock::instance();
    // One deadline covers the whole call, so partial writes and interrupted polls do not extend
    // it. When it passes, the count written so far is returned, which may be short.
    const std::int64_t deadline = deadlineFor(clock, length, m_settings.writeConstantMs);
    unsigned done = 0;
    while (done < length) {
        pollfd p{m_fd, POLLOUT, 0};
        const int ready = clock.pollMs(&p, 1, remainingMs(clock, deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ready == 0)
            break;
        if (p.revents & (POLLERR | POLLNVAL))
            return -1;
        const ssize_t n = ::write(m_fd, text.data() + done, length - done);
        if (n < 0) {
            // EAGAIN means the output buffer had no room after all; the loop polls again.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

int KcSerialPort::read(void* buffer, unsigned count)
{
    if (m_fd < 0 || (!buffer && count > 0) || count > static_cast<unsigned>(INT_MAX / 2))
        return -1;
    char* out = static_cast<char*>(buffer);
    KdClock& clock = KdClock::instance();
    const std::int64_t deadline = deadlineFor(clock, count, m_settings.readConstantMs);
    unsigned done = 0;
    while (done < count) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = clock.pollMs(&p, 1, remainingMs(clock, deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ready == 0)
            break;
        if (p.revents & POLLNVAL)
            return -1;
        const ssize_t n = ::read(m_fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        if (n == 0) {
            // Hung up with nothing to read: wait out the time-out rather than spin.
            if (p.revents & POLLHUP) {
                const int left = remainingMs(clock, deadline);
                // After a hang-up poll returns at once, so the loop pauses in steps of at most 10
                // ms: with 25 ms left it sleeps 10, 10 and 5.
                if (left > 0)
                    clock.sleepMs(std::min(left, 10));
                if (remainingMs(clock, deadline) == 0)
                    break;
            }
            continue;
        }
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

int KcSerialPort::readUntil(std::string& line, char terminator)
{
    const std::size_t start = line.size();
    for (;;) {
        if (line.size() - start >= maxLineLength)
            return 0;
        char byte = 0;
        // Each byte gets its own deadline: with a constant of 500 ms, 510 ms per byte. The
        // time-out therefore limits the gap between bytes, not the whole line.
        const int n = read(&byte, 1);
        if (n < 0)
            return -1;
        // Bytes appended before a time-out or an error stay in the line.
        if (n != 1)
            return 0;
        if (byte == terminator) {
            const std::size_t count = line.size() - start;
            return count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
        }
        line.push_back(byte);
    }
}
