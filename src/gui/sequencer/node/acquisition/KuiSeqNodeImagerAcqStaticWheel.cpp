/*
 * Records a cube over a run of neighbouring static filters instead of a wavelength plan. The
 * constructor offers the connected imager's filters as choices for the first and the last one;
 * slotExecute reads both back, has filterRun list the stretch between them and starts a
 * KcImagerStaticFilterAcq on it. The node does not block: progress, cube and end return as
 * signals, while m_refresh and m_remaining keep the time shown in the description up to date. Both
 * are started after the launch and stopped in slotExecFinished.
 */
#include "KuiSeqNodeImagerAcqStaticWheel.h"

#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/filter/KcProxyFilterCombo.h"
#include "system/imager/KcImagerStaticFilterAcq.h"
#include "system/imager/KcProxyImager.h"

#include <QTimer>

namespace {
const QString wheelNodeProxyTag = QStringLiteral("Proxy");
const QString wheelNodeCubeTag = QStringLiteral("CubeName");
const QString wheelNodeStartTag = QStringLiteral("Start");
const QString wheelNodeStopTag = QStringLiteral("Stop");
} // namespace

KuiSeqNodeImagerAcqStaticWheel::KuiSeqNodeImagerAcqStaticWheel(IKuiSequencer* sequencer,
                                                               const QString& componentName)
    : KuiSeqNode(sequencer, KNodeType::ImagerAcqStaticWheel)
{
    setName(QStringLiteral("Set Acquisition"));
    setIcon(QStringLiteral(":/opAcquisition_Ico"));
    auto* proxy = new KuiSeqEntryString(sequencer);
    proxy->setInputText(componentName);
    addProperty(t_NodeProperty(wheelNodeProxyTag, QStringLiteral("Proxy Name"), QString(), false, proxy));
    addProperty(t_NodeProperty(wheelNodeCubeTag, QStringLiteral("Cube Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
    // The choices are the imager's static filters when it is connected now; a node read from
    // a file gets them from the file.
    QStringList filters;
    // With no name there is nothing to look up, and the two choices start out with an empty list.
    if (!componentName.isEmpty()) {
        QSharedPointer<KcProxyImager> imager;
        KuiSystemMgr::instance()->getProxy<KcProxyImager>(componentName, &imager, nullptr);
        filters = staticFilters(imager);
    }
    addProperty(t_NodeProperty(wheelNodeStartTag, QStringLiteral("Start Filter"), QString(), true,
                               new KuiSeqEntryChoice(sequencer, filters, 0)));
    addProperty(t_NodeProperty(wheelNodeStopTag, QStringLiteral("Stop Filter"), QString(), true,
                               new KuiSeqEntryChoice(sequencer, filters, 0)));
    setUp();
    updateDescription();
}

// Only the base part is copied. The timer and the connections belong to one object, so setUp makes
// new ones for the copy.
KuiSeqNodeImagerAcqStaticWheel::KuiSeqNodeImagerAcqStaticWheel(const KuiSeqNodeImagerAcqStaticWheel& other)
    : KuiSeqNode(other)
{
    readyAfterCopy();
    setUp();
}

KuiSeqNodeImagerAcqStaticWheel::~KuiSeqNodeImagerAcqStaticWheel()
{
    // The abort is asked for first, so that deleting the acquisition does not have to wait for a
    // full recording. The timer has no parent and is therefore deleted by hand.
    if (m_acquisition)
        m_acquisition->slotAbort();
    m_acquisition.reset();
    delete m_refresh;
}

void KuiSeqNodeImagerAcqStaticWheel::setUp()
{
    m_refresh = new QTimer();
    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &KuiSeqNodeImagerAcqStaticWheel::slotUpdateRemainingTime);
    // Without the program's window the node still works, but nothing connects its cubes to a data
    // manager.
    KuiCorvaneApp* window = KuiCorvaneApp::instance();
    if (KuiDataMgr* manager = window ? window->dataMgr() : nullptr)
        connect(this, &KuiSeqNodeImagerAcqStaticWheel::sigNewCube, manager, &KuiDataMgr::slotNewAcquiredCube);
}

KuiSeqNode* KuiSeqNodeImagerAcqStaticWheel::clone() const
{
    return new KuiSeqNodeImagerAcqStaticWheel(*this);
}

void KuiSeqNodeImagerAcqStaticWheel::updateDescription()
{
    const KuiSeqEntry* proxy = getPropertyEntry(wheelNodeProxyTag);
    if (!proxy)
        return;
    setDescription(QStringLiteral("%1 Static Filter Wheel Acquisition").arg(proxy->getValue().toString())
                   + remainingTimeText());
}

bool KuiSeqNodeImagerAcqStaticWheel::hasRequiredProperties() const
{
    for (const QString& tag : {wheelNodeProxyTag, wheelNodeCubeTag, wheelNodeStartTag, wheelNodeStopTag}) {
        if (!getPropertyEntry(tag))
            return false;
    }
    return true;
}

// Gives an empty list for a null imager, for one without a filter and for one whose filter is not
// a combo, because dynamicCast turns each of these into null. slotExecute then refuses the run, as
// filterRun finds no names.
QStringList KuiSeqNodeImagerAcqStaticWheel::staticFilters(const QSharedPointer<KcProxyImager>& imager)
{
    const QSharedPointer<KcProxyFilterCombo> combo =
        imager ? imager->filter().dynamicCast<KcProxyFilterCombo>() : QSharedPointer<KcProxyFilterCombo>();
    return combo ? combo->staticFilterList() : QStringList();
}

// Lists the filters from first to last in wheel order, both included, and backwards when last
// stands before first. On a wheel A, B, C, D, first D and last B are at 3 and 1, so the direction
// is -1 and the run is D, C, B. Equal names give one filter and an unknown name gives an empty
// list. A name that occurs twice counts at its first place.
QStringList KuiSeqNodeImagerAcqStaticWheel::filterRun(const QStringList& wheel, const QString& first,
                                                      const QString& last)
{
    const int a = wheel.indexOf(first);
    const int b = wheel.indexOf(last);
    QStringList run;
    if (a < 0 || b < 0)
        return run;
    const int direction = b >= a ? 1 : -1;
    // The loop has no condition of its own: the direction leads from a to b, and the test after
    // the append makes sure that b is included.
    for (int i = a;; i += direction) {
        run.append(wheel.at(i));
        if (i == b)
            break;
    }
    return run;
}

void KuiSeqNodeImagerAcqStaticWheel::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    const auto* proxy = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(wheelNodeProxyTag));
    const KuiSeqEntry* cubeName = getPropertyEntry(wheelNodeCubeTag);
    const KuiSeqEntry* start = getPropertyEntry(wheelNodeStartTag);
    const KuiSeqEntry* stop = getPropertyEntry(wheelNodeStopTag);
    setNodeState(KExecState::Running, 0.0);
    if (!proxy || !cubeName || !start || !stop) {
        finish(KExecState::Error, QStringLiteral("Invalid acquisition node state"));
        return;
    }
    const QString component = proxy->getValue().toString();
    QSharedPointer<KcProxyImager> imager;
    KuiSystemMgr::instance()->getProxy<KcProxyImager>(component, &imager, nullptr);
    if (!imager) {
        finish(KExecState::Error, QStringLiteral("Execution failure: component '%1' not found.").arg(component));
        return;
    }
    // The previous acquisition has ended (its finish came back); its thread stops here.
    m_acquisition.reset();
    // Held locally until the filters are known to fit. If they do not, the early return destroys
    // it together with its connections, and m_acquisition stays empty.
    auto made = std::make_unique<KcImagerStaticFilterAcq>(imager);
    KcImagerStaticFilterAcq* acq = made.get();
    connect(acq, &KcProcessor::sigProgress, this, &KuiSeqNodeImagerAcqStaticWheel::slotProgressChanged);
    connect(acq, &KcSystemAcq::sigExecFinished, this, &KuiSeqNodeImagerAcqStaticWheel::slotExecFinished);
    connect(acq, &KcSystemAcq::sigNewCube, this, &KuiSeqNodeImagerAcqStaticWheel::sigNewCube);
    // Direct, so that the abort takes effect in the emitting thread at once and does not queue
    // behind the recording.
    connect(this, &KuiSeqNode::sigAbort, acq, &KcProcessor::slotAbort, Qt::DirectConnection);
    connect(this, &KuiSeqNodeImagerAcqStaticWheel::sigStart, acq, &KcSystemAcq::slotStart);
    connect(acq, &KcSystemAcq::sigSystemInUse, this, &KuiSeqNode::sigSystemInUse);
    acq->setName(cubeName->getValue().toString());
    // The wheel is read from the imager as it is now, not from the choices stored in the entries.
    // A node read from a file may name a filter this imager does not have, and that ends in the
    // message below.
    const QStringList run =
        filterRun(staticFilters(imager), start->getValue().toString(), stop->getValue().toString());
    if (run.isEmpty()) {
        finish(KExecState::Error, QStringLiteral("The filters provided aren't supported by this system."));
        return;
    }
    // The list has to be in place before startAcquisition, whose last argument sends the start
    // signal.
    acq->setAcquisitionList(run);
    // Within a sequence that holds the imager, under the sequence's own lease. The estimate
    // runs only once the start was sent: a start that found no memory ends the run.
    KuiSeqNodeStart::startAcquisition(*this, m_acquisition, std::move(made), [this] { emit sigStart(); });
    m_remaining.start();
    m_refresh->start();
}

void KuiSeqNodeImagerAcqStaticWheel::slotProgressChanged(double progress)
{
    KuiSeqNode::slotProgressChanged(progress);
    m_remaining.progress(progress);
}

void KuiSeqNodeImagerAcqStaticWheel::slotUpdateRemainingTime()
{
    // Rebuilds the text with the current remaining time; the signal then passes it on to whoever
    // displays the node.
    updateDescription();
    emit sigDescriptionChanged(getDescription());
}

void KuiSeqNodeImagerAcqStaticWheel::slotExecFinished(t_ExecState state, QString message)
{
    // Timer and estimate stop before the base class handles the end, so a run started from there
    // begins with its own estimate and is not stopped by these calls.
    m_refresh->stop();
    m_remaining.stop();
    KuiSeqNode::slotExecFinished(state, message);
}
