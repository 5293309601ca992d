#ifndef KUIPROCIMGARITHMETIC_H
#define KUIPROCIMGARITHMETIC_H

#include "gui/processors/KuiProcArithmeticBase.h"

// Binary Operators on the image of an image window: every pixel combined with a constant or
// with the pixel of another image window's image, into a new image window.
class KuiProcImgArithmetic : public KuiProcArithmeticBase
{
    Q_OBJECT
public:
    KuiProcImgArithmetic(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCIMGARITHMETIC_H
