/*
 * Applies per-pixel maps to an image for display and hands back a new image. The constructor tests
 * the maps once. apply() then finds the pixel type with a cast, corrects a copy of the values and
 * wraps them with the source's size and metadata. Each early return leaves the caller's result as
 * it was.
 */
#include "KcFlatFieldPreviewStrategy.h"

#include "data/KPixelBuffer.h"
#include "data/KcImage.h"

KcFlatFieldPreviewStrategy::KcFlatFieldPreviewStrategy(const KcFlatFieldData& data, bool badPixels,
                                                       bool flatField)
    : flatFieldData(data), applyFlatField(flatField), applyBadPixelMap(badPixels), usable(data.isConsistent())
{
}

namespace {
// out[i] = values[replacement[i]]: every read sees the values before the replacement.
template <typename T>
QVector<T> replaceBadPixels(const QVector<T>& values, const QVector<int>& replacement)
{
    // Callers pass a replacement as long as values; that and the consistency test in the
    // constructor are what permit the unchecked reads. With values {5, 9, 7} and replacement {0,
    // 0, 2} the result is {5, 5, 7}.
    const int n = values.size();
    QVector<T> out = uninitialisedPixels<T>(n);
    const T* in = values.constData();
    const int* r = replacement.constData();
    T* o = out.data();
    for (int i = 0; i < n; ++i)
        o[i] = in[r[i]];
    return out;
}
}

void KcFlatFieldPreviewStrategy::apply(KcImageCPtr source, KcImageCPtr& result) const
{
    if (!source || !usable)
        return;
    const QSize size = flatFieldData.getSize();
    // Widened before multiplying, so that a large map size cannot overflow int.
    const qint64 mapPixels = qint64(size.width()) * qint64(size.height());
    const QVector<int>& replacement = *flatFieldData.getIntMap();

    if (const auto* image = dynamic_cast<const KcImageT<quint16>*>(source.data())) {
        QVector<quint16> values = image->getData();
        if (values.size() != mapPixels)
            return;
        if (applyFlatField) {
            const float* gain = flatFieldData.getFloatMap(0)->constData();
            const float* offset = flatFieldData.getFloatMap(2)->constData();
            const int n = values.size();
            QVector<quint16> out = uninitialisedPixels<quint16>(n);
            const quint16* in = values.constData();
            quint16* o = out.data();
            // Truncated to 32 bits and wrapped to 16 (not clamped), as the camera does.
            for (int i = 0; i < n; ++i)
                o[i] = KcImageT<quint16>::fromDouble(double(gain[i] * float(in[i]) + offset[i]));
            values = out;
        }
        // Runs after the gain, so that a replaced pixel takes the corrected value of the pixel it
        // names; the other order would apply the bad pixel's own gain and offset to a foreign
        // value.
        if (applyBadPixelMap)
            values = replaceBadPixels(values, replacement);
        result = KcImageCPtr(new KcImageT<quint16>(values, KcImageInfo(source->getSize(), source->getInfoMap())));
        return;
    }
    if (const auto* image = dynamic_cast<const KcImageT<qint32>*>(source.data())) {
        QVector<qint32> values = image->getData();
        if (values.size() != mapPixels)
            return;
        // No gain and offset for 32-bit images: only the replacement applies.
        if (applyBadPixelMap)
            values = replaceBadPixels(values, replacement);
        result = KcImageCPtr(new KcImageT<qint32>(values, KcImageInfo(source->getSize(), source->getInfoMap())));
    }
}
