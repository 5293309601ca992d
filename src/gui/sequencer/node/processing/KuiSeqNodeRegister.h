#ifndef KUISEQNODEREGISTER_H
#define KUISEQNODEREGISTER_H

#include "gui/sequencer/node/KuiSeqNodeDataStep.h"

// Aligns the planes of an open cube ("DataToRegister") from the registration parameters stored in it; the result opens in a new cube window of the source's pixel type.
class KuiSeqNodeRegister : public KuiSeqNodeDataStep
{
    Q_OBJECT
public:
    explicit KuiSeqNodeRegister(IKuiSequencer* sequencer);
    ~KuiSeqNodeRegister() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeRegister(const KuiSeqNodeRegister& other);
};

#endif // KUISEQNODEREGISTER_H
