#ifndef KCPLANEMATCHER_H
#define KCPLANEMATCHER_H

#include "util/KError.h"

#include <QString>

#include <vector>

class KcCube;
class KcImage;

// Chooses, for each plane of a first cube, the plane of a second cube to combine it with.
// The key "Index" (exact, case-sensitive) pairs plane i with plane i, or with the last plane
// when the second cube is shorter. Any other key names a per-image value: plane i goes with
// the plane of the second cube whose value lies nearest to plane i's (the search starts from
// the largest finite double, so a NaN or infinite value leaves plane 0; of equally near
// planes the lowest index wins).
//
// The second cube's values are read once, when the first plane needs them, and kept for the
// following planes: the cube is constant data, so every plane gets the answer a fresh scan
// would give, failures included.
class KcPlaneMatcher
{
public:
    // second must outlive the matcher and hold at least one plane.
    KcPlaneMatcher(const QString& key, const KcCube* second);

    // Index in the second cube for plane i of the first cube, whose copy is plane.
    // 0; -1 after logging when plane's value of the key, or a value of the second cube,
    // is missing or not a number.
    KError match(int i, const KcImage& plane, int* j);

private:
    KError readSecondValues();

    QString key;
    const KcCube* second;
    bool byIndex;
    bool valuesRead = false;
    std::vector<double> values;
};

#endif // KCPLANEMATCHER_H
