/*
 * Supplies what sets the fast kind of imager node apart, its acquisition type and its description
 * format; entries, checks, plan and run come from the base class.
 */
#include "KuiSeqNodeImagerAcqNoStep.h"

#include "system/imager/KcImagerAcqNoStep.h"
#include "system/imager/KcProxyImager.h"

KuiSeqNodeImagerAcqNoStep::KuiSeqNodeImagerAcqNoStep(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeImagerAcq(sequencer, componentName, KNodeType::ImagerAcqNoStep)
{
    // Must be called here: descriptionFormat is pure virtual in the base and reaches this class's
    // version only once this constructor is running.
    updateDescription();
}

KuiSeqNodeImagerAcqNoStep::KuiSeqNodeImagerAcqNoStep(const KuiSeqNodeImagerAcqNoStep& other)
    : KuiSeqNodeImagerAcq(other)
{
}

KuiSeqNodeImagerAcqNoStep::~KuiSeqNodeImagerAcqNoStep() = default;

KuiSeqNode* KuiSeqNodeImagerAcqNoStep::clone() const
{
    return new KuiSeqNodeImagerAcqNoStep(*this);
}

std::unique_ptr<KcImagerAcq>
KuiSeqNodeImagerAcqNoStep::createAcquisition(const QSharedPointer<KcProxyImager>& imager)
{
    return std::make_unique<KcImagerAcqNoStep>(imager);
}

QString KuiSeqNodeImagerAcqNoStep::descriptionFormat() const
{
    return QStringLiteral("%1 Fast HyperSpectral Acquisition");
}
