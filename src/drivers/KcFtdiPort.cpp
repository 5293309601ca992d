/*
 * Passes port operations to an FTDI backend together with the current handle and turns the
 * backend's status into a small result: zero or a count for success, negative for failure, with
 * close as the exception. Opening stores the handle that the other calls pass on. A closed port is
 * not refused here: the backend gets a null handle and its status decides the result. Received
 * bytes land in the caller's buffer or are appended one by one to a string.
 */
#include "KcFtdiPort.h"

#include <climits>

// The order of the tests matters: 5 gives -5 by the range test, 18 matches neither test and falls
// through to -19, while 19 is caught on its own and gives -18.
int ftStatusToResult(KdFtStatus status)
{
    if (status == KdFt::Ok)
        return 0;
    if (status <= KdFt::NotSupported)
        return -static_cast<int>(status);
    if (status == KdFt::DeviceListNotReady)
        return -18;
    return -19;
}

KcFtdiPort::KcFtdiPort(KdFtdiBackend* backend)
    : m_backend(backend ? backend : &KdFtdiBackend::instance())
{
}

KcFtdiPort::~KcFtdiPort()
{
    if (isOpen())
        close();
}

int KcFtdiPort::openByIndex(int index)
{
    if (isOpen())
        close();
    KdFtdiHandle handle = nullptr;
    const KdFtStatus status = m_backend->open(index, &handle);
    // The handle is kept only with an Ok status, so isOpen is false after a failed open whatever
    // the backend wrote into the local variable.
    m_handle = status == KdFt::Ok ? handle : nullptr;
    return ftStatusToResult(status);
}

int KcFtdiPort::openBySerialNumber(const std::string& serial)
{
    if (isOpen())
        close();
    KdFtdiHandle handle = nullptr;
    const KdFtStatus status = m_backend->openEx(serial, KdFt::OpenBySerialNumber, &handle);
    m_handle = status == KdFt::Ok ? handle : nullptr;
    return ftStatusToResult(status);
}

int KcFtdiPort::close()
{
    const KdFtStatus status = m_backend->close(m_handle);
    if (status == KdFt::Ok)
        m_handle = nullptr;
    // The status is returned without negation, so callers must test for nonzero, not for a
    // negative. It is an unsigned long and is capped to fit an int.
    return status > INT_MAX ? INT_MAX : static_cast<int>(status);
}

int KcFtdiPort::setBaudRate(unsigned baud)
{
    return ftStatusToResult(m_backend->setBaudRate(m_handle, baud));
}

int KcFtdiPort::setDataCharacteristics(unsigned char wordLength, unsigned char stopBits, unsigned char parity)
{
    return ftStatusToResult(m_backend->setDataCharacteristics(m_handle, wordLength, stopBits, parity));
}

int KcFtdiPort::setFlowControl(unsigned short mode, unsigned char xon, unsigned char xoff)
{
    return ftStatusToResult(m_backend->setFlowControl(m_handle, mode, xon, xoff));
}

int KcFtdiPort::setChars(unsigned char eventChar, unsigned char eventEnabled, unsigned char errorChar,
                         unsigned char errorEnabled)
{
    return ftStatusToResult(m_backend->setChars(m_handle, eventChar, eventEnabled, errorChar, errorEnabled));
}

int KcFtdiPort::setTimeouts(unsigned readMs, unsigned writeMs)
{
    return ftStatusToResult(m_backend->setTimeouts(m_handle, readMs, writeMs));
}

int KcFtdiPort::purge()
{
    return ftStatusToResult(m_backend->purge(m_handle, KdFt::PurgeRx | KdFt::PurgeTx));
}

int KcFtdiPort::discardInput()
{
    return ftStatusToResult(m_backend->purge(m_handle, KdFt::PurgeRx));
}

int KcFtdiPort::write(const char* data, unsigned length)
{
    // Counts are returned as int: a longer write is refused rather than wrapped.
    if (length > static_cast<unsigned>(INT_MAX))
        return ftStatusToResult(KdFt::InvalidParameter);
    unsigned long written = 0;
    const KdFtStatus status = m_backend->write(m_handle, data, length, &written);
    if (status != KdFt::Ok)
        return ftStatusToResult(status);
    // Capped at the requested length, so a caller advancing by the result never runs past its own
    // data.
    return written > length ? static_cast<int>(length) : static_cast<int>(written);
}

int KcFtdiPort::write(const std::string& text)
{
    // Tested before the cast: with a 64-bit size, 4294967301 bytes would otherwise narrow to 5 and
    // pass the check in the other overload.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return ftStatusToResult(KdFt::InvalidParameter);
    return write(text.data(), static_cast<unsigned>(text.size()));
}

int KcFtdiPort::read(void* buffer, unsigned length)
{
    if (length > static_cast<unsigned>(INT_MAX))
        return ftStatusToResult(KdFt::InvalidParameter);
    unsigned long received = 0;
    const KdFtStatus status = m_backend->read(m_handle, buffer, length, &received);
    if (status != KdFt::Ok)
        return ftStatusToResult(status);
    return received > length ? static_cast<int>(length) : static_cast<int>(received);
}

int KcFtdiPort::readUntil(std::string& line, char terminator)
{
    // The line may already hold text; the limit and the returned count cover only what this call
    // appends.
    const std::size_t start = line.size();
    for (;;) {
        if (line.size() - start >= maxLineLength)
            return 0;
        char byte = 0;
        unsigned long received = 0;
        const int result = ftStatusToResult(m_backend->read(m_handle, &byte, 1, &received));
        if (result != 0)
            return result;
        // Bytes appended before a time-out, an error or the length limit stay in the line, so a
        // caller that tries again continues the same text.
        if (received != 1)
            return 0;
        if (byte == terminator) {
            const std::size_t count = line.size() - start;
            return count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
        }
        line.push_back(byte);
    }
}

int KcFtdiPort::readEepromStrings(std::string* manufacturer, std::string* description, std::string* serial)
{
    // The record only points at these stack buffers, so the wanted strings are copied out before
    // the method returns.
    char manufacturerBuffer[KdFtdiProgramData::ManufacturerSize] = {};
    char manufacturerIdBuffer[KdFtdiProgramData::ManufacturerIdSize] = {};
    char descriptionBuffer[KdFtdiProgramData::DescriptionSize] = {};
    char serialBuffer[KdFtdiProgramData::SerialNumberSize] = {};
    KdFtdiProgramData data;
    data.signature1 = 0x00000000u;
    data.signature2 = 0xFFFFFFFFu;
    data.version = 4;
    data.manufacturer = manufacturerBuffer;
    data.manufacturerId = manufacturerIdBuffer;
    data.description = descriptionBuffer;
    data.serialNumber = serialBuffer;
    const KdFtStatus status = m_backend->eeRead(m_handle, &data);
    // On failure the caller's strings keep their old contents.
    if (status != KdFt::Ok)
        return ftStatusToResult(status);
    // A backend that filled a buffer to its end still gives a terminated string.
    manufacturerBuffer[sizeof manufacturerBuffer - 1] = '\0';
    descriptionBuffer[sizeof descriptionBuffer - 1] = '\0';
    serialBuffer[sizeof serialBuffer - 1] = '\0';
    if (manufacturer)
        *manufacturer = manufacturerBuffer;
    if (description)
        *description = descriptionBuffer;
    if (serial)
        *serial = serialBuffer;
    return 0;
}

int KcFtdiPort::getDescription(std::string* description)
{
    return readEepromStrings(nullptr, description, nullptr);
}

int KcFtdiPort::getSerialNumber(std::string* serial)
{
    return readEepromStrings(nullptr, nullptr, serial);
}
