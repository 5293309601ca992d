#include "gui/processors/cube/KuiProcCubeNormalize.h"

#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/processors/KuiOutputTypes.h"
#include "gui/processors/cube/KuiCubeSource.h"
#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"
#include "processor/cube/KcProcCubeNormalize.h"
#include "util/KLog.h"

#include <memory>

KuiProcCubeNormalize::KuiProcCubeNormalize(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcessor(QStringLiteral("Normalization"), dataMgr, progressExplorer)
    , m_dataMgr(dataMgr)
{
}

void KuiProcCubeNormalize::start(KuiSeqNode* node)
{
    setNode(node);
    // An empty cube is not refused here: the worker reports it.
    KcCubeCPtr cube;
    KuiMdiChildCube* window = cubeWindowWithData(m_dataMgr, getMdiId(), &cube);
    if (!window) {
        slotProcessDone(-1);
        return;
    }
    lockData(window->getId());

    auto dialog = std::make_unique<KuiProcCubeNormalizationDialog>(m_dataMgr, 2);
    if (node) {
        logDefaultParameters(getName());
    } else if (KuiDialogs::exec(dialog.get()) != QDialog::Accepted) {
        slotProcessDone(-1000);
        return;
    }
    const int referenceId = dialog->getReferenceId();
    const int dataDarkId = dialog->getDataDarkId();
    const int referenceDarkId = dialog->getReferenceDarkId();
    const int outputType = dialog->getOutputType();
    for (int id : {referenceId, dataDarkId, referenceDarkId})
        lockData(id);

    KcCubeCPtr inputs[3];
    const int ids[3] = {referenceId, dataDarkId, referenceDarkId};
    for (int i = 0; i < 3; ++i) {
        KuiMdiChildImageViewer* viewer = m_dataMgr->imageViewerById(ids[i]);
        inputs[i] = viewer ? viewer->getData() : KcCubeCPtr();
        if (!inputs[i]) {
            KLog::instance()->log(0, QStringLiteral("Normalization failure: Mdi %1 doesn't exist").arg(ids[i]));
            slotProcessDone(-1);
            return;
        }
    }
    const KcCubeCPtr& reference = inputs[0];
    const KcCubeCPtr& dataDark = inputs[1];
    const KcCubeCPtr& referenceDark = inputs[2];
    if (dataDark->isEmpty() || referenceDark->isEmpty()) {
        const int emptyId = dataDark->isEmpty() ? dataDarkId : referenceDarkId;
        KLog::instance()->log(0, QStringLiteral("Normalization failure: Mdi %1 empty").arg(emptyId));
        slotProcessDone(-1);
        return;
    }
    attachWorker(new KcProcCubeNormalize(cube, reference, dataDark->getImagePtr(0), referenceDark->getImagePtr(0),
                                         outputType));
    startWorker();
}
