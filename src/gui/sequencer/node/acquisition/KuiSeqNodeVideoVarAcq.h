#ifndef KUISEQNODEVIDEOVARACQ_H
#define KUISEQNODEVIDEOVARACQ_H

#include "KuiSeqNodeCameraAcqBase.h"

#include <QVector>

// Records a number of images of a connected camera, their exposure times running in equal
// steps from "FirstTime" to "LastTime" (seconds, upwards or downwards), into a cube named
// "DataName". Fewer than two images, more than maxImages, or a time that is not a positive
// number of at most maxExposure seconds is refused (state 4) before the camera is touched.
class KuiSeqNodeVideoVarAcq : public KuiSeqNodeCameraAcqBase
{
    Q_OBJECT
public:
    KuiSeqNodeVideoVarAcq(IKuiSequencer* sequencer, const QString& componentName = QString());

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    // The exposure time of each of count images from first to last, in acquisition order.
    static QVector<double> exposureTimes(double first, double last, int count);

    static constexpr int maxImages = 10000;
    static constexpr double maxExposure = 3600.0;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeVideoVarAcq(const KuiSeqNodeVideoVarAcq& other) = default;
};

#endif // KUISEQNODEVIDEOVARACQ_H
