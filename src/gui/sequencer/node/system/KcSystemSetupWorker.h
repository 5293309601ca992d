#ifndef KCSYSTEMSETUPWORKER_H
#define KCSYSTEMSETUPWORKER_H

#include "data/KDataTypes.h"
#include "operation/KcComponentId.h"
#include "operation/KcOperation.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

// Applies one operation to a component of a connected system, in the thread of a system
// set-up node, so the user interface stays live while the device is set. It works on values
// handed over by the node's queued signal (the component name and a copy of the operation
// with its value resolved) and answers through its own signals only; the one thing it shares
// with the node is the stop flag, an atomic the node raises on abort.
class KcSystemSetupWorker : public QObject
{
    Q_OBJECT
public:
    explicit KcSystemSetupWorker(std::shared_ptr<std::atomic<bool>> stop);
    ~KcSystemSetupWorker() override;

public slots:
    // 6 "Aborted by user" when stopped before the proxy is looked up; 4 "Execution failure:
    // component '%1' not found." when no connected system has the component; 4 "System in use"
    // when a run holds the component's system (the device is not touched); 4 "Execution
    // failure" when the proxy refuses the operation; 3 "Executed Successfully". The system is
    // claimed while the operation runs.
    void slotExecute(QString componentName, KcOperation operation);

signals:
    void sigFinished(t_ExecState state, QString message);
    // Forwarded by the node. The claim this step holds reaches the windows through the
    // registry, so nothing is emitted here.
    void sigSystemInUse(KcComponentId id, bool inUse);

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
};

#endif // KCSYSTEMSETUPWORKER_H
