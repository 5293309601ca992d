#ifndef KCPROCUTILITIES_H
#define KCPROCUTILITIES_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QPoint>
#include <QSharedPointer>
#include <QString>
#include <QVector>


// Calibration of one grating, read from the cube metadata under "Grating/<id>/".
// Coefficient lists are polynomials in ascending order (c0 + c1 t + ...).
struct KcGratingParameters
{
    double minWavelength = -1.0;
    double maxWavelength = -1.0;
    double period = -1.0;
    double stageOffset = 0.0;
    double offset = 0.0;
    double factor = 1.0;
    double focalLengthUm = -1.0;
    double focalLengthCoef = 0.0;
    bool beamSideLeft = true;
    QVector<double> braggCoefficients; // angle (degrees) -> wavelength
    QVector<double> slopeCoefficients; // wavelength -> line slope
    QVector<double> curveCoefficients; // wavelength -> line curvature
};

// Camera geometry read from "Camera/..." metadata; the defaults are what callers start from,
// since getCameraGeometry writes only the fields it reads.
struct KcCameraGeometry
{
    double pixelSizeNm = -1.0;
    int binningX = 1;
    int binningY = 1;
    int captorWidth = -1;
    int captorHeight = -1;
    int roiStartX = 0;
    int roiStartY = 0;
    int gradientOrientation = 0; // degrees: 0, 90, 180 or 270
};

// Wavelength seen at column x, row y of image imageIndex: from the grating calibration
// when the image carries a "GratingID", else from the camera axis named "Wavelength".
// The wavelength is written only on success.
KError computeWavelength(const KcCube* cube, int imageIndex, double x, double y, double* wavelength);
KError computeTransmissionWavelength(const KcCube* cube, int imageIndex, double x, double y, double* wavelength);
KError computeReflexionWavelength(const KcCube* cube, int imageIndex, double x, double y, double* wavelength);
KError computeAxisWavelength(const KcCube* cube, int imageIndex, double x, double y, double* wavelength);

// Calibration of the grating of image imageIndex; fields are filled as they are read.
KError getGratingParameters(const KcCube* cube, int imageIndex, KcGratingParameters* parameters);

// Camera geometry of a cube or image; fields are filled as they are read.
KError getCameraGeometry(const KcData* data, KcCameraGeometry* geometry);

// Index of the first image whose per-image values of keys are nearest to values, compared
// key by key (first key first). *index is written only when a later image than image 0
// is strictly nearer: callers set it to 0 before the call.
KError findNearestImage(const KcCube* cube, const QVector<QString>& keys, const QVector<double>& values,
                        int* index);

// Replaces the pixel at position by the median (upper middle for an even count) of its
// neighbours inside the image.
KError fixBadPixel(KcImage* image, const QPoint& position);
// The same on every image of a copy of the cube; *out is set to the new cube at once.
KError fixBadPixel(const KcCube* cube, int column, int row, KcCubePtr* out);

#endif // KCPROCUTILITIES_H
