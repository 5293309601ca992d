#ifndef KCIMAGERACQMHRCNOSTEP_H
#define KCIMAGERACQMHRCNOSTEP_H

#include "KcImagerAcqMhrc.h"

// A hyperspectral cube of an imager with power meter taken in one sweep: the camera runs in
// video at its own exposure time, the filter follows a trajectory of band edges (one per
// frame, in the plan's direction) with the controller's trigger on, and each frame is paired
// with one power reading taken at the edge that ends it. The trajectory has the plan's count
// + 3 points: two run-up edges whose frames are not stored, then one edge per plane end. When
// the frame period is longer than the exposure, the trajectory is shifted by the exposure
// shift so that each exposure is centred on its plane's wavelength. At most kWindow points
// are queued in the filter's controller ahead of the frames.
class KcImagerAcqMhrcNoStep : public KcImagerAcqMhrc
{
    Q_OBJECT
public:
    explicit KcImagerAcqMhrcNoStep(QSharedPointer<KcProxyImager> imager);
    ~KcImagerAcqMhrcNoStep() override;

    void fillCubeInfo() override;

    // The run's figures (valid once it has started).
    double framePeriod() const { return m_framePeriod; }
    double exposureShift() const { return m_exposureShift; }
    double signedStep() const { return m_signedStep; }
    QList<double> trajectory() const { return workingWavelengths; }

    static constexpr int kWindow = 17;

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    // Keeps kWindow points queued: the point kWindow ahead of the frame count, then one extra
    // edge past the last.
    void nextStep() override;
    void finishRun() override;

private:
    // Frame period, exposure, signed step, exposure shift and the trajectory. False after
    // failure.
    bool prepareTrajectory();
    // Meter, filter at the start point, trajectory with trigger, the wait, video. False after
    // failure.
    bool startDevices();
    // The angle of the trajectory at frame k (read twice at the first frame).
    bool readTrajectoryAngle(int k, double& angle);

    QString m_firstFilter;
    double m_framePeriod = 0.0;
    double m_exposureTime = 0.0;
    double m_signedStep = 0.0;
    double m_exposureShift = 0.0;
};

#endif // KCIMAGERACQMHRCNOSTEP_H
