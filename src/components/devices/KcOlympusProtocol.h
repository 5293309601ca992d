#ifndef KCOLYMPUSPROTOCOL_H
#define KCOLYMPUSPROTOCOL_H

#include <string>

class KcSerialPort;

// The Olympus microscope unit on a serial port: "1<word>?" queries and "1<word> <arg>"
// commands ended by CR LF, one LF-ended reply each. Results: 0, -1 port not open,
// write or read error or a query reply without a blank, -2 nothing written or no
// complete reply, -3 the reply "x", -4 a reply holding "!", -5 turret position outside
// 1 to 8, -6 a line too long to send.
class KcOlympusProtocol
{
public:
    static constexpr std::size_t maxQueryLength = 127;
    static constexpr std::size_t maxCommandLength = 31;

    KcOlympusProtocol();
    ~KcOlympusProtocol();
    KcOlympusProtocol(const KcOlympusProtocol&) = delete;
    KcOlympusProtocol& operator=(const KcOlympusProtocol&) = delete;

    int open();
    int openPort(int n);
    int getTurretPosition(int& position);
    int setTurretPosition(int position);
    int setShutterOpen(bool open);
    int isShutterOpen(bool& open);
    int setControlMode(int mode);
    int close();

    int query(const std::string& word, std::string& answer);
    int command(const std::string& word, const std::string& argument);
    int queryInt(const std::string& word, int& value);
    int commandInt(const std::string& word, int value);
    static int checkReply(const std::string& reply);

private:
    int exchange(const std::string& line, std::string& reply);

    KcSerialPort* m_port;
};

#endif // KCOLYMPUSPROTOCOL_H
