/*
 * Supplies only the node type, the description and the copy; the base executes the step, and the
 * component name is ignored.
 */
#include "KuiSeqNodeSendSignalGavanometer.h"

KuiSeqNodeSendSignalGavanometer::KuiSeqNodeSendSignalGavanometer(IKuiSequencer* sequencer,
                                                                 const QString& /*componentName*/)
    : KuiSeqNodeGalvanometerSignal(sequencer, KNodeType::SendSignalGalvanometer, QStringLiteral("Send TTL output"))
{
}

KuiSeqNode* KuiSeqNodeSendSignalGavanometer::clone() const
{
    return new KuiSeqNodeSendSignalGavanometer(*this);
}
