/*
 * Presents the curves of a container as a table with one row per curve and stores edits back into
 * them. No curve data is cached: data() and setData() fetch the curve by row on each call, and
 * isCurveRow() guards that access against a null container and rows out of range. index() also
 * places the curve's pointer in the index, which the delegate and the view read directly.
 * Successful edits and the refresh slots both end in dataChanged() for a single cell.
 */
#include "KuiGraphTreeModel.h"

#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "data/KuiGraphDefaults.h"
#include "gui/CorvaneApp/KuiDialogs.h"

KuiGraphTreeModel::KuiGraphTreeModel(KuiGraphContainer* container, QObject* parent)
    : QAbstractItemModel(parent)
    , graphContainer(container)
{
}

// Has to hold before at(row) is called; with a null container it is false for every row.
bool KuiGraphTreeModel::isCurveRow(int row) const
{
    return graphContainer && row >= 0 && row < graphContainer->count();
}

QModelIndex KuiGraphTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    if (!isCurveRow(row) || column < 0 || column >= columnCount())
        return QModelIndex();
    // The delegate's paint() and the view's double-click handler cast this pointer back to a
    // curve, so it must stay a KuiGraphData pointer.
    return createIndex(row, column, graphContainer->at(row));
}

QModelIndex KuiGraphTreeModel::parent(const QModelIndex& child) const
{
    Q_UNUSED(child);
    return QModelIndex();
}

int KuiGraphTreeModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the root has rows.
    if (parent.isValid() || !graphContainer)
        return 0;
    return graphContainer->count();
}

int KuiGraphTreeModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return 4;
}

// Roles without a case give an invalid variant. The visibility column therefore shows a check box
// and no text.
QVariant KuiGraphTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.model() || !isCurveRow(index.row()) || index.column() < 0)
        return QVariant();
    const KuiGraphData* curve = graphContainer->at(index.row());
    switch (index.column()) {
    case NameColumn:
        if (role == Qt::DisplayRole)
            return curve->name();
        // A curve without a spectrum gets no icon.
        if (role == Qt::DecorationRole && curve->spectrum())
            return curve->icon();
        // The edit value carries more than the text: linked is true for every type but GraphPlain.
        // The delegate recognises the name cell by this struct.
        if (role == Qt::EditRole)
            return QVariant::fromValue(t_GraphNameRow{curve->type() != GraphPlain, curve->name()});
        break;
    case StyleColumn:
        if (role == Qt::DisplayRole)
            return QVariant::fromValue(curve->style());
        break;
    case InfoColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return curve->info();
        break;
    case DisplayColumn:
        if (role == Qt::EditRole)
            return curve->isVisible();
        if (role == Qt::CheckStateRole)
            return curve->isVisible() ? Qt::Checked : Qt::Unchecked;
        break;
    default:
        break;
    }
    return QVariant();
}

// Returns false without touching the curve when the index, role or name is not accepted;
// dataChanged() is emitted only after a change was stored.
bool KuiGraphTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.model() || !isCurveRow(index.row()))
        return false;
    KuiGraphData* curve = graphContainer->at(index.row());
    switch (index.column()) {
    case NameColumn: {
        if (role != Qt::EditRole)
            return false;
        QString name;
        // Both forms are accepted: the struct that data() hands out for editing, and the plain
        // string sent by the delegate.
        if (value.canConvert<t_GraphNameRow>() && value.userType() == qMetaTypeId<t_GraphNameRow>())
            name = value.value<t_GraphNameRow>().name;
        else if (value.canConvert<QString>())
            name = value.toString();
        else
            return false;
        if (name.isEmpty()) {
            KuiDialogs::warning(nullptr, QStringLiteral("Invalid name"), QStringLiteral("The name cannot be empty"));
            return false;
        }
        curve->setName(name);
        break;
    }
    case StyleColumn:
        if (role != Qt::EditRole)
            return false;
        // A value of another type resets the curve to a default-constructed style.
        curve->setStyle(value.userType() == qMetaTypeId<t_GraphDataStyle>() ? value.value<t_GraphDataStyle>()
                                                                              : t_GraphDataStyle());
        break;
    case InfoColumn:
        if (role != Qt::EditRole)
            return false;
        curve->setInfo(value.toString());
        break;
    case DisplayColumn:
        if (role != Qt::CheckStateRole)
            return false;
        // The value is ignored and each call flips the state, which suits a click on the check
        // box. Passing Qt::Checked for a visible curve hides it.
        curve->setVisible(!curve->isVisible());
        break;
    default:
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

QVariant KuiGraphTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The limit is the length of the label list and not columnCount().
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= graphTreeHeaderLabels.size())
        return QVariant();
    return graphTreeHeaderLabels.at(section);
}

// The check box column is not editable, which keeps a line edit from opening on its bool. The
// style column does carry the editable flag, but the delegate creates no editor for it.
Qt::ItemFlags KuiGraphTreeModel::flags(const QModelIndex& index) const
{
    if (index.column() == DisplayColumn)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

void KuiGraphTreeModel::removeSelected(const QModelIndexList& selected)
{
    // The indexes are cells, not rows: two selected cells of the same curve count as two, and
    // nothing is removed.
    if (selected.size() != 1)
        return;
    const QModelIndex& only = selected.first();
    if (!graphContainer || !only.model() || only.row() < 0 || only.column() < 0)
        return;
    graphContainer->remove(only.row());
}

void KuiGraphTreeModel::refreshCell(int row, int column)
{
    if (!graphContainer)
        return;
    // index() returns an invalid index for a row or column out of range, so a late refresh for a
    // row that is gone does nothing.
    const QModelIndex cell = index(row, column);
    if (cell.isValid())
        emit dataChanged(cell, cell);
}

void KuiGraphTreeModel::slotRefreshName(int row)
{
    refreshCell(row, NameColumn);
}

void KuiGraphTreeModel::slotRefreshInfo(int row)
{
    refreshCell(row, InfoColumn);
}

void KuiGraphTreeModel::slotRefreshStyle(int row)
{
    refreshCell(row, StyleColumn);
}

// The type has no column of its own; it reaches the views through the linked flag in the name
// cell's edit value.
void KuiGraphTreeModel::slotRefreshDataType(int row)
{
    refreshCell(row, NameColumn);
}
