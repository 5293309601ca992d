/*
 * Draws one icon entry per marker style and translates between styles and entry numbers through a
 * shared map, which the constructor fills before either lookup can be used.
 */
#include "KuiSymbolComboBox.h"

#include <qwt_symbol.h>

#include <QPainter>
#include <QPixmap>

QMap<int, int> KuiSymbolComboBox::styleIndex;

const QList<int>& KuiSymbolComboBox::symbolStyles()
{
    static const QList<int> styles = {QwtSymbol::NoSymbol, QwtSymbol::Ellipse, QwtSymbol::Rect,
                                      QwtSymbol::Cross,    QwtSymbol::XCross,  QwtSymbol::Star1};
    return styles;
}

KuiSymbolComboBox::KuiSymbolComboBox(QWidget* parent)
    : QComboBox(parent)
{
    const QList<int>& styles = symbolStyles();
    for (int i = 0; i < styles.size(); ++i) {
        QPixmap picture(15, 15);
        picture.fill(QColor(0, 0, 0, 0));
        QPainter painter(&picture);
        const QwtSymbol marker(QwtSymbol::Style(styles.at(i)), QBrush(Qt::black), QPen(Qt::black), QSize(7, 7));
        marker.drawSymbol(&painter, QPointF(7.0, 7.0));
        painter.end();
        addItem(QIcon(picture), QString(), QVariant());
        // Each new box inserts the same pairs again, so sharing the map is harmless as long as the
        // style list stays fixed.
        styleIndex.insert(styles.at(i), i);
    }
}

void KuiSymbolComboBox::setSymbol(int style)
{
    // An unknown style falls back to entry 0, which is NoSymbol.
    setCurrentIndex(styleIndex.value(style, 0));
}

int KuiSymbolComboBox::symbol() const
{
    return styleIndex.key(currentIndex(), 0);
}
