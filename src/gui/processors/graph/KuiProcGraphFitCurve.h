#ifndef KUIPROCGRAPHFITCURVE_H
#define KUIPROCGRAPHFITCURVE_H

#include "gui/processors/KuiProcessor.h"

#include <functional>

class KuiGraphContainer;
class KuiMdiChild;

// What the fit needs of a graph window: its curves, the curve selected in its tree, the
// bounds of its X axis, and the window itself as the dialog's parent.
struct t_FitCurveSource {
    const KuiGraphContainer* graph = nullptr;
    KcSpectrumCPtr currentSpectrum;
    double xMin = 0;
    double xMax = 10;
    QWidget* window = nullptr;
};

// "Fit Curve": fits a Gaussian to one curve of a graph window in the GUI thread and adds the
// fitted curve to the same window (the dispatcher sets the replace-data flag).
class KuiProcGraphFitCurve : public KuiProcessor
{
    Q_OBJECT
public:
    // Fills the source from a data window; false when the window is not a graph window.
    using GraphResolver = std::function<bool(KuiMdiChild* window, t_FitCurveSource& source)>;

    KuiProcGraphFitCurve(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

    void start(KuiSeqNode* node) override;

    // See fitGaussianCurve.
    static int fitCurve(KcSpectrumCPtr source, KcSpectrumPtr result, double start, double stop,
                        bool outputOnFullRange);

    // The graph windows register how their curves are reached; without a resolver no
    // window is a graph window. Returns the previous resolver.
    static GraphResolver setGraphResolver(GraphResolver resolver);

private:
    KuiDataMgr* m_dataMgr;
};

#endif // KUIPROCGRAPHFITCURVE_H
