/*
 * Declares the histogram plot widget together with the Qwt items drawn on its canvas. The widget
 * keeps pointers to the histogram and band items so that samples and marker limits can be replaced
 * later, while the X range and scale mode are plain members that updateAxes() applies again.
 */
#ifndef KUIHISTOGRAMWIDGET_H
#define KUIHISTOGRAMWIDGET_H

#include <QVector>
#include <QWidget>

#include <qwt_plot_histogram.h>
#include <qwt_plot_item.h>
#include <qwt_samples.h>

class QwtPlot;

// Fills the plot canvas with white below every other item.
class Background : public QwtPlotItem
{
public:
    Background();
    int rtti() const override { return QwtPlotItem::Rtti_PlotUserItem; }
    void draw(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
              const QRectF& canvasRect) const override;
};

// The grey-level distribution plot of the histogram dock: columns, the shaded band of the
// absolute display scale, linear or logarithmic Y axis. It knows nothing of images.
class KuiHistogramWidget : public QWidget
{
    Q_OBJECT
public:
    class HistogramPrivate : public QwtPlotHistogram
    {
    public:
        HistogramPrivate();
        ~HistogramPrivate() override;
        void setColor(const QColor& color);
    };

    // Shades the canvas between two X values over its full height. The limits are kept in axis
    // units and mapped to pixels at each draw, so the band follows a rescaled axis.
    class RangePlot : public QwtPlotItem
    {
    public:
        RangePlot();
        void draw(QPainter* painter, const QwtScaleMap& xMap, const QwtScaleMap& yMap,
                  const QRectF& canvasRect) const override;
        // Stores the limits only; the band moves with the next replot.
        virtual void setRange(double lower, double upper);
        double lowerValue() const { return lower; }
        double upperValue() const { return upper; }

    private:
        double lower = 0.0;
        double upper = 100.0;
    };

    explicit KuiHistogramWidget(QWidget* parent = nullptr);

    void setSamples(const QVector<QwtIntervalSample>& samples);
    void setXAxisRange(double min, double max);
    void setRangeMarker(double lower, double upper);
    void setYScaleMode(int mode);
    void updateAxes();
    QRect plotAreaRect() const;
    int plotAreaWidth() const;
    double xAxisMin() const { return xMin; }
    double xAxisMax() const { return xMax; }
    int yScaleModeValue() const { return yScaleMode; }

    QwtPlot* qwtPlot() const { return plot; }
    const HistogramPrivate* histogramItem() const { return histogram; }
    const RangePlot* rangeItem() const { return rangePlot; }

signals:
    void sigXAxisRangeChanged();
    void sigYAxisRangeChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QwtPlot* plot;
    // Attached to the plot, which deletes its items along with itself, so the widget frees neither
    // this item nor rangePlot.
    HistogramPrivate* histogram;
    RangePlot* rangePlot;
    double xMax = 100.0;
    double xMin = 0.0;
    int yScaleMode = 0;
};

#endif // KUIHISTOGRAMWIDGET_H
