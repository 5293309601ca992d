/*
 * Starts a rotation worker with the angle and flip fixed at construction, so each run of the same
 * object turns the same way.
 */
#include "KuiProcCubeRotate.h"

#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "processor/cube/KcProcCubeRotate.h"

KuiProcCubeRotate::KuiProcCubeRotate(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, int angle,
                                     bool flip)
    : KuiProcCubeCommand(QStringLiteral("Rotation"), dataMgr, progressExplorer)
    , angle(angle)
    , flip(flip)
{
}

void KuiProcCubeRotate::start(KuiSeqNode* node)
{
    KcCubeCPtr cube;
    if (!takeSourceCube(node, cube))
        return;
    attachWorker(new KcProcCubeRotate(cube, angle, flip));
    startWorker();
}
