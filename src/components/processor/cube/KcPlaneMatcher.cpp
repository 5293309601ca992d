#include "processor/cube/KcPlaneMatcher.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KLog.h"

#include <cfloat>
#include <cmath>

KcPlaneMatcher::KcPlaneMatcher(const QString& key, const KcCube* second)
    : key(key)
    , second(second)
    , byIndex(key == QLatin1String("Index"))
{
}

KError KcPlaneMatcher::readSecondValues()
{
    const int count = second ? second->getImageCount() : 0;
    values.assign(size_t(count), 0.0);
    for (int jj = 0; jj < count; ++jj) {
        if (second->getImageInfoDouble(jj, key, values[size_t(jj)], false) != KErr::Ok) {
            KLOG_FAILURE(QString("Cube Arithmetic: Failure to process second cube, %1 key not found in image %2")
                             .arg(key)
                             .arg(jj));
            values.clear();
            return KErr::Failure;
        }
    }
    valuesRead = true;
    return KErr::Ok;
}

KError KcPlaneMatcher::match(int i, const KcImage& plane, int* j)
{
    if (byIndex) {
        const int count = second ? second->getImageCount() : 0;
        *j = i < count ? i : count - 1;
        return *j >= 0 ? KErr::Ok : KErr::Failure;
    }

    double x = 0.0;
    if (plane.getImageInfoDouble(key, x, false) != KErr::Ok) {
        KLOG_FAILURE(
            QString("Cube Arithmetic: Failure to process first cube, %1 key not found in image %2").arg(key).arg(i));
        return KErr::Failure;
    }
    // The second cube's values are read when the first plane needs them, after that plane's
    // own value: a plane without the key is reported before a second cube without it.
    if (!valuesRead && readSecondValues() != KErr::Ok)
        return KErr::Failure;

    double kept = DBL_MAX;
    int best = 0;
    const double* y = values.data();
    const size_t count = values.size();
    for (size_t jj = 0; jj < count; ++jj) {
        // Strictly greater and ordered: ties keep the lower index, a NaN distance never wins.
        if (std::fabs(kept - x) > std::fabs(y[jj] - x)) {
            kept = y[jj];
            best = int(jj);
        }
    }
    if (count == 0)
        return KErr::Failure;
    *j = best;
    return KErr::Ok;
}
