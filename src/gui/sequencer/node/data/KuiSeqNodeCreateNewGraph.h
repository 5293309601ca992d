#ifndef KUISEQNODECREATENEWGRAPH_H
#define KUISEQNODECREATENEWGRAPH_H

#include "gui/sequencer/node/KuiSeqNodeDataStep.h"

// Opens an empty graph window named by "GraphicName" (a literal or a textual variable, read
// when the node runs); finishes at once.
class KuiSeqNodeCreateNewGraph : public KuiSeqNodeDataStep
{
    Q_OBJECT
public:
    explicit KuiSeqNodeCreateNewGraph(IKuiSequencer* sequencer);
    ~KuiSeqNodeCreateNewGraph() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    // The description shows the graph's name by its value.
    void collectShownReferences(QStringList& names) const override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeCreateNewGraph(const KuiSeqNodeCreateNewGraph& other);
};

#endif // KUISEQNODECREATENEWGRAPH_H
