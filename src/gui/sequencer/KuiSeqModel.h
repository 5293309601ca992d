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
    int rowOf(const KuiSeqNode* node) const { return m_nodes.indexOf(const_cast<KuiSeqNode*>(node)); }
    // Indentation of a row: loop openers above it minus closers above it, one less for a closer.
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

    void resetStates();
    void renameVariable(const QString& oldName, const QString& newName);
    void updateValidity();
    // After a new value of one variable (its name and type as they were): only the nodes that
    // refer to it are checked again, so a run that changes variables does not go over every
    // node's expressions at each change.
    void updateValidity(const QString& variableName);
    // How many times the models have checked a node's validity since the start of the
    // program: a count for tests that check how a sequence's work grows with its size.
    static quint64 validationCount() { return s_validations.load(std::memory_order_relaxed); }
    // How many times the models have asked a node whether it refers to a variable, and built
    // their map from a variable's name to the nodes that name it: counts for the same tests.
    static quint64 referenceCheckCount() { return s_referenceChecks.load(std::memory_order_relaxed); }
    static quint64 referenceMapBuildCount() { return s_referenceMapBuilds.load(std::memory_order_relaxed); }

    // Start a run; it ends with exactly one sigExecutionComplete().
    void executeAll();
    void executeNode(int row);
    bool isRunning() const { return m_running; }
    // The row of the node running now (or that ran last); it follows the node when rows move.
    int currentRow() const;

signals:
    void sigExecutionComplete();

public slots:
    void slotDescriptionChanged();
    void slotProgressChanged();
    void slotNodeExecComplete(t_ExecState state, QString message, KuiSeqNode* jumpNode);

private:
    static std::atomic<quint64> s_validations;
    static std::atomic<quint64> s_referenceChecks;
    static std::atomic<quint64> s_referenceMapBuilds;
    // The rows of the nodes that may refer to each variable, by the variable's name folded as
    // names are compared (ignoring case); built at the first new value after the rows or a
    // node's references may have changed, so a run that sets thousands of variables asks only
    // the nodes that name each one instead of every node at every value.
    void buildReferenceMap();
    void forgetReferenceMap();
    // One dataChanged over the rows from first to last (both columns); none when first < 0.
    void rowsChanged(int first, int last);
    // The node's row drawn again (the whole list when the node is not one of ours).
    void nodeRowChanged(const KuiSeqNode* node);
    QHash<QString, QVector<int>> m_referenceRows;
    bool m_referenceMapBuilt = false;
    // Connects a node of the list to the model.
    void attach(KuiSeqNode* node);
    // Takes a node out of the list without deleting it; its connections to the model go.
    KuiSeqNode* takeAt(int row);
    void moveRow(int from, int to);
    static void pair(KuiSeqNode* opener, KuiSeqNode* closer);
    // The chaining step for the node that finished.
    void nodeFinished(const KuiSeqNode* finished, t_ExecState state, const QString& message, KuiSeqNode* jumpNode);
    void complete();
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
