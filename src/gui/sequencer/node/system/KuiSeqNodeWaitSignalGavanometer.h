#ifndef KUISEQNODEWAITSIGNALGAVANOMETER_H
#define KUISEQNODEWAITSIGNALGAVANOMETER_H

#include "KuiSeqNodeGalvanometerSignal.h"

// "Wait TTL input": stands for waiting for the trigger input of an XY galvanometer (the base
// says what it does).
class KuiSeqNodeWaitSignalGavanometer : public KuiSeqNodeGalvanometerSignal
{
    Q_OBJECT
public:
    explicit KuiSeqNodeWaitSignalGavanometer(IKuiSequencer* sequencer, const QString& componentName = QString());

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeWaitSignalGavanometer(const KuiSeqNodeWaitSignalGavanometer& other) = default;
};

#endif // KUISEQNODEWAITSIGNALGAVANOMETER_H
