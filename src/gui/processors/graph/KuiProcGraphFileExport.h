#ifndef KUIPROCGRAPHFILEEXPORT_H
#define KUIPROCGRAPHFILEEXPORT_H

#include "gui/processors/KuiProcFileTransfer.h"

class KuiGraphContainer;

// Writes the graph of a graph window to an HDF5 (format 0) or CSV (format 1) file in a thread
// of its own. Set up by the dispatcher with setFile, the window's id and the replace-data flag.
// The thread writes a deep copy of the graph taken when the command starts, so the window may
// be edited or closed meanwhile; the window is marked saved under the new path only when it
// still holds what was written.
class KuiProcGraphFileExport : public KuiProcFileTransfer
{
    Q_OBJECT
public:
    KuiProcGraphFileExport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

    void start(KuiSeqNode* node) override;

    using KuiProcessor::slotProcessDone;

public slots:
    void slotProcessDone(KError code, const KuiGraphContainer* graph);
};

#endif // KUIPROCGRAPHFILEEXPORT_H
