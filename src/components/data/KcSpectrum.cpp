#include "data/KcSpectrum.h"

#include "data/KHeldData.h"

// Every spectrum counts itself as data held while it lives (KHeldData).
KcSpectrum::KcSpectrum()
{
    KHeldData::add();
}

KcSpectrum::KcSpectrum(const QVector<QPointF>& points)
    : points(points)
{
    KHeldData::add();
}

KcSpectrum::KcSpectrum(const KcSpectrum& other)
    : KcData(other)
    , points(other.points)
    , imageIndex(other.imageIndex)
{
    // A copy is a new curve of the same plane: where it came from pixel-wise is not kept.
    KHeldData::add();
}

KcSpectrum::~KcSpectrum()
{
    KHeldData::remove();
}

KcSpectrum* KcSpectrum::clone() const
{
    return new KcSpectrum(*this);
}

int KcSpectrum::getDataType() const
{
    return KDataType::Float64;
}

void KcSpectrum::copyFrom(const KcSpectrum& other)
{
    copyInfo(other);
    points = other.points;
}
