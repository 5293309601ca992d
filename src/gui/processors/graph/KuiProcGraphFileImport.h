#ifndef KUIPROCGRAPHFILEIMPORT_H
#define KUIPROCGRAPHFILEIMPORT_H

#include "gui/processors/KuiProcFileTransfer.h"

class KuiGraphContainer;

// Reads a graph file (HDF5) in a thread of its own into a new graph, which opens in a new
// graph window. A failed read deletes the graph and opens nothing.
class KuiProcGraphFileImport : public KuiProcFileTransfer
{
    Q_OBJECT
public:
    // code: kept for the dispatcher's sake, not used.
    KuiProcGraphFileImport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, const QString& path,
                           int code);
    ~KuiProcGraphFileImport() override;

    void start(KuiSeqNode* node) override;

    using KuiProcessor::slotProcessDone;

signals:
    void sigNewGraph(KuiGraphContainer* graph);

public slots:
    void slotProcessDone(KError code, KuiGraphContainer* graph);

protected:
    QStringList failureDetails(const QString& cause) const override;

private:
    // The graph being read; owned until it is handed over with sigNewGraph.
    KuiGraphContainer* m_graph = nullptr;
};

#endif // KUIPROCGRAPHFILEIMPORT_H
