#include "KuiSeqModel.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "node/KuiSeqNode.h"
#include "variable/KuiSeqVar.h"
#include "variable/KuiSeqVarIndex.h"
#include "util/KLog.h"

#include <QPointer>
#include <QThread>
#include <QWidget>

#include <new>

namespace {
const QStringList& seqModelHeaders()
{
    static const QStringList headers{QStringLiteral("Status"), QStringLiteral("Description")};
    return headers;
}

bool seqModelIsFor(const KuiSeqNode* node)
{
    return node != nullptr && node->getType() == KNodeType::For;
}

bool seqModelIsEndFor(const KuiSeqNode* node)
{
    return node != nullptr && node->getType() == KNodeType::ForEnd;
}
}

KuiSeqModel::KuiSeqModel(QWidget* messageParent, QObject* parent)
    : QAbstractItemModel(parent), m_messageParent(messageParent)
{
    qRegisterMetaType<t_ExecState>("t_ExecState");
    qRegisterMetaType<t_NodeState>("t_NodeState");
}

KuiSeqModel::~KuiSeqModel()
{
    const QList<KuiSeqNode*> nodes = m_nodes;
    m_nodes.clear();
    qDeleteAll(nodes);
}

// ---- Table ------------------------------------------------------------------------------

QModelIndex KuiSeqModel::index(int row, int column, const QModelIndex& /*parent*/) const
{
    if (row < 0 || row >= m_nodes.size() || column < 0 || column >= 2)
        return QModelIndex();
    return createIndex(row, column, m_nodes.at(row));
}

QModelIndex KuiSeqModel::parent(const QModelIndex& /*child*/) const
{
    return QModelIndex();
}

int KuiSeqModel::rowCount(const QModelIndex& /*parent*/) const
{
    return m_nodes.size();
}

int KuiSeqModel::columnCount(const QModelIndex& /*parent*/) const
{
    return 2;
}

QVariant KuiSeqModel::data(const QModelIndex& index, int role) const
{
    const KuiSeqNode* node = nodeAt(index.isValid() ? index.row() : -1);
    if (node == nullptr)
        return QVariant();
    if (index.column() == 0)
        return role == Qt::DisplayRole ? QVariant::fromValue(node->getNodeState()) : QVariant();
    if (index.column() != 1)
        return QVariant();
    switch (role) {
    case Qt::DecorationRole:
        return node->getIcon();
    case Qt::DisplayRole:
        return cutText(node->getDescription(), shownDescriptionLength);
    case Qt::ToolTipRole:
        return cutText(node->getDescription(), boxTextLength);
    case DepthRole:
        return depthOf(index.row());
    case LoopRole:
        return node->getLoopRole();
    default:
        return QVariant();
    }
}

QVariant KuiSeqModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= seqModelHeaders().size())
        return QVariant();
    return seqModelHeaders().at(section);
}

Qt::ItemFlags KuiSeqModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == 1)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::NoItemFlags;
}

KuiSeqNode* KuiSeqModel::nodeAt(int row) const
{
    return row >= 0 && row < m_nodes.size() ? m_nodes.at(row) : nullptr;
}

int KuiSeqModel::depthOf(int row) const
{
    if (row < 0 || row >= m_nodes.size())
        return 0;
    if (!m_rowIndexBuilt)
        buildRowIndex();
    return m_depths.at(row);
}

int KuiSeqModel::rowOf(const KuiSeqNode* node) const
{
    if (node == nullptr)
        return -1;
    s_rowLookUps.fetch_add(1, std::memory_order_relaxed);
    countRowEntries(1);
    if (m_currentRow >= 0 && m_currentRow < m_nodes.size() && m_nodes.at(m_currentRow) == node)
        return m_currentRow;
    if (!m_rowIndexBuilt)
        buildRowIndex();
    return m_rowIndex.value(node, -1);
}

void KuiSeqModel::buildRowIndex() const
{
    m_rowIndex.clear();
    m_rowIndex.reserve(m_nodes.size());
    m_depths.resize(m_nodes.size());
    int depth = 0;
    for (int row = 0; row < m_nodes.size(); ++row) {
        const KuiSeqNode* node = m_nodes.at(row);
        // A node held twice keeps its first row, as a walk from the top would find it.
        if (!m_rowIndex.contains(node))
            m_rowIndex.insert(node, row);
        const int role = node->getLoopRole();
        m_depths[row] = role == 2 ? depth - 1 : depth;
        depth += role == 1 ? 1 : role == 2 ? -1 : 0;
    }
    m_rowIndexBuilt = true;
    countRowEntries(quint64(m_nodes.size()));
}

void KuiSeqModel::listChanged()
{
    m_rowIndexBuilt = false;
    forgetReferenceMap();
}

// ---- Editing ------------------------------------------------------------------------------

void KuiSeqModel::insertNode(int row, KuiSeqNode* node)
{
    if (node == nullptr)
        return;
    row = qBound(0, row, m_nodes.size());
    m_nodes.insert(row, node);
    listChanged();
    attach(node);
    emit layoutChanged();
}

void KuiSeqModel::attach(KuiSeqNode* node)
{
    // Each node travels with its connections: asking sender() would walk every node's
    // connections to the model at each progress, description and finish of a run. A node
    // deleted before a queued signal arrives reads as null, which matches no row. Workers
    // report progress from their own threads: those signals come queued.
    const QPointer<KuiSeqNode> sender(node);
    connect(node, &KuiSeqNode::sigProgressChanged, this, [this, sender](double) { carriedRowChanged(sender.data()); });
    connect(node, &KuiSeqNode::sigDescriptionChanged, this,
            [this, sender](const QString&) { carriedRowChanged(sender.data()); });
    // The run a finish belongs to is read when it is emitted (nodes may emit from their own
    // threads), so a node that reports twice in one run cannot end a later run of the same
    // node.
    const QPointer<KuiSeqNode> finished(node);
    connect(
        node, &KuiSeqNode::sigFinished, this,
        [this, finished](t_ExecState state, const QString& message, KuiSeqNode* jumpNode) {
            const quint64 run = m_runToken.load();
            try {
                QMetaObject::invokeMethod(
                    this,
                    [this, finished, run, state, message, jumpNode]() {
                        if (run == m_runToken.load())
                            nodeFinished(finished.data(), state, message, jumpNode);
                    },
                    Qt::QueuedConnection);
            } catch (const std::bad_alloc&) {
                // The finish could not be queued for want of memory. Lost, it would leave the
                // run waiting for ever; in the model's own thread it is taken at once.
                if (QThread::currentThread() != thread())
                    throw;
                if (run == m_runToken.load())
                    nodeFinished(finished.data(), state, message, jumpNode);
            }
        },
        Qt::DirectConnection);
}

KuiSeqNode* KuiSeqModel::takeAt(int row)
{
    KuiSeqNode* node = m_nodes.takeAt(row);
    listChanged();
    disconnect(node, nullptr, this, nullptr);
    if (m_running && node == m_runningNode) {
        // Its finish can no longer reach the model (the connection is gone), so the run ends
        // here rather than refusing every later run as still going.
        KLOG_FAILURE(QStringLiteral("Sequence node removed while it ran: run ended"));
        m_runningNode = nullptr;
        complete();
    }
    return node;
}

void KuiSeqModel::removeNode(int row)
{
    if (row < 0 || row >= m_nodes.size())
        return;
    KuiSeqNode* node = takeAt(row);
    KuiSeqNode* partner = node->getLinkedNode();
    delete node;
    const int partnerRow = rowOf(partner);
    if (partnerRow >= 0)
        delete takeAt(partnerRow);
    emit layoutChanged();
}

void KuiSeqModel::setNodes(const QList<KuiSeqNode*>& nodes)
{
    // The whole list at once, with one layout change for each half: a sequence file of tens
    // of thousands of nodes goes in and out without a pass over the list per node.
    if (!m_nodes.isEmpty()) {
        const QList<KuiSeqNode*> old = m_nodes;
        for (int row = old.size() - 1; row >= 0; --row)
            takeAt(row);
        qDeleteAll(old);
        emit layoutChanged();
    }
    m_nodes.reserve(nodes.size());
    for (KuiSeqNode* node : nodes) {
        if (node == nullptr)
            continue;
        m_nodes.append(node);
        attach(node);
    }
    listChanged();
    emit layoutChanged();
}

void KuiSeqModel::editNode(const QModelIndex& index, QWidget* parent)
{
    KuiSeqNode* node = nodeAt(index.isValid() ? index.row() : -1);
    if (node == nullptr)
        return;
    node->edit(parent);
    // Accepted or not, the dialog may have changed what the node names.
    forgetReferenceMap();
    emit dataChanged(index, index);
}

void KuiSeqModel::pair(KuiSeqNode* opener, KuiSeqNode* closer)
{
    if (opener != nullptr)
        opener->setLinkedNode(closer);
    if (closer != nullptr)
        closer->setLinkedNode(opener);
}

void KuiSeqModel::moveRow(int from, int to)
{
    m_nodes.move(from, to);
    listChanged();
}

void KuiSeqModel::moveUp(int row)
{
    if (row < 1 || row >= m_nodes.size())
        return;
    KuiSeqNode* current = m_nodes.at(row);
    KuiSeqNode* above = m_nodes.at(row - 1);
    if (seqModelIsEndFor(current) && current->getLinkedNode() == above) {
        // An empty loop moves up as a whole.
        if (row < 2)
            return;
        moveRow(row - 1, row - 2);
        moveRow(row, row - 1);
        emit layoutChanged();
        return;
    }
    if (seqModelIsEndFor(current) && seqModelIsEndFor(above))
        return;
    if (seqModelIsFor(current) && seqModelIsEndFor(above)) {
        KuiSeqNode* aboveFor = above->getLinkedNode();
        KuiSeqNode* currentEnd = current->getLinkedNode();
        pair(aboveFor, currentEnd);
        pair(current, above);
    } else if (seqModelIsFor(current) && seqModelIsFor(above)) {
        KuiSeqNode* aboveEnd = above->getLinkedNode();
        KuiSeqNode* currentEnd = current->getLinkedNode();
        pair(above, currentEnd);
        pair(current, aboveEnd);
    }
    moveRow(row, row - 1);
    emit layoutChanged();
}

void KuiSeqModel::moveDown(int row)
{
    if (row < 0 || row >= m_nodes.size() - 1)
        return;
    KuiSeqNode* current = m_nodes.at(row);
    KuiSeqNode* below = m_nodes.at(row + 1);
    if (seqModelIsFor(current) && current->getLinkedNode() == below) {
        if (row >= m_nodes.size() - 2)
            return;
        moveRow(row + 1, row + 2);
        moveRow(row, row + 1);
        emit layoutChanged();
        return;
    }
    if (seqModelIsEndFor(current) && seqModelIsEndFor(below))
        return;
    if (seqModelIsEndFor(current) && seqModelIsFor(below)) {
        KuiSeqNode* currentFor = current->getLinkedNode();
        KuiSeqNode* belowEnd = below->getLinkedNode();
        pair(currentFor, belowEnd);
        pair(below, current);
    } else if (seqModelIsFor(current) && seqModelIsFor(below)) {
        KuiSeqNode* currentEnd = current->getLinkedNode();
        KuiSeqNode* belowEnd = below->getLinkedNode();
        pair(current, belowEnd);
        pair(below, currentEnd);
    }
    moveRow(row, row + 1);
    emit layoutChanged();
}

void KuiSeqModel::rowsChanged(int first, int last)
{
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, 1));
}

void KuiSeqModel::resetStates()
{
    // Each new value of a run sets every state back: a store per node, and only the rows
    // whose state moved are drawn. One range from the first to the last of them made the
    // view measure every row between (a loop running far above the node that ends).
    int first = -1;
    for (int row = 0; row < m_nodes.size(); ++row) {
        KuiSeqNode* node = m_nodes.at(row);
        const t_ExecState before = node->getState();
        const bool moved = before != KExecState::Ready && before != KExecState::Invalid;
        if (moved)
            node->resetState();
        if (moved && first < 0) {
            first = row;
        } else if (!moved && first >= 0) {
            rowsChanged(first, row - 1);
            first = -1;
        }
    }
    if (first >= 0)
        rowsChanged(first, m_nodes.size() - 1);
}

void KuiSeqModel::renameVariable(const QString& oldName, const QString& newName)
{
    for (KuiSeqNode* node : qAsConst(m_nodes))
        node->renameVariable(oldName, newName);
    forgetReferenceMap();
    emit layoutChanged();
}

std::atomic<quint64> KuiSeqModel::s_validations{0};
std::atomic<quint64> KuiSeqModel::s_newValueNodes{0};
std::atomic<quint64> KuiSeqModel::s_referenceMapBuilds{0};
std::atomic<quint64> KuiSeqModel::s_rowEntriesWalked{0};
std::atomic<quint64> KuiSeqModel::s_rowLookUps{0};
std::atomic<quint64> KuiSeqModel::s_carriedSignals{0};

void KuiSeqModel::forgetReferenceMap()
{
    if (!m_referenceMapBuilt)
        return;
    m_shownRows.clear();
    m_referenceMapBuilt = false;
}

void KuiSeqModel::buildReferenceMap()
{
    m_shownRows.clear();
    QStringList names;
    for (int row = 0; row < m_nodes.size(); ++row) {
        names.clear();
        m_nodes.at(row)->collectShownReferences(names);
        for (const QString& name : qAsConst(names)) {
            QVector<int>& rows = m_shownRows[KuiSeqVarIndex::caseKey(name)];
            // Rows come in order: a name one node gives twice already has that row last.
            if (rows.isEmpty() || rows.last() != row)
                rows.append(row);
        }
    }
    m_referenceMapBuilt = true;
    s_referenceMapBuilds.fetch_add(1, std::memory_order_relaxed);
}

void KuiSeqModel::updateValidity()
{
    for (KuiSeqNode* node : qAsConst(m_nodes))
        node->updateValidity();
    s_validations.fetch_add(quint64(m_nodes.size()), std::memory_order_relaxed);
    // A full check follows a change of the variables' names or of the nodes: the map is
    // made again at the next new value.
    forgetReferenceMap();
    emit layoutChanged();
}

void KuiSeqModel::showNewValue(const QString& variableName)
{
    if (!m_referenceMapBuilt)
        buildReferenceMap();
    const auto at = m_shownRows.constFind(KuiSeqVarIndex::caseKey(variableName));
    if (at == m_shownRows.constEnd())
        return;
    // A copy (shared, not duplicated): the loop does not rest on the map staying as it is.
    const QVector<int> rows = *at;
    s_newValueNodes.fetch_add(quint64(rows.size()), std::memory_order_relaxed);
    // A description that changes draws its own row again (its signal).
    for (const int row : rows) {
        if (KuiSeqNode* node = nodeAt(row))
            node->updateDescription();
    }
}

// ---- Running ------------------------------------------------------------------------------

void KuiSeqModel::complete()
{
    m_running = false;
    emit sigExecutionComplete();
}

void KuiSeqModel::settleOpenLoops(t_ExecState state)
{
    for (KuiSeqNode* node : qAsConst(m_nodes)) {
        if (node->getType() == KNodeType::For && node->getState() == KExecState::Running)
            node->setState(state);
    }
    emit layoutChanged();
}

void KuiSeqModel::start(int row, bool fromJump)
{
    m_currentRow = row;
    m_runningNode = m_nodes.at(row);
    ++m_runToken;
    KuiSeqNode* node = m_runningNode;
    try {
        node->slotExecute(fromJump);
    } catch (const std::bad_alloc&) {
        // The node could not start, or the run could not go on after it (its own finish is
        // handled where it was thrown).
        if (m_runningNode == node)
            endRunWithoutMemory();
    }
}

int KuiSeqModel::currentRow() const
{
    const int row = rowOf(m_runningNode);
    return row >= 0 ? row : m_currentRow;
}

void KuiSeqModel::executeAll()
{
    if (m_running) {
        KLOG_FAILURE(QStringLiteral("Sequence already running: the new run is refused"));
        return;
    }
    m_running = true;
    if (m_nodes.isEmpty()) {
        complete();
        return;
    }
    for (const KuiSeqNode* node : qAsConst(m_nodes)) {
        if (node->getState() == KExecState::Invalid) {
            KuiDialogs::warning(m_messageParent, QStringLiteral("Invalid node(s)"),
                                QStringLiteral("Cannot execute all, one or more node is in an invalid state"),
                                QMessageBox::Ok);
            complete();
            return;
        }
    }
    resetStates();
    m_runMode = 1;
    start(0, false);
}

void KuiSeqModel::executeNode(int row)
{
    if (m_running) {
        KLOG_FAILURE(QStringLiteral("Sequence already running: the new run is refused"));
        return;
    }
    m_running = true;
    if (nodeAt(row) == nullptr) {
        complete();
        return;
    }
    resetStates();
    m_runMode = 0;
    start(row, false);
}

void KuiSeqModel::slotDescriptionChanged()
{
    senderRowChanged();
}

void KuiSeqModel::slotProgressChanged()
{
    senderRowChanged();
}

void KuiSeqModel::senderRowChanged()
{
    // Qt checks that the sender is still connected by going over the model's connections:
    // three for each node.
    countRowEntries(3 * quint64(m_nodes.size()));
    const auto* node = qobject_cast<const KuiSeqNode*>(sender());
    if (node != nullptr)
        nodeRowChanged(node);
    else
        emit layoutChanged();
}

void KuiSeqModel::carriedRowChanged(const KuiSeqNode* node)
{
    s_carriedSignals.fetch_add(1, std::memory_order_relaxed);
    nodeRowChanged(node);
}

void KuiSeqModel::nodeRowChanged(const KuiSeqNode* node)
{
    // Only that row is drawn again: a layout change of the whole list at every progress step
    // or new description laid out every row, which a run of thousands of nodes repeats at
    // each node.
    if (node == nullptr)
        return;
    const int row = rowOf(node);
    if (row >= 0)
        rowsChanged(row, row);
    else
        emit layoutChanged();
}

void KuiSeqModel::slotNodeExecComplete(t_ExecState state, QString message, KuiSeqNode* jumpNode)
{
    nodeFinished(m_runningNode, state, message, jumpNode);
}

void KuiSeqModel::nodeFinished(const KuiSeqNode* finished, t_ExecState state, const QString& message,
                               KuiSeqNode* jumpNode)
{
    // A finish that belongs to no run of ours (a node reporting after its run was ended) must
    // not start anything.
    if (!m_running || finished == nullptr || finished != m_runningNode)
        return;
    try {
        goOnAfter(finished, state, message, jumpNode);
    } catch (const std::bad_alloc&) {
        endRunWithoutMemory();
    }
}

void KuiSeqModel::endRunWithoutMemory() noexcept
{
    KuiSeqNode* node = m_runningNode;
    m_runningNode = nullptr;
    try {
        KLOG_FAILURE(QStringLiteral("Not enough memory to go on with the sequence: the run was ended"));
    } catch (const std::bad_alloc&) {
    }
    try {
        if (node)
            node->setState(KExecState::Error);
        settleOpenLoops(KExecState::Error);
    } catch (const std::bad_alloc&) {
        // The rows read as they were; the run ends all the same.
    }
    if (m_running) {
        try {
            complete();
        } catch (const std::bad_alloc&) {
            // Ended: m_running went down before its news.
        }
    }
}

void KuiSeqModel::goOnAfter(const KuiSeqNode* finished, t_ExecState state, const QString& message,
                            KuiSeqNode* jumpNode)
{
    m_runningNode = nullptr;
    m_currentRow = rowOf(finished);
    nodeRowChanged(finished);
    const bool failed = state == KExecState::Error || state == KExecState::NodeError;
    if (m_runMode == 0) {
        if (failed)
            KuiDialogs::warning(m_messageParent, QStringLiteral("Node Error"), cutText(message, boxTextLength),
                                QMessageBox::Ok);
        complete();
        return;
    }
    if (failed) {
        const QMessageBox::StandardButton answer =
            KuiDialogs::warning(m_messageParent, QStringLiteral("Sequence Error"),
                                cutText(message, boxTextLength) + QStringLiteral("\n Do you want to continue?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            settleOpenLoops(state);
            complete();
            return;
        }
    } else if (state == KExecState::Aborted) {
        settleOpenLoops(state);
        complete();
        return;
    }
    if (jumpNode != nullptr) {
        const int row = rowOf(jumpNode);
        if (row < 0) {
            // Loop partners are always in the list; anything else ends the run cleanly.
            KLOG_FAILURE(QStringLiteral("Sequence jump to a node that is not in the sequence: run ended"));
            complete();
            return;
        }
        start(row, true);
        return;
    }
    if (m_currentRow + 1 < m_nodes.size()) {
        start(m_currentRow + 1, false);
        return;
    }
    complete();
}
