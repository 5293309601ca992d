#ifndef KUIPROCIMGFILEIMPORT_H
#define KUIPROCIMGFILEIMPORT_H

#include "gui/processors/KuiProcFileTransfer.h"

// Reads an image from an HDF5 file in a thread of its own; it opens in a new window under a
// name no open window shows.
class KuiProcImgFileImport : public KuiProcFileTransfer
{
    Q_OBJECT
public:
    KuiProcImgFileImport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, const QString& path,
        int pixelType);

    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCIMGFILEIMPORT_H
