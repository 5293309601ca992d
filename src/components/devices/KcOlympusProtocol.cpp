/*
 * Finds a microscope on a serial port and drives its turret, shutter and control mode with text
 * lines. Requests are built as a query or a command, and both pass through one exchange that waits
 * for a single reply line and turns it into a result code. A port is kept only if it opens and
 * control mode 1 is confirmed or accepted; closing sends INIT and mode 0 first.
 */
#include "KcOlympusProtocol.h"

#include "drivers/KcSerialPort.h"
#include "drivers/KdRequest.h"
#include "drivers/KdWireFormat.h"

namespace {
constexpr unsigned normalTimeoutMs = 1000;
constexpr unsigned turretMoveTimeoutMs = 4000;
} // namespace

KcOlympusProtocol::KcOlympusProtocol()
    : m_port(new KcSerialPort)
{
}

KcOlympusProtocol::~KcOlympusProtocol()
{
    close();
    delete m_port;
}

// Tries ports 1 to 255 and keeps the first that answers; if none does, the result is that of port
// 255.
int KcOlympusProtocol::open()
{
    int result = -1;
    for (int n = 1; n <= 255; ++n) {
        result = openPort(n);
        if (result == 0)
            break;
    }
    return result;
}

int KcOlympusProtocol::openPort(int n)
{
    m_port->open(n);
    if (m_port->isClosed())
        return -1;
    m_port->setBaudRate(19200);
    m_port->setDataCharacteristics(8, 2, 2);
    m_port->setFlowControl(0, 0, 0);
    m_port->setChars(10, 0, 0);
    m_port->setTimeouts(normalTimeoutMs, normalTimeoutMs);
    const int result = setControlMode(1);
    // A port that fails the check is released before the next number is tried.
    if (result != 0)
        m_port->close();
    return result;
}

int KcOlympusProtocol::checkReply(const std::string& reply)
{
    // This must match the whole reply, CR included, whereas "!" counts at any place in it.
    if (reply == "x\r")
        return -3;
    if (reply.find('!') != std::string::npos)
        return -4;
    return 0;
}

int KcOlympusProtocol::exchange(const std::string& line, std::string& reply)
{
    const int written = kdWriteRequest(*m_port, line);
    if (written == 0)
        return -2;
    if (written != static_cast<int>(line.size()))
        return -1;
    const int read = m_port->readUntil(reply, '\n');
    if (read <= 0) {
        // A late reply must not be taken for the answer to the next line.
        m_port->purge();
        return read < 0 ? -1 : -2;
    }
    return checkReply(reply);
}

int KcOlympusProtocol::query(const std::string& word, std::string& answer)
{
    const std::string line = "1" + word + "?\r\n";
    // The limit covers the whole line, with the leading "1" and CR LF, and is checked before
    // sending.
    if (line.size() > maxQueryLength)
        return -6;
    std::string reply;
    const int result = exchange(line, reply);
    if (result != 0)
        return result;
    // The answer is what follows the first blank: "1MU1 3" yields "3".
    const std::size_t blank = reply.find(' ');
    if (blank == std::string::npos)
        return -1;
    answer += reply.substr(blank + 1);
    return 0;
}

int KcOlympusProtocol::command(const std::string& word, const std::string& argument)
{
    const std::string line = "1" + word + " " + argument + "\r\n";
    if (line.size() > maxCommandLength)
        return -6;
    std::string reply;
    return exchange(line, reply);
}

int KcOlympusProtocol::queryInt(const std::string& word, int& value)
{
    std::string answer;
    const int result = query(word, answer);
    if (result == 0)
        kdParseInt(answer, &value);
    return result;
}

int KcOlympusProtocol::commandInt(const std::string& word, int value)
{
    return command(word, std::to_string(value));
}

int KcOlympusProtocol::getTurretPosition(int& position)
{
    return queryInt("MU1", position);
}

int KcOlympusProtocol::setTurretPosition(int position)
{
    if (position < 1 || position > 8)
        return -5;
    // The reply to a move may take longer, so only this exchange waits up to 4 s.
    m_port->setTimeouts(turretMoveTimeoutMs, normalTimeoutMs);
    const int result = commandInt("MU1", position);
    m_port->setTimeouts(normalTimeoutMs, normalTimeoutMs);
    return result;
}

int KcOlympusProtocol::setShutterOpen(bool open)
{
    // The wire value is inverted: 0 opens, 1 closes.
    return commandInt("ESH1", open ? 0 : 1);
}

int KcOlympusProtocol::isShutterOpen(bool& open)
{
    int value = -1;
    const int result = queryInt("ESH1", value);
    if (result == 0)
        open = value == 0;
    return result;
}

int KcOlympusProtocol::setControlMode(int mode)
{
    int current = -1;
    const int result = queryInt("L", current);
    if (result != 0)
        return result;
    if (current == mode)
        return 0;
    return commandInt("L", mode);
}

int KcOlympusProtocol::close()
{
    // Results are ignored so that the port is closed even when the unit no longer answers.
    if (m_port->isOpen()) {
        command("INIT", "");
        setControlMode(0);
        m_port->close();
    }
    return 0;
}
