#ifndef KCSERIALPORT_H
#define KCSERIALPORT_H

#include <string>

// The line settings a port was given, in the codes of the serial protocols
// (stop bits 0 one, 1 one and a half, 2 two; parity 0 none, 1 odd, 2 even, 3 mark, 4 space).
struct KcSerialLineSettings
{
    unsigned baudRate = 9600;
    unsigned char byteSize = 8;
    unsigned char stopBits = 0;
    unsigned char parity = 0;
    bool parityCheck = false;
    bool ctsOutFlow = false;
    bool dsrOutFlow = false;
    bool dtrHandshake = false;
    bool rtsHandshake = false;
    bool xonXoffOut = false;
    bool xonXoffIn = false;
    char xonChar = 0;
    char xoffChar = 0;
    char eventChar = 0;
    char errorChar = 0;
    char eofChar = 0;
    unsigned readConstantMs = 0;
    unsigned writeConstantMs = 0;
};

// One serial port, numbered like a COM port. Port N is the link "COM<N>" in the
// port folder (a setting, "/dev/corvane" by default), so that only the ports an
// administrator listed are ever touched. Raw mode, exclusive use; the time-outs are
// totals per call: 10 ms per byte plus the constant, as the instruments expect.
class KcSerialPort
{
public:
    KcSerialPort();
    // Closes a port that is still open.
    ~KcSerialPort();
    KcSerialPort(const KcSerialPort&) = delete;
    KcSerialPort& operator=(const KcSerialPort&) = delete;

    static void setPortFolder(const std::string& folder);
    static std::string portFolder();
    // Device path of port number n: the port folder, "/COM" and n.
    static std::string portPath(int port);

    // Ports 1 to 255 only; another number changes nothing. Opening while open first
    // closes the old port. Callers test isOpen afterwards.
    void open(int port);
    // Nonzero on success, 0 on failure (the port then stays open).
    int close();
    bool isOpen() const { return m_fd >= 0; }
    // Why the last open failed, naming the port and its path ("COM7 (/dev/corvane/COM7): no
    // such port"); empty after an open that succeeded.
    const std::string& openFailure() const { return m_openFailure; }
    bool isClosed() const { return m_fd < 0; }

    // 0, or -1 on failure (also on a closed port).
    int purge();
    // Drops what was received and not yet read, leaving output still on its way out
    // alone; 0, or -1 on failure (also on a closed port).
    int discardInput();
    int setBaudRate(unsigned baud);
    int setDataCharacteristics(unsigned char byteSize, unsigned char stopBits, unsigned char parity);
    // Mode 1 RTS/CTS, 3 XON/XOFF, anything else none (DTR/DSR handshaking, mode 2,
    // does not exist on this platform and gives -1).
    int setFlowControl(int mode, char xon, char xoff);
    int setChars(char eventChar, char errorChar, char eofChar);
    int setTimeouts(unsigned readConstantMs, unsigned writeConstantMs);

    // Bytes written, or -1.
    int write(const std::string& text);
    // Bytes read (0 when the time-out expired with nothing), or -1.
    int read(void* buffer, unsigned count);
    // Appends bytes to line up to the terminator (not stored); the count appended,
    // 0 on a time-out or an empty line, -1 on an error.
    // A device that keeps sending without a terminator is cut off after this many
    // bytes, as if it had gone quiet, so that no line read lasts for ever.
    static constexpr std::size_t maxLineLength = 65536;
    int readUntil(std::string& line, char terminator);

    const KcSerialLineSettings& lineSettings() const { return m_settings; }

private:
    int apply(const KcSerialLineSettings& settings);

    int m_fd = -1;
    std::string m_openFailure;
    KcSerialLineSettings m_settings;
};

#endif // KCSERIALPORT_H
