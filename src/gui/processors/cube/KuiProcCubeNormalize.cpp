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
    setCauseShown(true);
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

    auto dialog = std::make_unique<KuiProcCubeNormalizationDialog>(m_dataMgr, 2, window->getId());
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
    // What the dialog calls each input and the windows it lists for it, for the box that says
    // which one is missing.
    const QString roles[3] = {QStringLiteral("reference flat-field"), QStringLiteral("dark of the data"),
                              QStringLiteral("dark of the reference")};
    const QString kinds[3] = {QStringLiteral("cube"), QStringLiteral("image"), QStringLiteral("image")};
    for (int i = 0; i < 3; ++i) {
        KuiMdiChildImageViewer* viewer = m_dataMgr->imageViewerById(ids[i]);
        inputs[i] = viewer ? viewer->getData() : KcCubeCPtr();
        if (!inputs[i]) {
            KLog::instance()->log(0, QStringLiteral("Normalization failure: Mdi %1 doesn't exist").arg(ids[i]));
            failWithCause(ids[i] <= 0
                              ? QStringLiteral("no %1 was chosen: no %2 window is open.").arg(roles[i], kinds[i])
                              : QStringLiteral("the window of the %1 (%2) doesn't exist.").arg(roles[i]).arg(ids[i]));
            return;
        }
    }
    const KcCubeCPtr& reference = inputs[0];
    const KcCubeCPtr& dataDark = inputs[1];
    const KcCubeCPtr& referenceDark = inputs[2];
    if (dataDark->isEmpty() || referenceDark->isEmpty()) {
        const int empty = dataDark->isEmpty() ? 1 : 2;
        KLog::instance()->log(0, QStringLiteral("Normalization failure: Mdi %1 empty").arg(ids[empty]));
        failWithCause(QStringLiteral("the %1 (window %2) is empty.").arg(roles[empty]).arg(ids[empty]));
        return;
    }
    // Inputs of other image sizes, or planes without the keys that pair data and flat-field
    // planes, would fail in the worker with words about its internals: the user is told here
    // which window to change (a sequence's run, without the dialog, is told through the log).
    const QStringList mismatches = dialog->mismatches();
    if (!mismatches.isEmpty()) {
        for (const QString& mismatch : mismatches)
            KLog::instance()->log(0, QStringLiteral("Normalization failure: ") + mismatch);
        failWithCause(mismatches.join(QLatin1Char('\n')));
        return;
    }
    attachWorker(new KcProcCubeNormalize(cube, reference, dataDark->getImagePtr(0), referenceDark->getImagePtr(0),
                                         outputType));
    startWorker();
}
