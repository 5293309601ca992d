// What the calibration computations share and do not keep inline.
#include "KcCalibratorSupport.h"

#include "util/KLog.h"

namespace KcCalibratorSupport {

// The pixels of a 16-bit image whose pixel vector covers its size: 0, or 1 (logged).
int calibImagePixels(const KcImage* image, QVector<quint16>& pixels, int* width, int* height)
{
    const auto* image16 = dynamic_cast<const KcImageT<quint16>*>(image);
    if (!image16) {
        KLOG_FAILURE("findRotation : NULL Image");
        return 1;
    }
    *width = image16->getSize().width();
    *height = image16->getSize().height();
    pixels = image16->getData();
    if (*width <= 0 || *height <= 0 || pixels.size() < qint64(*width) * *height) {
        KLOG_FAILURE("findRotation : Invalid image size");
        return 1;
    }
    return 0;
}

} // namespace KcCalibratorSupport
