#ifndef KCIMAGERACQNOSTEP_H
#define KCIMAGERACQNOSTEP_H

#include "KcImagerAcq.h"

// A hyperspectral cube taken in one continuous sweep: the camera runs in video with the frame
// period as exposure time, the filter follows a trajectory of band edges, one per frame, with
// the controller's trajectory trigger on, and each frame becomes one plane whose wavelength is
// the middle of the band swept during it. The sweep follows the plan's direction (upward, or
// downward when the plan's last wavelength is below its first). The trajectory is loaded at
// most kWindow points ahead of the frames and refilled one point per frame. The first two
// frames, taken over two lead-in steps before the first band, are not stored.
class KcImagerAcqNoStep : public KcImagerAcq
{
    Q_OBJECT
public:
    explicit KcImagerAcqNoStep(QSharedPointer<KcProxyImager> imager);
    ~KcImagerAcqNoStep() override;

    void fillCubeInfo() override;
    double framePeriod() const { return m_framePeriod; }

    // Trajectory points loaded ahead of the frames.
    static constexpr int kWindow = 17;
    // Steps swept before the first band, whose frames are not stored.
    static constexpr int kLeadIn = 2;

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    void nextStep() override;
    void endRun() override;

private:
    double m_framePeriod = 0.0;
    // The step in the sweep's direction: negative for a downward plan.
    double m_signedStep = 0.0;
};

#endif // KCIMAGERACQNOSTEP_H
