/*
 * Export step for graphs: reference type 2 with the formats h5 and csv; the base class does the
 * describing, checking and running.
 */
#include "KuiSeqNodeExportGraph.h"

KuiSeqNodeExportGraph::KuiSeqNodeExportGraph(IKuiSequencer* sequencer)
    : KuiSeqNodeExportData(sequencer, KNodeType::ExportGraph, 2, {QStringLiteral("h5"), QStringLiteral("csv")})
{
}

KuiSeqNodeExportGraph::KuiSeqNodeExportGraph(const KuiSeqNodeExportGraph& other) : KuiSeqNodeExportData(other)
{
    readyAfterCopy();
}

KuiSeqNodeExportGraph::~KuiSeqNodeExportGraph() = default;

KuiSeqNode* KuiSeqNodeExportGraph::clone() const
{
    return new KuiSeqNodeExportGraph(*this);
}
