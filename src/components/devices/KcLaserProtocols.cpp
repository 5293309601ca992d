/*
 * Talks to two kinds of laser over a serial port, one command and one reply at a time. The Fianium
 * side sends each question through query, keeps the enabled and emitting flags and a stored level,
 * and uses them to decide whether a command goes out at all. Its open must come first, since it
 * fills in the level range and the enabled flag that setLevel and setEmission check. The Quantum
 * side keeps no state and accepts any non-empty reply as success.
 */
#include "KcLaserProtocols.h"

#include "drivers/KcSerialPort.h"
#include "drivers/KdClock.h"
#include "drivers/KdRequest.h"
#include "drivers/KdWireFormat.h"
#include "util/KLog.h"

#include <climits>

int configureLaserPort(KcSerialPort& port)
{
    // The bitwise OR does not stop at a failure as || would, so all four settings are attempted
    // and the sum is 0 only if each one succeeded.
    return port.setBaudRate(19200) | port.setDataCharacteristics(8, 0, 0) | port.setFlowControl(0, 45, 45)
        | port.setTimeouts(2000, 2000);
}

namespace {

// The integer after the first separator (the whole reply when there is none).
void readNumberAfter(const std::string& reply, char separator, int& value)
{
    // For example "s100" with separator 's' gives the text "100".
    const std::size_t at = reply.find(separator);
    const std::string text = at == std::string::npos ? reply : reply.substr(at + 1);
    kdParseInt(text, &value);
}

} // namespace

struct KcLaserFianiumProtocol::Private
{
    KcSerialPort port;
    int lowest = 0;
    int highest = 0;
    bool enabled = false;
    int level = 0;
    bool emitting = false;
};

KcLaserFianiumProtocol::KcLaserFianiumProtocol()
    : d(new Private)
{
}

KcLaserFianiumProtocol::~KcLaserFianiumProtocol()
{
    // The level goes to 0 before the emission is switched off. On a laser that is not enabled
    // setEmission returns -3 at once, so there the level command is the only one sent.
    if (d->port.isOpen()) {
        setLevel(0, true);
        setEmission(false);
        d->port.close();
    }
}

bool KcLaserFianiumProtocol::isEmitting() const
{
    return d->emitting;
}

int KcLaserFianiumProtocol::storedLevel() const
{
    return d->level;
}

int KcLaserFianiumProtocol::query(const std::string& command, std::string& reply)
{
    reply.clear();
    if (kdWriteRequest(d->port, command) <= 0)
        return -1;
    if (d->port.readUntil(reply, '\n') > 0)
        return 0;
    // A late reply must not be taken for the answer to the next command.
    d->port.purge();
    return -1;
}

int KcLaserFianiumProtocol::open(int port)
{
    d->port.open(port);
    if (!d->port.isOpen())
        KLOG_FAILURE(QStringLiteral("Cannot open the laser's serial port ")
                     + QString::fromStdString(d->port.openFailure()));
    int result = configureLaserPort(d->port);
    if (result == 0) {
        std::string reply;
        if (query("x=2\r", reply) != 0 || reply != "x2")
            result = -1;
        else
            result = getLevelRange(d->lowest, d->highest);
    }
    // Asked even after a failed setup, and needed before setEmission, which refuses to act while
    // the flag is false. If the question fails the flag keeps its earlier value, initially false.
    queryEnabled(d->enabled);
    if (result != 0)
        return result;
    if (d->enabled)
        result = setEmission(false);
    // On an enabled laser that is dark, getLevel returns the stored level, so after a first open
    // it is simply 0; otherwise the laser is asked.
    return result | getLevel(d->level);
}

int KcLaserFianiumProtocol::isEnabled(bool& enabled)
{
    enabled = d->enabled;
    return 0;
}

int KcLaserFianiumProtocol::queryEnabled(bool& enabled)
{
    std::string reply;
    if (query("enable?\r", reply) != 0)
        return -1;
    if (reply == "1")
        enabled = true;
    else if (reply == "0")
        enabled = false;
    else
        return -1;
    return 0;
}

int KcLaserFianiumProtocol::getEmission(bool& on)
{
    std::string reply;
    if (query("e?\r", reply) != 0)
        return -1;
    if (reply == "e0" || reply == "e1")
        on = false;
    else if (reply == "e2")
        on = true;
    else
        return -1;
    return 0;
}

int KcLaserFianiumProtocol::getLevelRange(int& lowest, int& highest)
{
    lowest = 0;
    std::string reply;
    if (query("s?\r", reply) != 0)
        return -1;
    readNumberAfter(reply, 's', highest);
    return 0;
}

int KcLaserFianiumProtocol::getLevel(int& level)
{
    // While an enabled laser is dark, the level that counts is the one setEmission will apply
    // later, so the stored value is returned without any exchange.
    if (d->enabled && !d->emitting) {
        level = d->level;
        return 0;
    }
    std::string reply;
    const int result = query("q?\r", reply);
    readNumberAfter(reply, ',', level);
    return result;
}

int KcLaserFianiumProtocol::getWarmUpTime(int& seconds)
{
    std::string reply;
    if (query("o?\r", reply) != 0)
        return -1;
    int value = 0;
    readNumberAfter(reply, 'o', value);
    // Integer division drops the remainder: a reply of "o17" gives 17 / 5 = 3.
    seconds = value / 5;
    return 0;
}

int KcLaserFianiumProtocol::setLevel(int level, bool store)
{
    if (level < d->lowest || level > d->highest)
        return -2;
    int result = 0;
    // While an enabled laser is dark nothing is sent; with store set the level is kept for the
    // next setEmission(true), and without it the call only checks the range.
    const bool send = d->emitting || !d->enabled;
    if (send) {
        std::string reply;
        result = query("q=" + std::to_string(level) + "\r", reply);
        if (result == 0 && reply == "q?")
            result = -1;
    }
    // The stored level is one the laser took (or, while it is off, one to give it later).
    if ((d->emitting || store) && result == 0)
        d->level = level;
    return result;
}

int KcLaserFianiumProtocol::setEmission(bool on)
{
    if (!d->enabled)
        return -3;
    std::string reply;
    if (on) {
        const int result = query("e=2\r", reply);
        if (result != 0)
            return result;
        if (reply == "e2") {
            // Must be set before the loop, because setLevel sends nothing to an enabled laser that
            // is not emitting.
            d->emitting = true;
            int last = -1;
            // Up to 30 tries, each after a 100 ms pause, so about 3 s plus the exchanges. If all
            // of them fail the last error is returned, but the emission stays on and the flag
            // stays true.
            for (int i = 0; i < levelRetries; ++i) {
                kdSleepMs(levelRetryPauseMs);
                last = setLevel(d->level, false);
                if (last == 0)
                    return 0;
            }
            return last;
        }
        if (reply == "Laser not ready") {
            // One more line is read and dropped after this refusal, so that it can't be taken for
            // the answer to the next command.
            std::string discarded;
            d->port.readUntil(discarded, '\n');
        }
        return -1;
    }
    if (query("e=0\r", reply) != 0 || reply != "e0")
        return -1;
    d->emitting = false;
    return 0;
}

// ---------------------------------------------------------------------------
KcLaserQuantumProtocol::KcLaserQuantumProtocol()
    : m_port(new KcSerialPort)
{
}

KcLaserQuantumProtocol::~KcLaserQuantumProtocol()
{
    delete m_port;
}

int KcLaserQuantumProtocol::open(int port)
{
    m_port->open(port);
    if (!m_port->isOpen())
        KLOG_FAILURE(QStringLiteral("Cannot open the laser's serial port ")
                     + QString::fromStdString(m_port->openFailure()));
    return configureLaserPort(*m_port);
}

int KcLaserQuantumProtocol::setEmission(bool on)
{
    if (kdWriteRequest(*m_port, on ? "ON\r" : "OFF\r") <= 0)
        return -1;
    std::string reply;
    // The text of the reply is not examined, so 0 means that the laser answered, not that it
    // confirmed the new state.
    return m_port->readUntil(reply, '\n') < 0 ? -1 : (reply.empty() ? -1 : 0);
}
