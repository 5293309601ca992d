/*
 * Checks three layers of the plotting model: curves that count their colours in one process-wide
 * list, a container that owns curves and relays their signals by index, and linked curves that
 * recompute their points from a cube. GraphColorTest zeroes the use counts before a test and puts
 * the old ones back after it; the container and cube fixtures derive from it because the curves
 * they build touch the same list. A plain curve holds a count for its colour until it is
 * recoloured or destroyed, a linked curve only once it is frozen. Direct access to the list goes
 * through graphColorMutex.
 */
#include "TestSupport.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "data/KuiGraphDefaults.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcImageInfo.h"
#include "data/KcSpectrum.h"
#include "processor/KcProcSpectrum.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The Y name is written only together with an X name, while a unit can be given alone. Called with
// a name only, it gives a spectrum without axis metadata, which the container tests use for the
// "Index" fallback.
KcSpectrumCPtr makeSpectrum(const QString& name, const QString& xName = QString(), const QString& xUnit = QString())
{
    KcSpectrumPtr spectrum(new KcSpectrum(QVector<QPointF>{{400.0, 1.0}, {500.0, 2.0}}));
    spectrum->setName(name);
    if (!xName.isEmpty()) {
        spectrum->setInfoString("Plot/XAxis/Name", xName);
        spectrum->setInfoString("Plot/YAxis/Name", "Counts");
    }
    if (!xUnit.isEmpty())
        spectrum->setInfoString("Plot/XAxis/Unit", xUnit);
    return spectrum;
}

// The colour list is process-wide: every test starts from zero use counts and
// leaves the counts as it found them.
class GraphColorTest : public ::testing::Test
{
protected:
    // The copy is taken before the zeroing and under the same lock; the other way round, TearDown
    // would put back zeros instead of the counts the process had.
    void SetUp() override
    {
        QMutexLocker locker(&graphColorMutex);
        saved = graphColorList;
        for (t_graphColor& entry : graphColorList)
            entry.useCount = 0;
    }
    // Curves held by a test body's locals are destroyed before this runs, so what they give back
    // falls on the test's own counts and not on the restored ones.
    void TearDown() override
    {
        QMutexLocker locker(&graphColorMutex);
        graphColorList = saved;
    }
    // Takes the counts in list order, so that element i belongs to colour i: a test can compare
    // the whole list at once and notice a count that moved on a colour it did not mean to touch.
    static QVector<int> counts()
    {
        QMutexLocker locker(&graphColorMutex);
        QVector<int> result;
        for (const t_graphColor& entry : graphColorList)
            result.append(entry.useCount);
        return result;
    }

    // The whole entries are kept, colours as well as counts, so a test that altered a colour would
    // not pass it on to the next one.
    QList<t_graphColor> saved;
};

TEST_F(GraphColorTest, ListHoldsTheEighteenColoursInOrder)
{
    // The order is part of what is checked: among equally used colours the earlier one is handed
    // out first, so moving an entry changes the colours new curves get.
    const QRgb expected[] = {qRgb(0, 255, 0),     qRgb(0, 0, 255),     qRgb(0, 255, 255),   qRgb(255, 0, 255),
                             qRgb(255, 85, 0),    qRgb(255, 0, 127),   qRgb(170, 255, 0),   qRgb(170, 85, 0),
                             qRgb(170, 85, 255),  qRgb(255, 127, 80),  qRgb(128, 0, 0),     qRgb(0, 128, 0),
                             qRgb(0, 0, 128),     qRgb(0, 128, 128),   qRgb(128, 0, 128),   qRgb(128, 128, 0),
                             qRgb(0, 0, 0),       qRgb(160, 160, 164)};
    QMutexLocker locker(&graphColorMutex);
    ASSERT_EQ(graphColorList.size(), 18);
    for (int i = 0; i < 18; ++i) {
        // Comparing rgba() covers the alpha too: qRgb() gives 255, so a translucent entry would
        // fail here.
        EXPECT_EQ(graphColorList.at(i).color.rgba(), expected[i]) << i;
        // QColor's equality also compares the colour model, so an entry stored as HSV would not
        // match an RGB colour that looks the same.
        EXPECT_EQ(graphColorList.at(i).color.spec(), QColor::Rgb) << i;
    }
    EXPECT_EQ(graphTreeHeaderLabels, QStringList({"Data", "Style", "Info", "Display"}));
}

TEST_F(GraphColorTest, NewCurvesTakeTheLeastUsedColourInListOrder)
{
    std::vector<std::unique_ptr<KuiGraphData>> curves;
    QList<QColor> order;
    {
        QMutexLocker locker(&graphColorMutex);
        // The lock is held for this copy only; the curves created below change the counts of the
        // same list.
        for (const t_graphColor& entry : graphColorList)
            order.append(entry.color);
    }
    // Nineteen curves for eighteen colours: curves 0 to 17 take one entry each, and curve 18 finds
    // every count at 1 and starts again at entry 18 % 18 = 0.
    for (int i = 0; i < 19; ++i) {
        KuiGraphData* curve = nullptr;
        ASSERT_EQ(KuiGraphData::create(makeSpectrum(QString::number(i)), &curve), 0);
        // create() hands the curve over through the pointer; the vector owns it from here, and
        // erasing an element below is what gives its colour back.
        curves.emplace_back(curve);
        EXPECT_EQ(curve->style().color, order.at(i % 18)) << i;
        EXPECT_EQ(curve->type(), GraphPlain);
    }
    // Entry 0 was taken by curves 0 and 18, hence 2; the other seventeen were taken once.
    QVector<int> expected(18, 1);
    expected[0] = 2;
    EXPECT_EQ(counts(), expected);

    // The blue curve goes: blue is the least used again, the others keep their counts.
    curves.erase(curves.begin() + 1);
    // Counts are now 2, 0, 1, 1 and so on, so entry 1 is the only unused colour and must be next,
    // although entry 0 comes earlier in the list.
    expected[1] = 0;
    EXPECT_EQ(counts(), expected);
    EXPECT_EQ(nextGraphColor(), QColor(Qt::blue));
}

TEST_F(GraphColorTest, AcquireAndReleaseOnlyCountListColoursAndNeverBelowZero)
{
    // A release without an acquire before it must leave 0; a count of -1 would make green look
    // less used than an unused colour, and it would also read like the answer for a colour that is
    // not listed.
    releaseGraphColor(QColor(Qt::green));
    EXPECT_EQ(graphColorUseCount(QColor(Qt::green)), 0);
    acquireGraphColor(QColor(Qt::red)); // not in the list
    EXPECT_EQ(counts(), QVector<int>(18, 0));
    // -1 tells a colour outside the list from a listed one that nobody uses, which gives 0.
    EXPECT_EQ(graphColorUseCount(QColor(Qt::red)), -1);
    // Matching is exact: a translucent green is another colour.
    acquireGraphColor(QColor(0, 255, 0, 100));
    EXPECT_EQ(counts(), QVector<int>(18, 0));
    // The same channels with full alpha do match entry 0, so this call is the one that counts.
    acquireGraphColor(QColor(0, 255, 0));
    EXPECT_EQ(graphColorUseCount(QColor(Qt::green)), 1);
}

TEST_F(GraphColorTest, CurveStoresAnOpaqueColourAndGivesItBackOnChangeAndDestruction)
{
    // The alpha of 40 has to be dropped before the colour is counted: matching is exact, so a
    // translucent blue would find no entry and the count would stay at 0.
    auto curve = std::make_unique<KuiGraphData>(GraphPlain, makeSpectrum("c"), QColor(0, 0, 255, 40));
    EXPECT_EQ(curve->style().color, QColor(Qt::blue));
    EXPECT_EQ(curve->style().color.alpha(), 255);
    EXPECT_EQ(graphColorUseCount(QColor(Qt::blue)), 1);

    QSignalSpy styleSpy(curve.get(), &KuiGraphData::sigStyleChanged);
    QSignalSpy colorSpy(curve.get(), &KuiGraphData::sigColorChanged);
    // Two fields change in one setStyle call, which must give one style signal and one colour
    // signal, not one for each field.
    t_GraphDataStyle style = curve->style();
    style.color = QColor(Qt::cyan);
    style.symbolSize = QSize(7, 7);
    curve->setStyle(style);
    EXPECT_EQ(curve->style(), style);
    // A colour change moves the count: the old colour is given back and the new one taken. Missing
    // either half would leave a colour looking used for good or free while a curve shows it.
    EXPECT_EQ(graphColorUseCount(QColor(Qt::blue)), 0);
    EXPECT_EQ(graphColorUseCount(QColor(Qt::cyan)), 1);
    ASSERT_EQ(styleSpy.count(), 1);
    ASSERT_EQ(colorSpy.count(), 1);
    EXPECT_EQ(colorSpy.at(0).at(0).value<QColor>(), QColor(Qt::cyan));

    // Same colour again: nothing; a new colour through the slot goes through setStyle.
    curve->slotColorChanged(QColor(Qt::cyan));
    // The slot compares colours before it acts, unlike setStyle, which signals even for an
    // unchanged style (see the container's relay test).
    EXPECT_EQ(styleSpy.count(), 1);
    curve->slotColorChanged(QColor(Qt::magenta));
    EXPECT_EQ(styleSpy.count(), 2);
    EXPECT_EQ(graphColorUseCount(QColor(Qt::cyan)), 0);
    EXPECT_EQ(graphColorUseCount(QColor(Qt::magenta)), 1);

    // Magenta was the last count held, so after the destructor the whole list must be back at
    // zero.
    curve.reset();
    EXPECT_EQ(counts(), QVector<int>(18, 0));
}

TEST_F(GraphColorTest, LinkedCurveHoldsNoColourUntilFrozen)
{
    // The constructor gives the curve green to draw with, but a linked type does not count it, so
    // green stays free for the next plain curve.
    auto curve = std::make_unique<KuiGraphData>(GraphTargetSpectrum, makeSpectrum("t"), QColor(Qt::green));
    EXPECT_EQ(graphColorUseCount(QColor(Qt::green)), 0);

    // A linked curve's text comes from its target: setInfo does nothing.
    QSignalSpy infoSpy(curve.get(), &KuiGraphData::sigInfoChanged);
    // An info change would replace the spectrum object, so comparing the pointers shows that
    // nothing was rebuilt, not merely that the text is equal.
    const KcSpectrumCPtr before = curve->spectrum();
    curve->setInfo("x");
    EXPECT_EQ(infoSpy.count(), 0);
    EXPECT_EQ(curve->spectrum(), before);

    t_GraphDataStyle style = curve->style();
    style.color = QColor(Qt::blue);
    // Restyling a linked curve changes what it draws with, still without a count.
    curve->setStyle(style);
    EXPECT_EQ(counts(), QVector<int>(18, 0));

    QSignalSpy freezeSpy(curve.get(), &KuiGraphData::sigPlotFreezed);
    // Freezing takes the count for the colour the curve has now, blue, and not for the green it
    // was constructed with.
    curve->slotFreezeData();
    EXPECT_EQ(curve->type(), GraphPlain);
    ASSERT_EQ(freezeSpy.count(), 1);
    EXPECT_EQ(freezeSpy.at(0).at(0).value<const KuiGraphData*>(), curve.get());
    EXPECT_EQ(graphColorUseCount(QColor(Qt::blue)), 1);
    // A second freeze must not count blue again: the destructor gives back one count, so a count
    // of 2 would end at 1.
    curve->slotFreezeData(); // already plain: ignored
    EXPECT_EQ(freezeSpy.count(), 1);
    EXPECT_EQ(graphColorUseCount(QColor(Qt::blue)), 1);
    curve.reset();
    EXPECT_EQ(graphColorUseCount(QColor(Qt::blue)), 0);
}

// Both refusals must come before a colour is taken; there would be no curve left to give it back.
// The caller's pointer also stays null after a refusal.
TEST_F(GraphColorTest, CreateRefusesNullArgumentsAndTakesNoColour)
{
    KuiGraphData* curve = nullptr;
    EXPECT_EQ(KuiGraphData::create(KcSpectrumCPtr(), &curve), -1);
    EXPECT_EQ(curve, nullptr);
    EXPECT_EQ(KuiGraphData::create(makeSpectrum("a"), nullptr), -1);
    EXPECT_EQ(counts(), QVector<int>(18, 0));
}

TEST_F(GraphColorTest, NameAndInfoChangesReplaceTheSharedSpectrum)
{
    // The test keeps this pointer while two curves hold the same spectrum, so a change made in
    // place would show up in the source and in the other curve.
    KcSpectrumPtr source(new KcSpectrum(QVector<QPointF>{{1, 2}}));
    source->setName("old");
    source->setPosition(3, 4);
    source->setSourcePixels({QPoint(1, 1)});
    KuiGraphData curve(GraphTargetRowProfile, source, QColor(Qt::green));
    QSignalSpy nameSpy(&curve, &KuiGraphData::sigNameChanged);

    // Setting the name it already has is silent; setInfo, further down, signals on every call.
    curve.setName("old");
    EXPECT_EQ(nameSpy.count(), 0);
    curve.slotNameChanged("new");
    ASSERT_EQ(nameSpy.count(), 1);
    EXPECT_EQ(nameSpy.at(0).at(0).toString(), QString("new"));
    EXPECT_EQ(curve.name(), QString("new"));
    EXPECT_EQ(source->getName(), QString("old")); // other holders keep theirs
    // A linked curve recomputes from its source record: the rename keeps it.
    EXPECT_EQ(curve.spectrum()->getPosition(), QPoint(3, 4));
    // Position and source pixels must survive the copy made for the new name; without them a
    // renamed linked curve could not recompute when the plane changes.
    EXPECT_EQ(curve.spectrum()->getSourcePixels(), QVector<QPoint>({QPoint(1, 1)}));
    EXPECT_EQ(curve.points(), source->getPoints());

    KuiGraphData plain(GraphPlain, source, QColor(Qt::green));
    EXPECT_EQ(plain.info(), QString());
    QSignalSpy infoSpy(&plain, &KuiGraphData::sigInfoChanged);
    plain.setInfo("note");
    plain.setInfo("note"); // no equality test
    EXPECT_EQ(infoSpy.count(), 2);
    EXPECT_EQ(plain.info(), QString("note"));
    QString stored;
    // The note went into the curve's own copy: looking the key up in the source must still fail,
    // here with -2.
    EXPECT_EQ(source->getInfoString("Plot/Info", stored, true), -2);
}

TEST_F(GraphColorTest, CurveBuiltInAWorkerThreadLivesInTheGuiThread)
{
    KuiGraphData* built = nullptr;
    // A QObject belongs to the thread that constructs it unless it is moved, so without a move
    // this curve would stay tied to a thread that has ended and its queued events would not be
    // delivered.
    std::unique_ptr<QThread> worker(QThread::create([&built] { KuiGraphData::create(makeSpectrum("w"), &built); }));
    worker->start();
    // The worker writes built, so it is read only after wait() has confirmed that the thread is
    // done.
    ASSERT_TRUE(worker->wait(testsupport::kGenerousWaitMs));
    ASSERT_NE(built, nullptr);
    std::unique_ptr<KuiGraphData> curve(built);
    EXPECT_EQ(curve->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(graphColorUseCount(QColor(Qt::green)), 1);
}

TEST_F(GraphColorTest, StyleTravelsInAVariant)
{
    t_GraphDataStyle style;
    EXPECT_EQ(style.penWidth, 2);
    EXPECT_EQ(style.color, QColor(Qt::black));
    EXPECT_EQ(style.penStyle, 1);
    EXPECT_EQ(style.symbolStyle, -1);
    EXPECT_EQ(style.symbolSize, QSize(5, 5));
    EXPECT_EQ(style.symbolColor, QColor(Qt::black));
    // A value other than the default is needed: QVariant::value() returns a default-built style
    // when it cannot convert, and that would equal an unchanged one.
    style.penWidth = 4;
    const QVariant value = QVariant::fromValue(style);
    EXPECT_EQ(value.value<t_GraphDataStyle>(), style);
}

// ---------------------------------------------------------------------------------------
// Container

class GraphContainerTest : public GraphColorTest
{
protected:
    // The caller has to take ownership, by appending the curve to a container or wrapping it.
    // EXPECT is used because ASSERT returns void and cannot stand in a function with a result; a
    // failed create therefore gives null.
    KuiGraphData* plainCurve(const QString& name, const QString& xName = QString(), const QString& xUnit = QString())
    {
        KuiGraphData* curve = nullptr;
        EXPECT_EQ(KuiGraphData::create(makeSpectrum(name, xName, xUnit), &curve), 0);
        return curve;
    }
};

TEST_F(GraphContainerTest, StartsEmptyWithTheDefaultTitlesAndSplitsAFilePath)
{
    KuiGraphContainer graph;
    EXPECT_EQ(graph.name(), QString("New Graphic"));
    EXPECT_EQ(graph.path(), QString());
    EXPECT_EQ(graph.fileState(), 2);
    EXPECT_FALSE(graph.isLocked());
    EXPECT_EQ(graph.plotTitle(), QString());
    EXPECT_EQ(graph.xAxisTitle(), QString("Wavelength (nm)"));
    EXPECT_EQ(graph.yAxisTitle(), QString("Intensity (count)"));
    EXPECT_EQ(graph.count(), 0);

    // The split is at the last slash: the folder keeps its trailing slash and the name keeps its
    // inner dots, so the two parts joined give the full path again.
    graph.setFilePath("/data/run/graph.01.h5");
    EXPECT_EQ(graph.name(), QString("graph.01.h5"));
    EXPECT_EQ(graph.path(), QString("/data/run/"));
    EXPECT_EQ(graph.fullPath(), QString("/data/run/graph.01.h5"));
    graph.setFilePath("/top.h5");
    EXPECT_EQ(graph.path(), QString("/"));
    // A name without a folder is resolved against the current directory, so path() does not come
    // back empty.
    graph.setFilePath("relative.h5");
    EXPECT_EQ(graph.path(), QDir::currentPath() + "/");
}

TEST_F(GraphContainerTest, AxisTitlesFollowTheFirstCurveUntilSetExplicitly)
{
    KuiGraphContainer graph;
    QSignalSpy listSpy(&graph, &KuiGraphContainer::sigPlotListChanged);
    // A null curve is ignored without a signal, and the default titles stay.
    graph.append(nullptr);
    EXPECT_EQ(listSpy.count(), 0);

    // A first curve without axis names still replaces the default titles, by "Index" on both axes.
    graph.append(plainCurve("a")); // no axis metadata
    EXPECT_EQ(listSpy.count(), 1);
    EXPECT_EQ(graph.xAxisTitle(), QString("Index"));
    EXPECT_EQ(graph.yAxisTitle(), QString("Index"));
    // This append signals too, although the titles stay: with the removal below, that makes the
    // count of 3.
    graph.append(plainCurve("b", "Wavelength", "nm")); // not first: no change
    EXPECT_EQ(graph.xAxisTitle(), QString("Index"));

    // Removing the first curve: the titles follow the one left.
    graph.remove(0);
    EXPECT_EQ(listSpy.count(), 3);
    EXPECT_EQ(graph.xAxisTitle(), QString("Wavelength (nm)"));
    EXPECT_EQ(graph.yAxisTitle(), QString("Counts"));

    // Removing the last one keeps the titles and still signals.
    graph.remove(0);
    EXPECT_EQ(listSpy.count(), 4);
    EXPECT_EQ(graph.count(), 0);
    EXPECT_EQ(graph.xAxisTitle(), QString("Wavelength (nm)"));

    // With no curve left, 0 is out of range just as -1 is; neither may signal a change.
    graph.remove(0);
    graph.remove(-1);
    EXPECT_EQ(listSpy.count(), 4);

    KuiGraphContainer userSet;
    userSet.setXAxisTitle("Time (s)");
    userSet.append(plainCurve("c", "Wavelength", "   "));
    EXPECT_EQ(userSet.xAxisTitle(), QString("Time (s)"));
    // Setting the X title alone stops both axes from following: this curve carries the Y name
    // "Counts", yet the default Y title stays.
    EXPECT_EQ(userSet.yAxisTitle(), QString("Intensity (count)"));

    // A unit of spaces counts as no unit, so the title has no empty brackets after the name.
    KuiGraphContainer blankUnit;
    blankUnit.append(plainCurve("d", "Wavelength", "   "));
    EXPECT_EQ(blankUnit.xAxisTitle(), QString("Wavelength"));
}

TEST_F(GraphContainerTest, RelaysCurveChangesWithTheCurveIndex)
{
    KuiGraphContainer graph;
    graph.append(plainCurve("a"));
    graph.append(plainCurve("b"));
    KuiGraphData* second = graph.at(1);

    QSignalSpy nameSpy(&graph, &KuiGraphContainer::sigNameChanged);
    QSignalSpy styleSpy(&graph, &KuiGraphContainer::sigStyleChanged);
    QSignalSpy infoSpy(&graph, &KuiGraphContainer::sigInfoChanged);
    QSignalSpy dataSpy(&graph, &KuiGraphContainer::sigDataChanged);
    QSignalSpy freezeSpy(&graph, &KuiGraphContainer::sigPlotFreezed);

    second->setName("renamed");
    ASSERT_EQ(nameSpy.count(), 1);
    EXPECT_EQ(nameSpy.at(0).at(0).toInt(), 1);

    // The style is unchanged on purpose: setStyle signals anyway, and the container must pass it
    // on exactly once.
    second->setStyle(second->style());
    ASSERT_EQ(styleSpy.count(), 1); // the colour signal is not relayed separately
    EXPECT_EQ(styleSpy.at(0).at(0).toInt(), 1);

    graph.at(0)->setInfo("i");
    ASSERT_EQ(infoSpy.count(), 1);
    EXPECT_EQ(infoSpy.at(0).at(0).toInt(), 0);

    // A data change is relayed as a data change and then an info change.
    emit second->sigDataChanged(QVector<QPointF>{{1, 1}});
    ASSERT_EQ(dataSpy.count(), 1);
    EXPECT_EQ(dataSpy.at(0).at(0).toInt(), 1);
    // One info signal came from setInfo above and one from this data change, so listeners that
    // only watch the info still hear of new points.
    ASSERT_EQ(infoSpy.count(), 2);
    EXPECT_EQ(infoSpy.at(1).at(0).toInt(), 1);

    // A curve that left the container is not relayed.
    graph.remove(0);
    auto stranger = std::unique_ptr<KuiGraphData>(plainCurve("s"));
    // Connected by hand, the container's slot does run for a curve it does not list; it must find
    // no index for the sender and stay silent, rather than relay a wrong one.
    QObject::connect(stranger.get(), &KuiGraphData::sigNameChanged, &graph, &KuiGraphContainer::slotNameChanged);
    stranger->setName("t");
    EXPECT_EQ(nameSpy.count(), 1);
    second->setName("again");
    ASSERT_EQ(nameSpy.count(), 2);
    // The curve was appended as 1 and moved to 0 when the first one was removed: the index is
    // looked up when the signal arrives, not remembered from the append.
    EXPECT_EQ(nameSpy.at(1).at(0).toInt(), 0);
    EXPECT_EQ(freezeSpy.count(), 0);
}

TEST_F(GraphContainerTest, FirstCurveDataChangeUpdatesTheTitles)
{
    KuiGraphContainer graph;
    graph.append(plainCurve("a"));
    EXPECT_EQ(graph.xAxisTitle(), QString("Index"));
    // A curve whose spectrum now carries an axis name (as a recomputed profile would).
    KuiGraphData* curve = graph.at(0);
    // The curve gives out its spectrum as const, so the axis text is put on a copy, which then
    // goes into a second curve.
    KcSpectrumPtr described(new KcSpectrum(*curve->spectrum()));
    described->setInfoString("Plot/XAxis/Name", "Position");
    described->setInfoString("Plot/XAxis/Unit", "px");
    graph.append(new KuiGraphData(GraphTargetRowProfile, described, QColor(Qt::blue)));
    graph.remove(0);
    EXPECT_EQ(graph.xAxisTitle(), QString("Position (px)"));
    // An explicit title must outlast the update that a data change of the first curve brings; this
    // spectrum has no Y name, so a title taken from it would read "Index".
    graph.setYAxisTitle("kept");
    emit graph.at(0)->sigDataChanged(QVector<QPointF>());
    EXPECT_EQ(graph.yAxisTitle(), QString("kept"));
}

TEST_F(GraphContainerTest, FreezeTurnsALinkedCurvePlainAndCanRecolour)
{
    KuiGraphContainer graph;
    // Linked, so its green is not counted and the plain curve appended next is given green as
    // well.
    graph.append(new KuiGraphData(GraphTargetSpectrum, makeSpectrum("t"), QColor(Qt::green)));
    graph.append(plainCurve("p")); // green is free, so it takes green
    EXPECT_EQ(graph.at(1)->style().color, QColor(Qt::green));
    QSignalSpy freezeSpy(&graph, &KuiGraphContainer::sigPlotFreezed);
    QSignalSpy styleSpy(&graph, &KuiGraphContainer::sigStyleChanged);

    graph.freeze(0, false);
    EXPECT_EQ(graph.at(0)->type(), GraphPlain);
    ASSERT_EQ(freezeSpy.count(), 1);
    EXPECT_EQ(freezeSpy.at(0).at(0).toInt(), 0);
    EXPECT_EQ(styleSpy.count(), 0);
    // Without recolouring, the frozen curve keeps its green and now counts it, beside the plain
    // curve that already did.
    EXPECT_EQ(graphColorUseCount(QColor(Qt::green)), 2);

    // Already plain: only the new colour.
    graph.freeze(1, true);
    EXPECT_EQ(freezeSpy.count(), 1);
    // Green stands at 2 and the rest at 0, so the first unused colour is blue; the move leaves
    // green and blue at 1 each.
    EXPECT_EQ(graph.at(1)->style().color, QColor(Qt::blue));
    ASSERT_EQ(styleSpy.count(), 1);
    EXPECT_EQ(styleSpy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(graphColorUseCount(QColor(Qt::green)), 1);
    EXPECT_EQ(graphColorUseCount(QColor(Qt::blue)), 1);

    // Index 2 is past the end of a container of two and must change nothing.
    graph.freeze(2, true);
    EXPECT_EQ(styleSpy.count(), 1);
}

TEST_F(GraphContainerTest, DeletingTheContainerDeletesItsCurvesAndFreesTheirColours)
{
    auto graph = std::make_unique<KuiGraphContainer>();
    // A QPointer becomes null when its object is destroyed, so the curves can be checked after the
    // container is gone without touching freed memory.
    QPointer<KuiGraphData> first = plainCurve("a");
    QPointer<KuiGraphData> second = plainCurve("b");
    graph->append(first);
    graph->append(second);
    // Listing a curve twice would make the container own it twice, so the count must stay at 2.
    graph->append(first); // listed once only
    EXPECT_EQ(graph->count(), 2);
    graph.reset();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(counts(), QVector<int>(18, 0));
}

// ---------------------------------------------------------------------------------------
// Linked curves recompute their spectrum from the cube

class LinkedCurveTest : public GraphColorTest
{
protected:
    void SetUp() override
    {
        // The base version has to run first: it saves and zeroes the colour counts, and overriding
        // SetUp without this call would leave the inherited TearDown to restore an empty list.
        GraphColorTest::SetUp();
        auto* cube = new KcCubeT<float>();
        for (int plane = 0; plane < 3; ++plane) {
            QVector<float> pixels;
            for (int i = 0; i < 12; ++i) // 4 x 3 plane
                pixels.append(float(100 * plane + i));
            QMap<QString, QVariant> info;
            info.insert("Wavelength", 500.0 + plane);
            ASSERT_EQ(cube->appendImage(KcImageT<float>(pixels, KcImageInfo(QSize(4, 3), info))), 0);
        }
        cube->setName("cube");
        // The local pointer hides the member, hence this->; the cube is filled while writable and
        // shared as const from here on.
        this->cube = KcCubeCPtr(cube);
    }

    // The curve a target at (x, y) on plane p would start with.
    std::unique_ptr<KuiGraphData> linked(t_GraphType type, int x, int y, int plane,
                                         const QVector<QPoint>& pixels = QVector<QPoint>())
    {
        // The start points come from the same processing functions the tests compare with later.
        // Target types use x and y, selection types use pixels, and the two spectrum types ignore
        // the plane, which callers give as -1.
        KcSpectrumPtr spectrum(new KcSpectrum());
        switch (type) {
        case GraphTargetSpectrum: EXPECT_EQ(getSpectrum(cube.data(), x, y, spectrum.data()), 0); break;
        case GraphTargetRowProfile: EXPECT_EQ(makeXProfil(cube.data(), plane, x, y, spectrum.data()), 0); break;
        case GraphTargetColumnProfile: EXPECT_EQ(makeYProfil(cube.data(), plane, x, y, spectrum.data()), 0); break;
        // Called with a cube, this is the processing function and not the helper of the same name
        // at the top.
        case GraphSelectionSpectrum: EXPECT_EQ(makeSpectrum(cube.data(), pixels, spectrum.data()), 0); break;
        case GraphSelectionXProfile:
            EXPECT_EQ(makeCubeXSelectionProfil(cube.data(), plane, pixels, spectrum.data()), 0);
            break;
        default: break;
        }
        auto curve = std::make_unique<KuiGraphData>(type, spectrum, QColor(Qt::green));
        // Naming replaces the curve's spectrum by a copy, so the recomputations below also depend
        // on the position and pixels being carried over.
        curve->setName("target 1");
        return curve;
    }

    KcCubeCPtr cube;
};

TEST_F(LinkedCurveTest, TargetMovesRecomputeOnlyWhatChanges)
{
    auto row = linked(GraphTargetRowProfile, 1, 0, 1);
    QSignalSpy dataSpy(row.get(), &KuiGraphData::sigDataChanged);
    const QVector<QPointF> before = row->points();

    // A row profile depends on y and the plane only, so a move in x from 1 to 3 gives the same
    // points and must not signal.
    row->slotPositionChanged(cube, QPoint(3, 0)); // along its own row
    EXPECT_EQ(dataSpy.count(), 0);
    EXPECT_EQ(row->points(), before);

    row->slotPositionChanged(cube, QPoint(3, 2));
    ASSERT_EQ(dataSpy.count(), 1);
    KcSpectrum expected;
    ASSERT_EQ(makeXProfil(cube.data(), 1, 3, 2, &expected), 0);
    EXPECT_EQ(row->points(), expected.getPoints());
    // Guards the comparison above: if rows 0 and 2 gave equal points, a curve that never
    // recomputed would pass it.
    EXPECT_NE(row->points(), before);
    EXPECT_EQ(dataSpy.at(0).at(0).value<QVector<QPointF>>(), expected.getPoints());
    // The recomputed spectrum is a new one, so the name has to be carried over to it.
    EXPECT_EQ(row->name(), QString("target 1"));

    // Another plane: recomputed from the stored position.
    row->slotImageIdxChanged(cube, 2);
    ASSERT_EQ(dataSpy.count(), 2);
    ASSERT_EQ(makeXProfil(cube.data(), 2, 3, 2, &expected), 0);
    EXPECT_EQ(row->points(), expected.getPoints());
    // The plane is already 2, so the same index again recomputes nothing.
    row->slotImageIdxChanged(cube, 2);
    EXPECT_EQ(dataSpy.count(), 2);

    // A position outside the cube gives no point: the curve stays as it was.
    const QVector<QPointF> kept = row->points();
    row->slotPositionChanged(cube, QPoint(1, 50));
    EXPECT_EQ(row->points(), kept);
    EXPECT_EQ(dataSpy.count(), 2);
}

TEST_F(LinkedCurveTest, CubeDataChangesRecomputeProfilesOnly)
{
    auto pixel = linked(GraphTargetSpectrum, 1, 1, -1);
    auto mean = linked(GraphSelectionSpectrum, 0, 0, -1, {QPoint(0, 0), QPoint(1, 1)});
    auto profile = linked(GraphSelectionXProfile, 0, 0, 1, {QPoint(0, 0), QPoint(1, 1)});
    QSignalSpy pixelSpy(pixel.get(), &KuiGraphData::sigDataChanged);
    QSignalSpy meanSpy(mean.get(), &KuiGraphData::sigDataChanged);
    QSignalSpy profileSpy(profile.get(), &KuiGraphData::sigDataChanged);

    // The cube is the same as before, yet the profile still signals: a data change recomputes it
    // without comparing points. The two spectrum curves leave it alone.
    for (KuiGraphData* curve : {pixel.get(), mean.get(), profile.get()})
        curve->slotDataChanged(cube);
    EXPECT_EQ(pixelSpy.count(), 0);
    EXPECT_EQ(meanSpy.count(), 0);
    EXPECT_EQ(profileSpy.count(), 1);

    // A pixel spectrum follows its target; a plain curve ignores everything.
    pixel->slotPositionChanged(cube, QPoint(2, 2));
    ASSERT_EQ(pixelSpy.count(), 1);
    KcSpectrum expected;
    ASSERT_EQ(getSpectrum(cube.data(), 2, 2, &expected), 0);
    EXPECT_EQ(pixel->points(), expected.getPoints());
    // Freezing cuts the curve off from its target: the move to (0, 0) after it would change the
    // points of a linked one, but here the count stays at 1.
    pixel->slotFreezeData();
    pixel->slotPositionChanged(cube, QPoint(0, 0));
    EXPECT_EQ(pixelSpy.count(), 1);

    // The new selection replaces the two starting pixels instead of adding to them, so the result
    // must equal the spectrum of (3, 2) alone.
    mean->slotSelectionChanged(cube, {QPoint(3, 2)});
    ASSERT_EQ(meanSpy.count(), 1);
    ASSERT_EQ(makeSpectrum(cube.data(), {QPoint(3, 2)}, &expected), 0);
    EXPECT_EQ(mean->points(), expected.getPoints());
}

} // namespace
