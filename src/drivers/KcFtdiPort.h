#ifndef KCFTDIPORT_H
#define KCFTDIPORT_H

#include "KdFtdiBackend.h"

#include <string>

// Maps an FTDI status to the program's result: 0 for success, the status negated for
// 1 to 17, -18 for "device list not ready" (19) and -19 for any other error.
int ftStatusToResult(KdFtStatus status);

// One FTDI USB device: open, configure, raw reads and writes and a line reader.
// No framing, no retries; callers build their protocols on top.
class KcFtdiPort
{
public:
    // The backend defaults to the process-wide one (libftdi in the program).
    explicit KcFtdiPort(KdFtdiBackend* backend = nullptr);
    // Closes a device that is still open.
    ~KcFtdiPort();
    KcFtdiPort(const KcFtdiPort&) = delete;
    KcFtdiPort& operator=(const KcFtdiPort&) = delete;

    // Opening while open first closes the old device.
    int openByIndex(int index);
    int openBySerialNumber(const std::string& serial);
    // Returns the backend's own status (0 or positive); the handle is kept on failure.
    int close();
    bool isOpen() const { return m_handle != nullptr; }
    bool isClosed() const { return m_handle == nullptr; }

    int setBaudRate(unsigned baud);
    int setDataCharacteristics(unsigned char wordLength, unsigned char stopBits, unsigned char parity);
    int setFlowControl(unsigned short mode, unsigned char xon, unsigned char xoff);
    int setChars(unsigned char eventChar, unsigned char eventEnabled, unsigned char errorChar,
                 unsigned char errorEnabled);
    int setTimeouts(unsigned readMs, unsigned writeMs);
    int purge();
    // Drops what was received and not yet read, leaving output still on its way out alone.
    int discardInput();

    // Counting operations: the byte count on success, a negative result on failure.
    int write(const char* data, unsigned length);
    int write(const std::string& text);
    int read(void* buffer, unsigned length);
    // Appends bytes to line up to the terminator (not stored); returns the count
    // appended, 0 on a time-out or an empty line, negative on an error.
    // A device that keeps sending without a terminator is cut off after this many
    // bytes, as if it had gone quiet, so that no line read lasts for ever.
    static constexpr std::size_t maxLineLength = 65536;
    int readUntil(std::string& line, char terminator);

    int readEepromStrings(std::string* manufacturer, std::string* description, std::string* serial);
    int getDescription(std::string* description);
    int getSerialNumber(std::string* serial);

private:
    KdFtdiBackend* m_backend;
    KdFtdiHandle m_handle = nullptr;
};

#endif // KCFTDIPORT_H
