#include "KFailureCapture.h"

#include <QMutex>
#include <QMutexLocker>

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

KFailureCapture::Sink KFailureCapture::currentThreadSink()
{
    return threadSink();
}

void KFailureCapture::deliver(int level, const QString& message)
{
    if (level > 1)
        return;
    if (const Sink& sink = threadSink())
        sink(message);
}

struct KFailureCause::Record
{
    QMutex mutex;
    QString first;
};

KFailureCause::KFailureCause() : m_record(std::make_shared<Record>())
{
    const std::weak_ptr<Record> weak = m_record;
    KFailureCapture::Sink outer = KFailureCapture::currentThreadSink();
    m_previous = KFailureCapture::setThreadSink([weak, outer](const QString& message) {
        if (const std::shared_ptr<Record> record = weak.lock()) {
            QMutexLocker lock(&record->mutex);
            if (record->first.isEmpty())
                record->first = message;
        }
        if (outer)
            outer(message);
    });
}

KFailureCause::~KFailureCause()
{
    KFailureCapture::setThreadSink(std::move(m_previous));
}

QString KFailureCause::first() const
{
    QMutexLocker lock(&m_record->mutex);
    return m_record->first;
}
