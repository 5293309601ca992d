/*
 * Supplies the shared imager acquisition node with a KcImagerAcqMhrcStep; apart from that object,
 * the node type and the copy it behaves as its base class does.
 */
#include "KuiSeqNodeMhrcAcqStep.h"

#include "system/imager/KcImagerAcqMhrcStep.h"
#include "system/imager/KcProxyImager.h"

KuiSeqNodeMhrcAcqStep::KuiSeqNodeMhrcAcqStep(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeImagerAcq(sequencer, componentName, KNodeType::MhrcAcqStep)
{
    // Must follow the base constructor, during which a virtual call would not find this class's
    // descriptionFormat().
    updateDescription();
}

KuiSeqNodeMhrcAcqStep::KuiSeqNodeMhrcAcqStep(const KuiSeqNodeMhrcAcqStep& other) : KuiSeqNodeImagerAcq(other) {}

KuiSeqNodeMhrcAcqStep::~KuiSeqNodeMhrcAcqStep() = default;

KuiSeqNode* KuiSeqNodeMhrcAcqStep::clone() const
{
    return new KuiSeqNodeMhrcAcqStep(*this);
}

std::unique_ptr<KcImagerAcq> KuiSeqNodeMhrcAcqStep::createAcquisition(const QSharedPointer<KcProxyImager>& imager)
{
    return std::make_unique<KcImagerAcqMhrcStep>(imager);
}

QString KuiSeqNodeMhrcAcqStep::descriptionFormat() const
{
    return QStringLiteral("%1 HyperSpectral Acquisition");
}
