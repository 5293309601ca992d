#ifndef KUIGRAPHTREEVIEW_H
#define KUIGRAPHTREEVIEW_H

#include "data/KuiGraphData.h"

#include <QModelIndex>
#include <QPointer>
#include <QTreeView>

// The curve table of a graph window: a flat list with a context menu (copy the points,
// rename, delete, freeze), the Delete key and the style dialog on the style column.
class KuiGraphTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit KuiGraphTreeView(QWidget* parent = nullptr);

    // The base width; the height of the header and 22 pixels for each row and 3 more,
    // at most 400.
    QSize sizeHint() const override;

    // The points of a curve as the clipboard receives them: "x<TAB>y<LF>" per point, each
    // number in the shortest form that reads back as the same double (1e-20, not
    // 9.999999999999999e-21), so nothing is lost or made up on the way.
    static QString pointsText(const KuiGraphData* curve);

public slots:
    void slotDoubleClicked(const QModelIndex& index);
    void slotStyleChanged(t_GraphDataStyle style);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QModelIndex styleIndex;
    QPointer<KuiGraphData> styleCurve;
};

#endif // KUIGRAPHTREEVIEW_H
