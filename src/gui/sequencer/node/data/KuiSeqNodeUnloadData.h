#ifndef KUISEQNODEUNLOADDATA_H
#define KUISEQNODEUNLOADDATA_H

#include "gui/sequencer/node/KuiSeqNodeDataStep.h"

// Closes a cube, image or graph window ("DataToUnload") without asking whether to save its
// data; finishes at once.
class KuiSeqNodeUnloadData : public KuiSeqNodeDataStep
{
    Q_OBJECT
public:
    explicit KuiSeqNodeUnloadData(IKuiSequencer* sequencer);
    ~KuiSeqNodeUnloadData() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeUnloadData(const KuiSeqNodeUnloadData& other);
};

#endif // KUISEQNODEUNLOADDATA_H
