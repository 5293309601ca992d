/*
 * Walks the device indexes upwards on the caller's one port until the test accepts.
 */
#include "KdFtdiSearch.h"

#include "drivers/KcFtdiPort.h"

int kdFindFtdiDevice(KcFtdiPort& port, const std::function<bool(KcFtdiPort&)>& accept)
{
    for (int index = 0; index <= 255; ++index) {
        bool matched = false;
        if (port.openByIndex(index) == 0)
            matched = accept(port);
        // A match is closed too; the caller reopens it by index.
        if (port.isOpen())
            port.close();
        if (matched)
            return index;
    }
    return -1;
}
