/*
 * Scores how much neighbouring pixels resemble each other, relative to the energy of the pixels
 * visited. The three public functions share one accumulation pass, told which axes to sum, and
 * each divides by the energy afterwards. A null or too small image leaves every sum at zero, so
 * the division gives NaN while the return code stays 0.
 */
#include "processor/image/KFocusMeasure.h"

#include "data/KcImage.h"

#include <cmath>
#include <limits>

namespace {

struct FocusSums
{
    double sx = 0.0;
    double sy = 0.0;
    double energy = 0.0;
};

enum class FocusAxis { Both, X, Y };

// Accumulates the sums in the fixed order: per pixel Sx (right), Sy (down), Sx (left),
// Sy (up), then E.
FocusSums accumulate(const KcImage* image, const QVector<QPoint>& points, FocusAxis axis)
{
    FocusSums s;
    if (!image)
        return s;
    const QSize size = image->getSize();
    const int w = size.width();
    const int h = size.height();
    // Each visited pixel reads two neighbours on every side, so a 5 x 5 image has only (2, 2) to
    // visit.
    if (w < 5 || h < 5)
        return s;

    // One pass converts the pixels; a pixel vector shorter than the size reads as 0.
    QVector<double> values = image->getDataAsDouble();
    const qint64 count = qint64(w) * qint64(h);
    if (count > std::numeric_limits<int>::max())
        return s; // no pixel vector can hold such an image
    if (values.size() < count)
        values.resize(int(count));
    const double* v = values.constData();
    auto at = [v, w](int x, int y) { return v[qint64(y) * w + x]; };

    const bool wantX = axis != FocusAxis::Y;
    const bool wantY = axis != FocusAxis::X;
    auto visit = [&](int x, int y) {
        const double p = at(x, y);
        if (wantX)
            s.sx += p * (at(x + 1, y) - at(x + 2, y));
        if (wantY)
            s.sy += p * (at(x, y + 1) - at(x, y + 2));
        if (wantX)
            s.sx += p * (at(x - 1, y) - at(x - 2, y));
        if (wantY)
            s.sy += p * (at(x, y - 1) - at(x, y - 2));
        // Added whatever the axis. With 10 at the centre of a 5 x 5 image, 5 on its four sides and
        // 0 elsewhere, Sx = Sy = 100 and E = 200, so the combined measure is 50000.
        s.energy += p * (2.0 * p);
    };

    if (points.isEmpty()) {
        // Floating-point sums depend on their order: swapping these loops could change the last
        // digits.
        for (int x = 2; x <= w - 3; ++x)
            for (int y = 2; y <= h - 3; ++y)
                visit(x, y);
    } else {
        for (const QPoint& pt : points) {
            if (pt.x() < 2 || pt.y() < 2 || pt.x() > w - 3 || pt.y() > h - 3)
                continue;
            visit(pt.x(), pt.y());
        }
    }
    return s;
}

} // namespace

int computeFocusMeasure(const KcImage* image, const QVector<QPoint>& points, double* result)
{
    FocusSums s = accumulate(image, points, FocusAxis::Both);
    // Two negative sums would multiply into a positive score, and a single one would make the root
    // NaN.
    if (s.sx < 0.0)
        s.sx = 0.0;
    if (s.sy < 0.0)
        s.sy = 0.0;
    if (result)
        *result = std::sqrt(s.sx * s.sy) * 100000.0 / s.energy;
    return 0;
}

int computeFocusMeasureX(const KcImage* image, const QVector<QPoint>& points, double* result)
{
    // Not clamped, unlike the combined measure, so the result can be negative.
    const FocusSums s = accumulate(image, points, FocusAxis::X);
    if (result)
        *result = s.sx * 100000.0 / s.energy;
    return 0;
}

int computeFocusMeasureY(const KcImage* image, const QVector<QPoint>& points, double* result)
{
    const FocusSums s = accumulate(image, points, FocusAxis::Y);
    if (result)
        *result = s.sy * 100000.0 / s.energy;
    return 0;
}
