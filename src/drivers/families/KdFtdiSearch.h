#ifndef KDFTDISEARCH_H
#define KDFTDISEARCH_H

#include <functional>
#include <string>

class KcFtdiPort;

// Opens the FTDI devices 0 to 255 in turn and asks each for its identity (no byte is
// sent to the instrument); closes each one again. The index of the first device whose
// identity the test accepts, or -1.
int kdFindFtdiDevice(KcFtdiPort& port, const std::function<bool(KcFtdiPort&)>& accept);

#endif // KDFTDISEARCH_H
