/*
 * Turns drags on the display surface into lists of image pixels, without keeping any state. The
 * selection functions divide surface coordinates by the zoom, round down and add the origin; the
 * rectangle is then filled directly, while the ellipse goes through ellipseSpans and the line
 * through linePixels. Their results can still hold positions outside the image, which clipToImage
 * removes.
 */
#include "KuiSelectionShapes.h"

#include <cmath>
#include <cstdlib>

QVector<int> makeZoomSteps()
{
    return {31,   44,   63,   88,    125,   177,   250,   354,   500,   707,    1000,   1500,   2000,
            3000, 4000, 6000, 8000, 12000, 16000, 23000, 32000, 45000, 64000, 128000, 180000, 264000};
}

QVector<QPoint> linePixels(int x0, int y0, int x1, int y1)
{
    QVector<QPoint> pixels;
    const int dx = std::abs(x1 - x0);
    const int sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0);
    const int sy = y0 < y1 ? 1 : -1;
    // dy is zero or negative, so err weighs both axes in one number. From (0, 0) to (3, 1) it
    // starts at 3 - 1 = 2 and the pixels are (0, 0), (1, 0), (2, 1), (3, 1).
    int err = dx + dy;
    for (;;) {
        pixels << QPoint(x0, y0);
        // Both tests below use this one value, so a diagonal step moves x and y in the same pass.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            if (x0 == x1)
                break;
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            if (y0 == y1)
                break;
            err += dx;
            y0 += sy;
        }
    }
    return pixels;
}

namespace {
void widen(KuiSpan& span, int left, int right)
{
    span.left = qMin(span.left, left);
    span.right = qMax(span.right, right);
}
}

// Works outwards from the middle row or rows while x0 and x1 close in. Corners (0, 0) and (4, 4)
// give spans 1 to 3 on rows 0 and 4 and 0 to 4 on rows 1 to 3; right is exclusive, so that is 2
// and 4 pixels a row.
QList<KuiSpan> ellipseSpans(int x0, int y0, int x1, int y1)
{
    const long long a = std::abs(x1 - x0);
    const long long b = std::abs(y1 - y0);
    const long long b1 = b % 2;
    double dx = 4.0 * double(1 - a) * double(b * b);
    double dy = 4.0 * double(b1 + 1) * double(a * a);
    double err = dx + dy + double(b1 * a * a);
    if (x1 < x0) {
        x0 = x1;
        x1 = int(x1 + a);
    }
    // An odd b means an even number of rows and two middle ones: for rows 0 to 3, y0 is 2 and y1
    // is 1. For rows 0 to 4 both are 2, and the y1 != y0 test keeps that row from being stored
    // twice.
    y0 = int(qMin(y0, y1) + (b + 1) / 2);
    y1 = int(y0 - b1);
    const double a8 = 8.0 * double(a * a);
    const double b8 = 8.0 * double(b * b);

    QList<KuiSpan> lower;
    QList<KuiSpan> upper;
    do {
        if (!lower.isEmpty() && lower.last().y == y0)
            widen(lower.last(), x0, x1);
        else
            lower.append({y0, x0, x1});
        if (y1 != y0) {
            if (!upper.isEmpty() && upper.first().y == y1)
                widen(upper.first(), x0, x1);
            else
                upper.prepend({y1, x0, x1});
        }
        const double e2 = 2.0 * err;
        if (e2 <= dy) {
            ++y0;
            --y1;
            dy += a8;
            err += dy;
        }
        if (e2 >= dx || 2.0 * err > dy) {
            ++x0;
            --x1;
            dx += b8;
            err += dx;
        }
    } while (x0 <= x1);

    // upper was built by prepending and lower by appending, so the joined list runs from top to
    // bottom.
    QList<KuiSpan> spans = upper + lower;
    // Tips of flat ellipses widen the rows they fall on.
    while (y0 - y1 <= b) {
        for (KuiSpan& span : spans) {
            if (span.y == y0 || (y1 != y0 && span.y == y1))
                widen(span, x0 - 1, x1 + 1);
        }
        ++y0;
        --y1;
    }
    // With an exclusive right end, a span whose ends are equal holds no pixel.
    QList<KuiSpan> result;
    for (const KuiSpan& span : spans)
        if (span.left != span.right)
            result << span;
    return result;
}

namespace {
int nearest(double v)
{
    return int(std::floor(v + 0.5));
}

// A last column or row within one screen pixel of the image's far edge becomes the edge.
int edgeRule(int last, int extent, double zoom)
{
    // u is the number of image pixels under one screen pixel, rounded. At zoom 0.25 it is 4, so
    // with an extent of 100 a last index of 96 or more becomes 99; at zoom 4 it is 0 and only
    // indexes past the end are pulled back.
    const int u = nearest(1.0 / zoom);
    return last >= extent - u ? extent - 1 : last;
}

void lastOf(const QRect& r, double zoom, const QPoint& origin, int* c2, int* r2, int addAtFullZoom)
{
    // Below zoom 1 a screen pixel covers several image pixels and the last of them counts: at zoom
    // 0.25, right = 9 gives 10 / 0.25 - 1 = 39, where 9 / 0.25 would stop at 36.
    if (zoom >= 1.0) {
        *c2 = int(std::floor(r.right() / zoom)) + addAtFullZoom + origin.x();
        *r2 = int(std::floor(r.bottom() / zoom)) + origin.y();
    } else {
        *c2 = int(std::floor((r.right() + 1) / zoom - 1)) + origin.x();
        *r2 = int(std::floor((r.bottom() + 1) / zoom - 1)) + origin.y();
    }
}
}

QVector<QPoint> rectangleSelection(const QRect& rect, double zoom, const QPoint& origin, const QSize& imageSize)
{
    QVector<QPoint> positions;
    if (zoom <= 0.0)
        return positions;
    const int c1 = int(std::floor(rect.left() / zoom)) + origin.x();
    const int r1 = int(std::floor(rect.top() / zoom)) + origin.y();
    int c2 = 0;
    int r2 = 0;
    lastOf(rect, zoom, origin, &c2, &r2, 0);
    c2 = edgeRule(c2, imageSize.width(), zoom);
    r2 = edgeRule(r2, imageSize.height(), zoom);
    // At least one column and row remain, even when edgeRule has pulled the end back before the
    // start.
    const int cols = qMax(c2 - c1 + 1, 1);
    const int rows = qMax(r2 - r1 + 1, 1);
    positions.reserve(cols * rows);
    for (int x = c1; x < c1 + cols; ++x)
        for (int y = r1; y < r1 + rows; ++y)
            positions << QPoint(x, y);
    return positions;
}

QVector<QPoint> ellipseSelection(const QRect& rect, double zoom, const QPoint& origin, const QSize& imageSize)
{
    QVector<QPoint> positions;
    if (zoom <= 0.0)
        return positions;
    const int c1 = int(std::floor(rect.left() / zoom)) + origin.x();
    const int r1 = int(std::floor(rect.top() / zoom)) + origin.y();
    int e = 0;
    int r2 = 0;
    // The extra column, added from zoom 1 upwards, makes up for the exclusive right end of the
    // spans.
    lastOf(rect, zoom, origin, &e, &r2, 1);
    e = edgeRule(e, imageSize.width(), zoom);
    r2 = edgeRule(r2, imageSize.height(), zoom);
    for (const KuiSpan& span : ellipseSpans(c1, r1, e, r2))
        for (int x = span.left; x < span.right; ++x)
            positions << QPoint(x, span.y);
    return positions;
}

QVector<QPoint> lineSelection(const QPoint& start, const QPoint& end, double zoom, const QPoint& origin)
{
    QVector<QPoint> positions;
    if (zoom <= 0.0)
        return positions;
    // The line is drawn in image pixels relative to the surface, and the origin only shifts the
    // result.
    for (const QPoint& p : linePixels(int(std::floor(start.x() / zoom)), int(std::floor(start.y() / zoom)),
                                      int(std::floor(end.x() / zoom)), int(std::floor(end.y() / zoom))))
        positions << p + origin;
    return positions;
}

// Needed for the near edges too: a drag starting left of or above the image can give negative
// positions.
QVector<QPoint> clipToImage(const QVector<QPoint>& positions, const QSize& imageSize)
{
    QVector<QPoint> kept;
    kept.reserve(positions.size());
    for (const QPoint& p : positions)
        if (p.x() >= 0 && p.y() >= 0 && p.x() < imageSize.width() && p.y() < imageSize.height())
            kept << p;
    return kept;
}
