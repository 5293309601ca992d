#ifndef KUISEQVIEW_H
#define KUISEQVIEW_H

#include <QTreeView>

// The list of a sequence's nodes: a tree view without branches whose current row is the node
// the editor's commands act on. A double click on a description opens the node's edit dialog
// unless editing is forbidden (while the sequence runs).
class KuiSeqView : public QTreeView
{
    Q_OBJECT
public:
    explicit KuiSeqView(QWidget* parent = nullptr);
    ~KuiSeqView() override;

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    // Makes the description of that row current (no current index for a row that does not exist).
    void selectRow(int row);

signals:
    void sigCurrentIndexChanged(int row);

public slots:
    void slotDoubleClicked(const QModelIndex& index);

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    bool m_editable = true;
};

#endif // KUISEQVIEW_H
