#include "KFailureCapture.h"

namespace {
KFailureCapture::Sink& threadSink()
{
    thread_local KFailureCapture::Sink sink;
    return sink;
}
}

KFailureCapture::Sink KFailureCapture::setThreadSink(Sink sink)
{
    Sink previous = std::move(threadSink());
    threadSink() = std::move(sink);
    return previous;
}

void KFailureCapture::deliver(int level, const QString& message)
{
    if (level > 1)
        return;
    if (const Sink& sink = threadSink())
        sink(message);
}
