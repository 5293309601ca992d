#include "KdSerialSearch.h"

#include "drivers/KcSerialPort.h"

int kdSearchSerialPorts(KcSerialPort& port, const std::function<int(KcSerialPort&)>& probe)
{
    int last = -1;
    for (int n = 1; n <= 254; ++n) {
        port.open(n);
        if (!port.isOpen())
            continue;
        const int result = probe(port);
        if (result == KdProbe::found)
            return 0;
        last = result == KdProbe::other ? -1 : result;
        port.close();
    }
    return last;
}
