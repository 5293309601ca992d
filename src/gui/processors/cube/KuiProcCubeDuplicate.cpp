#include "KuiProcCubeDuplicate.h"

#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/processors/KuiPixelTypeChoice.h"
#include "processor/cube/KcProcCubeUnary.h"

KuiProcCubeDuplicate::KuiProcCubeDuplicate(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcCubeCommand(QStringLiteral("Duplicate"), dataMgr, progressExplorer)
{
}

void KuiProcCubeDuplicate::start(KuiSeqNode* node)
{
    KcCubeCPtr cube;
    KuiMdiChildCube* window = takeSourceCube(node, cube);
    if (!window)
        return;
    int outputType = cube->getDataType();
    if (!KuiPixelTypeChoice::ask(window, QStringLiteral("Duplication parameters"), outputType, outputType)) {
        slotProcessDone(-1000);
        return;
    }
    // Operation 0 of the unary processor converts every pixel to the output type.
    attachWorker(new KcProcCubeUnary(cube, outputType, 0));
    startWorker();
}
