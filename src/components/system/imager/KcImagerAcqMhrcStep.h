#ifndef KCIMAGERACQMHRCSTEP_H
#define KCIMAGERACQMHRCSTEP_H

#include "KcImagerAcqMhrc.h"

// A hyperspectral cube of an imager with power meter taken one plane at a time: for each plan
// wavelength the camera's exposure time is set when it changes, the filter is waited for, one
// snapshot is requested and, while the camera exposes, the meter reads the power at that
// wavelength; the frame becomes the next plane with that reading. The meter integrates over
// the first plane's exposure time. The plan is taken as given (no gradient extension); in
// automatic filter mode each plane uses the physical filter that covers its wavelength.
class KcImagerAcqMhrcStep : public KcImagerAcqMhrc
{
    Q_OBJECT
public:
    explicit KcImagerAcqMhrcStep(QSharedPointer<KcProxyImager> imager);
    ~KcImagerAcqMhrcStep() override;

    void fillCubeInfo() override;

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    void nextStep() override;
    void finishRun() override;

private:
    // The plane's settings: exposure, filter at its wavelength, snapshot, power reading.
    void acquirePlane(int index);
    // Sends the filter on to the plane after index (the last one included). False after a
    // failure.
    bool moveToNextPlane(int index);

    double m_power = 0.0;
};

#endif // KCIMAGERACQMHRCSTEP_H
