// The camera axis proxy: axis descriptions of the objective in use in the camera's context.
#include "components/system/BenchProxyFixtures.h"
#include "components/system/CameraProxyFixture.h"
#include "TestSupport.h"

#include "devices/KcObjective.h"
#include "system/camera/KcProxyCameraAxis.h"
#include "system/stage/KcProxyObjective.h"

#include <gtest/gtest.h>

#include <QDomDocument>

namespace {

// Several oddities here are expectations of later tests. The second Unit and the second 10x/x
// entry replace the first ones, and the empty coef reads as 0. Axis names are case-sensitive, so Y
// is a key of its own and 40x has no usable y. The lower-case type and the entry without Axis are
// refused.
const QString configuration = R"(<Axis><Configuration>
  <Unit>mm</Unit><Unit>um</Unit>
  <ConversionList>
    <Conversion Objective="10x" Axis="x" Type="Polynomial"><coef>9</coef></Conversion>
    <Conversion Objective="10x" Axis="x" Type="Polynomial"><coef>1</coef><coef>2.5</coef></Conversion>
    <Conversion Objective="10x" Axis="y" Type="Polynomial"><coef>3</coef><coef/></Conversion>
    <Conversion Objective="40x" Axis="x" Type="Polynomial"><coef>4</coef></Conversion>
    <Conversion Objective="40x" Axis="Y" Type="Polynomial"><coef>5</coef></Conversion>
    <Conversion Objective="40x" Axis="y" Type="polynomial"><coef>5</coef></Conversion>
    <Conversion Objective="40x" Type="Polynomial"><coef>5</coef></Conversion>
  </ConversionList>
  <ConversionList>
    <Conversion Objective="" Axis="x" Type="Polynomial"><coef>7</coef></Conversion>
    <Conversion Objective="" Axis="y" Type="Polynomial"><coef>8</coef></Conversion>
  </ConversionList>
</Configuration></Axis>)";

// Hands back the code of readConfiguration itself. A parse failure is only recorded by
// EXPECT_TRUE, so the read still runs after one.
int readInto(KcProxyCameraAxis* proxy, const QString& xml)
{
    QDomDocument document;
    EXPECT_TRUE(document.setContent(xml));
    return KcProxyCameraAxis::readConfiguration(document.documentElement(), proxy);
}

class CameraAxisFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString serial = QStringLiteral("VC-1");
        ASSERT_EQ(camera->initialize(serial), 0);
        // Skipped entries do not make the read fail: it returns 0 and logs each of them. The
        // capture keeps those lines for the test that checks them.
        testsupport::LogCapture log;
        ASSERT_EQ(readInto(&axis, configuration), 0);
        readFailures = log.takeFailures();
    }

    // The axis description of that name under the prefix: unit, decimals, coefficients.
    QVariantList description(const QString& prefix, const QString& name) const
    {
        const QMap<QString, QVariant> info = cameraProxy->contextInfo();
        // Entries are numbered from 0 without gaps, so the first missing Name ends the search.
        for (int i = 0; info.contains(QString("%1/%2/Name").arg(prefix).arg(i)); ++i) {
            const QString entry = QString("%1/%2/").arg(prefix).arg(i);
            if (info.value(entry + "Name").toString() == name)
                return {info.value(entry + "Unit"), info.value(entry + "Decimals"), info.value(entry + "Coefs")};
        }
        // An empty list means no such axis, which the refresh test uses to tell whether anything
        // was written.
        return {};
    }

    // Members are built in this order and destroyed in reverse: the proxies take the devices, and
    // the axis takes both proxies.
    QSharedPointer<KcSimulatedCamera> camera = QSharedPointer<KcSimulatedCamera>::create();
    QSharedPointer<KcObjective> objective = QSharedPointer<KcObjective>::create("Objective", QStringList{"10x", "40x", ""});
    QSharedPointer<KcProxyCamera> cameraProxy = QSharedPointer<KcProxyCamera>::create(cameraId(), camera);
    QSharedPointer<KcProxyObjective> objectiveProxy =
        QSharedPointer<KcProxyObjective>::create(benchId("Objective", ComponentObjective), objective);
    KcProxyCameraAxis axis{benchId("Axis", ComponentCameraAxis), cameraProxy, objectiveProxy};
    QStringList readFailures;
};

TEST_F(CameraAxisFixture, ReadsTheConversionsSkippingMalformedOnes)
{
    EXPECT_EQ(readFailures,
              (QStringList{"Cannot parse conversion list (Conversion).", "Cannot parse conversion list (Conversion)."}));
    EXPECT_EQ(axis.unit(), "um");
    // The configuration has no Decimals element, so 2 is the value used without one.
    EXPECT_EQ(axis.decimals(), 2);
    using Key = QPair<QString, QString>;
    // Both conversion lists end up in one map keyed by objective and axis. For 10x/x the later
    // coefficients 1 and 2.5 stand in place of 9, not after it.
    const QMap<Key, QList<double>> expected{{{"10x", "x"}, {1, 2.5}}, {{"10x", "y"}, {3, 0}}, {{"40x", "x"}, {4}},
                                            {{"40x", "Y"}, {5}},      {{"", "x"}, {7}},       {{"", "y"}, {8}}};
    EXPECT_EQ(axis.conversions(), expected);
}

TEST_F(CameraAxisFixture, ConfigurationsThatAreRefusedOrOddlyWritten)
{
    KcProxyCameraAxis other(benchId("Axis", ComponentCameraAxis), cameraProxy, objectiveProxy);
    EXPECT_EQ(readInto(&other, "<Axis><Other/></Axis>"), -1);
    EXPECT_EQ(readInto(nullptr, configuration), -3);
    // Text that is no number reads as 0 and does not fall back to 2, yet the read succeeds.
    EXPECT_EQ(readInto(&other, "<Axis><Configuration><Decimals>abc</Decimals></Configuration></Axis>"), 0);
    EXPECT_EQ(other.decimals(), 0);
    EXPECT_EQ(readInto(&other, "<Axis><Configuration><Decimals>4</Decimals></Configuration></Axis>"), 0);
    EXPECT_EQ(other.decimals(), 4);
}

TEST_F(CameraAxisFixture, InitPublishesTheAxesOfTheObjectiveInUse)
{
    ASSERT_EQ(axis.init(), 0);
    // 10x is in use without being selected here. A coefficient left empty is published as 0.0 and
    // keeps its place.
    EXPECT_EQ(description("XAxis", "X Physical Position"), (QVariantList{"um", 2, QVariantList{1.0, 2.5}}));
    EXPECT_EQ(description("YAxis", "Y Physical Position"), (QVariantList{"um", 2, QVariantList{3.0, 0.0}}));
    // An objective without name uses the conversions without objective.
    ASSERT_EQ(objectiveProxy->execute(KcOperation("Objective", QStringList{""}, 0), true), 0);
    // The axis proxy is not called in between: init left it following the objective proxy's
    // changes.
    EXPECT_EQ(description("XAxis", "X Physical Position"), (QVariantList{"um", 2, QVariantList{7.0}}));
    EXPECT_EQ(description("YAxis", "Y Physical Position"), (QVariantList{"um", 2, QVariantList{8.0}}));
}

TEST_F(CameraAxisFixture, AnObjectiveWithoutConversionKeepsThePreviousAxes)
{
    ASSERT_EQ(axis.init(), 0);
    ASSERT_EQ(axis.init(), 0); // connected once all the same
    testsupport::LogCapture log;
    ASSERT_EQ(objective->setObjective("40x"), 0);
    // 40x has coefficients for x and Y but none for y, hence -101.
    EXPECT_EQ(axis.updateCamera(), -101);
    emit objectiveProxy->sigStateChanged("Objective", "40x");
    const QString line = "Camera Axis updataCamera failure, cannot get the convertion for axis y and objective 40x";
    // One line comes from updateCamera and one from the signal. A second connection from the
    // repeated init would add a third.
    EXPECT_EQ(log.takeFailures(), (QStringList{line, line}));
    // The 40x coefficient 4 for x was available but is not published: a missing y leaves both axes
    // as they were.
    EXPECT_EQ(description("XAxis", "X Physical Position"), (QVariantList{"um", 2, QVariantList{1.0, 2.5}}));
    objective.reset();
    EXPECT_EQ(axis.updateCamera(), -1);
    EXPECT_EQ(log.takeFailures(), QStringList{"Error: Missing Objective resource"});
}

TEST_F(CameraAxisFixture, OnlyDetectorModeRotationAndFlipRefreshTheAxes)
{
    ASSERT_EQ(axis.init(), 0);
    // The name alone decides, matched with its case: @rotation is ignored where @Rotation
    // refreshes. The value sent is 0 each time.
    const std::pair<const char*, bool> cases[] = {
        {"Binning", false}, {"Exposure Time", false}, {"Detector Mode", true}, {"@Rotation", true},
        {"@Vertical Flip", true}, {"@rotation", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The camera loses the descriptions; a refresh writes them back.
        cameraProxy->setContextInfo({});
        emit cameraProxy->sigStateChanged(c.first, 0);
        EXPECT_EQ(!description("XAxis", "X Physical Position").isEmpty(), c.second);
    }
}

TEST(CameraAxisProxy, InitNeedsTheCameraAndTheObjective)
{
    testsupport::LogCapture log;
    // With null proxies both calls answer -3, and each logs its own line.
    KcProxyCameraAxis axis(benchId("Axis", ComponentCameraAxis), {}, {});
    EXPECT_EQ(axis.init(), -3);
    EXPECT_EQ(axis.updateCamera(), -3);
    EXPECT_EQ(log.takeFailures(), (QStringList{"Camera Axis init failure, cannot get the camera and the objective",
                                               "Camera Axis updataCamera failure, cannot get the camera and the objective"}));
}

} // namespace
