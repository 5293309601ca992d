#ifndef KUICOLORBUTTON_H
#define KUICOLORBUTTON_H

#include <QColor>
#include <QPushButton>

// A push button showing a colour swatch; a click opens the colour dialog.
class KuiColorButton : public QPushButton
{
    Q_OBJECT
public:
    explicit KuiColorButton(QWidget* parent = nullptr);

    QColor color() const { return buttonColor; }
    // Shows another colour; emits nothing.
    void setColor(const QColor& color);

public slots:
    // Opens the colour dialog; a choice is stored and reported, also when it equals the
    // current colour; a cancelled dialog changes nothing.
    void pickColor();

signals:
    void sigColorChanged(QColor color);

protected:
    void updateIcon();

private:
    QColor buttonColor = QColor(Qt::black);
};

#endif // KUICOLORBUTTON_H
