#ifndef KUISEQNODESENDSIGNALGAVANOMETER_H
#define KUISEQNODESENDSIGNALGAVANOMETER_H

#include "KuiSeqNodeGalvanometerSignal.h"

// "Send TTL output": stands for sending the trigger output of an XY galvanometer (the base
// says what it does).
class KuiSeqNodeSendSignalGavanometer : public KuiSeqNodeGalvanometerSignal
{
    Q_OBJECT
public:
    explicit KuiSeqNodeSendSignalGavanometer(IKuiSequencer* sequencer, const QString& componentName = QString());

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeSendSignalGavanometer(const KuiSeqNodeSendSignalGavanometer& other) = default;
};

#endif // KUISEQNODESENDSIGNALGAVANOMETER_H
