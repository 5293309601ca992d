#ifndef KDOLYMPUSSIM_H
#define KDOLYMPUSSIM_H

#include "KdPtySim.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// An Olympus microscope unit: "1WORD?" and "1WORD arg" lines ended by CR LF, replies
// "1WORD value" or "1WORD +" ended by CR LF. Answers only at 19200 baud with even
// parity and two stop bits.
class KdOlympusSim : public KdSerialLineSim
{
public:
    KdOlympusSim() : KdSerialLineSim('\n') {}
    // The next `times` lines equal to `line` (without CR LF) get this reply (CR LF added;
    // "<silent>" sends nothing).
    void script(const std::string& line, const std::string& reply, int times = 1);
    std::vector<std::string> requests() const;
    void clearRequests();

    int controlMode = 0;
    int turret = 2;
    int shutter = 1; // 0 open, 1 closed

protected:
    std::string onLine(const std::string& line, const termios& settings) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::map<std::string, std::vector<std::string>> m_scripted;
};

#endif // KDOLYMPUSSIM_H
