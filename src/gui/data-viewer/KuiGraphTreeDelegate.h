#ifndef KUIGRAPHTREEDELEGATE_H
#define KUIGRAPHTREEDELEGATE_H

#include <QStyledItemDelegate>

class QAbstractItemView;

// Paints a curve's line and symbol in the style column and edits names and info texts in a
// line edit. The style column has no editor: the view opens the style dialog instead.
class KuiGraphTreeDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit KuiGraphTreeDelegate(QAbstractItemView* view, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    QAbstractItemView* view;
};

#endif // KUIGRAPHTREEDELEGATE_H
