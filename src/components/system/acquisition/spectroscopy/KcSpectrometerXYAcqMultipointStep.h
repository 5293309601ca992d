#ifndef KCSPECTROMETERXYACQMULTIPOINTSTEP_H
#define KCSPECTROMETERXYACQMULTIPOINTSTEP_H

#include "KcSpectrometerXYAcqMultipointBase.h"

// The multipoint map taken position by position: the galvanometer moves the pattern to a grid
// position, the camera (on its internal trigger) takes one snapshot, and each stored image
// leads to the next move. Image i belongs to grid position i; progress rises to 0.5. The
// preview is taken before the first move.
class KcSpectrometerXYAcqMultipointStep : public KcSpectrometerXYAcqMultipointBase
{
    Q_OBJECT
public:
    KcSpectrometerXYAcqMultipointStep(QSharedPointer<KcProxySpectrometerXY> system, const QString& name,
                                      const QRectF& area, const QSize& grid, QSharedPointer<const KcCube> dark);
    ~KcSpectrometerXYAcqMultipointStep() override;

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    void continueRun() override;
    void endRun() override;

private:
    void nextStep();
};

#endif // KCSPECTROMETERXYACQMULTIPOINTSTEP_H
