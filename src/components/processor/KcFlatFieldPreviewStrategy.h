#ifndef KCFLATFIELDPREVIEWSTRATEGY_H
#define KCFLATFIELDPREVIEWSTRATEGY_H

#include "data/KcFlatFieldData.h"
#include "processor/KcPreviewStrategy.h"

// Shows images corrected with flat-field maps: gain and offset (unsigned 16-bit images),
// the bad-pixel replacement (16-bit and 32-bit integer images), or both. Floating-point
// images and images of another size than the maps are left alone.
class KcFlatFieldPreviewStrategy : public KcPreviewStrategy
{
public:
    // Note the order: the bad-pixel flag comes first. The maps are shared, not copied.
    KcFlatFieldPreviewStrategy(const KcFlatFieldData& data, bool applyBadPixelMap, bool applyFlatField);

    void apply(KcImageCPtr source, KcImageCPtr& result) const override;

private:
    KcFlatFieldData flatFieldData;
    bool applyFlatField;
    bool applyBadPixelMap;
    bool usable; // the maps agree with their size and every replacement names a pixel
};

#endif // KCFLATFIELDPREVIEWSTRATEGY_H
