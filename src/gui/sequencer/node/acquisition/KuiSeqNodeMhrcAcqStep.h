#ifndef KUISEQNODEMHRCACQSTEP_H
#define KUISEQNODEMHRCACQSTEP_H

#include "KuiSeqNodeImagerAcq.h"

// A stepped hyperspectral cube of an imager with power meter: one snapshot and one power reading
// per wavelength of the plan.
// A plain imager gives the acquisition no power meter, and the run fails with its message.
class KuiSeqNodeMhrcAcqStep : public KuiSeqNodeImagerAcq
{
    Q_OBJECT
public:
    KuiSeqNodeMhrcAcqStep(IKuiSequencer* sequencer, const QString& componentName = QString());
    ~KuiSeqNodeMhrcAcqStep() override;

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeMhrcAcqStep(const KuiSeqNodeMhrcAcqStep& other);

    std::unique_ptr<KcImagerAcq> createAcquisition(const QSharedPointer<KcProxyImager>& imager) override;
    QString descriptionFormat() const override;
};

#endif // KUISEQNODEMHRCACQSTEP_H
