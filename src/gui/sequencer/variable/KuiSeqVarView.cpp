#include "KuiSeqVarView.h"

#include "KuiSeqVarModel.h"

#include <QCursor>
#include <QHeaderView>

KuiSeqVarView::KuiSeqVarView(QWidget* parent) : QTreeView(parent)
{
    // No sort column until the user clicks a header: the variables first show in list order.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    setAlternatingRowColors(true);
    setTextElideMode(Qt::ElideMiddle);
    setExpandsOnDoubleClick(false);
    setItemsExpandable(false);
    header()->setStretchLastSection(true);
    setRootIsDecorated(false);
    connect(this, &QAbstractItemView::doubleClicked, this, &KuiSeqVarView::slotDoubleClicked);
}

KuiSeqVarView::~KuiSeqVarView() = default;

void KuiSeqVarView::slotDoubleClicked(const QModelIndex& index)
{
    if (index.column() != 1 || !m_editable)
        return;
    if (auto* variables = qobject_cast<KuiSeqVarModel*>(model()))
        variables->editName(index, QCursor::pos(), this);
}
