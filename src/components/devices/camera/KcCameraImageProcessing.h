#ifndef KCCAMERAIMAGEPROCESSING_H
#define KCCAMERAIMAGEPROCESSING_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QVector>

// What the camera tells its processing object about a raw frame.
struct ImageInfo
{
    QRect roi;       // the camera's region of interest
    QSize binning;   // the current binning
    QSize imageSize; // the frame as the implementation delivered it
};

struct AveragingInfo
{
    int count = 0;       // the averaging count when averaging is on, else 0
    int accumulated = 0; // the camera's accumulated-frame counter
};

struct TransformationInfo
{
    int rotation = 0; // 0, 90, 180 or 270
    bool verticalFlip = false;
};

// The frame processing a plug-in may run outside the camera (in a thread of its own): the
// camera emits sigRequestImageProcessing on it for each raw frame, it answers sigNewImage.
// The plug-in that creates it owns it, its thread and the connections of its signals.
// Without averaging, a frame matching the region and binning is turned, flipped and emitted;
// with averaging, only the buffer is prepared and the plug-in produces the averaged frames.
class KcCameraImageProcessing : public QObject
{
    Q_OBJECT

public:
    explicit KcCameraImageProcessing(QObject* parent = nullptr);
    ~KcCameraImageProcessing() override;

    // The averaging buffer, sized to the last accepted averaged frame.
    const QVector<KCamData>& averagingBuffer() const { return m_averagingBuffer; }

signals:
    void sigNewImage(KError errorCode, QVector<KCamData> image, QSize imageSize);
    void sigRequestImageProcessing(QVector<KCamData> image, ImageInfo imageInfo, AveragingInfo averageInfo,
                                   TransformationInfo transformInfo);

private slots:
    // Reached through sigRequestImageProcessing (connected by the owner, directly).
    void execute(const QVector<KCamData>& image, const ImageInfo& imageInfo, const AveragingInfo& averageInfo,
                 const TransformationInfo& transformInfo);

private:
    QVector<KCamData> m_averagingBuffer;
};

#endif // KCCAMERAIMAGEPROCESSING_H
