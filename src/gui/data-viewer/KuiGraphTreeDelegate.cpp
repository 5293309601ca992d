/*
 * Draws curve samples over the standard cell painting and moves text between the cells and a line
 * edit. The type of the value a cell returns, not its column number, decides how it is treated: a
 * t_GraphDataStyle is painted, while a t_GraphNameRow or other text can be edited. Painting also
 * relies on the model storing the curve's pointer in each index. An edit runs through
 * createEditor(), setEditorData() and setModelData(), and the model has the last word on the new
 * text.
 */
#include "KuiGraphTreeDelegate.h"

#include "data/KuiGraphData.h"
#include "KuiGraphTreeModel.h"

#include <qwt_symbol.h>

#include <QLineEdit>
#include <QPainter>

namespace {
// A name row is tested by its type because it is a struct and not a string. The style cell has no
// edit value, so its invalid variant is refused here.
bool editsAsText(const QVariant& value)
{
    return value.userType() == qMetaTypeId<t_GraphNameRow>()
           || (value.isValid() && value.userType() != qMetaTypeId<t_GraphDataStyle>()
               && value.canConvert<QString>());
}
}

KuiGraphTreeDelegate::KuiGraphTreeDelegate(QAbstractItemView* itemView, QObject* parent)
    : QStyledItemDelegate(parent)
    , view(itemView)
{
}

void KuiGraphTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    // The base class goes first so that background and selection end up beneath the sample.
    QStyledItemDelegate::paint(painter, option, index);
    if (index.data(Qt::DisplayRole).userType() != qMetaTypeId<t_GraphDataStyle>())
        return;
    const auto* curve = static_cast<const KuiGraphData*>(index.internalPointer());
    if (!curve)
        return;
    const t_GraphDataStyle style = curve->style();
    const QRect& r = option.rect;
    // QRect::right() is the last pixel inside the cell, hence the + 1. With left 100 and right
    // 199, w is 100, cx is 150 and the line runs from 130 to 169, about 20 pixels to either side
    // of the centre.
    const int w = r.right() - r.left() + 1;
    const int cx = r.left() + w / 2;
    const int cy = r.top() + (r.bottom() - r.top() + 1) / 2;
    // The view uses the same painter for other cells, so the pen must be put back.
    painter->save();
    painter->setPen(QPen(QBrush(style.color), style.penWidth, Qt::PenStyle(style.penStyle)));
    painter->drawLine(cx - 20, cy, r.right() - w / 2 + 20, cy);
    const QwtSymbol symbol(QwtSymbol::Style(style.symbolStyle), QBrush(style.symbolColor),
                           QPen(QBrush(style.symbolColor), style.penWidth), style.symbolSize);
    symbol.drawSymbol(painter, QPointF(cx, cy));
    painter->restore();
}

QSize KuiGraphTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index);
}

QWidget* KuiGraphTreeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    Q_UNUSED(option);
    // Without an editor the view starts no edit in this cell.
    if (!editsAsText(index.data(Qt::EditRole)))
        return nullptr;
    return new QLineEdit(parent);
}

void KuiGraphTreeDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line)
        return;
    const QVariant value = index.data(Qt::EditRole);
    // The name has to be taken out of the struct; toString() would not yield it.
    if (value.userType() == qMetaTypeId<t_GraphNameRow>())
        line->setText(value.value<t_GraphNameRow>().name);
    else
        line->setText(value.toString());
}

void KuiGraphTreeDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line || !model)
        return;
    // The display value is tested here, as the name cell shows a plain string there. The text is
    // sent as a string too, which setData() accepts for names; an empty name is refused there and
    // the curve keeps its old one.
    const QVariant shown = index.data(Qt::DisplayRole);
    if (shown.isValid() && shown.userType() != qMetaTypeId<t_GraphDataStyle>() && shown.canConvert<QString>())
        model->setData(index, line->text(), Qt::EditRole);
}
