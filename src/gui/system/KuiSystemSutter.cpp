// The connected system's Sutter shutter controller, shared by its Sutter light sources.
#include "KuiSystem.h"

#include "devices/KcSutterController.h"
#include "util/KcLightSourceConfig.h"

#include <string>

int KuiSystem::openSutterShutter(KcSutterNdSourceConfig config, QSharedPointer<KcSutterController>* controller,
                                 int mode, int* shutterIndex, KdFtdiBackend* backend)
{
    const int index = config.sutterPort == QLatin1String("A") ? 1 : 2;
    if (shutterIndex)
        *shutterIndex = index;
    if (!controller)
        return -2;
    const std::string serial = config.sutterSerialNumber.toStdString();
    bool created = false;
    if (*controller) {
        // A system drives one Sutter controller: a source naming another one is refused.
        std::string current;
        if ((*controller)->getSerialNumber(current) != 0 || current != serial)
            return -2;
    } else {
        controller->reset(new KcSutterController(backend));
        if ((*controller)->open(serial) != 0) {
            controller->reset();
            return -2;
        }
        created = true;
    }
    if (!(*controller)->isShutterPresent(index) || (*controller)->setShutterMode(index, mode) != 0
        || (*controller)->setShutter(index, false) != 0) {
        // Only a controller this call opened goes; one that other sources use stays.
        if (created)
            controller->reset();
        return -2;
    }
    return 0;
}

QSharedPointer<KcSutterController>* KuiSystem::sutterController()
{
    return &m_sutterController;
}
