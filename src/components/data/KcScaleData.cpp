/*
 * Keeps the settings of an intensity scale and announces changes by signals. Values are stored
 * before the signal goes out, so a directly connected slot already reads the new state. The mode
 * and scope setters stay silent when nothing changes, while setAbsoluteRange stores its bounds
 * without a signal.
 */
#include "data/KcScaleData.h"

KcScaleData::KcScaleData()
    : QObject(nullptr)
{
}

KcScaleData::KcScaleData(const KcScaleData& other)
    : QObject(nullptr)
    , scaleMode(other.scaleMode)
    , scaleScope(other.scaleScope)
    , relativeScale(other.relativeScale)
    , absoluteMin(other.absoluteMin)
    , absoluteMax(other.absoluteMax)
    , absoluteRangeMin(other.absoluteRangeMin)
    , absoluteRangeMax(other.absoluteRangeMax)
    , relativeMinimum(other.relativeMinimum)
    , relativeMaximum(other.relativeMaximum)
    , data(other.data)
    , scopeEnabled(other.scopeEnabled)
    , histogramAutoRange(other.histogramAutoRange)
    , histogramMin(other.histogramMin)
    , histogramMax(other.histogramMax)
    , histogramYScale(other.histogramYScale)
{
    // The display decimals keep their defaults: a snapshot serves the histogram, which does
    // not show them.
}

KcScaleData::~KcScaleData() = default;

void KcScaleData::setScaleMode(int mode)
{
    // Also ends the round trip when a slot hands the same mode back.
    if (mode == scaleMode)
        return;
    scaleMode = mode;
    emit sigScaleModeChanged();
}

void KcScaleData::setScaleScope(ScaleScope_t scope)
{
    if (scope == scaleScope)
        return;
    scaleScope = scope;
    emit sigScaleScopeChanged();
}

void KcScaleData::setRelativeScale(double scale)
{
    relativeScale = scale;
    emit sigRelativeScaleChanged();
}

void KcScaleData::setAbsoluteMin(double value)
{
    // With bounds 100 and 200, a new minimum of 300 gives 200 and 300.
    if (value > absoluteMax) {
        absoluteMin = absoluteMax;
        absoluteMax = value;
    } else {
        absoluteMin = value;
    }
    emit sigAbsoluteScaleChanged();
}

void KcScaleData::setAbsoluteMax(double value)
{
    // With bounds 100 and 200, a new maximum of 50 gives 50 and 100.
    if (value < absoluteMin) {
        absoluteMax = absoluteMin;
        absoluteMin = value;
    } else {
        absoluteMax = value;
    }
    emit sigAbsoluteScaleChanged();
}

// Replaces both bounds in one step. Starting from 0 and 10, setAbsoluteMin(20) followed by
// setAbsoluteMax(30) would end at 10 and 30, because the first call swaps.
void KcScaleData::setAbsoluteScale(double a, double b)
{
    // Equal values and comparisons with NaN keep the order given.
    if (a > b) {
        absoluteMin = b;
        absoluteMax = a;
    } else {
        absoluteMin = a;
        absoluteMax = b;
    }
    emit sigAbsoluteScaleChanged();
}

void KcScaleData::setAbsoluteRange(double min, double max)
{
    absoluteRangeMin = min;
    absoluteRangeMax = max;
}

void KcScaleData::setData(KcImageCPtr image)
{
    data = std::move(image);
    emit sigDataUpdated();
}
