#include "KFailureCapture.h"

#include "KThreadOwned.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
// Only a thread that sets a sink makes one: a failure line of a thread that never did, the
// first one of a new thread once the memory has run out among them, takes no memory here.
thread_local KThreadOwned::Slot<KFailureCapture::Sink> threadSink;
}

KFailureCapture::Sink KFailureCapture::setThreadSink(Sink sink)
{
    Sink* const held = KThreadOwned::find(threadSink);
    if (!held && !sink)
        return Sink();
    Sink& kept = held ? *held : KThreadOwned::get(threadSink);
    Sink previous = std::move(kept);
    kept = std::move(sink);
    return previous;
}

KFailureCapture::Sink KFailureCapture::currentThreadSink()
{
    const Sink* const held = KThreadOwned::find(threadSink);
    return held ? *held : Sink();
}

void KFailureCapture::deliver(int level, const QString& message)
{
    if (level > 1)
        return;
    const Sink* const held = KThreadOwned::find(threadSink);
    if (held && *held)
        (*held)(message);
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
