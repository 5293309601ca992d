// The camera's rotation: the slope and curvature of a line, in one column, across an image
// and across a calibration cube.
#include "KcCalibratorUtil.h"

#include "KcCalibratorSupport.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"

#include <algorithm>
#include <cmath>
#include <vector>

using KcCalibratorSupport::calibCentreProfiles;
using KcCalibratorSupport::calibCube16;
using KcCalibratorSupport::calibImagePixels;
using KcCalibratorSupport::calibMasked;
using KcCalibratorSupport::calibSolveParabola;
using KcCalibratorSupport::kCalibProfileRows;

namespace {

// Median of a list: the middle element, or the mean of the two middle ones.
double calibMedian(QVector<double> values)
{
    // Sorts its own copy. The list must not be empty, which the caller checks. {1, 2, 10} gives 2
    // and {1, 2, 4, 10} gives 3.
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

} // namespace

// Takes the brightest point near the column in each row, keeps the unbroken stretch around the
// middle row and fits a parabola to it. Unlike in fitRayCurve, the window stays on the column and
// does not follow the line, so the line is only seen while it remains inside it.
int findRotation(const KcImage* image, int column, double* slope, double* curvature)
{
    QVector<quint16> pixels;
    int width = 0, height = 0;
    if (calibImagePixels(image, pixels, &width, &height) != 0)
        return 1;
    // A fortieth of the height plus 2: 1000 rows give 27, and the offsets then run from -26 to 26.
    const int hw = int(height * 0.05 * 0.5 + 2);
    if (column < 0 || column >= width) {
        KLOG_FAILURE(QStringLiteral("findRotation : Invalid ray position (%1)").arg(column));
        return 1;
    }
    // The three-pixel median reads both neighbours: the window stays where both exist.
    const int firstColumn = std::max(1, column - hw + 1);
    const int lastColumn = std::min(width - 2, column + hw - 1);
    std::vector<double> d(static_cast<size_t>(height), 0.0);
    const quint16* p = pixels.constData();
    for (int r = 0; r < height; ++r) {
        const quint16* row = p + qint64(r) * width;
        int best = 0, bestColumn = -1;
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const int a = row[c - 1], b = row[c], e = row[c + 1];
            // Median of three without sorting: 10, 200, 12 gives max(10, min(200, 12)) = 12, so a
            // single hot pixel cannot pass for the line.
            const int median = std::max(std::min(a, b), std::min(std::max(a, b), e));
            if (median > best) {
                best = median;
                bestColumn = c;
            }
        }
        d[size_t(r)] = bestColumn < 0 ? 0.0 : double(bestColumn - column);
    }
    double sum = 0.0, sum2 = 0.0;
    for (double v : d) {
        sum += v;
        sum2 += v * v;
    }
    // On a steady track rounding can push the variance just below zero; the clamp keeps the square
    // root from giving NaN.
    const double sigma = std::sqrt(std::max(0.0, (sum2 - sum * sum / height) / height));
    const double threshold = 0.5 * sigma + 3.0;
    // Marks a dropped row. Measured offsets stay below hw, so the test d < hw in the sum loop
    // tells the two apart: with hw = 27 the mark is 28.
    const double cut = hw + 1;
    // The first jump on either side ends the track there, and all rows from it to the edge are
    // dropped. The middle row is never overwritten, so the second loop still has a measured row to
    // start from.
    for (int i = height / 2 + 1; i < height; ++i)
        if (std::fabs(d[size_t(i - 1)] - d[size_t(i)]) > threshold) {
            std::fill(d.begin() + i, d.end(), cut);
            break;
        }
    for (int j = height / 2 - 1; j >= 0; --j)
        if (std::fabs(d[size_t(j + 1)] - d[size_t(j)]) > threshold) {
            std::fill(d.begin(), d.begin() + j + 1, cut);
            break;
        }
    float s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int r = 0; r < height; ++r) {
        if (!(d[size_t(r)] < hw))
            continue;
        const float x = float(r - (height - 1) / 2);
        const float x2 = x * x;
        const float x3 = x2 * x;
        const float y = float(d[size_t(r)]);
        s[0] += 1.0f;
        s[1] += x;
        s[2] += x2;
        s[3] += x3;
        s[4] += x2 * x2;
        s[5] += y;
        s[6] += x * y;
        s[7] += x2 * y;
    }
    // More than a quarter of the rows must remain: 251 of 1000. This failure is not logged.
    if (s[0] <= float(height / 4))
        return 1;
    float a = 0.0f, b = 0.0f, c = 0.0f;
    if (!calibSolveParabola<float>(s, &a, &b, &c))
        return 1;
    *slope = b;
    *curvature = c;
    return 0;
}

// Picks the line column from the median-smoothed centre-row profile, then hands over to the
// overload that measures at a given column.
int findRotation(const KcImage* image, double* slope, double* curvature)
{
    QVector<quint16> pixels;
    int width = 0, height = 0;
    if (calibImagePixels(image, pixels, &width, &height) != 0)
        return 1;
    if (height < kCalibProfileRows)
        return -5;
    std::vector<double> profile(static_cast<size_t>(width)), smooth(static_cast<size_t>(width));
    calibCentreProfiles(pixels.constData(), width, height, profile.data());
    for (int j = 0; j < width; ++j) {
        // The end columns lack a neighbour for the median and are copied as they are.
        if (j == 0 || j == width - 1) {
            smooth[size_t(j)] = profile[size_t(j)];
            continue;
        }
        const double a = profile[size_t(j - 1)], b = profile[size_t(j)], e = profile[size_t(j + 1)];
        smooth[size_t(j)] = std::max(std::min(a, b), std::min(std::max(a, b), e));
    }
    const int hw = int(height * 0.05 * 0.5 + 2);
    int line = 0;
    if (hw + 1 < width - hw) {
        double value = 0.0;
        // The margin of hw columns keeps the measuring window inside the image. It also means
        // column 0 can never be chosen, so line == 0 can stand for no line found.
        for (int j = hw + 1; j <= width - hw - 1; ++j)
            if (smooth[size_t(j)] > value) {
                value = smooth[size_t(j)];
                line = j;
            }
        // A saturated profile: take the brightest line well away from every saturated one.
        static const double saturation[3][2] = {{126945.0, 116250.0}, {507873.0, 465000.0}, {2031585.0, 1860000.0}};
        // Only a peak exactly equal to the first number of a pair triggers the second search. The
        // pairs rise, and the new peak is at most the second number of the matched pair, so no
        // later pair can match it.
        for (const auto& pair : saturation) {
            if (value != pair[0])
                continue;
            std::vector<bool> allowed(static_cast<size_t>(width), true);
            // Each column above the second number blocks hw columns to its left and hw - 1 to its
            // right, itself included. If nothing is left, line stays 0 and the call fails below.
            for (int k = hw; k <= width - hw - 1; ++k)
                if (smooth[size_t(k)] > pair[1])
                    for (int m = k - hw; m <= k + hw - 1; ++m)
                        if (m >= 0 && m < width)
                            allowed[size_t(m)] = false;
            value = 0.0;
            line = 0;
            for (int j = hw; j <= width - hw - 1; ++j)
                if (allowed[size_t(j)] && smooth[size_t(j)] > value) {
                    value = smooth[size_t(j)];
                    line = j;
                }
        }
    }
    if (line == 0) {
        KLOG_FAILURE("findRotation : No valid line found");
        return 1;
    }
    return findRotation(image, line, slope, curvature);
}

// Measures each selected image on its own and takes the medians, so a few badly measured images
// hardly move the result. Slope and curvature have separate medians, which may come from different
// images.
int findRotation(const KcCube* cube, QVector<bool> mask, double* slope, double* curvature)
{
    const KcCubeT<quint16>* cube16 = calibCube16(cube);
    if (!cube16) {
        KLOG_FAILURE("findRotation : NULL Cube");
        return 1;
    }
    std::vector<int> selectedImages;
    for (int i = 0; i < cube16->getImageCount(); ++i)
        if (calibMasked(mask, i))
            selectedImages.push_back(i);
    // The images are measured side by side; their results are then taken in image order, up
    // to the first image that could not be read, as one pass through them would.
    struct Measure
    {
        int read = 0;
        int result = 1;
        double slope = 0.0;
        double curvature = 0.0;
    };
    std::vector<Measure> measures(selectedImages.size());
    // Each index writes only its own entry of measures, which was sized beforehand, so the blocks
    // need no lock.
    KParallelBlocks::run(int(selectedImages.size()), 1, 0, 4, [&](int first, int end) {
        for (int k = first; k < end; ++k) {
            Measure& m = measures[size_t(k)];
            KcImageT<quint16> image;
            m.read = cube16->getImage(selectedImages[size_t(k)], image);
            if (m.read == 0)
                m.result = findRotation(&image, &m.slope, &m.curvature);
        }
    });
    QVector<double> slopes, curvatures;
    // A read failure ends the call with its status, while an image whose line could not be
    // measured is just skipped.
    for (const Measure& m : measures) {
        if (m.read != 0)
            return m.read;
        if (m.result == 0) {
            slopes.append(m.slope);
            curvatures.append(m.curvature);
        }
    }
    if (slopes.isEmpty()) {
        KLOG_FAILURE("findRotation : Unable to find valid image to compute camera inclinaison");
        return 1;
    }
    *slope = calibMedian(slopes);
    *curvature = calibMedian(curvatures);
    return 0;
}
