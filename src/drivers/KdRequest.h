#ifndef KDREQUEST_H
#define KDREQUEST_H

#include <string>

// Writes one request of a request-and-reply protocol on a port (KcSerialPort or
// KcFtdiPort). Whatever the instrument sent before the request belongs to no request
// that is still waiting: most often the reply to an earlier request that came after
// its time-out had given up on it. Read next, it would pass for the answer to this
// request and shift every answer after it by one, so it is dropped first. Output is
// left alone: a command sent without a reply may still be on its way out.
// Returns the port's write result (bytes written, or negative), or the discard's
// failure, negative, with nothing written.
template <class Port>
int kdWriteRequest(Port& port, const std::string& request)
{
    const int discarded = port.discardInput();
    if (discarded != 0)
        return discarded < 0 ? discarded : -1;
    return port.write(request);
}

#endif // KDREQUEST_H
