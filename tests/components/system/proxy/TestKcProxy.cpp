/*
 * Drives the proxy base class through a recording subclass whose operations and results each test
 * sets. Applying a configuration keeps its list, lays its hidden and read-only flags over the
 * operations and executes the entries that carry a value. Menu clicks and node requests leave as
 * signals of the proxy and go on to the relay. The relay is one instance shared by the tests, so a
 * registry set on it has to be taken off again.
 */
#include "TestSupport.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/proxy/KContextInfo.h"
#include "operation/KcOpEntryChoice.h"
#include "system/proxy/KcOperationObj.h"
#include "system/proxy/KcProxy.h"
#include "system/proxy/KcProxyRelay.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>

#include <memory>
#include <thread>

namespace {

// A proxy whose operations are given and whose executions are recorded and answered from a
// table of results by name (0 when not listed; -101 for a name it does not list).
class RecordingProxy : public KcProxy
{
public:
    explicit RecordingProxy(const KcComponentId& id = KcComponentId("/d.xml", "S", "Stage", ComponentXYStage, "Virtual"))
        : KcProxy(id)
    {
    }

    int init() override { return 0; }
    void release() override {}
    void menus(QList<QAction*>& actions) override
    {
        QMenu* menu = createComponentMenu();
        createSetupActions(operations(), menu);
        actions.append(menu->menuAction());
    }
    void updateContextInfo(QMap<QString, QVariant>&) override {}
    void saveSettings(QSettings&) override {}
    void loadSettings(QSettings&) override {}
    // The flags of the configuration are laid over the list at each call, so a test has to call
    // operations() again after applying a new one.
    QList<KcOperation> operations() override { return applyOperationFlags(ops); }
    // The call is recorded before the name is looked up, so failing and unknown requests are in
    // the record too. A result in the table counts only for a name that is also in ops.
    int execute(const KcOperation& operation, bool wait) override
    {
        executed.append(operation);
        waits.append(wait);
        for (const KcOperation& own : ops) {
            if (own.name() == operation.name())
                return results.value(operation.name(), 0);
        }
        return -101;
    }

    QList<KcOperation> ops;
    QMap<QString, int> results;
    QList<KcOperation> executed;
    QList<bool> waits;
};

// The null entry leaves nothing to execute, so an operation made here can change flags only.
KcOperation flagged(const QString& name, bool hidden, bool readOnly)
{
    KcOperation op(name, nullptr);
    op.setHidden(hidden);
    op.setReadOnly(readOnly);
    return op;
}

// Menus the test owns, with their setup actions.
struct BuiltMenu
{
    std::unique_ptr<QMenu> menu;
    QList<QAction*> setupActions() const { return menu->actions(); }
};

// The proxy hands over the menu's own action, whose menu() leads back to the QMenu; the unique_ptr
// then deletes it with its actions. With an empty list value(0) is null, and so is the menu, which
// setupActions() must not be called on.
BuiltMenu buildMenu(KcProxy& proxy)
{
    QList<QAction*> actions;
    proxy.menus(actions);
    EXPECT_EQ(actions.size(), 1);
    return BuiltMenu{std::unique_ptr<QMenu>(actions.value(0) ? actions[0]->menu() : nullptr)};
}

// The new map is compared with the stored one: keys that are gone are signalled first, then new or
// changed ones, and equal values stay silent.
TEST(KcProxyContextInfo, SignalsRemovalsThenUpdatesInKeyOrder)
{
    RecordingProxy proxy;
    QStringList events;
    QObject::connect(&proxy, &KcProxy::sigContextInfoRemoveKey, [&](const QString& key) { events << "remove " + key; });
    QObject::connect(&proxy, &KcProxy::sigContextInfoUpdateKey, [&](const QString& key, const QVariant& value) {
        events << "update " + key + "=" + value.toString();
    });
    struct Step
    {
        QMap<QString, QVariant> info;
        QStringList events;
    };
    // Each row starts from the map the row before left, so their order matters. In the second, A
    // is gone, B is still 2 and C is new, which gives "remove A" and "update C=3" and nothing for
    // B.
    const Step steps[] = {
        {{{"B", 2}, {"A", 1}}, {"update A=1", "update B=2"}},
        {{{"C", 3}, {"B", 2}}, {"remove A", "update C=3"}},
        {{{"C", 3}, {"B", 2}}, {}},
        {{{"C", 4}, {"B", 2}, {"0", 0}}, {"update 0=0", "update C=4"}},
        {{{"B", 2}}, {"remove 0", "remove C"}},
        {{}, {"remove B"}},
    };
    for (const Step& step : steps) {
        events.clear();
        proxy.setContextInfo(step.info);
        EXPECT_EQ(events, step.events);
        EXPECT_EQ(proxy.contextInfo(), step.info);
    }
}

// The outputs are filled beforehand so that a default which cleared them would show. Name lookup
// is case-sensitive: "move x" is unknown although "Move X" is listed.
TEST(KcProxyBase, UnsupportedRequestsAnswerMinus101AndLeaveOutputs)
{
    RecordingProxy proxy;
    proxy.ops = {KcOperation("Move X", 1.0)};
    QVariant value(QStringLiteral("kept"));
    EXPECT_EQ(proxy.getValue("Move X", value), -101);
    EXPECT_EQ(value, QVariant(QStringLiteral("kept")));
    QPair<double, double> range(1.0, 2.0);
    int decimals = 3;
    EXPECT_EQ(proxy.getDoubleRange("Move X", range, decimals), -101);
    EXPECT_EQ(range, qMakePair(1.0, 2.0));
    EXPECT_EQ(decimals, 3);
    QPair<int, int> intRange(4, 5);
    EXPECT_EQ(proxy.getIntRange("Move X", intRange), -101);
    EXPECT_EQ(intRange, qMakePair(4, 5));

    // Available for a name the proxy lists; an unknown name is not "available".
    bool available = false;
    EXPECT_EQ(proxy.isAvailable("Move X", available), 0);
    EXPECT_TRUE(available);
    available = false;
    EXPECT_EQ(proxy.isAvailable("Move Y", available), -101);
    EXPECT_FALSE(available);
    EXPECT_EQ(proxy.isAvailable("move x", available), -101);
}

TEST(KcProxyBase, ResourceDestroyedIsRelayed)
{
    RecordingProxy proxy;
    QSignalSpy spy(&proxy, &KcProxy::sigRessourceDestroyed);
    proxy.slotRessourceDestroyed();
    EXPECT_EQ(spy.size(), 1);
}

// Move X is configured twice, first hidden and then not, and ends up visible: a later entry
// replaces the flags of an earlier one instead of adding to them.
TEST(KcProxyConfiguredOperations, FlagsFollowTheLastConfiguredOccurrence)
{
    RecordingProxy proxy;
    proxy.ops = {KcOperation("Move X", 1.0), KcOperation("Move Y", 2.0), KcOperation("Speed", 3)};
    EXPECT_EQ(proxy.applyConfiguredOperations(
                  {flagged("Move X", true, false), flagged("Move Y", false, true), flagged("Move X", false, false)}),
              0);
    EXPECT_TRUE(proxy.executed.isEmpty()); // no values: flags only
    const QList<KcOperation> ops = proxy.operations();
    ASSERT_EQ(ops.size(), 3);
    EXPECT_FALSE(ops[0].isHidden());
    EXPECT_FALSE(ops[0].isReadOnly());
    EXPECT_TRUE(ops[1].isReadOnly());
    EXPECT_FALSE(ops[1].isHidden());
    EXPECT_FALSE(ops[2].isHidden());
    EXPECT_FALSE(ops[2].isReadOnly());
}

// The two lists differ in length and text, and only the position carries over: index 2 means "c"
// in the configured list but selects "40x" in the proxy's. The stored copy then holds the proxy's
// three texts, and the execution is asked to wait.
TEST(KcProxyConfiguredOperations, ChoiceSelectsByPositionInTheProxysList)
{
    RecordingProxy proxy;
    proxy.ops = {KcOperation("Objective", QStringList{"10x", "20x", "40x"}, 0)};
    const KcOperation configured("Objective", QStringList{"a", "b", "c", "d"}, 2);
    EXPECT_EQ(proxy.applyConfiguredOperations({configured}), 0);
    ASSERT_EQ(proxy.executed.size(), 1);
    EXPECT_EQ(proxy.executed[0].value(), QVariant(QStringLiteral("40x")));
    EXPECT_EQ(proxy.waits, QList<bool>{true});
    // The stored configuration carries the list it was given.
    const QList<KcOperation> configuredList = proxy.configuredOperations();
    ASSERT_EQ(configuredList.size(), 1);
    auto* stored = dynamic_cast<KcOpEntryChoice*>(configuredList[0].entry());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->choices(), (QStringList{"10x", "20x", "40x"}));
}

TEST(KcProxyConfiguredOperations, FailuresCombineAndTheListIsKept)
{
    RecordingProxy proxy;
    proxy.ops = {KcOperation("A", 1), KcOperation("B", 2), KcOperation("C", 3)};
    // A and B fail with different codes while C succeeds. The test asks only for a negative total,
    // so callers can't tell from it which operation failed.
    proxy.results = {{"A", -1}, {"B", -3}};
    KcOperation hiddenB("B", 5);
    hiddenB.setHidden(true);
    const int result = proxy.applyConfiguredOperations({KcOperation("A", 4), hiddenB, KcOperation("C", 6)});
    EXPECT_LT(result, 0);
    EXPECT_EQ(proxy.executed.size(), 3); // a failure does not stop the others
    EXPECT_EQ(proxy.configuredOperations().size(), 3);
    // B was both hidden and refused: hiding does not keep an operation from being executed, and a
    // failure does not keep its flags from applying.
    EXPECT_TRUE(proxy.operations()[1].isHidden());

    // An operation the proxy does not have fails the whole.
    EXPECT_LT(proxy.applyConfiguredOperations({KcOperation("Unknown", 1)}), 0);

    // An empty configuration succeeds and clears the flags.
    EXPECT_EQ(proxy.applyConfiguredOperations({}), 0);
    EXPECT_TRUE(proxy.configuredOperations().isEmpty());
    EXPECT_FALSE(proxy.operations()[1].isHidden());
}

// Only 0 counts as success here. A check for negative codes alone would let the 2 pass.
TEST(KcProxyConfiguredOperations, PositiveResultsStillFail)
{
    RecordingProxy proxy;
    proxy.ops = {KcOperation("A", 1)};
    proxy.results = {{"A", 2}};
    EXPECT_LT(proxy.applyConfiguredOperations({KcOperation("A", 1)}), 0);
}

// Menus built in these tests are locals of the test body, so they go before the proxy; the
// opposite order has its own test below.
class KcProxySetupActions : public ::testing::Test
{
protected:
    RecordingProxy proxy;
};

// Either flag alone is enough to leave an operation out. The menu itself is still made, empty, and
// titled with the component's name.
TEST_F(KcProxySetupActions, OnlyVisibleEditableOperationsGetAnAction)
{
    proxy.ops = {flagged("Hidden", true, false), flagged("Fixed", false, true), flagged("Both", true, true)};
    BuiltMenu built = buildMenu(proxy);
    ASSERT_NE(built.menu, nullptr);
    EXPECT_TRUE(built.setupActions().isEmpty());
    EXPECT_EQ(built.menu->title(), "Stage");

    proxy.ops << KcOperation("Move X", 1.0);
    // Assigning the new menu deletes the earlier one, so action pointers taken from that one would
    // dangle.
    built = buildMenu(proxy);
    ASSERT_EQ(built.setupActions().size(), 1);
    QAction* action = built.setupActions()[0];
    EXPECT_EQ(action->text(), "Move X");
    EXPECT_EQ(action->data().value<KcComponentId>(), proxy.componentId());
}

// Each action keeps the operation as it was when its menu was built, 1.0 in the first and 7.0 in
// the second. With two menus alive, one click must give exactly one signal, which fails if
// building a menu connected the actions of another again.
TEST_F(KcProxySetupActions, ClickCarriesTheOperationAsBuiltAndNeverDoubles)
{
    proxy.ops = {KcOperation("Move X", 1.0)};
    BuiltMenu first = buildMenu(proxy);
    proxy.ops = {KcOperation("Move X", 7.0)};
    BuiltMenu second = buildMenu(proxy);

    QSignalSpy setup(&proxy, &KcProxy::sigAddSystemSetupNode);
    QSignalSpy relayed(KcProxyRelay::instance(), &KcProxyRelay::sigAddSeqSystemSetupNode);
    second.setupActions()[0]->trigger();
    ASSERT_EQ(setup.size(), 1);
    EXPECT_EQ(setup[0][0].value<KcComponentId>(), proxy.componentId());
    EXPECT_EQ(setup[0][1].value<KcOperation>().value(), QVariant(7.0));
    // The earlier menu still works and carries its own value.
    first.setupActions()[0]->trigger();
    ASSERT_EQ(setup.size(), 2);
    EXPECT_EQ(setup[1][1].value<KcOperation>().value(), QVariant(1.0));
    // Every request reaches the registry's relay (same thread: at once).
    ASSERT_EQ(relayed.size(), 2);
    EXPECT_EQ(relayed[0][1].value<KcOperation>().name(), "Move X");
}

// The operation object is a child of its action, which is how findChild() gets at it. The
// QPointers turn null on deletion, so they show that the objects go with their actions.
TEST_F(KcProxySetupActions, OperationObjectsGoWithTheirActions)
{
    proxy.ops = {KcOperation("Move X", 1.0), KcOperation("Move Y", 2.0)};
    BuiltMenu built = buildMenu(proxy);
    QList<QPointer<KcOperationObj>> objects;
    for (QAction* action : built.setupActions())
        objects << action->findChild<KcOperationObj*>();
    ASSERT_EQ(objects.size(), 2);
    ASSERT_FALSE(objects[0].isNull());
    EXPECT_EQ(objects[1]->operation().name(), "Move Y");

    // Clearing the menu deletes its actions and their operations.
    built.menu->clear();
    EXPECT_TRUE(objects[0].isNull());
    EXPECT_TRUE(objects[1].isNull());

    BuiltMenu again = buildMenu(proxy);
    QPointer<KcOperationObj> object = again.setupActions()[0]->findChild<KcOperationObj*>();
    // Deleting the whole menu must free the operation objects just as clear() does.
    again.menu.reset();
    EXPECT_TRUE(object.isNull());

    // No menu: nothing to own the actions, nothing made.
    proxy.createSetupActions(proxy.ops, nullptr);
}

// The menu is declared outside the block so that the proxy dies first. The action and its
// operation live on, but a click no longer reaches the relay, since the proxy that would send the
// request is gone.
TEST(KcProxySetupActionsLifetime, MenuOutlivingItsProxyIsHarmless)
{
    BuiltMenu built;
    QPointer<KcOperationObj> object;
    {
        RecordingProxy proxy;
        proxy.ops = {KcOperation("Move X", 1.0)};
        built = buildMenu(proxy);
        object = built.setupActions()[0]->findChild<KcOperationObj*>();
    }
    ASSERT_FALSE(object.isNull()); // owned by the action, not leaked, not dangling
    QSignalSpy relayed(KcProxyRelay::instance(), &KcProxyRelay::sigAddSeqSystemSetupNode);
    built.setupActions()[0]->trigger();
    EXPECT_TRUE(relayed.isEmpty());
    built.menu.reset();
    EXPECT_TRUE(object.isNull());
}

// The signal is emitted directly, without a menu; the relay must pass on the number and the
// component unchanged, and in the same thread it does so before emit returns.
TEST(KcProxyRelay, NodeRequestsReachTheRelay)
{
    RecordingProxy proxy;
    QSignalSpy relayed(KcProxyRelay::instance(), &KcProxyRelay::sigAddSeqSystemNode);
    emit proxy.sigAddSystemNode(36, proxy.componentId());
    ASSERT_EQ(relayed.size(), 1);
    EXPECT_EQ(relayed[0][0].toInt(), 36);
    EXPECT_EQ(relayed[0][1].value<KcComponentId>(), proxy.componentId());
}

TEST(KcProxyRelay, RequestsFromAWorkerThreadArriveQueued)
{
    RecordingProxy proxy;
    QSignalSpy nodes(KcProxyRelay::instance(), &KcProxyRelay::sigAddSeqSystemNode);
    QSignalSpy setups(KcProxyRelay::instance(), &KcProxyRelay::sigAddSeqSystemSetupNode);
    std::thread worker([&proxy] {
        emit proxy.sigAddSystemNode(10, proxy.componentId());
        emit proxy.sigAddSystemSetupNode(proxy.componentId(), KcOperation("Move X", 2.5));
    });
    // The worker uses the proxy by reference, so it has to finish before the test goes on. The
    // requests may still be waiting for this thread's event loop, hence the wait below.
    worker.join();
    // Queued: the arguments must be registered types to cross threads.
    EXPECT_TRUE(testsupport::waitUntil([&] { return nodes.size() == 1 && setups.size() == 1; }, testsupport::kGenerousWaitMs));
    ASSERT_EQ(setups.size(), 1);
    EXPECT_EQ(setups[0][1].value<KcOperation>().value(), QVariant(2.5));
    EXPECT_EQ(nodes[0][0].toInt(), 10);
}

// Without a registry the relay answers -3 and logs the component; with one it hands back the
// registry's own code. The stub's -8 differs from -3, so the result tells which path was taken.
TEST(KcProxyRelay, SavingGoesThroughTheRegisteredRegistry)
{
    struct Registry : IKcSystemRegistry
    {
        int saveComponentConfiguration(const KcComponentId& id) override
        {
            saved << id;
            return -8;
        }
        QList<KcComponentId> saved;
    };
    const KcComponentId id("/d.xml", "S", "Spectrograph", ComponentSpectrograph, "Virtual");
    KcProxyRelay* relay = KcProxyRelay::instance();
    {
        testsupport::LogCapture log;
        EXPECT_EQ(relay->saveComponentConfiguration(id), -3);
        EXPECT_EQ(log.takeFailures(),
                  QStringList{"System registry not available: File: /d.xml | System: S | Component: Spectrograph | "});
    }
    Registry registry;
    relay->setRegistry(&registry);
    EXPECT_EQ(relay->saveComponentConfiguration(id), -8);
    // The registry is a local of this test while the relay lives on, so the pointer has to be
    // cleared before the test ends.
    relay->setRegistry(nullptr);
    EXPECT_EQ(registry.saved, QList<KcComponentId>{id});
}

// A vector and a pair of ints are both stored as a QVariantList, so 640 and 480 come back as a
// list of two. The types of the double and the int are checked apart, as equality alone would
// accept a converted number. Six entries remain because the second "Key" replaces the first.
TEST(InsertContextValue, StoresEachKindAndReplaces)
{
    QMap<QString, QVariant> info{{"Key", QStringLiteral("old")}};
    insertContextValue(info, "Key", QStringLiteral("text"));
    insertContextValue(info, "Double", 1.5);
    insertContextValue(info, "Int", 3);
    insertContextValue(info, "Variant", QVariant(true));
    insertContextValue(info, "Vector", QVector<int>{4, 5, 6});
    insertContextValue(info, "Size", 640, 480);
    EXPECT_EQ(info.value("Key"), QVariant(QStringLiteral("text")));
    EXPECT_EQ(info.value("Double").userType(), QMetaType::Double);
    EXPECT_EQ(info.value("Int").userType(), QMetaType::Int);
    EXPECT_EQ(info.value("Variant"), QVariant(true));
    EXPECT_EQ(info.value("Vector"), QVariant(QVariantList{4, 5, 6}));
    EXPECT_EQ(info.value("Size"), QVariant(QVariantList{640, 480}));
    EXPECT_EQ(info.size(), 6);
}

} // namespace
