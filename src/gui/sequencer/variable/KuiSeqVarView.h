#ifndef KUISEQVARVIEW_H
#define KUISEQVARVIEW_H

#include <QTreeView>

// The list of a sequence's variables, sortable by any column; a double click on a name opens
// the rename dialog while the view is editable. Made read-only, it closes a value editor that
// is open without taking its value.
class KuiSeqVarView : public QTreeView
{
    Q_OBJECT
public:
    explicit KuiSeqVarView(QWidget* parent = nullptr);
    ~KuiSeqVarView() override;

    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }

public slots:
    void slotDoubleClicked(const QModelIndex& index);

private:
    bool m_editable = true;
};

#endif // KUISEQVARVIEW_H
