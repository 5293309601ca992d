#ifndef KUISEQNODE_H
#define KUISEQNODE_H

#include "data/KDataTypes.h"

#include <QObject>
#include <QString>

// A step of a sequence. So far only what the processing commands use of it: the node
// follows a command's progress and end, relays its description, and passes the user's abort
// request on through sigAbort. The sequencer completes it with its kinds and properties.
class KuiSeqNode : public QObject
{
    Q_OBJECT
public:
    KuiSeqNode() = default;
    ~KuiSeqNode() override = default;

    t_ExecState getState() const { return m_state; }
    double getProgress() const { return m_progress; }
    void setState(t_ExecState state) { m_state = state; }

signals:
    void sigDescriptionChanged(QString description);
    void sigProgressChanged(double progress);
    void sigFinished(t_ExecState state, QString message);
    void sigAbort();

public slots:
    virtual void slotProgressChanged(double progress);
    virtual void slotExecFinished(t_ExecState state, QString message);

private:
    t_ExecState m_state = KExecState::Ready;
    double m_progress = 0.0;
};

#endif // KUISEQNODE_H
