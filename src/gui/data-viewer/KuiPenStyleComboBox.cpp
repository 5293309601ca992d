/*
 * Draws one entry per Qt pen style from Qt::NoPen (0) to Qt::DashDotDotLine (5) and translates
 * between styles and entry indexes through the map that the constructor fills.
 */
#include "KuiPenStyleComboBox.h"

#include <QPainter>
#include <QPixmap>

QMap<int, int> KuiPenStyleComboBox::styleIndex;

KuiPenStyleComboBox::KuiPenStyleComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(false);
    setIconSize(QSize(30, 15));
    for (int style = Qt::NoPen; style <= Qt::DashDotDotLine; ++style) {
        QPixmap picture(30, 15);
        picture.fill(QColor(0, 0, 0, 0));
        QPainter painter(&picture);
        painter.setPen(QPen(QBrush(Qt::black), 0, Qt::PenStyle(style)));
        painter.drawLine(2, 7, 28, 7);
        painter.end();
        addItem(QIcon(picture), QString(), QVariant());
        styleIndex.insert(style, style);
    }
}

void KuiPenStyleComboBox::setPenStyle(int style)
{
    // Style 6, Qt::CustomDashLine, has no entry and so gives index 1.
    setCurrentIndex(styleIndex.value(style, 1));
}

int KuiPenStyleComboBox::penStyle() const
{
    return styleIndex.key(currentIndex(), 0);
}
