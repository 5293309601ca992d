/*
 * Maps a two-handle slider with positions 0 to 1000 onto a range of real values and reports the
 * span the user sets. lastLower and lastUpper hold the span last set or reported, and the slots
 * compare against them so that the same span is not sent twice. The range must be set before the
 * span, as positions are computed from it.
 */
#include "KuiSpanSlider.h"


#include <cmath>
#include <limits>

KuiSpanSlider::KuiSpanSlider(QWidget* parent)
    : KuiDoubleHandleSlider(parent)
{
    setRange(0, 1000);
    connect(this, &QAbstractSlider::sliderReleased, this, &KuiSpanSlider::slotSliderReleased);
    connect(this, &KuiDoubleHandleSlider::lowerPositionChanged, this, &KuiSpanSlider::slotSliderLowerChanged);
    connect(this, &KuiDoubleHandleSlider::upperPositionChanged, this, &KuiSpanSlider::slotSliderUpperChanged);
}

void KuiSpanSlider::setValueRange(double min, double max)
{
    rangeMin = min;
    rangeMax = max;
}

double KuiSpanSlider::positionToValue(int position) const
{
    return rangeMin + ((rangeMax - rangeMin) * position) / 1000;
}

int KuiSpanSlider::valueToPosition(double value) const
{
    // An empty range would divide by zero below. Otherwise, with a range of -50 to 150, the value
    // 0 gives 250.5, cut to position 250, which positionToValue turns back into 0.
    if (rangeMax == rangeMin)
        return 0;
    const double p = (value - rangeMin) * 1000 / (rangeMax - rangeMin) + 0.5;
    // Out-of-range or NaN values land on the nearest end of int instead of being undefined.
    if (std::isnan(p))
        return 0;
    if (p >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (p <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(p);
}

void KuiSpanSlider::setValueSpan(double lower, double upper)
{
    // Stored before the handles move, so signals reporting these same positions are not echoed as
    // user changes.
    lastLower = valueToPosition(lower);
    lastUpper = valueToPosition(upper);
    setSpan(lastLower, lastUpper);
}

void KuiSpanSlider::emitSpan()
{
    emit sigSliderSpanChanged(positionToValue(lastLower), positionToValue(lastUpper));
}

void KuiSpanSlider::slotSliderLowerChanged(int lower)
{
    if (lower == lastLower)
        return;
    lastLower = lower;
    // Taking in the other handle as well means a move of both is reported once.
    lastUpper = upperValue();
    emitSpan();
}

void KuiSpanSlider::slotSliderUpperChanged(int upper)
{
    if (upper == lastUpper)
        return;
    lastLower = lowerValue();
    lastUpper = upper;
    emitSpan();
}

void KuiSpanSlider::slotSliderReleased()
{
    if (lowerValue() == lastLower && upperValue() == lastUpper)
        return;
    lastLower = lowerValue();
    lastUpper = upperValue();
    emitSpan();
}
