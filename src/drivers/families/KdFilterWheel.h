#ifndef KDFILTERWHEEL_H
#define KDFILTERWHEEL_H

#include "KdExport.h"

#include <list>
#include <string>

// A motorised filter wheel; positions are the wheel's own numbers, from 1.
class KdFilterWheel
{
public:
    virtual ~KdFilterWheel() = default;
    virtual int initialize() = 0;
    virtual int open() = 0;
    virtual int close() = 0;
    virtual int getName(std::string& name) = 0;
    virtual int getVersion(std::string& version) = 0;
    virtual int getSerialNumber(std::string& serial) = 0;
    // Appends the kind's trigger-mode names.
    virtual int getTriggerModes(std::list<std::string>& modes) = 0;
    virtual int getTriggerMode(std::string& mode) = 0;
    virtual int setTriggerMode(const std::string& mode) = 0;
    virtual int getPositionCount(int& count) = 0;
    virtual int getPosition(int& position) = 0;
    virtual int setPosition(const int& position) = 0;
};

namespace KdFilterWheelFactory {
// "Virtual", or "Thorlabs" with "SerialNumber=<usb serial>". 0; -1 null out; -2 empty
// serial number; -10 unknown type; -11 no serial number.
KD_EXPORT int create(const std::string& type, const std::list<std::string>& parameters, KdFilterWheel** wheel);
// Deletes the wheel (null ignored); always 0.
KD_EXPORT int destroy(KdFilterWheel* wheel);
}

#endif // KDFILTERWHEEL_H
