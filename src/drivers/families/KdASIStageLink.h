#ifndef KDASISTAGELINK_H
#define KDASISTAGELINK_H

#include <memory>
#include <string>

class KcSerialPort;

// The serial link to an ASI MS2000 controller, shared by the XY and XYZ kinds.
// Commands are text ended by CR; replies lines ended by LF (the CR before it kept).
class KdASIStageLink
{
public:
    KdASIStageLink();
    ~KdASIStageLink();

    // Finds the controller: "W" answered by ":N-3 " and CR.
    int open();
    // 0, or -1 when the port did not close.
    int close();
    // "R <axis>=<value x 10>": 0 when acknowledged by ":A " and CR, -3 for any other
    // answer, -2 when the acknowledgement line did not end in time; -1, nothing sent,
    // for a value that is not a finite number.
    int move(char axis, double value);
    // "RB <axis>": the four bytes ":", status, CR, LF; moving when status bits 0 and 2 are set.
    int status(char axis, bool* moving);

    // The move argument: value x 10 as a stream writes a double by default.
    static std::string moveArgument(double value);

private:
    int send(const std::string& text);
    int readLine(std::string& line);

    std::unique_ptr<KcSerialPort> m_port;
};

// A simulated axis: a move lasts value x 0.00025 s, in whole seconds of the clock.
class KdASIVirtualAxis
{
public:
    int move(double value);
    int status(bool* moving) const;

private:
    long long m_start = 0;
    int m_duration = 0;
};

#endif // KDASISTAGELINK_H
