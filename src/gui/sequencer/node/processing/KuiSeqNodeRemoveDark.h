#ifndef KUISEQNODEREMOVEDARK_H
#define KUISEQNODEREMOVEDARK_H

#include "gui/sequencer/node/KuiSeqNodeDataStep.h"

// Subtracts an open dark image ("SecondData") from every plane of an open cube
// ("DataToProcess"); the result opens in a new 32-bit floating-point cube window.
class KuiSeqNodeRemoveDark : public KuiSeqNodeDataStep
{
    Q_OBJECT
public:
    explicit KuiSeqNodeRemoveDark(IKuiSequencer* sequencer);
    ~KuiSeqNodeRemoveDark() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    // Only the cube is required of a node read back; a node without its dark fails when run.
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeRemoveDark(const KuiSeqNodeRemoveDark& other);
};

#endif // KUISEQNODEREMOVEDARK_H
