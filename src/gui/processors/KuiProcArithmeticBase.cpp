/*
 * Supplies the steps of a binary-operator command: lock the source cube, obtain the parameters,
 * fetch a second cube, start the worker. takeSource has to come first, because it sets the node
 * and window that askParameters reads. A step that returns false or null has already ended the
 * command, so the caller only has to return.
 */
#include "KuiProcArithmeticBase.h"

#include "KuiSpectrumOperands.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "processor/cube/KcProcCubeArithmetic.h"
#include "util/KLog.h"

#include <memory>

KuiProcArithmeticBase::KuiProcArithmeticBase(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcessor(QStringLiteral("Binary Operators"), dataMgr, progressExplorer)
    , m_dataMgr(dataMgr)
{
}

bool KuiProcArithmeticBase::takeSource(KuiSeqNode* node)
{
    setNode(node);
    const int id = getMdiId();
    m_sourceWindow = m_dataMgr ? qobject_cast<KuiMdiChildCube*>(m_dataMgr->mdiChildById(id)) : nullptr;
    m_source = m_sourceWindow ? m_sourceWindow->getData() : KcCubeCPtr();
    if (!m_source) {
        slotProcessDone(KErr::Failure);
        return false;
    }
    // Locked only once the cube is known to exist, so a failed call takes no lock.
    lockData(id);
    return true;
}

// The dialog is built and filled even for a sequence, since its initial choice is then the result.
// out is written only on success.
bool KuiProcArithmeticBase::askParameters(KuiArithmeticDialog::Form form, bool withConcatenate,
                                          KuiArithmeticDialog::Choice* out)
{
    std::unique_ptr<KuiArithmeticDialog> dialog(new KuiArithmeticDialog(form, withConcatenate, m_sourceWindow));
    dialog->fillOperands(m_dataMgr, KuiGraphWindowSource::source());
    if (getNode()) {
        KLog::instance()->log(2, QStringLiteral("%1 run by a sequence: the parameter dialog took its initial choice.")
                                     .arg(getName()));
    } else if (KuiDialogs::exec(dialog.get()) != QDialog::Accepted) {
        slotProcessDone(KErr::Aborted);
        return false;
    }
    *out = dialog->choice();
    return true;
}

// An id of 0 or less counts as no window. For other ids m_dataMgr must not be null, which a
// successful takeSource guarantees.
KcCubeCPtr KuiProcArithmeticBase::takeOperandCube(int windowId, const QString& failure)
{
    KuiMdiChildImageViewer* window = windowId > 0 ? m_dataMgr->imageViewerById(windowId) : nullptr;
    const KcCubeCPtr cube = window ? window->getData() : KcCubeCPtr();
    if (!cube) {
        fail(failure);
        return {};
    }
    lockData(windowId);
    return cube;
}

void KuiProcArithmeticBase::fail(const QString& failure)
{
    KLOG_FAILURE_AT(0, failure);
    slotProcessDone(KErr::Failure);
}

void KuiProcArithmeticBase::run(KcProcCubeArithmetic* processor)
{
    attachWorker(processor);
    startWorker();
}
