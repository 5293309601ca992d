/*
 * Builds the spectrograph that a type string names and hands it out through an out-pointer, with
 * destroy as the counterpart of create. The out-pointer is written only on success, so the
 * caller's pointer keeps its old value after any -1.
 */
#include "KdFactoryParameters.h"
#include "KdSpectrographPrincetonSP2300i.h"
#include "KdSpectrographPrincetonVirtual.h"

#include "drivers/KdWireFormat.h"

#include <cmath>
#include <new>

namespace KdSpectrographPrincetonFactory {

int create(const std::string& type, const std::list<std::string>& parameters, KdSpectrographPrinceton** spectrograph)
{
    const bool serialKind = type == "SP2300i";
    // Checked before anything is read or made: type names match exactly, so "virtual" is refused.
    if ((!serialKind && type != "Virtual") || spectrograph == nullptr)
        return -1;
    const std::string serial = kdQuotedParameter(parameters, "SerialNumber=");
    KdSpectrographPrinceton* created = nullptr;
    if (serialKind) {
        created = new (std::nothrow) KdSpectrographPrincetonSP2300i(serial);
    } else {
        const std::list<std::string> names = kdQuotedParameters(parameters, "GratingName=");
        // Where the simulated grating stands at power-on (nm); 0 unless given.
        double wavelength = 0.0;
        const std::string start = kdQuotedParameter(parameters, "Wavelength=");
        // The start value is parsed and refused before the object exists, so this return has
        // nothing to free. The isfinite test turns down infinities and NaN, which setWavelength of
        // the simulation would store as they are.
        if (!start.empty() && (!kdParseDouble(start, &wavelength) || !std::isfinite(wavelength)))
            return -1;
        auto* simulated = new (std::nothrow)
            KdSpectrographPrincetonVirtual(serial, std::vector<std::string>(names.begin(), names.end()));
        if (simulated != nullptr)
            simulated->setWavelength(wavelength);
        created = simulated;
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
