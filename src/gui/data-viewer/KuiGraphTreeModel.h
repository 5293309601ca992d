#ifndef KUIGRAPHTREEMODEL_H
#define KUIGRAPHTREEMODEL_H

#include <QAbstractItemModel>
#include <QMetaType>
#include <QString>

class KuiGraphContainer;

// Edit value of a curve's name cell: whether the curve is linked, and its name.
struct t_GraphNameRow
{
    bool linked = false;
    QString name;
};
Q_DECLARE_METATYPE(t_GraphNameRow)

// A flat item model over the curves of a graph: name and icon, style, info text and a
// visibility check box per curve. Works without a container (no rows). Rows added or
// removed are announced by the owner, which relays the container's list change as
// layoutChanged().
class KuiGraphTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Column { NameColumn = 0, StyleColumn = 1, InfoColumn = 2, DisplayColumn = 3 };

    explicit KuiGraphTreeModel(KuiGraphContainer* container, QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    KuiGraphContainer* container() const { return graphContainer; }
    // Removes the curve of the selection when it holds exactly one valid index.
    void removeSelected(const QModelIndexList& selected);

public slots:
    void slotRefreshName(int row);
    void slotRefreshInfo(int row);
    void slotRefreshStyle(int row);
    void slotRefreshDataType(int row);

signals:
    void sigCurveStyleChange();

private:
    void refreshCell(int row, int column);
    bool isCurveRow(int row) const;

    KuiGraphContainer* graphContainer;
};

#endif // KUIGRAPHTREEMODEL_H
