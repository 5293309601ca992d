#ifndef KCSPECTROMETERXYACQMULTIPOINT_H
#define KCSPECTROMETERXYACQMULTIPOINT_H

#include "KcSpectrometerXYAcqMultipointBase.h"

// The multipoint map taken on the fly: the spectrometer camera runs in video mode on the
// external trigger, the galvanometer scans a trajectory streamed into its point buffer (kept
// filled as far ahead of the frames as it holds). The first frame comes before the first
// position and is dropped: nx x ny + 1 frames in all; progress rises to 0.5. The preview is
// asked for once the scan runs; frames keep coming meanwhile. At the end the camera is back on
// its internal trigger.
class KcSpectrometerXYAcqMultipoint : public KcSpectrometerXYAcqMultipointBase
{
    Q_OBJECT
public:
    KcSpectrometerXYAcqMultipoint(QSharedPointer<KcProxySpectrometerXY> system, const QString& name,
                                  const QRectF& area, const QSize& grid, QSharedPointer<const KcCube> dark);
    ~KcSpectrometerXYAcqMultipoint() override;

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    void continueRun() override;
    void endRun() override;
};

#endif // KCSPECTROMETERXYACQMULTIPOINT_H
