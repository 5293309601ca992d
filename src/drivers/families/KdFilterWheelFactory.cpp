/*
 * Creates the filter wheel kind named by a type string and deletes it again, so that allocation
 * and release both happen in this library.
 */
#include "KdFactoryParameters.h"
#include "KdFilterWheelThorlab.h"
#include "KdFilterWheelVirtual.h"

#include <new>

namespace KdFilterWheelFactory {

// *wheel is written only on success, and the caller then owns the object until destroy. Creating a
// wheel opens no device.
int create(const std::string& type, const std::list<std::string>& parameters, KdFilterWheel** wheel)
{
    if (wheel == nullptr)
        return -1;
    KdFilterWheel* created = nullptr;
    if (type == "Virtual") {
        created = new (std::nothrow) KdFilterWheelVirtual;
    } else if (type == "Thorlabs") {
        const std::map<std::string, std::string> values = kdSplitParameters(parameters);
        const auto serial = values.find("SerialNumber");
        if (serial == values.end())
            return -11;
        if (serial->second.empty())
            return -2;
        created = new (std::nothrow) KdFilterWheelThorlab(serial->second);
    } else {
        return -10;
    }
    // The non-throwing new turns lack of memory for the object into -1.
    if (created == nullptr)
        return -1;
    *wheel = created;
    return 0;
}

int destroy(KdFilterWheel* wheel)
{
    delete wheel;
    return 0;
}

} // namespace KdFilterWheelFactory
