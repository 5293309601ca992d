#ifndef KUIPROCCUBEDUPLICATE_H
#define KUIPROCCUBEDUPLICATE_H

#include "KuiProcCubeCommand.h"

// Copies a cube window's cube into a new cube of the pixel type the user chooses.
class KuiProcCubeDuplicate : public KuiProcCubeCommand
{
    Q_OBJECT
public:
    KuiProcCubeDuplicate(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);
    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCCUBEDUPLICATE_H
