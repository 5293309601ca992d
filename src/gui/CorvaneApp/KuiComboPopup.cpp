/*
 * Widens a combo box's list to the sum of its widest entry, the room for tabs, the frame and, when
 * it has to scroll, the scroll bar.
 */
#include "KuiComboPopup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QScrollBar>

#include <algorithm>

void KuiComboPopup::fitToItems(QComboBox* box)
{
    if (!box)
        return;
    QAbstractItemView* view = box->view();
    // The list expands tabs to their stops; the measure of its entries does not.
    const QFontMetrics metrics(view->font());
    int tabs = 0;
    for (int row = 0; row < box->count(); ++row) {
        const QString text = box->itemText(row);
        // The largest difference over the rows counts, wherever it occurs: 0 and 30 pixels give
        // 30, so the list comes out too wide rather than too narrow.
        tabs = std::max(tabs, metrics.size(Qt::TextSingleLine | Qt::TextExpandTabs, text).width()
                                  - metrics.size(Qt::TextSingleLine, text).width());
    }
    int width = view->sizeHintForColumn(0) + tabs + 2 * view->frameWidth();
    if (box->count() > box->maxVisibleItems())
        width += view->verticalScrollBar()->sizeHint().width();
    view->setMinimumWidth(width);
}
