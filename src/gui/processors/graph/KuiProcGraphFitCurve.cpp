/*
 * Fits a Gaussian to one curve of a graph window, within the calling thread. start turns the
 * window into a t_FitCurveSource through a replaceable resolver, fills the dialog, takes the
 * parameters from it and passes them to fitCurve. Each way out of start reports exactly once
 * through slotProcessDone, and only success hands over a spectrum.
 */
#include "gui/processors/graph/KuiProcGraphFitCurve.h"

#include "data/KcSpectrum.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/processors/KuiOutputTypes.h"
#include "gui/processors/graph/KuiFitCurveDialog.h"

#include <memory>

namespace {
// One resolver serves all instances. It is created on first use and returned by reference, so that
// setGraphResolver can exchange it in place.
KuiProcGraphFitCurve::GraphResolver& graphResolver()
{
    // By default the graph windows of the data manager are the graph windows.
    static KuiProcGraphFitCurve::GraphResolver resolver = [](KuiMdiChild* window, t_FitCurveSource& source) {
        auto* graph = qobject_cast<KuiMdiChildGraph*>(window);
        if (!graph)
            return false;
        source.graph = graph->getGraphContainer();
        source.currentSpectrum = graph->currentSpectrum();
        source.xMin = graph->xAxisMin();
        source.xMax = graph->xAxisMax();
        source.window = graph;
        return true;
    };
    return resolver;
}
} // namespace

KuiProcGraphFitCurve::KuiProcGraphFitCurve(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcessor(QStringLiteral("Fit Curve"), dataMgr, progressExplorer)
    , m_dataMgr(dataMgr)
{
}

KuiProcGraphFitCurve::GraphResolver KuiProcGraphFitCurve::setGraphResolver(GraphResolver resolver)
{
    // After the swap the parameter holds the previous resolver, which a caller can pass back to
    // restore it.
    std::swap(graphResolver(), resolver);
    return resolver;
}

int KuiProcGraphFitCurve::fitCurve(KcSpectrumCPtr source, KcSpectrumPtr result, double start, double stop,
                                   bool outputOnFullRange)
{
    return fitGaussianCurve(source, result, start, stop, outputOnFullRange);
}

void KuiProcGraphFitCurve::start(KuiSeqNode* node)
{
    setNode(node);
    setResultSuffix(QStringLiteral("_GaussianFit"));
    t_FitCurveSource source;
    KuiMdiChild* window = m_dataMgr->mdiChildById(getMdiId());
    // The resolver is tested before it is called, since calling an empty std::function throws.
    if (!window || !graphResolver() || !graphResolver()(window, source) || !source.graph) {
        slotProcessDone(-1);
        return;
    }
    auto dialog = std::make_unique<KuiFitCurveDialog>(source.window);
    dialog->setCurves(source.graph, source.currentSpectrum);
    dialog->setRange(source.xMin, source.xMax);
    // Run by a node, the dialog is never shown but still supplies the values: the preselected
    // curve and the full range.
    if (node) {
        logDefaultParameters(getName());
    } else if (KuiDialogs::exec(dialog.get()) != QDialog::Accepted) {
        // Cancelling has its own code, distinct from the -1 of the failures.
        slotProcessDone(-1000);
        return;
    }
    const int index = dialog->curveIndex();
    // Catches the -1 of an empty list as well as a curve without a spectrum.
    if (index < 0 || index >= source.graph->count() || !source.graph->at(index)->spectrum()) {
        slotProcessDone(-1);
        return;
    }
    auto result = KcSpectrumPtr::create();
    const t_FitRange range = dialog->range();
    if (fitCurve(source.graph->at(index)->spectrum(), result, range.start, range.stop, range.outputOnFullRange)) {
        slotProcessDone(-1);
        return;
    }
    slotProcessDone(0, result);
}
