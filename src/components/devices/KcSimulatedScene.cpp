#include "KcSimulatedScene.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct Band
{
    double centre;
    double depth;
    double width;
};

struct Patch
{
    double base;
    std::array<Band, 2> bands; // depth 0: no band
};

const std::array<Patch, KcSimulatedScene::patchCount> kPatches = {{
    {0.90, {{{0, 0, 1}, {0, 0, 1}}}},
    {0.80, {{{480, 0.70, 18}, {0, 0, 1}}}},
    {0.75, {{{550, 0.80, 22}, {0, 0, 1}}}},
    {0.85, {{{610, 0.60, 15}, {700, 0.45, 30}}}},
    {0.70, {{{500, 0.50, 35}, {660, 0.70, 14}}}},
    {0.60, {{{440, 0.35, 20}, {750, 0.65, 25}}}},
}};

constexpr double kBackground = 0.25;
constexpr double kWhite = 0.90;
constexpr double kBlack = 0.05;

// Fractions of the layout (see the class comment).
constexpr double kPatchLeft = 0.04, kPatchPitchU = 0.21, kPatchWidth = 0.17;
constexpr double kPatchTop = 0.08, kPatchPitchV = 0.42, kPatchHeight = 0.34;
constexpr double kTargetLeft = 0.68, kTargetSplit = 0.82, kTargetRight = 0.96;
constexpr double kTargetTop = 0.08, kTargetPitch = 0.19, kTargetHeight = 0.17;

double gaussian(double nm, double centre, double width)
{
    const double d = (nm - centre) / width;
    return std::exp(-0.5 * d * d);
}

// Whether cell p of n falls in the fraction [a, b): its centre (p + 0.5) / n does. Taken in
// cells, so that classAt and patchRect agree on every boundary.
bool inSpan(int p, double a, double b, int n)
{
    return p >= int(std::ceil(a * n - 0.5)) && p < int(std::ceil(b * n - 0.5));
}

// The class of cell (x, y) of an n x m grid over the card; target bars take their phase from
// the cell.
int classAtCell(int x, int y, int n, int m)
{
    if (inSpan(x, kTargetLeft, kTargetRight, n)) {
        for (int k = 0; k < KcSimulatedScene::targetGroups; ++k) {
            const double top = kTargetTop + kTargetPitch * k;
            if (inSpan(y, top, top + kTargetHeight, m)) {
                const int half = KcSimulatedScene::targetPeriod(k) / 2;
                const int p = inSpan(x, kTargetLeft, kTargetSplit, n) ? x : y;
                const bool white = ((p / half) & 1) == 0;
                return KcSimulatedScene::FirstTarget + 2 * k + (white ? 0 : 1);
            }
        }
        return KcSimulatedScene::Background;
    }
    for (int r = 0; r < 2; ++r) {
        const double top = kPatchTop + kPatchPitchV * r;
        if (!inSpan(y, top, top + kPatchHeight, m))
            continue;
        for (int c = 0; c < 3; ++c) {
            const double left = kPatchLeft + kPatchPitchU * c;
            if (inSpan(x, left, left + kPatchWidth, n))
                return KcSimulatedScene::FirstPatch + c + 3 * r;
        }
    }
    return KcSimulatedScene::Background;
}

} // namespace

double KcSimulatedScene::reflectance(int cls, double nm)
{
    if (cls == Background)
        return kBackground;
    if (cls >= FirstPatch && cls < FirstPatch + patchCount) {
        const Patch& p = kPatches[std::size_t(cls - FirstPatch)];
        double r = p.base;
        for (const Band& b : p.bands) {
            if (b.depth > 0.0)
                r *= 1.0 - b.depth * gaussian(nm, b.centre, b.width);
        }
        return r;
    }
    if (isTarget(cls))
        return ((cls - FirstTarget) & 1) == 0 ? kWhite : kBlack;
    return 0.0;
}

double KcSimulatedScene::broadbandLamp(double nm)
{
    const double d = (nm - 620.0) / 220.0;
    return 0.35 + 0.65 * std::exp(-d * d);
}

double KcSimulatedScene::panchromatic(int cls)
{
    // Fixed per class: computed once.
    static const std::array<double, ClassCount> table = [] {
        std::array<double, ClassCount> t{};
        for (int c = 0; c < ClassCount; ++c) {
            double sum = 0.0;
            int n = 0;
            for (double nm = panchromaticLow; nm <= panchromaticHigh; nm += 1.0, ++n)
                sum += broadbandLamp(nm) * reflectance(c, nm);
            t[std::size_t(c)] = sum / n;
        }
        return t;
    }();
    return cls >= 0 && cls < ClassCount ? table[std::size_t(cls)] : 0.0;
}

const std::vector<KcSimulatedScene::Line>& KcSimulatedScene::lineLamp()
{
    static const std::vector<Line> lines = {
        {404.66, 0.50}, {435.83, 1.00}, {546.07, 0.90}, {576.96, 0.35}, {579.07, 0.35}, {696.54, 0.50},
        {706.72, 0.40}, {738.40, 0.35}, {750.39, 0.60}, {763.51, 0.80}, {772.38, 0.40}, {794.82, 0.30},
        {811.53, 0.70}, {826.45, 0.35}, {842.46, 0.45}, {852.14, 0.20}, {866.79, 0.15},
    };
    return lines;
}

double KcSimulatedScene::lineSpectrum(const std::vector<Line>& lines, double fwhmNm, double nm)
{
    if (!std::isfinite(nm))
        return 0.0;
    const double sigma = fwhmNm / 2.35482;
    double sum = 0.0;
    for (const Line& line : lines) {
        const double d = (line.first - nm) / sigma;
        // Lines farther than 8 sigma add nothing a 16-bit pixel could show.
        if (std::fabs(d) < 8.0)
            sum += line.second * std::exp(-0.5 * d * d);
    }
    return sum;
}

int KcSimulatedScene::classAt(int x, int y, int width, int height)
{
    if (width < 1 || height < 1 || x < 0 || y < 0 || x >= width || y >= height)
        return Background;
    return classAtCell(x, y, width, height);
}

int KcSimulatedScene::classAtSample(double xUm, double yUm)
{
    const double u = (xUm + sampleHalfWidthUm) / (2.0 * sampleHalfWidthUm);
    const double v = (yUm + sampleHalfWidthUm) / (2.0 * sampleHalfWidthUm);
    // Off the card (or no number): the background it lies on.
    if (!(u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0))
        return Background;
    // The card as a grid of sampleCells cells a side: a target bar of period P cells is
    // P / sampleCells of the card wide.
    const int px = int(std::floor(u * sampleCells));
    const int py = int(std::floor(v * sampleCells));
    return classAtCell(px, py, sampleCells, sampleCells);
}

void KcSimulatedScene::classMap(int width, int height, std::vector<std::uint8_t>& map)
{
    map.assign(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)), Background);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = map.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            row[x] = std::uint8_t(classAt(x, y, width, height));
    }
}

QRect KcSimulatedScene::patchRect(int patch, QSize detector)
{
    if (patch < 1 || patch > patchCount || detector.isEmpty())
        return QRect();
    const int c = (patch - 1) % 3;
    const int r = (patch - 1) / 3;
    // The first and last cells whose centres fall in [a, b) of n cells.
    // The first and last cells of n whose centres fall in [a, b) (see inSpan).
    const auto span = [](double a, double b, int n) {
        return std::make_pair(int(std::ceil(a * n - 0.5)), int(std::ceil(b * n - 0.5)) - 1);
    };
    const auto xs = span(kPatchLeft + kPatchPitchU * c, kPatchLeft + kPatchPitchU * c + kPatchWidth, detector.width());
    const auto ys = span(kPatchTop + kPatchPitchV * r, kPatchTop + kPatchPitchV * r + kPatchHeight, detector.height());
    if (xs.second < xs.first || ys.second < ys.first)
        return QRect();
    return QRect(QPoint(xs.first, ys.first), QPoint(xs.second, ys.second));
}

int KcSimulatedScene::counterSide(QSize detector)
{
    // 25 sides of squares and gaps fit in the smaller dimension, so in both.
    const int shorter = std::min(detector.width(), detector.height());
    return shorter < 96 ? 0 : shorter / 48;
}
