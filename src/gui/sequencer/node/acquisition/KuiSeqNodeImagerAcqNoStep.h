#ifndef KUISEQNODEIMAGERACQNOSTEP_H
#define KUISEQNODEIMAGERACQNOSTEP_H

#include "KuiSeqNodeImagerAcq.h"

// A fast hyperspectral cube: the filter sweeps the plan while the camera records video, one
// plane per frame.
class KuiSeqNodeImagerAcqNoStep : public KuiSeqNodeImagerAcq
{
    Q_OBJECT
public:
    KuiSeqNodeImagerAcqNoStep(IKuiSequencer* sequencer, const QString& componentName = QString());
    ~KuiSeqNodeImagerAcqNoStep() override;

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeImagerAcqNoStep(const KuiSeqNodeImagerAcqNoStep& other);

    std::unique_ptr<KcImagerAcq> createAcquisition(const QSharedPointer<KcProxyImager>& imager) override;
    QString descriptionFormat() const override;
};

#endif // KUISEQNODEIMAGERACQNOSTEP_H
