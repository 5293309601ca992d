#ifndef KCPRIORZPROTOCOL_H
#define KCPRIORZPROTOCOL_H

#include <string>

class KcSerialPort;

// A Prior focus controller on a serial port: short CR-ended command lines, one reply
// line each ("E," anywhere in it is an error answer). Results: 0 success, -1 port not
// open, a write or read error, or a position or status reply with no number in it,
// -2 nothing written or no reply line, -3 error answer,
// -4 a value or line that cannot be sent (too long, not finite, zero resolution),
// -5 controller not found.
class KcPriorZProtocol
{
public:
    static constexpr std::size_t maxCommandLength = 31;
    static constexpr std::size_t maxQueryLength = 127;

    KcPriorZProtocol();
    ~KcPriorZProtocol();
    KcPriorZProtocol(const KcPriorZProtocol&) = delete;
    KcPriorZProtocol& operator=(const KcPriorZProtocol&) = delete;

    int sendCommand(const std::string& command, const std::string& argument);
    int sendCommand(const std::string& command);
    int sendValue(const std::string& command, double value);
    int query(const std::string& command, std::string* reply);
    int queryInt(const std::string& command, int* value);
    int queryDouble(const std::string& command, double* value);

    int openPort(int port, unsigned baud);
    int open(const std::string& serial);
    int getSerialNumber(std::string* serial);
    int getPosition(double* micrometres);
    int isMoving(bool* moving);
    int prepareMove();
    int moveTo(double micrometres);
    int setControlMode(bool on);
    int close();

    double resolution() const { return m_resolution; }
    bool isOpen() const;

private:
    int exchange(const std::string& line, std::string* reply);

    KcSerialPort* m_port;
    bool m_controlMode = false;
    double m_resolution = 0.0;
};

#endif // KCPRIORZPROTOCOL_H
