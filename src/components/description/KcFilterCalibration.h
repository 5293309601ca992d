#ifndef KCFILTERCALIBRATION_H
#define KCFILTERCALIBRATION_H

#include <QDateTime>
#include <QString>
#include <QVector>

// One calibration of a tunable grating: who made it and when, the angle offset (degrees)
// and wavelength factor of its conversion, the focal length of the camera optics
// (micrometres) with its relative change per nanometre, and the slope and curve
// polynomials (ascending powers of the wavelength) of the lines of equal wavelength on
// the camera. A plain value, copied whole.
struct KcFilterCalibration
{
    QString user;
    QDateTime dateTime;
    double temperature = 0.0;
    double offset = 0.0;
    double factor = 1.0;
    double focalLength = 1.0;
    double focalLengthCoef = 0.0;
    QVector<double> slope;
    QVector<double> curve;
};

#endif // KCFILTERCALIBRATION_H
