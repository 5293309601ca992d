/*
 * Presents a tree of property items to Qt's views in two columns, name and value. A hidden root
 * stands for the invalid index, and a valid index carries its item's pointer, so moving between
 * rows and parents reads the item tree directly. Top-level rows are appended at the end and
 * removed by name, which also deletes their items. A refresh goes the other way, from an item
 * pointer to its index, by searching the tree.
 */
#include "KuiSystemModel.h"

#include "items/KuiPropertyItem.h"
#include "items/composite/KuiPropertyItemProxy.h"

#include <QBrush>
#include <QColor>

KuiSystemModel::KuiSystemModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(new KuiPropertyItem(QStringLiteral("Root"), QVariant(), this, nullptr))
{
    qRegisterMetaType<KuiPropertyItem*>("KuiPropertyItem*");
}

KuiSystemModel::~KuiSystemModel()
{
    delete m_root;
}

void KuiSystemModel::addProxyItem(KuiPropertyItemProxy* item)
{
    if (!item)
        return;
    const int row = m_root->childCount();
    beginInsertRows(QModelIndex(), row, row);
    m_root->appendChild(item);
    endInsertRows();
}

void KuiSystemModel::removeSystemItem(QString name)
{
    // Runs backwards because a removal shifts the rows after it, and goes on past a match so that
    // every top-level item of this name goes: with names A, B, A, rows 2 and 0 are removed.
    for (int row = m_root->childCount() - 1; row >= 0; --row) {
        KuiPropertyItem* item = m_root->child(row);
        if (item->name() != name)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_root->removeChild(row);
        endRemoveRows();
        // Deleted only once the views have been told the row is gone, since their indexes hold
        // this pointer.
        delete item;
    }
}

KuiPropertyItem* KuiSystemModel::itemOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<KuiPropertyItem*>(index.internalPointer()) : m_root;
}

// An item without a parent counts as top-level too, and so does the root itself.
bool KuiSystemModel::isTopLevel(const KuiPropertyItem* item) const
{
    return item->parentItem() == nullptr || item->parentItem() == m_root;
}

int KuiSystemModel::rowOf(const KuiPropertyItem* item) const
{
    // Top-level rows are found by pointer in the root's list, since such an item may have no
    // parent; -1 means the root does not hold it.
    if (isTopLevel(item)) {
        for (int row = 0; row < m_root->childCount(); ++row) {
            if (m_root->child(row) == item)
                return row;
        }
        return -1;
    }
    return item->row();
}

QModelIndex KuiSystemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    KuiPropertyItem* child = itemOf(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex KuiSystemModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    const KuiPropertyItem* item = itemOf(index);
    if (isTopLevel(item))
        return QModelIndex();
    KuiPropertyItem* parentItem = item->parentItem();
    const int row = rowOf(parentItem);
    return row < 0 ? QModelIndex() : createIndex(row, 0, parentItem);
}

int KuiSystemModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, the usual Qt convention; through hasIndex, index() then refuses
    // a parent in column 1.
    if (parent.column() > 0)
        return 0;
    return itemOf(parent)->childCount();
}

int KuiSystemModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant KuiSystemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    KuiPropertyItem* item = itemOf(index);
    const bool topLevel = isTopLevel(item);
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == 0 ? item->name() : item->getValueText();
    case Qt::ToolTipRole:
        return index.column() == 0 ? QVariant(item->toolTip()) : QVariant();
    case Qt::EditRole:
        return topLevel ? QVariant() : QVariant::fromValue(item);
    case Qt::BackgroundRole:
        // Fully transparent, so the stripe the delegate has already filled stays visible under the
        // cell.
        return topLevel ? QVariant() : QVariant(QColor(255, 255, 255, 0));
    case Qt::ForegroundRole:
        return index.column() == 1 && item->isValueHighlighted() ? QVariant(QBrush(Qt::red)) : QVariant();
    case KuiSystemModel::childCountRole:
        return topLevel ? QVariant() : QVariant(item->childCount());
    default:
        return QVariant();
    }
}

QVariant KuiSystemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? QStringLiteral("Property") : QStringLiteral("State");
}

Qt::ItemFlags KuiSystemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const KuiPropertyItem* item = itemOf(index);
    // Decided before isEnabled() is asked, so top-level rows and rows with children stay enabled
    // whatever it says, and are never editable.
    if (isTopLevel(item) || item->childCount() > 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!item->isEnabled())
        return Qt::ItemIsSelectable;
    if (index.column() != 0 && !item->isReadOnly())
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QModelIndex KuiSystemModel::findIndex(KuiPropertyItem* parent, KuiPropertyItem* item,
                                      const QModelIndex& parentIndex) const
{
    for (int row = 0; row < parent->childCount(); ++row) {
        KuiPropertyItem* child = parent->child(row);
        // A match is returned in column 1, while the descent uses column 0 because only those
        // indexes have children.
        if (child == item)
            return index(row, 1, parentIndex);
        const QModelIndex found = findIndex(child, item, index(row, 0, parentIndex));
        if (found.isValid())
            return found;
    }
    return QModelIndex();
}

QModelIndex KuiSystemModel::indexOf(KuiPropertyItem* item, int column) const
{
    if (!item || item == m_root)
        return QModelIndex();
    const QModelIndex found = findIndex(m_root, item, QModelIndex());
    return found.isValid() ? found.siblingAtColumn(column) : QModelIndex();
}

void KuiSystemModel::slotRefreshInterface(KuiPropertyItem* item)
{
    const QModelIndex found = indexOf(item, 1);
    // Only the value cell is announced as changed, not the name beside it.
    emit dataChanged(found, found);
}
