/*
 * Supplies the shared imager acquisition node with a KcImagerAcqStep and a description text;
 * planning and running the cube are inherited, as this class overrides neither.
 */
#include "KuiSeqNodeImagerAcqStep.h"

#include "system/imager/KcImagerAcqStep.h"
#include "system/imager/KcProxyImager.h"

KuiSeqNodeImagerAcqStep::KuiSeqNodeImagerAcqStep(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeImagerAcq(sequencer, componentName, KNodeType::ImagerAcqStep)
{
    // The base constructor could not reach this class's descriptionFormat() through a virtual
    // call, hence the refresh here.
    updateDescription();
}

KuiSeqNodeImagerAcqStep::KuiSeqNodeImagerAcqStep(const KuiSeqNodeImagerAcqStep& other) : KuiSeqNodeImagerAcq(other) {}

KuiSeqNodeImagerAcqStep::~KuiSeqNodeImagerAcqStep() = default;

KuiSeqNode* KuiSeqNodeImagerAcqStep::clone() const
{
    return new KuiSeqNodeImagerAcqStep(*this);
}

std::unique_ptr<KcImagerAcq> KuiSeqNodeImagerAcqStep::createAcquisition(const QSharedPointer<KcProxyImager>& imager)
{
    return std::make_unique<KcImagerAcqStep>(imager);
}

QString KuiSeqNodeImagerAcqStep::descriptionFormat() const
{
    return QStringLiteral("%1 HyperSpectral Acquisition");
}
