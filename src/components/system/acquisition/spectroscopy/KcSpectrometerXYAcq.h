#ifndef KCSPECTROMETERXYACQ_H
#define KCSPECTROMETERXYACQ_H

#include "KcSpectrometerXYAcqBase.h"

// The XY-spectrometer map taken on the fly: the camera runs in video mode and each frame
// triggers the galvanometer's next point. The trajectory is streamed into the galvanometer's
// point buffer, which is kept filled as far ahead of the frames as it holds, so a grid larger
// than the buffer needs no more room. The first frame comes before the first point and is
// dropped: nx x ny + 1 frames in all. Progress rises to 0.5; the conversion at the end
// ("XY Spectrometer Acquisition") reports none.
class KcSpectrometerXYAcq : public KcSpectrometerXYAcqBase
{
    Q_OBJECT
public:
    KcSpectrometerXYAcq(QSharedPointer<KcProxySpectrometerXY> system, const QString& name, double step,
                        const QSize& grid);
    ~KcSpectrometerXYAcq() override;

    // Pause between two questions to a busy camera (instrument clock).
    static constexpr int kIdlePollMs = 50;

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    void endRun() override;

};

#endif // KCSPECTROMETERXYACQ_H
