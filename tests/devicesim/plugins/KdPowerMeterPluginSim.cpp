// A simulated power-meter plug-in module. KD_PLUGIN_VARIANT 0 is a working meter,
// 1 a module without the creation entry, 2 an entry that makes no meter.
#include "KdPowerMeterPluginObject.h"

namespace {

// A meter held in memory. Methods return 0 or a negative code: -3 for an empty serial number, -4
// when a call needs an open meter, -5 for a value out of range. Closing keeps the serial, count
// and wavelength.
class SimulatedMeter : public KdPowerMeterPluginObject
{
public:
    int close() override
    {
        m_open = false;
        return 0;
    }
    int open(const std::string& serialNumber) override
    {
        if (serialNumber.empty())
            return -3;
        m_serial = serialNumber;
        m_open = true;
        return 0;
    }
    int sensorInfo(std::string* model, std::string* serial) override
    {
        if (!m_open)
            return -4;
        *model = "S120C";
        *serial = m_serial;
        return 0;
    }
    int setAveragingCount(int count) override
    {
        if (count < 1)
            return -5;
        m_count = count;
        return 0;
    }
    // The averaging count is handed back as the reading time, 3 until it is set.
    int readingTime(int* value) override
    {
        *value = m_count;
        return 0;
    }
    // The reading scales with the wavelength: 2.5e-3 at 500 nm, 5.0e-3 at 1000 nm.
    int power(double* value) override
    {
        if (!m_open)
            return -4;
        *value = 2.5e-3 * (m_wavelength / 500.0);
        return 0;
    }
    int setWavelength(double nm) override
    {
        // The negated comparison also refuses NaN, which "nm <= 0.0" would let through.
        if (!(nm > 0.0))
            return -5;
        m_wavelength = nm;
        return 0;
    }
    int wavelength(double* nm) override
    {
        *nm = m_wavelength;
        return 0;
    }

private:
    bool m_open = false;
    std::string m_serial;
    int m_count = 3;
    double m_wavelength = 500.0;
};

} // namespace

#if KD_PLUGIN_VARIANT == 0
extern "C" __attribute__((visibility("default"))) KdPowerMeterPluginObject* corvanePowerMeterCreate()
{
    return new SimulatedMeter;
}
#elif KD_PLUGIN_VARIANT == 2
extern "C" __attribute__((visibility("default"))) KdPowerMeterPluginObject* corvanePowerMeterCreate()
{
    return nullptr;
}
#else
// This name differs from the entry in the other variants, so looking up that one finds nothing in
// this module.
extern "C" __attribute__((visibility("default"))) KdPowerMeterPluginObject* corvanePowerMeterCreateMeter()
{
    return new SimulatedMeter;
}
#endif
