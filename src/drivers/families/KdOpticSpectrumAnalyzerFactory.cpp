/*
 * Builds the analyser that a type string names and hands it to the caller, who owns it until
 * destroy. The out pointer is written only on success, so after an error code it keeps its old
 * value.
 */
#include "KdFactoryParameters.h"
#include "KdOpticSpectrumAnalyzerAndo.h"
#include "KdOpticSpectrumAnalyzerVirtual.h"

#include <new>

namespace KdOpticSpectrumAnalyzerFactory {

int create(const std::string& type, const std::list<std::string>& parameters, KdOpticSpectrumAnalyzer** analyzer)
{
    if (analyzer == nullptr)
        return -1;
    const bool ando = type == "OSA_ANDO";
    if (!ando && type != "OSA_VIRTUAL")
        return -10;
    const std::map<std::string, std::string> values = kdSplitParameters(parameters);
    KdOpticSpectrumAnalyzer* created = nullptr;
    if (ando) {
        const auto serial = values.find("SerialNumber");
        // The value becomes the Ando object's description, the converter's EEPROM string, so a
        // missing or empty one gives -11.
        if (serial == values.end() || serial->second.empty())
            return -11;
        created = new (std::nothrow) KdOpticSpectrumAnalyzerAndo(serial->second);
    } else {
        created = new (std::nothrow) KdOpticSpectrumAnalyzerVirtual;
    }
    if (created == nullptr)
        return -1;
    *analyzer = created;
    return 0;
}

int destroy(KdOpticSpectrumAnalyzer* analyzer)
{
    delete analyzer;
    return 0;
}

} // namespace KdOpticSpectrumAnalyzerFactory
