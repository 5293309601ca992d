/*
 * Speaks to a focus controller in short text lines and turns its positions in steps into
 * micrometres. The command and query methods check the length of a line and pass it to exchange(),
 * which writes it, reads one reply and sorts the failures. open() searches the ports for a serial
 * number and then asks for the resolution, on which getPosition() and moveTo() depend. close()
 * sends a control mode command before it lets the port go.
 */
#include "KcPriorZProtocol.h"

#include "drivers/KcSerialPort.h"
#include "drivers/KdRequest.h"
#include "drivers/KdWireFormat.h"

#include <cmath>

KcPriorZProtocol::KcPriorZProtocol()
    : m_port(new KcSerialPort)
{
}

KcPriorZProtocol::~KcPriorZProtocol()
{
    // Must come before the delete, as it still talks through the port.
    close();
    delete m_port;
}

bool KcPriorZProtocol::isOpen() const
{
    return m_port->isOpen();
}

int KcPriorZProtocol::exchange(const std::string& line, std::string* reply)
{
    const int written = kdWriteRequest(*m_port, line);
    if (written < 0)
        return -1;
    if (written == 0)
        return -2;
    std::string answer;
    const int read = m_port->readUntil(answer, '\r');
    if (read <= 0) {
        // A late reply must not be taken for the answer to the next line.
        m_port->purge();
        return read < 0 ? -1 : -2;
    }
    // Copied before the check for an error, so with -3 the caller also gets the controller's text.
    if (reply)
        *reply = answer;
    return answer.find("E,") != std::string::npos ? -3 : 0;
}

int KcPriorZProtocol::sendCommand(const std::string& command, const std::string& argument)
{
    const std::string line = command + " " + argument + "\r";
    // The limit counts the blank and the CR, which leaves 29 characters for command and argument.
    // A command with no argument still carries the blank: "I" goes out as "I \r".
    if (line.size() > maxCommandLength)
        return -4;
    return exchange(line, nullptr);
}

int KcPriorZProtocol::sendCommand(const std::string& command)
{
    return sendCommand(command, std::string());
}

int KcPriorZProtocol::sendValue(const std::string& command, double value)
{
    if (!std::isfinite(value))
        return -4;
    const std::string text = kdFormatFixed(value, 6);
    if (text.size() > maxCommandLength)
        return -4;
    return sendCommand(command, text);
}

int KcPriorZProtocol::query(const std::string& command, std::string* reply)
{
    const std::string line = command + "\r";
    if (line.size() > maxQueryLength)
        return -4;
    return exchange(line, reply);
}

int KcPriorZProtocol::queryInt(const std::string& command, int* value)
{
    std::string reply;
    const int result = query(command, &reply);
    kdParseInt(reply, value);
    return result;
}

int KcPriorZProtocol::queryDouble(const std::string& command, double* value)
{
    std::string reply;
    const int result = query(command, &reply);
    kdParseDouble(reply, value);
    return result;
}

int KcPriorZProtocol::openPort(int port, unsigned baud)
{
    m_port->open(port);
    if (m_port->isClosed())
        return -1;
    m_port->setBaudRate(baud);
    m_port->setDataCharacteristics(8, 0, 0);
    m_port->setFlowControl(0, 0, 0);
    m_port->setChars(13, 0, 0);
    m_port->setTimeouts(100, 100);
    // The reply and the result are dropped: 0 from here means that the port opened, not that a
    // controller answered.
    query("SERIAL", nullptr);
    return 0;
}

int KcPriorZProtocol::open(const std::string& serial)
{
    static const unsigned bauds[] = {9600, 19200, 38400};
    bool found = false;
    for (int port = 1; port <= 255 && !found; ++port) {
        for (unsigned baud : bauds) {
            if (openPort(port, baud) == 0) {
                std::string reply;
                if (getSerialNumber(&reply) == 0 && reply == serial) {
                    found = true;
                    break;
                }
            }
            // Closes the port itself rather than through close(), so no control command goes to a
            // device that is not the one sought.
            m_port->close();
        }
    }
    double resolution = m_resolution;
    queryDouble("RES,Z", &resolution);
    m_resolution = std::fabs(resolution);
    return found ? 0 : -5;
}

int KcPriorZProtocol::getSerialNumber(std::string* serial)
{
    return query("SERIAL", serial);
}

int KcPriorZProtocol::getPosition(double* micrometres)
{
    std::string reply;
    const int result = query("PZ", &reply);
    // A failed query hands back nothing: the caller keeps its value.
    if (result != 0)
        return result;
    // An answer with no readable number is no position: taken as 0 it would put the
    // stage at its origin and report success.
    double steps = 0.0;
    if (!kdParseDouble(reply, &steps) || !std::isfinite(steps))
        return -1;
    // With a resolution of 0.1, a reply of 250 steps gives 25 micrometres; moveTo(25) divides back
    // to 250.
    if (micrometres)
        *micrometres = m_resolution * steps;
    return 0;
}

int KcPriorZProtocol::isMoving(bool* moving)
{
    std::string reply;
    const int result = query("$", &reply);
    if (result != 0)
        return result;
    // Likewise a status that cannot be read is not "stopped": a wait for arrival would end
    // while the stage still moves.
    int value = -1;
    if (!kdParseInt(reply, &value))
        return -1;
    if (moving)
        *moving = value == 4;
    return 0;
}

int KcPriorZProtocol::prepareMove()
{
    return sendCommand("I");
}

int KcPriorZProtocol::moveTo(double micrometres)
{
    // Tested before prepareMove(), so that nothing is sent when the division below would have no
    // finite result.
    if (m_resolution == 0.0)
        return -4;
    prepareMove();
    return sendValue("V", micrometres / m_resolution);
}

int KcPriorZProtocol::setControlMode(bool on)
{
    const int result = sendCommand(on ? "J" : "H");
    if (result == 0)
        m_controlMode = on;
    return result;
}

int KcPriorZProtocol::close()
{
    if (m_port->isOpen()) {
        // The result is ignored: the port is closed even if the controller does not answer. On a
        // port already closed the whole step is skipped, so a second close() sends nothing.
        setControlMode(true);
        m_port->close();
    }
    return 0;
}
