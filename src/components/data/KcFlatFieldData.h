#ifndef KCFLATFIELDDATA_H
#define KCFLATFIELDDATA_H

#include <QMetaType>
#include <QSize>
#include <QVector>

// Result of the flat-field computation for one camera detector: per pixel, the gain and
// offset of its linear response, three scores telling why it was judged bad (0 for a good
// pixel) and the bad-pixel map (the index of the pixel whose value stands in for it, its own
// index when it is good). Every vector holds width x height elements, row by row
// (index = column + row x width). A plain value: copies share the vectors.
class KcFlatFieldData
{
public:
    KcFlatFieldData() = default;
    KcFlatFieldData(const QVector<float>& gain, const QVector<float>& offset, const QVector<float>& gainScore,
                    const QVector<float>& linearityScore, const QVector<float>& offsetScore,
                    const QVector<int>& badPixelMap, int width, int height);

    // Width and height of the detector image.
    const QSize& getSize() const { return size; }
    // 0 gain, 2 offset; null for any other selector (1 included).
    const QVector<float>* getFloatMap(int selector) const;
    // 0 gain score, 1 linearity score, 2 offset score; null otherwise.
    const QVector<float>* getFloatMapByType(int scoreType) const;
    // The bad-pixel map.
    const QVector<int>* getIntMap() const { return &badPixelMap; }

    // True when the size is not negative, every vector holds width x height elements and
    // every bad-pixel map entry names a pixel of the image: what must hold before the maps
    // are applied to frames of that size.
    bool isConsistent() const;

private:
    QSize size{0, 0};
    QVector<float> gain;
    QVector<float> offset;
    QVector<float> gainScore;
    QVector<float> linearityScore;
    QVector<float> offsetScore;
    QVector<int> badPixelMap;
};

// The flat-field computation hands its result over by pointer in a queued signal.
Q_DECLARE_METATYPE(KcFlatFieldData*)

#endif // KCFLATFIELDDATA_H
