/*
 * Checks how a histogram widget derives its left axis from a scale mode and its samples, and which
 * settings can be read straight back. The axis test sets the mode, then the samples, then calls
 * updateAxes(), and reads the bounds from the scale division held by the plot. The second test
 * compares engine pointers across mode changes.
 */
#include "gui/data-viewer/KuiHistogramWidget.h"

#include <qwt_plot.h>
#include <qwt_scale_div.h>
#include <qwt_scale_engine.h>

#include <gtest/gtest.h>

namespace {

QPair<double, double> yRange(const KuiHistogramWidget& widget)
{
    const QwtScaleDiv& div = widget.qwtPlot()->axisScaleDiv(QwtPlot::yLeft);
    return {div.lowerBound(), div.upperBound()};
}

} // namespace

TEST(HistogramWidget, YAxisRunsFromTheModesLowerEndToTheLargestWholeCount)
{
    // The largest count is cut to a whole number, so 7.9 gives an upper end of 7. Without samples
    // the upper end is 0, even below mode 1's lower end of 1.
    const struct {
        int mode;
        QVector<QwtIntervalSample> samples;
        double lower, upper;
    } cases[] = {
        {0, {}, 0.0, 0.0},
        {1, {}, 1.0, 0.0},
        {0, {QwtIntervalSample(0.001, 0, 1), QwtIntervalSample(7.9, 1, 2)}, 0.0, 7.0},
        {1, {QwtIntervalSample(0.001, 0, 1), QwtIntervalSample(42, 1, 2)}, 1.0, 42.0},
        {2, {QwtIntervalSample(3, 0, 1)}, 0.0, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new widget per case, since mode 2 keeps whichever engine is already set.
        KuiHistogramWidget widget;
        widget.setYScaleMode(c.mode);
        widget.setSamples(c.samples);
        widget.updateAxes();
        EXPECT_EQ(widget.yScaleModeValue(), c.mode);
        // A logarithmic engine (also kept by mode 2) holds a requested 0 at its tiny positive floor.
        EXPECT_NEAR(yRange(widget).first, c.lower, 1e-90);
        EXPECT_NEAR(yRange(widget).second, c.upper, 1e-90);
    }
}

TEST(HistogramWidget, ModeTwoKeepsTheEngineAndTheBandWaitsForAReplot)
{
    KuiHistogramWidget widget;
    widget.setYScaleMode(0);
    const QwtScaleEngine* linear = widget.qwtPlot()->axisScaleEngine(QwtPlot::yLeft);
    widget.setYScaleMode(2);
    EXPECT_EQ(widget.qwtPlot()->axisScaleEngine(QwtPlot::yLeft), linear);
    widget.setYScaleMode(1);
    EXPECT_NE(dynamic_cast<const QwtLogScaleEngine*>(widget.qwtPlot()->axisScaleEngine(QwtPlot::yLeft)), nullptr);

    widget.setRangeMarker(10.0, 20.0);
    EXPECT_EQ(widget.rangeItem()->lowerValue(), 10.0);
    EXPECT_EQ(widget.rangeItem()->upperValue(), 20.0);
    widget.setXAxisRange(5.0, 50.0);
    EXPECT_EQ(widget.xAxisMin(), 5.0);
    EXPECT_EQ(widget.xAxisMax(), 50.0);
}
