#ifndef KCSPECTROMETERXYACQSTEP_H
#define KCSPECTROMETERXYACQSTEP_H

#include "KcSpectrometerXYAcqBase.h"

// The XY-spectrometer map taken point by point: the galvanometer goes to a grid point, the camera
// takes one snapshot, and while the image is stored the galvanometer moves on to the next point.
// Every stored image requests the next one; the last one ends the run with the spectra cube
// ("XY Spectrometer Acquisition Step").
class KcSpectrometerXYAcqStep : public KcSpectrometerXYAcqBase
{
    Q_OBJECT
public:
    KcSpectrometerXYAcqStep(QSharedPointer<KcProxySpectrometerXY> system, const QString& name, double step,
                            const QSize& grid);
    ~KcSpectrometerXYAcqStep() override;

    // Pause between two questions to a busy camera (instrument clock).
    static constexpr int kIdlePollMs = 5;

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    void endRun() override;

private:
    bool prepareAcquisition();
    bool moveToFirstPosition();
    void nextStep();
    // A snapshot once the camera is idle; the run fails when it is refused or the wait runs out.
    void requestImage();
    void moveToNextPosition();

    double m_savedExposure = 0.0;
    int m_stepIndex = 0;
    double m_exposureDone = 0.0;
    double m_exposureTotal = 0.0;
};

#endif // KCSPECTROMETERXYACQSTEP_H
