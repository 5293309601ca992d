#ifndef KUISEQNODEOPINSTR_H
#define KUISEQNODEOPINSTR_H

#include "gui/sequencer/node/KuiSeqNode.h"

// Shows a text to the operator ("Message", a literal or a textual variable) in a modal box;
// the sequence goes on when the box is closed.
class KuiSeqNodeOpInstr : public KuiSeqNode
{
    Q_OBJECT
public:
    explicit KuiSeqNodeOpInstr(IKuiSequencer* sequencer);
    ~KuiSeqNodeOpInstr() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeOpInstr(const KuiSeqNodeOpInstr& other);
};

#endif // KUISEQNODEOPINSTR_H
