#ifndef KCCAMERAFLATFIELD_H
#define KCCAMERAFLATFIELD_H

#include <QSize>
#include <QVector>

// One flat field a camera can be loaded with: per-pixel gain and offset and the bad-pixel
// map, each width x height values in row order. A flat field of no size (the "None" entry)
// stands for no correction.
class KcCameraFlatField
{
public:
    KcCameraFlatField() = default;

    QVector<float>& gain() { return m_gain; }
    const QVector<float>& gain() const { return m_gain; }
    QVector<float>& offset() { return m_offset; }
    const QVector<float>& offset() const { return m_offset; }
    QVector<int>& badPixels() { return m_badPixels; }
    const QVector<int>& badPixels() const { return m_badPixels; }
    QSize size() const { return m_size; }
    void setSize(const QSize& size) { m_size = size; }

    // Width and height both at least 1.
    bool isLoadable() const { return m_size.width() >= 1 && m_size.height() >= 1; }
    // Every map holds exactly one value per pixel of the given detector, and the flat field
    // was made for that detector.
    bool fitsSensor(const QSize& sensor) const;
    // The first pixel (linear index) whose gain or offset is not a finite number; -1 when
    // there is none. A camera multiplies by the gain and adds the offset: one NaN or infinity
    // turns its pixel into 0 or garbage.
    int firstNonFinitePixel() const;

private:
    QVector<float> m_gain;
    QVector<float> m_offset;
    QVector<int> m_badPixels;
    QSize m_size{-1, -1};
};

#endif // KCCAMERAFLATFIELD_H
