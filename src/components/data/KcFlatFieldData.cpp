/*
 * Holds the per-pixel vectors of a detector correction together with the image size, and hands
 * them out as pointers into the object itself. The constructor stores what it is given, so code
 * that depends on matching sizes has to ask isConsistent first. A pointer from the getters is
 * valid only while this object lives.
 */
#include "data/KcFlatFieldData.h"

KcFlatFieldData::KcFlatFieldData(const QVector<float>& gain, const QVector<float>& offset,
                                 const QVector<float>& gainScore, const QVector<float>& linearityScore,
                                 const QVector<float>& offsetScore, const QVector<int>& badPixelMap, int width,
                                 int height)
    : size(width, height)
    , gain(gain)
    , offset(offset)
    , gainScore(gainScore)
    , linearityScore(linearityScore)
    , offsetScore(offsetScore)
    , badPixelMap(badPixelMap)
{
}

const QVector<float>* KcFlatFieldData::getFloatMap(int selector) const
{
    switch (selector) {
    case 0:
        return &gain;
    case 2:
        return &offset;
    default:
        return nullptr;
    }
}

const QVector<float>* KcFlatFieldData::getFloatMapByType(int scoreType) const
{
    switch (scoreType) {
    case 0:
        return &gainScore;
    case 1:
        return &linearityScore;
    case 2:
        return &offsetScore;
    default:
        return nullptr;
    }
}

bool KcFlatFieldData::isConsistent() const
{
    if (size.width() < 0 || size.height() < 0)
        return false;
    // Widened before multiplying: 65536 x 65536 does not fit in an int.
    const qint64 count = qint64(size.width()) * qint64(size.height());
    for (const QVector<float>* map : {&gain, &offset, &gainScore, &linearityScore, &offsetScore}) {
        if (map->size() != count)
            return false;
    }
    if (badPixelMap.size() != count)
        return false;
    // For a 4 x 3 image count is 12, so entries 0 to 11 pass while -1 and 12 fail.
    for (int source : badPixelMap) {
        if (source < 0 || source >= count)
            return false;
    }
    return true;
}
