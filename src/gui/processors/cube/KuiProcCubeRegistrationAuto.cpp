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

QVector<QPoint> KuiProcCubeRegistrationAuto::detectionRegion(const QVector<QPoint>& selection,
                                                             const QSize& planeSize)
{
    if (!selection.isEmpty())
        return selection;
    QVector<QPoint> region;
    if (planeSize.width() <= 0 || planeSize.height() <= 0)
        return region;
    region.reserve(planeSize.width() * planeSize.height());
    for (int x = 0; x < planeSize.width(); ++x)
        for (int y = 0; y < planeSize.height(); ++y)
            region << QPoint(x, y);
    return region;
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
        QSize planeSize;
        cube->getImageSize(0, planeSize);
        attachWorker(new KcProcCubeRegistration(cube, p.outputType, window->getImageIndex(),
                                                detectionRegion(selection, planeSize), p.scaling, p.softSize));
    } else {
        attachWorker(new KcProcCubeRegistration(cube, p.outputType, p.scaling));
    }
    startWorker();
}
