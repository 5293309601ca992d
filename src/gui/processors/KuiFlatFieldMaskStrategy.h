#ifndef KUIFLATFIELDMASKSTRATEGY_H
#define KUIFLATFIELDMASKSTRATEGY_H

#include "data/KcFlatFieldData.h"
#include "gui/processors/KuiIMaskStrategy.h"

#include <QColor>

// Paints every bad pixel of a flat field as a filled square in the colour of the criterion
// that condemned it: gain red, noise green, offset blue. Holds its own copy of the maps, so
// later results of the flat-field dialog never change what a window is painting.
class KuiFlatFieldMaskStrategy : public KuiIMaskStrategy
{
public:
    KuiFlatFieldMaskStrategy(const KcFlatFieldData& data, bool showGain, bool showNoise, bool showOffset);

    MaskType maskType() const override { return BadPixelMask; }
    // Marks the bad pixels inside the visible region, its last column and row included.
    void draw(QPainter& painter, const QRect& visible, double zoom) const override;

    // The colour pixel i is painted in; invalid when it is not painted (a good pixel, or no
    // shown criterion above 1). A shown score that is NaN wins; equal scores go to the
    // earlier criterion in the order gain, noise, offset.
    QColor pixelColor(int i) const;

    static QColor gainColor() { return QColor(255, 0, 0); }
    static QColor noiseColor() { return QColor(0, 255, 0); }
    static QColor offsetColor() { return QColor(0, 0, 255); }

private:
    KcFlatFieldData flatFieldData;
    bool showGain;
    bool showNoise;
    bool showOffset;
    bool usable; // every map holds one value per pixel
};

#endif // KUIFLATFIELDMASKSTRATEGY_H
