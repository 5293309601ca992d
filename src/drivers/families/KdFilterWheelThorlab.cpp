/*
 * Controls a filter wheel with text lines over an FTDI port. setting and question both send
 * through exchangeLine, which checks the echo, and finish with readPrompt, so the next command
 * starts after the wheel is ready. The public methods are thin layers over these two, with
 * questionInt turning an answer into a number. The port has to be opened before any exchange,
 * which initialize does itself.
 */
#include "KdFilterWheelThorlab.h"

#include "KdFtdiSearch.h"
#include "drivers/KcFtdiPort.h"
#include "drivers/KdWireFormat.h"

KdFilterWheelThorlab::KdFilterWheelThorlab(const std::string& serial) : m_port(new KcFtdiPort), m_serial(serial)
{
}

KdFilterWheelThorlab::~KdFilterWheelThorlab()
{
    if (m_port->isOpen())
        m_port->close();
}

int KdFilterWheelThorlab::open()
{
    // The search only yields an index, negative when no device has the wanted serial number; the
    // port is then opened by that index.
    const int index = kdFindFtdiDevice(*m_port, [this](KcFtdiPort& port) {
        std::string serial;
        return port.getSerialNumber(&serial) == 0 && serial == m_serial;
    });
    if (index < 0 || m_port->openByIndex(index) != 0)
        return -1;
    // Combining with OR keeps any failure non-zero while every setting is still tried.
    int failed = m_port->setTimeouts(1000, 1000);
    failed |= m_port->setBaudRate(115200);
    failed |= m_port->setDataCharacteristics(8, 0, 0);
    failed |= m_port->setFlowControl(0, 0, 0);
    return failed ? -1 : 0;
}

int KdFilterWheelThorlab::initialize()
{
    // Results are gathered with OR, so one failed step makes the whole call -1. The sensors
    // setting is 1 only while the wheel moves to slot 1.
    int result = open();
    result |= setting("speed", 0);
    result |= setting("sensors", 1);
    result |= setPosition(1);
    result |= setting("sensors", 0);
    return result == 0 ? 0 : -1;
}

int KdFilterWheelThorlab::close()
{
    if (m_port->isOpen() && m_port->close() != 0)
        return -1;
    return 0;
}

int KdFilterWheelThorlab::getName(std::string& name)
{
    name = "THORLABS FW102C/FW212C Filter Wheel";
    return 0;
}

int KdFilterWheelThorlab::getVersion(std::string& version)
{
    version = "version 1.06";
    return 0;
}

int KdFilterWheelThorlab::getSerialNumber(std::string& serial)
{
    return m_port->getSerialNumber(&serial) == 0 ? 0 : -1;
}

int KdFilterWheelThorlab::getTriggerModes(std::list<std::string>& modes)
{
    // setTriggerMode compares these texts exactly and getTriggerMode returns them, so the spelling
    // must stay the same in all three methods.
    modes.push_back("External Ouput");
    modes.push_back("External Input");
    return 0;
}

int KdFilterWheelThorlab::getTriggerMode(std::string& mode)
{
    int value = -1;
    if (questionInt("trig", value) != 0)
        return -1;
    if (value == 0)
        mode = "External Input";
    else if (value == 1)
        mode = "External Ouput";
    else
        return -1;
    return 0;
}

int KdFilterWheelThorlab::setTriggerMode(const std::string& mode)
{
    if (mode == "External Input")
        return setting("trig", 0);
    if (mode == "External Ouput")
        return setting("trig", 1);
    return -1;
}

int KdFilterWheelThorlab::getPositionCount(int& count)
{
    return questionInt("pcount", count);
}

int KdFilterWheelThorlab::getPosition(int& position)
{
    return questionInt("pos", position);
}

int KdFilterWheelThorlab::setPosition(const int& position)
{
    if (position < 1 || position > maxPosition)
        return -1;
    return setting("pos", position);
}

// Writes the line and reads its echo; 0 when the echo has the line's length.
int KdFilterWheelThorlab::exchangeLine(const std::string& line)
{
    // Clears leftovers, such as the prompt of an exchange that broke off, which would otherwise be
    // read as this line's echo.
    m_port->purge();
    if (m_port->write(line + "\r") < 0)
        return -1;
    std::string echo;
    // The CR is not counted: "pos=3" must give 5.
    return m_port->readUntil(echo, '\r') == static_cast<int>(line.size()) ? 0 : -1;
}

// The prompt after each exchange may take a while after a move; it is not examined.
void KdFilterWheelThorlab::readPrompt()
{
    // Only this read may take 10 s; going back to 1 s afterwards lets a missing echo or answer
    // fail quickly.
    m_port->setTimeouts(10000, 1000);
    std::string prompt;
    // The space is the last character of the prompt, so reading up to it takes in all of "> ".
    m_port->readUntil(prompt, ' ');
    m_port->setTimeouts(1000, 1000);
}

int KdFilterWheelThorlab::setting(const std::string& word, int value)
{
    if (exchangeLine(word + "=" + std::to_string(value)) != 0)
        return -1;
    readPrompt();
    return 0;
}

int KdFilterWheelThorlab::question(const std::string& word, std::string& answer)
{
    if (exchangeLine(word + "?") != 0)
        return -1;
    // The answer must be read after the echo and before the prompt, the order in which the wheel
    // sends them.
    answer.clear();
    const int read = m_port->readUntil(answer, '\r');
    // One digit, or two for the twelve slots of the larger wheel.
    if (read < 1 || read > 2)
        return -1;
    readPrompt();
    return 0;
}

int KdFilterWheelThorlab::questionInt(const std::string& word, int& value)
{
    std::string answer;
    if (question(word, answer) != 0)
        return -1;
    int parsed = 0;
    if (!kdParseInt(answer, &parsed))
        return -1;
    // Assigned only after a good parse, so a failed query leaves the caller's variable unchanged.
    value = parsed;
    return 0;
}
