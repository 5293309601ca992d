/*
 * Turns a type name and parameter list into a controller on the heap, which the caller owns and
 * gives back through destroy.
 */
#include "KdFactoryParameters.h"
#include "KdGalvanometerQuarvo.h"
#include "KdGalvanometerVirtual.h"

#include <new>

namespace KdGalvanometerFactory {

int create(const std::string& type, const std::list<std::string>& parameters, KdGalvanometer** galvanometer)
{
    const bool quarvo = type == "QuarvoLab";
    // Checked before anything is allocated; a -1 leaves the caller's pointer as it was.
    if ((!quarvo && type != "Virtual") || galvanometer == nullptr)
        return -1;
    const std::string serial = kdQuotedParameter(parameters, "SerialNumber=");
    KdGalvanometer* created = nullptr;
    if (quarvo)
        created = new (std::nothrow) KdGalvanometerQuarvo(serial);
    else
        created = new (std::nothrow) KdGalvanometerVirtual(serial);
    if (created == nullptr)
        return -1;
    *galvanometer = created;
    return 0;
}

void destroy(KdGalvanometer* galvanometer)
{
    // The virtual destructor of the base lets this delete either kind; null does nothing.
    delete galvanometer;
}

} // namespace KdGalvanometerFactory
