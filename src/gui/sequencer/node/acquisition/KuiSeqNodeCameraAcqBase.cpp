/*
 * Gives the camera nodes the common parts of a run: the camera found by the name in the "Proxy"
 * entry, the check of numeric entries, and the ownership of the acquisition. A new acquisition is
 * first tied to the node's signals and slots, then handed to startAcquisition, which stores it in
 * m_acq and emits sigStart. Its progress and end come back through the node's slots, and
 * releaseAcquisition is there for kinds that do not keep it after the run.
 */
#include "KuiSeqNodeCameraAcqBase.h"

#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/camera/KcProxyCamera.h"
#include "system/acquisition/KcSystemAcq.h"
#include "util/KLog.h"

#include <QTimer>

#include <cmath>

const QString KuiSeqNodeCameraAcqBase::invalidStateMessage = QStringLiteral("Invalid acquisition node state");

namespace {
const QString cameraAcqProxyTag = QStringLiteral("Proxy");
}

KuiSeqNodeCameraAcqBase::KuiSeqNodeCameraAcqBase(IKuiSequencer* sequencer, t_NodeType type,
                                                 const QString& componentName)
    : KuiSeqNode(sequencer, type)
{
    auto* proxy = new KuiSeqEntryString(sequencer);
    proxy->setInputText(componentName);
    addProperty(t_NodeProperty(cameraAcqProxyTag, QStringLiteral("Proxy Name"), QString(), false, proxy));
}

// m_acq is not taken from other, so a copy starts with none and the two nodes never share an
// acquisition.
KuiSeqNodeCameraAcqBase::KuiSeqNodeCameraAcqBase(const KuiSeqNodeCameraAcqBase& other) : KuiSeqNode(other)
{
    readyAfterCopy();
}

KuiSeqNodeCameraAcqBase::~KuiSeqNodeCameraAcqBase() = default;

KuiDataMgr* KuiSeqNodeCameraAcqBase::dataManager()
{
    const KuiCorvaneApp* window = KuiCorvaneApp::instance();
    return window != nullptr ? window->dataMgr() : nullptr;
}

QString KuiSeqNodeCameraAcqBase::componentName() const
{
    const KuiSeqEntry* entry = getPropertyEntry(cameraAcqProxyTag);
    return entry != nullptr ? entry->getValue().toString() : QString();
}

QSharedPointer<KcProxyCamera> KuiSeqNodeCameraAcqBase::findCamera() const
{
    QSharedPointer<KcProxyCamera> camera;
    const QString name = componentName();
    if (!name.isEmpty())
        KuiSystemMgr::instance()->getProxy<KcProxyCamera>(name, &camera, nullptr);
    return camera;
}

QSharedPointer<KcProxyCamera> KuiSeqNodeCameraAcqBase::findCameraOrFinish()
{
    const QSharedPointer<KcProxyCamera> camera = findCamera();
    if (!camera)
        finish(KExecState::Error, QStringLiteral("Execution failure: component '%1' not found.").arg(componentName()));
    return camera;
}

bool KuiSeqNodeCameraAcqBase::boundedNumber(const KuiSeqEntry* entry, double minimum, double maximum,
                                            const QString& label, double* value)
{
    if (entry == nullptr || entry->validate(nullptr) != KuiSeqEntry::Valid) {
        KLOG_FAILURE(QStringLiteral("Camera node: %1 is no number").arg(label));
        return false;
    }
    bool ok = false;
    const double number = entry->getValue().toDouble(&ok);
    // isfinite is needed for NaN: both comparisons are false for it, so it would pass as inside
    // the limits. *value is written only after this test, so on false the caller's variable keeps
    // what it held.
    if (!ok || !std::isfinite(number) || number < minimum || number > maximum) {
        KLOG_FAILURE(QStringLiteral("Camera node: %1 %2 is outside %3 to %4")
                         .arg(label)
                         .arg(number)
                         .arg(minimum)
                         .arg(maximum));
        return false;
    }
    *value = number;
    return true;
}

void KuiSeqNodeCameraAcqBase::tieAcquisition(KcSystemAcq& acq)
{
    KcSystemAcq* raw = &acq;
    connect(raw, &KcSystemAcq::sigProgress, this, &KuiSeqNode::slotProgressChanged);
    // slotExecFinished is virtual: a kind that overrides it, as KuiSeqNodeCameraPropertyAcq does,
    // gets the call although the base's slot is named here.
    connect(raw, &KcSystemAcq::sigExecFinished, this, &KuiSeqNode::slotExecFinished);
    connect(raw, &KcSystemAcq::sigSystemInUse, this, &KuiSeqNode::sigSystemInUse);
    // Directly: the acquisition's thread is busy with the run, the flag must rise at once.
    connect(this, &KuiSeqNode::sigAbort, raw, &KcSystemAcq::slotAbort, Qt::DirectConnection);
    connect(this, &KuiSeqNodeCameraAcqBase::sigStart, raw, &KcSystemAcq::slotStart);
}

// acq must have been through tieAcquisition before: the run begins with sigStart, and without that
// connection the emission would not reach it.
void KuiSeqNodeCameraAcqBase::startAcquisition(std::unique_ptr<KcSystemAcq> acq)
{
    // Within a sequence that holds the camera's system, under the sequence's own lease.
    KuiSeqNodeStart::startAcquisition(*this, m_acq, std::move(acq), [this] { emit sigStart(); });
}

void KuiSeqNodeCameraAcqBase::startVideoRecord(std::unique_ptr<KcSystemAcq> acq)
{
    tieAcquisition(*acq);
    connect(acq.get(), &KcSystemAcq::sigNewCube, this, &KuiSeqNodeCameraAcqBase::sigNewCube);
    // The node passes here at every video record. Without the unique connection, the third run
    // would hand its cube to the manager three times.
    if (KuiDataMgr* manager = dataManager())
        connect(this, &KuiSeqNodeCameraAcqBase::sigNewCube, manager, &KuiDataMgr::slotNewAcquiredCube,
                Qt::UniqueConnection);
    startAcquisition(std::move(acq));
}

void KuiSeqNodeCameraAcqBase::releaseAcquisition()
{
    if (!m_acq)
        return;
    // Deleted from this thread after the current slot: the acquisition's end may be the very
    // signal being delivered.
    std::shared_ptr<KcSystemAcq> done(m_acq.release());
    // The empty lambda only carries the last reference, so the acquisition goes when the timer
    // drops the lambda. m_acq is null already by then, and a new run can fill it meanwhile.
    QTimer::singleShot(0, this, [done] {});
}
