#ifndef KUISEQNODESYSTEMSETUP_H
#define KUISEQNODESYSTEMSETUP_H

#include "gui/sequencer/node/KuiSeqNode.h"
#include "operation/KcOperation.h"

#include <memory>

class KcOpEntry;
class KcSystemSetupWorker;
class KuiSeqNodeThread;

// Applies one operation of a connected component (a new exposure time, a filter position...)
// as a step of a sequence. The hidden "Proxy" property names the component; "OperationData",
// labelled with the operation's name and unit, holds its value as an entry of the value's kind
// (boolean, choice, number, integer), which may refer to a variable.
//
// The value is resolved and checked in the GUI thread when the node runs; the device is then
// set by a worker in a thread the node owns, so the user interface stays live. The thread and
// its worker are made and started at the first run (reading a sequence file makes none) and
// kept until the node is destroyed; destruction raises the stop flag and waits for the thread
// (bounded). An operation that has started runs to its end.
//
// An operation whose value has none of the four kinds gives the node no "OperationData": such
// a node cannot run (state 4) and its file cannot be read back.
class KuiSeqNodeSystemSetup : public KuiSeqNode
{
    Q_OBJECT
public:
    KuiSeqNodeSystemSetup(IKuiSequencer* sequencer, const QString& componentName = QString(),
                          const KcOperation& operation = KcOperation());
    ~KuiSeqNodeSystemSetup() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    // The entry that edits a value of that kind, holding the value; null for none.
    static KuiSeqEntry* makeOperationEntry(IKuiSequencer* sequencer, const KcOpEntry* value);

    static constexpr unsigned long threadWaitMs = 5000;
    static const QString invalidStateMessage;

public slots:
    void slotExecute(bool fromJump = false) override;
    virtual void slotExecComplete(t_ExecState state, QString message);

signals:
    void sigStart(QString componentName, KcOperation operation);

protected:
    KuiSeqNodeSystemSetup(const KuiSeqNodeSystemSetup& other);

private:
    // Makes the thread and the worker once (see KuiSeqNodeThread::ensure); the worker.
    KcSystemSetupWorker* createWorker();

    std::unique_ptr<KuiSeqNodeThread> m_thread;
    bool m_running = false;
};

#endif // KUISEQNODESYSTEMSETUP_H
