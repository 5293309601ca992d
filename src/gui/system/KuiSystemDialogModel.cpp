/*
 * Decides from an entry's display text whether it can be picked.
 */
#include "KuiSystemDialogModel.h"

KuiSystemDialogModel::KuiSystemDialogModel(QObject* parent) : QStringListModel(parent)
{
}

Qt::ItemFlags KuiSystemDialogModel::flags(const QModelIndex& index) const
{
    if (data(index, Qt::DisplayRole).toString().endsWith(QStringLiteral("   ** Connected **")))
        return Qt::NoItemFlags;
    // Skips QStringListModel::flags, which would make the entries editable.
    return QAbstractItemModel::flags(index);
}
