/*
 * Turns motor, trigger, line and counter operations into command words for the transport, and the
 * replies into values and result codes. Opening reads the motor count, a pair of scale terms per
 * motor and the time scale. Conversions and local index checks work from that data, so they give
 * -9 until it has been read. Phase detection and homing raise the port's shared read time-out for
 * their own exchange and put it back. No lock is taken here, so calls must not overlap.
 */
#include "KcLightbayProtocol.h"

#include "KcLightbayTransport.h"
#include "drivers/KdWireFormat.h"

#include <cmath>
#include <sstream>

namespace {

// The normal values equal the 500 ms the transport sets on opening, so restoring them returns the
// port to its opened state.
constexpr unsigned normalReadMs = 500;
constexpr unsigned normalWriteMs = 500;
constexpr unsigned phaseReadMs = 5000;
constexpr unsigned homingReadMs = 30000;
constexpr int phaseTries = 3;

// The leading blank lets arguments be chained: "mpos" + arg(2) + arg(-150) gives "mpos 2 -150".
std::string arg(long long v)
{
    return " " + std::to_string(v);
}

// The first two blank-separated integers of a payload; each is 0 when it cannot be read.
void parseTwoInts(const std::string& payload, int* first, int* second)
{
    std::istringstream in(payload);
    std::string a, b;
    in >> a >> b;
    int x = 0, y = 0;
    if (!kdParseInt(a, &x))
        x = 0;
    if (!kdParseInt(b, &y))
        y = 0;
    if (first)
        *first = x;
    if (second)
        *second = y;
}

// A refusal says only that the unit declined, so the caller names what was declined; time-outs and
// communication failures pass through unchanged.
int refusalAs(int result, int code)
{
    return result == -3 ? code : result;
}

} // namespace

KcLightbayProtocol::KcLightbayProtocol(KdFtdiBackend* backend)
    : m_transport(new KcLightbayTransport(backend))
{
}

KcLightbayProtocol::~KcLightbayProtocol()
{
    close();
    delete m_transport;
}

int KcLightbayProtocol::open(const QString& serial)
{
    // Success is judged by the port being open, not by the returned code, so a line setting that
    // failed does not end the opening here.
    m_transport->open(serial.toStdString());
    if (!m_transport->isOpen())
        return -1;
    return readMotorSetup();
}

int KcLightbayProtocol::close()
{
    m_transport->close();
    // With the count back at 0 no motor index is valid until the next setup, so the emptied scale
    // arrays are not indexed.
    m_timeScale = 100;
    m_motorCount = 0;
    m_numerators.clear();
    m_denominators.clear();
    return 0;
}

int KcLightbayProtocol::read(const std::string& command, std::string* payload)
{
    // The transport appends to the payload, so text left from an earlier exchange has to go first.
    payload->clear();
    return m_transport->exchange(command, payload);
}

// The value is written only after a successful exchange; a payload that is no integer then gives 0
// with result 0.
int KcLightbayProtocol::readInt(const std::string& command, int* value, int base)
{
    std::string payload;
    const int result = read(command, &payload);
    if (result == 0 && value) {
        int v = 0;
        if (!kdParseInt(payload, &v, base))
            v = 0;
        *value = v;
    }
    return result;
}

int KcLightbayProtocol::readMotorSetup()
{
    std::string payload;
    if (read("mnum", &payload) == 0) {
        int count = 0;
        if (!kdParseInt(payload, &count))
            count = 0;
        // A count no unit has is treated as no motors rather than sizing arrays from it.
        m_motorCount = (count >= 0 && count <= maxMotorCount) ? count : 0;
    }
    // Both terms start at 1, one step per motor unit, and a motor whose scale exchange fails keeps
    // them.
    if (m_motorCount > 0) {
        m_numerators.assign(static_cast<std::size_t>(m_motorCount), 1);
        m_denominators.assign(static_cast<std::size_t>(m_motorCount), 1);
    }
    for (int i = 0; i < m_motorCount; ++i) {
        std::string scale;
        if (read("mscale" + arg(i), &scale) == 0) {
            std::istringstream in(scale);
            std::string a, b;
            in >> a >> b;
            kdParseInt(a, &m_numerators[static_cast<std::size_t>(i)]);
            kdParseInt(b, &m_denominators[static_cast<std::size_t>(i)]);
        }
    }
    // The result is that of this exchange alone, so 0 does not prove that motors were found;
    // motorCount() tells that.
    const int result = read("tscale", &payload);
    if (result == 0)
        kdParseInt(payload, &m_timeScale);
    return result;
}

// With numerator 2 and denominator 5, a value of 3.0 becomes 3.0 / 2 * 5 = 7.5 and is rounded to 8
// steps. Converting 8 back gives 3.2, so a position read back can differ from the one requested by
// up to half a step.
int KcLightbayProtocol::valueToSteps(int m, double value, int* steps) const
{
    if (!validMotor(m))
        return -9;
    const double numerator = m_numerators[static_cast<std::size_t>(m)];
    const double denominator = m_denominators[static_cast<std::size_t>(m)];
    if (numerator == 0.0 || denominator == 0.0)
        return -1;
    return kdRoundHalfUp(value / numerator * denominator, steps) ? 0 : -1;
}

int KcLightbayProtocol::stepsToValue(int m, int steps, double* value) const
{
    if (!validMotor(m))
        return -9;
    const double numerator = m_numerators[static_cast<std::size_t>(m)];
    const double denominator = m_denominators[static_cast<std::size_t>(m)];
    // Both terms are checked in both directions, so a motor with a zero term can be neither read
    // nor moved in motor units.
    if (numerator == 0.0 || denominator == 0.0)
        return -1;
    if (value)
        *value = steps / denominator * numerator;
    return 0;
}

int KcLightbayProtocol::clearMotor(int m)
{
    if (!validMotor(m))
        return -9;
    return m_transport->writeCommand("mclr" + arg(m));
}

// The flags arrive as hexadecimal text. The index is not checked here; a refusal by the unit is
// what becomes -9.
int KcLightbayProtocol::getMotorState(int m, int* flags)
{
    return refusalAs(readInt("mstate" + arg(m), flags, 16), -9);
}

int KcLightbayProtocol::enableBridge(int m, bool on)
{
    return refusalAs(m_transport->writeCommand("mbren" + arg(m) + arg(on ? 1 : 0)), -5);
}

// Any failure is tried again, up to three times, and the last result counts. Read time-outs alone
// can thus hold the caller for 15 s.
int KcLightbayProtocol::detectPhase(int m)
{
    m_transport->setTimeouts(phaseReadMs, normalWriteMs);
    int result = -1;
    for (int i = 0; i < phaseTries; ++i) {
        result = m_transport->writeCommand("mphase" + arg(m));
        if (result == 0)
            break;
    }
    m_transport->setTimeouts(normalReadMs, normalWriteMs);
    return refusalAs(result, -7);
}

int KcLightbayProtocol::homeMotor(int m)
{
    m_transport->setTimeouts(homingReadMs, normalWriteMs);
    const int result = m_transport->writeCommand("mhome" + arg(m));
    // Restored before the result is looked at, so a failed homing does not leave later exchanges
    // waiting 30 s for a missing reply.
    m_transport->setTimeouts(normalReadMs, normalWriteMs);
    return refusalAs(result, -6);
}

// Runs only the steps whose flag is missing, in the order bridge, phase, homing, and stops at the
// first failure. Flags of 0x03 lead straight to homing; 0x07 sends nothing further. The flags are
// read once and not checked again afterwards.
int KcLightbayProtocol::initializeMotor(int m)
{
    int flags = 0;
    int result = getMotorState(m, &flags);
    if (result != 0)
        return result;
    if (!(flags & 0x01) && (result = enableBridge(m, true)) != 0)
        return result;
    if (!(flags & 0x02) && (result = detectPhase(m)) != 0)
        return result;
    if (!(flags & 0x04))
        return homeMotor(m);
    return 0;
}

int KcLightbayProtocol::getMotorStatus(int m, bool* arrived)
{
    int flags = 0;
    const int result = getMotorState(m, &flags);
    if (result != 0)
        return result;
    // Written before the checks below, so the caller learns it even with an error code: flags 0x0B
    // give arrived = true and -6. When several conditions hold, the first check decides the code.
    if (arrived)
        *arrived = (flags & 0x08) != 0;
    if (!(flags & 0x01))
        return -5;
    if (!(flags & 0x02))
        return -7;
    if (!(flags & 0x04))
        return -6;
    if (flags & 0x30)
        return -8;
    return 0;
}

// The index is checked before anything is sent, and the output stays untouched unless both the
// exchange and the conversion succeed.
int KcLightbayProtocol::readMotorValue(const std::string& word, int m, double* value)
{
    if (!validMotor(m))
        return -9;
    int steps = 0;
    const int result = readInt(word + arg(m), &steps);
    if (result != 0)
        return result;
    double converted = 0.0;
    const int conversion = stepsToValue(m, steps, &converted);
    if (conversion == 0 && value)
        *value = converted;
    return conversion;
}

int KcLightbayProtocol::getMotorPosition(int m, double* value)
{
    return readMotorValue("mpos", m, value);
}

int KcLightbayProtocol::setMotorPosition(int m, double value)
{
    if (!validMotor(m))
        return -9;
    int steps = 0;
    const int conversion = valueToSteps(m, value, &steps);
    if (conversion != 0)
        return conversion;
    // The same word reads and sets; the transport's "r" or "w" prefix tells them apart, as in
    // ":rmpos 0" and ":wmpos 0 8".
    return m_transport->writeCommand("mpos" + arg(m) + arg(steps));
}

int KcLightbayProtocol::getTrajectory(int m, double* value)
{
    return readMotorValue("mtraj", m, value);
}

int KcLightbayProtocol::setTrajectoryPoint(int m, double value, double seconds)
{
    if (!validMotor(m))
        return -9;
    int steps = 0;
    const int conversion = valueToSteps(m, value, &steps);
    if (conversion != 0)
        return conversion;
    // The time goes out in microseconds: 0.25 s is sent as 250000, and 1e9 s or more gives -1.
    const double micros = seconds * 1000000.0;
    // The unit reads a plain integer; a time that has no such form is not sent.
    if (!std::isfinite(micros) || std::fabs(micros) >= 1e15)
        return -1;
    return m_transport->writeCommand("mtraj" + arg(m) + arg(steps) + " " + kdFormatFixed(micros, 0));
}

int KcLightbayProtocol::getMotorTrigger(int m, bool* on)
{
    if (!validMotor(m))
        return -9;
    int value = 0;
    const int result = readInt("mtrig" + arg(m), &value);
    if (result == 0 && on)
        *on = value != 0;
    return result;
}

int KcLightbayProtocol::setMotorTrigger(int m, bool on)
{
    if (!validMotor(m))
        return -9;
    // The stack setting follows only once the trigger setting is accepted; if the second command
    // fails, the first has already taken effect.
    const int result = m_transport->writeCommand("mtrig" + arg(m) + arg(on ? 1 : 0));
    if (result != 0)
        return result;
    return m_transport->writeCommand("mstack" + arg(m) + arg(on ? 1 : 0));
}

// The number of lines is not known here, so the index goes out unchecked and a refusal stays -3.
int KcLightbayProtocol::getGpio(int line, bool* set)
{
    int value = 0;
    const int result = readInt("gpio" + arg(line), &value);
    if (result == 0 && set)
        *set = value != 0;
    return result;
}

int KcLightbayProtocol::setGpio(int line, bool set)
{
    return m_transport->writeCommand("gpio" + arg(line) + arg(set ? 1 : 0));
}

int KcLightbayProtocol::getPulseCount(int counter, int* count)
{
    return readInt("pcnt" + arg(counter), count);
}

int KcLightbayProtocol::setPulseCount(int counter, int count)
{
    return m_transport->writeCommand("pcnt" + arg(counter) + arg(count));
}

int KcLightbayProtocol::getPulseCountRange(int counter, int* first, int* second)
{
    std::string payload;
    const int result = read("pcntr" + arg(counter), &payload);
    if (result == 0)
        parseTwoInts(payload, first, second);
    return result;
}

int KcLightbayProtocol::getSerialNumber(QString* serial)
{
    std::string payload;
    const int result = read("sern", &payload);
    if (result == 0 && serial)
        *serial = QString::fromStdString(payload);
    return result;
}
