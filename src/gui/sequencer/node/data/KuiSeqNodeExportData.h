#ifndef KUISEQNODEEXPORTDATA_H
#define KUISEQNODEEXPORTDATA_H

#include "gui/sequencer/node/KuiSeqNodeDataStep.h"

// Common base of the export steps: writes the data of a cube, image or graph window
// ("DataToExport") into a folder ("FolderPath") under the data's own name, in a file format
// ("DataType") of the kind's list. The export front-end writes in its own thread and reports
// the end to the node. Only a format of the kind's list is written: a file type read from a
// sequence file is never taken as part of a path.
class KuiSeqNodeExportData : public KuiSeqNodeDataStep
{
    Q_OBJECT
public:
    ~KuiSeqNodeExportData() override;

    void updateDescription() override;
    bool hasRequiredProperties() const override;

    int getRefType() const { return m_refType; }
    QStringList getFormats() const { return m_formats; }

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    // refType: the data reference's type (0 cube, 1 image, 2 graph); formats: the file
    // extensions offered, in ascending order of their format code.
    KuiSeqNodeExportData(IKuiSequencer* sequencer, t_NodeType type, int refType, const QStringList& formats);
    KuiSeqNodeExportData(const KuiSeqNodeExportData& other);

private:
    int m_refType;
    QStringList m_formats;
};

#endif // KUISEQNODEEXPORTDATA_H
