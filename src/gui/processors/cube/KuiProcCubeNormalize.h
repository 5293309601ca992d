#ifndef KUIPROCCUBENORMALIZE_H
#define KUIPROCCUBENORMALIZE_H

#include "gui/processors/KuiProcessor.h"

// Normalisation of the cube of a cube window by dark images and a reference cube chosen
// among the open windows: (data - dark) / (reference - reference dark), into a new window.
class KuiProcCubeNormalize : public KuiProcessor
{
    Q_OBJECT
public:
    KuiProcCubeNormalize(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

    void start(KuiSeqNode* node) override;

private:
    KuiDataMgr* m_dataMgr;
};

#endif // KUIPROCCUBENORMALIZE_H
