/*
 * Shows a colour as a button's icon and lets a click change it; the constructor and setColor both
 * redraw the swatch through updateIcon.
 */
#include "KuiColorButton.h"

#include <QColorDialog>
#include <QPainter>
#include <QPixmap>

KuiColorButton::KuiColorButton(QWidget* parent)
    : QPushButton(parent)
{
    // setColor would skip the initial black as unchanged.
    updateIcon();
    connect(this, &QPushButton::clicked, this, &KuiColorButton::pickColor);
}

void KuiColorButton::setColor(const QColor& color)
{
    if (color == buttonColor)
        return;
    buttonColor = color;
    updateIcon();
}

void KuiColorButton::pickColor()
{
    const QColor chosen = QColorDialog::getColor(buttonColor, this);
    if (!chosen.isValid())
        return;
    setColor(chosen);
    emit sigColorChanged(chosen);
}

void KuiColorButton::updateIcon()
{
    QPixmap swatch(28, 16);
    swatch.fill(buttonColor);
    QPainter painter(&swatch);
    painter.drawRect(0, 0, 26, 14);
    // Painting must end before the pixmap goes into the icon.
    painter.end();
    setIconSize(swatch.size());
    setIcon(QIcon(swatch));
}
