#ifndef KUIDOUBLEHANDLESLIDER_H
#define KUIDOUBLEHANDLESLIDER_H

#include <QSlider>

// A horizontal slider with two handles, lower and upper, over the slider's integer range.
// Each handle has a value and a position: dragging moves the position, and the value follows
// at once with tracking on, or when the handle is released with tracking off. The handles
// never cross. Programmatic setSpan moves values and positions without position signals.
class KuiDoubleHandleSlider : public QSlider
{
    Q_OBJECT
public:
    explicit KuiDoubleHandleSlider(QWidget* parent = nullptr);

    int lowerValue() const { return lower; }
    int upperValue() const { return upper; }
    int lowerPosition() const { return lowerPos; }
    int upperPosition() const { return upperPos; }

    // Both values, clipped to the range and put in order.
    void setSpan(int lowerValue, int upperValue);

    QSize minimumSizeHint() const override;

signals:
    void spanChanged(int lower, int upper);
    void lowerPositionChanged(int lower);
    void upperPositionChanged(int upper);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum Handle { NoHandle, LowerHandle, UpperHandle };
    QRect grooveRect() const;
    QRect handleRect(int position) const;
    int positionAt(int x) const;
    void movePosition(Handle handle, int position);

    int lower = 0;
    int upper = 0;
    int lowerPos = 0;
    int upperPos = 0;
    Handle pressed = NoHandle;
    int pressOffset = 0;
};

#endif // KUIDOUBLEHANDLESLIDER_H
