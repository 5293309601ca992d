#ifndef KUISEQNODEIMPORTDATA_H
#define KUISEQNODEIMPORTDATA_H

#include "gui/sequencer/node/KuiSeqNodeDataStep.h"

// Opens a data file ("FolderPath": a cube, image or graph file) into a new data window. The
// import front-end reads the file in its own thread and reports the end to the node. A
// sequence file is refused: it would open a sequence tab and never report back.
class KuiSeqNodeImportData : public KuiSeqNodeDataStep
{
    Q_OBJECT
public:
    explicit KuiSeqNodeImportData(IKuiSequencer* sequencer);
    ~KuiSeqNodeImportData() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    // The text of a refused import: "Cannot import " + path + the reason of the result.
    static QString failureMessage(const QString& path, int result);

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeImportData(const KuiSeqNodeImportData& other);
};

#endif // KUISEQNODEIMPORTDATA_H
