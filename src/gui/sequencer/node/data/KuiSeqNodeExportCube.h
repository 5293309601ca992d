#ifndef KUISEQNODEEXPORTCUBE_H
#define KUISEQNODEEXPORTCUBE_H

#include "KuiSeqNodeExportData.h"

// Writes the data of an open cube window into a folder under the data's name.
class KuiSeqNodeExportCube : public KuiSeqNodeExportData
{
    Q_OBJECT
public:
    explicit KuiSeqNodeExportCube(IKuiSequencer* sequencer);
    ~KuiSeqNodeExportCube() override;

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeExportCube(const KuiSeqNodeExportCube& other);
};

#endif // KUISEQNODEEXPORTCUBE_H
