#ifndef TEXTFIT_H
#define TEXTFIT_H

// Whether widgets show their texts whole in the fonts at hand (those of the machine the tests
// run on, which differ from the ones a layout was first drawn with), measured as the style
// draws them.

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace textfit {

// The width a text takes as drawn (tabs expanded to the default stops).
inline int textWidth(const QFontMetrics& metrics, const QString& text)
{
    return metrics.size(Qt::TextSingleLine | Qt::TextExpandTabs, text).width();
}

// The items of a combo box whose text is wider than the room its face leaves a text: the
// style's edit field, less the icon beside the text and the pixel kept on each side.
inline QStringList cutComboItems(const QComboBox& box)
{
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.editable = box.isEditable();
    option.frame = box.hasFrame();
    option.iconSize = box.iconSize();
    option.subControls = QStyle::SC_All;
    const QRect field = box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box);
    QStringList cut;
    for (int i = 0; i < box.count(); ++i) {
        const int icon = box.itemIcon(i).isNull() ? 0 : box.iconSize().width() + 4;
        if (textWidth(box.fontMetrics(), box.itemText(i)) > field.width() - icon - 2)
            cut << box.itemText(i);
    }
    return cut;
}

// Whether the list a combo box opens shows each entry whole: its text with tabs expanded,
// beside the icon, within the margins the style keeps on each side, fits both the list's own
// measure of its entries (a list drawn as a menu measures a text with a tab short, and pins
// what follows the tab to its right edge) and the list's width.
inline bool popupFits(QComboBox& box)
{
    box.showPopup();
    QAbstractItemView* view = box.view();
    const int room = std::min(view->viewport()->width(), view->sizeHintForColumn(0));
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    bool fits = view->isVisible() && view->window()->width() >= view->sizeHintForColumn(0);
    for (int i = 0; i < box.count(); ++i) {
        const int icon = box.itemIcon(i).isNull() ? 0 : box.iconSize().width() + 4;
        fits = fits && textWidth(view->fontMetrics(), box.itemText(i)) + icon + 2 * margin <= room;
    }
    box.hidePopup();
    return fits;
}

// Whether a one-line label's contents hold its text.
inline bool labelFits(const QLabel& label)
{
    return textWidth(label.fontMetrics(), label.text()) <= label.contentsRect().width() - 2 * label.margin();
}

} // namespace textfit

#endif // TEXTFIT_H
