#ifndef KFOCUSMEASURE_H
#define KFOCUSMEASURE_H

#include <QPoint>
#include <QVector>

class KcImage;

// Sharpness of an image by autocorrelation: products of each visited pixel with its
// neighbours at distance 1 minus those at distance 2. The pixels visited are every pixel at
// least two pixels inside the border (x rising in the outer loop, y in the inner one), or
// the given points in their order, skipping those too close to the border.
// Each writes its value through result (NaN when nothing was summed) and returns 0.
int computeFocusMeasure(const KcImage* image, const QVector<QPoint>& points, double* result);
// Only the horizontal sum: Sx * 100000 / E.
int computeFocusMeasureX(const KcImage* image, const QVector<QPoint>& points, double* result);
// Only the vertical sum: Sy * 100000 / E.
int computeFocusMeasureY(const KcImage* image, const QVector<QPoint>& points, double* result);

#endif // KFOCUSMEASURE_H
