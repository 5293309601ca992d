/*
 * Records a camera property over time and puts the curve in a graph window. slotExecute checks the
 * abort, the graph, the numbers and the camera in that order, and only then makes an acquisition,
 * sets it, ties it and starts it. The curve comes back through slotNewPlot, which looks the graph
 * up again, and the end through slotExecFinished. Runs refused by a check end through that same
 * slot, so a single path drops the acquisition and passes the state on.
 */
#include "KuiSeqNodeCameraPropertyAcq.h"

#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "system/acquisition/camera/KcCameraPropertyAcq.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KLog.h"

const QString KuiSeqNodeCameraPropertyAcq::missingGraphMessage =
    QStringLiteral("Missing graphic to display plot. Create a graphic before acquiring.");

namespace {
const QString propertyAcqProxyTag = QStringLiteral("Proxy");
const QString propertyAcqGraphTag = QStringLiteral("GraphicId");
const QString propertyAcqSpectrumTag = QStringLiteral("SpectrumName");
const QString propertyAcqPropertyTag = QStringLiteral("PropertyName");
const QString propertyAcqDurationTag = QStringLiteral("Duration");
const QString propertyAcqIntervalTag = QStringLiteral("Interval");
}

KuiSeqNodeCameraPropertyAcq::KuiSeqNodeCameraPropertyAcq(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeCameraAcqBase(sequencer, KNodeType::CameraPropertyAcq, componentName)
{
    setName(QStringLiteral("Set Acquisition"));
    setIcon(QStringLiteral(":/opAcquisition_Ico"));
    addProperty(t_NodeProperty(propertyAcqGraphTag, QStringLiteral("Graphic Id"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::GraphRef)));
    addProperty(t_NodeProperty(propertyAcqSpectrumTag, QStringLiteral("Spectrum Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
    addProperty(t_NodeProperty(propertyAcqPropertyTag, QStringLiteral("Property Name"), QString(), true,
                               new KuiSeqEntryChoice(sequencer, {QStringLiteral("Temperature")}, 0)));
    addProperty(t_NodeProperty(propertyAcqDurationTag, QStringLiteral("Duration"), QStringLiteral("sec"), true,
                               new KuiSeqEntryNum(sequencer, QStringLiteral("30.0"))));
    // With the defaults, 30 s at an interval of 1 s, the ratio that slotExecute holds against
    // maxReadings is 30.
    addProperty(t_NodeProperty(propertyAcqIntervalTag, QStringLiteral("Interval"), QStringLiteral("sec"), true,
                               new KuiSeqEntryNum(sequencer, QStringLiteral("1.0"))));
    updateDescription();
}

KuiSeqNode* KuiSeqNodeCameraPropertyAcq::clone() const
{
    return new KuiSeqNodeCameraPropertyAcq(*this);
}

void KuiSeqNodeCameraPropertyAcq::updateDescription()
{
    const KuiSeqEntry* proxy = getPropertyEntry(propertyAcqProxyTag);
    setDescription(proxy != nullptr ? proxy->getValue().toString() + QStringLiteral(" | Camera Property Acquisition")
                                    : QString());
}

bool KuiSeqNodeCameraPropertyAcq::hasRequiredProperties() const
{
    // The "PropertyName" entry is not asked for here; slotExecute tests for it and ends the run in
    // error when it is missing.
    for (const QString& tag : {propertyAcqProxyTag, propertyAcqGraphTag, propertyAcqSpectrumTag,
                               propertyAcqDurationTag, propertyAcqIntervalTag}) {
        if (getPropertyEntry(tag) == nullptr)
            return false;
    }
    return true;
}

int KuiSeqNodeCameraPropertyAcq::graphWindowId() const
{
    // The cast gives null for a missing entry and for one of another class alike, so both end in
    // -1.
    const auto* reference = dynamic_cast<const KuiSeqEntryDataRef*>(getPropertyEntry(propertyAcqGraphTag));
    const KuiDataMgr* manager = dataManager();
    if (reference == nullptr || manager == nullptr)
        return -1;
    const KuiSeqEntryDataRef::t_refInfo info = reference->getRefInfo();
    // Only a graph can take the curve, whatever a hand-edited file names.
    if (info.type != KObjectType::Graph)
        return -1;
    // Resolved anew at each call and not kept, because the window can be closed between the start
    // of a run and the arrival of its curve.
    return KuiSeqEntryDataRef::windowId(info, manager);
}

void KuiSeqNodeCameraPropertyAcq::slotExecute(bool /*fromJump*/)
{
    // An abort that came before the run ends it here, before the node is marked as running.
    if (isAborted()) {
        slotExecFinished(KExecState::Aborted, tr("Aborted by user"));
        return;
    }
    const KuiSeqEntry* property = getPropertyEntry(propertyAcqPropertyTag);
    const KuiSeqEntry* spectrumName = getPropertyEntry(propertyAcqSpectrumTag);
    setNodeState(KExecState::Running, 0.0);
    if (graphWindowId() < 0) {
        slotExecFinished(KExecState::Error, missingGraphMessage);
        return;
    }
    double duration = 0.0;
    double interval = 0.0;
    // The order matters: || stops at the first failure, so interval is at least minInterval when
    // the division is reached. boundedNumber accepts its own minimum, so a duration of 0 needs the
    // separate test. The ratio limits what the single bounds let through: 604800 s at 0.01 s would
    // be 60.48 million readings and is refused, while the same duration at 1 s gives 604800 and
    // passes.
    if (property == nullptr || spectrumName == nullptr
        || !boundedNumber(getPropertyEntry(propertyAcqDurationTag), 0.0, maxDuration, QStringLiteral("Duration"),
                          &duration)
        || duration <= 0.0
        || !boundedNumber(getPropertyEntry(propertyAcqIntervalTag), minInterval, maxDuration,
                          QStringLiteral("Interval"), &interval)
        || duration / interval > maxReadings) {
        slotExecFinished(KExecState::Error, invalidStateMessage);
        return;
    }
    const QSharedPointer<KcProxyCamera> camera = findCamera();
    if (!camera) {
        slotExecFinished(KExecState::Error, tr("Missing Camera '%1' to acquire from").arg(componentName()));
        return;
    }
    // Owned by this function until startAcquisition takes it, so an exception during the set-up
    // deletes it and leaves m_acq as it was.
    auto acq = std::make_unique<KcCameraPropertyAcq>(camera);
    acq->setObjectName(QStringLiteral("CameraPropertyAcq"));
    acq->setPropertyName(property->getValue().toString());
    acq->setDuration(duration);
    acq->setInterval(interval);
    acq->setName(spectrumName->getValue().toString());
    tieAcquisition(*acq);
    // Connected before the start is sent, so that no curve can come while nobody receives it.
    connect(acq.get(), &KcSystemAcq::sigNewPlot, this, &KuiSeqNodeCameraPropertyAcq::slotNewPlot);
    startAcquisition(std::move(acq));
}

void KuiSeqNodeCameraPropertyAcq::slotNewPlot(KcSpectrumCPtr curve)
{
    const int id = graphWindowId();
    if (id < 0) {
        KLOG_FAILURE(QStringLiteral("Camera property node: the graph window was closed, the curve is dropped"));
        return;
    }
    // dataManager() is not null here: graphWindowId returns -1 without a manager, and that case
    // has left above.
    dataManager()->slotNewPlot(curve, id);
}

void KuiSeqNodeCameraPropertyAcq::slotExecFinished(t_ExecState state, QString message)
{
    // Also reached by runs refused before they had an acquisition, for which this does nothing.
    // Dropping it first means that acquisition() is already null while the base class handles the
    // end.
    releaseAcquisition();
    KuiSeqNode::slotExecFinished(state, message);
}
