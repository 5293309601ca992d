/*
 * Plots ready-made bin samples with Qwt and manages the axes around them. The setters mostly just
 * store: samples go to the histogram item, marker limits to the band item, the X range to the
 * widget and its axis. updateAxes() then scans the samples for the largest count, sets both axes
 * and replots, so callers feed the data first and call it last. A resize takes the same path.
 */
#include "KuiHistogramWidget.h"

#include <QPainter>
#include <QVBoxLayout>

#include <qwt_plot.h>
#include <qwt_plot_layout.h>
#include <qwt_scale_engine.h>
#include <qwt_scale_map.h>
#include <qwt_scale_widget.h>
#include <qwt_series_data.h>

Background::Background()
{
    setZ(0.0);
}

void Background::draw(QPainter* painter, const QwtScaleMap&, const QwtScaleMap&, const QRectF& canvasRect) const
{
    painter->fillRect(canvasRect, Qt::white);
}

KuiHistogramWidget::HistogramPrivate::HistogramPrivate()
    : QwtPlotHistogram(QStringLiteral("Gray Level Distribution"))
{
    setStyle(QwtPlotHistogram::Columns);
    setColor(Qt::black);
    setZ(1.0);
}

KuiHistogramWidget::HistogramPrivate::~HistogramPrivate() = default;

void KuiHistogramWidget::HistogramPrivate::setColor(const QColor& color)
{
    setPen(QPen(color, 1));
    setBrush(QBrush(color, Qt::SolidPattern));
}

KuiHistogramWidget::RangePlot::RangePlot()
{
    // Above the columns, which have Z 1.0; the translucent fill keeps them readable.
    setZ(10.0);
}

void KuiHistogramWidget::RangePlot::setRange(double lowerValue, double upperValue)
{
    lower = lowerValue;
    upper = upperValue;
}

void KuiHistogramWidget::RangePlot::draw(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap&,
                                         const QRectF& canvasRect) const
{
    QRectF band = canvasRect;
    const double left = xMap.transform(lower);
    band.setLeft(left);
    // QRectF::setLeft() keeps the right edge, so the width has to be set after it: limits at
    // pixels 50 and 120 give a band from 50, 70 wide.
    band.setWidth(xMap.transform(upper) - left);
    QColor colour(Qt::lightGray);
    colour.setAlpha(100);
    painter->fillRect(band, colour);
}

KuiHistogramWidget::KuiHistogramWidget(QWidget* parent)
    : QWidget(parent)
    , plot(new QwtPlot(this))
    , histogram(new HistogramPrivate)
    , rangePlot(new RangePlot)
{
    plot->plotLayout()->setAlignCanvasToScales(true);
    plot->setAxisScale(QwtPlot::yLeft, 1.0, 1000.0);
    plot->setAxisScaleEngine(QwtPlot::yLeft, new QwtLogScaleEngine);
    plot->setAxisScale(QwtPlot::xBottom, 0.0, 2000.0);
    (new Background)->attach(plot);
    rangePlot->attach(plot);
    // The columns grow from a tiny positive value because a logarithmic axis has no place for 0.
    histogram->setBaseline(1e-100);
    histogram->attach(plot);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plot);
}

void KuiHistogramWidget::setSamples(const QVector<QwtIntervalSample>& samples)
{
    // The item takes over the new series and deletes the previous one; the replot is left to
    // updateAxes().
    histogram->setData(new QwtIntervalSeriesData(samples));
}

void KuiHistogramWidget::setXAxisRange(double min, double max)
{
    xMin = min;
    xMax = max;
    plot->setAxisScale(QwtPlot::xBottom, min, max);
}

void KuiHistogramWidget::setRangeMarker(double lower, double upper)
{
    rangePlot->setRange(lower, upper);
}

void KuiHistogramWidget::setYScaleMode(int mode)
{
    // Modes other than 0 and 1 are stored but leave the current scale engine in place.
    yScaleMode = mode;
    if (mode == 0)
        plot->setAxisScaleEngine(QwtPlot::yLeft, new QwtLinearScaleEngine);
    else if (mode == 1)
        plot->setAxisScaleEngine(QwtPlot::yLeft, new QwtLogScaleEngine);
    plot->replot();
}

void KuiHistogramWidget::updateAxes()
{
    int largest = 0;
    const QwtSeriesData<QwtIntervalSample>* series = histogram->data();
    for (size_t i = 0; series && i < series->size(); ++i) {
        // An empty bin's 0.001 is truncated to 0 below, so it does not raise the maximum.
        const double value = series->sample(i).value;
        // Counts come from 32-bit counters; clip before the conversion to stay defined.
        const int count = value >= 2147483647.0 ? 2147483647 : (value > 0.0 ? int(value) : 0);
        largest = std::max(largest, count);
    }
    plot->setAxisScale(QwtPlot::xBottom, xMin, xMax);
    // In logarithmic mode the axis starts at 1, a single count, since 0 has no logarithm.
    plot->setAxisScale(QwtPlot::yLeft, yScaleMode == 1 ? 1.0 : 0.0, double(largest));
    plot->replot();
}

QRect KuiHistogramWidget::plotAreaRect() const
{
    const QwtScaleWidget* yAxis = plot->axisWidget(QwtPlot::yLeft);
    const QwtScaleWidget* xAxis = plot->axisWidget(QwtPlot::xBottom);
    QRect r;
    // With a Y axis 40 wide and 300 high and an X axis 500 wide, the result starts at (50, 0) and
    // measures 500 by 300.
    r.setLeft(yAxis->width() + 10);
    r.setTop(0);
    r.setWidth(xAxis->width());
    r.setBottom(yAxis->height() - 1);
    return r;
}

int KuiHistogramWidget::plotAreaWidth() const
{
    return plotAreaRect().width();
}

void KuiHistogramWidget::resizeEvent(QResizeEvent*)
{
    updateAxes();
}
