/*
 * Sets up a flat, single-selection list and reports its current row. Clicks and selectRow() both
 * end in currentChanged(), which emits the row, or -1 when nothing is current.
 */
#include "KuiSeqView.h"

#include "KuiSeqModel.h"

#include <QHeaderView>

KuiSeqView::KuiSeqView(QWidget* parent) : QTreeView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSortingEnabled(false);
    setAlternatingRowColors(true);
    setTextElideMode(Qt::ElideMiddle);
    setExpandsOnDoubleClick(false);
    setItemsExpandable(false);
    setRootIsDecorated(false);
    header()->setStretchLastSection(true);
    connect(this, &QAbstractItemView::doubleClicked, this, &KuiSeqView::slotDoubleClicked);
}

KuiSeqView::~KuiSeqView() = default;

void KuiSeqView::selectRow(int row)
{
    // Without a model the index is invalid, and setting it leaves no current row.
    const QModelIndex index = model() ? model()->index(row, 1) : QModelIndex();
    setCurrentIndex(index);
}

void KuiSeqView::slotDoubleClicked(const QModelIndex& index)
{
    if (!index.isValid() || index.column() != 1 || !m_editable)
        return;
    if (auto* seqModel = qobject_cast<KuiSeqModel*>(model()))
        seqModel->editNode(index, this);
}

void KuiSeqView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    // Items are selected, not rows, so moving between the two columns of one row emits the same
    // row again.
    emit sigCurrentIndexChanged(current.isValid() ? current.row() : -1);
}
