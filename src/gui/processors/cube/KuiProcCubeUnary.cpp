/*
 * Takes the window's cube, asks for an operator and an output type, and starts a worker with both.
 * The dialog is not told the cube's type, so its own preset stands whatever the source holds.
 */
#include "KuiProcCubeUnary.h"

#include "KuiUnaryDialog.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "processor/cube/KcProcCubeUnary.h"

KuiProcCubeUnary::KuiProcCubeUnary(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcCubeCommand(QStringLiteral("Unary Operators"), dataMgr, progressExplorer)
{
}

void KuiProcCubeUnary::start(KuiSeqNode* node)
{
    KcCubeCPtr cube;
    KuiMdiChildCube* window = takeSourceCube(node, cube);
    if (!window)
        return;
    KuiUnaryDialog dialog(window);
    if (KuiDialogs::exec(&dialog) != QDialog::Accepted) {
        slotProcessDone(-1000);
        return;
    }
    attachWorker(new KcProcCubeUnary(cube, dialog.outputType(), dialog.operatorCode()));
    startWorker();
}
