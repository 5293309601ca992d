/*
 * Draws the curves of a graph container in a Qwt plot and works out the axis scales from them. The
 * container holds the curves, the titles and the file state; changes in it or in the legend table
 * come back as signals to slotUpdatePlot, which rebuilds the plot curves, fits the axes and marks
 * the graph edited. X is fitted before Y, because Y looks just at points inside the X range. Plot
 * and table exist only after init, so the slots that can run earlier test for them. Targets
 * dropped from image windows are turned into curves and take the same path through the container.
 */
#include "KuiMdiChildGraph.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/KuiGraphSetupDialog.h"
#include "gui/data-viewer/KuiGraphTreeDelegate.h"
#include "gui/data-viewer/KuiGraphTreeModel.h"
#include "gui/data-viewer/KuiGraphTreeView.h"
#include "data/KuiGraphDefaults.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "KuiMdiChildCube.h"
#include "KuiMdiChildImageViewer.h"
#include "util/KLog.h"

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_symbol.h>
#include <qwt_text.h>

#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>

#include <cmath>
#include <limits>

// ---- Axis rules ------------------------------------------------------------------------------

namespace {
// A span of zero width has no scale of its own: look at it through a tenth of its value
// around it (or one unit around zero).
void widenZeroSpan(double& a, double& b)
{
    if (a != b)
        return;
    // The absolute value keeps the half width positive, so a stays below b for negative values
    // too: 50 becomes 45 to 55, and -50 becomes -55 to -45.
    const double half = a != 0.0 ? std::fabs(a) * 0.1 : 1.0;
    a -= half;
    b += half;
}
}

double axisStep(const t_AxisRule& rule, double a, double b)
{
    if (rule.stepFixed)
        return rule.step;
    widenZeroSpan(a, b);
    const double span = std::fabs(b - a);
    if (!std::isfinite(span) || span <= 0.0)
        return 0.0;
    // The span is split into a power of ten and a leading factor d from 1 up to 10. A span of 34
    // gives p = 1 and d = 3.4, so f is 0.5 and the step 5; a span of 10 gives d = 1, f = 0.1 and a
    // step of 1.
    const double L = std::log10(span);
    const double p = std::floor(L);
    const double d = std::pow(10.0, L - p);
    // This start value holds when rounding brings d up to 10 and none of the tests below match, as
    // can happen for a span a hair below a power of ten.
    double f = 2.0;
    if (d < 1.2)
        f = 0.1;
    else if (d < 2.5)
        f = 0.2;
    else if (d < 5.0)
        f = 0.5;
    else if (d < 10.0)
        f = 1.0;
    const double step = f * std::pow(10.0, p);
    // The span was taken as an absolute value, so the direction of the axis is put back here
    // through the sign.
    return b < a ? -step : step;
}

void axisBounds(t_AxisRule& rule, double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(b - a))
        return;
    double step = axisStep(rule, a, b);
    if (!std::isfinite(step))
        return;
    rule.step = step;
    // A fixed step of 0 bounds the data as an automatic step would; the plot picks its ticks.
    if (step == 0.0) {
        // Works on a copy, so that the rule keeps its fixed step of 0 while the bounds are rounded
        // with the step an automatic axis would use.
        t_AxisRule automatic = rule;
        automatic.stepFixed = false;
        step = axisStep(automatic, a, b);
        if (step == 0.0)
            return;
    }
    // axisStep widened its own copies of a and b, so the bounds need the same widening here.
    // Without it a single value of 50 would give 50 for both ends; with it the step is 1 and the
    // axis runs from 45 to 55.
    widenZeroSpan(a, b);
    // Rounds outward to whole steps. Data from 3 to 37 with a step of 5 gives 0 and 40. With a
    // fixed step of -5 the ends swap: min becomes -5 * floor(-7.4) = 40 and max becomes 0, so min
    // may be larger than max and readers of the rule must allow for that.
    if (!rule.minFixed)
        rule.min = step * std::floor((step < 0.0 ? b : a) / step);
    if (!rule.maxFixed)
        rule.max = std::ceil((step < 0.0 ? a : b) / step) * step;
}

// ---- Window ----------------------------------------------------------------------------------

KuiMdiChildGraph::KuiMdiChildGraph(KuiGraphContainer* container, QWidget* parent, Qt::WindowFlags flags)
    : KuiMdiChild(parent, flags)
    , graphContainer(container)
{
    // The number by which the close and save questions recognise a graph window; askSaveFile,
    // confirmCloseData and isUnsaved compare against 3.
    objectType = 3;
    // An empty container stands in for a null one, because the methods below use graphContainer
    // without testing it.
    if (!graphContainer)
        graphContainer = new KuiGraphContainer;
    updateTitle();
    setWindowIcon(QIcon(QStringLiteral(":/graphic_Ico")));
    // Without this Qt delivers no drag or drop events to the window.
    setAcceptDrops(true);
}

KuiMdiChildGraph::~KuiMdiChildGraph()
{
    // Nothing may reach this half-destroyed window while the curves go.
    graphContainer->disconnect(this);
    if (treeModel)
        treeModel->disconnect(this);
    if (treeView) {
        QAbstractItemDelegate* delegate = treeView->itemDelegate();
        delete treeView;
        delete delegate;
    }
    // The view has to go before the model it shows, and the model before the container it was
    // built on.
    delete treeModel;
    delete graphContainer;
}

void KuiMdiChildGraph::init()
{
    plot = new QwtPlot(this);
    plot->setMinimumSize(100, 100);
    setCentralWidget(plot);

    auto* grid = new QwtPlotGrid;
    grid->setMajorPen(QPen(QBrush(Qt::gray), 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    grid->attach(plot);

    plot->setCanvasBackground(QBrush(Qt::white));
    plot->setBackgroundRole(QPalette::Window);
    plot->setStyleSheet(QStringLiteral("QwtPlot { padding: 5px }"));
    // The scales come from updateAxes, so Qwt's own scaling is turned off.
    plot->setAxisAutoScale(QwtPlot::yLeft, false);
    plot->setAxisAutoScale(QwtPlot::xBottom, false);
    plot->setTitle(graphContainer->plotTitle());
    showAxisTitles();

    treeView = new KuiGraphTreeView(this);
    treeModel = new KuiGraphTreeModel(graphContainer);
    auto* delegate = new KuiGraphTreeDelegate(treeView);
    treeView->setModel(treeModel);
    treeView->setItemDelegate(delegate);

    legendDock = new QDockWidget(QStringLiteral(" Legend"), this);
    legendDock->setWidget(treeView);
    legendDock->setFeatures(QDockWidget::DockWidgetMovable);
    addDockWidget(Qt::BottomDockWidgetArea, legendDock);
    treeView->setColumnWidth(0, 200);

    // The first drawing runs through slotUpdatePlot, which ends in markEdited. State and modified
    // flag are put back afterwards, or a graph just opened from a file would count as unsaved.
    const int state = graphContainer->fileState();
    const bool modified = isWindowModified();
    slotUpdatePlot();
    graphContainer->setFileState(state);
    setWindowModified(modified);

    auto* setup = new QPushButton(QIcon(QStringLiteral(":/setup_Ico")), QString(), plot->canvas());
    setup->setFixedSize(20, 20);
    connect(setup, &QPushButton::clicked, this, &KuiMdiChildGraph::slotSetup);

    // Qt calls the slots of a signal in the order they were connected, so the table learns of the
    // new row layout before slotUpdatePlot asks it for the current row.
    KuiGraphTreeModel* model = treeModel;
    connect(graphContainer, &KuiGraphContainer::sigPlotListChanged, treeModel,
            [model] { emit model->layoutChanged(); });
    connect(graphContainer, &KuiGraphContainer::sigPlotListChanged, this, &KuiMdiChildGraph::slotUpdatePlot);
    connect(graphContainer, &KuiGraphContainer::sigDataChanged, this, &KuiMdiChildGraph::slotUpdatePlot);
    connect(graphContainer, &KuiGraphContainer::sigStyleChanged, treeModel, &KuiGraphTreeModel::slotRefreshStyle);
    connect(treeModel, &QAbstractItemModel::dataChanged, this, &KuiMdiChildGraph::slotUpdatePlot);
    connect(graphContainer, &KuiGraphContainer::sigNameChanged, treeModel, &KuiGraphTreeModel::slotRefreshName);
    connect(graphContainer, &KuiGraphContainer::sigInfoChanged, treeModel, &KuiGraphTreeModel::slotRefreshInfo);
    connect(graphContainer, &KuiGraphContainer::sigPlotFreezed, treeModel,
            &KuiGraphTreeModel::slotRefreshDataType);
    connect(treeModel, &KuiGraphTreeModel::sigCurveStyleChange, this, &KuiMdiChildGraph::slotUpdatePlot);
    // Has to follow setModel, which gives the view a new selection model; a connection made
    // earlier would hang on the old one.
    connect(treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &KuiMdiChildGraph::slotPlotIndexChanged);
}

int KuiMdiChildGraph::dataFileState() const
{
    return graphContainer->fileState();
}

bool KuiMdiChildGraph::isDataLocked() const
{
    return graphContainer->isLocked();
}

QString KuiMdiChildGraph::dataFullPath() const
{
    return graphContainer->fullPath();
}

void KuiMdiChildGraph::updateTitle()
{
    // Qt replaces "[*]" with an asterisk while the window is marked modified and hides it
    // otherwise, so the caption needs the placeholder for setWindowModified to show.
    setWindowTitle(QStringLiteral("[*]") + paddedId(getId()) + QStringLiteral(": ")
                   + QFileInfo(graphContainer->name()).completeBaseName());
    setWindowModified(graphContainer->fileState() != 0);
}

void KuiMdiChildGraph::setFileSaved(const QString& filePath)
{
    graphContainer->setFilePath(filePath);
    // The state is cleared before updateTitle, which reads it to decide on the modified mark.
    graphContainer->setFileState(0);
    updateTitle();
}

void KuiMdiChildGraph::markEdited()
{
    // Moves just a saved graph (0) to 1. Another state is kept, because slotSetGraphTitle treats
    // state 2 differently and would lose that case after the first edit.
    if (graphContainer->fileState() == 0)
        graphContainer->setFileState(1);
    setWindowModified(true);
}

void KuiMdiChildGraph::showAxisTitles()
{
    // Expects the plot to exist; both callers see to that. slotSetup builds the same font for its
    // dialog, so a change here belongs there too.
    QFont font;
    font.setWeight(QFont::Normal);
    font.setPointSize(10);
    QwtText x(graphContainer->xAxisTitle());
    x.setFont(font);
    plot->setAxisTitle(QwtPlot::xBottom, x);
    QwtText y(graphContainer->yAxisTitle());
    y.setFont(font);
    plot->setAxisTitle(QwtPlot::yLeft, y);
}

void KuiMdiChildGraph::slotUpdatePlot()
{
    if (!plot)
        return;
    // The curves are rebuilt from scratch rather than matched to the old ones. Detaching first
    // takes a curve out of the plot's item list before it is deleted.
    for (QwtPlotCurve* curve : plotCurves) {
        curve->detach();
        delete curve;
    }
    plotCurves.clear();
    for (int i = 0; i < graphContainer->count(); ++i) {
        const KuiGraphData* data = graphContainer->at(i);
        if (!data->isVisible())
            continue;
        const t_GraphDataStyle s = data->style();
        auto* curve = new QwtPlotCurve(QString());
        // Hidden curves are skipped above, so a position in this list is not a row in the
        // container: with the first of three curves hidden, entry 0 here is row 1 there.
        plotCurves << curve;
        // The curve takes ownership of the symbol and deletes it with itself.
        curve->setSymbol(new QwtSymbol(QwtSymbol::Style(s.symbolStyle), QBrush(s.symbolColor),
                                       QPen(s.symbolColor), s.symbolSize));
        curve->setPen(QPen(QBrush(s.color), s.penWidth, Qt::PenStyle(s.penStyle), Qt::SquareCap, Qt::BevelJoin));
        curve->setSamples(data->points());
        curve->attach(plot);
    }
    updateAxes();
    showAxisTitles();
    markEdited();
    // Sent on each redraw, not just on a new selection, because the data behind the current row
    // may be what changed.
    emit sigPlotChanged(currentSpectrum());
}

void KuiMdiChildGraph::updateAxes()
{
    // With no visible curve both rules stay as they are and are simply applied again, so hiding
    // the last curve does not make the axes jump.
    if (!plotCurves.isEmpty()) {
        double a = std::numeric_limits<double>::max();
        double b = -a;
        for (const QwtPlotCurve* curve : plotCurves) {
            const QRectF box = curve->boundingRect();
            // Curves without points report an invalid rectangle.
            if (curve->dataSize() == 0)
                continue;
            a = std::min(a, box.left());
            b = std::max(b, box.right());
        }
        // If no curve had a point, a is still the largest double and b its negative; the test then
        // leaves the X rule alone.
        if (a <= b)
            axisBounds(xAxisRule, a, b);

        // An axis with a negative step has min above max, so the range is put in order before
        // points are compared with it.
        const double low = std::min(xAxisRule.min, xAxisRule.max);
        const double high = std::max(xAxisRule.min, xAxisRule.max);
        a = std::numeric_limits<double>::max();
        b = -a;
        for (int i = 0; i < graphContainer->count(); ++i) {
            const KuiGraphData* data = graphContainer->at(i);
            if (!data->isVisible())
                continue;
            // Fits Y to what the X range shows. With X fixed to 0 to 10, the points (2, 3), (8,
            // 37) and (20, 900) give a Y span of 3 to 37 and thus an axis from 0 to 40; the point
            // at 20 does not count. A value that is not finite is left out, since it would make
            // axisBounds give up on the whole span.
            for (const QPointF& p : data->points()) {
                if (p.x() >= low && p.x() <= high && std::isfinite(p.y())) {
                    a = std::min(a, p.y());
                    b = std::max(b, p.y());
                }
            }
        }
        // No point inside the X range: the Y axis keeps its bounds.
        if (a <= b)
            axisBounds(yAxisRule, a, b);
    }
    plot->setAxisScale(QwtPlot::xBottom, xAxisRule.min, xAxisRule.max, xAxisRule.step);
    plot->setAxisScale(QwtPlot::yLeft, yAxisRule.min, yAxisRule.max, yAxisRule.step);
    plot->replot();
}

KcSpectrumCPtr KuiMdiChildGraph::currentSpectrum() const
{
    if (!treeView)
        return KcSpectrumCPtr();
    // Table rows and container positions are taken as the same numbering. With no current row the
    // index is invalid and its row is -1, which gives a null spectrum.
    const int row = treeView->currentIndex().row();
    if (row < 0 || row >= graphContainer->count())
        return KcSpectrumCPtr();
    return graphContainer->at(row)->spectrum();
}

void KuiMdiChildGraph::slotPlotIndexChanged(const QModelIndex& index)
{
    const int row = index.row();
    if (row >= 0 && row < graphContainer->count())
        emit sigPlotChanged(graphContainer->at(row)->spectrum());
    else
        emit sigPlotChanged(KcSpectrumCPtr());
}

void KuiMdiChildGraph::addGraphData(KuiGraphData* curve)
{
    // From here on the container holds the curve; dropTarget deletes a curve only when it does not
    // get this far.
    graphContainer->append(curve);
    if (!treeView || !treeModel)
        return;
    QModelIndex index = treeView->indexAt(QPoint(0, 0));
    if (!index.isValid())
        index = treeModel->index(0, 0);
    if (!index.isValid())
        return;
    const int last = graphContainer->count() - 1;
    // Steps down the table from the topmost row in view until it reaches the row of the curve just
    // appended, for example 0, 1, 2 with three curves. If the table ends earlier, the last row
    // reached is used.
    while (index.isValid() && index.row() < last) {
        const QModelIndex below = treeView->indexBelow(index);
        if (!below.isValid())
            break;
        index = below;
    }
    // Making the row current triggers slotPlotIndexChanged, which announces the spectrum of the
    // new curve.
    treeView->setCurrentIndex(index);
}

void KuiMdiChildGraph::slotSetGraphTitle(QString title)
{
    // In state 2 the title also serves as the graph's name and so changes the caption; in other
    // states the name is left alone and just the plot title changes.
    if (graphContainer->fileState() == 2) {
        graphContainer->setName(title);
        setWindowTitle(QStringLiteral("[*]") + paddedId(getId()) + QStringLiteral(": ") + title);
        emit sigNameChanged();
    }
    graphContainer->setPlotTitle(title);
    if (plot)
        plot->setTitle(title);
    markEdited();
}

void KuiMdiChildGraph::slotSetXAxisTitle(QString title)
{
    graphContainer->setXAxisTitle(title);
    if (plot) {
        // Starts from the text already on the axis, so that the font set by showAxisTitles is
        // kept.
        QwtText text = plot->axisTitle(QwtPlot::xBottom);
        text.setText(title);
        plot->setAxisTitle(QwtPlot::xBottom, text);
    }
    markEdited();
}

void KuiMdiChildGraph::slotSetYAxisTitle(QString title)
{
    graphContainer->setYAxisTitle(title);
    if (plot) {
        QwtText text = plot->axisTitle(QwtPlot::yLeft);
        text.setText(title);
        plot->setAxisTitle(QwtPlot::yLeft, text);
    }
    markEdited();
}

void KuiMdiChildGraph::slotSetXAxis(bool minFixed, double min, bool maxFixed, double max, bool stepFixed,
                                    double step)
{
    // The values follow the order of the fields in t_AxisRule. Values not marked fixed are just
    // starting points: updateAxes overwrites them when there are points to fit, and refits Y as
    // well, since it depends on the X range.
    xAxisRule = t_AxisRule{minFixed, min, maxFixed, max, stepFixed, step};
    if (plot)
        updateAxes();
    markEdited();
}

void KuiMdiChildGraph::slotSetYAxis(bool minFixed, double min, bool maxFixed, double max, bool stepFixed,
                                    double step)
{
    yAxisRule = t_AxisRule{minFixed, min, maxFixed, max, stepFixed, step};
    if (plot)
        updateAxes();
    markEdited();
}

void KuiMdiChildGraph::slotSetup()
{
    KuiGraphSetupDialog dialog(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    dialog.setGraphTitle(graphContainer->plotTitle());
    dialog.setXAxisTitle(graphContainer->xAxisTitle());
    dialog.setYAxisTitle(graphContainer->yAxisTitle());
    QFont titleFont;
    // A title font counts only if the text was told to use it; otherwise the dialog starts from
    // the default font.
    if (plot && plot->title().testPaintAttribute(QwtText::PaintUsingTextFont))
        titleFont = plot->title().font();
    dialog.setGraphTitleFont(titleFont);
    QFont axisFont;
    axisFont.setWeight(QFont::Normal);
    axisFont.setPointSize(10);
    dialog.setAxisTitleFont(axisFont);
    dialog.setXAxisRule(xAxisRule.minFixed, xAxisRule.min, xAxisRule.maxFixed, xAxisRule.max, xAxisRule.stepFixed,
                        xAxisRule.step);
    dialog.setYAxisRule(yAxisRule.minFixed, yAxisRule.min, yAxisRule.maxFixed, yAxisRule.max, yAxisRule.stepFixed,
                        yAxisRule.step);
    // Connected after the dialog has been filled, so that filling it cannot come back as an edit.
    // Changes arrive through these signals; the result of the dialog is not looked at.
    connect(&dialog, &KuiGraphSetupDialog::sigGraphTitleChanged, this, &KuiMdiChildGraph::slotSetGraphTitle);
    connect(&dialog, &KuiGraphSetupDialog::sigXAxisTitleChanged, this, &KuiMdiChildGraph::slotSetXAxisTitle);
    connect(&dialog, &KuiGraphSetupDialog::sigYAxisTitleChanged, this, &KuiMdiChildGraph::slotSetYAxisTitle);
    connect(&dialog, &KuiGraphSetupDialog::sigXAxisRuleChanged, this, &KuiMdiChildGraph::slotSetXAxis);
    connect(&dialog, &KuiGraphSetupDialog::sigYAxisRuleChanged, this, &KuiMdiChildGraph::slotSetYAxis);
    KuiDialogs::exec(&dialog);
}

// ---- Targets dropped on the plot -------------------------------------------------------------

bool KuiMdiChildGraph::isAcceptableTarget(const KuiTarget* target)
{
    if (!target)
        return false;
    if (target->kind() == 2 || target->kind() == 3)
        return true;
    if (target->kind() != 1)
        return false;
    // A pixel has one value per plane, so a single plane would give no more than one point to
    // draw.
    const auto* cube = qobject_cast<const KuiMdiChildCube*>(target->viewer());
    return cube && cube->getData() && cube->getData()->getImageCount() > 1;
}

void KuiMdiChildGraph::reportInvalidSpectrum()
{
    const QString text = QStringLiteral("Spectrum have no data points, maybe non-numerical values?");
    KLOG_FAILURE_AT(2, text);
    showPlainWarning(KuiCorvaneApp::instance(), QStringLiteral("Invalid spectrum"), text);
}

bool KuiMdiChildGraph::dropTarget(KuiTarget* target)
{
    auto* viewer = target ? qobject_cast<KuiMdiChildImageViewer*>(target->viewer()) : nullptr;
    KuiGraphData* curve = nullptr;
    // A target without an image window behind it gets -1 and ends in the same failure branch as a
    // conversion that went wrong.
    const int result = viewer ? KuiGraphData::createForTarget(viewer->getData(), viewer->getImageIndex(), target,
                                                              true, &curve)
                              : -1;
    if (result != 0 || !curve || curve->points().isEmpty()) {
        // The curve may be null here, or exist without points; it has not reached the container
        // yet, so it is deleted on this path.
        delete curve;
        reportInvalidSpectrum();
        return false;
    }
    addGraphData(curve);
    return true;
}

void KuiMdiChildGraph::dragEnterEvent(QDragEnterEvent* event)
{
    // Only a target dragged from an image display of this process, found by its id among
    // the live targets.
    KuiTarget* target = KuiTarget::fromDragEvent(event);
    if (isAcceptableTarget(target)) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void KuiMdiChildGraph::dropEvent(QDropEvent* event)
{
    // The target is looked up again instead of being remembered from dragEnterEvent, as it may
    // have gone while the drag was under way.
    KuiTarget* target = KuiTarget::fromDragEvent(event);
    if (!isAcceptableTarget(target) || !dropTarget(target)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void KuiMdiChildGraph::closeEvent(QCloseEvent* event)
{
    // closeFiles clears askOnClose once the user has answered for this window, so that the same
    // question is not put twice.
    closeIfConfirmed(event, askOnClose);
}
