#ifndef KCPREVIEWSTRATEGY_H
#define KCPREVIEWSTRATEGY_H

#include "data/KDataTypes.h"

// Changes an image just before it is displayed, without touching the data a window holds.
// A strategy is read-only once built, so one may serve several conversions.
class KcPreviewStrategy
{
public:
    virtual ~KcPreviewStrategy() = default;
    // Writes the previewed image to result, or leaves result as the caller set it when the
    // strategy does not handle the image.
    virtual void apply(KcImageCPtr source, KcImageCPtr& result) const = 0;
};

#endif // KCPREVIEWSTRATEGY_H
