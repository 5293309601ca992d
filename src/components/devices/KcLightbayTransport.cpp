#include "KcLightbayTransport.h"

#include "drivers/KcFtdiPort.h"
#include "drivers/KdRequest.h"

int replyStatusToResult(char status)
{
    if (status == '=')
        return 0;
    if (status == '!')
        return -3;
    return -4;
}

KcLightbayTransport::KcLightbayTransport(KdFtdiBackend* backend)
    : m_port(new KcFtdiPort(backend))
{
}

KcLightbayTransport::~KcLightbayTransport()
{
    if (m_port->isOpen())
        m_port->close();
    delete m_port;
}

int KcLightbayTransport::open(const std::string& serial)
{
    m_port->openBySerialNumber(serial);
    if (!m_port->isOpen())
        return -1;
    return configure();
}

int KcLightbayTransport::configure()
{
    // Every setting is made even after a failure, so the line is as close to right as it can be.
    bool failed = false;
    failed |= m_port->setBaudRate(230400) != 0;
    failed |= m_port->setDataCharacteristics(8, 0, 0) != 0;
    failed |= m_port->setFlowControl(0, 0, 0) != 0;
    failed |= m_port->setChars(13, 1, 0, 0) != 0;
    failed |= m_port->setTimeouts(500, 500) != 0;
    return failed ? -1 : 0;
}

int KcLightbayTransport::close()
{
    return m_port->close();
}

bool KcLightbayTransport::isOpen() const
{
    return m_port->isOpen();
}

int KcLightbayTransport::setTimeouts(unsigned readMs, unsigned writeMs)
{
    return m_port->setTimeouts(readMs, writeMs);
}

int KcLightbayTransport::exchange(const std::string& command, std::string* payload)
{
    std::string request;
    request.reserve(command.size() + 3);
    request += ':';
    request += payload ? 'r' : 'w';
    request += command;
    request += '\r';
    const int written = kdWriteRequest(*m_port, request);
    if (written == 0)
        return -2;
    if (written != static_cast<int>(request.size()))
        return -1;
    std::string reply;
    const int read = m_port->readUntil(reply, '\r');
    // After a missing or broken reply, whatever is left in the receive buffer belongs
    // to no request: drop it so that the next exchange reads its own reply.
    if (read <= 0) {
        m_port->purge();
        return read == 0 ? -2 : -1;
    }
    // A reply needs ":" and its status character; anything shorter is a broken line.
    if (reply.size() < 2 || reply[0] != ':') {
        m_port->purge();
        return -1;
    }
    if (payload)
        payload->append(reply, 2, std::string::npos);
    return replyStatusToResult(reply[1]);
}

int KcLightbayTransport::writeCommand(const std::string& command)
{
    return exchange(command, nullptr);
}
