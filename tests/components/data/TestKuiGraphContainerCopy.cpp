/*
 * Checks that cloning a graph container gives a deep copy and that hasSameContent notices edits.
 * Each test starts from the same three-curve graph and clones it. The first then destroys the
 * original and reads on from the copy; the second changes one thing in the original and compares
 * both ways.
 */
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "data/KuiGraphDefaults.h"

#include "data/KcSpectrum.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

std::unique_ptr<KuiGraphContainer> makeGraph()
{
    auto graph = std::make_unique<KuiGraphContainer>();
    for (int i = 0; i < 3; ++i) {
        // Curve i gets the points (400, 1 + i) and (500, 2 * i), and a name and info ending in i,
        // so mixed-up curves would be noticed.
        KcSpectrumPtr spectrum(new KcSpectrum(QVector<QPointF> {{400.0, 1.0 + i}, {500.0, 2.0 * i}}));
        spectrum->setName("curve" + QString::number(i));
        spectrum->setInfoString("Plot/Info", "info" + QString::number(i));
        // create reports success by its return code and delivers the curve through this pointer.
        KuiGraphData* curve = nullptr;
        EXPECT_EQ(KuiGraphData::create(spectrum, &curve), 0);
        // Only curve 1 is hidden, which lets a copy that loses visibility be told from one that
        // keeps it.
        curve->setVisible(i != 1);
        graph->append(curve);
    }
    graph->setFilePath("/data/run.h5");
    graph->setFileState(1);
    graph->setPlotTitle("Run");
    graph->setXAxisTitle("Wavelength (nm)");
    return graph;
}

TEST(GraphContainerCopy, CopyIsEqualAndIndependent)
{
    auto graph = makeGraph();
    const std::unique_ptr<KuiGraphContainer> copy(graph->clone());
    EXPECT_TRUE(copy->hasSameContent(*graph));
    EXPECT_EQ(copy->fullPath(), "/data/run.h5");
    EXPECT_EQ(copy->fileState(), 1);
    ASSERT_EQ(copy->count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(copy->at(i), graph->at(i));
        // The points live in the spectrum, so it too must be a separate object, not merely the
        // curve around it.
        EXPECT_NE(copy->at(i)->spectrum().data(), graph->at(i)->spectrum().data());
        EXPECT_EQ(copy->at(i)->isVisible(), i != 1);
    }
    // The original may go while the copy is still in use.
    graph.reset();
    // For curve 2 the values are 1 + 2 = 3 and 2 * 2 = 4.
    EXPECT_EQ(copy->at(2)->points(), (QVector<QPointF> {{400.0, 3.0}, {500.0, 4.0}}));
    EXPECT_EQ(copy->at(2)->info(), "info2");
}

TEST(GraphContainerCopy, EveryWrittenChangeMakesTheContentDiffer)
{
    struct Case {
        const char* what;
        std::function<void(KuiGraphContainer&)> change;
        bool differs;
    };
    // File path and state are carried over by clone but do not count as content, so only that row
    // expects no difference.
    const Case cases[] = {
        {"file path and state", [](KuiGraphContainer& g) { g.setFilePath("/other/x.csv"); g.setFileState(0); }, false},
        {"plot title", [](KuiGraphContainer& g) { g.setPlotTitle("Other"); }, true},
        {"x axis title", [](KuiGraphContainer& g) { g.setXAxisTitle("Pixel"); }, true},
        {"y axis title", [](KuiGraphContainer& g) { g.setYAxisTitle("Counts"); }, true},
        {"curve name", [](KuiGraphContainer& g) { g.at(0)->setName("renamed"); }, true},
        {"curve info", [](KuiGraphContainer& g) { g.at(1)->setInfo("new"); }, true},
        {"curve style", [](KuiGraphContainer& g) {
             t_GraphDataStyle style = g.at(2)->style();
             // Adding to the current width guarantees a different style whatever the default is.
             style.penWidth += 1;
             g.at(2)->setStyle(style);
         }, true},
        {"visibility", [](KuiGraphContainer& g) { g.at(1)->setVisible(true); }, true},
        {"curve removed", [](KuiGraphContainer& g) { g.remove(2); }, true},
    };
    for (const Case& c : cases) {
        // A fresh graph for every row keeps one change from adding to the next.
        auto graph = makeGraph();
        const std::unique_ptr<KuiGraphContainer> copy(graph->clone());
        c.change(*graph);
        EXPECT_EQ(!graph->hasSameContent(*copy), c.differs) << c.what;
        // The comparison must give the same answer from either side, also when the copy has more
        // curves than the original.
        EXPECT_EQ(!copy->hasSameContent(*graph), c.differs) << c.what;
    }
}

} // namespace
