/*
 * Replaces the tree's built-in expansion with two mouse handlers that share one toggle. Both work
 * on column 0 of the clicked row, where the tree keeps its expanded state.
 */
#include "KuiSystemView.h"

#include <QApplication>

KuiSystemView::KuiSystemView(QWidget* parent) : QTreeView(parent)
{
    // The built-in double-click expansion would run beside handleMouseDoubleClick and undo its
    // toggle.
    setExpandsOnDoubleClick(false);
    setRootIsDecorated(true);
    setIndentation(15);
    setEditTriggers(QAbstractItemView::AllEditTriggers);
    connect(this, &QAbstractItemView::pressed, this, &KuiSystemView::handleMousePress);
    connect(this, &QAbstractItemView::doubleClicked, this, &KuiSystemView::handleMouseDoubleClick);
}

KuiSystemView::~KuiSystemView() = default;

void KuiSystemView::toggle(const QModelIndex& index)
{
    if (isExpanded(index))
        collapse(index);
    else
        expand(index);
}

void KuiSystemView::handleMousePress(QModelIndex index)
{
    // The signal carries no button, so the held ones are read here; a second button held blocks
    // the toggle.
    if (!index.isValid() || index.parent().isValid() || QApplication::mouseButtons() != Qt::LeftButton)
        return;
    toggle(index.sibling(index.row(), 0));
}

void KuiSystemView::handleMouseDoubleClick(QModelIndex index)
{
    // Expansion belongs to the name column, whichever cell was clicked.
    const QModelIndex name = index.sibling(index.row(), 0);
    if (index.isValid() && model() && model()->hasChildren(name))
        toggle(name);
}
