/*
 * Joins the model, view and delegate of a sequence and turns commands on the current row into
 * model calls. Adding, removing and moving change the model first, then select a row by its new
 * position, and emit sigSequenceChanged() last. Selection also travels back: the view reports a
 * row, and slotCurrentIndexChanged() passes on the node found there.
 */
#include "KuiSeqWidget.h"

#include "KuiSeqDelegate.h"
#include "KuiSeqModel.h"
#include "KuiSeqView.h"
#include "node/KuiSeqNode.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QSettings>

KuiSeqWidget::KuiSeqWidget(QWidget* parent) : QWidget(parent)
{
    m_view = new KuiSeqView();
    connect(m_view, &KuiSeqView::sigCurrentIndexChanged, this, &KuiSeqWidget::slotCurrentIndexChanged);
    m_model = new KuiSeqModel(parent ? parent : this);
    connect(m_model, &KuiSeqModel::sigExecutionComplete, this, &KuiSeqWidget::sigExecutionComplete);
    m_delegate = new KuiSeqDelegate();
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_view, 0, 0);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
}

// The model and delegate have no parent, and the view does not own them, so they are deleted here.
// The layout made the view a child of this widget; deleting it first takes it off the child list,
// so QWidget does not delete it again.
KuiSeqWidget::~KuiSeqWidget()
{
    delete m_delegate;
    delete m_model;
    delete m_view;
}

int KuiSeqWidget::currentRow() const
{
    const QModelIndex current = m_view->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void KuiSeqWidget::relaySystemInUse(KuiSeqNode* node)
{
    // A unique connection keeps one report per signal even if the same node comes through here
    // twice.
    connect(node, &KuiSeqNode::sigSystemInUse, this, &KuiSeqWidget::sigSystemInUse, Qt::UniqueConnection);
}

void KuiSeqWidget::addNode(KuiSeqNode* node)
{
    if (!node)
        return;
    // With row 2 current the node goes to row 3; with none current, -1 + 1 puts it at row 0.
    const int row = currentRow() + 1;
    m_model->insertNode(row, node);
    m_view->selectRow(m_model->rowOf(node));
    emit sigSequenceChanged();
    relaySystemInUse(node);
}

void KuiSeqWidget::removeCurrentNode()
{
    const int row = currentRow();
    if (row < 0)
        return;
    m_model->removeNode(row);
    // The count is read again because a loop node takes its partner along: removing rows 3 and 4
    // of five leaves three, so row 2 is selected. An emptied list gives -1, no current row.
    const int count = m_model->rowCount();
    m_view->selectRow(row < count ? row : count - 1);
    emit sigSequenceChanged();
}

void KuiSeqWidget::moveUp()
{
    const int row = currentRow();
    if (row < 1)
        return;
    m_model->moveUp(row);
    m_view->selectRow(row - 1);
    emit sigSequenceChanged();
}

void KuiSeqWidget::moveDown()
{
    const int row = currentRow();
    if (row < 0 || row >= m_model->rowCount() - 1)
        return;
    m_model->moveDown(row);
    m_view->selectRow(row + 1);
    emit sigSequenceChanged();
}

void KuiSeqWidget::executeSingleNode()
{
    m_model->executeNode(currentRow());
}

void KuiSeqWidget::executeAllNodes()
{
    m_model->executeAll();
}

void KuiSeqWidget::setNodes(const QList<KuiSeqNode*>& nodes)
{
    m_model->setNodes(nodes);
    for (KuiSeqNode* node : nodes)
        relaySystemInUse(node);
}

const QList<KuiSeqNode*>& KuiSeqWidget::nodes() const
{
    return m_model->nodes();
}

KuiSeqNode* KuiSeqWidget::currentNode() const
{
    return m_model->nodeAt(currentRow());
}

void KuiSeqWidget::resetStates()
{
    m_model->resetStates();
}

void KuiSeqWidget::updateValidity()
{
    m_model->updateValidity();
}

void KuiSeqWidget::showNewValue(const QString& variableName)
{
    m_model->showNewValue(variableName);
}

void KuiSeqWidget::renameVariable(const QString& oldName, const QString& newName)
{
    m_model->renameVariable(oldName, newName);
}

void KuiSeqWidget::setEditable(bool editable)
{
    m_view->setEditable(editable);
}

void KuiSeqWidget::slotCurrentIndexChanged(int row)
{
    emit sigActiveNodeChange(m_model->nodeAt(row));
}

void KuiSeqWidget::saveState(QSettings& settings) const
{
    settings.beginGroup(QStringLiteral("SeqNodes"));
    settings.beginGroup(QStringLiteral("Header"));
    settings.setValue(QStringLiteral("State"), m_view->header()->saveState());
    // Each beginGroup() needs its endGroup(), or the caller's later keys would land inside these
    // groups.
    settings.endGroup();
    settings.endGroup();
}

void KuiSeqWidget::restoreState(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("SeqNodes"));
    settings.beginGroup(QStringLiteral("Header"));
    // With nothing saved yet, the header keeps its present layout.
    if (settings.contains(QStringLiteral("State")))
        m_view->header()->restoreState(settings.value(QStringLiteral("State")).toByteArray());
    settings.endGroup();
    settings.endGroup();
}
