/*
 * Runs crop and binning on a cube window: the source cube presets the dialog with its plane size
 * and pixel type, and the window's selection then helps turn the choices into worker arguments.
 */
#include "KuiProcCubeReduce.h"

#include "KuiReduceDialog.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "processor/cube/KcProcReduce.h"
#include "util/KLog.h"

KuiProcCubeReduce::KuiProcCubeReduce(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcCubeCommand(QStringLiteral("Crop and Binning"), dataMgr, progressExplorer)
{
}

void KuiProcCubeReduce::start(KuiSeqNode* node)
{
    KcCubeCPtr cube;
    KuiMdiChildCube* window = takeSourceCube(node, cube, true);
    if (!window)
        return;
    cube->getImageSize(0, imageSize);
    KuiReduceDialog dialog(window);
    dialog.init(imageSize, cube->getDataType());
    if (KuiDialogs::exec(&dialog) != QDialog::Accepted) {
        // Both early exits after the source is taken end the command through slotProcessDone:
        // -1000 for a cancel, -1 below for a region that cannot be formed.
        slotProcessDone(-1000);
        return;
    }
    QVector<QPoint> selection;
    window->getSelection(selection);
    KuiReduceDialog::t_reduceParameters p;
    if (!dialog.parameters(selection, p)) {
        KLOG_FAILURE(QStringLiteral("Cannot convert current selection into ROI paramters"));
        slotProcessDone(-1);
        return;
    }
    attachWorker(new KcProcReduce(cube, p.outputType, p.binningX, p.binningY, p.x, p.y, p.width, p.height));
    startWorker();
}
