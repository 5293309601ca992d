#ifndef KUISYSTEMMODEL_H
#define KUISYSTEMMODEL_H

#include <QAbstractItemModel>

class KuiPropertyItem;
class KuiPropertyItemProxy;

// The item model of one connected system's explorer: two columns ("Property", "State") over
// a tree of property items whose top-level rows are the device proxies' items. Indexes carry
// their item as internal pointer; the edit role hands the item itself to the delegate.
class KuiSystemModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    // The data role answering how many rows sit below an item (the delegate draws the branch).
    static constexpr int childCountRole = Qt::UserRole + 1;

    explicit KuiSystemModel(QObject* parent);
    // Destroys the whole tree.
    ~KuiSystemModel() override;

    // Appends a top-level row; the model owns it from then on.
    void addProxyItem(KuiPropertyItemProxy* item);
    // Takes every top-level row of that name out of the tree and destroys it, so that it no
    // longer follows its proxy nor holds it.
    void removeSystemItem(QString name);
    KuiPropertyItem* rootItem() const { return m_root; }
    // The item of an index; the root for an invalid one.
    KuiPropertyItem* itemOf(const QModelIndex& index) const;
    // The index of the item in that column; invalid when the item is not in the tree.
    QModelIndex indexOf(KuiPropertyItem* item, int column) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    // Announces a change of the item's value cell; of the whole tree for null or for an item
    // not in the tree (the view then reloads every open editor).
    void slotRefreshInterface(KuiPropertyItem* item);

private:
    bool isTopLevel(const KuiPropertyItem* item) const;
    // The item's position among its siblings (top-level rows among the root's children).
    int rowOf(const KuiPropertyItem* item) const;
    QModelIndex findIndex(KuiPropertyItem* parent, KuiPropertyItem* item, const QModelIndex& parentIndex) const;

    KuiPropertyItem* m_root;
};

#endif // KUISYSTEMMODEL_H
