#ifndef KCLIGHTBAYTRANSPORT_H
#define KCLIGHTBAYTRANSPORT_H

#include <string>

class KcFtdiPort;
class KdFtdiBackend;

// Status character of a Lightbay reply as a protocol result: "=" 0, "!" -3, other -4.
int replyStatusToResult(char status);

// The Lightbay unit's USB line: opens the FTDI device by serial number, sets the line,
// and exchanges one request line for one reply line.
class KcLightbayTransport
{
public:
    explicit KcLightbayTransport(KdFtdiBackend* backend = nullptr);
    ~KcLightbayTransport();
    KcLightbayTransport(const KcLightbayTransport&) = delete;
    KcLightbayTransport& operator=(const KcLightbayTransport&) = delete;

    int open(const std::string& serial);
    int configure();
    int close();
    bool isOpen() const;
    int setTimeouts(unsigned readMs, unsigned writeMs);
    // ":" + ("r" with a payload, else "w") + command + CR, then one reply line.
    int exchange(const std::string& command, std::string* payload);
    int writeCommand(const std::string& command);

private:
    KcFtdiPort* m_port;
};

#endif // KCLIGHTBAYTRANSPORT_H
