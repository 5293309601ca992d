/*
 * Checks a Gaussian fit in two layers: the function that fits a spectrum between two bounds, and
 * the dialog that supplies those bounds. The function tests feed it a noiseless synthetic peak, so
 * the fitted values, the chosen x positions and the recorded history can be compared with known
 * numbers. The dialog tests cover the curve list with its preselection, and how typed bounds and
 * buttons turn into a range.
 */
#include "data/KcSpectrum.h"
#include "gui/processors/graph/FitTestSupport.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/processors/graph/KuiFitCurveDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The test peak with an info text.
KcSpectrumPtr peakWithInfo()
{
    auto spectrum = fittest::peak();
    spectrum->setInfoString("Plot/Info", "row 3");
    return spectrum;
}

QVector<double> xsOf(const KcSpectrum& spectrum)
{
    QVector<double> xs;
    for (const QPointF& point : spectrum.getPoints())
        xs << point.x();
    return xs;
}

QVector<double> xsFrom(double first, double last)
{
    QVector<double> xs;
    // Multiples of 5 are exact in a double, so the last value is reached and the lists can be
    // compared with plain equality: 405 to 495 gives 19 values.
    for (double x = first; x <= last; x += 5)
        xs << x;
    return xs;
}

} // namespace

TEST(GaussianCurveFit, FitsThePointsInRangeAndOutputsTheChosenXs)
{
    const double lowest = std::numeric_limits<double>::lowest();
    const double highest = std::numeric_limits<double>::max();
    struct Case {
        const char* what;
        double start;
        double stop;
        bool fullOutput;
        QVector<double> xs;
    };
    // Bounds are inclusive: 400 to 500 keeps both end points and gives 21 values, while 401 to 499
    // starts at 405 and ends at 495. With full output the same bounds still give all 61 source
    // positions.
    const Case cases[] = {
        {"full range", lowest, highest, true, xsFrom(300, 600)},
        {"restricted", 400, 500, false, xsFrom(400, 500)},
        {"restricted, full output", 400, 500, true, xsFrom(300, 600)},
        {"bounds between points", 401, 499, false, xsFrom(405, 495)},
    };
    const KcSpectrumPtr source = peakWithInfo();
    for (const Case& c : cases) {
        auto result = KcSpectrumPtr::create();
        ASSERT_EQ(fitGaussianCurve(source, result, c.start, c.stop, c.fullOutput), 0) << c.what;
        EXPECT_EQ(xsOf(*result), c.xs) << c.what;
        // The model is exact: the fitted curve reproduces the source at each of its x.
        const QVector<QPointF> sourcePoints = source->getPoints();
        for (const QPointF& point : result->getPoints()) {
            // Maps x back to its place in the source, which starts at 300 in steps of 5: x = 405
            // gives (405 - 300) / 5 = 21. The division is exact here, so the cast drops nothing.
            const int index = int((point.x() - 300) / 5);
            EXPECT_NEAR(point.y(), sourcePoints.at(index).y(), 1e-3) << c.what << " x=" << point.x();
        }
        EXPECT_EQ(result->getName(), "lamp");
        QString info;
        EXPECT_EQ(result->getInfoString("Plot/Info", info), 0);
        EXPECT_EQ(info, "row 3");
    }
}

TEST(GaussianCurveFit, HistoryEntryWithTwoDecimals)
{
    auto result = KcSpectrumPtr::create();
    // The bounds reach beyond the samples on both sides, so all points from 300 to 600 take part
    // even without full output.
    ASSERT_EQ(fitGaussianCurve(peakWithInfo(), result, 0, 1000, false), 0);
    const QMap<QString, QVariant> info = result->getInfoMap();
    EXPECT_EQ(info.value("Processings/000/Name").toString(), "Gaussian Fit");
    EXPECT_EQ(info.value("Processings/000/Source").toString(), "lamp");
    EXPECT_EQ(info.value("Processings/000/Position").toString(), "450.00");
    EXPECT_EQ(info.value("Processings/000/FWHM").toString(), "40.00");
    EXPECT_EQ(info.value("Processings/000/Height").toString(), "100.00");
    EXPECT_EQ(info.value("Processings/000/Offset").toString(), "10.00");
}

TEST(GaussianCurveFit, FailureLeavesTheResultEmpty)
{
    struct Case {
        const char* what;
        double start;
        double stop;
    };
    // The first range stops at 400, short of the centre at 450, and the second starts after the
    // last sample at 600. Full output is requested in both, so a failed fit must not fall back to
    // writing the source positions.
    const Case cases[] = {
        {"only the rising flank", 300, 400},
        {"no point in range", 700, 800},
    };
    for (const Case& c : cases) {
        auto result = KcSpectrumPtr::create();
        EXPECT_NE(fitGaussianCurve(peakWithInfo(), result, c.start, c.stop, true), 0) << c.what;
        EXPECT_TRUE(result->isEmpty()) << c.what;
        EXPECT_TRUE(result->getInfoMap().isEmpty()) << c.what;
    }
}

TEST(FitCurveDialog, CurveItemsAndPreselection)
{
    KuiGraphContainer graph;
    KuiGraphData* first = nullptr;
    KuiGraphData* second = nullptr;
    ASSERT_EQ(KuiGraphData::create(peakWithInfo(), &first), 0);
    ASSERT_EQ(KuiGraphData::create(peakWithInfo(), &second), 0);
    second->setName("other");
    graph.append(first);
    graph.append(second);

    KuiFitCurveDialog dialog;
    // The preselection goes by the spectrum, not by the name. A null spectrum selects the first
    // curve, and a graph without curves gives index -1.
    dialog.setCurves(&graph, second->spectrum());
    ASSERT_EQ(dialog.cbCurve->count(), 2);
    EXPECT_EQ(dialog.cbCurve->itemText(0), "lamp (row 3)");
    EXPECT_EQ(dialog.cbCurve->itemText(1), "other (row 3)");
    EXPECT_EQ(dialog.curveIndex(), 1);
    dialog.setCurves(&graph, KcSpectrumCPtr());
    EXPECT_EQ(dialog.curveIndex(), 0);
    KuiGraphContainer empty;
    dialog.setCurves(&empty, KcSpectrumCPtr());
    EXPECT_EQ(dialog.curveIndex(), -1);
}

TEST(FitCurveDialog, RangeFromTheButtonsAndBounds)
{
    KuiFitCurveDialog dialog;
    dialog.setRange(0, 10);
    EXPECT_EQ(dialog.leStart->text(), "0");
    EXPECT_EQ(dialog.leStop->text(), "10");
    EXPECT_FALSE(dialog.frameRestricted->isEnabled());
    EXPECT_FALSE(dialog.cbOutputFullRange->isEnabled());
    t_FitRange full = dialog.range();
    // Without a restriction the texts 0 and 10 are ignored and the whole double range is returned.
    // lowest() is the most negative double, whereas min() would be the smallest positive one and
    // cut off negative x.
    EXPECT_EQ(full.start, std::numeric_limits<double>::lowest());
    EXPECT_EQ(full.stop, std::numeric_limits<double>::max());
    EXPECT_TRUE(full.outputOnFullRange);

    dialog.rbRestricted->setChecked(true);
    EXPECT_TRUE(dialog.frameRestricted->isEnabled());
    EXPECT_TRUE(dialog.cbOutputFullRange->isEnabled());
    struct Case {
        QString typed;
        double read;
    };
    // Letters are refused as they are typed; what is left unfinished reads as 0.
    const Case cases[] = {{"412.5", 412.5}, {"1e3", 1000}, {"-7", -7}, {"abc", 0}, {"", 0}, {"-", 0}, {"4x2", 42}};
    for (const Case& c : cases) {
        dialog.leStart->clear();
        // Key events pass through the input check of the field one character at a time, which
        // setText would bypass. So "4x2" loses its x and reads as 42.
        QTest::keyClicks(dialog.leStart, c.typed);
        EXPECT_EQ(dialog.range().start, c.read) << c.typed.toStdString();
    }
    // The field shows six significant digits, so 123456789 becomes 1.23457e+08. The start lies
    // above the stop here, and the stop still comes back as 0.5.
    dialog.setRange(123456789, 0.5);
    EXPECT_EQ(dialog.leStart->text(), "1.23457e+08");
    // The restricted button is still checked from above, so the check box now decides about the
    // output.
    EXPECT_FALSE(dialog.range().outputOnFullRange);
    dialog.cbOutputFullRange->setChecked(true);
    EXPECT_TRUE(dialog.range().outputOnFullRange);
    EXPECT_EQ(dialog.range().stop, 0.5);
}
