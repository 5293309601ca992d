#ifndef KDPTYSIM_H
#define KDPTYSIM_H

#include "drivers/KdClock.h"

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One simulated instrument on a serial line: it receives the bytes the program wrote
// (in whatever chunks they arrive) with the line settings the program set, and
// returns the bytes it answers.
class KdSerialSimDevice
{
public:
    virtual ~KdSerialSimDevice() = default;
    virtual std::string onBytes(const std::string& bytes, const termios& line) = 0;
    // A port's call of onBytes, under the device's serving lock.
    std::string serve(const std::string& bytes, const termios& line)
    {
        std::lock_guard<std::mutex> lock(m_serving);
        return onBytes(bytes, line);
    }
    // A test's look at or change of the simulated state (the public fields of a device) once a
    // port serves the device: made under the serving lock, so that it is ordered with the port's
    // thread, which reads and sets those fields while it answers. Gives what access gives.
    template <typename Access>
    auto withState(Access access)
    {
        std::lock_guard<std::mutex> lock(m_serving);
        return access();
    }
    // Whether a program waiting on the line now gets more bytes from the device: its answer
    // to what it was sent at these settings. A device that answers only at its own rate, or
    // that has said all it will say, tells so here; a line clock then gives the line its own
    // time-out (KdLineClock). Under the serving lock.
    bool answersOn(const termios& line)
    {
        std::lock_guard<std::mutex> lock(m_serving);
        return answers(line);
    }

protected:
    virtual bool answers(const termios& line)
    {
        (void)line;
        return true;
    }

private:
    std::mutex m_serving;
};

// Base for line-oriented instruments: collects bytes up to a terminator and answers
// each complete line.
class KdSerialLineSim : public KdSerialSimDevice
{
public:
    explicit KdSerialLineSim(char terminator) : m_terminator(terminator) {}
    std::string onBytes(const std::string& bytes, const termios& line) override;

protected:
    virtual std::string onLine(const std::string& line, const termios& settings) = 0;

private:
    char m_terminator;
    std::string m_pending;
};

// A line instrument whose requests are recorded and whose replies can be scripted per
// request (exact text), once each. Every reply, scripted or not, gets the suffix;
// "<silent>" answers nothing.
class KdSerialScriptSim : public KdSerialLineSim
{
public:
    explicit KdSerialScriptSim(char terminator, std::string replySuffix = std::string())
        : KdSerialLineSim(terminator), m_suffix(std::move(replySuffix))
    {
    }
    void script(const std::string& request, const std::string& reply, int times = 1);
    std::vector<std::string> requests() const;
    void clearRequests();

protected:
    std::string onLine(const std::string& line, const termios& settings) override;
    virtual std::string answer(const std::string& request) = 0;
    mutable std::mutex m_mutex;

private:
    std::string m_suffix;
    std::vector<std::string> m_requests;
    std::map<std::string, std::vector<std::string>> m_scripted;
};

// How long, in real time, a simulated instrument is given for what must happen on its line (its
// answer, bytes sent reaching the program's end): this only ends a wait that would otherwise
// hang, so a loaded machine never runs out of it (the tests' generous wait).
constexpr int kdAnswerBoundMs = 120000;
// How long, in real time, a device with nothing left to do must stay so before a line waiting
// on it times out: covers the kernel's own hand-over of bytes between the two ends of a
// pseudo-terminal, which neither end can see.
constexpr int kdQuietLineMs = 1000;

// Virtual time for instruments on pseudo-terminals: a simulated device answers in none of it,
// however late a loaded machine lets its thread run. A line whose device answers (see
// KdPtyPort::answering) is waited for in real time up to kdAnswerBoundMs while the device has
// something to do (bytes it has not read, a request it is answering); once it has had nothing
// to do for the line's own time-out, and at least kdQuietLineMs, it has said all it will say
// (a short or wrong reply). A line that gets no answer at all (no device, a rate the device
// does not hear, a reply held back, a device that said all it will say) waits its own time-out
// in real time. Either way, when nothing came, the time-out has passed and the clock moves on
// by it.
class KdLineClock : public KdVirtualClock
{
public:
    int pollMs(pollfd* fds, nfds_t count, int ms) override;
};

// Baud rate of a line in bits per second (0 when unknown).
unsigned kdBaudOf(const termios& line);

// A temporary port folder installed as the serial port folder for its lifetime.
class KdPortFolder
{
public:
    KdPortFolder();
    ~KdPortFolder();
    KdPortFolder(const KdPortFolder&) = delete;
    KdPortFolder& operator=(const KdPortFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_previous;
};

// A pseudo-terminal whose slave is linked as COM<N> in a folder, served by a simulated
// device on its own thread (a null device receives and never answers).
class KdPtyPort
{
public:
    KdPtyPort(const std::string& folder, int comNumber, std::shared_ptr<KdSerialSimDevice> device);
    ~KdPtyPort();
    KdPtyPort(const KdPtyPort&) = delete;
    KdPtyPort& operator=(const KdPtyPort&) = delete;

    bool ok() const { return m_master >= 0; }
    // The line settings the program gave the port.
    termios lineSettings() const;
    // Every byte received so far.
    std::string received() const;
    void clearReceived();
    // Sends bytes to the program as if the device had written them.
    void send(const std::string& bytes);
    // Sends bytes and waits (in real time, bounded by kdAnswerBoundMs) until they wait at the
    // program's end of the line, so that they are there before the program's next request.
    // False when they did not get there.
    bool deliver(const std::string& bytes);
    // The next reply the device gives is kept back, as from an instrument that answers
    // only after the program stopped waiting; releaseHeldReply delivers it.
    void holdNextReply();
    bool releaseHeldReply();
    const std::string& slavePath() const { return m_slavePath; }
    // Whether the program waiting on this line gets bytes from the device: a device that
    // answers at the line's settings (KdSerialSimDevice::answersOn), and no reply held back.
    bool answering();
    // Whether the device has something to do: bytes the program sent that it has not read, or
    // a request it is reading or answering.
    bool busy();
    // What the line the program's descriptor is open on does now.
    enum class LineState { Silent, Busy, Quiet };
    static LineState lineState(int programFd);

private:
    void serve();

    int m_master = -1;
    int m_slaveHold = -1;
    dev_t m_slaveDevice = 0;
    std::string m_slavePath;
    std::string m_link;
    std::shared_ptr<KdSerialSimDevice> m_device;
    mutable std::mutex m_mutex;
    std::string m_received;
    bool m_holdNext = false;
    std::string m_held;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_serving{false};
    std::thread m_thread;
};

#endif // KDPTYSIM_H
