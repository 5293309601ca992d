#ifndef KUIIMASKSTRATEGY_H
#define KUIIMASKSTRATEGY_H

#include <QRect>

class QPainter;

// An overlay drawn over an image display's picture (the flat-field dialog's bad-pixel
// masks). The display owns the strategies registered with it.
class KuiIMaskStrategy
{
public:
    enum MaskType { BadPixelMask = 0, SaturationMask = 1, OtherMask = 2 };

    virtual ~KuiIMaskStrategy() = default;
    virtual MaskType maskType() const = 0;
    // Paints over the surface: visible is the part of the image shown (image pixels), zoom
    // the surface's pixels per image pixel.
    virtual void draw(QPainter& painter, const QRect& visible, double zoom) const = 0;
};

#endif // KUIIMASKSTRATEGY_H
