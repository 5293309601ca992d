#ifndef KDLASERSIMS_H
#define KDLASERSIMS_H

#include "KdPtySim.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// Base of the two lasers: CR-ended commands, LF-ended replies, a request log and
// replies scripted per command text.
class KdLaserSimBase : public KdSerialScriptSim
{
public:
    KdLaserSimBase() : KdSerialScriptSim('\r', "\n") {}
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
