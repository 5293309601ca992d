/*
 * Takes the cube and output type through the shared command base, hands both to a rectification
 * worker and starts it; when the base yields nothing, no worker is made.
 */
#include "KuiProcCubeRectify.h"

#include "processor/cube/KcProcCubeRectify.h"

KuiProcCubeRectify::KuiProcCubeRectify(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcCubeCommand(QStringLiteral("Rectify"), dataMgr, progressExplorer)
{
}

void KuiProcCubeRectify::start(KuiSeqNode* node)
{
    // The result is named with the suffix however the command ends.
    setResultSuffix(QStringLiteral("_Rectify"));
    KcCubeCPtr cube;
    int outputType = 0;
    if (!takeSourceAndOutputType(node, QStringLiteral("Rectify Parameters"), false, cube, outputType))
        return;
    attachWorker(new KcProcCubeRectify(cube, outputType));
    startWorker();
}
