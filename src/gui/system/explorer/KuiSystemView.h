#ifndef KUISYSTEMVIEW_H
#define KUISYSTEMVIEW_H

#include <QTreeView>

// The tree of the system explorer: a left press on a proxy's bar, or a double click on a
// node with children, opens or closes it; every other row opens its editor on any trigger.
class KuiSystemView : public QTreeView
{
    Q_OBJECT
public:
    explicit KuiSystemView(QWidget* parent);
    ~KuiSystemView() override;

public slots:
    void handleMousePress(QModelIndex index);
    void handleMouseDoubleClick(QModelIndex index);

private:
    void toggle(const QModelIndex& index);
};

#endif // KUISYSTEMVIEW_H
