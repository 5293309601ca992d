#ifndef KUIMDICHILDGRAPH_H
#define KUIMDICHILDGRAPH_H

#include "KuiMdiChild.h"
#include "data/KcSpectrum.h"
#include "gui/data-viewer/KuiTarget.h"

#include <QList>
#include <QModelIndex>

class KuiGraphContainer;
class KuiGraphData;
class KuiGraphTreeModel;
class KuiGraphTreeView;
class KuiTarget;
class QDockWidget;
class QwtPlot;
class QwtPlotCurve;

// The rule of one plot axis: each of minimum, maximum and step is either fixed by the user or
// chosen automatically; an automatic value holds the one last in use.
struct t_AxisRule
{
    bool minFixed = false;
    double min = 0.0;
    bool maxFixed = false;
    double max = 10.0;
    bool stepFixed = false;
    double step = 1.0; // negative for an axis running from a larger to a smaller value
};

// The automatic step for the data span a..b: 1, 2 or 5 times a power of ten (0.1 to 2 times
// the leading power), negative when b < a. A fixed step is returned as it is. A span of zero
// width is widened around its value first (by a tenth of it, or by 1 around 0); a span that is
// not finite gives 0, which lets the plot choose.
double axisStep(const t_AxisRule& rule, double a, double b);
// Writes the step and the automatic bounds of the rule for the data span a..b: the span
// widened outward to whole steps. A span that is not finite keeps the rule as it is; a fixed
// step of 0 leaves the step at 0 (the plot chooses its ticks) and bounds the span as an
// automatic step would.
void axisBounds(t_AxisRule& rule, double a, double b);

// The data window of a graph: the curves of a graph container drawn in a Qwt plot, with the
// curve table in a " Legend" dock below it. Accepts target markers dragged from image windows
// of this process, computes its axes from the visible curves unless the user fixed them, and
// asks about unsaved data before it closes. Owns its container.
class KuiMdiChildGraph : public KuiMdiChild
{
    Q_OBJECT
public:
    explicit KuiMdiChildGraph(KuiGraphContainer* container, QWidget* parent = nullptr,
                              Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiMdiChildGraph() override;

    void init() override;

    KuiGraphContainer* getGraphContainer() const { return graphContainer; }
    void addGraphData(KuiGraphData* curve);
    KcSpectrumCPtr currentSpectrum() const;
    void setAskOnClose(bool ask) override { askOnClose = ask; }
    bool isAskOnClose() const { return askOnClose; }
    void setFileSaved(const QString& filePath);
    double xAxisMin() const { return xAxisRule.min; }
    double xAxisMax() const { return xAxisRule.max; }
    void updateTitle();

    bool hasData() const override { return graphContainer != nullptr; }
    int dataFileState() const override;
    bool isDataLocked() const override;
    QString dataFullPath() const override;

    const t_AxisRule& xRule() const { return xAxisRule; }
    const t_AxisRule& yRule() const { return yAxisRule; }
    QwtPlot* plotWidget() const { return plot; }
    KuiGraphTreeView* curveTable() const { return treeView; }
    QDockWidget* legend() const { return legendDock; }
    int plotCurveCount() const { return plotCurves.size(); }

    // Whether a dragged target may become a curve here: row and column targets always, pixel
    // targets only of a cube window holding more than one plane.
    static bool isAcceptableTarget(const KuiTarget* target);
    // Adds the linked curve of a dropped target; a target that gives no curve or no point is
    // reported ("Invalid spectrum") and changes nothing. True when the curve was added.
    bool dropTarget(KuiTarget* target);
    // The warning and log line for a spectrum that cannot be drawn.
    static void reportInvalidSpectrum();

signals:
    void sigPlotChanged(KcSpectrumCPtr spectrum);

public slots:
    void slotUpdatePlot();
    void slotSetup();
    void slotPlotIndexChanged(const QModelIndex& index);
    void slotSetGraphTitle(QString title);
    void slotSetXAxisTitle(QString title);
    void slotSetYAxisTitle(QString title);
    void slotSetXAxis(bool minFixed, double min, bool maxFixed, double max, bool stepFixed, double step);
    void slotSetYAxis(bool minFixed, double min, bool maxFixed, double max, bool stepFixed, double step);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void updateAxes();
    void showAxisTitles();
    void markEdited();

    KuiGraphContainer* graphContainer;
    bool askOnClose = true;
    QwtPlot* plot = nullptr;
    QList<QwtPlotCurve*> plotCurves;
    QDockWidget* legendDock = nullptr;
    KuiGraphTreeView* treeView = nullptr;
    KuiGraphTreeModel* treeModel = nullptr;
    t_AxisRule xAxisRule;
    t_AxisRule yAxisRule;
};

#endif // KUIMDICHILDGRAPH_H
