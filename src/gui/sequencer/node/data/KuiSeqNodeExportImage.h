#ifndef KUISEQNODEEXPORTIMAGE_H
#define KUISEQNODEEXPORTIMAGE_H

#include "KuiSeqNodeExportData.h"

// Writes the data of an open image window into a folder under the data's name.
class KuiSeqNodeExportImage : public KuiSeqNodeExportData
{
    Q_OBJECT
public:
    explicit KuiSeqNodeExportImage(IKuiSequencer* sequencer);
    ~KuiSeqNodeExportImage() override;

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeExportImage(const KuiSeqNodeExportImage& other);
};

#endif // KUISEQNODEEXPORTIMAGE_H
