// Line tracking: the line-shape polynomials of the rays across a calibration cube, and the
// focal length they give.
#include "KcCalibratorUtil.h"

#include "KcCalibratorSupport.h"
#include "KcGrating.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "util/KLog.h"
#include "util/number/KcFitCurve.h"

#include <algorithm>
#include <cmath>
#include <vector>

using KcCalibratorSupport::calibImagePixels;
using KcCalibratorSupport::calibMasked;
using KcCalibratorSupport::calibSolveParabola;
using KcCalibratorSupport::kCalibRadToDeg;

namespace {

// A polynomial fit that refuses data that cannot determine it: fewer distinct abscissas
// than coefficients (and never fewer than two), or coefficients that are not numbers.
int calibFitPolynomial(const QVector<double>& x, const QVector<double>& y, int order, QVector<double>& coefficients)
{
    QVector<double> distinct = x;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // A polynomial of this order has order + 1 coefficients and needs at least that many different
    // abscissas: order 4 needs 5. Repeated wavelengths count once here, though the fit itself
    // still receives every point.
    if (distinct.size() < std::max(2, order + 1)) {
        KLOG_FAILURE(QStringLiteral("Fit polynomial: %1 distinct points cannot fit the order %2")
                         .arg(distinct.size())
                         .arg(order));
        return 1;
    }
    QVector<double> fitted;
    if (KcFitCurve::fitPolynomial(x, y, order, fitted) != 0 || fitted.size() != order + 1)
        return 1;
    for (double c : fitted)
        if (!std::isfinite(c)) {
            KLOG_FAILURE("Fit polynomial: the fit gives no numbers");
            return 1;
        }
    // The caller's vector is replaced only here, once every coefficient is known to be finite.
    coefficients = fitted;
    return 0;
}

} // namespace

// Follows the line row by row from the middle of the smoothed image to both edges, throws out rows
// where the track jumps, then fits a parabola to the offsets that are left. Offsets are relative
// to the given column, so c0 is the correction to that column at the middle row, which
// focalLengthFromRayPair adds back.
int fitRayCurve(const KcImage* image, int column, double* c0, double* c1, double* c2)
{
    QVector<quint16> source;
    int width = 0, height = 0;
    if (calibImagePixels(image, source, &width, &height) != 0)
        return 1;
    // Half-width of the search window: a fiftieth of the width, but at least 5. A width of 1000
    // gives 20, and a width of 200 gives 5 rather than 4.
    const int hw = width / 50 > 5 ? width / 50 : 5;
    if (width < 2 * hw + 1 || height < 3) {
        KLOG_FAILURE("findRotation : Invalid image size");
        return 1;
    }
    if (column < 0 || column >= width) {
        KLOG_FAILURE(QStringLiteral("findRotation : Invalid ray position (%1)").arg(column));
        return 1;
    }
    KcImageT<quint16> smoothed;
    {
        KcProcCubeGaussianFilter filter;
        // The cast holds because calibImagePixels has already accepted the image as a 16-bit one.
        if (filter.gaussianSoft<quint16, quint16>(*static_cast<const KcImageT<quint16>*>(image), smoothed,
                                                  hw / 2 + 1, 0.5)
            != 0) {
            KLOG_FAILURE("findRotation : Gaussian filtering failure");
            return 1;
        }
    }
    const QVector<quint16> pixels = smoothed.getData();
    // The tracker indexes this buffer directly with the source width and height, so the smoothed
    // image has to cover them.
    if (pixels.size() < qint64(width) * height) {
        KLOG_FAILURE("findRotation : Gaussian filtering failure");
        return 1;
    }
    const quint16* p = pixels.constData();
    std::vector<int> l(static_cast<size_t>(height), 0);
    // Finds the brightest pixel of a row within hw columns of where the line stood in the row
    // before. A line may thus lean by far more than hw over the image, as long as it moves no more
    // than hw per row. With column 500, hw 20 and a previous offset of 7, columns 487 to 527 are
    // searched. A row with nothing above zero in the window has the offset 0, and the leftmost of
    // equal pixels wins.
    auto track = [&](int r, int previous) {
        const quint16* row = p + qint64(r) * width;
        const int first = std::max(0, previous + column - hw);
        const int last = std::min(width - 1, previous + column + hw);
        int best = 0;
        for (int c = first; c <= last; ++c)
            if (row[c] > best) {
                best = row[c];
                l[size_t(r)] = c - column;
            }
        return l[size_t(r)];
    };
    int previous = 0;
    // Both passes start on the middle row with a previous offset of 0, so the line must pass
    // within hw of the given column there.
    for (int r = height / 2; r < height; ++r)
        previous = track(r, previous);
    previous = 0;
    for (int r = height / 2; r >= 0; --r)
        previous = track(r, previous);

    std::vector<int> jumps(static_cast<size_t>(height - 1));
    for (int i = 0; i + 1 < height; ++i)
        jumps[size_t(i)] = std::abs(l[size_t(i + 1)] - l[size_t(i)]);
    std::sort(jumps.begin(), jumps.end());
    // The limit follows the lower quartile of the row-to-row moves, so a track that is wild over
    // part of its length does not loosen its own limit. A quartile of 0 gives 6 columns, a
    // quartile of 1 gives 9.
    const int threshold = 3 * jumps[size_t((height - 1) / 4)] + 6;

    std::vector<bool> invalid(static_cast<size_t>(height), false);
    int counter = 0;
    // A row is bad when it lies too far from its neighbour on the side of the middle. A few jumps
    // are tolerated, but once their number passes height / 100 the track counts as lost and
    // everything out to the edge is dropped. With 1000 rows that is the 11th jump; under 100 rows
    // it is the first.
    for (int i = height / 2 + 1; i < height; ++i)
        if (std::abs(l[size_t(i - 1)] - l[size_t(i)]) > threshold) {
            invalid[size_t(i)] = true;
            if (++counter > height / 100) {
                std::fill(invalid.begin() + i, invalid.end(), true);
                break;
            }
        }
    // The other half has its own count, so losing the line on one side of the middle does not cost
    // the rows on the other.
    counter = 0;
    for (int j = height / 2 - 1; j >= 0; --j)
        if (std::abs(l[size_t(j + 1)] - l[size_t(j)]) > threshold) {
            invalid[size_t(j)] = true;
            if (++counter > height / 100) {
                std::fill(invalid.begin(), invalid.begin() + j + 1, true);
                break;
            }
        }
    const int invalidCount = int(std::count(invalid.begin(), invalid.end(), true));
    // At least half of the rows must survive: 1000 rows pass with 500 dropped and fail with 501.
    if (invalidCount > height / 2) {
        KLOG_FAILURE_AT(3, QStringLiteral("fitRayCurve : Not enough good points to fit the ray (%1)")
                               .arg(height - invalidCount));
        return 1;
    }
    double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int r = 0; r < height; ++r) {
        if (invalid[size_t(r)])
            continue;
        // Rows are counted from the middle one; the division is between integers, so row 499 of
        // 1000 is zero. The sums below are laid out in the order calibSolveParabola reads them.
        const double x = r - (height - 1) / 2;
        const double y = l[size_t(r)];
        s[0] += 1.0;
        s[1] += x;
        s[2] += x * x;
        s[3] += x * x * x;
        s[4] += x * x * x * x;
        s[5] += y;
        s[6] += x * y;
        s[7] += x * x * y;
    }
    if (s[0] <= height / 4)
        return 1;
    return calibSolveParabola<double>(s, c0, c1, c2) ? 0 : 1;
}

// Predicts with the grating model, for each image, the column where the wavelength falls, and
// looks for the image where it is closest to the target. The target comes in through *column and
// is replaced by the predicted column on success, so callers must set it before each call.
int findRayCurve_bestImg(const KcGrating* grating, const KcCube* cube, QVector<bool> mask, double wavelength,
                         double factor, double offset, int* imageIndex, int* column)
{
    if (!cube || cube->isEmpty() || !grating) {
        KLOG_FAILURE("findRayCurve_bestImg : NULL Cube");
        return 1;
    }
    QSize size;
    int result = cube->getImageSize(0, size);
    if (result != 0)
        return result;
    int pixelSize = 0;
    result = getPixelSizeNm(cube, &pixelSize);
    if (result != 0)
        return result;
    const int width = size.width();
    const int reference = *column;
    // Stands for a distance of 0.4 widths that a candidate has to beat. With a width of 1000, a
    // target of 100 starts at 500 and admits only columns below 500; a target of 900 starts at
    // 1300 and admits only those above 500. The two images findFocalLength asks for therefore show
    // the line on opposite sides of the centre.
    int nearest = int(width * 0.4 + reference);
    int best = -1;
    // The column angles depend on the line only, not on the image.
    const double focal = grating->focalLengthAt(wavelength) * 1000.0;
    std::vector<double> theta(static_cast<size_t>(std::max(width, 0))), alpha(theta.size()), lambda(theta.size());
    // The angle is zero at the middle of the width. The pixel size is in nanometres, so the focal
    // length was multiplied by 1000 above to bring it from micrometres to the same unit.
    for (int j = 0; j < width; ++j)
        theta[size_t(j)] = -std::atan((j - (width - 1) * 0.5) * pixelSize / focal) * kCalibRadToDeg;
    for (int i = 0; i < cube->getImageCount(); ++i) {
        double nominal = 0.0, angle = 0.0;
        result = cube->getImageInfoDouble(i, QStringLiteral("Wavelength"), nominal);
        if (result == 0)
            result = cube->getImageInfoDouble(i, QStringLiteral("Angle"), angle);
        if (result != 0)
            return result;
        for (int j = 0; j < width; ++j)
            alpha[size_t(j)] = angle + theta[size_t(j)];
        grating->wavelengthsFromCalibration(alpha.data(), width, factor, offset, lambda.data());
        int o = 0;
        // A column counts only if its modelled wavelength is off by less than the wavelength
        // itself. If none is, o stays 0 and the margin test below rejects the image.
        double closest = wavelength;
        for (int j = 0; j < width; ++j) {
            const double distance = std::fabs(lambda[size_t(j)] - wavelength);
            if (distance < closest) {
                closest = distance;
                o = j;
            }
        }
        // A line that falls outside the image comes out closest to an edge column, which is why
        // the outer tenths are refused: a width of 1000 admits columns 101 to 899. The comparison
        // is strict, so the earlier image wins a tie.
        if (0.1 * width < o && o < 0.9 * width && std::abs(o - reference) < std::abs(nearest - reference)) {
            nearest = o;
            best = i;
        }
    }
    if (best != -1 && calibMasked(mask, best)) {
        *imageIndex = best;
        *column = nearest;
        return 0;
    }
    return 1;
}

// Drops one point per pass and then recomputes everything, because a removal changes the
// differences around it. Neighbours are taken in list order, so the points must come sorted along
// x. Points already dropped stay dropped when a later pass returns 1; a list that starts with 7 or
// more never goes below 6.
int removeOutlier(QVector<double>& x, QVector<double>& y)
{
    for (;;) {
        const int n = x.size();
        if (x.size() != y.size() || n < 7) {
            KLOG_FAILURE("removeOutlier : Invalid Data");
            return 1;
        }
        // Sorts a copy, because the positions in t, deviation and e are still needed to name the
        // point to drop.
        auto at = [](QVector<double> v, int index) {
            std::sort(v.begin(), v.end());
            return v[index];
        };
        // Second divided differences: on equally spaced points the sum of the two neighbour
        // differences over the squared step, and zero on any straight line even once points
        // have been dropped and the spacing is no longer even (the plain sum then flags the
        // neighbours of every gap and would strip a straight line bare).
        QVector<double> t(n - 2);
        for (int i = 0; i + 2 < n; ++i) {
            const double right = (y[i + 2] - y[i + 1]) / (x[i + 2] - x[i + 1]);
            const double left = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
            t[i] = 2.0 * (right - left) / (x[i + 2] - x[i]);
        }
        const double m = at(t, (n - 2) / 2);
        QVector<double> deviation(n - 2);
        int worst = 0;
        for (int i = 0; i < n - 2; ++i) {
            deviation[i] = std::fabs(t[i] - m);
            if (deviation[i] > deviation[worst])
                worst = i;
        }
        const double largest = deviation[worst];
        const double mad = at(deviation, (n - 2) / 2);
        // On a perfectly straight line both sides are 0 and this test does not hold; the slope
        // test for the ends then finishes the loop.
        if (largest < 3.0 * mad)
            return 0;
        int removed = -1;
        // t[i] is centred on point i + 1. With 10 points, a worst index of 1 to 6 names points 2
        // to 7 directly. An index of 0 or 7 may come from the end point or from the one beside it,
        // so the slopes decide.
        if (worst >= 1 && worst <= n - 4) {
            removed = worst + 1;
        } else {
            QVector<double> g(n - 1);
            for (int i = 0; i + 1 < n; ++i)
                g[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
            const double mg = at(g, (n - 1) / 2);
            QVector<double> e(n - 1);
            for (int i = 0; i < n - 1; ++i)
                e[i] = std::fabs(g[i] - mg);
            // The yardstick sits near two thirds of the sorted slope deviations: index 5 of the 9
            // values for 10 points.
            const double q = at(e, (2 * (n - 1) - 2) / 3);
            const int candidates[4] = {0, 1, n - 3, n - 2};
            int chosen = 0;
            for (int c = 1; c < 4; ++c)
                if (e[candidates[c]] > e[candidates[chosen]])
                    chosen = c;
            // With equal slopes this compares 0 > 0, which is false, so a straight line keeps its
            // points.
            if (!(e[candidates[chosen]] > 3.0 * q))
                return 0;
            // A segment at the start gives up its left point, one at the end its right point: for
            // 10 points, segments 0, 1, 7 and 8 map to points 0, 1, 8 and 9.
            removed = chosen < 2 ? candidates[chosen] : candidates[chosen] + 1;
        }
        x.remove(removed);
        y.remove(removed);
    }
}

// Measures each ray in the image where it falls nearest the centre, then fits one polynomial over
// wavelength to the c1 values and another to the c2 values. A ray that finds no image or gives no
// parabola is left out without ending the run.
int findRayCurve(const KcGrating* grating, const KcCube* cube, QVector<bool> mask, QVector<QPointF> rays,
                 double factor, double offset, QVector<double>& slope, QVector<double>& curve)
{
    if (!cube || cube->isEmpty() || !grating) {
        KLOG_FAILURE("findRayCurve : NULL Cube");
        return 1;
    }
    QSize size;
    const int result = cube->getImageSize(0, size);
    if (result != 0)
        return result;
    QVector<KcRayFit> fits;
    for (const QPointF& ray : rays) {
        KcRayFit fit;
        fit.wavelength = ray.x();
        fit.column = size.width() / 2;
        if (findRayCurve_bestImg(grating, cube, mask, fit.wavelength, factor, offset, &fit.imageIndex, &fit.column)
            == 0)
            fits.append(fit);
    }
    QVector<KcRayFit> kept;
    for (KcRayFit fit : fits) {
        const KcImageCPtr image = cube->getImagePtr(fit.imageIndex);
        if (image && fitRayCurve(image.data(), fit.column, &fit.c0, &fit.c1, &fit.c2) == 0)
            kept.append(fit);
    }
    const int n = kept.size();
    if (n <= 4) {
        KLOG_FAILURE(QStringLiteral("findRayCurve : not enough points (%1)").arg(n));
        return 1;
    }
    // Five lines give order 2, six or seven give 3, and eight or more give 4. The order is set
    // before outliers are dropped, so both polynomials have the same number of coefficients.
    const int order = std::min(4, n / 2);
    QVector<double> x, y;
    for (const KcRayFit& fit : kept) {
        x.append(fit.wavelength);
        y.append(fit.c1);
    }
    // A result of 1 does not stop the fit: with 5 or 6 lines the call only logs and leaves the
    // points as they are.
    removeOutlier(x, y);
    QVector<double> slopeFit, curveFit;
    if (calibFitPolynomial(x, y, order, slopeFit) != 0)
        return 1;
    // The lists are rebuilt from kept, so a line dropped as a slope outlier still counts for the
    // curvature.
    x.clear();
    y.clear();
    for (const KcRayFit& fit : kept) {
        x.append(fit.wavelength);
        y.append(fit.c2);
    }
    removeOutlier(x, y);
    if (calibFitPolynomial(x, y, order, curveFit) != 0)
        return 1;
    slope = slopeFit;
    curve = curveFit;
    return 0;
}

// ---- Focal length ----

int focalLengthFromRayPair(const KcCube* cube, KcRayFit& first, KcRayFit& second, double* focalLength)
{
    // Both records must already hold their image and column, as findRayCurve_bestImg sets them.
    if (!cube)
        return 1;
    const KcImageCPtr a = cube->getImagePtr(first.imageIndex);
    const KcImageCPtr b = cube->getImagePtr(second.imageIndex);
    if (!a || !b)
        return 1;
    if (fitRayCurve(a.data(), first.column, &first.c0, &first.c1, &first.c2) != 0
        || fitRayCurve(b.data(), second.column, &second.c0, &second.c1, &second.c2) != 0)
        return 1;
    int pixelSize = 0;
    double angleA = 0.0, angleB = 0.0;
    if (getPixelSizeNm(cube, &pixelSize) != 0
        || cube->getImageInfoDouble(first.imageIndex, QStringLiteral("Angle"), angleA) != 0
        || cube->getImageInfoDouble(second.imageIndex, QStringLiteral("Angle"), angleB) != 0)
        return 1;
    // Half the distance between the two line positions, in micrometres: 0.0005 is the nanometre
    // conversion times one half. The angle below is likewise half the difference, in radians. A
    // shift of 1000 columns of 10000 nm gives d = 5000, and with 2 degrees between the images f =
    // 5000 / tan(1 degree), about 286450 micrometres.
    const double d = ((second.column + second.c0) - (first.column + first.c0)) * pixelSize * 0.0005;
    const double h = (angleB - angleA) * 0.008726646259971648;
    const double f = std::fabs(d / std::tan(h));
    // Two images at one angle (or a line that did not move) measure nothing.
    if (!std::isfinite(f) || f == 0.0)
        return 1;
    *focalLength = f;
    return 0;
}

// Looks for each line once towards the left edge and once towards the right, turns each pair into
// a focal length, and fits a straight line through these values over wavelength.
int findFocalLength(const KcGrating* grating, const KcCube* cube, QVector<bool> mask, QVector<QPointF> rays,
                    double factor, double offset, double* focalLength, double* focalLengthCoef)
{
    if (!cube || cube->isEmpty() || !grating) {
        KLOG_FAILURE("findRayCurve_bestImg : NULL Cube");
        return 1;
    }
    QSize size;
    const int result = cube->getImageSize(0, size);
    if (result != 0)
        return result;
    const int width = size.width();
    QVector<KcRayFit> firsts, seconds;
    for (const QPointF& ray : rays) {
        KcRayFit a;
        a.wavelength = ray.x();
        a.column = int(width * 0.1);
        if (findRayCurve_bestImg(grating, cube, mask, a.wavelength, factor, offset, &a.imageIndex, &a.column) != 0)
            continue;
        KcRayFit b;
        b.wavelength = ray.x();
        b.column = int(width * 0.9);
        if (findRayCurve_bestImg(grating, cube, mask, b.wavelength, factor, offset, &b.imageIndex, &b.column) != 0)
            continue;
        // Appended together, so that the same index in both lists means the same line.
        firsts.append(a);
        seconds.append(b);
    }
    QVector<double> x, y;
    for (int k = 0; k < firsts.size(); ++k) {
        double f = 0.0;
        if (focalLengthFromRayPair(cube, firsts[k], seconds[k], &f) == 0) {
            x.append(firsts[k].wavelength);
            y.append(f);
        }
    }
    removeOutlier(x, y);
    QVector<double> line;
    if (calibFitPolynomial(x, y, 1, line) != 0)
        return 1;
    const double middle = (grating->getMinWavelength() + grating->getMaxWavelength()) / 2.0;
    // With line[0] = 299000, line[1] = 2 and a middle of 500 nm, the length is 300000 and the
    // coefficient, slope over length, about 6.7e-6 per nm. The length is a divisor there, so zero
    // must not get past the next test.
    const double length = line[1] * middle + line[0];
    if (!(length > 0.0) || !std::isfinite(length)) {
        KLOG_FAILURE(QStringLiteral("findFocalLength : fitted focal length %1 is not positive").arg(length));
        return 1;
    }
    *focalLength = length;
    *focalLengthCoef = line[1] / length;
    return 0;
}
