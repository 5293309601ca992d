/*
 * Runs a focus series as a sequence step and passes its results on to the data manager.
 * slotExecute() reads the entries, builds a new KcImagerAcqFocus, wires it and starts it through
 * sigStart; progress and the end of the run return to the slots of KuiSeqNode. The cube and the
 * curve take a detour through slotNewCube() and slotNewSpectrum(), which look at the display
 * options when the result arrives, not when the run starts. The node owns the acquisition and
 * keeps it after the run, until the next run or its own destruction.
 */
#include "KuiSeqNodeImagerFocusAcq.h"

#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/entry/KuiSeqEntryBool.h"
#include "gui/sequencer/node/entry/KuiSeqEntryInt.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/imager/KcImagerAcqFocus.h"
#include "system/imager/KcProxyImager.h"

#include <cmath>

namespace {

// The node's parameters; the component is hidden, the others are shown in the edit dialog.
const t_NodeProperty focusNodeProxy(QStringLiteral("Proxy"), QStringLiteral("Operator"));
const t_NodeProperty focusNodeName(QStringLiteral("DataName"), QStringLiteral("Spectrum Name"));
const t_NodeProperty focusNodeSteps(QStringLiteral("focusNbSteps"), QStringLiteral("Number of Steps"));
const t_NodeProperty focusNodeStep(QStringLiteral("focusStep"), QStringLiteral("Step Size"));
const t_NodeProperty focusNodeShowCube(QStringLiteral("ShowCube"), QStringLiteral("Show Cube"));
const t_NodeProperty focusNodeShowGraph(QStringLiteral("ShowGraph"), QStringLiteral("Show Graph"));
const t_NodeProperty focusNodeNewGraph(QStringLiteral("NewMdiGraph"), QStringLiteral("New Mdi Graph"));
const t_NodeProperty focusNodeFile(QStringLiteral("FocusFile"), QStringLiteral("Focus Dump File"));

KuiSeqEntry* focusNodeBool(IKuiSequencer* sequencer, bool value)
{
    return new KuiSeqEntryBool(sequencer, QStringLiteral("True"), QStringLiteral("False"), value);
}

} // namespace

KuiSeqNodeImagerFocusAcq::KuiSeqNodeImagerFocusAcq(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNode(sequencer, KNodeType::ImagerFocusAcq)
{
    setName(QStringLiteral("Set focus acquisition"));
    setIcon(QStringLiteral(":/opAcquisition_Ico"));
    auto* proxy = new KuiSeqEntryString(sequencer);
    proxy->setInputText(componentName);
    // The visibility is changed on a copy, so the shared constant, which also serves as the key
    // for lookups, stays as it is.
    t_NodeProperty hidden(focusNodeProxy, proxy);
    hidden.visible = false;
    addProperty(hidden);
    addProperty(t_NodeProperty(focusNodeName, new KuiSeqEntryString(sequencer)));
    addProperty(t_NodeProperty(focusNodeSteps, new KuiSeqEntryInt(sequencer, QStringLiteral("21"))));
    addProperty(t_NodeProperty(focusNodeStep, new KuiSeqEntryNum(sequencer, QStringLiteral("1"))));
    addProperty(t_NodeProperty(focusNodeShowCube, focusNodeBool(sequencer, false)));
    addProperty(t_NodeProperty(focusNodeShowGraph, focusNodeBool(sequencer, true)));
    addProperty(t_NodeProperty(focusNodeNewGraph, focusNodeBool(sequencer, false)));
    auto* file = new KuiSeqEntryString(sequencer);
    file->setStringType(KuiSeqEntryString::Folder);
    addProperty(t_NodeProperty(focusNodeFile, file));
    updateDescription();
    // Each node makes its own connections, here and in the copy constructor, because Qt does not
    // copy the connections of a QObject.
    connectDataManager();
}

// Only the base part is copied: m_acquisition stays null in the copy, so a clone never shares a
// running series with its source.
KuiSeqNodeImagerFocusAcq::KuiSeqNodeImagerFocusAcq(const KuiSeqNodeImagerFocusAcq& other) : KuiSeqNode(other)
{
    readyAfterCopy();
    connectDataManager();
}

KuiSeqNodeImagerFocusAcq::~KuiSeqNodeImagerFocusAcq()
{
    // The acquisition's destructor asks its thread to end and waits (its waits are bounded).
    if (m_acquisition)
        m_acquisition->slotAbort();
    m_acquisition.reset();
}

void KuiSeqNodeImagerFocusAcq::connectDataManager()
{
    // Without a main window or a data manager the node can still run; its result signals just have
    // no receiver from here.
    KuiCorvaneApp* window = KuiCorvaneApp::instance();
    KuiDataMgr* manager = window ? window->dataMgr() : nullptr;
    if (!manager)
        return;
    // The two forms of sigNewSpectrum are wired separately: the one without an id leaves the
    // choice of window to the manager, the other names the graph to add to.
    connect(this, &KuiSeqNodeImagerFocusAcq::sigNewCube, manager, &KuiDataMgr::slotNewAcquiredCube);
    connect(this, qOverload<KcSpectrumCPtr>(&KuiSeqNodeImagerFocusAcq::sigNewSpectrum), manager,
            qOverload<KcSpectrumCPtr>(&KuiDataMgr::slotNewPlot));
    connect(this, qOverload<KcSpectrumCPtr, int>(&KuiSeqNodeImagerFocusAcq::sigNewSpectrum), manager,
            qOverload<KcSpectrumCPtr, int>(&KuiDataMgr::slotNewPlot));
}

KuiSeqNode* KuiSeqNodeImagerFocusAcq::clone() const
{
    return new KuiSeqNodeImagerFocusAcq(*this);
}

void KuiSeqNodeImagerFocusAcq::updateDescription()
{
    setDescription(QStringLiteral("Focus Acquisition"));
}

bool KuiSeqNodeImagerFocusAcq::hasRequiredProperties() const
{
    // The dump file is left out on purpose of this list: slotExecute() runs without it and then
    // sets no result file.
    for (const t_NodeProperty* p : {&focusNodeProxy, &focusNodeName, &focusNodeSteps, &focusNodeStep,
                                    &focusNodeShowCube, &focusNodeShowGraph, &focusNodeNewGraph}) {
        if (!getPropertyEntry(p->tag))
            return false;
    }
    return true;
}

bool KuiSeqNodeImagerFocusAcq::optionIsTrue(const QString& tag) const
{
    // A missing entry counts as false, so a cube or graph is shown only when its option is present
    // and set.
    const KuiSeqEntry* entry = getPropertyEntry(tag);
    return entry && entry->getValue().toBool();
}

void KuiSeqNodeImagerFocusAcq::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    const KuiSeqEntry* proxy = getPropertyEntry(focusNodeProxy.tag);
    const auto* name = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(focusNodeName.tag));
    const auto* steps = dynamic_cast<const KuiSeqEntryInt*>(getPropertyEntry(focusNodeSteps.tag));
    const auto* step = dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(focusNodeStep.tag));
    const auto* file = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(focusNodeFile.tag));
    // Set before the checks, so that a refused run also goes from Running to Error.
    setNodeState(KExecState::Running, 0.0);
    // The casts give null for a missing entry as well as for one of another type, and both end the
    // run here.
    if (!proxy || !name || !steps || !step) {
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
    // The acquisition refuses a count or a step that would make no series (state 4).
    const int count = steps->getValue().toInt();
    const double size = step->getValue().toDouble();
    // The previous acquisition has ended (its finish came back); its thread stops here.
    m_acquisition.reset();
    auto made = std::make_unique<KcImagerAcqFocus>(imager, count, size);
    // The plain pointer is for the wiring below; ownership stays with made until it is moved at
    // the end.
    KcImagerAcqFocus* acq = made.get();
    connect(acq, &KcProcessor::sigProgress, this, &KuiSeqNode::slotProgressChanged);
    connect(acq, &KcSystemAcq::sigExecFinished, this, &KuiSeqNode::slotExecFinished);
    connect(acq, &KcSystemAcq::sigNewCube, this, &KuiSeqNodeImagerFocusAcq::slotNewCube);
    connect(acq, &KcImagerAcqFocus::sigNewSpectrum, this, &KuiSeqNodeImagerFocusAcq::slotNewSpectrum);
    // A direct connection runs slotAbort() at once in the thread that emits sigAbort; a queued one
    // would wait until the acquisition's thread returned to its event loop.
    connect(this, &KuiSeqNode::sigAbort, acq, &KcProcessor::slotAbort, Qt::DirectConnection);
    connect(this, &KuiSeqNodeImagerFocusAcq::sigStart, acq, &KcSystemAcq::slotStart);
    connect(acq, &KcSystemAcq::sigSystemInUse, this, &KuiSeqNode::sigSystemInUse);
    acq->setSpectrumName(name->getValue().toString());
    if (file)
        acq->setResultFile(file->getValue().toString());
    // Within a sequence that holds the imager, under the sequence's own lease.
    KuiSeqNodeStart::startAcquisition(*this, m_acquisition, std::move(made), [this] { emit sigStart(); });
}

void KuiSeqNodeImagerFocusAcq::slotNewCube(KcCubeCPtr cube)
{
    if (optionIsTrue(focusNodeShowCube.tag))
        emit sigNewCube(cube);
}

void KuiSeqNodeImagerFocusAcq::slotNewSpectrum(KcSpectrumCPtr curve)
{
    if (!optionIsTrue(focusNodeShowGraph.tag))
        return;
    KuiCorvaneApp* window = KuiCorvaneApp::instance();
    // Without a window or a data manager the list is empty, which leads to the form without an id
    // below.
    const QList<int> graphs = window && window->dataMgr() ? window->dataMgr()->mdiIdsByType(KObjectType::Graph)
                                                          : QList<int>();
    const KuiSeqEntry* newGraph = getPropertyEntry(focusNodeNewGraph.tag);
    // With graphs 3 and 7 open and the option off, the curve goes to 7. With the option on, no
    // graph open or the entry missing, no id is sent; a missing entry thus counts as true here,
    // unlike in optionIsTrue().
    if (graphs.isEmpty() || !newGraph || newGraph->getValue().toBool())
        emit sigNewSpectrum(curve);
    else
        emit sigNewSpectrum(curve, graphs.last());
}
