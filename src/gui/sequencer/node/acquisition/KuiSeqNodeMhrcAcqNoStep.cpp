/*
 * Supplies the shared imager acquisition node with a KcImagerAcqMhrcNoStep and its own description
 * text; planning, wiring and ending the run are inherited.
 */
#include "KuiSeqNodeMhrcAcqNoStep.h"

#include "system/imager/KcImagerAcqMhrcNoStep.h"
#include "system/imager/KcProxyImager.h"

KuiSeqNodeMhrcAcqNoStep::KuiSeqNodeMhrcAcqNoStep(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeImagerAcq(sequencer, componentName, KNodeType::MhrcAcqNoStep)
{
    // Called here because descriptionFormat() resolves to this class only after the base
    // constructor has finished.
    updateDescription();
}

KuiSeqNodeMhrcAcqNoStep::KuiSeqNodeMhrcAcqNoStep(const KuiSeqNodeMhrcAcqNoStep& other) : KuiSeqNodeImagerAcq(other) {}

KuiSeqNodeMhrcAcqNoStep::~KuiSeqNodeMhrcAcqNoStep() = default;

KuiSeqNode* KuiSeqNodeMhrcAcqNoStep::clone() const
{
    return new KuiSeqNodeMhrcAcqNoStep(*this);
}

std::unique_ptr<KcImagerAcq> KuiSeqNodeMhrcAcqNoStep::createAcquisition(const QSharedPointer<KcProxyImager>& imager)
{
    // Any imager is accepted at this point; a missing power meter shows only in the run.
    return std::make_unique<KcImagerAcqMhrcNoStep>(imager);
}

QString KuiSeqNodeMhrcAcqNoStep::descriptionFormat() const
{
    return QStringLiteral("%1 Fast HyperSpectral Acquisition");
}
