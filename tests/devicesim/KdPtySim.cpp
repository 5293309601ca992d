/*
 * Puts simulated serial instruments behind pseudo-terminals that a program opens as COM ports.
 * KdPortFolder points KcSerialPort at a temporary folder, and KdPtyPort links a COM name there to
 * the slave side and serves the master side on its own thread. Bytes go from serve() to the
 * device, and the reply returns through send() unless it is being held back. KdLineClock asks
 * lineState() what a port is doing, so that a slow test machine is not taken for a silent
 * instrument.
 */
#include "KdPtySim.h"

#include "drivers/KcSerialPort.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ports standing, for the line clock's question whose line a descriptor is.
std::mutex standingMutex;
// The pointers are not owned. A port enters the list once it is fully set up and leaves it before
// it is taken down, both under standingMutex.
std::vector<KdPtyPort*> standing;

} // namespace

// Bytes after the last terminator stay in m_pending until a later call completes the line. The
// line settings passed are those read for the current batch of bytes.
std::string KdSerialLineSim::onBytes(const std::string& bytes, const termios& line)
{
    std::string out;
    m_pending += bytes;
    std::size_t end;
    while ((end = m_pending.find(m_terminator)) != std::string::npos) {
        const std::string request = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        out += onLine(request, line);
    }
    return out;
}

// A speed outside the list gives 0, which matches none of the simulated instruments' usual rates.
unsigned kdBaudOf(const termios& line)
{
    switch (cfgetospeed(&line)) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

// Works like poll(), but on a line whose device would answer it reports a time-out only after the
// line has stayed quiet long enough in real time. advance() is called just on a time-out, with the
// ms asked for and not the real time spent. Only the first descriptor decides which port is meant.
int KdLineClock::pollMs(pollfd* fds, nfds_t count, int ms)
{
    if (ms <= 0 || count == 0 || KdPtyPort::lineState(fds[0].fd) == KdPtyPort::LineState::Silent) {
        const int ready = ::poll(fds, count, ms);
        if (ready == 0)
            advance(ms);
        return ready;
    }
    // Short real-time slices: the device's work is looked at between them.
    constexpr int sliceMs = 10;
    // The quiet stretch lasts at least kdQuietLineMs, so even a 1 ms time-out leaves the device's
    // thread time to pick up the request.
    const auto quietNeeded = std::chrono::milliseconds(std::max(ms, kdQuietLineMs));
    const auto start = std::chrono::steady_clock::now();
    auto quietSince = start;
    for (;;) {
        const int ready = ::poll(fds, count, sliceMs);
        if (ready != 0)
            return ready;
        const auto now = std::chrono::steady_clock::now();
        switch (KdPtyPort::lineState(fds[0].fd)) {
        case KdPtyPort::LineState::Busy:
            // Work on the device side restarts the quiet stretch, so a reply still being made is
            // not cut off.
            quietSince = now;
            break;
        case KdPtyPort::LineState::Silent: {
            // Taken down, or its reply held back: its own time-out from here.
            const int late = ::poll(fds, count, ms);
            if (late == 0)
                advance(ms);
            return late;
        }
        case KdPtyPort::LineState::Quiet:
            break;
        }
        // The second limit counts from the start and ends the wait even if the device stays busy.
        if (now - quietSince >= quietNeeded || now - start >= std::chrono::milliseconds(kdAnswerBoundMs)) {
            advance(ms);
            return 0;
        }
    }
}

// If no folder can be made, m_path stays empty and that empty path is set as the port folder.
KdPortFolder::KdPortFolder()
{
    char pattern[] = "/tmp/corvane-ports-XXXXXX";
    if (mkdtemp(pattern))
        m_path = pattern;
    m_previous = KcSerialPort::portFolder();
    KcSerialPort::setPortFolder(m_path);
}

// rmdir removes only an empty folder, so the ports must be destroyed first to take their links
// away. A port declared after its folder gets this order by itself.
KdPortFolder::~KdPortFolder()
{
    KcSerialPort::setPortFolder(m_previous);
    if (!m_path.empty())
        rmdir(m_path.c_str());
}

// Each failure before the end closes what was opened and returns with m_master unset, so no thread
// runs and the port is not listed.
KdPtyPort::KdPtyPort(const std::string& folder, int comNumber, std::shared_ptr<KdSerialSimDevice> device)
    : m_device(std::move(device))
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master)) {
        ::close(master);
        return;
    }
    // Copied at once, because ptsname returns a buffer that a later call may overwrite.
    m_slavePath = ptsname(master);
    // Holding the slave open keeps the master from reporting a hang-up between users.
    m_slaveHold = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    m_link = folder + "/COM" + std::to_string(comNumber);
    if (m_slaveHold < 0 || symlink(m_slavePath.c_str(), m_link.c_str()) != 0) {
        if (m_slaveHold >= 0)
            ::close(m_slaveHold);
        m_slaveHold = -1;
        ::close(master);
        m_link.clear();
        return;
    }
    termios tio{};
    tcgetattr(m_slaveHold, &tio);
    // Raw mode turns off echo and CR/LF translation, which would otherwise change the bytes or
    // send replies back to the device.
    cfmakeraw(&tio);
    tcsetattr(m_slaveHold, TCSANOW, &tio);
    // The device side never blocks, so that a device still sending when the test ends
    // can be stopped.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The device number identifies the line later: a descriptor opened through the COM link has
    // the same st_rdev.
    struct stat slave{};
    if (fstat(m_slaveHold, &slave) == 0)
        m_slaveDevice = slave.st_rdev;
    // Must be set before the thread starts, since serve() polls it straight away.
    m_master = master;
    m_thread = std::thread([this] { serve(); });
    std::lock_guard<std::mutex> lock(standingMutex);
    standing.push_back(this);
}

KdPtyPort::~KdPtyPort()
{
    {
        std::lock_guard<std::mutex> lock(standingMutex);
        standing.erase(std::remove(standing.begin(), standing.end(), this), standing.end());
    }
    // serve() and send() both check this flag and wait at most 20 ms at a time in poll, so the
    // join does not hang on a full line. The descriptors are closed only after it.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (!m_link.empty())
        unlink(m_link.c_str());
    if (m_slaveHold >= 0)
        ::close(m_slaveHold);
    if (m_master >= 0)
        ::close(m_master);
}

termios KdPtyPort::lineSettings() const
{
    termios tio{};
    if (m_master >= 0)
        tcgetattr(m_master, &tio);
    return tio;
}

std::string KdPtyPort::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void KdPtyPort::clearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

void KdPtyPort::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (m_master >= 0 && done < bytes.size() && !m_stop) {
        // The master does not block, so a write may take only part of the bytes; done marks where
        // the next one goes on.
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        // The program's end is full: wait until it reads, or the port is taken down.
        pollfd p{m_master, POLLOUT, 0};
        poll(&p, 1, 20);
    }
}

// Sends bytes unasked and waits until they are in the slave's input queue. With 3 bytes already
// waiting and 4 sent, it succeeds at 7. The program must not read meanwhile, or the count may fall
// short and the result is false.
bool KdPtyPort::deliver(const std::string& bytes)
{
    if (m_slaveHold < 0)
        return false;
    int before = 0;
    if (ioctl(m_slaveHold, FIONREAD, &before) != 0)
        return false;
    send(bytes);
    const std::size_t wanted = static_cast<std::size_t>(before) + bytes.size();
    for (int wait = 0; wait < kdAnswerBoundMs / 5; ++wait) {
        int waiting = 0;
        if (ioctl(m_slaveHold, FIONREAD, &waiting) != 0)
            return false;
        if (waiting >= 0 && static_cast<std::size_t>(waiting) >= wanted)
            return true;
        poll(nullptr, 0, 5);
    }
    return false;
}

// Makes serve() keep the next non-empty reply instead of sending it. A reply still held from
// before is dropped.
void KdPtyPort::holdNextReply()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdNext = true;
    m_held.clear();
}

// Takes the held reply under the lock but delivers it outside, because deliver() can wait and
// serve() needs the same mutex. False means nothing was held or it did not arrive; it also cancels
// a hold not yet used.
bool KdPtyPort::releaseHeldReply()
{
    std::string held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.swap(m_held);
        m_holdNext = false;
    }
    return !held.empty() && deliver(held);
}

bool KdPtyPort::answering()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // While a hold is armed or a reply is kept back, the port counts as silent, so the
        // program's time-out runs its normal course.
        if (m_holdNext || !m_held.empty())
            return false;
    }
    return m_device && m_device->answersOn(lineSettings());
}

bool KdPtyPort::busy()
{
    // Covers bytes the thread has taken and is working on; the count below covers bytes still
    // waiting to be picked up.
    if (m_serving.load())
        return true;
    int unread = 0;
    return ioctl(m_master, FIONREAD, &unread) == 0 && unread > 0;
}

KdPtyPort::LineState KdPtyPort::lineState(int programFd)
{
    struct stat line{};
    if (fstat(programFd, &line) != 0 || !S_ISCHR(line.st_mode))
        return LineState::Silent;
    // Held through the whole search and the questions to the port, so that the port cannot be
    // destroyed meanwhile. A descriptor that belongs to no listed port counts as silent.
    std::lock_guard<std::mutex> lock(standingMutex);
    for (KdPtyPort* port : standing) {
        if (port->m_slaveDevice != 0 && port->m_slaveDevice == line.st_rdev) {
            if (!port->answering())
                return LineState::Silent;
            return port->busy() ? LineState::Busy : LineState::Quiet;
        }
    }
    return LineState::Silent;
}

void KdPtyPort::serve()
{
    char buffer[512];
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        const int ready = poll(&p, 1, 20);
        if (ready <= 0)
            continue;
        if (!(p.revents & POLLIN)) {
            poll(nullptr, 0, 5);
            continue;
        }
        // Busy from before the read until the answer is written: the bytes are never out of
        // the line's queue without the device's work being seen.
        m_serving = true;
        // Clears the flag on each way out of this loop pass, including the continue statements
        // below.
        struct Served
        {
            std::atomic<bool>& serving;
            ~Served() { serving = false; }
        } served{m_serving};
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            poll(nullptr, 0, 5);
            continue;
        }
        const std::string bytes(buffer, static_cast<std::size_t>(n));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received += bytes;
        }
        if (!m_device)
            continue;
        const std::string reply = m_device->serve(bytes, lineSettings());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // An empty reply does not use up the hold, so a request sent in several pieces still
            // has its real answer held.
            if (m_holdNext && !reply.empty()) {
                m_holdNext = false;
                m_held = reply;
                continue;
            }
        }
        send(reply);
    }
}

// Replies to the same request text queue up and are used in the order they were added.
void KdSerialScriptSim::script(const std::string& request, const std::string& reply, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < times; ++i)
        m_scripted[request].push_back(reply);
}

std::vector<std::string> KdSerialScriptSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void KdSerialScriptSim::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

// The lock stays held while answer() runs, so an override must not call script(), requests() or
// clearRequests().
std::string KdSerialScriptSim::onLine(const std::string& line, const termios&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(line);
    auto it = m_scripted.find(line);
    if (it != m_scripted.end() && !it->second.empty()) {
        const std::string reply = it->second.front();
        it->second.erase(it->second.begin());
        return reply == "<silent>" ? std::string() : reply + m_suffix;
    }
    const std::string reply = answer(line);
    // A derived class can also return "<silent>" to leave a command unanswered; an empty string
    // would still send the suffix.
    return reply == "<silent>" ? std::string() : reply + m_suffix;
}

