#ifndef KUINEARESTSCALER_H
#define KUINEARESTSCALER_H

#include <QImage>
#include <QRect>
#include <QSize>
#include <QVector>

// Nearest-neighbour resizing of a part of a 32-bit picture straight from the picture, without
// first copying the part out: the same pixels as part.copy().scaled(target, Qt::IgnoreAspectRatio,
// Qt::FastTransformation). Along each axis the k-th sample takes source position
// (start + k * step) >> 16, with step = 65536 * length / count and start = ceil(step / 2) - 1
// in 16.16 fixed point: the sampling Qt's raster engine uses for both its paint and its
// transform path.
class KuiNearestScaler
{
public:
    // Whether scaledPart gives exactly Qt's picture: an opaque 32-bit source (RGB32), a
    // non-empty part inside it, a non-empty target, and every length below 2^15 (beyond it Qt
    // switches to other arithmetic).
    static bool handles(const QImage& source, const QRect& part, const QSize& target);
    // The resized part (RGB32); a null picture when handles() is false.
    static QImage scaledPart(const QImage& source, const QRect& part, const QSize& target);
    // The source position (0 .. length - 1) of each of count samples over length positions;
    // empty when the rule above would leave the range (handles() is then false).
    static QVector<int> samplePositions(int length, int count);
};

#endif // KUINEARESTSCALER_H
