#ifndef KUIPROCCUBEREGISTRATIONAUTO_H
#define KUIPROCCUBEREGISTRATIONAUTO_H

#include "KuiProcCubeCommand.h"

// Aligns every plane of a cube window's cube with the plane the window shows: the translation
// detected over the window's selection (the whole plane without one), or taken from the cube's
// stored parameters, as chosen in its dialog.
class KuiProcCubeRegistrationAuto : public KuiProcCubeCommand
{
    Q_OBJECT
public:
    KuiProcCubeRegistrationAuto(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);
    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCCUBEREGISTRATIONAUTO_H
