#ifndef KFAILURECAPTURE_H
#define KFAILURECAPTURE_H

#include <QString>

#include <functional>

// Why an operation failed, as it logged it: every failure text of level 0 or 1 that a thread
// logs (the message alone, without "|line|path") is also handed to that thread's sink, so the
// operation that ran into it can tell the user. Each thread has its own sink, none at first;
// it ends with the thread.
class KFailureCapture
{
public:
    using Sink = std::function<void(const QString& message)>;

    // Installs the calling thread's sink (an empty one stops the capture); returns the previous.
    static Sink setThreadSink(Sink sink);
    // Called by the logger for every failure line.
    static void deliver(int level, const QString& message);
};

#endif // KFAILURECAPTURE_H
