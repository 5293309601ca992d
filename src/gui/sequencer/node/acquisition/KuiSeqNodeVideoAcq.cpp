/*
 * Records a camera video whose length is given either in seconds or in frames. The constructor
 * adds the cube name and the record length to the table begun by the base class. slotExecute
 * checks the entries and the length, looks up the camera, sets a duration or an image count on a
 * new KcCameraAcq and hands it to startVideoRecord.
 */
#include "KuiSeqNodeVideoAcq.h"

#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/sequencer/node/entry/KuiSeqEntryVideo.h"
#include "system/acquisition/camera/KcCameraAcq.h"
#include "system/camera/KcProxyCamera.h"

#include <cmath>

namespace {
const QString videoAcqProxyTag = QStringLiteral("Proxy");
const QString videoAcqCubeNameTag = QStringLiteral("CubeName");
const QString videoAcqDurationTag = QStringLiteral("Duration");
}

KuiSeqNodeVideoAcq::KuiSeqNodeVideoAcq(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeCameraAcqBase(sequencer, KNodeType::VideoAcq, componentName)
{
    setName(QStringLiteral("Set Video"));
    setIcon(QStringLiteral(":/opVideo_Ico"));
    addProperty(t_NodeProperty(videoAcqCubeNameTag, QStringLiteral("Cube Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
    addProperty(t_NodeProperty(videoAcqDurationTag, QStringLiteral("Record"), QString(), true,
                               new KuiSeqEntryVideo(sequencer)));
    // Comes last because the text is built from the record entry added just above.
    updateDescription();
}

KuiSeqNode* KuiSeqNodeVideoAcq::clone() const
{
    return new KuiSeqNodeVideoAcq(*this);
}

void KuiSeqNodeVideoAcq::updateDescription()
{
    const auto* proxy = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(videoAcqProxyTag));
    const auto* video = dynamic_cast<const KuiSeqEntryVideo*>(getPropertyEntry(videoAcqDurationTag));
    if (proxy == nullptr || video == nullptr)
        return;
    setDescription(proxy->getValue().toString() + QStringLiteral(" Video Record { ")
                   + video->getCountEntry().getInputText() + QStringLiteral(" } (")
                   + video->getTypeEntry().getCurrentChoice() + QStringLiteral(")"));
}

bool KuiSeqNodeVideoAcq::hasRequiredProperties() const
{
    return getPropertyEntry(videoAcqProxyTag) != nullptr && getPropertyEntry(videoAcqCubeNameTag) != nullptr
           && getPropertyEntry(videoAcqDurationTag) != nullptr;
}

void KuiSeqNodeVideoAcq::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    const KuiSeqEntry* proxy = getPropertyEntry(videoAcqProxyTag);
    const auto* cubeName = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(videoAcqCubeNameTag));
    const auto* video = dynamic_cast<const KuiSeqEntryVideo*>(getPropertyEntry(videoAcqDurationTag));
    // Set before the entries are tested, so a refused record also passes through Running on its
    // way to Error.
    setNodeState(KExecState::Running, 0.0);
    if (proxy == nullptr || cubeName == nullptr || video == nullptr) {
        finish(KExecState::Error, invalidStateMessage);
        return;
    }
    const bool seconds = video->isSeconds();
    const KuiSeqEntryNum count = video->getCountEntry();
    // The unit decides the limits. For seconds a separate test shuts out a length of exactly 0,
    // the lower bound given to boundedNumber; for frames the bound of 0.5 is the smallest value
    // that rounds to one frame.
    double length = 0.0;
    // Frames are counted after rounding, so 0.4 frames is no record either.
    if (seconds ? !boundedNumber(&count, 0.0, maxSeconds, QStringLiteral("Record (seconds)"), &length) || length <= 0.0
                : !boundedNumber(&count, 0.5, maxFrames, QStringLiteral("Record (frames)"), &length)) {
        finish(KExecState::Error, invalidStateMessage);
        return;
    }
    const QSharedPointer<KcProxyCamera> camera = findCameraOrFinish();
    if (!camera)
        return;
    auto acq = std::make_unique<KcCameraAcq>(camera);
    // Frames are rounded to the nearest whole number, halves upwards: 0.5 becomes 1 and 2.5
    // becomes 3, where a bare cast would give 0 and 2. maxFrames keeps the result well within int.
    if (seconds)
        acq->setDuration(length);
    else
        acq->setImageCount(int(std::lround(length)));
    // The name and the length must be set before the move below, which leaves acq empty.
    acq->setName(cubeName->getValue().toString());
    startVideoRecord(std::move(acq));
}
