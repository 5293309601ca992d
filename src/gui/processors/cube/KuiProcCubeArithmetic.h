#ifndef KUIPROCCUBEARITHMETIC_H
#define KUIPROCCUBEARITHMETIC_H

#include "gui/processors/KuiProcArithmeticBase.h"

// Binary Operators on the cube of a cube window: every plane combined with a constant, the
// image of an image window, one curve of a graph window or the matched plane of another
// cube, into a new cube window. start asks for the parameters; the other entries are the
// sequencer's, with the parameters given and no dialog.
class KuiProcCubeArithmetic : public KuiProcArithmeticBase
{
    Q_OBJECT
public:
    KuiProcCubeArithmetic(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

    void start(KuiSeqNode* node) override;

    // The image of window imageId subtracted from every plane, into a float cube.
    void startSubtractImage(int imageId, KuiSeqNode* node);
    void startWithConstant(int operation, double constant, int outputType, KuiSeqNode* node);
    void startWithSpectrum(int operation, int graphId, int curveIndex, int outputType, KuiSeqNode* node);
    // Planes paired with those of the cube of window windowId by the key ("Index",
    // "Wavelength", "TimeExposure").
    void startWithData(int operation, int windowId, const QString& key, int outputType, KuiSeqNode* node);

private:
    void startWithChosenSpectrum(const KuiArithmeticDialog::Choice& choice);
};

#endif // KUIPROCCUBEARITHMETIC_H
