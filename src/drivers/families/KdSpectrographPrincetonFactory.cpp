#include "KdFactoryParameters.h"
#include "KdSpectrographPrincetonSP2300i.h"
#include "KdSpectrographPrincetonVirtual.h"

#include <new>

namespace KdSpectrographPrincetonFactory {

int create(const std::string& type, const std::list<std::string>& parameters, KdSpectrographPrinceton** spectrograph)
{
    const bool serialKind = type == "SP2300i";
    if ((!serialKind && type != "Virtual") || spectrograph == nullptr)
        return -1;
    const std::string serial = kdQuotedParameter(parameters, "SerialNumber=");
    KdSpectrographPrinceton* created = nullptr;
    if (serialKind) {
        created = new (std::nothrow) KdSpectrographPrincetonSP2300i(serial);
    } else {
        const std::list<std::string> names = kdQuotedParameters(parameters, "GratingName=");
        created = new (std::nothrow)
            KdSpectrographPrincetonVirtual(serial, std::vector<std::string>(names.begin(), names.end()));
    }
    if (created == nullptr)
        return -1;
    *spectrograph = created;
    return 0;
}

void destroy(KdSpectrographPrinceton* spectrograph)
{
    delete spectrograph;
}

} // namespace KdSpectrographPrincetonFactory
