// The XY-spectrometer proxy: its multipoint configuration, point regions and offsets handed to
// the spectrometer, and the point queries against the current grating and objective.
#include "components/system/SpectrometerXYRig.h"
#include "TestSupport.h"

#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDomDocument>
#include <QMenu>
#include <QSignalSpy>

using namespace spectrofixture;

namespace {

// The irregular parts are deliberate and each has its check: A1 gives its width before its left
// edge and has a polynomial without coefficients, B7 writes one axis as a capital "X" and has no
// region, and the grating "600 g/mm" appears twice. Tidying the text would empty those tests.
const QString multipoint = QStringLiteral(
    "<System Id=\"XY\"><Configuration>"
    "<Multipoint Grating=\"1200 g/mm\">"
    "<Point name=\"P2\" Type=\"Scan\"><CalibrationOffset>0.5</CalibrationOffset>"
    "<XY_Position><Offset Objective=\"10x\" Axis=\"x\" Type=\"Double\">5</Offset>"
    "<Offset Objective=\"10x\" Axis=\"y\" Type=\"Double\">-3</Offset></XY_Position>"
    "<ROI><xStart>10</xStart><yStart>20</yStart><Width>100</Width><Height>50</Height></ROI></Point>"
    "<Point name=\"A1\" Type=\"Probe\">"
    "<XY_Position><Offset Objective=\"10x\" Axis=\"x\" Type=\"Polynomial\"><coef>1</coef><coef>0.5</coef></Offset>"
    "<Offset Objective=\"10x\" Axis=\"y\" Type=\"Polynomial\"/></XY_Position>"
    "<ROI><Width>100</Width><xStart>10</xStart></ROI></Point>"
    "<Point name=\"B7\" Type=\"Other\"><XY_Position><Offset Objective=\"10x\" Axis=\"X\" Type=\"Double\">1</Offset>"
    "<Offset Objective=\"10x\" Axis=\"y\" Type=\"Double\">1</Offset></XY_Position></Point>"
    "</Multipoint>"
    "<Multipoint Grating=\"600 g/mm\"><Point name=\"Old\"/></Multipoint>"
    "<Multipoint Grating=\"600 g/mm\"><Point name=\"Only\"><CalibrationOffset>1</CalibrationOffset></Point>"
    "</Multipoint>"
    "</Configuration></System>");

// GoogleTest builds a new fixture for each test, so a loaded configuration, a changed grating or a
// removed objective does not reach the next one. The rig comes first because the members after it
// are copied from it, and the proxy under test is built from those.
struct SpectrometerXYTest : public ::testing::Test
{
    SpectrometerXYRig<> rig{makeCamera("Front", QSize(16, 4))};
    QSharedPointer<KcProxyCamera> cameraProxy = rig.cameraProxy;
    QSharedPointer<KcProxySpectrograph> spectrographProxy = rig.spectrographProxy;
    QSharedPointer<KcProxySpectrometer> spectrometerProxy = rig.spectrometerProxy;
    QSharedPointer<ObjectiveStub> objective = rig.objective;
    QSharedPointer<KcProxyGalvanometerXY> galvanometerProxy = rig.galvanometerProxy;
    KcProxySpectrometerXY proxy{componentId("XY", ComponentXYSpectrometer), spectrometerProxy, galvanometerProxy,
                                QSharedPointer<KcProxyCamera>()};

    // Returns the loader's own code: 0 when the configuration is taken over, -2 when a number in
    // it cannot be read.
    int load(const QString& xml)
    {
        QDomDocument document;
        return KcProxySpectrometerXY::loadConfiguration(parseElement(xml, document), &proxy);
    }
    QStringList menuTexts()
    {
        QList<QAction*> actions;
        proxy.menus(actions);
        // Takes over the submenu of the first action and deletes it on return, after the texts
        // have been copied. It relies on menus() adding at least one action that has a submenu:
        // value(0) of an empty list is null.
        std::unique_ptr<QMenu> menu(actions.value(0)->menu());
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        return texts;
    }
};

TEST_F(SpectrometerXYTest, ReadsPointsRegionsAndOffsets)
{
    ASSERT_EQ(load(multipoint), 0);
    const auto points = proxy.multipoints();
    // The keys are sorted as text, so "1200 g/mm" comes before "600 g/mm".
    ASSERT_EQ(points.keys(), (QStringList{"1200 g/mm", "600 g/mm"}));
    // The second "Multipoint" of a grating replaces the first.
    EXPECT_EQ(points.value("600 g/mm").keys(), QStringList{"Only"});
    const t_MultipointPoint p2 = points.value("1200 g/mm").value("P2");
    // "Scan" is read as 1 and "Probe" as 2; the type "Other" of B7 gives 0.
    EXPECT_EQ(p2.kind, 1);
    EXPECT_EQ(p2.angleOffset, 0.5);
    // The second corner of a QRect lies inside it, so it is start plus size less one: 10 + 100 - 1
    // = 109 and 20 + 50 - 1 = 69.
    EXPECT_EQ(p2.region, QRect(QPoint(10, 20), QPoint(109, 69)));
    const t_MultipointPoint a1 = points.value("1200 g/mm").value("A1");
    EXPECT_EQ(a1.kind, 2);
    // "Width" before "xStart" applies to the left edge read before it.
    EXPECT_EQ(a1.region.left(), 10);
    // The width was applied while the left edge was still 0, which put the right edge at 0 + 100 -
    // 1 = 99. The later "xStart" moves the left edge alone, so the region ends up 90 wide and not
    // 100.
    EXPECT_EQ(a1.region.right(), 99);
    EXPECT_EQ(points.value("1200 g/mm").value("B7").kind, 0);
    EXPECT_EQ(menuTexts(), (QStringList{"Multipoint Spectrum Acquisition - Mode A",
                                        "Multipoint Spectrum Acquisition - Mode B"}));

    // Numbers are read strictly: the configuration in use stays.
    QString broken = multipoint;
    // Spoils a single number of one point. The whole load must fail, and the offset 0.5 from the
    // first load must still be there.
    broken.replace("<CalibrationOffset>0.5</CalibrationOffset>", "<CalibrationOffset>half</CalibrationOffset>");
    testsupport::LogCapture log;
    EXPECT_EQ(load(broken), -2);
    EXPECT_FALSE(log.takeFailures().isEmpty());
    EXPECT_EQ(proxy.multipoints().value("1200 g/mm").value("P2").angleOffset, 0.5);
}

TEST_F(SpectrometerXYTest, InitHandsRegionsAndOffsetsToTheSpectrometer)
{
    ASSERT_EQ(load(multipoint), 0);
    ASSERT_EQ(spectrometerProxy->init(), 0);
    // Set up after the spectrometer's own init, so that it counts only the keys updated by the
    // init of the proxy under test.
    QSignalSpy keys(cameraProxy.data(), &KcProxy::sigContextInfoUpdateKey);
    ASSERT_EQ(proxy.init(), 0);
    QRect region;
    ASSERT_EQ(spectrometerProxy->getPointRoi("P2", region), 0);
    EXPECT_EQ(region, QRect(QPoint(10, 20), QPoint(109, 69)));
    ASSERT_EQ(spectrometerProxy->getPointRoi("B7", region), 0);
    // A known point without a region succeeds with a null rectangle, whereas an unknown name gives
    // -1. The variable still held the region of P2, so the null also shows that it was
    // overwritten.
    EXPECT_TRUE(region.isNull());
    // "Only" belongs to "600 g/mm", which is not the current grating yet.
    EXPECT_EQ(spectrometerProxy->getPointRoi("Only", region), -1);
    QStringList updated;
    for (const auto& args : keys)
        updated << args.at(0).toString();
    EXPECT_TRUE(updated.filter("XAxis/").size() > 0);
    bool hasPointAxis = false;
    // Looks through all the updates, so the test does not depend on the order in which the axes
    // are announced.
    for (const auto& args : keys)
        hasPointAxis = hasPointAxis || args.at(1).toString() == "P2 Wavelength";
    EXPECT_TRUE(hasPointAxis);
    // After a grating change the other grating's points answer.
    ASSERT_EQ(spectrographProxy->execute(KcOperation("Filter", QStringList{"600 g/mm"}, 0), true), 0);
    // The same query gave -1 before. There is no second init in between: the change of grating
    // alone must bring the other points in.
    ASSERT_EQ(spectrometerProxy->getPointRoi("Only", region), 0);
}

TEST_F(SpectrometerXYTest, PointQueriesFollowGratingAndObjective)
{
    ASSERT_EQ(load(multipoint), 0);
    // Sorted by name, not in the order of the configuration, which starts with P2.
    EXPECT_EQ(proxy.pointNames(), (QStringList{"A1", "B7", "P2"}));
    int kind = -1;
    ASSERT_EQ(proxy.pointType("P2", kind), 0);
    EXPECT_EQ(kind, 1);
    double position[2] = {0.0, 0.0};
    ASSERT_EQ(proxy.pointPosition("P2", 100.0, 200.0, position), 0);
    // Constant offsets are added to the base: 100 + 5 = 105, and 200 - 3 = 197 on the next line.
    EXPECT_EQ(position[0], 105.0);
    EXPECT_EQ(position[1], 197.0);
    ASSERT_EQ(proxy.pointPosition("A1", 10.0, 7.0, position), 0);
    EXPECT_EQ(position[0], 16.0); // 10 + 1 + 0.5 x 10
    EXPECT_EQ(position[1], 7.0);  // no coefficient: no offset

    testsupport::LogCapture log;
    // A marker value: a refused query must leave the caller's position as it was, even though the
    // y offset of B7 can be read.
    position[0] = -1.0;
    EXPECT_EQ(proxy.pointPosition("B7", 1.0, 1.0, position), -101); // "X" in capitals is never found
    EXPECT_TRUE(log.takeFailures().contains("Incomplete multipoint info (B7)."));
    EXPECT_EQ(position[0], -1.0);
    EXPECT_EQ(proxy.pointType("Nope", kind), -101);
    EXPECT_TRUE(log.takeFailures().contains("Unknown point name (Nope)."));

    // The points have offsets for "10x" only, so another objective gives -101, as an unknown point
    // does. An objective that is gone has its own code, -3.
    objective->current = "40x";
    EXPECT_EQ(proxy.pointPosition("P2", 1.0, 1.0, position), -101);
    objective->gone = true;
    EXPECT_EQ(proxy.pointPosition("P2", 1.0, 1.0, position), -3);

    // The mirror is selected, but has no wavelength to report.
    ASSERT_EQ(spectrographProxy->execute(KcOperation("Filter", QStringList{"Mirror"}, 0), true), -1);
    // Throws away what the queries above and the failed change of grating have logged, so that the
    // next check sees only the message of pointNames().
    log.takeFailures();
    EXPECT_TRUE(proxy.pointNames().isEmpty());
    EXPECT_TRUE(log.takeFailures().contains("Cannot get grating from the spectrograph."));
    EXPECT_EQ(proxy.pointType("P2", kind), -101);
    EXPECT_TRUE(log.takeFailures().contains("Unknown grating in the multipoint info (Mirror)."));
}

TEST_F(SpectrometerXYTest, PointListOfManyBasesMatchesPointByPoint)
{
    ASSERT_EQ(load(multipoint), 0);
    QVector<QPointF> bases;
    for (int k = 0; k < 50; ++k)
        bases.append(QPointF(k * 0.5 - 10.0, 3.0 - k));
    QVector<QPointF> positions;
    ASSERT_EQ(proxy.pointPositions("A1", bases, positions), 0);
    ASSERT_EQ(positions.size(), bases.size());
    for (int k = 0; k < bases.size(); ++k) {
        double one[2];
        ASSERT_EQ(proxy.pointPosition("A1", bases[k].x(), bases[k].y(), one), 0);
        // The comparison of QPointF is approximate, so a tiny rounding difference between the two
        // ways is accepted.
        EXPECT_EQ(positions[k], QPointF(one[0], one[1]));
    }
    // Filled beforehand to show that a refused list is left alone, neither cleared nor partly
    // written.
    QVector<QPointF> untouched{QPointF(1, 1)};
    EXPECT_EQ(proxy.pointPositions("B7", bases, untouched), -101);
    EXPECT_EQ(untouched.size(), 1);
}

TEST_F(SpectrometerXYTest, WithoutMultipointOnlyTheGridAcquisition)
{
    // An empty configuration is valid; it only leaves out the multipoint entries of the menu.
    ASSERT_EQ(load("<System Id=\"XY\"><Configuration/></System>"), 0);
    EXPECT_EQ(menuTexts(), QStringList{"Multi-Spectrum Acquisition"});
    testsupport::LogCapture log;
    EXPECT_TRUE(proxy.pointNames().isEmpty());
    EXPECT_TRUE(log.takeFailures().contains("Cannot get grating from the spectrograph."));
    QSignalSpy nodes(&proxy, &KcProxy::sigAddSystemNode);
    // The slots are called directly, not through the menu, so the two multipoint ones also add
    // their node although no points are loaded. Each call adds one, with the numbers 11, 12 and 13
    // in this order.
    proxy.slotAcqAction();
    proxy.slotMultipointAAcqAction();
    proxy.slotMultipointBAcqAction();
    ASSERT_EQ(nodes.size(), 3);
    EXPECT_EQ(nodes[0].at(0).toInt(), 11);
    EXPECT_EQ(nodes[1].at(0).toInt(), 12);
    EXPECT_EQ(nodes[2].at(0).toInt(), 13);

    // With no proxies behind it, init still succeeds, and only the queries fail. Their code is -2,
    // apart from the -101 of an unknown point and the -3 of a missing objective.
    KcProxySpectrometerXY bare(componentId("Bare", ComponentXYSpectrometer), QSharedPointer<KcProxySpectrometer>(),
                               QSharedPointer<KcProxyGalvanometerXY>(), QSharedPointer<KcProxyCamera>());
    EXPECT_EQ(bare.init(), 0);
    int kind = 0;
    double position[2];
    EXPECT_EQ(bare.pointType("P", kind), -2);
    EXPECT_EQ(bare.pointPosition("P", 0.0, 0.0, position), -2);
    EXPECT_TRUE(log.takeFailures().contains("Null GalvanometerXY."));
}

} // namespace
