/*
 * Exchanges one request and one reply at a time with a stage controller, and simulates an axis
 * from the clock alone. open has to succeed before move or status can reach the controller. Both
 * go through send, which drops stale input before it writes.
 */
#include "KdASIStageLink.h"

#include "KdSerialSearch.h"
#include "drivers/KcSerialPort.h"
#include "drivers/KdClock.h"
#include "drivers/KdRequest.h"

#include <cmath>
#include <locale>
#include <sstream>

KdASIStageLink::KdASIStageLink() : m_port(new KcSerialPort)
{
}

KdASIStageLink::~KdASIStageLink() = default;

int KdASIStageLink::send(const std::string& text)
{
    const std::string request = text + "\r";
    const int written = kdWriteRequest(*m_port, request);
    // Nothing written is reported as -2, a partial or failed write as -1.
    if (written == 0)
        return -2;
    return written == static_cast<int>(request.size()) ? 0 : -1;
}

int KdASIStageLink::readLine(std::string& line)
{
    line.clear();
    const int read = m_port->readUntil(line, '\n');
    if (read < 0)
        return -1;
    return read == 0 ? -2 : 0;
}

int KdASIStageLink::open()
{
    return kdSearchSerialPorts(*m_port, [this](KcSerialPort& port) {
        port.setDataCharacteristics(8, 0, 0);
        port.setBaudRate(115200);
        port.setChars('\n', 0, 0);
        port.setFlowControl(0, 0, 0);
        port.setTimeouts(1000, 1000);
        int result = send("W");
        std::string line;
        if (result == 0)
            result = readLine(line);
        if (result != 0)
            return result;
        // The search gets one of three outcomes: found for this exact line, other for a different
        // one, or the negative code of a failed exchange.
        return line == ":N-3 \r" ? KdProbe::found : KdProbe::other;
    });
}

int KdASIStageLink::close()
{
    if (m_port->isClosed())
        return 0;
    return m_port->close() != 0 ? 0 : -1;
}

std::string KdASIStageLink::moveArgument(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value * 10.0;
    return stream.str();
}

int KdASIStageLink::move(char axis, double value)
{
    if (!std::isfinite(value * 10.0))
        return -1;
    std::string line;
    int read = -1;
    if (send(std::string("R ") + axis + "=" + moveArgument(value)) == 0)
        read = readLine(line);
    // The text is judged before the read result, so a failed send, which leaves the line empty,
    // also returns -3.
    if (line != ":A \r")
        return -3;
    return read;
}

int KdASIStageLink::status(char axis, bool* moving)
{
    const int sent = send(std::string("RB ") + axis);
    if (sent != 0)
        return sent;
    // Read by count and not up to LF, because the status byte may itself have the value of LF.
    char reply[4] = {0, 0, 0, 0};
    const int read = m_port->read(reply, 4);
    if (read == 0)
        return -2;
    if (read != 4 || reply[0] != ':' || reply[2] != '\r' || reply[3] != '\n')
        return -1;
    // 5 is bits 0 and 2, and both must be set: 0x0F counts as moving, 0x0A or 0x04 does not.
    if (moving)
        *moving = (static_cast<unsigned char>(reply[1]) & 5) == 5;
    return 0;
}

int KdASIVirtualAxis::move(double value)
{
    m_start = kdNowMs() / 1000;
    // The fraction is cut off: 10000 gives 2.5, kept as 2, so a move begun in second 100 is
    // reported as moving until second 102. Zero and negative values finish at once.
    const double duration = value * 0.00025;
    // Durations beyond a day are taken as a day; NaN as none.
    if (!(duration > 0.0))
        m_duration = 0;
    else
        m_duration = duration >= 86400.0 ? 86400 : static_cast<int>(duration);
    return 0;
}

int KdASIVirtualAxis::status(bool* moving) const
{
    if (moving)
        *moving = kdNowMs() / 1000 - m_start < m_duration;
    return 0;
}
