#ifndef KUISYSTEMDELEGATE_H
#define KUISYSTEMDELEGATE_H

#include <QColor>
#include <QPointer>
#include <QStyledItemDelegate>

class QTreeView;

// Draws the explorer's rows (gray bars with white bold names for the proxies, alternating
// blue rows below them) and obtains every editor from the row's property item.
class KuiSystemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    KuiSystemDelegate(QTreeView* view, QObject* parent);
    ~KuiSystemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

public slots:
    // Commits the editor that sent a change.
    void valueChangedSlot();
    void handleCloseEditor(QWidget* editor);

private:
    void paintChildRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintTopLevelRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void drawBranch(QPainter* painter, const QStyleOptionViewItem& option, int x, bool open) const;

    QPointer<QTreeView> m_view;
    QColor m_evenRow{196, 222, 255};
    QColor m_oddRow{153, 199, 255};
    QColor m_bar{Qt::gray};
    QColor m_barText{Qt::white};
    // Where child nodes draw their branch indicator, taken from the view at the first drawing.
    mutable int m_branchX = -1;
};

#endif // KUISYSTEMDELEGATE_H
