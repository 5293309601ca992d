#include "KuiSeqVarModel.h"

#include "KuiSeqVarAddDialog.h"
#include "gui/CorvaneApp/KuiDialogs.h"

#include <QAbstractItemView>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {
const char* const kuiSeqVarModelHeaders[] = {"Type", "Name", "Value"};
constexpr int kuiSeqVarModelColumns = 3;

bool kuiSeqVarLessIgnoringCase(const QString& a, const QString& b)
{
    return a.toLower() < b.toLower();
}

// Ascending by value: the numbers (a NaN after every other number), then the texts ignoring
// case.
bool kuiSeqVarLessByValue(const KuiSeqVar& a, const KuiSeqVar& b)
{
    if (a.getType() != b.getType())
        return a.getType() == KVarType::Numeric;
    if (a.getType() == KVarType::Textual)
        return kuiSeqVarLessIgnoringCase(a.getText(), b.getText());
    const bool aNan = std::isnan(a.getNumber());
    const bool bNan = std::isnan(b.getNumber());
    if (aNan || bNan)
        return !aNan && bNan;
    return a.getNumber() < b.getNumber();
}
}

KuiSeqVarModel::KuiSeqVarModel(const QList<KuiSeqVar>* variables, QObject* parent)
    : QAbstractItemModel(parent), m_variables(variables)
{
    if (m_variables != nullptr)
        m_copy = *m_variables;
    sortCopy();
    m_tiesInListOrder = true;
}

KuiSeqVarModel::~KuiSeqVarModel() = default;

QModelIndex KuiSeqVarModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= m_copy.size() || column < 0 || column >= kuiSeqVarModelColumns)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex KuiSeqVarModel::parent(const QModelIndex& /*child*/) const
{
    return QModelIndex();
}

int KuiSeqVarModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : m_copy.size();
}

int KuiSeqVarModel::columnCount(const QModelIndex& /*parent*/) const
{
    return kuiSeqVarModelColumns;
}

QVariant KuiSeqVarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_copy.size())
        return QVariant();
    const KuiSeqVar& variable = m_copy.at(index.row());
    switch (index.column()) {
    case 0:
        return role == Qt::DisplayRole ? QVariant(variable.getType()) : QVariant();
    case 1:
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        return QVariant(role == Qt::DisplayRole ? cutText(variable.getName(), shownTextLength) : variable.getName());
    case 2:
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        if (variable.getType() == KVarType::Numeric)
            return QVariant(variable.getNumber());
        return QVariant(role == Qt::DisplayRole ? cutText(variable.getText(), shownTextLength) : variable.getText());
    default:
        return QVariant();
    }
}

bool KuiSeqVarModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= m_copy.size())
        return false;
    if (index.column() == 1) {
        emit sigRenameVariable(m_copy.at(index.row()).getName(), value.toString());
        return true;
    }
    if (index.column() == 2) {
        KuiSeqVar variable = m_copy.at(index.row());
        if (variable.getType() == KVarType::Textual)
            variable.setText(value.toString());
        else
            variable.setNumber(value.toDouble());
        emit sigChangeVariableValue(variable);
        return true;
    }
    return false;
}

QVariant KuiSeqVarModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kuiSeqVarModelColumns)
        return QVariant();
    return QLatin1String(kuiSeqVarModelHeaders[section]);
}

Qt::ItemFlags KuiSeqVarModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Names change through the rename dialog, values in place.
    if (index.column() == 2)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void KuiSeqVarModel::sort(int column, Qt::SortOrder order)
{
    // A sort of an empty list is forgotten.
    if (m_copy.isEmpty())
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    emit layoutAboutToBeChanged();
    sortCopy();
    // Equal values keep the order they had: that of the list only if they had it.
    m_tiesInListOrder = false;
    emit layoutChanged();
}

void KuiSeqVarModel::sortCopy()
{
    // The rows are sorted as positions in the copy, so that each row keeps the place its
    // variable has in the editor's list.
    QVector<int> order(m_copy.size());
    std::iota(order.begin(), order.end(), 0);
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    switch (m_sortColumn) {
    case 0:
        // The groups swap for the descending order; each keeps its order.
        std::stable_partition(order.begin(), order.end(), [this, descending](int row) {
            return (m_copy.at(row).getType() == KVarType::Numeric) != descending;
        });
        break;
    case 1:
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
            return kuiSeqVarLessIgnoringCase(m_copy.at(a).getName(), m_copy.at(b).getName());
        });
        if (descending)
            std::reverse(order.begin(), order.end());
        break;
    case 2:
        std::stable_sort(order.begin(), order.end(),
                         [this](int a, int b) { return kuiSeqVarLessByValue(m_copy.at(a), m_copy.at(b)); });
        if (descending)
            std::reverse(order.begin(), order.end());
        break;
    default:
        break;
    }
    QList<KuiSeqVar> sorted;
    sorted.reserve(m_copy.size());
    QVector<int> positions(m_copy.size());
    for (int row = 0; row < order.size(); ++row) {
        sorted.append(m_copy.at(order.at(row)));
        positions[row] = m_listPosition.value(order.at(row), order.at(row));
    }
    m_copy = sorted;
    m_listPosition = positions;
    m_rowOfName.clear();
    m_rowOfName.reserve(m_copy.size());
    for (int row = 0; row < m_copy.size(); ++row) {
        const auto at = m_rowOfName.find(m_copy.at(row).getName());
        if (at == m_rowOfName.end())
            m_rowOfName.insert(m_copy.at(row).getName(), row);
        else
            at.value() = -1;
    }
}

bool KuiSeqVarModel::keepsItsRowByValue(int row) const
{
    // The order a sort of the list in its own order gives: by value, equal values by their
    // place in the list; reversed when descending.
    const auto before = [this](int a, int b) {
        if (kuiSeqVarLessByValue(m_copy.at(a), m_copy.at(b)))
            return true;
        return !kuiSeqVarLessByValue(m_copy.at(b), m_copy.at(a)) && m_listPosition.at(a) < m_listPosition.at(b);
    };
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    const auto inOrder = [&](int upper, int lower) { return descending ? before(lower, upper) : before(upper, lower); };
    return m_tiesInListOrder && (row == 0 || inOrder(row - 1, row))
           && (row + 1 == m_copy.size() || inOrder(row, row + 1));
}

void KuiSeqVarModel::refresh()
{
    const QList<KuiSeqVar> current = m_variables != nullptr ? *m_variables : QList<KuiSeqVar>();
    // Same number of rows: a layout change keeps the view's current row; otherwise the rows
    // themselves changed and the view starts again.
    const bool sameRows = current.size() == m_copy.size();
    if (sameRows)
        emit layoutAboutToBeChanged();
    else
        beginResetModel();
    m_copy = current;
    m_listPosition.clear();
    sortCopy();
    m_tiesInListOrder = true;
    if (sameRows)
        emit layoutChanged();
    else
        endResetModel();
}

void KuiSeqVarModel::refreshValue(int position)
{
    if (m_variables == nullptr || position < 0 || position >= m_variables->size()
        || m_copy.size() != m_variables->size()) {
        refresh();
        return;
    }
    // The row of that name; two rows of one name (a file may hold them) are told apart by
    // their order, which a sort may have changed: then the whole list is taken again.
    const KuiSeqVar& variable = m_variables->at(position);
    const int found = m_rowOfName.value(variable.getName(), -1);
    if (found < 0 || m_copy.at(found).getType() != variable.getType()) {
        refresh();
        return;
    }
    m_copy[found] = variable;
    // Sorted by value, a value that leaves its row between the same neighbours is drawn in
    // place; one that moves it takes the whole list again, sorted.
    if (m_sortColumn == 2 && !keepsItsRowByValue(found)) {
        refresh();
        return;
    }
    emit dataChanged(this->index(found, 0), this->index(found, kuiSeqVarModelColumns - 1));
}

QString KuiSeqVarModel::getVariableName(int row) const
{
    return row >= 0 && row < m_copy.size() ? m_copy.at(row).getName() : QString();
}

void KuiSeqVarModel::editName(const QModelIndex& index, const QPoint& screenPosition, QAbstractItemView* parentView)
{
    if (!index.isValid())
        return;
    QStringList names;
    for (const KuiSeqVar& variable : m_copy)
        names << variable.getName();
    KuiSeqVarAddDialog dialog(names, getVariableName(index.row()), false, parentView,
                              Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    dialog.move(screenPosition);
    if (KuiDialogs::exec(&dialog) == QDialog::Accepted)
        setData(index, dialog.getVariable().getName(), Qt::EditRole);
}
