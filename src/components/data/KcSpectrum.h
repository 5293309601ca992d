#ifndef KCSPECTRUM_H
#define KCSPECTRUM_H

#include "data/KcData.h"

#include <QMetaType>
#include <QPoint>
#include <QPointF>
#include <QVector>

// One curve: a list of (x, y) points with the data-level metadata of KcData, and where in a
// cube it was taken from (plane index, source pixel, source pixels of a selection).
// Spectra are built by one thread and then only read, through KcSpectrumCPtr.
class KcSpectrum : public KcData
{
public:
    KcSpectrum();
    explicit KcSpectrum(const QVector<QPointF>& points);
    // Takes the path, name, extension, metadata, points and plane index; the source pixel
    // and the source pixels are not copied (position (0, 0), no pixels).
    KcSpectrum(const KcSpectrum& other);
    // Assignment would have to choose between the two copy rules; not offered.
    KcSpectrum& operator=(const KcSpectrum& other) = delete;
    ~KcSpectrum() override;

    // A new spectrum made by the copy constructor; the caller owns it.
    KcSpectrum* clone() const override;
    // Always 3 (64-bit float).
    int getDataType() const override;
    // Takes the other spectrum's metadata map and points; everything else stays.
    virtual void copyFrom(const KcSpectrum& other);

    QVector<QPointF> getPoints() const { return points; }
    void setPoints(const QVector<QPointF>& newPoints) { points = newPoints; }
    bool isEmpty() const { return points.isEmpty(); }

    // Plane of the cube the curve was taken from; -1 when it was not taken from a plane.
    int getImageIndex() const { return imageIndex; }
    void setImageIndex(int index) { imageIndex = index; }

    // Source pixel: a pixel spectrum's pixel; a row profile uses y, a column profile x.
    QPoint getPosition() const { return position; }
    void setPosition(int x, int y) { position = QPoint(x, y); }

    // Pixels a selection spectrum or profile was computed from.
    QVector<QPoint> getSourcePixels() const { return sourcePixels; }
    void setSourcePixels(const QVector<QPoint>& pixels) { sourcePixels = pixels; }

private:
    QVector<QPointF> points;
    int imageIndex = -1;
    QPoint position{0, 0};
    QVector<QPoint> sourcePixels;
};

Q_DECLARE_METATYPE(KcSpectrumCPtr)
Q_DECLARE_METATYPE(KcSpectrumPtr)

#endif // KCSPECTRUM_H
