#ifndef KDSERIALSEARCH_H
#define KDSERIALSEARCH_H

#include "KdExport.h"

#include <functional>
#include <string>

class KcSerialPort;

// What a probe learned of one port.
namespace KdProbe {
constexpr int found = 0;
// The device answered, but it is not the one sought.
constexpr int other = 1;
}

// Opens COM1 to COM254 in turn; on each open port the probe configures the line and
// sends identification queries only (KdProbe::found, KdProbe::other, or the failure
// code of its exchange). A port that is not the device is closed again. Result: 0
// with the port left open, else -1 when no port opened or the last probe reached
// another device, else the last probe's failure code. Exported for the devices that
// search the ports themselves (the static filter wheel).
KD_EXPORT int kdSearchSerialPorts(KcSerialPort& port, const std::function<int(KcSerialPort&)>& probe);

// Why the calling thread's last search found nothing, in words for the user: the port
// folder, the ports that opened but did not answer as the device, and why each listed
// port that could not be opened failed; empty after a search that found its device. A
// text of 4 KiB or more is cut to 4,091 bytes at most (whole characters) followed by " ...".
// Cleared by kdClearSerialSearchFailure.
KD_EXPORT std::string kdSerialSearchFailure();
KD_EXPORT void kdClearSerialSearchFailure();

#endif // KDSERIALSEARCH_H
