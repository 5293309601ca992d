#include "KdSerialSearch.h"

#include "drivers/KcSerialPort.h"

namespace {
thread_local std::string lastSearchFailure;
}

int kdSearchSerialPorts(KcSerialPort& port, const std::function<int(KcSerialPort&)>& probe)
{
    int last = -1;
    std::string opened;
    // Why each listed port could not be opened, in port order.
    std::string openFailures;
    int failures = 0;
    for (int n = 1; n <= 254; ++n) {
        port.open(n);
        if (!port.isOpen()) {
            // A port with no link is not listed: only the others say something.
            if (port.openFailure().find("no such port") == std::string::npos) {
                openFailures += (openFailures.empty() ? "" : "; ") + port.openFailure();
                ++failures;
            }
            continue;
        }
        const int result = probe(port);
        if (result == KdProbe::found) {
            lastSearchFailure.clear();
            return 0;
        }
        opened += (opened.empty() ? "" : ", ") + ("COM" + std::to_string(n));
        last = result == KdProbe::other ? -1 : result;
        port.close();
    }
    const std::string folder = KcSerialPort::portFolder();
    if (!opened.empty()) {
        lastSearchFailure = "no serial port of " + folder + " answered as the device (tried " + opened + ")";
        if (failures > 0)
            lastSearchFailure += "; " + openFailures;
    } else if (failures == 1) {
        lastSearchFailure = openFailures;
    } else if (failures > 1) {
        lastSearchFailure = "no serial port of " + folder + " could be opened (" + openFailures + ")";
    }
    else
        lastSearchFailure = "no serial port is listed in " + folder + " (COM1 to COM254)";
    return last;
}

std::string kdSerialSearchFailure()
{
    return lastSearchFailure;
}

void kdClearSerialSearchFailure()
{
    lastSearchFailure.clear();
}
