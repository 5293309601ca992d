/*
 * Creates the power meter that a type string names; the caller owns it and gives it back through
 * destroy. The simulated and Gentec meters are built directly, while the Thorlabs one wraps an
 * object made by a plug-in's entry function.
 */
#include "KdFactoryParameters.h"
#include "KdPluginLibrary.h"
#include "KdPowerMeterKinds.h"
#include "KdPowerMeterPluginObject.h"

#include <new>

namespace KdPowerMeterFactory {

int create(const std::string& type, const std::list<std::string>& parameters, KdPowerMeter** meter)
{
    if (meter == nullptr)
        return -1;
    KdPowerMeter* created = nullptr;
    if (type == "Virtual") {
        created = new (std::nothrow) KdPowerMeterVirtual;
    } else if (type == "Gentec") {
        created = new (std::nothrow) KdPowerMeterGentec;
    } else if (type == "Thorlabs") {
        KdPowerMeterPluginObject* object = nullptr;
        {
            // The library object ends with this block, but the library itself stays loaded, so the
            // code behind the meter object remains usable afterwards.
            KdPluginLibrary library(KD_POWER_METER_PLUGIN_FILE);
            if (!library.isLoaded())
                library.load();
            if (library.isLoaded()) {
                void* entry = library.resolve(KD_POWER_METER_PLUGIN_ENTRY);
                if (entry)
                    object = reinterpret_cast<KdPowerMeterPluginEntry>(entry)();
            }
        }
        if (object == nullptr)
            return -2;
        const std::string serial = kdQuotedParameter(parameters, "SerialNumber=");
        created = new (std::nothrow) KdPowerMeterThorlabs(object, serial);
        if (created == nullptr) {
            // No wrapper exists to own the plug-in's object, so it is deleted here.
            delete object;
            return -2;
        }
    } else {
        return -1;
    }
    if (created == nullptr)
        return -1;
    *meter = created;
    return 0;
}

void destroy(KdPowerMeter* meter)
{
    delete meter;
}

} // namespace KdPowerMeterFactory
