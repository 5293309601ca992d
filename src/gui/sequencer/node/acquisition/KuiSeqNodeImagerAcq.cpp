/*
 * Carries out the imager acquisition of a sequence node and keeps an estimate of the remaining
 * time in its description. slotExecute validates the entries, finds the imager by name, lets
 * buildPlan make the list of points, then creates, connects and launches the acquisition; the end
 * comes back through slotExecFinished. m_runClock has two roles: it is the time base of the
 * estimate and, while valid, the mark that a run is going on, so launch and stopEstimate belong
 * together. Progress reports set m_remainingMs and m_estimateClock, from which the refresh timer
 * rebuilds the text.
 */
#include "KuiSeqNodeImagerAcq.h"

#include "KuiSeqFilterRange.h"
#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/camera/KcProxyCamera.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/imager/KcImagerAcq.h"
#include "system/imager/KcProxyImager.h"
#include "util/KLog.h"

#include <QTime>
#include <QTimer>

#include <cmath>

namespace {

// The constructor, hasRequiredProperties and slotExecute share these tags, and a property is found
// only under the tag it was added with.
const QString seqImagerAcqProxyTag = QStringLiteral("Proxy");
const QString seqImagerAcqCubeNameTag = QStringLiteral("CubeName");
const QString seqImagerAcqStartTag = QStringLiteral("Start");
const QString seqImagerAcqStopTag = QStringLiteral("Stop");
const QString seqImagerAcqStepTag = QStringLiteral("Step");

// Interval of the description's refresh while running, in ms.
constexpr int seqImagerAcqRefreshMs = 1000;

// The entry of the tag when it is of the kind, else null.
KuiSeqEntry* seqImagerAcqEntry(const KuiSeqNode& node, const QString& tag, KuiSeqEntry::t_entryType kind)
{
    KuiSeqEntry* entry = node.getPropertyEntry(tag);
    return entry != nullptr && entry->getEntryType() == kind ? entry : nullptr;
}

} // namespace

const QString KuiSeqNodeImagerAcq::invalidStateMessage = QStringLiteral("Invalid acquisition node state");

KuiSeqNodeImagerAcq::KuiSeqNodeImagerAcq(IKuiSequencer* sequencer, const QString& componentName, t_NodeType type)
    : KuiSeqNode(sequencer, type)
{
    setName(QStringLiteral("Set Acquisition"));
    setIcon(QStringLiteral(":/opAcquisition_Ico"));
    auto* proxy = new KuiSeqEntryString(sequencer);
    proxy->setInputText(componentName);
    addProperty(t_NodeProperty(seqImagerAcqProxyTag, QStringLiteral("Proxy Name"), QString(), false, proxy));
    addProperty(t_NodeProperty(seqImagerAcqCubeNameTag, QStringLiteral("Cube Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
    addProperty(t_NodeProperty(seqImagerAcqStartTag, QStringLiteral("Start"), QString(), true,
                               new KuiSeqEntryNum(sequencer, QStringLiteral("500.0"))));
    addProperty(t_NodeProperty(seqImagerAcqStopTag, QStringLiteral("Stop"), QString(), true,
                               new KuiSeqEntryNum(sequencer, QStringLiteral("800.0"))));
    addProperty(t_NodeProperty(seqImagerAcqStepTag, QStringLiteral("Step"), QString(), true,
                               new KuiSeqEntryNum(sequencer, QStringLiteral("10.0"))));
    // The description is not set here: updateDescription calls descriptionFormat, which is pure
    // virtual at this level. The constructor of the concrete kind has to call it.
    setUpConnections();
}

// Neither the acquisition nor the clocks are copied, so a copy taken during a run counts as idle
// and shows no remaining time, although it carries the number in m_remainingMs. Signal connections
// and the timer belong to one object, hence the second setUpConnections.
KuiSeqNodeImagerAcq::KuiSeqNodeImagerAcq(const KuiSeqNodeImagerAcq& other)
    : KuiSeqNode(other), m_remainingMs(other.m_remainingMs)
{
    readyAfterCopy();
    setUpConnections();
}

KuiSeqNodeImagerAcq::~KuiSeqNodeImagerAcq()
{
    // The acquisition's destructor raises its abort flag and waits for its thread (bounded).
    m_acquisition.reset();
}

void KuiSeqNodeImagerAcq::setUpConnections()
{
    if (KuiCorvaneApp* window = KuiCorvaneApp::instance()) {
        if (KuiDataMgr* dataMgr = window->dataMgr())
            connect(this, &KuiSeqNodeImagerAcq::sigNewCube, dataMgr, &KuiDataMgr::slotNewAcquiredCube);
    }
    // As a child of the node the timer is deleted with it. It stays stopped until launch starts
    // it.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(seqImagerAcqRefreshMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &KuiSeqNodeImagerAcq::slotUpdateRemainingTime);
}

bool KuiSeqNodeImagerAcq::hasRequiredProperties() const
{
    for (const QString& tag : {seqImagerAcqProxyTag, seqImagerAcqCubeNameTag, seqImagerAcqStartTag,
                               seqImagerAcqStopTag, seqImagerAcqStepTag}) {
        if (getPropertyEntry(tag) == nullptr)
            return false;
    }
    return true;
}

QMap<QString, KuiSeqNode::t_EditCheck> KuiSeqNodeImagerAcq::editChecks() const
{
    QSharedPointer<KcProxyImager> imager;
    KuiSystemMgr::instance()->getProxy<KcProxyImager>(componentName(), &imager, nullptr);
    QPair<double, double> range;
    QString unit;
    // An empty map means no marks at all, so a range that is not known never flags an entry as out
    // of reach.
    if (!imager || !reachableRange(imager, range, unit))
        return QMap<QString, t_EditCheck>();
    return KuiSeqFilterRange::startStopChecks(range, unit);
}

// The unit is set only on success. A kind that plans in another quantity has to override this
// together with buildPlan, or the dialog would check its numbers against nanometres.
bool KuiSeqNodeImagerAcq::reachableRange(const QSharedPointer<KcProxyImager>& imager, QPair<double, double>& range,
                                         QString& unit) const
{
    const QSharedPointer<IKcProxyFilter> filter = imager->filter();
    if (!filter || !KuiSeqFilterRange::currentRange(*filter, range))
        return false;
    unit = QStringLiteral("nm");
    return true;
}

QString KuiSeqNodeImagerAcq::componentName() const
{
    const KuiSeqEntry* entry = getPropertyEntry(seqImagerAcqProxyTag);
    return entry != nullptr ? entry->getValue().toString() : QString();
}

void KuiSeqNodeImagerAcq::updateDescription()
{
    const KuiSeqEntry* entry = getPropertyEntry(seqImagerAcqProxyTag);
    if (entry == nullptr)
        return;
    setDescription(descriptionFormat().arg(entry->getValue().toString()) + remainingTimeText());
}

QString KuiSeqNodeImagerAcq::remainingTimeText() const
{
    // All three are needed: a run going on, a positive estimate (it is -1 until the first one is
    // made) and the moment it was made.
    if (!m_runClock.isValid() || !(m_remainingMs > 0.0) || !m_estimateClock.isValid())
        return QString();
    // Counts down between two progress reports by taking off the time since the estimate. An
    // estimate of 30000 ms made 4000 ms ago leaves 26000 ms, shown as 0:27 with the added second.
    return remainingText(m_remainingMs - double(m_estimateClock.elapsed()));
}

QString KuiSeqNodeImagerAcq::remainingText(double leftMs)
{
    const double left = leftMs / 1000.0 + 1.0;
    // An estimate far out of range is no time anybody waits for: shown as nothing.
    if (!(left > 0.0) || left > 1e9)
        return QString();
    // The cast comes after the range check because converting a double that does not fit the
    // integer type is undefined in C++. A value below one second becomes 0 and shows nothing.
    const qint64 seconds = qint64(left);
    if (seconds <= 0)
        return QString();
    // Hours are split off first because QTime wraps at 24 hours. For 3725000 ms left, seconds is
    // 3726: 1 hour and a rest of 126 s, shown as 1:02:06.
    const qint64 hours = seconds / 3600;
    const QTime rest = QTime(0, 0).addSecs(int(seconds % 3600));
    if (hours <= 0)
        return QStringLiteral(" (Remains %1)").arg(rest.toString(QStringLiteral("m:ss")));
    return QStringLiteral(" (Remains %1:%2)").arg(hours).arg(rest.toString(QStringLiteral("mm:ss")));
}

// Refuses before it builds. From 500 to 800 by 10 the count is 300 / 10 + 2 = 32 and passes; by
// 0.003 it is 100002, above kMaxPlanPoints, and makePlan is not called. The distance is absolute,
// so a stop below the start is counted the same way. The reason is written only when why is not
// null.
QList<QPointF> KuiSeqNodeImagerAcq::checkedPlan(double start, double stop, double step, double exposure, QString* why)
{
    auto refuse = [why](const QString& text) {
        if (why != nullptr)
            *why = text;
        return QList<QPointF>();
    };
    if (!std::isfinite(start) || !std::isfinite(stop))
        return refuse(QStringLiteral("Invalid acquisition range: start and stop must be numbers."));
    // Written as a negated comparison so that NaN is refused too; the second test catches an
    // infinite step.
    if (!(step > 0.0) || !std::isfinite(step))
        return refuse(QStringLiteral("Invalid acquisition step: %1 (a positive number is needed).").arg(step));
    // Counted before the plan is built, so a tiny step cannot exhaust the memory.
    if (std::fabs(stop - start) / step + 2.0 > double(kMaxPlanPoints))
        return refuse(QStringLiteral("Invalid acquisition plan: more than %1 wavelengths.").arg(kMaxPlanPoints));
    const QList<QPointF> plan = KcImagerAcq::makePlan(start, stop, step, exposure);
    if (plan.isEmpty())
        return refuse(QStringLiteral("Invalid acquisition plan."));
    return plan;
}

// An empty plan is the sign of failure, and checkedPlan has then already put the reason in
// message. This version does not need the imager; an override may.
int KuiSeqNodeImagerAcq::buildPlan(const QSharedPointer<KcProxyImager>& /*imager*/, double start, double stop,
                                   double step, double exposure, QList<QPointF>& plan, double& planStep,
                                   QString& message)
{
    plan = checkedPlan(start, stop, step, exposure, &message);
    planStep = step;
    return plan.isEmpty() ? KErr::Failure : 0;
}

void KuiSeqNodeImagerAcq::slotExecute(bool /*fromJump*/)
{
    if (m_runClock.isValid()) {
        // Its end has not come back yet: a second run would be reported as the first.
        KLOG_FAILURE(QStringLiteral("Imager acquisition node started again while it is still running"));
        // Emitted directly, and the method returns before it touches the clocks or the running
        // acquisition, so the first run goes on to its own end.
        emit sigFinished(KExecState::Error,
                         QStringLiteral("Invalid sequencer node state: the acquisition is still running."), nullptr);
        return;
    }
    if (finishIfAborted())
        return;
    // Each lookup gives null for a missing entry as well as for one of the wrong kind, so the
    // single test below covers both.
    const KuiSeqEntry* proxyEntry = seqImagerAcqEntry(*this, seqImagerAcqProxyTag, KuiSeqEntry::StringEntry);
    const KuiSeqEntry* nameEntry = seqImagerAcqEntry(*this, seqImagerAcqCubeNameTag, KuiSeqEntry::StringEntry);
    const KuiSeqEntry* startEntry = seqImagerAcqEntry(*this, seqImagerAcqStartTag, KuiSeqEntry::NumEntry);
    const KuiSeqEntry* stopEntry = seqImagerAcqEntry(*this, seqImagerAcqStopTag, KuiSeqEntry::NumEntry);
    const KuiSeqEntry* stepEntry = seqImagerAcqEntry(*this, seqImagerAcqStepTag, KuiSeqEntry::NumEntry);
    setNodeState(KExecState::Running, 0.0);
    if (!proxyEntry || !nameEntry || !startEntry || !stopEntry || !stepEntry) {
        finish(KExecState::Error, invalidStateMessage);
        return;
    }
    // A number that does not read (a typing error, a variable gone) is not taken as 0.
    for (const KuiSeqEntry* entry : {startEntry, stopEntry, stepEntry}) {
        QString why;
        if (entry->validate(&why) != KuiSeqEntry::Valid) {
            finish(KExecState::Error,
                   QStringLiteral("%1: '%2' %3").arg(invalidStateMessage, entry->getInputText(), why));
            return;
        }
    }
    const QString component = proxyEntry->getValue().toString();
    QSharedPointer<KcProxyImager> imager;
    KuiSystemMgr::instance()->getProxy<KcProxyImager>(component, &imager, nullptr);
    if (!imager) {
        finish(KExecState::Error, QStringLiteral("Execution failure: component '%1' not found.").arg(component));
        return;
    }
    // Every plane at the camera's present exposure time, 0 when the camera cannot tell.
    double exposure = 0.0;
    const QSharedPointer<KcProxyCamera> camera = imager->camera();
    if (!camera || camera->getExposureTime(exposure) != 0 || !std::isfinite(exposure))
        exposure = 0.0;
    // Cleared before buildPlan, which may fill it through setPlanInfo. Keys of an earlier run
    // would otherwise end up in this cube's metadata, and clearing any later would lose the new
    // ones.
    m_planInfo.clear();
    QList<QPointF> plan;
    double planStep = 0.0;
    QString message;
    // Planned while the previous acquisition still exists, so a refused plan costs nothing but
    // this run.
    if (buildPlan(imager, startEntry->getValue().toDouble(), stopEntry->getValue().toDouble(),
                  stepEntry->getValue().toDouble(), exposure, plan, planStep, message)
        != 0) {
        KLOG_FAILURE(QStringLiteral("%1: %2").arg(getDescription(), message));
        finish(KExecState::Error, message);
        return;
    }

    // The previous acquisition has ended (its finish came back); its thread stops here.
    m_acquisition.reset();
    std::unique_ptr<KcImagerAcq> made = createAcquisition(imager);
    if (!made) {
        finish(KExecState::Error, invalidStateMessage);
        return;
    }
    // Kept for the set-up below; the object itself stays where it is when made is moved into
    // launch.
    KcImagerAcq* acq = made.get();
    connect(acq, &KcProcessor::sigProgress, this, &KuiSeqNodeImagerAcq::slotProgressChanged);
    connect(acq, &KcSystemAcq::sigExecFinished, this, &KuiSeqNodeImagerAcq::slotExecFinished);
    connect(acq, &KcSystemAcq::sigNewCube, this, &KuiSeqNodeImagerAcq::sigNewCube);
    // A direct connection runs slotAbort at once in the thread that emits. A queued one would wait
    // until the acquisition's thread got back to its event loop, which a busy acquisition may not
    // do before it ends.
    connect(this, &KuiSeqNode::sigAbort, acq, &KcProcessor::slotAbort, Qt::DirectConnection);
    // The default type is settled by Qt at emit time: an acquisition living in another thread
    // receives the start in that thread, and slotExecute returns without waiting for the
    // recording.
    connect(this, &KuiSeqNodeImagerAcq::sigStart, acq, &KcSystemAcq::slotStart);
    connect(acq, &KcSystemAcq::sigSystemInUse, this, &KuiSeqNode::sigSystemInUse);
    acq->setName(nameEntry->getValue().toString());
    for (auto it = m_planInfo.cbegin(); it != m_planInfo.cend(); ++it)
        acq->setInfo(it.key(), it.value());
    // Name, metadata and points have to be set before launch, because launch sends the start.
    acq->setAcquisitionPoints(plan, planStep);
    launch(std::move(made));
}

void KuiSeqNodeImagerAcq::launch(std::unique_ptr<KcImagerAcq> acq)
{
    // Within a sequence that holds the imager, under the sequence's own lease. The estimate
    // runs only once the start was sent: a start that found no memory ends the run, and the
    // next run must not be refused as still running.
    KuiSeqNodeStart::startAcquisition(*this, m_acquisition, std::move(acq), [this] { emit sigStart(); });
    // -1 stands for no estimate yet and keeps the description free of a time until
    // slotProgressChanged has worked one out. It also drops a value carried over by copying.
    m_remainingMs = -1.0;
    // From here until stopEstimate, slotExecute refuses another start.
    m_runClock.start();
    m_refreshTimer->start();
}

void KuiSeqNodeImagerAcq::slotProgressChanged(double progress)
{
    KuiSeqNode::slotProgressChanged(progress);
    // Progress is a fraction of 1. The lower bounds keep out a division by zero and the wild
    // estimates of the first moments; a report that arrives after the end finds the clock invalid
    // and is ignored.
    if (progress > 0.001 && m_runClock.isValid()) {
        const qint64 elapsed = m_runClock.elapsed();
        if (elapsed > 1000) {
            // Assumes the rest runs at the average speed so far: 10000 ms for a progress of 0.25
            // gives 10000 * (4 - 1) = 30000 ms left.
            m_remainingMs = double(elapsed) * (1.0 / progress - 1.0);
            m_estimateClock.start();
        }
    }
}

// Called by the timer, so the shown time goes on falling even when no new progress has come in.
void KuiSeqNodeImagerAcq::slotUpdateRemainingTime()
{
    updateDescription();
    emit sigDescriptionChanged(getDescription());
}

void KuiSeqNodeImagerAcq::stopEstimate()
{
    m_refreshTimer->stop();
    // Invalidating this clock also lets slotExecute accept the next run.
    m_runClock.invalidate();
    m_estimateClock.invalidate();
    m_remainingMs = -1.0;
}

void KuiSeqNodeImagerAcq::slotExecFinished(t_ExecState state, QString message)
{
    // Comes before the base class handles the end: if that leads straight to another slotExecute,
    // the node must no longer count as running. The acquisition is kept here, since this slot
    // serves its own signal; the next run or the destructor deletes it.
    stopEstimate();
    KuiSeqNode::slotExecFinished(state, message);
}
