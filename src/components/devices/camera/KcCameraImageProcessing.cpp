/*
 * Checks a raw frame against the region, binning and rotation that came with it. A mismatch is
 * answered by sigNewImage with a failure and an empty frame. Without averaging, the turned frame
 * goes out the same way; with averaging, nothing is emitted and only the member buffer is sized.
 */
#include "KcCameraImageProcessing.h"

#include "processor/image/KImageRotate.h"
#include "util/KLog.h"

KcCameraImageProcessing::KcCameraImageProcessing(QObject* parent) : QObject(parent)
{
}

KcCameraImageProcessing::~KcCameraImageProcessing() = default;

void KcCameraImageProcessing::execute(const QVector<KCamData>& image, const ImageInfo& imageInfo,
                                      const AveragingInfo& averageInfo, const TransformationInfo& transformInfo)
{
    const int rotation = transformInfo.rotation;
    const bool known = rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
    const QSize binning = imageInfo.binning;
    int width = imageInfo.roi.width();
    int height = imageInfo.roi.height();
    bool valid = known && binning.width() > 0 && binning.height() > 0;
    // Testing valid first keeps a zero binning from reaching the division, which drops partial
    // bins: 1025 pixels at binning 2 expect 512.
    if (valid && binning != QSize(1, 1)) {
        width /= binning.width();
        height /= binning.height();
    }
    if (rotation == 90 || rotation == 270)
        std::swap(width, height);
    const QSize size = imageInfo.imageSize;
    // Widened before multiplying, since the product of two int sizes can exceed 32 bits.
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    valid = valid && width > 0 && height > 0 && size == QSize(width, height) && pixels == image.size();
    if (!valid) {
        if (!known)
            KLOG_FAILURE(QString("Camera frame : unknown rotation %1").arg(rotation));
        emit sigNewImage(KErr::Failure, QVector<KCamData>(), QSize(-1, -1));
        return;
    }
    if (averageInfo.count == 0) {
        QVector<KCamData> turned(image.size());
        int outWidth = 0;
        int outHeight = 0;
        transformImageBuffer<KCamData>(image.constData(), size.width(), size.height(), turned.data(), outWidth,
                                       outHeight, rotation, transformInfo.verticalFlip);
        emit sigNewImage(KErr::Ok, turned, QSize(outWidth, outHeight));
        return;
    }
    // Replaced by zeros only when the pixel count changes; a frame of equal count leaves the
    // contents untouched.
    if (m_averagingBuffer.size() != image.size())
        m_averagingBuffer = QVector<KCamData>(image.size(), 0);
}
