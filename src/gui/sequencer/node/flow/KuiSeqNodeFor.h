#ifndef KUISEQNODEFOR_H
#define KUISEQNODEFOR_H

#include "gui/sequencer/node/KuiSeqNode.h"

// The opening node of a loop: holds the number of passes ("Loop", a literal or a numeric
// variable) and counts them. Entered from above it starts counting; sent back by its End For
// it counts one pass and either runs the body again or sends the run past its End For.
class KuiSeqNodeFor : public KuiSeqNode
{
    Q_OBJECT
public:
    // Largest number of passes a loop accepts: a count read from a file or a variable is
    // outside input, and a loop of billions of passes is a mistake rather than a plan.
    static constexpr int maxLoopCount = 10000000;

    explicit KuiSeqNodeFor(IKuiSequencer* sequencer);
    ~KuiSeqNodeFor() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    int getPassCount() const { return m_counter; }

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeFor(const KuiSeqNodeFor& other);

private:
    int m_counter = 0;
};

#endif // KUISEQNODEFOR_H
