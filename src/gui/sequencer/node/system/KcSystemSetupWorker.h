#ifndef KCSYSTEMSETUPWORKER_H
#define KCSYSTEMSETUPWORKER_H

#include "gui/sequencer/node/KcSeqNodeWorker.h"
#include "operation/KcComponentId.h"
#include "operation/KcOperation.h"

#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <memory>

class KcSystemLease;

// Applies one operation to a component of a connected system, in the thread of a system
// set-up node, so the user interface stays live while the device is set. It works on values
// handed over by the node's queued signal (the component name and a copy of the operation
// with its value resolved) and answers through its own signals only; the one thing it shares
// with the node is the stop flag, an atomic the node raises on abort.
class KcSystemSetupWorker : public KcSeqNodeWorker
{
    Q_OBJECT
public:
    explicit KcSystemSetupWorker(std::shared_ptr<std::atomic<bool>> stop);
    ~KcSystemSetupWorker() override;

    // The lease of the sequence that holds the component's system, for the next operation to
    // go under instead of claiming the system (which the sequence itself holds). Given by the
    // node before each start; the operation lets go of it at its end.
    void lendLease(QSharedPointer<KcSystemLease> lease);

public slots:
    // 6 "Aborted by user" when stopped before the proxy is looked up; 4 "Execution failure:
    // component '%1' not found." when no connected system has the component; 4 "System in use"
    // (with the system and its holder) when another run holds the component's system (the
    // device is not touched); 4 "Execution
    // failure" when the proxy refuses the operation; 3 "Executed Successfully"; 4 "Not enough
    // memory for the system set-up: it was stopped." when the step finds no memory. The system
    // is claimed while the operation runs.
    void slotExecute(QString componentName, KcOperation operation);

signals:
    // Forwarded by the node. The claim this step holds reaches the windows through the
    // registry, so nothing is emitted here.
    void sigSystemInUse(KcComponentId id, bool inUse);

protected:
    // A lease lent for a step that found no memory before it took the lease goes.
    void dropStep() noexcept override;

private:
    // Given in the node's thread, taken in this one.
    QMutex m_leaseMutex;
    QSharedPointer<KcSystemLease> m_lentLease;
};

#endif // KCSYSTEMSETUPWORKER_H
