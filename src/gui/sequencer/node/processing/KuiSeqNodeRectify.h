#ifndef KUISEQNODERECTIFY_H
#define KUISEQNODERECTIFY_H

#include "gui/sequencer/node/KuiSeqNodeDataStep.h"

// Resamples an open grating cube ("DataToRectify") to planes of constant wavelength; the result opens in a new cube window of the source's pixel type.
class KuiSeqNodeRectify : public KuiSeqNodeDataStep
{
    Q_OBJECT
public:
    explicit KuiSeqNodeRectify(IKuiSequencer* sequencer);
    ~KuiSeqNodeRectify() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeRectify(const KuiSeqNodeRectify& other);
};

#endif // KUISEQNODERECTIFY_H
