/*
 * Colours the bad pixels of a flat field over an image. The constructor checks once that the maps
 * fit the image size, and both draw and pixelColor rely on that stored answer. draw walks the
 * visible pixels, asks pixelColor about each and fills the square it covers at the given zoom.
 */
#include "KuiFlatFieldMaskStrategy.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Nearest integer, halves going up, of a label coordinate.
int kuiFlatFieldMaskRound(double value) { return int(std::floor(value + 0.5)); }

// Whether a shown criterion with score own condemns the pixel against the two other
// criteria: NaN always wins; otherwise it must exceed 1 and no other shown score may exceed it.
bool kuiFlatFieldMaskWins(bool shown, float own, bool shownA, float a, bool shownB, float b)
{
    if (!shown)
        return false;
    // Tested first because ordered comparisons with NaN are false; for the same reason a shown NaN
    // in a or b makes own lose. With gain 2 and noise 3 shown, noise wins; with noise hidden, gain
    // does.
    if (std::isnan(own))
        return true;
    return own > 1.0f && (!shownA || a <= own) && (!shownB || b <= own);
}

} // namespace

KuiFlatFieldMaskStrategy::KuiFlatFieldMaskStrategy(const KcFlatFieldData& data, bool showGain, bool showNoise,
                                                   bool showOffset)
    : flatFieldData(data), showGain(showGain), showNoise(showNoise), showOffset(showOffset)
{
    const qint64 pixels = qint64(data.getSize().width()) * qint64(data.getSize().height());
    const QVector<float>* gain = data.getFloatMapByType(0);
    const QVector<float>* noise = data.getFloatMapByType(1);
    const QVector<float>* offset = data.getFloatMapByType(2);
    // The signs are checked separately, since a size of -2 by -3 would also give 6 pixels.
    usable = data.getSize().width() >= 0 && data.getSize().height() >= 0 && gain && noise && offset
             && gain->size() == pixels && noise->size() == pixels && offset->size() == pixels
             && data.getIntMap()->size() == pixels;
}

QColor KuiFlatFieldMaskStrategy::pixelColor(int i) const
{
    const QVector<int>& replacement = *flatFieldData.getIntMap();
    // An entry that holds its own index marks a good pixel.
    if (!usable || i < 0 || i >= replacement.size() || replacement.at(i) == i)
        return QColor();
    const float g = flatFieldData.getFloatMapByType(0)->at(i);
    const float n = flatFieldData.getFloatMapByType(1)->at(i);
    const float o = flatFieldData.getFloatMapByType(2)->at(i);
    // Equal scores pass the test for both criteria, so the order of these three calls decides.
    if (kuiFlatFieldMaskWins(showGain, g, showNoise, n, showOffset, o))
        return gainColor();
    if (kuiFlatFieldMaskWins(showNoise, n, showGain, g, showOffset, o))
        return noiseColor();
    if (kuiFlatFieldMaskWins(showOffset, o, showGain, g, showNoise, n))
        return offsetColor();
    return QColor();
}

void KuiFlatFieldMaskStrategy::draw(QPainter& painter, const QRect& visible, double zoom) const
{
    // The negated test also turns away a NaN zoom.
    if (!usable || !(zoom > 0.0))
        return;
    const int width = flatFieldData.getSize().width();
    const int height = flatFieldData.getSize().height();
    // Only the visible part of the image is walked; pixels outside it are never painted.
    const int x0 = std::max(0, visible.left());
    const int x1 = std::min(width - 1, visible.right());
    const int y0 = std::max(0, visible.top());
    const int y1 = std::min(height - 1, visible.bottom());
    for (int y = y0; y <= y1; ++y) {
        // Both edges come from the same rounding, so neighbours meet without gap or overlap: at
        // zoom 1.5 the first two visible rows cover 0 to 2 and 2 to 3.
        const int top = kuiFlatFieldMaskRound((y - visible.top()) * zoom);
        const int bottom = kuiFlatFieldMaskRound((y - visible.top() + 1) * zoom);
        for (int x = x0; x <= x1; ++x) {
            const QColor color = pixelColor(y * width + x);
            if (!color.isValid())
                continue;
            const int left = kuiFlatFieldMaskRound((x - visible.left()) * zoom);
            const int right = kuiFlatFieldMaskRound((x - visible.left() + 1) * zoom);
            painter.fillRect(QRect(left, top, right - left, bottom - top), color);
        }
    }
}
