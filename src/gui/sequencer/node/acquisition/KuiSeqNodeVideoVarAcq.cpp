/*
 * Records a series of camera images whose exposure time changes evenly from one image to the next.
 * The property descriptions at the top supply the tags for each lookup and the names that
 * boundedNumber receives, so the methods share one set of keys. slotExecute checks the entries and
 * their bounds, finds the camera and lets exposureTimes expand the two times and the count into a
 * list. That list and the cube name go into the acquisition passed to startVideoRecord.
 */
#include "KuiSeqNodeVideoVarAcq.h"

#include "gui/sequencer/node/entry/KuiSeqEntryInt.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "system/acquisition/camera/KcCameraAcqVariable.h"
#include "system/camera/KcProxyCamera.h"

namespace {
// The kind's properties; each node pairs them with fresh entries.
const t_NodeProperty videoVarProxy(QStringLiteral("Proxy"), QStringLiteral("Proxy Name"));
const t_NodeProperty videoVarDataName(QStringLiteral("DataName"), QStringLiteral("Cube Name"));
const t_NodeProperty videoVarFirstTime(QStringLiteral("FirstTime"), QStringLiteral("First Time (s)"));
const t_NodeProperty videoVarLastTime(QStringLiteral("LastTime"), QStringLiteral("Last Time (s)"));
const t_NodeProperty videoVarNbImages(QStringLiteral("NbImages"), QStringLiteral("Numbers of Images"));
}

KuiSeqNodeVideoVarAcq::KuiSeqNodeVideoVarAcq(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeCameraAcqBase(sequencer, KNodeType::VideoVarAcq, componentName)
{
    setName(QStringLiteral("Set Video"));
    setIcon(QStringLiteral(":/opVideo_Ico"));
    // videoVarProxy is not among the properties added here; the methods below use it only for its
    // tag.
    addProperty(t_NodeProperty(videoVarDataName, new KuiSeqEntryString(sequencer)));
    addProperty(t_NodeProperty(videoVarFirstTime, new KuiSeqEntryNum(sequencer, QStringLiteral("0.1"))));
    addProperty(t_NodeProperty(videoVarLastTime, new KuiSeqEntryNum(sequencer, QStringLiteral("0.2"))));
    addProperty(t_NodeProperty(videoVarNbImages, new KuiSeqEntryInt(sequencer, QStringLiteral("10"))));
    updateDescription();
}

KuiSeqNode* KuiSeqNodeVideoVarAcq::clone() const
{
    return new KuiSeqNodeVideoVarAcq(*this);
}

void KuiSeqNodeVideoVarAcq::updateDescription()
{
    const auto* proxy = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(videoVarProxy.tag));
    // Base pointers are enough here, since only getInputText is called on them. The casts below
    // check the types and also yield null for a missing entry, so no separate null test is needed.
    const KuiSeqEntry* first = getPropertyEntry(videoVarFirstTime.tag);
    const KuiSeqEntry* last = getPropertyEntry(videoVarLastTime.tag);
    const KuiSeqEntry* count = getPropertyEntry(videoVarNbImages.tag);
    if (proxy == nullptr || dynamic_cast<const KuiSeqEntryNum*>(first) == nullptr
        || dynamic_cast<const KuiSeqEntryNum*>(last) == nullptr
        || dynamic_cast<const KuiSeqEntryInt*>(count) == nullptr)
        return;
    // Shows the entries' input text, not the numbers a run reads from them. Passing all strings to
    // one arg call replaces the markers in a single pass, so a proxy name that contains "%2" is
    // not filled in again.
    setDescription(QStringLiteral("%1 Video Record {%2 image(s) from %3s to %4s}")
                       .arg(proxy->getValue().toString(), count->getInputText(), first->getInputText(),
                            last->getInputText()));
}

bool KuiSeqNodeVideoVarAcq::hasRequiredProperties() const
{
    // Looks only for the presence of each tag; whether the entries have the right types is decided
    // in slotExecute.
    for (const t_NodeProperty* property :
         {&videoVarProxy, &videoVarDataName, &videoVarFirstTime, &videoVarLastTime, &videoVarNbImages}) {
        if (getPropertyEntry(property->tag) == nullptr)
            return false;
    }
    return true;
}

QVector<double> KuiSeqNodeVideoVarAcq::exposureTimes(double first, double last, int count)
{
    QVector<double> times;
    // count - 1 is the divisor below, so a single image would divide by zero; it gets an empty
    // list instead.
    if (count < 2)
        return times;
    times.reserve(count);
    // Each time is computed from its index and not from the time before, so rounding does not add
    // up. From 1 to 3 with 5 images, index 1 gives 1 * 2 / 4 + 1 = 1.5, and the list is 1, 1.5, 2,
    // 2.5, 3. A last time below the first makes the difference negative and the list falls.
    for (int i = 0; i < count; ++i)
        times.append((i * (last - first)) / (count - 1) + first);
    return times;
}

void KuiSeqNodeVideoVarAcq::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    const KuiSeqEntry* proxy = getPropertyEntry(videoVarProxy.tag);
    const auto* dataName = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(videoVarDataName.tag));
    const auto* first = dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(videoVarFirstTime.tag));
    const auto* last = dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(videoVarLastTime.tag));
    const auto* count = dynamic_cast<const KuiSeqEntryInt*>(getPropertyEntry(videoVarNbImages.tag));
    setNodeState(KExecState::Running, 0.0);
    // The chain below stops at its first failure, so a missing entry never reaches boundedNumber,
    // and the three values are used only after all of them have been read. The extra tests on the
    // times shut out exactly 0, which is the lower bound passed in.
    double firstTime = 0.0;
    double lastTime = 0.0;
    double images = 0.0;
    // An exposure of no time, or a count the camera cannot hold in a cube, is no plan.
    if (proxy == nullptr || dataName == nullptr || first == nullptr || last == nullptr || count == nullptr
        || !boundedNumber(first, 0.0, maxExposure, videoVarFirstTime.name, &firstTime) || firstTime <= 0.0
        || !boundedNumber(last, 0.0, maxExposure, videoVarLastTime.name, &lastTime) || lastTime <= 0.0
        || !boundedNumber(count, 2.0, maxImages, videoVarNbImages.name, &images)) {
        finish(KExecState::Error, invalidStateMessage);
        return;
    }
    const QSharedPointer<KcProxyCamera> camera = findCameraOrFinish();
    if (!camera)
        return;
    auto acq = std::make_unique<KcCameraAcqVariable>(camera);
    acq->setName(dataName->getValue().toString());
    // The lower bound of 2 on the count is what keeps this list from being empty.
    acq->setExposureTimes(exposureTimes(firstTime, lastTime, int(images)));
    startVideoRecord(std::move(acq));
}
