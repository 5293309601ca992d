#ifndef KUISPANSLIDER_H
#define KUISPANSLIDER_H

#include "KuiDoubleHandleSlider.h"

// The two-handle slider under the histogram: positions 0..1000 mapped linearly onto a value
// range; reports both handle values whenever the user moves a handle.
class KuiSpanSlider : public KuiDoubleHandleSlider
{
    Q_OBJECT
public:
    explicit KuiSpanSlider(QWidget* parent = nullptr);

    void setValueRange(double min, double max);
    void setValueSpan(double lower, double upper);

    double positionToValue(int position) const;
    int valueToPosition(double value) const;
    int lastLowerPosition() const { return lastLower; }
    int lastUpperPosition() const { return lastUpper; }

signals:
    void sigSliderSpanChanged(double lower, double upper);

public slots:
    void slotSliderReleased();
    void slotSliderLowerChanged(int lower);
    void slotSliderUpperChanged(int upper);

private:
    void emitSpan();

    double rangeMin = 0.0;
    double rangeMax = 100.0;
    int lastLower = -1;
    int lastUpper = -1;
};

#endif // KUISPANSLIDER_H
