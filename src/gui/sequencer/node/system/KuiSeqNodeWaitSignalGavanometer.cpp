/*
 * Gives the galvanometer signal base its node type and the text "Wait TTL input", and clones the
 * node through the defaulted copy constructor.
 */
#include "KuiSeqNodeWaitSignalGavanometer.h"

KuiSeqNodeWaitSignalGavanometer::KuiSeqNodeWaitSignalGavanometer(IKuiSequencer* sequencer,
                                                                 const QString& /*componentName*/)
    : KuiSeqNodeGalvanometerSignal(sequencer, KNodeType::WaitSignalGalvanometer, QStringLiteral("Wait TTL input"))
{
}

KuiSeqNode* KuiSeqNodeWaitSignalGavanometer::clone() const
{
    return new KuiSeqNodeWaitSignalGavanometer(*this);
}
