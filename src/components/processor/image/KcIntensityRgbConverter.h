#ifndef KCINTENSITYRGBCONVERTER_H
#define KCINTENSITYRGBCONVERTER_H

#include "data/KcCube.h"

#include <QImage>
#include <QRgb>
#include <QVector>

// The two process-wide colour tables (alpha 255 everywhere): Gray has 256 entries,
// Jet 1024 (dark blue, blue, cyan, yellow, red, dark red).
QVector<QRgb> makeGrayColorTable();
QVector<QRgb> makeJetColorTable();
// The tables themselves, built once.
const QVector<QRgb>& grayColorTable();
const QVector<QRgb>& jetColorTable();

// Turns the pixel values of one image into a 32-bit RGB picture through a colour map,
// between absolute bounds or relative bounds found from the data (per image, or once
// for a whole cube).
class KcIntensityRgbConverter
{
public:
    enum ColorMap { Gray = 0, Jet = 1 };

    virtual ~KcIntensityRgbConverter();

    // Each converts width x height values (row order) into target, which is reused when it
    // already has that size and the RGB32 format; lower and upper (may be null) receive
    // the bounds the conversion used.
    virtual void convert(const QVector<double>& values, int width, int height, QImage& target, float* lower,
                         float* upper) = 0;
    virtual void convert(const QVector<float>& values, int width, int height, QImage& target, float* lower,
                         float* upper) = 0;
    virtual void convert(const QVector<int>& values, int width, int height, QImage& target, int* lower,
                         int* upper) = 0;
    virtual void convert(const QVector<unsigned short>& values, int width, int height, QImage& target,
                         int* lower, int* upper) = 0;

    virtual void setColorMap(int id) = 0;
    virtual int getColorMap() const = 0;
    // Accepts fractions from 0.01 to 0.9999 and switches to relative scaling.
    virtual void setRelativeScale(double fraction) = 0;
    // A cube of two or more images makes the relative bounds cover the whole cube;
    // null or a smaller cube returns to per-image bounds.
    virtual void setCubeScope(KcCubeCPtr cube) = 0;
    virtual void setAbsoluteScale(float a, float b) = 0;
    virtual void setAbsoluteScale(int a, int b) = 0;
};

#endif // KCINTENSITYRGBCONVERTER_H
