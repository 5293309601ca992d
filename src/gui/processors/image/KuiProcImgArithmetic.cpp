/*
 * Combines an image with a constant or with a second image. start takes the source, asks for the
 * parameters and gives run a worker built for the chosen kind of operand; if a step yields
 * nothing, it returns without a worker.
 */
#include "KuiProcImgArithmetic.h"

#include "processor/cube/KcProcCubeArithmetic.h"

KuiProcImgArithmetic::KuiProcImgArithmetic(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcArithmeticBase(dataMgr, progressExplorer)
{
}

void KuiProcImgArithmetic::start(KuiSeqNode* node)
{
    if (!takeSource(node))
        return;
    KuiArithmeticDialog::Choice choice;
    if (!askParameters(KuiArithmeticDialog::Form::Image, false, &choice))
        return;
    // A constant needs no second window, so it is handled before the operand lookup.
    if (choice.operand == KuiArithmeticDialog::Operand::Constant) {
        run(new KcProcCubeArithmetic(m_source, choice.outputType, choice.operation, choice.constant));
        return;
    }
    if (const KcCubeCPtr operand = takeOperandCube(
            choice.windowId, QStringLiteral("Image Arithmetic failure: ") + choice.entryText + QStringLiteral(" doesn't exist")))
        run(new KcProcCubeArithmetic(m_source, choice.outputType, choice.operation, operand, choice.key));
}
