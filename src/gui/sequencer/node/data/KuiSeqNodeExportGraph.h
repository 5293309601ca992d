#ifndef KUISEQNODEEXPORTGRAPH_H
#define KUISEQNODEEXPORTGRAPH_H

#include "KuiSeqNodeExportData.h"

// Writes the data of an open graph window into a folder under the data's name.
class KuiSeqNodeExportGraph : public KuiSeqNodeExportData
{
    Q_OBJECT
public:
    explicit KuiSeqNodeExportGraph(IKuiSequencer* sequencer);
    ~KuiSeqNodeExportGraph() override;

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeExportGraph(const KuiSeqNodeExportGraph& other);
};

#endif // KUISEQNODEEXPORTGRAPH_H
