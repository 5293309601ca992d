/*
 * Export step for cubes: reference type 0 with the formats h5 and fits; the description, the
 * checks and the run come from KuiSeqNodeExportData.
 */
#include "KuiSeqNodeExportCube.h"

KuiSeqNodeExportCube::KuiSeqNodeExportCube(IKuiSequencer* sequencer)
    : KuiSeqNodeExportData(sequencer, KNodeType::ExportCube, 0, {QStringLiteral("h5"), QStringLiteral("fits")})
{
}

KuiSeqNodeExportCube::KuiSeqNodeExportCube(const KuiSeqNodeExportCube& other) : KuiSeqNodeExportData(other)
{
    readyAfterCopy();
}

KuiSeqNodeExportCube::~KuiSeqNodeExportCube() = default;

KuiSeqNode* KuiSeqNodeExportCube::clone() const
{
    return new KuiSeqNodeExportCube(*this);
}
