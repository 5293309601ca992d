#ifndef KCIMAGERACQSTEP_H
#define KCIMAGERACQSTEP_H

#include "KcImagerAcq.h"

// A hyperspectral cube taken one plane at a time: for each working wavelength the camera's
// exposure time is set when it changes, the filter is waited for, one snapshot is requested
// and its frame becomes the next plane, labelled with the wavelength it was taken at. When a
// frame arrives the filter is first sent on to the next wavelength, then the frame is stored.
// With a filter that reports a Raman laser wavelength the cube is a Raman acquisition and
// every plane carries its wavenumber too.
class KcImagerAcqStep : public KcImagerAcq
{
    Q_OBJECT
public:
    explicit KcImagerAcqStep(QSharedPointer<KcProxyImager> imager);
    ~KcImagerAcqStep() override;

    void fillCubeInfo() override;

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    void nextStep() override;
    void endRun() override;
};

#endif // KCIMAGERACQSTEP_H
