/*
 * Tests the graph windows of the data viewer: axis rounding, titles and file states, drag and
 * drop, the dialogs, and curves computed from targets and selections of a cube window. The first
 * test is a plain table run on axisBounds; the others go through the DataWindowTest fixture, whose
 * manager opens windows and hands out ids by which the tests look them up again. Dialogs and
 * message boxes are answered by the fixture's hooks answer and click, which must be set before the
 * call that opens the question, and the texts shown are collected in boxTexts. Cube values follow
 * plane * 100 + x + y, so expected curve points can be worked out by hand.
 */
#include "gui/data-viewer/DataWindowFixture.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/KuiGraphSetupDialog.h"
#include "gui/data-viewer/KuiGraphTreeView.h"
#include "gui/data-viewer/KuiTarget.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"

#include "data/KcSpectrum.h"

#include <qwt_plot.h>
#include <qwt_scale_div.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QDropEvent>
#include <QMimeData>
#include <QRadioButton>
#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

// The name is set while the spectrum is still held through the non-const pointer type. An empty
// point list is allowed and is used to provoke the warning about missing data.
KcSpectrumCPtr spectrumOf(const QString& name, const QVector<QPointF>& points)
{
    KcSpectrumPtr spectrum(new KcSpectrum(points));
    spectrum->setName(name);
    return spectrum;
}

// Hands the curve to the caller as a raw pointer; the tests pass it straight on to a container or
// a graph window. The result code of create is dropped, so the pointer starts as null rather than
// undefined in case nothing is created.
KuiGraphData* curveOf(const QVector<QPointF>& points, const QString& name = "curve")
{
    KuiGraphData* curve = nullptr;
    KuiGraphData::create(spectrumOf(name, points), &curve);
    return curve;
}

// x from 400.2 to 999.7, y from 12 to 3480.
QVector<QPointF> wideCurve()
{
    // The points also serve the tests with a fixed X range: three of them lie in 500 to 600, and
    // (600, 40) is the only one in 580 to 700.
    return {{400.2, 12}, {500, 900}, {550, 3480}, {600, 40}, {999.7, 300}};
}

} // namespace

// Runs axisBounds on a copy of each rule and compares the bounds and step it writes back.
// Automatic values are replaced, while fixed ones and the flags that mark them as fixed must come
// through unchanged.
TEST(GraphAxes, StepsAndBounds)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The rule's initialiser reads as pairs of flag and value for minimum, maximum and step. The
    // values a and b are the ends of the data, and the last three fields are the expected outcome.
    struct Case {
        const char* name;
        t_AxisRule rule;
        double a, b;
        double min, max, step;
    };
    // The automatic step depends on the leading digits of the data span, and free bounds are
    // rounded outwards to multiples of it. For 400.2 to 999.7 the span is 599.5, the step 100 and
    // the bounds 400 and 1000. For 3480 alone the range becomes 3132 to 3828, the span 696, the
    // step 100 and the bounds 3100 and 3900. Fixed bounds don't change the step: 500 to 600 still
    // gets 100, taken from the data. In the last case the ends are finite, but their difference of
    // 2e308 exceeds the range of a double.
    const Case cases[] = {
        {"x data of the example", {}, 400.2, 999.7, 400, 1000, 100},
        {"y data of the example", {}, 12, 3480, 0, 3500, 500},
        {"leading digits exactly 1", {}, 0, 1, 0, 1, 0.1},
        {"leading digits 1.5", {}, 0, 1.5, 0, 1.6, 0.2},
        {"leading digits 3", {}, 0, 3, 0, 3, 0.5},
        {"leading digits 7", {}, 0, 7, 0, 7, 1},
        {"negative data", {}, -12.5, -3, -13, -3, 1},
        {"fixed bounds kept", {true, 500, true, 600, false, 1}, 400.2, 999.7, 500, 600, 100},
        {"fixed negative step reverses", {false, 0, false, 10, true, -1}, 400.2, 999.7, 1000, 400, -1},
        {"fixed step", {false, 0, false, 10, true, 250}, 400.2, 999.7, 250, 1000, 250},
        // A zero span is looked at through a tenth of its value around it, or one unit around 0.
        {"zero span at a value", {}, 3480, 3480, 3100, 3900, 100},
        {"zero span at zero", {}, 0, 0, -1, 1, 0.2},
        {"zero span, fixed maximum", {false, 0, true, 5000, false, 1}, 3480, 3480, 3100, 5000, 100},
        // A fixed step of 0 lets the plot choose its ticks; the data still gets bounds.
        {"fixed step of zero", {false, 0, false, 10, true, 0}, 400.2, 999.7, 400, 1000, 0},
        // Spans without a numeric width leave the rule as it was.
        {"infinite data", {false, 1, false, 2, false, 0.5}, 0, inf, 1, 2, 0.5},
        {"overflowing span", {false, 1, false, 2, false, 0.5}, -1e308, 1e308, 1, 2, 0.5},
    };
    for (const Case& c : cases) {
        t_AxisRule rule = c.rule;
        axisBounds(rule, c.a, c.b);
        // The tolerance grows with the expected value but doesn't drop below 1e-9, so an expected
        // 0 can still be compared.
        EXPECT_NEAR(rule.min, c.min, 1e-9 * std::max(1.0, std::fabs(c.min))) << c.name;
        EXPECT_NEAR(rule.max, c.max, 1e-9 * std::max(1.0, std::fabs(c.max))) << c.name;
        EXPECT_NEAR(rule.step, c.step, 1e-12 * std::max(1.0, std::fabs(c.step))) << c.name;
        EXPECT_TRUE(std::isfinite(rule.min) && std::isfinite(rule.max) && std::isfinite(rule.step)) << c.name;
        EXPECT_EQ(rule.minFixed, c.rule.minFixed) << c.name;
        EXPECT_EQ(rule.stepFixed, c.rule.stepFixed) << c.name;
    }
    // A reversed data span gives a negative automatic step.
    EXPECT_DOUBLE_EQ(axisStep(t_AxisRule(), 10, 0), -1.0);
}

// Passing a null container makes the manager open a window with an empty graph of its own, which
// counts as never saved.
TEST_F(DataWindowTest, NewGraphWindowTitleAxesAndDock)
{
    const int id = manager->newGraphWindow(nullptr);
    KuiMdiChildGraph* graph = manager->graphWindowById(id);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->getObjectType(), KObjectType::Graph);
    // The "[*]" is Qt's placeholder in window titles, which Qt shows as an asterisk while the
    // window is marked as modified.
    EXPECT_EQ(graph->windowTitle(), QString("[*]%1: New Graphic").arg(KuiMdiChild::paddedId(id)));
    EXPECT_TRUE(graph->isWindowModified());
    // File states as these tests use them: 0 is saved, 1 is changed since it was saved, 2 is new
    // and not yet saved.
    EXPECT_EQ(graph->getGraphContainer()->fileState(), 2);
    const QwtScaleDiv& x = graph->plotWidget()->axisScaleDiv(QwtPlot::xBottom);
    EXPECT_DOUBLE_EQ(x.lowerBound(), 0.0);
    EXPECT_DOUBLE_EQ(x.upperBound(), 10.0);
    EXPECT_EQ(graph->legend()->windowTitle(), " Legend");
    // Movable alone means the legend can be docked elsewhere but neither closed nor floated.
    EXPECT_EQ(graph->legend()->features(), QDockWidget::DockWidgetMovable);
    EXPECT_EQ(manager->mdiIdsByType(KObjectType::Graph), QList<int>{id});
    // "New Graphic" opens another one.
    for (QAction* action : KuiCorvaneApp::instance()->findChildren<QAction*>())
        if (action->text() == "New Graphic")
            action->trigger();
    // The loop triggers every action with this text, so a total of two also shows that the
    // triggering opened exactly one window.
    EXPECT_EQ(manager->mdiIdsByType(KObjectType::Graph).size(), 2);
}

// Follows one window through a series of range changes. The steps build on each other: the bounds
// expected for an empty range are those left by the step before it.
TEST_F(DataWindowTest, GraphAxesFollowTheVisibleCurves)
{
    const int id = manager->newGraphWindow(nullptr);
    KuiMdiChildGraph* graph = manager->graphWindowById(id);
    ASSERT_NE(graph, nullptr);
    // The spy has to exist before the curve is added, since it records only signals emitted after
    // its construction.
    QSignalSpy plotChanged(graph, &KuiMdiChildGraph::sigPlotChanged);
    graph->addGraphData(curveOf(wideCurve(), "wide"));
    EXPECT_EQ(graph->plotCurveCount(), 1);
    EXPECT_DOUBLE_EQ(graph->xAxisMin(), 400);
    EXPECT_DOUBLE_EQ(graph->xAxisMax(), 1000);
    EXPECT_DOUBLE_EQ(graph->yRule().min, 0);
    EXPECT_DOUBLE_EQ(graph->yRule().max, 3500);
    EXPECT_DOUBLE_EQ(graph->yRule().step, 500);
    // Reads the scale back from the plot itself, to show that the computed rule was also applied
    // to what is drawn.
    const QwtScaleDiv& y = graph->plotWidget()->axisScaleDiv(QwtPlot::yLeft);
    EXPECT_DOUBLE_EQ(y.upperBound(), 3500);
    // The new curve is current and its spectrum was announced.
    ASSERT_FALSE(plotChanged.isEmpty());
    EXPECT_EQ(plotChanged.last().at(0).value<KcSpectrumCPtr>()->getName(), "wide");
    EXPECT_EQ(graph->currentSpectrum()->getName(), "wide");
    // A row outside the graph announces no spectrum.
    graph->slotPlotIndexChanged(QModelIndex());
    // The signal must still be sent, with a null spectrum. Had nothing been emitted, the last
    // entry would still hold "wide" and this check would fail.
    EXPECT_TRUE(plotChanged.last().at(0).value<KcSpectrumCPtr>().isNull());

    // The X range fixed to 500..600: the Y axis fits only the points inside it.
    graph->slotSetXAxis(true, 500, true, 600, false, 1);
    // The y values in the range are 900, 3480 and 40, which give a span of 3440 and a step of 500.
    // The minimum of 0 depends on the point at x = 600, so the end of the range is inclusive;
    // without it the minimum would be 500.
    EXPECT_DOUBLE_EQ(graph->yRule().min, 0);
    EXPECT_DOUBLE_EQ(graph->yRule().max, 3500);
    // A single y value inside the range is looked at through a tenth of it around it.
    graph->slotSetXAxis(true, 580, true, 700, false, 1);
    // Only (600, 40) is in the range. A tenth of 40 on both sides gives 36 to 44, and the span of
    // 8 leads to a step of 1.
    EXPECT_DOUBLE_EQ(graph->yRule().min, 36);
    EXPECT_DOUBLE_EQ(graph->yRule().max, 44);
    EXPECT_DOUBLE_EQ(graph->yRule().step, 1);
    // No point inside the range: the Y axis keeps its bounds, the window keeps working.
    graph->slotSetXAxis(true, 1500, true, 1600, false, 1);
    EXPECT_DOUBLE_EQ(graph->yRule().min, 36);
    EXPECT_DOUBLE_EQ(graph->yRule().max, 44);

    // A hidden curve is neither drawn nor counted.
    graph->slotSetXAxis(false, 0, false, 10, false, 1);
    graph->addGraphData(curveOf({{0, -100}, {2000, 9000}}, "hidden"));
    // Both curves are visible here, so x runs from 0 to 2000. The span of 2000 gives a step of
    // 200, and both ends are already multiples of it.
    EXPECT_DOUBLE_EQ(graph->xAxisMax(), 2000);
    // The flag is set on the curve through the container, and slotUpdatePlot then makes the window
    // rebuild its plot and axes from the curves still visible.
    graph->getGraphContainer()->at(1)->setVisible(false);
    graph->slotUpdatePlot();
    // This counts the drawn curves; the hidden one was not removed from the container.
    EXPECT_EQ(graph->plotCurveCount(), 1);
    EXPECT_DOUBLE_EQ(graph->xAxisMax(), 1000);
    EXPECT_DOUBLE_EQ(graph->yRule().max, 3500);
}

// Compares how a title change acts on a graph that has a file and on a new one: the first keeps
// its file name, the second takes the title as its name.
TEST_F(DataWindowTest, GraphFileStateAndTitles)
{
    auto* container = new KuiGraphContainer;
    container->append(curveOf(wideCurve()));
    container->setFilePath("/data/spectra.h5");
    // Set last, so that the state is 0 whatever adding the curve and setting the path did to it.
    container->setFileState(0);
    const int id = manager->newGraphWindow(container);
    KuiMdiChildGraph* graph = manager->graphWindowById(id);
    ASSERT_NE(graph, nullptr);
    const QString padded = KuiMdiChild::paddedId(id);
    // Opening a saved graph leaves it saved.
    EXPECT_EQ(container->fileState(), 0);
    EXPECT_FALSE(graph->isWindowModified());
    // The window title drops the directory and the suffix of the path, while the container's name
    // keeps the suffix, as "spectra.h5" below shows.
    EXPECT_EQ(graph->windowTitle(), QString("[*]%1: spectra").arg(padded));
    // A title change on a saved graph only changes the plot title and marks it.
    QSignalSpy renamed(graph, &KuiMdiChild::sigNameChanged);
    graph->slotSetGraphTitle("Run A");
    EXPECT_EQ(container->fileState(), 1);
    EXPECT_TRUE(graph->isWindowModified());
    EXPECT_EQ(container->name(), "spectra.h5");
    EXPECT_EQ(renamed.count(), 0);
    EXPECT_EQ(graph->plotWidget()->title().text(), "Run A");
    // Saving under another path resets the state to 0, clears the modified mark and renames the
    // window in one call.
    graph->setFileSaved("/data/other.h5");
    EXPECT_EQ(container->fileState(), 0);
    EXPECT_FALSE(graph->isWindowModified());
    EXPECT_EQ(graph->windowTitle(), QString("[*]%1: other").arg(padded));
    graph->slotSetYAxisTitle("Counts");
    EXPECT_EQ(container->yAxisTitle(), "Counts");
    EXPECT_EQ(graph->plotWidget()->axisTitle(QwtPlot::yLeft).text(), "Counts");
    EXPECT_EQ(container->fileState(), 1);

    // A new graph takes a plot title as its name, shown as it is.
    const int fresh = manager->newGraphWindow(nullptr);
    KuiMdiChildGraph* newGraph = manager->graphWindowById(fresh);
    QSignalSpy freshRenamed(newGraph, &KuiMdiChild::sigNameChanged);
    // The tags and the dot test that the name is taken literally: nothing is cut off after the
    // dot, unlike the suffix of a file, and the markup stays visible in the window title.
    newGraph->slotSetGraphTitle("<b>Run B.1</b>");
    EXPECT_EQ(freshRenamed.count(), 1);
    EXPECT_EQ(newGraph->getGraphContainer()->name(), "<b>Run B.1</b>");
    EXPECT_EQ(newGraph->windowTitle(), QString("[*]%1: <b>Run B.1</b>").arg(KuiMdiChild::paddedId(fresh)));
    // Renaming a new graph must not turn its state into 1, which stands for changes to a graph
    // that has been saved.
    EXPECT_EQ(newGraph->getGraphContainer()->fileState(), 2);
}

// Plays the user from within the answer hook: the lambda edits the setup dialog's widgets and
// accepts it, and the window's rules are checked after slotSetup returns.
TEST_F(DataWindowTest, SetupDialogEditsReachTheWindow)
{
    const int id = manager->newGraphWindow(nullptr);
    KuiMdiChildGraph* graph = manager->graphWindowById(id);
    graph->addGraphData(curveOf(wideCurve()));
    // Shows that the hook met the setup dialog. Without this flag, the checks inside the lambda
    // could be skipped unnoticed.
    bool asked = false;
    answer = [&](const KuiDialogs::Request& request) {
        auto* setup = qobject_cast<KuiGraphSetupDialog*>(request.dialog);
        if (!setup)
            return KuiDialogs::Answer();
        asked = true;
        EXPECT_EQ(setup->le_XAxisMinimum->text(), "400");
        EXPECT_EQ(setup->le_XAxisMaximum->text(), "1000");
        // An automatic bound is displayed but can't be edited until it is switched to fixed.
        EXPECT_FALSE(setup->le_XAxisMinimum->isEnabled());
        // A click, not just a changed state, so that the signals of a user's click are sent too.
        setup->rB_XStepFix->click();
        setup->le_XAxisStep->setText("-100");
        // QLineEdit sends editingFinished on Return or loss of focus, not on setText, so the test
        // has to emit it for the new text to be taken up.
        emit setup->le_XAxisStep->editingFinished();
        KuiDialogs::Answer reply;
        reply.dialogResult = QDialog::Accepted;
        return reply;
    };
    graph->slotSetup();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(graph->xRule().stepFixed);
    // The bounds are still rounded to multiples of 100, then swapped because the fixed step is
    // negative.
    EXPECT_DOUBLE_EQ(graph->xAxisMin(), 1000);
    EXPECT_DOUBLE_EQ(graph->xAxisMax(), 400);
}

TEST_F(DataWindowTest, TargetDroppedFromACubeWindowAddsItsSpectrum)
{
    // Four planes here and a single one in the next window, as the number of planes decides
    // whether a pixel target is accepted.
    const int cubeId = manager->newCubeWindow(cube(6, 5, 4, "scene", 0));
    const int imageId = manager->newCubeWindow(cube(6, 5, 1, "single", 0));
    KuiMdiChildCube* cubeView = cubeWindow(cubeId);
    KuiMdiChildCube* imageView = cubeWindow(imageId);
    ASSERT_TRUE(cubeView && imageView);
    const int graphId = manager->newGraphWindow(nullptr);
    KuiMdiChildGraph* graph = manager->graphWindowById(graphId);
    ASSERT_NE(graph, nullptr);

    auto* pixel = new KuiTargetXY(cubeView->imageDisplay()->surface(), cubeView, QPoint(2, 3), QColor(0, 0, 255));
    auto* singlePixel = new KuiTargetXY(imageView->imageDisplay()->surface(), imageView, QPoint(1, 1), Qt::cyan);
    auto* row = new KuiTargetX(imageView->imageDisplay()->surface(), imageView, QPoint(0, 2), Qt::magenta);

    struct Case {
        const char* name;
        KuiTarget* target;
        bool accepted;
    };
    // A pixel's spectrum has one point per plane, so a one-image window would yield a single
    // point. A row profile runs along the image and needs no further planes.
    const Case cases[] = {
        {"pixel target of a cube", pixel, true},
        {"pixel target of a one-image window", singlePixel, false},
        {"row target of a one-image window", row, true},
    };
    for (const Case& c : cases) {
        QMimeData mime;
        mime.setData(KuiTarget::dragFormat, c.target->dragPayload(QPoint(4, 4)));
        // The payload names the target by its id in this process.
        KuiTarget* found = KuiTarget::fromPayload(&mime);
        EXPECT_EQ(found, c.target) << c.name;
        EXPECT_EQ(KuiMdiChildGraph::isAcceptableTarget(found), c.accepted) << c.name;
    }

    // A drop of the pixel target adds its spectrum across the four planes, linked to it.
    QMimeData mime;
    mime.setData(KuiTarget::dragFormat, pixel->dragPayload(QPoint(4, 4)));
    // Calls the drop handling directly with the target, so no drag event and no check of the
    // drag's source is involved.
    ASSERT_TRUE(graph->dropTarget(KuiTarget::fromPayload(&mime)));
    KuiGraphContainer* container = graph->getGraphContainer();
    ASSERT_EQ(container->count(), 1);
    const KuiGraphData* curve = container->at(0);
    EXPECT_EQ(curve->type(), GraphTargetSpectrum);
    EXPECT_EQ(curve->style().color, QColor(0, 0, 255));
    const QVector<QPointF> points = curve->points();
    // An assertion rather than an expectation, because the loop below indexes four points.
    ASSERT_EQ(points.size(), 4);
    for (int p = 0; p < 4; ++p)
        EXPECT_DOUBLE_EQ(points.at(p).y(), p * 100 + 2 + 3) << p; // the cube's value at (2, 3)
    // Compares the pointers: the window must hand out the curve's own spectrum, not one with equal
    // values.
    EXPECT_EQ(graph->currentSpectrum(), curve->spectrum());

    // Moving the target recomputes the linked curve; renaming it renames the curve.
    pixel->setPosition(QPoint(4, 1));
    EXPECT_DOUBLE_EQ(container->at(0)->points().at(2).y(), 200 + 4 + 1);
    pixel->slotNameChanged("spot");
    EXPECT_EQ(container->at(0)->name(), "spot");
    // Deleting the target freezes the curve.
    delete pixel;
    EXPECT_EQ(container->at(0)->type(), GraphPlain);
    EXPECT_EQ(KuiTarget::fromPayload(&mime), nullptr); // the id is no longer live
}

// Covers two separate barriers: the window's event handling, which wants a drag source in this
// process, and fromPayload, which checks the content of the payload.
TEST_F(DataWindowTest, GraphWindowRefusesDragsNotStartedOnASurfaceOfThisProcess)
{
    const int cubeId = manager->newCubeWindow(cube(6, 5, 4, "scene", 0));
    KuiMdiChildCube* cubeView = cubeWindow(cubeId);
    KuiMdiChildGraph* graph = manager->graphWindowById(manager->newGraphWindow(nullptr));
    ASSERT_TRUE(cubeView && graph);
    auto* pixel = new KuiTargetXY(cubeView->imageDisplay()->surface(), cubeView, QPoint(2, 3), Qt::blue);

    // A well-formed payload for a live target, but the drag has no source in this process
    // (another program, or a payload made up by hand): refused, nothing added.
    QMimeData mime;
    mime.setData(KuiTarget::dragFormat, pixel->dragPayload(QPoint(0, 0)));
    // An event built by hand has no running QDrag behind it, so its source is null, just as for a
    // drag from another program.
    QDragEnterEvent enter(QPoint(5, 5), Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The event is delivered synchronously, so its accepted flag can be read on the next line.
    QCoreApplication::sendEvent(graph, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::LinkAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(graph, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(graph->getGraphContainer()->count(), 0);

    // A payload tagged with another process id, or truncated, names no target.
    QByteArray foreign;
    {
        QDataStream stream(&foreign, QIODevice::WriteOnly);
        // Only the process id is wrong; the target id belongs to a live target, so a lookup by
        // that id alone would find it.
        stream << QPoint(0, 0) << qint64(QCoreApplication::applicationPid() + 1) << pixel->targetId();
    }
    // In the layout written above, QPoint takes 8 bytes, so a cut after 10 ends inside the process
    // id.
    const QByteArray payloads[] = {foreign, pixel->dragPayload(QPoint(0, 0)).left(10), QByteArray()};
    for (const QByteArray& payload : payloads) {
        QMimeData other;
        other.setData(KuiTarget::dragFormat, payload);
        EXPECT_EQ(KuiTarget::fromPayload(&other), nullptr);
    }
    // Refusals are silent; no message box is shown.
    EXPECT_EQ(boxTexts.size(), 0);
}

TEST_F(DataWindowTest, SpectraWithoutPointsAreReportedOnce)
{
    QSignalSpy update(manager, &KuiDataMgr::sigUpdateData);
    const int before = manager->mdiIdsByType(KObjectType::Graph).size();
    // Without a window id the plot goes to a new graph window, which is opened even though the
    // spectrum turns out to be unusable.
    manager->slotNewPlot(spectrumOf("empty", {}));
    // A new graph window opened for it stays, empty; the warning came once.
    const QList<int> graphs = manager->mdiIdsByType(KObjectType::Graph);
    ASSERT_EQ(graphs.size(), before + 1);
    EXPECT_EQ(manager->graphWindowById(graphs.last())->getGraphContainer()->count(), 0);
    ASSERT_EQ(boxTexts.size(), 1);
    EXPECT_EQ(boxTexts.first(), "Spectrum have no data points, maybe non-numerical values?");
    // With an id the curve goes to that window. The count of boxes stays at one, so a usable
    // spectrum adds no warning.
    manager->slotNewPlot(spectrumOf("good", {{1, 2}, {2, 3}}), graphs.last());
    EXPECT_EQ(manager->graphWindowById(graphs.last())->getGraphContainer()->count(), 1);
    EXPECT_EQ(boxTexts.size(), 1);
    // Unknown ids and null spectra are ignored.
    manager->slotNewPlot(spectrumOf("good", {{1, 2}}), 9999);
    manager->slotNewPlot(KcSpectrumCPtr(), graphs.last());
    EXPECT_EQ(manager->graphWindowById(graphs.last())->getGraphContainer()->count(), 1);
    // A lower limit only, so the test doesn't depend on how many updates a single plot causes.
    EXPECT_GE(update.count(), 2);
}

// Asks the same question twice. The first answer, a new graph without a link, must show up as the
// preselection of the second.
TEST_F(DataWindowTest, AddToGraphQuestionRemembersTheChoice)
{
    const int cubeId = manager->newCubeWindow(cube(6, 5, 4, "scene", 0));
    KuiMdiChildCube* cubeView = cubeWindow(cubeId);
    auto* pixel = new KuiTargetXY(cubeView->imageDisplay()->surface(), cubeView, QPoint(1, 1), Qt::blue);
    QStringList offered;
    bool linkShown = false;
    // The lambda captures these by reference, so changing them between the calls gives the second
    // question a different answer with the same hook.
    bool chooseNew = true;
    bool link = false;
    answer = [&](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (!request.dialog || request.dialog->objectName() != "AddToGraphDialog")
            return reply;
        auto* graphs = request.dialog->findChild<QComboBox*>("cbGraph");
        // Cleared on each question, so that the list holds only what the latest dialog offered.
        offered.clear();
        for (int i = 0; i < graphs->count(); ++i)
            offered << graphs->itemText(i) + (i == graphs->currentIndex() ? " (current)" : "");
        // Has to be read before the box is set below, because the point is the state in which the
        // dialog presented it.
        linkShown = request.dialog->findChild<QCheckBox*>("cbLinkData")->isChecked();
        request.dialog->findChild<QRadioButton*>(chooseNew ? "rbNewGraph" : "rbExistingGraph")->setChecked(true);
        request.dialog->findChild<QCheckBox*>("cbLinkData")->setChecked(link);
        reply.dialogResult = QDialog::Accepted;
        return reply;
    };
    // No graph open: only "New graphic"; the curve goes to a new window, unlinked as chosen.
    manager->slotAddToGraph(cubeId, pixel);
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_TRUE(linkShown);
    QList<int> graphs = manager->mdiIdsByType(KObjectType::Graph);
    ASSERT_EQ(graphs.size(), 1);
    KuiGraphContainer* first = manager->graphWindowById(graphs.first())->getGraphContainer();
    ASSERT_EQ(first->count(), 1);
    EXPECT_EQ(first->at(0)->type(), GraphPlain);

    // The next question offers that graph as current and shows the link box as left.
    const int other = manager->newGraphWindow(nullptr);
    chooseNew = false;
    link = true;
    manager->slotAddToGraph(cubeId, pixel);
    EXPECT_FALSE(linkShown);
    ASSERT_EQ(offered.size(), 2);
    // Titles as the windows show them, never with the "[*]" placeholder.
    EXPECT_EQ(offered, (QStringList {QString("*%1: New Graphic (current)").arg(KuiMdiChild::paddedId(graphs.first())),
                                     QString("*%1: New Graphic").arg(KuiMdiChild::paddedId(other))}));
    EXPECT_EQ(first->count(), 2);
    EXPECT_EQ(first->at(1)->type(), GraphTargetSpectrum);
    // The curve went only to the preselected graph, since the hook leaves the combo box as it was.
    EXPECT_EQ(manager->graphWindowById(other)->getGraphContainer()->count(), 0);
}

// Each case opens a graph with a given file state, closes it and checks whether a question came
// and whether the window is gone.
TEST_F(DataWindowTest, ClosingAnUnsavedGraphAsksThroughTheSeam)
{
    struct Case {
        const char* name;
        const char* click;
        int fileState;
        bool closed;
        int questions;
    };
    const Case cases[] = {
        {"cancel keeps it open", "Cancel", 2, false, 1},
        {"don't save closes it", "Don't Save", 1, true, 1},
        {"a saved graph closes without a question", "Cancel", 0, true, 0},
    };
    for (const Case& c : cases) {
        boxTexts.clear();
        // Names the button to be pressed in the message box. In the last case Cancel would keep
        // the window open, so its closing confirms that nothing was asked.
        click = c.click;
        auto* container = new KuiGraphContainer;
        // Contains a tag and an ampersand, so that the checks below can tell whether the name is
        // displayed literally.
        container->setName("<i>plot & co.h5");
        container->setFileState(c.fileState);
        const int id = manager->newGraphWindow(container);
        // Opening keeps the state the graph had.
        EXPECT_EQ(container->fileState(), c.fileState) << c.name;
        closeAndSettle(id);
        // Looks the window up by id, because a pointer kept from before could dangle once it has
        // closed.
        EXPECT_EQ(manager->graphWindowById(id) == nullptr, c.closed) << c.name;
        ASSERT_EQ(boxTexts.size(), c.questions) << c.name;
        if (c.questions) {
            EXPECT_TRUE(boxTexts.first().contains("the graph '")) << c.name;
            EXPECT_TRUE(boxTexts.first().contains("<i>plot & co")) << c.name;
            // With Qt's automatic format the tag in the name could be taken for markup and vanish
            // from the text.
            EXPECT_EQ(boxFormats.last(), Qt::PlainText) << c.name;
        }
        if (!c.closed) {
            // Switches the question off so that the cancelled window can be closed without one and
            // isn't left over for the next case.
            manager->graphWindowById(id)->setAskOnClose(false);
            closeAndSettle(id);
            EXPECT_EQ(manager->graphWindowById(id), nullptr) << c.name;
        }
    }
}

// First checks which combinations of source, kind and plane yield a curve, then what a linked
// curve does as its selection changes and disappears.
TEST_F(DataWindowTest, CurvesMadeFromSelectionsAndTargets)
{
    const int cubeId = manager->newCubeWindow(cube(6, 5, 3, "scene", 0));
    KuiMdiChildCube* view = cubeWindow(cubeId);
    ASSERT_NE(view, nullptr);
    KcCubeCPtr data = view->getData();
    // Pixels (1, 1) and (3, 2): values p * 100 + 2 and p * 100 + 5.
    KuiSelection selection(nullptr, view, QColor(255, 0, 127));
    selection.setPoints({QPoint(1, 1), QPoint(3, 2)});
    selection.slotNameChanged("two pixels");
    auto* column = new KuiTargetY(view->imageDisplay()->surface(), view, QPoint(4, 0), QColor(170, 85, 255));

    // On success make returns 0 and sets the pointer; on failure it returns -1 and the pointer
    // stays null. The type and the y values are compared for successes only.
    struct Case {
        const char* name;
        std::function<int(KuiGraphData**)> make;
        int result;
        t_GraphType type;
        QVector<double> ys;
    };
    // The mean of the two pixels in plane 0 is (2 + 5) / 2 = 3.5, and each further plane adds 100.
    // The column at x = 4 in plane 2 gives 200 + 4 + y, thus 204 to 208 for its five rows. The
    // cube has planes 0 to 2, so 3 is the first index outside.
    const Case cases[] = {
        {"mean spectrum, linked",
         [&](KuiGraphData** out) {
             return KuiGraphData::createForSelection(data, 0, &selection, GraphSelectionSpectrum, true, out);
         },
         0, GraphSelectionSpectrum, {3.5, 103.5, 203.5}},
        {"mean spectrum, plain",
         [&](KuiGraphData** out) {
             return KuiGraphData::createForSelection(data, 0, &selection, GraphSelectionSpectrum, false, out);
         },
         0, GraphPlain, {3.5, 103.5, 203.5}},
        {"not a selection kind",
         [&](KuiGraphData** out) {
             return KuiGraphData::createForSelection(data, 0, &selection, GraphTargetSpectrum, true, out);
         },
         -1, GraphPlain, {}},
        {"no cube",
         [&](KuiGraphData** out) {
             return KuiGraphData::createForSelection(KcCubeCPtr(), 0, &selection, GraphSelectionSpectrum, true, out);
         },
         -1, GraphPlain, {}},
        {"column profile of plane 2",
         [&](KuiGraphData** out) { return KuiGraphData::createForTarget(data, 2, column, true, out); }, 0,
         GraphTargetColumnProfile, {204, 205, 206, 207, 208}},
        {"plane outside the cube",
         [&](KuiGraphData** out) { return KuiGraphData::createForTarget(data, 3, column, true, out); }, -1,
         GraphPlain, {}},
        {"no target",
         [&](KuiGraphData** out) { return KuiGraphData::createForTarget(data, 0, nullptr, true, out); }, -1,
         GraphPlain, {}},
    };
    for (const Case& c : cases) {
        KuiGraphData* curve = nullptr;
        EXPECT_EQ(c.make(&curve), c.result) << c.name;
        // Takes ownership before the assertions below, which leave the function on failure and
        // would otherwise leak the curve.
        std::unique_ptr<KuiGraphData> owned(curve);
        if (c.result != 0) {
            EXPECT_EQ(curve, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(curve, nullptr) << c.name;
        EXPECT_EQ(curve->type(), c.type) << c.name;
        const QVector<QPointF> points = curve->points();
        ASSERT_EQ(points.size(), c.ys.size()) << c.name;
        for (int i = 0; i < points.size(); ++i)
            EXPECT_DOUBLE_EQ(points.at(i).y(), c.ys.at(i)) << c.name << " " << i;
    }

    // A linked selection curve follows the selection and shares its name, until the
    // selection goes: then it is frozen and keeps its colour.
    KuiGraphData* linked = nullptr;
    // Held by a pointer, unlike the selection above, so that it can be destroyed while the curve
    // lives on.
    auto selectionOwned = std::make_unique<KuiSelection>(nullptr, view, QColor(255, 0, 127));
    selectionOwned->setPoints({QPoint(1, 1)});
    ASSERT_EQ(KuiGraphData::createForSelection(data, 0, selectionOwned.get(), GraphSelectionSpectrum, true, &linked),
              0);
    std::unique_ptr<KuiGraphData> linkedOwned(linked);
    selectionOwned->setPoints({QPoint(3, 2)});
    // In plane 1 the pixel (3, 2) has 100 + 3 + 2 = 105, while the former pixel (1, 1) had 102.
    EXPECT_DOUBLE_EQ(linked->points().at(1).y(), 105);
    linked->setName("renamed");
    // The name is shared in both directions: here the curve is renamed and the selection follows.
    EXPECT_EQ(selectionOwned->name(), "renamed");
    selectionOwned.reset();
    // The curve must have let go of the selection by now; it becomes a plain curve and no longer
    // depends on the destroyed object.
    EXPECT_EQ(linked->type(), GraphPlain);
    EXPECT_EQ(linked->style().color, QColor(255, 0, 127));
}
