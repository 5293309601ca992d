/*
 * Gives data-window steps their common run and description helpers. runProcessing turns property
 * tags into data references, resolves these to window pairs and passes them to a start function
 * together with the main window's dispatcher. It reports the end itself only when the work did not
 * start.
 */
#include "KuiSeqNodeDataStep.h"

#include "entry/KuiSeqEntryDataRef.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"

const QString KuiSeqNodeDataStep::missingEntriesMessage =
    QStringLiteral("Invalid sequencer node state: cannot retrieve dynamic parameters.");

KuiSeqNodeDataStep::KuiSeqNodeDataStep(IKuiSequencer* sequencer, t_NodeType type) : KuiSeqNode(sequencer, type)
{
}

KuiSeqNodeDataStep::KuiSeqNodeDataStep(const KuiSeqNodeDataStep& other) : KuiSeqNode(other)
{
}

KuiSeqNodeDataStep::~KuiSeqNodeDataStep() = default;

QString KuiSeqNodeDataStep::referenceText(const KuiSeqEntryDataRef& reference)
{
    // Choice "Cube At" with index "3" gives "{ Cube At } { 3 }". Each text goes through its own
    // arg call, so a "%1" typed by the user is not replaced.
    QString text = QStringLiteral("{ %1 }").arg(reference.getChoiceEntry().getInputText());
    if (reference.needsIndex())
        text += QStringLiteral(" { %1 }").arg(reference.getIndexEntry().getInputText());
    return text;
}

KuiProcessorWorker* KuiSeqNodeDataStep::dispatcher()
{
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    return app != nullptr ? app->processorWorker() : nullptr;
}

KuiDataMgr* KuiSeqNodeDataStep::dataManager()
{
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    return app != nullptr ? app->dataMgr() : nullptr;
}

const KuiSeqEntryDataRef* KuiSeqNodeDataStep::dataRefEntry(const QString& tag) const
{
    // A missing property and an entry of another kind both come out as null, since dynamic_cast
    // passes null through.
    return dynamic_cast<const KuiSeqEntryDataRef*>(getPropertyEntry(tag));
}

void KuiSeqNodeDataStep::describeReference(const QString& prefix, const QString& tag)
{
    if (const KuiSeqEntryDataRef* reference = dataRefEntry(tag))
        setDescription(prefix + referenceText(*reference));
}

// Tests only that an entry is there, not its kind; runProcessing checks the kind. An empty tag
// list gives true.
bool KuiSeqNodeDataStep::hasEntries(const QStringList& tags) const
{
    for (const QString& tag : tags) {
        if (getPropertyEntry(tag) == nullptr)
            return false;
    }
    return true;
}

void KuiSeqNodeDataStep::runProcessing(const QStringList& tags, const t_ProcessingStart& start)
{
    if (finishIfAborted())
        return;
    // All references are collected before the node goes to Running, so a missing one ends the run
    // without any work started.
    QList<const KuiSeqEntryDataRef*> references;
    for (const QString& tag : tags) {
        const KuiSeqEntryDataRef* reference = dataRefEntry(tag);
        if (reference == nullptr) {
            finish(KExecState::Error, missingEntriesMessage);
            return;
        }
        references << reference;
    }
    setNodeState(KExecState::Running, 0.0);
    QList<QPair<int, int>> windows;
    for (const KuiSeqEntryDataRef* reference : qAsConst(references)) {
        const KuiSeqEntryDataRef::t_refInfo info = reference->getRefInfo();
        windows << qMakePair(info.index, info.type);
    }
    KuiProcessorWorker* worker = dispatcher();
    // Without a dispatcher the result is -1 and takes the same error path as a failed start. On 0
    // nothing is finished here and the node stays Running; a start function must not report an end
    // and also return non-zero, or sigFinished would come twice.
    const int result = worker != nullptr ? start(worker, windows) : -1;
    if (result != 0)
        finish(KExecState::Error,
               QStringLiteral("Cannot ") + getDescription() + QStringLiteral(". An unexpected failure happend."));
}
