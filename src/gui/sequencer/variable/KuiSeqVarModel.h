#ifndef KUISEQVARMODEL_H
#define KUISEQVARMODEL_H

#include "KuiSeqVar.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QVector>

class QAbstractItemView;

// The variables of a sequence as a flat three-column list (type, name, value). It shows its
// own sorted copy of the editor's list and never changes that list: a rename or a new value
// goes out as a signal, and the change comes back through refresh.
//
// A long text or name is shown cut to its first shownTextLength characters, followed by "..."
// and its length: laying out a text of a megabyte in a cell would hold the window for seconds.
// The edit role gives the whole text or name.
class KuiSeqVarModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    KuiSeqVarModel(const QList<KuiSeqVar>* variables, QObject* parent = nullptr);
    ~KuiSeqVarModel() override;

    // Characters of a text value or a name shown before it is cut.
    static constexpr int shownTextLength = 256;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Takes the editor's current list again, in the remembered sort order.
    void refresh();
    // Takes the new value of the variable at a position of the editor's list: its row is drawn
    // again and the others stay, unless the rows are sorted by value and the value moves its
    // row. A run changes values thousands of times a second, so the row is found, and its
    // place checked against its neighbours, without a walk over the rows.
    void refreshValue(int position);
    QString getVariableName(int row) const;
    // The rename dialog for the name at index, at a screen position; an accepted name goes
    // out through setData (also when unchanged).
    void editName(const QModelIndex& index, const QPoint& screenPosition, QAbstractItemView* parentView);

    int sortColumn() const { return m_sortColumn; }

signals:
    void sigRenameVariable(QString oldName, QString newName);
    void sigChangeVariableValue(KuiSeqVar variable);

private:
    // Orders the copy by the remembered column and order, and finds the rows again.
    void sortCopy();
    // Sorted by value: the row's new value leaves it where a sort of the list would put it.
    bool keepsItsRowByValue(int row) const;

    const QList<KuiSeqVar>* m_variables = nullptr;
    QList<KuiSeqVar> m_copy;
    // Row of each name of the copy; -1 for a name that two rows hold.
    QHash<QString, int> m_rowOfName;
    // The position in the editor's list of each row's variable.
    QVector<int> m_listPosition;
    // Equal values stand in the order of the list (a refresh sorted them), not in an order a
    // sort of the rows as they stood left.
    bool m_tiesInListOrder = true;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

#endif // KUISEQVARMODEL_H
