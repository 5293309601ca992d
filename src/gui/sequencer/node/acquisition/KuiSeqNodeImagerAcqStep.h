#ifndef KUISEQNODEIMAGERACQSTEP_H
#define KUISEQNODEIMAGERACQSTEP_H

#include "KuiSeqNodeImagerAcq.h"

// A stepped hyperspectral cube: the filter is stopped at each wavelength of the plan for one
// snapshot.
class KuiSeqNodeImagerAcqStep : public KuiSeqNodeImagerAcq
{
    Q_OBJECT
public:
    KuiSeqNodeImagerAcqStep(IKuiSequencer* sequencer, const QString& componentName = QString());
    ~KuiSeqNodeImagerAcqStep() override;

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeImagerAcqStep(const KuiSeqNodeImagerAcqStep& other);

    std::unique_ptr<KcImagerAcq> createAcquisition(const QSharedPointer<KcProxyImager>& imager) override;
    QString descriptionFormat() const override;
};

#endif // KUISEQNODEIMAGERACQSTEP_H
