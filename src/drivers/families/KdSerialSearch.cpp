#include "KdSerialSearch.h"

#include "drivers/KcSerialPort.h"

#include <cstring>

namespace {
// Plain characters, not a std::string: a thread_local with a destructor has the C library
// register it at its first use in each thread with an allocation whose failure ends the
// program, and a search may run in a new thread once the memory has run out. A longer text is
// cut, marked " ...".
constexpr size_t kSearchFailureBytes = 4096;
thread_local char lastSearchFailure[kSearchFailureBytes];

void setSearchFailure(const std::string& text)
{
    const char cut[] = " ...";
    if (text.size() < kSearchFailureBytes) {
        std::memcpy(lastSearchFailure, text.c_str(), text.size() + 1);
        return;
    }
    // Cut between characters of UTF-8 (a folder's name may hold others than ASCII).
    size_t kept = kSearchFailureBytes - sizeof cut;
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80)
        --kept;
    std::memcpy(lastSearchFailure, text.data(), kept);
    std::memcpy(lastSearchFailure + kept, cut, sizeof cut);
}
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
            lastSearchFailure[0] = '\0';
            return 0;
        }
        opened += (opened.empty() ? "" : ", ") + ("COM" + std::to_string(n));
        last = result == KdProbe::other ? -1 : result;
        port.close();
    }
    const std::string folder = KcSerialPort::portFolder();
    std::string failure;
    if (!opened.empty()) {
        failure = "no serial port of " + folder + " answered as the device (tried " + opened + ")";
        if (failures > 0)
            failure += "; " + openFailures;
    } else if (failures == 1) {
        failure = openFailures;
    } else if (failures > 1) {
        failure = "no serial port of " + folder + " could be opened (" + openFailures + ")";
    }
    else
        failure = "no serial port is listed in " + folder + " (COM1 to COM254)";
    setSearchFailure(failure);
    return last;
}

std::string kdSerialSearchFailure()
{
    return std::string(lastSearchFailure);
}

void kdClearSerialSearchFailure()
{
    lastSearchFailure[0] = '\0';
}
