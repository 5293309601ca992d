#ifndef KDPOWERMETERPLUGINOBJECT_H
#define KDPOWERMETERPLUGINOBJECT_H

#include <string>

// The meter object that the power-meter plug-in's creation entry returns (the entry
// takes no arguments and returns a new object, or null). Results 0 on success.
class KdPowerMeterPluginObject
{
public:
    virtual ~KdPowerMeterPluginObject() = default;
    virtual int close() = 0;
    virtual int open(const std::string& serialNumber) = 0;
    virtual int sensorInfo(std::string* model, std::string* serial) = 0;
    virtual int setAveragingCount(int count) = 0;
    virtual int readingTime(int* value) = 0;
    virtual int power(double* power) = 0;
    virtual int setWavelength(double nm) = 0;
    virtual int wavelength(double* nm) = 0;
};

// The plug-in's file name in the program's plug-in folder, and its creation entry.
#define KD_POWER_METER_PLUGIN_FILE "corvane-powermeter.so"
#define KD_POWER_METER_PLUGIN_ENTRY "corvanePowerMeterCreate"
typedef KdPowerMeterPluginObject* (*KdPowerMeterPluginEntry)();

#endif // KDPOWERMETERPLUGINOBJECT_H
