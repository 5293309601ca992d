#ifndef KUISEQNODEMHRCACQNOSTEP_H
#define KUISEQNODEMHRCACQNOSTEP_H

#include "KuiSeqNodeImagerAcq.h"

// A swept hyperspectral cube of an imager with power meter: the camera runs while the filter sweeps
// the plan, one power reading per frame.
// A plain imager gives the acquisition no power meter, and the run fails with its message.
class KuiSeqNodeMhrcAcqNoStep : public KuiSeqNodeImagerAcq
{
    Q_OBJECT
public:
    KuiSeqNodeMhrcAcqNoStep(IKuiSequencer* sequencer, const QString& componentName = QString());
    ~KuiSeqNodeMhrcAcqNoStep() override;

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeMhrcAcqNoStep(const KuiSeqNodeMhrcAcqNoStep& other);

    std::unique_ptr<KcImagerAcq> createAcquisition(const QSharedPointer<KcProxyImager>& imager) override;
    QString descriptionFormat() const override;
};

#endif // KUISEQNODEMHRCACQNOSTEP_H
