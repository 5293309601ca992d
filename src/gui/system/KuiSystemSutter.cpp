// The connected system's Sutter shutter controller, shared by its Sutter light sources.
#include "KuiSystem.h"

#include "devices/KcSutterController.h"
#include "description/KcLightSourceConfig.h"

#include <memory>
#include <string>

int KuiSystem::openSutterShutter(KcSutterNdSourceConfig config, QSharedPointer<KcSutterController>* controller,
                                 int mode, int* shutterIndex, std::shared_ptr<KdFtdiBackend> backend)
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
        if ((*controller)->getSerialNumber(current) != 0 || current != serial) {
            KLOG_FAILURE(QStringLiteral("Sutter controller %1 refused: the system already uses another")
                             .arg(config.sutterSerialNumber));
            return -2;
        }
    } else {
        // The controller keeps its bus alive for as long as it lives (a simulated bus has no
        // other owner).
        QSharedPointer<KcSutterController> opened(new KcSutterController(backend.get()),
                                                  [backend](KcSutterController* gone) { delete gone; });
        if (opened->open(serial) != 0) {
            KLOG_FAILURE(QStringLiteral("Failure to open Sutter controller %1.").arg(config.sutterSerialNumber));
            return -2;
        }
        *controller = opened;
        created = true;
    }
    if (!(*controller)->isShutterPresent(index) || (*controller)->setShutterMode(index, mode) != 0
        || (*controller)->setShutter(index, false) != 0) {
        KLOG_FAILURE(QStringLiteral("Failure to set Sutter shutter %1 mode %2.").arg(config.sutterPort).arg(mode));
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
