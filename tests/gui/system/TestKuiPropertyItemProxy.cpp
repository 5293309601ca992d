/*
 * Checks how a tree row built from a device proxy mirrors that proxy and sends edits back to it.
 * Building the row turns the proxy's operations, values, ranges and availability into child rows,
 * so a test scripts the proxy first and builds afterwards. From then on data runs two ways: an
 * edit through setValue() becomes an executed operation, while a signal of the proxy updates the
 * row without executing anything. Error dialogs land in the fixture's request list, where tests
 * count and read them. The last test uses a real stage proxy over a counting driver instead of the
 * scripted one.
 */
#include "ScriptedProxy.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/items/KuiPropertyItemBool.h"
#include "gui/system/explorer/items/KuiPropertyItemChoice.h"
#include "gui/system/explorer/items/KuiPropertyItemFloatNum.h"
#include "gui/system/explorer/items/KuiPropertyItemIntNum.h"
#include "gui/system/explorer/items/composite/KuiPropertyItemProxy.h"
#include "operation/KcOpEntryBool.h"
#include "devices/KcXYStage.h"
#include "system/stage/KcProxyXYStage.h"

#include "KdXYStage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QWeakPointer>

#include <thread>

namespace {

// A proxy row over a scripted proxy with one operation of each kind; every message box is
// answered and recorded.
class ProxyItemTest : public ::testing::Test
{
protected:
    ProxyItemTest()
        : proxy(QSharedPointer<ScriptedProxy>::create("Stage")),
          responder([this](const KuiDialogs::Request& request) {
              requests << request;
              return KuiDialogs::Answer();
          })
    {
        // Rows appear in this order, so child(0) is Mode and child(3) is Position. The last two
        // operations are there to be skipped.
        proxy->ops << KcOperation("Mode", QStringList{"Fast", "Slow"}, 0)
                   << KcOperation("Shutter", QString("Opened"), QString("Closed"), false)
                   << KcOperation("Gain", 1) << KcOperation("Position", 0.25) << KcOperation("Empty", QStringList(), 0)
                   << KcOperation("Nothing", nullptr);
        // These differ from the defaults in the operations above (Slow against index 0, 4 against
        // 1, 2.5 against 0.25), so a row's text tells whether it came from the proxy or from the
        // default.
        proxy->values = {{"Mode", "Slow"}, {"Shutter", true}, {"Gain", 4}, {"Position", 2.5}};
        proxy->intRanges["Gain"] = qMakePair(1, 16);
        proxy->doubleRanges["Position"] = qMakePair(0.0, 10.0);
    }

    // Call this after the proxy has been scripted, since setProxy() is where the rows are made and
    // filled. The returned row belongs to the tree: removing it from the model destroys it, so
    // tests don't delete it.
    KuiPropertyItemProxy* build()
    {
        auto* item = new KuiPropertyItemProxy("Stage", &model, nullptr);
        EXPECT_EQ(item->setProxy(proxy), 0);
        model.addProxyItem(item);
        return item;
    }
    // Looks at direct children only and returns the first match, or null when there is none. Many
    // callers use the result at once, so a missing row would crash the test there rather than fail
    // an expectation.
    static KuiPropertyItem* row(KuiPropertyItem* parent, const QString& name)
    {
        for (int i = 0; i < parent->childCount(); ++i) {
            if (parent->child(i)->name() == name)
                return parent->child(i);
        }
        return nullptr;
    }

    KuiSystemModel model{nullptr};
    QSharedPointer<ScriptedProxy> proxy;
    // Declared before the responder, whose callback appends here: members are destroyed in reverse
    // order, so the list outlives the callback.
    QList<KuiDialogs::Request> requests;
    KuiScopedDialogResponder responder;
};

TEST_F(ProxyItemTest, ANullProxyBuildsNothing)
{
    // Lives on the stack and is not added to the model, so the tree holds no pointer to it when
    // the test ends.
    KuiPropertyItemProxy item("Stage", &model, nullptr);
    EXPECT_EQ(item.setProxy(QSharedPointer<KcProxy>()), -1);
    EXPECT_EQ(item.childCount(), 0);
}

TEST_F(ProxyItemTest, EachOperationGetsTheRowOfItsKindWithTheProxysValue)
{
    KuiPropertyItemProxy* item = build();
    ASSERT_EQ(item->childCount(), 4); // no row for a choice without choices or an operation without value
    // The parent row only groups the operations and has no value of its own.
    EXPECT_FALSE(item->getValue().isValid());

    // The cast gives null for a row of another kind, so the assertion after it checks the kind as
    // well as guarding the calls below.
    auto* mode = qobject_cast<KuiPropertyItemChoice*>(item->child(0));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->getValueText(), "Slow");
    EXPECT_EQ(mode->toolTip(), "Mode");

    auto* shutter = qobject_cast<KuiPropertyItemBool*>(item->child(1));
    ASSERT_NE(shutter, nullptr);
    EXPECT_EQ(shutter->getValueText(), "Opened");

    auto* gain = qobject_cast<KuiPropertyItemIntNum*>(item->child(2));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->getValueText(), "4");
    EXPECT_EQ(gain->minimum(), 1);
    EXPECT_EQ(gain->maximum(), 16);
    EXPECT_EQ(gain->toolTip(), "Gain { 1; 16 }");

    // The range query answered without a decimal count: one decimal.
    auto* position = qobject_cast<KuiPropertyItemFloatNum*>(item->child(3));
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->decimals(), 1);
    EXPECT_EQ(position->getValueText(), "2.5");
    EXPECT_EQ(position->toolTip(), "Position { 0.0; 10.0 }");
}

TEST_F(ProxyItemTest, RowsWithoutAnswersKeepTheirDefaults)
{
    proxy->values.clear();
    proxy->intRanges.clear();
    proxy->doubleRanges.clear();
    KuiPropertyItemProxy* item = build();
    EXPECT_EQ(row(item, "Mode")->getValueText(), "Fast");
    EXPECT_EQ(row(item, "Shutter")->getValueText(), "Closed");
    auto* gain = qobject_cast<KuiPropertyItemIntNum*>(row(item, "Gain"));
    EXPECT_EQ(gain->getValueText(), "1");
    // Without an answered range the maximum stays 0 although the value is 1, so a missing range
    // must not clamp the default. The tooltip then has no braces either.
    EXPECT_EQ(gain->maximum(), 0);
    EXPECT_EQ(gain->toolTip(), "Gain");
    auto* position = qobject_cast<KuiPropertyItemFloatNum*>(row(item, "Position"));
    EXPECT_EQ(position->decimals(), 0);
    EXPECT_EQ(position->getValueText(), "0"); // 0.25 with no decimals
}

TEST_F(ProxyItemTest, AvailabilityFollowsTheProxy)
{
    proxy->availability["Gain"] = false;
    KuiPropertyItemProxy* item = build();
    KuiPropertyItem* gain = row(item, "Gain");
    EXPECT_FALSE(gain->isEnabled());
    EXPECT_TRUE(row(item, "Mode")->isEnabled());
    // Column 1 is the value cell. The index can be reused after the signal because no row is added
    // or removed in between.
    const QModelIndex cell = model.indexOf(gain, 1);
    // An exact comparison: the cell of an unavailable operation is neither enabled nor editable,
    // but it can still be selected.
    EXPECT_EQ(model.flags(cell), Qt::ItemIsSelectable);
    emit proxy->sigUpdateAvailable("Gain", true);
    EXPECT_TRUE(gain->isEnabled());
    EXPECT_TRUE(model.flags(cell) & Qt::ItemIsEditable);
}

TEST_F(ProxyItemTest, HiddenOperationsGetNoRowAndReadOnlyOnesCannotBeEdited)
{
    // Indexes follow the fixture's list: 1 is Shutter and 2 is Gain. The flags are set before
    // build() because they are applied while the rows are made.
    proxy->ops[1].setHidden(true);
    proxy->ops[2].setReadOnly(true);
    KuiPropertyItemProxy* item = build();
    EXPECT_EQ(row(item, "Shutter"), nullptr);
    ASSERT_NE(row(item, "Gain"), nullptr);
    EXPECT_TRUE(row(item, "Gain")->isReadOnly());
    EXPECT_FALSE(model.flags(model.indexOf(row(item, "Gain"), 1)) & Qt::ItemIsEditable);
    // The hidden operation's row is gone for good: only the shown rows follow the proxy.
    EXPECT_EQ(proxy->stateListeners(), 3);
}

TEST_F(ProxyItemTest, EditsExecuteTheOperationWithAnEntryOfTheRowsKind)
{
    KuiPropertyItemProxy* item = build();
    // Each new value differs from the scripted one (Slow to Fast, true to false, 4 to 9, 2.5 to
    // 7.5). Setting an equal value would emit nothing and execute nothing.
    row(item, "Mode")->setValue(QVariant("Fast"));
    row(item, "Shutter")->setValue(QVariant(false));
    row(item, "Gain")->setValue(QVariant(9));
    row(item, "Position")->setValue(QVariant(7.5));
    // Stops the test before the indexed reads below. The entries are in the order of the edits.
    ASSERT_EQ(proxy->executed.size(), 4);
    EXPECT_EQ(proxy->executed[0].name(), "Mode");
    EXPECT_EQ(proxy->executed[0].value().toString(), "Fast");
    // A boolean goes with the generic texts whatever the row's labels.
    const auto* flag = dynamic_cast<const KcOpEntryBool*>(proxy->executed[1].entry());
    ASSERT_NE(flag, nullptr);
    EXPECT_FALSE(flag->value());
    EXPECT_EQ(flag->trueText(), "Enabled");
    EXPECT_EQ(flag->falseText(), "Disabled");
    EXPECT_EQ(proxy->executed[2].value(), QVariant(9));
    EXPECT_EQ(proxy->executed[3].value(), QVariant(7.5));
    EXPECT_TRUE(requests.isEmpty());
}

// A device that refuses an edit: the user is told which device, and the row shows what
// the device really holds instead of the refused value.
TEST_F(ProxyItemTest, ARefusedEditReportsAndShowsTheDevicesValueAgain)
{
    // The refusals concern execution only: building still reads Slow and 4, the values the rows
    // must return to.
    proxy->refused << "Gain" << "Mode";
    KuiPropertyItemProxy* item = build();
    KuiPropertyItem* gain = row(item, "Gain");
    gain->setValue(QVariant(12));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].kind, KuiDialogs::Kind::Critical);
    EXPECT_EQ(requests[0].title, "System Error");
    EXPECT_EQ(requests[0].text, "<h3>Device \"Stage\" isn't working properly.</h3>"
                                "<p>Make sure the device is turned on and connected to the computer.</p>"
                                "<p>Check Health Report for more details.</p>");
    EXPECT_EQ(requests[0].buttons, QMessageBox::Ok);
    // 12 was refused, so the row goes back from 12 to the scripted 4.
    EXPECT_EQ(gain->getValueText(), "4");

    row(item, "Mode")->setValue(QVariant("Fast"));
    // The count includes the Gain dialog, so each refused edit adds exactly one message.
    EXPECT_EQ(requests.size(), 2);
    EXPECT_EQ(row(item, "Mode")->getValueText(), "Slow");
}

TEST_F(ProxyItemTest, StateChangesOfTheProxyReachOnlyTheRowOfThatName)
{
    KuiPropertyItemProxy* item = build();
    // Watches for an echo: if a change reported by the proxy were emitted again as an edit, the
    // row would send the device's own value back to it.
    QSignalSpy executedBack(row(item, "Gain"), &KuiPropertyItem::sigValueChanged);
    emit proxy->sigStateChanged("Gain", 7);
    EXPECT_EQ(row(item, "Gain")->getValueText(), "7");
    EXPECT_EQ(row(item, "Position")->getValueText(), "2.5");
    emit proxy->sigUpdateRange("Gain", 0, 3);
    EXPECT_EQ(qobject_cast<KuiPropertyItemIntNum*>(row(item, "Gain"))->maximum(), 3);
    emit proxy->sigUpdateRange("Position", 1.0, 2.0);
    EXPECT_DOUBLE_EQ(qobject_cast<KuiPropertyItemFloatNum*>(row(item, "Position"))->maximum(), 2.0);
    emit proxy->sigUpdateList("Mode", {"A", "B"});
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    EXPECT_EQ(qobject_cast<KuiPropertyItemChoice*>(row(item, "Mode"))->choices(), (QStringList{"A", "B"}));
    EXPECT_EQ(executedBack.count(), 0);
    EXPECT_TRUE(proxy->executed.isEmpty());
}

// An acquisition thread driving the proxy: its signals reach the rows in the GUI thread.
TEST_F(ProxyItemTest, StateChangesFromAnotherThreadArriveQueued)
{
    KuiPropertyItemProxy* item = build();
    std::thread acquisition([this] { emit proxy->sigStateChanged("Gain", 7); });
    // Joining first proves that the emission is over, so the old value below comes from the queued
    // delivery and not from a thread that has yet to run.
    acquisition.join();
    EXPECT_EQ(row(item, "Gain")->getValueText(), "4");
    // Delivers the queued call to this thread, changing the row from 4 to 7.
    QCoreApplication::processEvents();
    EXPECT_EQ(row(item, "Gain")->getValueText(), "7");
}

// A row taken out of the tree neither follows its proxy nor keeps it alive.
TEST_F(ProxyItemTest, RemovedRowsAreDisconnectedFromTheirProxies)
{
    // Turns null when the row is destroyed, which tells deletion apart from mere removal from the
    // tree.
    QPointer<KuiPropertyItem> removed(build());
    auto* other = new KuiPropertyItemProxy("Other", &model, nullptr);
    auto otherProxy = QSharedPointer<ScriptedProxy>::create("Other");
    // Has the same operation name as the first proxy, so the test would notice if removal
    // disconnected rows by name instead of by proxy.
    otherProxy->ops << KcOperation("Gain", 1);
    other->setProxy(otherProxy);
    model.addProxyItem(other);
    // One listener for each of the four rows; the operations without a row add none.
    ASSERT_EQ(proxy->stateListeners(), 4);

    model.removeSystemItem("Stage");
    EXPECT_TRUE(removed.isNull());
    EXPECT_EQ(proxy->stateListeners(), 0);
    EXPECT_EQ(model.rowCount(), 1);
    emit proxy->sigStateChanged("Gain", 3); // reaches nothing
    EXPECT_EQ(otherProxy->stateListeners(), 1);

    // Taken before the reset to observe the proxy without owning it. Once the fixture's reference
    // is dropped, a strong reference left behind by the removed rows would keep this from being
    // null.
    const QWeakPointer<ScriptedProxy> watch(proxy);
    proxy.reset();
    EXPECT_TRUE(watch.isNull());
}

// An XY stage driver that counts the moves it is asked for.
class ProxyItemCountingStage : public KdXYStage
{
public:
    // The counter belongs to the caller and must outlive the driver. Being outside, it can still
    // be read after the stage has been released.
    explicit ProxyItemCountingStage(int* moves) : m_moves(moves) {}
    int close() override { return 0; }
    int open() override { return 0; }
    int moveX(double) override { return move(); }
    // Status queries report a stopped axis and leave the counter alone, so only moveX() and
    // moveY() count.
    int getXStatus(bool* moving) override { return stopped(moving); }
    int moveY(double) override { return move(); }
    int getYStatus(bool* moving) override { return stopped(moving); }

private:
    int move()
    {
        ++*m_moves;
        return 0;
    }
    static int stopped(bool* moving)
    {
        *moving = false;
        return 0;
    }

    int* m_moves;
};

// A proxy whose device is gone still answers its operations available (availability only
// enables the editors): the rows stay editable, and an edit fails cleanly with the device
// error, never reaching a device.
TEST_F(ProxyItemTest, RowsOfAProxyWhoseDeviceIsGoneStayEnabledAndTheirEditsFailCleanly)
{
    int moves = 0;
    auto stage = QSharedPointer<KcXYStage>::create(new ProxyItemCountingStage(&moves));
    auto stageProxy = QSharedPointer<KcProxyXYStage>::create(
        KcComponentId("/tmp/bench.xml", "Bench", "XY", ComponentXYStage, "Virtual"), stage);
    auto* before = new KuiPropertyItemProxy("XY", &model, nullptr);
    ASSERT_EQ(before->setProxy(stageProxy), 0);
    model.addProxyItem(before);
    // Proves that an edit reaches the driver while the device exists; without this the unchanged
    // count at the end would mean little.
    row(before, "Move X")->setValue(QVariant(2.0));
    EXPECT_EQ(moves, 1);
    // Drops the test's reference to the stage. The later edits must fail, so the proxy may not
    // keep the device alive by itself.
    stage.reset();

    // Rows built afterwards, as for a refreshed explorer.
    auto* after = new KuiPropertyItemProxy("XY again", &model, nullptr);
    ASSERT_EQ(after->setProxy(stageProxy), 0);
    model.addProxyItem(after);
    // Covers rows built before the loss as well as rows built after it.
    for (KuiPropertyItem* item : {before, after}) {
        for (const char* name : {"Move X", "Move Y"}) {
            SCOPED_TRACE(name);
            KuiPropertyItem* edited = row(item, name);
            ASSERT_NE(edited, nullptr);
            EXPECT_TRUE(edited->isEnabled());
            // Starts each edit with an empty list, so the size of 1 below means one dialog per
            // edit.
            requests.clear();
            // Not 2.0, which the first Move X row was already set to: an equal value would not
            // count as an edit.
            edited->setValue(QVariant(3.0));
            ASSERT_EQ(requests.size(), 1);
            EXPECT_EQ(requests[0].kind, KuiDialogs::Kind::Critical);
            // The quoted name is that of the component, XY, even for the row named "XY again".
            EXPECT_TRUE(requests[0].text.contains("Device \"XY\" isn't working properly."));
        }
    }
    // Still the single move from before the reset, after four further edits.
    EXPECT_EQ(moves, 1);
}

} // namespace
