#ifndef KUISEQNODEFOREND_H
#define KUISEQNODEFOREND_H

#include "gui/sequencer/node/KuiSeqNode.h"

// The closing node of a loop: at the end of a pass it sends the run back to its For; when its
// For has finished the loop it lets the run go on to the next row.
class KuiSeqNodeForEnd : public KuiSeqNode
{
    Q_OBJECT
public:
    explicit KuiSeqNodeForEnd(IKuiSequencer* sequencer);
    ~KuiSeqNodeForEnd() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeForEnd(const KuiSeqNodeForEnd& other);
};

#endif // KUISEQNODEFOREND_H
