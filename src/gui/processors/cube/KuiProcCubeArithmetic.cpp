/*
 * Starts the arithmetic on a cube, with the operand coming from the dialog or from the sequencer's
 * parameters. Each entry first takes the source cube, then resolves its operand, and only then
 * creates a processor and passes it to run. Operands named by window id are looked up at that
 * moment, so a window that is gone ends in a failure text instead of a run. The dialog path and
 * the parameter paths differ mainly in how they word and sort these failures.
 */
#include "KuiProcCubeArithmetic.h"

#include "data/KcSpectrum.h"
#include "gui/processors/KuiSpectrumOperands.h"
#include "processor/cube/KcProcCubeArithmetic.h"
#include "util/KAppOptions.h"

namespace {

const QString failurePrefix = QStringLiteral("Cube Arithmetic failure: ");

} // namespace

KuiProcCubeArithmetic::KuiProcCubeArithmetic(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcArithmeticBase(dataMgr, progressExplorer)
{
}

void KuiProcCubeArithmetic::start(KuiSeqNode* node)
{
    if (!takeSource(node))
        return;
    KuiArithmeticDialog::Choice choice;
    if (!askParameters(KuiArithmeticDialog::Form::Cube, isHiddenFeaturesRunLevel(), &choice))
        return;

    using Operand = KuiArithmeticDialog::Operand;
    // Every case returns by itself. A new Operand value needs its own case here, or start would
    // end with neither a run nor a reported failure.
    switch (choice.operand) {
    case Operand::Constant:
        run(new KcProcCubeArithmetic(m_source, choice.outputType, choice.operation, choice.constant));
        return;
    case Operand::Spectrum:
        startWithChosenSpectrum(choice);
        return;
    // An image and a cube take the same path, since both are fetched as a cube by window id; the
    // key tells the processor how planes are paired.
    case Operand::Image:
    case Operand::Cube:
        if (const KcCubeCPtr operand
            = takeOperandCube(choice.windowId, failurePrefix + choice.entryText + QStringLiteral(" doesn't exist")))
            run(new KcProcCubeArithmetic(m_source, choice.outputType, choice.operation, operand, choice.key));
        return;
    }
}

void KuiProcCubeArithmetic::startWithChosenSpectrum(const KuiArithmeticDialog::Choice& choice)
{
    KcSpectrumCPtr spectrum;
    // A missing window (-1) and a curve index out of range (-2) share one message, because the
    // user picked a single entry and knows it by its text.
    if (spectrumOperand(KuiGraphWindowSource::source(), m_dataMgr, choice.windowId, choice.curveIndex, &spectrum)
        != 0) {
        fail(failurePrefix + choice.entryText + QStringLiteral(" doesn't exist"));
        return;
    }
    // A curve without a spectrum has no point either.
    if (!spectrum || spectrum->isEmpty()) {
        fail(failurePrefix + choice.entryText + QStringLiteral(" is empty."));
        return;
    }
    run(new KcProcCubeArithmetic(m_source, choice.outputType, choice.operation, spectrum));
}

// Takes no operation or output type from the caller: both are fixed in the processor call, and the
// planes are paired by "Index".
void KuiProcCubeArithmetic::startSubtractImage(int imageId, KuiSeqNode* node)
{
    if (!takeSource(node))
        return;
    // A dark frame is subtracted into float whatever the source's type, so that values
    // below the dark level are kept.
    if (const KcCubeCPtr dark = takeOperandCube(imageId, failurePrefix + QStringLiteral("image %1 doesn't exist").arg(imageId)))
        run(new KcProcCubeArithmetic(m_source, 2, 1, dark, QStringLiteral("Index")));
}

void KuiProcCubeArithmetic::startWithConstant(int operation, double constant, int outputType, KuiSeqNode* node)
{
    if (!takeSource(node))
        return;
    run(new KcProcCubeArithmetic(m_source, outputType, operation, constant));
}

void KuiProcCubeArithmetic::startWithSpectrum(int operation, int graphId, int curveIndex, int outputType,
                                              KuiSeqNode* node)
{
    if (!takeSource(node))
        return;
    KcSpectrumCPtr spectrum;
    // The two error codes are kept apart here, unlike in the dialog path: the caller gave raw
    // numbers, so the message says whether the graph or the curve index was wrong. For curve 5 of
    // graph 2 it reads "no data at 5 in graph 2".
    switch (spectrumOperand(KuiGraphWindowSource::source(), m_dataMgr, graphId, curveIndex, &spectrum)) {
    case 0:
        break;
    case -2:
        fail(failurePrefix + QStringLiteral("no data at %1 in graph %2").arg(curveIndex).arg(graphId));
        return;
    default:
        fail(failurePrefix + QStringLiteral("graph %1 doesn't exist").arg(graphId));
        return;
    }
    // A curve without a spectrum object is refused here; the processor would read a null
    // spectrum as no operand at all.
    if (!spectrum) {
        // Ends with a plain failure code and no message text. Only a null spectrum is stopped at
        // this point; one that exists but has no points goes on to the processor.
        slotProcessDone(KErr::Failure);
        return;
    }
    run(new KcProcCubeArithmetic(m_source, outputType, operation, spectrum));
}

void KuiProcCubeArithmetic::startWithData(int operation, int windowId, const QString& key, int outputType,
                                          KuiSeqNode* node)
{
    if (!takeSource(node))
        return;
    // takeOperandCube receives the failure text beforehand, and a null result means that nothing
    // is run.
    if (const KcCubeCPtr operand
        = takeOperandCube(windowId, failurePrefix + QStringLiteral("cube or image %1 doesn't exist").arg(windowId)))
        run(new KcProcCubeArithmetic(m_source, outputType, operation, operand, key));
}
