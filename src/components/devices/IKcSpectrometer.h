#ifndef IKCSPECTROMETER_H
#define IKCSPECTROMETER_H

#include "IKcSpectrograph.h"

// A spectrograph with cameras at its exit ports; the diverter decides which camera gets the
// light.
class IKcSpectrometer : public IKcSpectrograph
{
public:
    // Name of the camera that receives the light (the current diverter's name); 0 on success.
    virtual int getCurrentCameraName(QString& name) = 0;
    // Centre wavelengths (nm) of acquisitions that cover start..end edge to edge.
    virtual int getAcquisitionList(double start, double end, QList<double>& centres) = 0;
    // Gives every camera the wavelength axis of the spectrograph's current position, for
    // callers that moved the spectrograph itself; 0 on success.
    virtual int updateCameraAxes() { return 0; }
};

#endif // IKCSPECTROMETER_H
