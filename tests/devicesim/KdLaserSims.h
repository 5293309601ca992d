#ifndef KDLASERSIMS_H
#define KDLASERSIMS_H

#include "KdPtySim.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// Base of the two lasers: CR-ended commands, LF-ended replies, a request log and
// replies scripted per command text.
class KdLaserSimBase : public KdSerialLineSim
{
public:
    KdLaserSimBase() : KdSerialLineSim('\r') {}
    // The next `times` commands equal to `command` (without CR) get this reply text
    // (LF added; "<silent>" sends nothing).
    void script(const std::string& command, const std::string& reply, int times = 1);
    std::vector<std::string> requests() const;
    void clearRequests();

protected:
    std::string onLine(const std::string& line, const termios& settings) override;
    virtual std::string answer(const std::string& command) = 0;

    mutable std::mutex m_mutex;

private:
    std::vector<std::string> m_requests;
    std::map<std::string, std::vector<std::string>> m_scripted;
};

// A Fianium laser with an enable key, a level range, an emission state and a warm-up counter.
class KdFianiumSim : public KdLaserSimBase
{
public:
    bool enabled = true;
    int highest = 2000;
    int level = 0;
    int emission = 0; // 0 off, 2 on
    int warmUp = 600;

protected:
    std::string answer(const std::string& command) override;
};

// A Laser Quantum laser answering "ON" and "OFF".
class KdLaserQuantumSim : public KdLaserSimBase
{
public:
    bool on = false;

protected:
    std::string answer(const std::string& command) override;
};

#endif // KDLASERSIMS_H
