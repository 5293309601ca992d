/*
 * Carries a measuring node through its run: refuse or begin, check the entries, wire a new
 * acquisition to the node, start it and take its results. The helpers that return false or a null
 * proxy after calling failRun have already ended the run, so their callers just return; readNumber
 * and checkGraphReference only fill in a message, and the caller must fail the run with it.
 * m_measuring is set once the start was sent and cleared by slotExecFinished, and beginRun relies
 * on it to keep a measuring acquisition from being replaced. Curves and cubes are handed to the
 * main window's data manager.
 */
#include "KuiSeqNodeSpectralAcq.h"

#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/sequencer/IKuiSequencer.h"
#include "system/acquisition/KcSystemAcq.h"
#include "util/KLog.h"

#include <cmath>

const QString KuiSeqNodeSpectralAcq::invalidStateMessage = QStringLiteral("Invalid acquisition node state");
const QString KuiSeqNodeSpectralAcq::componentNotFoundMessage =
    QStringLiteral("Execution failure: component '%1' not found.");

namespace {
const QString spectralAcqProxyTag = QStringLiteral("Proxy");
const QString spectralAcqGraphTag = QStringLiteral("GraphicId");
const QString spectralAcqCurveTag = QStringLiteral("SpectrumName");
}

KuiSeqNodeSpectralAcq::KuiSeqNodeSpectralAcq(IKuiSequencer* sequencer, t_NodeType type) : KuiSeqNode(sequencer, type)
{
    setIcon(QStringLiteral(":/opAcquisition_Ico"));
}

KuiSeqNodeSpectralAcq::KuiSeqNodeSpectralAcq(const KuiSeqNodeSpectralAcq& other) : KuiSeqNode(other)
{
    readyAfterCopy();
}

KuiSeqNodeSpectralAcq::~KuiSeqNodeSpectralAcq() = default;

bool KuiSeqNodeSpectralAcq::beginRun()
{
    // A pending abort is handled before anything else, so an aborted node neither reports a
    // refusal nor enters the running state.
    if (finishIfAborted())
        return false;
    if (m_measuring) {
        // Deleting a measuring acquisition would make the GUI thread wait for its device. The
        // node's state stays the running one: that run reports its own end.
        emit sigFinished(KExecState::Error,
                         QStringLiteral("Invalid sequencer node state: the acquisition is still running."), nullptr);
        return false;
    }
    setNodeState(KExecState::Running, 0.0);
    return true;
}

void KuiSeqNodeSpectralAcq::addProxyProperty(IKuiSequencer* sequencer, const QString& componentName)
{
    auto* proxy = new KuiSeqEntryString(sequencer);
    proxy->setInputText(componentName);
    addProperty(t_NodeProperty(spectralAcqProxyTag, QStringLiteral("Proxy Name"), QString(), false, proxy));
}

void KuiSeqNodeSpectralAcq::addGraphProperties(IKuiSequencer* sequencer)
{
    addProperty(t_NodeProperty(spectralAcqGraphTag, QStringLiteral("Graphic Id"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::GraphRef)));
    addProperty(t_NodeProperty(spectralAcqCurveTag, QStringLiteral("Spectrum Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
}

bool KuiSeqNodeSpectralAcq::hasProperties(const QStringList& tags) const
{
    // Only presence is tested, not the kind or the validity of an entry; the run checks those
    // itself. An empty list gives true.
    for (const QString& tag : tags) {
        if (getPropertyEntry(tag) == nullptr)
            return false;
    }
    return true;
}

QString KuiSeqNodeSpectralAcq::componentName() const
{
    const KuiSeqEntry* entry = getPropertyEntry(spectralAcqProxyTag);
    return entry != nullptr ? entry->getValue().toString() : QString();
}

bool KuiSeqNodeSpectralAcq::readNumber(const QString& tag, const QString& what, bool positive, double& value,
                                       QString& message) const
{
    const KuiSeqEntry* entry = getPropertyEntry(tag);
    if (entry == nullptr) {
        message = invalidStateMessage;
        return false;
    }
    QString why;
    if (entry->validate(&why) != KuiSeqEntry::Valid) {
        message = QStringLiteral("Invalid %1 '%2'").arg(what, entry->getInputText());
        return false;
    }
    // The output is written before the range test, so after a false return it may hold the refused
    // number; use it only when the result is true.
    value = entry->getValue().toDouble();
    // NaN needs the isfinite test, since NaN <= 0.0 is false. With positive set, 0 is refused;
    // without it even -5 passes, and the caller has to test the sign.
    if (!std::isfinite(value) || (positive && value <= 0.0)) {
        message = QStringLiteral("Invalid %1 '%2': a positive value is needed").arg(what, entry->getInputText());
        return false;
    }
    return true;
}

KuiSeqEntryDataRef* KuiSeqNodeSpectralAcq::graphReference() const
{
    // dynamic_cast of a null pointer gives null, so a missing property and one of another kind
    // look the same to the callers.
    return dynamic_cast<KuiSeqEntryDataRef*>(getPropertyEntry(spectralAcqGraphTag));
}

bool KuiSeqNodeSpectralAcq::checkGraphReference(QString& message) const
{
    const KuiSeqEntryDataRef* reference = graphReference();
    if (reference == nullptr) {
        message = invalidStateMessage;
        return false;
    }
    const int index = reference->getRefInfo().index;
    // Without a sequencer the count is 0 and every index is refused. With two open graphs, indexes
    // 0 and 1 pass while 2 and negative ones fail.
    const int count = getSequencer() != nullptr ? getSequencer()->dataWindowCount(KObjectType::Graph) : 0;
    if (index < 0 || index >= count) {
        message = QStringLiteral("The referenced graph (%1) do not exist").arg(index);
        return false;
    }
    return true;
}

bool KuiSeqNodeSpectralAcq::checkGraphRun(QString& curveName)
{
    const KuiSeqEntry* curve = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(spectralAcqCurveTag));
    // Only the kinds of the two entries are checked, so an empty spectrum name passes. curveName
    // is written only when all checks have succeeded.
    if (dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(spectralAcqProxyTag)) == nullptr || curve == nullptr) {
        failRun(invalidStateMessage);
        return false;
    }
    QString message;
    if (!checkGraphReference(message)) {
        failRun(message);
        return false;
    }
    curveName = curve->getValue().toString();
    return true;
}

void KuiSeqNodeSpectralAcq::setGraphDescription(const QString& format)
{
    const KuiSeqEntry* graph = graphReference();
    const KuiSeqEntry* curve = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(spectralAcqCurveTag));
    if (dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(spectralAcqProxyTag)) == nullptr || graph == nullptr
        || curve == nullptr)
        return;
    // Both texts go in with one arg call, so a % marker inside the graph's text is not replaced by
    // the spectrum name, as it would be with chained calls.
    setDescription(format.arg(graph->getInputText(), curve->getInputText()));
}

void KuiSeqNodeSpectralAcq::tieAcquisition(KcSystemAcq& acquisition, bool relayDescription, bool relayInUse)
{
    KcSystemAcq* acq = &acquisition;
    connect(acq, &KcProcessor::sigProgress, this, &KuiSeqNode::slotProgressChanged);
    connect(acq, &KcSystemAcq::sigExecFinished, this, &KuiSeqNode::slotExecFinished);
    if (relayDescription)
        connect(acq, &KcProcessor::sigDescription, this, &KuiSeqNode::slotDescriptionChanged);
    if (relayInUse)
        connect(acq, &KcSystemAcq::sigSystemInUse, this, &KuiSeqNode::sigSystemInUse);
    // A direct connection runs slotAbort in the emitting thread at once. A queued abort would wait
    // until the acquisition's thread returned to its event loop.
    connect(this, &KuiSeqNode::sigAbort, acq, &KcProcessor::slotAbort, Qt::DirectConnection);
    // sigStart reaches every acquisition still tied to the node, so the previous one must be
    // deleted before the signal is emitted; its connections go with it.
    connect(this, &KuiSeqNodeSpectralAcq::sigStart, acq, &KcSystemAcq::slotStart);
}

void KuiSeqNodeSpectralAcq::connectCubeWindows()
{
    // The manager is looked up once, at construction: a node built without a main window gets no
    // connection, and its cubes open no window.
    if (KuiDataMgr* manager = dataManager())
        connect(this, &KuiSeqNodeSpectralAcq::sigNewCube, manager, &KuiDataMgr::slotNewAcquiredCube);
}

bool KuiSeqNodeSpectralAcq::checkGridSize(double countX, double countY)
{
    // The product is formed in double because two int counts could overflow: 100000 x 100000 is
    // 10000000000. A grid of 1000 x 1000 just passes, 1001 x 1000 does not.
    if (countX * countY <= double(kMaxPointCount))
        return true;
    failRun(QStringLiteral("Too many positions: %1 x %2 (at most %3)")
                .arg(QString::number(countX, 'f', 0), QString::number(countY, 'f', 0))
                .arg(kMaxPointCount));
    return false;
}

void KuiSeqNodeSpectralAcq::startAcquisition(std::unique_ptr<KcSystemAcq> acquisition)
{
    // Within a sequence that holds the system, under the sequence's own lease. Measuring only
    // once the start was sent: a start that found no memory ends the run, and the next run
    // must not be refused as still measuring.
    KuiSeqNodeStart::startAcquisition(*this, m_acquisition, std::move(acquisition), [this] { emit sigStart(); });
    m_measuring = true;
}

void KuiSeqNodeSpectralAcq::slotExecFinished(t_ExecState state, QString message)
{
    // Cleared before the base class handles the end, so that a new run begun from within that
    // handling is not refused as still measuring.
    m_measuring = false;
    KuiSeqNode::slotExecFinished(state, message);
}

void KuiSeqNodeSpectralAcq::slotNewPlot(KcSpectrumCPtr spectrum)
{
    KuiDataMgr* manager = dataManager();
    if (manager == nullptr || !spectrum)
        return;
    const KuiSeqEntryDataRef* reference = graphReference();
    // The window is resolved when the curve arrives, not when the run starts, because windows may
    // have been closed in between. -1 stands for a missing reference entry and takes the same path
    // as a closed graph.
    const int id = reference != nullptr ? reference->resolveWindowId(manager) : -1;
    if (id < 0) {
        // The graph was closed while the acquisition ran: the curve opens in a graph of its own.
        KLOG_FAILURE(QStringLiteral("The referenced graph is no longer open: the curve %1 opens in a new graph")
                         .arg(spectrum->getName()));
        manager->slotNewPlot(spectrum);
        return;
    }
    manager->slotNewPlot(spectrum, id);
}

KuiDataMgr* KuiSeqNodeSpectralAcq::dataManager()
{
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    return app != nullptr ? app->dataMgr() : nullptr;
}
