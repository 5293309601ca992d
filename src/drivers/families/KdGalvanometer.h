#ifndef KDGALVANOMETER_H
#define KDGALVANOMETER_H

#include "KdExport.h"

#include <functional>
#include <list>
#include <string>

// A scanning-mirror controller with one or more axes (numbered from 0): direct
// positions, or a buffer of points run by start and stop. Out-pointers may be null.
class KdGalvanometer
{
public:
    virtual ~KdGalvanometer() = default;
    virtual void close() = 0;
    virtual int open() = 0;
    virtual int clear() = 0;
    virtual int pushPositions(const double* values, int count) = 0;
    virtual int getMode(int* mode) = 0;
    virtual int setMode(int mode) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int getBufferSize(int* size) = 0;
    virtual int getFirmwareVersion(std::string* version) = 0;
    virtual int getSerialNumber(std::string* serial) = 0;
    virtual int getPosition(int axis, double* position) = 0;
    virtual int setPosition(int axis, double position) = 0;
    virtual int getRange(int axis, double* minimum, double* maximum) = 0;
    virtual int getIncrementCount(int axis, int* count) = 0;
    virtual int setIncrementCount(int axis, int count) = 0;
    virtual int getIncrementSize(int axis, double* size) = 0;
    virtual int setIncrementSize(int axis, double size) = 0;
    virtual int getTrigger(int* trigger) = 0;
    virtual int setTrigger(int trigger) = 0;

    // For a simulated controller, which has no trigger input or mirrors to look at: a pulse
    // on its trigger input, and a listener told of each position its mirrors take (motors 0
    // and 1, raw units). A real controller takes its pulses in hardware and ignores both.
    using MoveListener = std::function<void(double motor0, double motor1)>;
    virtual void setMoveListener(MoveListener) {}
    virtual void pulseTrigger() {}
};

namespace KdGalvanometerFactory {
// "Virtual" or "QuarvoLab", serial from SerialNumber="...". 0, or -1.
KD_EXPORT int create(const std::string& type, const std::list<std::string>& parameters,
                     KdGalvanometer** galvanometer);
KD_EXPORT void destroy(KdGalvanometer* galvanometer);
}

#endif // KDGALVANOMETER_H
