// The XY-galvanometer proxy over the simulated controller: conversion through the objective's
// polynomials and the axis matrix, limits, the point buffer, triggers and its configuration.
#include "components/system/SpectroFixture.h"
#include "TestSupport.h"

#include "operation/KcOpEntryDbl.h"
#include "system/stage/KcProxyGalvanometerXY.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QSignalSpy>

#include <limits>

using namespace spectrofixture;

namespace {

// Members are built in the order they are declared and destroyed in reverse. The driver pointer
// must come before galvanometer, because makeGalvanometer fills it through its address and a later
// nullptr initialiser would wipe it; the proxy comes last because it takes the objective and the
// galvanometer.
struct GalvanometerTest : public ::testing::Test
{
    ScanController* driver = nullptr;
    QSharedPointer<KcGalvanometer> galvanometer = makeGalvanometer(&driver);
    QSharedPointer<ObjectiveStub> objective = QSharedPointer<ObjectiveStub>::create(QStringList{"10x", "40x"});
    KcProxyGalvanometerXY proxy{componentId("Scan", ComponentXYGalvanometer), objective, galvanometer};

    // Hands back loadConfiguration's own code: in these tests 0 for a configuration taken over, -2
    // for a refused one and -1 for an element with no content.
    int load(const QString& xml)
    {
        QDomDocument document;
        return KcProxyGalvanometerXY::loadConfiguration(parseElement(xml, document), &proxy);
    }
    double raw(int axis) const
    {
        // The value is read from the controller behind the proxy, so it is the one after
        // conversion. NaN equals nothing, itself included, so a getPosition that fills in nothing
        // fails the comparisons instead of passing as a position.
        double position = std::numeric_limits<double>::quiet_NaN();
        driver->getPosition(axis, &position);
        return position;
    }
};

TEST_F(GalvanometerTest, WorkedExampleReachesTheMotors)
{
    ASSERT_EQ(load(galvanometerXml()), 0);
    ASSERT_EQ(proxy.init(), 0);
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    // Each move keeps the other axis's stored coordinate: moveX(3) still works with y = 2, so
    // motor 0 ends at 3 * 2 = 6 and motor 1 at (1 + 0.5 * 2) * 4 = 8.
    ASSERT_EQ(proxy.moveY(2.0), 0);
    ASSERT_EQ(proxy.moveX(3.0), 0);
    // Polynomials: x -> x, y -> 1 + 0.5 y = 2; the matrix [[2, 0], [0, 4]].
    EXPECT_DOUBLE_EQ(raw(0), 6.0);
    EXPECT_DOUBLE_EQ(raw(1), 8.0);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.last().at(0).toString(), "X");
    EXPECT_EQ(changed.last().at(1).toDouble(), 3.0);
    QPointF position;
    proxy.getPosition(position);
    EXPECT_EQ(position, QPointF(3.0, 2.0));
}

TEST_F(GalvanometerTest, QuarterTurnedAxesSwapThePolynomialOutputs)
{
    // With both rotations at 90 and scale 1, the x row of the matrix is (0, 1) and the y row (-1,
    // 0). The polynomial outputs (3, 2) therefore give 2 for motor 0 and -3 for motor 1; the
    // tolerance below covers rounding in the rotation.
    const QString axes = "<AxisList>"
                         "<Axis name=\"x\"><MotorIndex>0</MotorIndex><Rotation>90</Rotation><Scale>1</Scale></Axis>"
                         "<Axis name=\"y\"><MotorIndex>1</MotorIndex><Rotation>90</Rotation><Scale>1</Scale></Axis>"
                         "</AxisList>";
    ASSERT_EQ(load(galvanometerXml(axes)), 0);
    double position[2];
    ASSERT_EQ(proxy.toRawPosition(3.0, 2.0, position), 0); // polynomial outputs (3, 2)
    EXPECT_NEAR(position[0], 2.0, 1e-12);
    EXPECT_NEAR(position[1], -3.0, 1e-12);
}

TEST_F(GalvanometerTest, LimitsHoldForMovesAndPushedPoints)
{
    ASSERT_EQ(load(galvanometerXml()), 0);
    // The limit itself is allowed. Starting from 100 also puts motor 0 at 200, so a refused move
    // that still sent something would show in the comparison with before.
    ASSERT_EQ(proxy.moveX(100.0), 0);
    const double before = raw(0);
    // One value just past the limit, one far below the negative one, and the two that a careless
    // check lets through: NaN makes every ordered comparison false, so a test for "greater than
    // the limit" alone would accept it.
    for (double bad : {100.0001, -250.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(proxy.moveX(bad), -4);
        EXPECT_EQ(proxy.moveY(bad), -4);
        EXPECT_EQ(proxy.pushPoint(bad, 0.0), -4);
        EXPECT_EQ(proxy.pushPoint(0.0, bad), -4);
    }
    EXPECT_EQ(raw(0), before);
    // A refused point must leave nothing behind, not even the half that was in range, or the two
    // axes' buffers would no longer pair up.
    EXPECT_TRUE(driver->buffer(0).empty());
    // A text that is no number is refused, never taken as 0.
    EXPECT_EQ(proxy.execute(KcOperation("X", new KcOpEntryDbl(0.0)), true), 0);
    // Created after the accepted X operation, so its signal is not counted and the spy sees the
    // refused text alone.
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    EXPECT_EQ(proxy.execute(KcOperation("Y", QStringList{"abc"}, 0), true), -2);
    EXPECT_TRUE(changed.isEmpty());

    // Without a configuration only the coordinate 0 is accepted, and it has no conversion.
    KcProxyGalvanometerXY fresh(componentId("Fresh", ComponentXYGalvanometer), objective, galvanometer);
    EXPECT_EQ(fresh.moveX(0.5), -4);
    // Same code as the line above for another reason: 0 passes the range check and then fails for
    // want of a conversion.
    EXPECT_EQ(fresh.moveX(0.0), -4);
}

TEST_F(GalvanometerTest, PushedPointsFollowTheMotorOrder)
{
    const QString swapped = "<AxisList>"
                            "<Axis name=\"x\"><MotorIndex>1</MotorIndex><Scale>2</Scale></Axis>"
                            "<Axis name=\"y\"><MotorIndex>0</MotorIndex><Scale>4</Scale></Axis>"
                            "</AxisList>";
    ASSERT_EQ(load(galvanometerXml(swapped)), 0);
    ASSERT_EQ(proxy.clearPoints(), 0);
    ASSERT_EQ(proxy.pushPoint(3.0, 2.0), 0);
    ASSERT_EQ(driver->buffer(0).size(), 1u);
    EXPECT_DOUBLE_EQ(driver->buffer(0)[0], 8.0); // the raw y first: "y" is on the lower motor
    EXPECT_DOUBLE_EQ(driver->buffer(1)[0], 6.0);
    // Pushing does not move the stored point.
    QPointF position(-1.0, -1.0);
    // The point starts at (-1, -1) so that a getPosition that writes nothing cannot pass for the
    // expected origin.
    proxy.getPosition(position);
    EXPECT_EQ(position, QPointF(0.0, 0.0));
    int size = 0;
    ASSERT_EQ(proxy.getBufferSize(size), 0);
    EXPECT_EQ(size, 256);
}

TEST_F(GalvanometerTest, TriggersAndObjectiveChanges)
{
    ASSERT_EQ(load(galvanometerXml()), 0);
    ASSERT_EQ(proxy.init(), 0);
    // init has to be repeatable: the second call must succeed and must not connect the objective's
    // signals again, which would relay each change twice.
    ASSERT_EQ(proxy.init(), 0);
    int trigger = -1;
    ASSERT_EQ(proxy.start("Cam"), 0);
    driver->getTrigger(&trigger);
    EXPECT_EQ(trigger, 2);
    // A name missing from the trigger list is no error: it selects trigger 0, and must not leave
    // the 2 set for "Cam" in force.
    ASSERT_EQ(proxy.start("Unlisted"), 0);
    driver->getTrigger(&trigger);
    EXPECT_EQ(trigger, 0);
    EXPECT_EQ(proxy.stop(), 0);
    // The TTL nodes are asked for by their slots only.
    QSignalSpy nodes(&proxy, &KcProxy::sigAddSystemNode);
    proxy.slotWaitTTLSetup();
    proxy.slotSendTTLSetup();
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].at(0).toInt(), 34);
    EXPECT_EQ(nodes[1].at(0).toInt(), 35);
    EXPECT_EQ(nodes[1].at(1).value<KcComponentId>(), proxy.componentId());

    // The objective's signals are relayed; a change re-sends the stored point, and an objective
    // without conversion leaves the mirrors where they are.
    ASSERT_EQ(proxy.moveX(3.0), 0);
    const double before = raw(0);
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    // The change itself succeeds although "40x" has no conversion: motor 0 stays at 6 and the
    // stored x stays 3, so the point is not lost.
    ASSERT_EQ(proxy.execute(KcOperation("Objective", QStringList{"40x"}, 0), true), 0);
    ASSERT_EQ(changed.size(), 1); // relayed once, though init ran twice
    EXPECT_EQ(changed.first().at(0).toString(), "Objective");
    EXPECT_EQ(raw(0), before);
    QPointF position;
    proxy.getPosition(position);
    EXPECT_EQ(position.x(), 3.0);
    QString name;
    ASSERT_EQ(proxy.currentObjective(name), 0);
    EXPECT_EQ(name, "40x");
    // 1.0 is well within the limit, so this -4 comes from the missing conversion. Once the
    // objective is gone the answer is -1, which shows that its absence is noticed ahead of the
    // conversion.
    EXPECT_EQ(proxy.moveX(1.0), -4);
    objective->gone = true;
    EXPECT_EQ(proxy.moveX(1.0), -1);
    EXPECT_EQ(proxy.currentObjective(name), -3);
}

TEST_F(GalvanometerTest, OperationsShowTheMirrorsAndTheRange)
{
    ASSERT_EQ(load(galvanometerXml()), 0);
    ASSERT_EQ(proxy.moveY(2.5), 0);
    const QList<KcOperation> operations = proxy.operations();
    ASSERT_EQ(operations.size(), 2);
    EXPECT_EQ(operations[1].name(), "Y");
    // The operation carries the stored coordinate, not the motor's value, which would be (1 + 0.5
    // * 2.5) * 4 = 9 here.
    EXPECT_EQ(operations[1].value().toDouble(), 2.5);
    QPair<double, double> range;
    int decimals = 0;
    ASSERT_EQ(proxy.getDoubleRange("X", range, decimals), 0);
    EXPECT_EQ(range, qMakePair(-100.0, 100.0));
    EXPECT_EQ(decimals, 3);
    // Only the mirrors have a range: any other name, the objective's own included, answers -4
    // and leaves the range and the decimals as they were.
    for (const char* name : {"Objective", "x", "Z", ""}) {
        SCOPED_TRACE(name);
        QPair<double, double> kept(-7.0, -8.0);
        int keptDecimals = -9;
        EXPECT_EQ(proxy.getDoubleRange(name, kept, keptDecimals), -4);
        EXPECT_EQ(kept, qMakePair(-7.0, -8.0));
        EXPECT_EQ(keptDecimals, -9);
    }
    objective->writesContext = true;
    QMap<QString, QVariant> info;
    proxy.updateContextInfo(info);
    EXPECT_EQ(info.value("Optics/Objective").toString(), "10x");
}

TEST_F(GalvanometerTest, ConfigurationsThatCannotDriveTheMirrorsAreRefused)
{
    ASSERT_EQ(load(galvanometerXml()), 0);
    const QString onlyX = "<AxisList><Axis name=\"x\"><MotorIndex>0</MotorIndex></Axis></AxisList>";
    const QString zeroScale = "<AxisList><Axis name=\"x\"><Scale>0</Scale></Axis><Axis name=\"y\"/></AxisList>";
    // The x row is (cos a, sin a) and the y row (-sin b, cos b), so the determinant is cos(a - b)
    // times the scales. With a = 0 and b = -90 both rows are (1, 0), and the two motors could not
    // be driven independently.
    const QString singular = "<AxisList><Axis name=\"x\"><Rotation>0</Rotation></Axis>"
                             "<Axis name=\"y\"><Rotation>-90</Rotation></Axis></AxisList>"; // axes 90 degrees apart
    QString badMaxMove = galvanometerXml();
    // Each replacement has to hit its text: if the fixture's XML were worded otherwise, the good
    // configuration would load with 0 and the loop below would fail.
    badMaxMove.replace("<MaxMove>100</MaxMove>", "<MaxMove>lots</MaxMove>");
    QString badCoefficient = galvanometerXml();
    badCoefficient.replace("<coef>0.5</coef>", "<coef></coef>");
    QString badTrigger = galvanometerXml();
    badTrigger.replace("<Trigger name=\"Cam\">2</Trigger>", "<Trigger name=\"Cam\">two</Trigger>");
    const QString refused[] = {galvanometerXml(onlyX), galvanometerXml(zeroScale), galvanometerXml(singular),
                               galvanometerXml(""), badMaxMove, badCoefficient, badTrigger};
    for (const QString& xml : refused) {
        testsupport::LogCapture log;
        EXPECT_EQ(load(xml), -2);
        EXPECT_FALSE(log.takeFailures().isEmpty());
    }
    // The configuration in use stays the last one accepted.
    ASSERT_EQ(proxy.moveY(2.0), 0);
    ASSERT_EQ(proxy.moveX(3.0), 0);
    EXPECT_DOUBLE_EQ(raw(0), 6.0);
    EXPECT_EQ(load("<System Id=\"Scan\"/>"), -1);

    // A conversion of another type is skipped with a warning; the rest is kept.
    QString lowerCase = galvanometerXml();
    lowerCase.replace("Axis=\"y\" Type=\"Polynomial\"", "Axis=\"y\" Type=\"polynomial\"");
    testsupport::LogCapture log;
    ASSERT_EQ(load(lowerCase), 0);
    EXPECT_TRUE(log.takeFailures().contains("Cannot parse conversion list (Conversion)."));
    // The coordinate is in range and x still has its polynomial, so a move of one axis needs the
    // conversions of both.
    EXPECT_EQ(proxy.moveX(1.0), -4);
}

} // namespace
