#ifndef KUISELECTIONSHAPES_H
#define KUISELECTIONSHAPES_H

#include <QList>
#include <QPoint>
#include <QRect>
#include <QVector>

// Pixel generators of the image display's selection tools. Surface positions are screen
// pixels of the display surface; zoom is screen pixels per image pixel; origin is the first
// image pixel the surface shows; imageSize bounds the result (the last column and row are
// reached by a drag ending within one screen pixel of the image's edge).

// One row of an ellipse: pixels left .. right - 1 of row y.
struct KuiSpan {
    int y;
    int left;
    int right;
    bool operator==(const KuiSpan& o) const { return y == o.y && left == o.left && right == o.right; }
};

// The 26 zoom factors in per mille, from 31 to 264000.
QVector<int> makeZoomSteps();
// Bresenham's line, both ends included.
QVector<QPoint> linePixels(int x0, int y0, int x1, int y1);
// Midpoint ellipse inscribed in the pixel rectangle with corners (x0, y0), (x1, y1).
QList<KuiSpan> ellipseSpans(int x0, int y0, int x1, int y1);

// Positions, column by column, of the image pixels under a surface rectangle (corners ordered).
QVector<QPoint> rectangleSelection(const QRect& surfaceRect, double zoom, const QPoint& origin,
                                   const QSize& imageSize);
QVector<QPoint> ellipseSelection(const QRect& surfaceRect, double zoom, const QPoint& origin,
                                 const QSize& imageSize);
QVector<QPoint> lineSelection(const QPoint& start, const QPoint& end, double zoom, const QPoint& origin);

// Keeps the positions that lie on an image of that size, in order.
QVector<QPoint> clipToImage(const QVector<QPoint>& positions, const QSize& imageSize);

#endif // KUISELECTIONSHAPES_H
