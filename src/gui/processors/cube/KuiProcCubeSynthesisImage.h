#ifndef KUIPROCCUBESYNTHESISIMAGE_H
#define KUIPROCCUBESYNTHESISIMAGE_H

#include "KuiProcCubeCommand.h"

// Computes one image from the planes of a cube window's cube: kind 0 minimum, 1 maximum,
// 2 median, 3 mean, 4 the plane the window shows. Asks for the output pixel type.
class KuiProcCubeSynthesisImage : public KuiProcCubeCommand
{
    Q_OBJECT
public:
    KuiProcCubeSynthesisImage(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, int kind);
    void start(KuiSeqNode* node) override;

    // The command's name and result suffix of a kind ("Unknown" and none outside 0 to 4).
    static QString kindName(int kind);
    static QString kindSuffix(int kind);

private:
    int kind;
};

#endif // KUIPROCCUBESYNTHESISIMAGE_H
