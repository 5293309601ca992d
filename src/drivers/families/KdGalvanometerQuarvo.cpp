/*
 * Drives a mirror controller by trading one text request for one text reply. Commands go straight
 * to exchange, numeric queries reach it through queryInts, and positions and sizes pass through
 * toCounts or toPhysical on the way. open must come first: it sets up the line and reads the axis
 * count and scales, and on a new object validAxis rejects each axis until then. Results are 0 for
 * done, -1 for refused or failed, -2 when nothing was written or read, and -3 for an unknown
 * status character.
 */
#include "KdGalvanometerQuarvo.h"

#include "drivers/KcFtdiPort.h"
#include "drivers/KdRequest.h"
#include "drivers/KdWireFormat.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// For example, "mpos" with {0, 120} gives "mpos 0 120".
std::string withArgs(const std::string& word, std::initializer_list<int> args)
{
    std::string text = word;
    for (int arg : args)
        text += " " + std::to_string(arg);
    return text;
}

// Up to count integers separated by blanks, as "%d %d" reads them; unread ones stay 0.
void parseInts(const std::string& text, int* values, int count)
{
    // strtol skips leading blanks, so the cursor can stay right behind the previous number: "12
    // -7" gives 12, then -7.
    const char* cursor = text.c_str();
    for (int i = 0; i < count; ++i) {
        values[i] = 0;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(cursor, &end, 10);
        // No digits, or a number that does not fit an int, ends the parse: this value is left at 0
        // and the ones after it keep what the caller put there.
        if (end == cursor || errno == ERANGE || value < INT_MIN || value > INT_MAX)
            return;
        values[i] = static_cast<int>(value);
        cursor = end;
    }
}

} // namespace

KdGalvanometerQuarvo::KdGalvanometerQuarvo(const std::string& serial) : m_serial(serial), m_port(new KcFtdiPort)
{
}

// Defined here because the header only forward-declares KcFtdiPort, and unique_ptr needs the
// complete type to delete it.
KdGalvanometerQuarvo::~KdGalvanometerQuarvo()
{
    if (m_port->isOpen())
        m_port->close();
}

int KdGalvanometerQuarvo::exchange(bool query, const std::string& text, std::string* answer)
{
    // A query "mpos 0" goes out as ":rmpos 0" and CR, a command "start" as ":wstart" and CR.
    const std::string request = std::string(":") + (query ? "r" : "w") + text + "\r";
    const int written = kdWriteRequest(*m_port, request);
    if (written == 0)
        return -2;
    if (written != static_cast<int>(request.size()))
        return -1;
    std::string reply;
    const int read = m_port->readUntil(reply, '\r');
    if (read == 0)
        return -2;
    if (read < 0)
        return -1;
    // A reply is ":" and a status character at least.
    if (reply.size() < 2 || reply[0] != ':')
        return -1;
    // The length check above keeps substr(2) in bounds; a reply of just ":=" gives an empty
    // answer.
    if (answer)
        *answer = reply.substr(2);
    switch (reply[1]) {
    case '=':
        return 0;
    case '!':
        return -1;
    default:
        return -3;
    }
}

int KdGalvanometerQuarvo::queryInts(const std::string& text, int* values, int count)
{
    std::string answer;
    const int result = exchange(true, text, &answer);
    if (result == 0)
        parseInts(answer, values, count);
    return result;
}

int KdGalvanometerQuarvo::queryInt(const std::string& word, int* value)
{
    // A local takes the number, so the caller's value changes only on success and may be null.
    int read = 0;
    const int result = queryInts(word, &read, 1);
    if (result == 0 && value)
        *value = read;
    return result;
}

bool KdGalvanometerQuarvo::toCounts(int axis, double value, int* counts) const
{
    // Inverse of toPhysical: with numerator 1 and denominator 1000, 0.5 becomes 500 counts. A zero
    // numerator would mean dividing by zero, and a zero denominator would turn each finite value
    // into 0 counts.
    if (m_numerator[axis] == 0 || m_denominator[axis] == 0)
        return false;
    return kdRoundHalfUp(value / m_numerator[axis] * m_denominator[axis], counts);
}

bool KdGalvanometerQuarvo::toPhysical(int axis, int counts, double* value) const
{
    // The counts are made double before the multiplication, so a large product does not overflow
    // an int.
    if (m_denominator[axis] == 0)
        return false;
    *value = static_cast<double>(counts) * m_numerator[axis] / m_denominator[axis];
    return true;
}

int KdGalvanometerQuarvo::open()
{
    // Whether this worked is judged by isOpen, not by the returned code.
    m_port->openBySerialNumber(m_serial);
    if (!m_port->isOpen())
        return -1;
    // The line has to be set up before readAxisTable sends the first request. The 13 passed to
    // setChars is CR, the character that ends a reply.
    m_port->setBaudRate(921600);
    m_port->setDataCharacteristics(8, 0, 0);
    m_port->setChars(13, 1, 0, 0);
    m_port->setFlowControl(0, 0, 0);
    m_port->setTimeouts(1000, 1000);
    return readAxisTable();
}

int KdGalvanometerQuarvo::readAxisTable()
{
    // Starts from the known count, so a failed query leaves it as it was: 0 on a new object, which
    // makes the loop below do nothing and returns the query's error.
    int count = m_axisCount;
    int result = queryInt("mcount", &count);
    // The controller's count sizes the scale tables; a nonsensical one is refused.
    if (result == 0 && (count < 0 || count > 64))
        return -1;
    m_axisCount = count;
    // Scale 1/1 stands in until an axis answers; if its query fails, physical values equal counts
    // for that axis.
    m_numerator.assign(static_cast<std::size_t>(m_axisCount), 1);
    m_denominator.assign(static_cast<std::size_t>(m_axisCount), 1);
    for (int a = 0; a < m_axisCount; ++a) {
        int scale[2] = {1, 1};
        result = queryInts(withArgs("mscale", {a}), scale, 2);
        if (result == 0) {
            m_numerator[a] = scale[0];
            m_denominator[a] = scale[1];
        }
    }
    return result;
}

void KdGalvanometerQuarvo::close()
{
    m_port->close();
    // With the count at 0, validAxis turns axis calls away, so the emptied scale tables are not
    // indexed.
    m_axisCount = 0;
    m_numerator.clear();
    m_denominator.clear();
}

int KdGalvanometerQuarvo::clear() { return exchange(false, "clear", nullptr); }
int KdGalvanometerQuarvo::start() { return exchange(false, "start", nullptr); }
int KdGalvanometerQuarvo::stop() { return exchange(false, "stop", nullptr); }

int KdGalvanometerQuarvo::pushPositions(const double* values, int count)
{
    // Values beyond the controller's axes are ignored, and a null pointer is accepted when there
    // is nothing to read.
    const int n = std::min(m_axisCount, count);
    if (values == nullptr && n > 0)
        return -1;
    std::string text = "push";
    for (int a = 0; a < n; ++a) {
        int counts = 0;
        // Every value is converted before anything is sent, so one that cannot be converted adds
        // no partial point. With both scales 1/100, {0.5, -1} is sent as "push 50 -100".
        if (!toCounts(a, values[a], &counts))
            return -1;
        text += " " + std::to_string(counts);
    }
    return exchange(false, text, nullptr);
}

int KdGalvanometerQuarvo::getMode(int* mode) { return queryInt("mode", mode); }
int KdGalvanometerQuarvo::setMode(int mode) { return exchange(false, withArgs("mode", {mode}), nullptr); }
int KdGalvanometerQuarvo::getBufferSize(int* size) { return queryInt("bufs", size); }
int KdGalvanometerQuarvo::getTrigger(int* trigger) { return queryInt("trig", trigger); }
int KdGalvanometerQuarvo::setTrigger(int trigger) { return exchange(false, withArgs("trig", {trigger}), nullptr); }

// The answer text replaces the string whenever a reply came, refused or not.
int KdGalvanometerQuarvo::getFirmwareVersion(std::string* version)
{
    return exchange(true, "fver", version);
}

int KdGalvanometerQuarvo::getSerialNumber(std::string* serial)
{
    return exchange(true, "sern", serial);
}

int KdGalvanometerQuarvo::getPosition(int axis, double* position)
{
    if (!validAxis(axis))
        return -1;
    int counts = 0;
    const int result = queryInts(withArgs("mpos", {axis}), &counts, 1);
    double value = 0.0;
    // Conversion is tried only after a good reply, so exchange's own error codes reach the caller
    // unchanged.
    if (result == 0 && !toPhysical(axis, counts, &value))
        return -1;
    if (result == 0 && position)
        *position = value;
    return result;
}

int KdGalvanometerQuarvo::setPosition(int axis, double position)
{
    int counts = 0;
    // validAxis has to come first, since toCounts indexes the scale tables without a check of its
    // own.
    if (!validAxis(axis) || !toCounts(axis, position, &counts))
        return -1;
    return exchange(false, withArgs("mpos", {axis, counts}), nullptr);
}

int KdGalvanometerQuarvo::getRange(int axis, double* minimum, double* maximum)
{
    if (!validAxis(axis))
        return -1;
    int counts[2] = {0, 0};
    const int result = queryInts(withArgs("mrange", {axis}), counts, 2);
    double low = 0.0;
    double high = 0.0;
    // Both ends are converted before either is written, so the caller gets the two limits or
    // neither.
    if (result == 0 && (!toPhysical(axis, counts[0], &low) || !toPhysical(axis, counts[1], &high)))
        return -1;
    if (result == 0) {
        if (minimum)
            *minimum = low;
        if (maximum)
            *maximum = high;
    }
    return result;
}

int KdGalvanometerQuarvo::getIncrementCount(int axis, int* count)
{
    if (!validAxis(axis))
        return -1;
    // A count of steps is a plain number and is not scaled, unlike the step size below.
    int value = 0;
    const int result = queryInts(withArgs("mincn", {axis}), &value, 1);
    if (result == 0 && count)
        *count = value;
    return result;
}

int KdGalvanometerQuarvo::setIncrementCount(int axis, int count)
{
    if (!validAxis(axis))
        return -1;
    return exchange(false, withArgs("mincn", {axis, count}), nullptr);
}

int KdGalvanometerQuarvo::getIncrementSize(int axis, double* size)
{
    if (!validAxis(axis))
        return -1;
    int counts = 0;
    const int result = queryInts(withArgs("mincs", {axis}), &counts, 1);
    double value = 0.0;
    if (result == 0 && !toPhysical(axis, counts, &value))
        return -1;
    if (result == 0 && size)
        *size = value;
    return result;
}

int KdGalvanometerQuarvo::setIncrementSize(int axis, double size)
{
    // The step size uses the same axis scale as a position.
    int counts = 0;
    if (!validAxis(axis) || !toCounts(axis, size, &counts))
        return -1;
    return exchange(false, withArgs("mincs", {axis, counts}), nullptr);
}
