#include "processor/cube/KcNearestPlaneIndex.h"

#include "data/KcCube.h"

#include <algorithm>
#include <cmath>

namespace {

// Values beyond this magnitude could make a distance overflow to infinity (and an infinite
// value a NaN distance), where the key-by-key comparison is no longer a plain ordering:
// such queries go to findNearestImage.
constexpr double kSafeMagnitude = 1e300;

bool isSafe(double value)
{
    return std::isfinite(value) && std::fabs(value) <= kSafeMagnitude;
}

} // namespace

KcNearestPlaneIndex::KcNearestPlaneIndex(const KcCube* cube, const QVector<QString>& keys)
{
    if (!cube || keys.isEmpty())
        return;
    keyCount = keys.size();
    planes = std::max(0, cube->getImageCount());
    keyValues.resize(size_t(planes) * size_t(keyCount));
    for (int j = 0; j < planes; ++j) {
        for (int k = 0; k < keyCount; ++k) {
            double value = 0.0;
            if (cube->getImageInfoDouble(j, keys[k], value, true) != 0 || !isSafe(value)) {
                keyValues.clear();
                planes = 0;
                return;
            }
            keyValues[size_t(j) * size_t(keyCount) + size_t(k)] = value;
        }
    }
    sorted.resize(size_t(planes));
    for (int j = 0; j < planes; ++j)
        sorted[size_t(j)] = j;
    std::sort(sorted.begin(), sorted.end(), [this](int a, int b) {
        for (int k = 0; k < keyCount; ++k) {
            const double va = valueOf(a, k);
            const double vb = valueOf(b, k);
            if (va < vb)
                return true;
            if (vb < va)
                return false;
        }
        return a < b;
    });
    usable = true;
}

int KcNearestPlaneIndex::lowerBound(int begin, int end, int level, double target) const
{
    const auto first = sorted.begin() + begin;
    const auto last = sorted.begin() + end;
    return int(std::lower_bound(first, last, target,
                                [this, level](int plane, double t) { return valueOf(plane, level) < t; })
               - sorted.begin());
}

KcNearestPlaneIndex::Match KcNearestPlaneIndex::nearestIn(int begin, int end, int level,
                                                           const QVector<double>& values) const
{
    const double target = values[level];
    const int pos = lowerBound(begin, end, level, target);
    // The distance is computed as findNearestImage computes it. It grows (never shrinks)
    // from pos outwards on either side, so the nearest values are the neighbours of pos,
    // and equal distances (ties, also those made by rounding) lie next to them.
    auto distanceAt = [&](int position) { return std::fabs(target - valueOf(sorted[size_t(position)], level)); };
    double best = HUGE_VAL;
    if (pos > begin)
        best = distanceAt(pos - 1);
    if (pos < end)
        best = std::min(best, distanceAt(pos));

    // Runs of planes sharing this key's value, at the best distance.
    std::vector<std::pair<int, int>> runs;
    for (int p = pos; p > begin && distanceAt(p - 1) == best;) {
        const int runBegin = lowerBound(begin, p, level, valueOf(sorted[size_t(p - 1)], level));
        runs.emplace_back(runBegin, p);
        p = runBegin;
    }
    for (int p = pos; p < end && distanceAt(p) == best;) {
        const double value = valueOf(sorted[size_t(p)], level);
        const int runEnd = int(std::upper_bound(sorted.begin() + p, sorted.begin() + end, value,
                                                [this, level](double v, int plane) {
                                                    return v < valueOf(plane, level);
                                                })
                               - sorted.begin());
        runs.emplace_back(p, runEnd);
        p = runEnd;
    }

    Match result;
    if (level + 1 == keyCount) {
        // Every plane of a run has the same key values: the first is the earliest.
        for (const auto& run : runs) {
            const int plane = sorted[size_t(run.first)];
            if (result.plane < 0 || plane < result.plane)
                result.plane = plane;
        }
        result.distances.assign(1, best);
        return result;
    }
    for (const auto& run : runs) {
        Match sub = nearestIn(run.first, run.second, level + 1, values);
        if (result.plane < 0 || sub.distances < result.distances
            || (sub.distances == result.distances && sub.plane < result.plane))
            result = std::move(sub);
    }
    result.distances.insert(result.distances.begin(), best);
    return result;
}

bool KcNearestPlaneIndex::find(const QVector<double>& values, int* index) const
{
    if (!usable || !index || values.size() != keyCount)
        return false;
    for (const double v : values) {
        if (!isSafe(v))
            return false;
    }
    if (planes == 0)
        return true;
    const Match match = nearestIn(0, planes, 0, values);
    // Plane 0 is findNearestImage's answer without writing the index.
    if (match.plane > 0)
        *index = match.plane;
    return true;
}
