/*
 * Sequencer step that opens an empty graph window under a configurable name. The constructor
 * registers a single text property, and the other methods find it again by its tag for the
 * description, the readiness check and the run. The run is synchronous: once past the abort check,
 * each path ends in exactly one finish call, with Done or with an error.
 */
#include "KuiSeqNodeCreateNewGraph.h"

#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "data/KuiGraphContainer.h"

namespace {
const QString seqNewGraphNameTag = QStringLiteral("GraphicName");
}

KuiSeqNodeCreateNewGraph::KuiSeqNodeCreateNewGraph(IKuiSequencer* sequencer)
    : KuiSeqNodeDataStep(sequencer, KNodeType::CreateNewGraph)
{
    setName(QStringLiteral("New Graphic"));
    setIcon(QStringLiteral(":/opDataManip_Ico"));
    addProperty(t_NodeProperty(seqNewGraphNameTag, QStringLiteral("Graphic Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
    updateDescription();
}

KuiSeqNodeCreateNewGraph::KuiSeqNodeCreateNewGraph(const KuiSeqNodeCreateNewGraph& other)
    : KuiSeqNodeDataStep(other)
{
    // By this point the base part is copied and virtual calls reach this class's overrides, which
    // is not yet so inside the base constructor.
    readyAfterCopy();
}

KuiSeqNodeCreateNewGraph::~KuiSeqNodeCreateNewGraph() = default;

KuiSeqNode* KuiSeqNodeCreateNewGraph::clone() const
{
    return new KuiSeqNodeCreateNewGraph(*this);
}

void KuiSeqNodeCreateNewGraph::updateDescription()
{
    if (const KuiSeqEntry* name = getPropertyEntry(seqNewGraphNameTag))
        setDescription(QStringLiteral("Create new graph (") + name->getValue().toString() + QStringLiteral(")"));
}

// Has to cover the entry that updateDescription shows by value, so that the sequence can find this
// node when that variable changes.
void KuiSeqNodeCreateNewGraph::collectShownReferences(QStringList& names) const
{
    KuiSeqNodeDataStep::collectShownReferences(names);
    if (const KuiSeqEntry* name = getPropertyEntry(seqNewGraphNameTag))
        name->collectReferences(names);
}

bool KuiSeqNodeCreateNewGraph::hasRequiredProperties() const
{
    return hasEntries({seqNewGraphNameTag});
}

void KuiSeqNodeCreateNewGraph::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    // The cast also yields null for an entry of another kind, which then ends as a missing
    // parameter.
    const auto* name = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(seqNewGraphNameTag));
    if (name == nullptr) {
        finish(KExecState::Error, missingParametersMessage);
        return;
    }
    KuiDataMgr* manager = dataManager();
    if (manager == nullptr) {
        finish(KExecState::Error, QStringLiteral("Cannot create the graph: no data area"));
        return;
    }
    // Allocated only after both checks have passed, because nothing here would free it on an early
    // return.
    auto* graph = new KuiGraphContainer();
    graph->setName(name->getValue().toString());
    // The window takes the graph over, also when it cannot be opened.
    if (manager->newGraphWindow(graph) < 0) {
        finish(KExecState::Error, QStringLiteral("Cannot create the graph: no data area"));
        return;
    }
    finish(KExecState::Done, QString());
}
