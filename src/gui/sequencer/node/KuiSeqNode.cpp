#include "KuiSeqNode.h"

void KuiSeqNode::slotProgressChanged(double progress)
{
    m_progress = progress;
    emit sigProgressChanged(progress);
}

void KuiSeqNode::slotExecFinished(t_ExecState state, QString message)
{
    m_state = state;
    emit sigFinished(state, message);
}
