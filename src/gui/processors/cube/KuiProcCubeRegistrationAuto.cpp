/*
 * Takes the window's cube, asks how to register it and builds one of three workers from the
 * answer: detection over the whole plane, detection over the selected pixels, or translation from
 * the stored parameters. The three branches meet at one start of the worker.
 */
#include "KuiProcCubeRegistrationAuto.h"

#include "KuiRegistrationDialog.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "processor/cube/KcProcCubeRegistration.h"

KuiProcCubeRegistrationAuto::KuiProcCubeRegistrationAuto(KuiDataMgr* dataMgr,
                                                         KuiProgressExplorer* progressExplorer)
    : KuiProcCubeCommand(QStringLiteral("Registration"), dataMgr, progressExplorer)
{
}

void KuiProcCubeRegistrationAuto::start(KuiSeqNode* node)
{
    KcCubeCPtr cube;
    KuiMdiChildCube* window = takeSourceCube(node, cube, true);
    if (!window)
        return;
    KuiRegistrationDialog dialog(window);
    dialog.init(cube->getDataType());
    if (KuiDialogs::exec(&dialog) != QDialog::Accepted) {
        slotProcessDone(-1000);
        return;
    }
    const KuiRegistrationDialog::t_registrationParameters p = dialog.parameters();
    if (p.autoTranslation) {
        QVector<QPoint> selection;
        window->getSelection(selection);
        if (selection.isEmpty()) {
            // The whole plane goes as its rectangle: a list of its pixels would take 8 bytes a
            // pixel before the start could check the memory the run needs.
            QSize planeSize;
            cube->getImageSize(0, planeSize);
            // The empty point list goes with a rectangle from (0, 0); a 640 by 480 plane gives
            // QRect(0, 0, 640, 480).
            attachWorker(new KcProcCubeRegistration(cube, p.outputType, window->getImageIndex(), QVector<QPoint>(),
                                                    p.scaling, p.softSize, QRect(QPoint(0, 0), planeSize)));
        } else {
            attachWorker(new KcProcCubeRegistration(cube, p.outputType, window->getImageIndex(), selection, p.scaling,
                                                    p.softSize));
        }
    } else {
        // No plane index or smoothing size is passed: softSize is dropped here even when its box
        // was ticked.
        attachWorker(new KcProcCubeRegistration(cube, p.outputType, p.scaling));
    }
    startWorker();
}
