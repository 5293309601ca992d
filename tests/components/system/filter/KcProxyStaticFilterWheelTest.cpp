/*
 * Exercises the filter wheel proxy against a simulated wheel, from the choices it lists to the
 * moves it sends and the errors it reports. The fixture opens the rig and builds the proxy on the
 * rig's wheel. Tests then execute operations and compare the simulator's slot, the elapsed clock,
 * the announced filter and the log. Scripted replies stand in for a wheel that reports another
 * slot, refuses a move or garbles an answer. The last test does without the rig, so that it can
 * destroy the wheel under the proxy.
 */
#include "components/system/BenchProxyFixtures.h"
#include "components/system/ProxyConformance.h"
#include "TestSupport.h"

#include "operation/KcOpEntryChoice.h"
#include "system/filter/KcProxyStaticFilterWheel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

using proxyconformance::withValue;

class StaticWheelProxyTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on a rig that
    // did not open.
    void SetUp() override { ASSERT_EQ(rig.opened, 0); }

    // Takes the proxy's single operation and sets its choice. If the list is empty, value(0)
    // yields a default operation instead of reading out of range.
    KcOperation filterOperation(const QVariant& value)
    {
        const QList<KcOperation> ops = proxy.operations();
        EXPECT_EQ(ops.size(), 1);
        return withValue(ops.value(0), value);
    }

    // Must stay declared before proxy: members are built in this order, and the proxy's
    // initializer reads rig.wheel.
    StaticWheelRig rig;
    KcProxyStaticFilterWheel proxy{benchId("Wheel", ComponentStaticFilterWheel), rig.wheel};
};

} // namespace

TEST_F(StaticWheelProxyTest, ListOffersTheFirstFilterWhileTheValueIsWhereTheWheelStands)
{
    EXPECT_EQ(proxy.init(), 0);
    const QList<KcOperation> ops = proxy.operations();
    ASSERT_EQ(ops.size(), 1);
    EXPECT_EQ(ops[0].name(), "Filter");
    const auto* choice = dynamic_cast<const KcOpEntryChoice*>(ops[0].entry());
    ASSERT_NE(choice, nullptr);
    // The wheel keeps its filters by rising wavelength, the open position first.
    EXPECT_EQ(choice->choices(), (QStringList{"Open", "Blue", "Green", "Red"}));
    // The listed value is just the first choice. The rig starts in slot 3, which is Green, so the
    // real position has to come from getValue.
    EXPECT_EQ(ops[0].value().toString(), "Open");
    QVariant value;
    ASSERT_EQ(proxy.getValue("Filter", value), 0);
    EXPECT_EQ(value.toString(), "Green");

    // A slot that holds none of the filters reads as no name.
    rig.sim->withState([this] { rig.sim->slot = 9; });
    ASSERT_EQ(proxy.getValue("Filter", value), 0);
    EXPECT_EQ(value.toString(), "");
    value = "untouched";
    // The name is case-sensitive. An unknown one gives -101 here, where the turret proxy answers
    // -3, and leaves the value alone.
    EXPECT_EQ(proxy.getValue("filter", value), -101);
    EXPECT_EQ(value.toString(), "untouched");
}

TEST_F(StaticWheelProxyTest, MovesSettleOnlyWhenAskedAndAnnounceTheFilterReadBack)
{
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    struct Step
    {
        const char* filter;
        bool wait;
        int slot;
        int pauseMs;
    };
    // Slots are not list indexes: Red is the fourth choice but sits in slot 5. The Blue step
    // passes no wait flag, so its expected pause is 0.
    const Step steps[] = {{"Red", true, 5, KcProxyStaticFilterWheel::settleMs}, {"Blue", false, 2, 0},
                          {"Open", true, 1, KcProxyStaticFilterWheel::settleMs}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.filter);
        const std::int64_t before = rig.clock.elapsed();
        ASSERT_EQ(proxy.execute(filterOperation(step.filter), step.wait), 0);
        EXPECT_EQ(rig.sim->withState([this] { return rig.sim->slot; }), step.slot);
        EXPECT_EQ(rig.clock.elapsed() - before, step.pauseMs);
        // Signals pile up over the steps, so the latest one is checked, and last() must not be
        // called on an empty spy.
        ASSERT_FALSE(changed.isEmpty());
        EXPECT_EQ(changed.last().at(0).toString(), "Filter");
        EXPECT_EQ(changed.last().at(1).toString(), step.filter);
    }

    // The wheel takes a move to Blue but reports slot 5: Red is announced.
    changed.clear();
    // Only the answer to the position question is scripted. "05" is Red's slot, so the proxy
    // announces Red although Blue was asked for.
    rig.sim->script("P", KdStaticWheelSim::replyFrame("05"));
    ASSERT_EQ(proxy.execute(filterOperation("Blue"), false), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(1).toString(), "Red");
}

TEST_F(StaticWheelProxyTest, RefusedMovesAreLoggedWithTheWheelsCodeAndAnnounceNothing)
{
    testsupport::LogCapture log;
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    const std::int64_t before = rig.clock.elapsed();

    // A name the wheel does not hold: nothing is sent.
    EXPECT_EQ(proxy.execute(KcOperation("Filter", QStringList{"Purple"}, 0), true), -1);
    EXPECT_EQ(log.takeFailures(), QStringList{"Filter Wheel failure to move to filter Purple [-6]"});

    // The controller answers the move with a failed status.
    rig.sim->script("205", KdStaticWheelSim::replyFrame("ACK02"));
    // Red's move goes out as "205", the command scripted to fail. Both refusals return -1; the
    // bracketed wheel code in the log, -6 or -7, tells them apart.
    EXPECT_EQ(proxy.execute(filterOperation("Red"), true), -1);
    EXPECT_EQ(log.takeFailures(), QStringList{"Filter Wheel failure to move to filter Red [-7]"});

    // Not a filter choice at all.
    EXPECT_EQ(proxy.execute(KcOperation("Filter", static_cast<KcOpEntry*>(nullptr)), true), -101);
    EXPECT_EQ(proxy.execute(KcOperation("Slot", QStringList{"Red"}, 0), true), -101);
    // An index of -1 selects no filter. Like the two calls above it gives -101 and logs nothing,
    // as the last log check of this test confirms.
    EXPECT_EQ(proxy.execute(filterOperation(-1), true), -101);

    EXPECT_TRUE(changed.isEmpty());
    // Every call asked to wait, yet no time passed: the settle pause follows only a move that
    // succeeded.
    EXPECT_EQ(rig.clock.elapsed(), before);
    EXPECT_EQ(rig.sim->slot, 3);

    // A position reply with a wrong checksum fails the read.
    rig.sim->script("P", "$0003#00");
    QVariant value("untouched");
    EXPECT_EQ(proxy.getValue("Filter", value), -1);
    // A failed read leaves the caller's value as it was.
    EXPECT_EQ(value.toString(), "untouched");
    EXPECT_EQ(log.takeFailures(), QStringList{"Filter Wheel failure get filter [-1]"});
}

TEST(StaticWheelProxy, WheelGoneAnswersMissingResource)
{
    auto wheel = QSharedPointer<KcStaticFilterWheel>::create();
    KcProxyStaticFilterWheel proxy(benchId("Wheel", ComponentStaticFilterWheel), wheel);
    // The test held the only strong reference, so the wheel is destroyed here while the proxy
    // lives on.
    wheel.reset();
    testsupport::LogCapture log;
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    EXPECT_EQ(proxy.execute(KcOperation("Filter", QStringList{"Red"}, 0), true), -2);
    QString name = "kept";
    EXPECT_EQ(proxy.getFilter(name), -2);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(proxy.moveToFilter("Red"), -2);
    EXPECT_TRUE(proxy.operations().isEmpty());
    EXPECT_TRUE(changed.isEmpty());
    // Four calls on the missing wheel, operations included, leave four messages; building the
    // proxy adds none.
    EXPECT_EQ(log.takeFailures(), (QStringList{"Error: Missing filter resource", "Error: Missing filter resource",
                                                "Error: Missing filter resource", "Error: Missing filter resource"}));
}
