#ifndef KUIPROCCUBEFILEIMPORT_H
#define KUIPROCCUBEFILEIMPORT_H

#include "gui/processors/KuiProcFileTransfer.h"

// Reads a cube file (HDF5 or FITS) in a thread of its own; the cube opens in a new window
// under a name no open window shows.
class KuiProcCubeFileImport : public KuiProcFileTransfer
{
    Q_OBJECT
public:
    KuiProcCubeFileImport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, const QString& path,
        int pixelType);

    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCCUBEFILEIMPORT_H
