#ifndef KCFLATFIELDFILEHANDLER_H
#define KCFLATFIELDFILEHANDLER_H

#include <QString>
#include <QVector>

// Reading and writing a camera's flat-field correction as a raw ".bin" file:
// N gains (float), N offsets (float) and N replacement indices (int32), little-endian,
// no header. A corrected value is gain * value + offset; the replacement index names
// the pixel whose value stands in for this one (its own index when it is good).
//
// The functions return 0 on success and 1 on failure (the camera proxies turn 1 into -1);
// every failure is logged. Note the argument order: offset before gain, while the file
// stores the gain first.

// One exposure-dependent coefficient pair of the factory layout: value = slope * t + intercept.
struct KcFlatFieldCoefficient
{
    float slope = 0.0f;
    float intercept = 0.0f;
};

// Writes the three vectors, which must have one length, through a temporary file that
// replaces the target only when everything was written.
int exportFlatField(const QString& path, const QVector<float>& offset, const QVector<float>& gain,
                    const QVector<int>& badPixel);

// Reads a 12-byte-per-pixel file of exactly pixelCount pixels (up to 11 trailing bytes
// are ignored). Every replacement index must name a pixel of the detector. The outputs
// change only on success.
int importFlatField(const QString& path, int pixelCount, QVector<float>& offset, QVector<float>& gain,
                    QVector<int>& badPixel);

// Reads the read-only factory layout (20 bytes per pixel): gain coefficient pairs,
// offset coefficient pairs, then the replacement indices. Same rules as importFlatField.
int importFactoryFlatField(const QString& path, int pixelCount, QVector<KcFlatFieldCoefficient>& offset,
                           QVector<KcFlatFieldCoefficient>& gain, QVector<int>& badPixel);

#endif // KCFLATFIELDFILEHANDLER_H
