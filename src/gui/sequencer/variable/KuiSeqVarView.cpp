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

void KuiSeqVarView::setEditable(bool editable)
{
    m_editable = editable;
    if (editable || state() != QAbstractItemView::EditingState || !model())
        return;
    // A value being typed when the sequence starts is dropped, not committed into the run.
    for (int row = 0; row < model()->rowCount(); ++row) {
        for (int column = 0; column < model()->columnCount(); ++column) {
            if (QWidget* editor = indexWidget(model()->index(row, column)))
                closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
}

void KuiSeqVarView::slotDoubleClicked(const QModelIndex& index)
{
    if (index.column() != 1 || !m_editable)
        return;
    if (auto* variables = qobject_cast<KuiSeqVarModel*>(model()))
        variables->editName(index, QCursor::pos(), this);
}
