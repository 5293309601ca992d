#ifndef KCSUBPROCESSORLINK_H
#define KCSUBPROCESSORLINK_H

#include <QMetaObject>

#include <memory>

class KcProcessor;

// Ties a sub-processor (a processor object used only as the carrier of progress and abort
// of an operation called on it directly) to the processor that drives it, for the lifetime
// of this object:
// - the inner processor's sigProgress is repeated at once on the outer one's sigProgress;
// - the outer processor's sigAbortSubRoutine aborts the inner one at once, in the thread that
//   requests the abort.
// The abort relay is cut under a lock when the link is destroyed, so an abort requested from
// another thread never reaches an inner processor that is going away. Create the link after
// the inner processor and destroy it before.
class KcSubProcessorLink
{
public:
    KcSubProcessorLink(KcProcessor* outer, KcProcessor* inner);
    ~KcSubProcessorLink();

    KcSubProcessorLink(const KcSubProcessorLink&) = delete;
    KcSubProcessorLink& operator=(const KcSubProcessorLink&) = delete;

private:
    struct Target;
    std::shared_ptr<Target> target;
    QMetaObject::Connection progressConnection;
    QMetaObject::Connection abortConnection;
};

#endif // KCSUBPROCESSORLINK_H
