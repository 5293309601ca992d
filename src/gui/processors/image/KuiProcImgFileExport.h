#ifndef KUIPROCIMGFILEEXPORT_H
#define KUIPROCIMGFILEEXPORT_H

#include "gui/processors/KuiProcFileTransfer.h"

// Writes the picture a data window shows (the colour-mapped rendering, not the pixel data)
// to a JPEG, PNG, TIFF or BMP file in a thread of its own. No window changes.
class KuiProcImgFileExport : public KuiProcFileTransfer
{
    Q_OBJECT
public:
    KuiProcImgFileExport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCIMGFILEEXPORT_H
