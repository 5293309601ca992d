#ifndef KUIPROCCUBEFILEEXPORT_H
#define KUIPROCCUBEFILEEXPORT_H

#include "gui/processors/KuiProcFileTransfer.h"

// Writes the cube of a data window to an HDF5 or FITS file in a thread of its own. Set up by
// the dispatcher with setFile, the window's id and the replace-data flag, so that the written
// cube, carrying its new path and the saved state, goes back to the source window.
class KuiProcCubeFileExport : public KuiProcFileTransfer
{
    Q_OBJECT
public:
    KuiProcCubeFileExport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCCUBEFILEEXPORT_H
