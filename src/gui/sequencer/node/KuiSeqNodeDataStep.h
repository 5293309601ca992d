#ifndef KUISEQNODEDATASTEP_H
#define KUISEQNODEDATASTEP_H

#include "KuiSeqNode.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <functional>

class KuiDataMgr;
class KuiProcessorWorker;
class KuiSeqEntryDataRef;

// Base of the nodes that work on the data windows of the main window: the import, export,
// unload and new-graph steps, the processing steps and the binary operators. Such a node
// resolves its parameters, hands the work to the main window's processing dispatcher (whose
// front-end reports the end to the node) or to the data manager, and otherwise only reports.
class KuiSeqNodeDataStep : public KuiSeqNode
{
    Q_OBJECT
public:
    KuiSeqNodeDataStep(IKuiSequencer* sequencer, t_NodeType type);
    ~KuiSeqNodeDataStep() override;

    // A reference as the descriptions show it: "{ choice }", followed by " { index }" when
    // the choice takes an index ("Cube At" ...).
    static QString referenceText(const KuiSeqEntryDataRef& reference);

protected:
    KuiSeqNodeDataStep(const KuiSeqNodeDataStep& other);

    // The main window's dispatcher and data manager; null without a main window.
    static KuiProcessorWorker* dispatcher();
    static KuiDataMgr* dataManager();

    // The entry of a property when it is a data reference, else null.
    const KuiSeqEntryDataRef* dataRefEntry(const QString& tag) const;
    // Sets the description prefix + referenceText of the tag's reference; nothing when the
    // tag holds no data reference.
    void describeReference(const QString& prefix, const QString& tag);
    // True when every tag has an entry.
    bool hasEntries(const QStringList& tags) const;

    // The run of a processing step on the windows its data references name (tags, in
    // order): an abort pending ends it in 6; a missing reference in 4 with
    // missingEntriesMessage; otherwise the node runs (2) and start gets the references'
    // (index, object type) pairs, in tag order. A start that fails (a reference naming no
    // window, or no main window) ends the node in 4 with "Cannot " + description + ". An
    // unexpected failure happend."; a started front-end reports the end itself.
    using t_ProcessingStart = std::function<int(KuiProcessorWorker*, const QList<QPair<int, int>>&)>;
    void runProcessing(const QStringList& tags, const t_ProcessingStart& start);

    // The processing steps' text for a parameter that is missing or of another kind.
    static const QString missingEntriesMessage;
};

#endif // KUISEQNODEDATASTEP_H
