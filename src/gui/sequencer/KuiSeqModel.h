#ifndef KUISEQMODEL_H
#define KUISEQMODEL_H

#include "data/KDataTypes.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <atomic>

class KuiSeqNode;
class QWidget;

// The item model of one sequence: the ordered nodes, which it owns, shown as a flat table of
// two columns ("Status": the node's t_NodeState; "Description": icon, description, depth and
// loop role). It inserts, removes, moves and replaces nodes while keeping For / End For pairs
// consistent, and runs the sequence: the whole of it from the first node, chaining each node
// to the next or to the jump target a loop node names, or one single node. GUI thread only.
class KuiSeqModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // Characters of a node's description the row shows (its tool tip shows up to
    // boxTextLength): laying out a description of megabytes, a message typed or read from a
    // file, held the window for tens of seconds, and Qt's text layout fails on larger ones. The
    // node keeps its whole text.
    static constexpr int shownDescriptionLength = 300;
    // Roles of the description column beyond Qt's own.
    enum : int { DepthRole = Qt::UserRole + 1, LoopRole = Qt::UserRole + 2 };

    explicit KuiSeqModel(QWidget* messageParent, QObject* parent = nullptr);
    ~KuiSeqModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const QList<KuiSeqNode*>& nodes() const { return m_nodes; }
    KuiSeqNode* nodeAt(int row) const;
    // The row of a node, -1 for a node that is not in the list. Every look-up of a row goes
    // through here, in constant time: the running row is tried first, then an index of the
    // rows made once after each change of the list. A run looks rows up at every step, and a
    // walk over the list at each of them made a run of N nodes cost N^2.
    int rowOf(const KuiSeqNode* node) const;
    // Indentation of a row: loop openers above it minus closers above it, one less for a
    // closer; kept with the index of the rows, since the view asks it for every row it draws.
    int depthOf(int row) const;

    // The model takes the node; the row is clamped to the list.
    void insertNode(int row, KuiSeqNode* node);
    // Removes and deletes the node of a row and its loop partner.
    void removeNode(int row);
    void moveUp(int row);
    void moveDown(int row);
    // Replaces the whole sequence; the nodes held before are deleted.
    void setNodes(const QList<KuiSeqNode*>& nodes);
    void editNode(const QModelIndex& index, QWidget* parent);

    // Every state but invalid set back to ready; only the rows whose state moved are drawn
    // again, one signal for each run of neighbouring rows.
    void resetStates();
    void renameVariable(const QString& oldName, const QString& newName);
    void updateValidity();
    // After a new value of one variable (its name and type as they were, and so the validity
    // of every node): only the nodes whose description shows the value build it again, and
    // only the rows whose text changed are drawn again. The nodes that merely name the
    // variable (a Variable Edition's expression) are not asked, so a run's cost per new value
    // does not grow with how many nodes name the variable.
    void showNewValue(const QString& variableName);
    // Counts since the start of the program, for tests that check how a sequence's work grows
    // with its size: the nodes the models have checked for validity; the nodes asked to show
    // a new value; the maps from a variable's name to the rows that show its value; and the
    // entries gone over to find rows (one per look-up in the index, the whole list per index
    // made, every connection to the model per look-up of a signal's sender). And, since a
    // count sees only the code that calls it, the work that no count can see is shown taken
    // the counted way: the rows looked up through rowOf, and the progress and description
    // signals of the model's own nodes that reached it carrying their node (a look-up of a
    // row by a search of the list, or of a signal's sender by Qt, would take neither).
    static quint64 validationCount() { return s_validations.load(std::memory_order_relaxed); }
    static quint64 newValueNodeCount() { return s_newValueNodes.load(std::memory_order_relaxed); }
    static quint64 referenceMapBuildCount() { return s_referenceMapBuilds.load(std::memory_order_relaxed); }
    static quint64 rowLookUpCount() { return s_rowEntriesWalked.load(std::memory_order_relaxed); }
    static quint64 rowLookUps() { return s_rowLookUps.load(std::memory_order_relaxed); }
    static quint64 carriedSignalCount() { return s_carriedSignals.load(std::memory_order_relaxed); }

    // Start a run; it ends with exactly one sigExecutionComplete().
    void executeAll();
    void executeNode(int row);
    bool isRunning() const { return m_running; }
    // The row of the node running now (or that ran last); it follows the node when rows move.
    int currentRow() const;

signals:
    void sigExecutionComplete();

public slots:
    // For a node connected from outside the model: its row is drawn again, found through the
    // signal's sender (which walks every connection to the model). The model's own
    // connections carry their node.
    void slotDescriptionChanged();
    void slotProgressChanged();
    void slotNodeExecComplete(t_ExecState state, QString message, KuiSeqNode* jumpNode);

private:
    static std::atomic<quint64> s_validations;
    static std::atomic<quint64> s_newValueNodes;
    static std::atomic<quint64> s_referenceMapBuilds;
    static std::atomic<quint64> s_rowEntriesWalked;
    static std::atomic<quint64> s_rowLookUps;
    static std::atomic<quint64> s_carriedSignals;
    static void countRowEntries(quint64 entries) { s_rowEntriesWalked.fetch_add(entries, std::memory_order_relaxed); }
    // A progress or description signal of one of the model's nodes, with the node it came from.
    void carriedRowChanged(const KuiSeqNode* node);
    // The rows whose description shows each variable's value, by the variable's name folded
    // as names are compared (ignoring case); built at the first new value after the rows or a
    // node's references may have changed.
    void buildReferenceMap();
    void forgetReferenceMap();
    // After any change of the list: the index of the rows and the map are made again when
    // next needed.
    void listChanged();
    void buildRowIndex() const;
    // The row of the node that sent the signal being delivered drawn again (the whole list
    // when it cannot be told), found through sender(): counted as the walk over the model's
    // connections that it is.
    void senderRowChanged();
    // One dataChanged over the rows from first to last (both columns); none when first < 0.
    void rowsChanged(int first, int last);
    // The node's row drawn again: nothing for a node already deleted, the whole list for a
    // node that is not one of ours.
    void nodeRowChanged(const KuiSeqNode* node);
    QHash<QString, QVector<int>> m_shownRows;
    bool m_referenceMapBuilt = false;
    mutable QHash<const KuiSeqNode*, int> m_rowIndex;
    mutable QVector<int> m_depths;
    mutable bool m_rowIndexBuilt = false;
    // Connects a node of the list to the model.
    void attach(KuiSeqNode* node);
    // Takes a node out of the list without deleting it; its connections to the model go.
    KuiSeqNode* takeAt(int row);
    void moveRow(int from, int to);
    static void pair(KuiSeqNode* opener, KuiSeqNode* closer);
    // The chaining step for the node that finished.
    void nodeFinished(const KuiSeqNode* finished, t_ExecState state, const QString& message, KuiSeqNode* jumpNode);
    void goOnAfter(const KuiSeqNode* finished, t_ExecState state, const QString& message, KuiSeqNode* jumpNode);
    void complete();
    // A node's start or the step after a node that found no memory: the run ends in error,
    // instead of staying "running" and refusing every later run.
    void endRunWithoutMemory() noexcept;
    // A whole run cut short inside loops (an error not gone on from, an abort): the loops it
    // left still read "running"; they take the state that ended the run.
    void settleOpenLoops(t_ExecState state);
    void start(int row, bool fromJump);

    QPointer<QWidget> m_messageParent;
    QList<KuiSeqNode*> m_nodes;
    int m_runMode = 1;
    int m_currentRow = -1;
    // The node the run waits for: its finish, and no other, moves the run on. Rows may move or
    // go while a node runs; a run whose node is taken out ends instead of waiting forever.
    KuiSeqNode* m_runningNode = nullptr;
    bool m_running = false;
    // Counts node starts; a finish carries the count of the start it answers.
    std::atomic<quint64> m_runToken{0};
};

#endif // KUISEQMODEL_H
