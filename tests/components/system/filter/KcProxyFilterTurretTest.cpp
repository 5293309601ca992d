/*
 * Runs the turret proxy over a plain simulated turret, one that accepts moves without turning, and
 * a simulated Olympus unit whose replies can be scripted. A test hands the turret to the proxy,
 * asks the proxy for an operation, gives it a new value and executes it. The outcome is then
 * compared with the return code, the state read back through getValue, the sigStateChanged signals
 * and the captured log. Taking the failures from the log also empties it, so a later check sees
 * just what was logged since.
 */
#include "components/system/BenchProxyFixtures.h"
#include "components/system/ProxyConformance.h"
#include "TestSupport.h"

#include "operation/KcOpEntryBool.h"
#include "operation/KcOpEntryChoice.h"
#include "system/filter/KcProxyFilterTurret.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

using proxyconformance::withValue;

// A simulated turret that takes every move it knows but stays where it stands, as a turret
// whose motor stalls does.
class StuckTurret : public KcFilterTurretFake
{
public:
    using KcFilterTurretFake::KcFilterTurretFake;
    // Answers 0 for a known name without storing it, so a later read still gives the position
    // passed to the constructor. The -2 for an unknown name reaches callers of the proxy's execute
    // as -1.
    int setFilter(const QString& name, bool) override { return filterNames().contains(name) ? 0 : -2; }
};

// The caller gets the only strong reference. The test of a vanished turret depends on that, so
// keep no copy here.
QSharedPointer<KcFilterTurret> fakeTurret(const QStringList& names, const QString& current, bool shutter)
{
    return QSharedPointer<KcFilterTurretFake>::create(names, current, shutter);
}

KcComponentId turretId()
{
    return benchId("Turret", ComponentFilterTurret);
}

KcOperation operationNamed(KcProxy& proxy, const QString& name)
{
    // The list is asked for anew at each call, so the operation reflects the turret as it stands
    // now.
    for (const KcOperation& op : proxy.operations())
        if (op.name() == name)
            return op;
    // The function returns a value, so a fatal ASSERT cannot be used here. The failure is recorded
    // and an empty operation goes back to the caller.
    ADD_FAILURE() << "no operation " << name.toStdString();
    return KcOperation();
}

} // namespace

TEST(FilterTurretProxy, OperationsFollowTheTurret)
{
    struct Case
    {
        const char* what;
        QStringList names;
        QString current;
        bool shutter;
        QStringList operations;
        QStringList failures;
    };
    // No names at all just leaves Position out, silently. A current name outside the list, Z
    // against A and B, also leaves it out but logs a failure.
    const Case cases[] = {
        {"positions and a shutter", {"A", "B", "C"}, "B", true, {"Position", "Shutter"}, {}},
        {"no shutter", {"A", "B", "C"}, "C", false, {"Position"}, {}},
        {"no positions", {}, "", true, {"Shutter"}, {}},
        {"nothing", {}, "", false, {}, {}},
        {"standing at a position without a name", {"A", "B"}, "Z", false, {}, {"Failure to get filter turret filter."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One capture per case, so a failure logged in one case cannot show up in the next.
        testsupport::LogCapture log;
        const QSharedPointer<KcFilterTurret> turret = fakeTurret(c.names, c.current, c.shutter);
        KcProxyFilterTurret proxy(turretId(), turret);
        ASSERT_EQ(proxy.init(), 0);
        const QList<KcOperation> ops = proxy.operations();
        QStringList names;
        for (const KcOperation& op : ops)
            names << op.name();
        EXPECT_EQ(names, c.operations);
        EXPECT_EQ(log.takeFailures(), c.failures);
        // value(0) gives an empty string for an empty list, so the cases that offer nothing skip
        // this block. Position comes first in the list and Shutter last, which is why ops[0] and
        // ops.last() are used.
        if (names.value(0) == "Position") {
            const auto* choice = dynamic_cast<const KcOpEntryChoice*>(ops[0].entry());
            ASSERT_NE(choice, nullptr);
            EXPECT_EQ(choice->choices(), c.names);
            EXPECT_EQ(ops[0].value().toString(), c.current);
        }
        if (names.contains("Shutter")) {
            // The simulated turret's shutter starts open.
            const auto* open = dynamic_cast<const KcOpEntryBool*>(ops.last().entry());
            ASSERT_NE(open, nullptr);
            EXPECT_TRUE(open->value());
            EXPECT_EQ(open->toString(), "Opened");
            EXPECT_EQ(open->falseText(), "Closed");
        }
    }
}

TEST(FilterTurretProxy, ChangesAnnounceTheStateReadBack)
{
    testsupport::LogCapture log;
    auto turret = QSharedPointer<StuckTurret>::create(QStringList{"A", "B", "C"}, "B", true);
    // init is not called here: execute and getValue work without it.
    KcProxyFilterTurret proxy(turretId(), turret);
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);

    // The turret took the move but still stands at B: B is announced, not C.
    ASSERT_EQ(proxy.execute(withValue(operationNamed(proxy, "Position"), "C"), true), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "Position");
    EXPECT_EQ(changed.at(0).at(1).toString(), "B");

    // StuckTurret overrides just the filter move, so the shutter does close and false is what gets
    // read back.
    ASSERT_EQ(proxy.execute(withValue(operationNamed(proxy, "Shutter"), false), true), 0);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(1).at(0).toString(), "Shutter");
    EXPECT_EQ(changed.at(1).at(1), QVariant(false));

    // A name the turret does not know: refused, nothing announced, the position kept.
    changed.clear();
    // The operation is built by hand, with Z as its single choice at index 0, because the proxy's
    // own list could not supply that name.
    EXPECT_EQ(proxy.execute(KcOperation("Position", QStringList{"Z"}, 0), true), -1);
    EXPECT_TRUE(changed.isEmpty());
    QVariant value;
    ASSERT_EQ(proxy.getValue("Position", value), 0);
    EXPECT_EQ(value.toString(), "B");

    // Names it does not offer: -1 to a change, -3 to a question. A shutter on a turret without
    // one is the turret's failure: the simulated turret would take the move and say it did.
    EXPECT_EQ(proxy.execute(KcOperation("Filter", QStringList{"A"}, 0), true), -1);
    value = QVariant("kept");
    // Names are case-sensitive: "position" is unknown, and the caller's variable keeps what it
    // held.
    EXPECT_EQ(proxy.getValue("position", value), -3);
    EXPECT_EQ(value, QVariant("kept"));
    const QSharedPointer<KcFilterTurret> withoutShutter = fakeTurret({"A"}, "A", false);
    KcProxyFilterTurret bare(turretId(), withoutShutter);
    QSignalSpy bareChanged(&bare, &KcProxy::sigStateChanged);
    EXPECT_EQ(bare.execute(KcOperation("Shutter", true), true), -1);
    // -1 and not -3: the proxy knows the name Shutter, but this turret has none to read.
    EXPECT_EQ(bare.getValue("Shutter", value), -1);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(bareChanged.isEmpty());
    // The refusals above are told by return code alone; none of them logs a failure.
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST(FilterTurretProxy, OlympusTurretThroughTheProxy)
{
    OlympusTurretRig rig;
    ASSERT_EQ(rig.opened, 0);
    KcProxyFilterTurret proxy(turretId(), rig.turret);
    ASSERT_EQ(proxy.init(), 0);
    QVariant value;
    ASSERT_EQ(proxy.getValue("Position", value), 0);
    EXPECT_EQ(value.toString(), "F2");
    ASSERT_EQ(proxy.getValue("Shutter", value), 0);
    EXPECT_EQ(value, QVariant(false));

    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    // The pause is compared exactly, so the test needs a clock that advances by the settle time
    // and nothing else.
    const std::int64_t before = rig.clock.elapsed();
    ASSERT_EQ(proxy.execute(withValue(operationNamed(proxy, "Position"), "F4"), true), 0);
    EXPECT_EQ(rig.sim->withState([&rig] { return rig.sim->turret; }), 4);
    // With the wait flag the turret settles; without it the call returns at once.
    EXPECT_EQ(rig.clock.elapsed() - before, KcFilterTurretOlympus::settleMs);
    ASSERT_EQ(proxy.execute(withValue(operationNamed(proxy, "Shutter"), true), false), 0);
    // The unit counts the other way round from the proxy: true, an open shutter, is 0 in the
    // simulator.
    EXPECT_EQ(rig.sim->withState([&rig] { return rig.sim->shutter; }), 0);
    // Still measured from the first move, so a total of one settleMs shows that the shutter call
    // added no pause.
    EXPECT_EQ(rig.clock.elapsed() - before, KcFilterTurretOlympus::settleMs);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(0).at(1).toString(), "F4");
    EXPECT_EQ(changed.at(1).at(1), QVariant(true));

    // The unit refuses a move: -1, nothing announced, the turret where it was.
    testsupport::LogCapture log;
    // F1 is sent as "1MU1 1", so this reply meets the move itself and not the position questions
    // asked while the operation is looked up.
    rig.sim->script("1MU1 1", "1MU1 !,E01");
    changed.clear();
    EXPECT_EQ(proxy.execute(withValue(operationNamed(proxy, "Position"), "F1"), true), -1);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(rig.sim->withState([&rig] { return rig.sim->turret; }), 4);
    ASSERT_EQ(proxy.getValue("Position", value), 0);
    EXPECT_EQ(value.toString(), "F4");

    // The unit answers the shutter question with an error: the state cannot be read.
    rig.sim->script("1ESH1?", "1ESH1 !,E02", 2);
    // Two error replies are scripted: getValue uses up one and the list below the other. The list
    // then drops Shutter, keeps Position and logs the failure.
    EXPECT_EQ(proxy.getValue("Shutter", value), -1);
    QStringList names;
    for (const KcOperation& op : proxy.operations())
        names << op.name();
    EXPECT_EQ(names, QStringList{"Position"});
    EXPECT_TRUE(log.takeFailures().contains("Failure to get filter turret shutter state."));
}

TEST(FilterTurretProxy, InitPassesTheTurretsResultThrough)
{
    OlympusTurretRig rig;
    ASSERT_EQ(rig.opened, 0);
    KcProxyFilterTurret proxy(turretId(), rig.turret);
    // The error is served once. The first init fails on it, and the second gets a normal answer,
    // so a failed init can be retried on the same proxy.
    rig.sim->script("1MU1?", "1MU1 !,E03");
    EXPECT_EQ(proxy.init(), -1);
    EXPECT_EQ(proxy.init(), 0);
}

TEST(FilterTurretProxy, TurretGoneAnswersMissingResource)
{
    auto turret = fakeTurret({"A"}, "A", true);
    KcProxyFilterTurret proxy(turretId(), turret);
    // This drops the last strong reference. The proxy does not keep the turret alive, so its next
    // call finds it gone.
    turret.reset();
    testsupport::LogCapture log;
    EXPECT_EQ(proxy.init(), -2);
    EXPECT_EQ(log.takeFailures(), QStringList{"Error: Missing turret resource"});
    // Availability is the proxy contract's: a turret that is gone offers nothing.
    bool available = true;
    EXPECT_EQ(proxy.isAvailable("Position", available), -101);
    // The flag keeps its initial true on failure, so a caller must check the return code before
    // trusting it.
    EXPECT_TRUE(available);
    EXPECT_EQ(log.takeFailures(), QStringList{"Error: Missing turret resource"});
}
