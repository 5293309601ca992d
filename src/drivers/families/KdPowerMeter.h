#ifndef KDPOWERMETER_H
#define KDPOWERMETER_H

#include "KdExport.h"

#include <list>
#include <string>

// An optical power meter. Out-pointers must not be null.
class KdPowerMeter
{
public:
    virtual ~KdPowerMeter() = default;
    virtual int close() = 0;
    virtual int open() = 0;
    virtual int getSensorInfo(std::string* model, std::string* serial) = 0;
    virtual int getReadingTime(int* value) = 0;
    virtual int setReadingTime(double seconds) = 0;
    virtual int getPower(double* power) = 0;
    virtual int setWavelength(double nm) = 0;
    virtual int getWavelength(double* nm) = 0;
};

namespace KdPowerMeterFactory {
// "Virtual", "Gentec", or "Thorlabs" (SerialNumber="..."), which wraps the meter object
// of the plug-in in the program's plug-in folder. 0; -1 null out or unknown type;
// -2 plug-in unavailable.
KD_EXPORT int create(const std::string& type, const std::list<std::string>& parameters, KdPowerMeter** meter);
KD_EXPORT void destroy(KdPowerMeter* meter);
}

#endif // KDPOWERMETER_H
