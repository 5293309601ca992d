#ifndef KCLASERPROTOCOLS_H
#define KCLASERPROTOCOLS_H

#include <memory>
#include <string>

class KcSerialPort;

// A Fianium laser on a serial port: CR-ended commands, LF-ended replies compared whole.
// Results: 0 success, -1 failed exchange, unexpected reply or refusal, -2 level out
// of range, -3 emission change on a laser that is not enabled. The emitting flag and
// the stored level follow what the laser accepted.
class KcLaserFianiumProtocol
{
public:
    // Level retries after the emission is switched on, and the pause between them.
    static constexpr int levelRetries = 30;
    static constexpr int levelRetryPauseMs = 100;

    KcLaserFianiumProtocol();
    ~KcLaserFianiumProtocol();
    KcLaserFianiumProtocol(const KcLaserFianiumProtocol&) = delete;
    KcLaserFianiumProtocol& operator=(const KcLaserFianiumProtocol&) = delete;

    int open(int port);
    int isEnabled(bool& enabled);
    int queryEnabled(bool& enabled);
    int getEmission(bool& on);
    int getLevelRange(int& lowest, int& highest);
    int getLevel(int& level);
    int getWarmUpTime(int& seconds);
    int setLevel(int level, bool store);
    int setLevel(int level) { return setLevel(level, true); }
    int setEmission(bool on);

    bool isEmitting() const;
    int storedLevel() const;

private:
    int query(const std::string& command, std::string& reply);

    struct Private;
    std::unique_ptr<Private> d;
};

// A Laser Quantum laser: "ON"/"OFF" lines, one LF-ended reply each. Results: 0, or -1
// when the command could not be written or drew no reply.
class KcLaserQuantumProtocol
{
public:
    KcLaserQuantumProtocol();
    ~KcLaserQuantumProtocol();
    KcLaserQuantumProtocol(const KcLaserQuantumProtocol&) = delete;
    KcLaserQuantumProtocol& operator=(const KcLaserQuantumProtocol&) = delete;

    int open(int port);
    int setEmission(bool on);

private:
    KcSerialPort* m_port;
};

// Serial settings of both lasers: 19200 baud, 8N1, no flow control (XON/XOFF
// characters 45), 2000 ms time-outs; the OR of the four results.
int configureLaserPort(KcSerialPort& port);

#endif // KCLASERPROTOCOLS_H
