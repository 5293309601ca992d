#ifndef KCNEARESTPLANEINDEX_H
#define KCNEARESTPLANEINDEX_H

#include "data/KDataTypes.h"

#include <QString>
#include <QVector>

#include <vector>

// Answers findNearestImage's question ("which plane of this cube is nearest to these
// key values, key by key, the earliest plane winning ties?") for many queries against
// one cube, reading each plane's keys once and answering each query in logarithmic time
// instead of reading every plane's metadata again.
//
// It gives the very plane findNearestImage would give, but only where that is certain:
// every key of every plane read without failure, and every plane value and query value
// finite and far from the double range's ends (so that no distance overflows or is NaN).
// Otherwise find() returns false and the caller asks findNearestImage itself, which then
// also produces the failure codes and log lines of a missing or unreadable key.
class KcNearestPlaneIndex
{
public:
    // Reads, quietly, the value of every key on every plane of cube.
    KcNearestPlaneIndex(const KcCube* cube, const QVector<QString>& keys);

    // True when every plane's keys were read and are usable (see above).
    bool isUsable() const { return usable; }
    int planeCount() const { return planes; }

    // When the answer is certain: true, and *index set to the nearest plane; for a cube
    // without planes *index is left as the caller set it, as findNearestImage leaves it.
    // False, *index untouched, when the caller must ask findNearestImage.
    bool find(const QVector<double>& values, int* index) const;

private:
    struct Match {
        std::vector<double> distances; // from the level of the search to the last key
        int plane = -1;
    };

    double valueOf(int plane, int key) const { return keyValues[size_t(plane) * size_t(keyCount) + size_t(key)]; }
    // Best plane within sorted[begin, end), all of whose planes share the keys before level.
    Match nearestIn(int begin, int end, int level, const QVector<double>& values) const;
    // First position in [begin, end) whose value of key level is not below target.
    int lowerBound(int begin, int end, int level, double target) const;

    int keyCount = 0;
    int planes = 0;
    bool usable = false;
    std::vector<double> keyValues; // plane after plane, one value per key
    std::vector<int> sorted;       // planes ordered by their key values, then by index
};

#endif // KCNEARESTPLANEINDEX_H
