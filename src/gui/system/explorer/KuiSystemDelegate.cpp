/*
 * Paints the explorer's two kinds of rows and passes editing on to the property item behind each
 * cell. A child row gets a striped background under Qt's usual cell drawing, while a row without a
 * valid parent becomes a bar drawn entirely here. The item, fetched through the model's edit role,
 * builds the editor, fills it and takes the value back. A change in the editor travels through
 * valueChangedSlot to commitData, on which the view calls setModelData.
 */
#include "KuiSystemDelegate.h"
#include "KuiSystemModel.h"

#include "items/KuiPropertyItem.h"

#include <QPainter>
#include <QTreeView>

namespace {

constexpr int branchSize = 8;

// Null when the model answers the edit role with an empty variant, as it does for top-level rows;
// those therefore get no editor.
KuiPropertyItem* itemOf(const QModelIndex& index)
{
    return index.data(Qt::EditRole).value<KuiPropertyItem*>();
}

} // namespace

KuiSystemDelegate::KuiSystemDelegate(QTreeView* view, QObject* parent) : QStyledItemDelegate(parent), m_view(view)
{
    connect(this, &QAbstractItemDelegate::closeEditor, this, &KuiSystemDelegate::handleCloseEditor);
}

KuiSystemDelegate::~KuiSystemDelegate() = default;

QSize KuiSystemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 4);
}

QWidget* KuiSystemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    KuiPropertyItem* item = itemOf(index);
    if (!item)
        return nullptr;
    QWidget* editor = item->createEditor(parent, option);
    if (editor)
        item->connectEditor(editor, const_cast<KuiSystemDelegate*>(this));
    return editor;
}

void KuiSystemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (!index.isValid() || !index.model())
        return;
    if (KuiPropertyItem* item = itemOf(index))
        item->setEditorData(editor);
}

void KuiSystemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    if (!index.isValid() || !index.model())
        return;
    if (KuiPropertyItem* item = itemOf(index))
        item->setValueFromEditor(editor);
}

void KuiSystemDelegate::valueChangedSlot()
{
    // The sender must be the editor itself: a direct call has no sender and commits nothing.
    if (auto* editor = qobject_cast<QWidget*>(sender()))
        emit commitData(editor);
}

void KuiSystemDelegate::handleCloseEditor(QWidget*)
{
    if (m_view)
        m_view->setCurrentIndex(QModelIndex());
}

void KuiSystemDelegate::drawBranch(QPainter* painter, const QStyleOptionViewItem& option, int x, bool open) const
{
    QStyleOption branch;
    const QRect& cell = option.rect;
    // Centres the square in the cell: with top 100 and bottom 123, (23 - 8) / 2 gives 7, so y is
    // 107.
    const int y = cell.top() + (cell.bottom() - cell.top() - branchSize) / 2;
    branch.rect = QRect(x, y, branchSize, branchSize);
    branch.palette = option.palette;
    branch.state = QStyle::State_Children;
    if (open)
        branch.state |= QStyle::State_Open;
    QStyle* style = m_view ? m_view->style() : nullptr;
    if (style)
        style->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, painter, m_view);
}

void KuiSystemDelegate::paintChildRow(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    // The top pixel row stays unfilled as a gap between rows. In the first column the fill starts
    // at 0, so the stripe also covers the indentation, and stops one pixel short of the right
    // edge.
    QRect background = option.rect.adjusted(0, 1, 0, 0);
    if (index.column() == 0) {
        background.setLeft(0);
        background.setRight(option.rect.right() - 1);
    }
    painter->fillRect(background, index.row() % 2 == 0 ? m_evenRow : m_oddRow);

    QStyleOptionViewItem plain(option);
    // Without these states the base class draws no selection or hover highlight over the stripe.
    plain.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver);
    QStyledItemDelegate::paint(painter, plain, index);

    if (index.column() == 0 && index.data(KuiSystemModel::childCountRole).toInt() != 0) {
        if (m_branchX < 0)
            m_branchX = (m_view ? m_view->indentation() : 0) + 6;
        drawBranch(painter, option, m_branchX, m_view && m_view->isExpanded(index));
    }
}

void KuiSystemDelegate::paintTopLevelRow(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    const QRect& cell = option.rect;
    const int width = m_view ? m_view->viewport()->width() : cell.width();
    // The call for either column draws the whole bar and the name from column 0, so painting the
    // second cell does not cut off a long name.
    painter->fillRect(QRect(QPoint(0, cell.top() + 1), QPoint(width - 1, cell.bottom())), m_bar);
    const QModelIndex name = index.sibling(index.row(), 0);
    drawBranch(painter, option, 6, m_view && m_view->isExpanded(name));

    QFont font = option.font;
    font.setWeight(75);
    const QFontMetrics metrics(font);
    const int textWidth = width - 21;
    // The left 21 pixels are kept for the branch indicator: a 300 pixel viewport leaves 279 for
    // the name, elided beyond that.
    const QString text = metrics.elidedText(name.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth);
    const int y = cell.top() + (cell.bottom() - cell.top() - metrics.height() + 1) / 2;
    painter->save();
    painter->setFont(font);
    painter->setPen(m_barText);
    painter->drawText(QRectF(21, y, textWidth, cell.bottom() - cell.top() + 1), text);
    painter->restore();
}

void KuiSystemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid())
        return;
    if (index.parent().isValid())
        paintChildRow(painter, option, index);
    else
        paintTopLevelRow(painter, option, index);
}
