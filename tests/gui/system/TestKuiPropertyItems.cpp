/*
 * Checks the property rows of the explorer one kind at a time, without a device behind them, and
 * then the delayed combo box. Rows are hung under one top row in a real model, and a spy on the
 * model's dataChanged signal counts repaints. The rule behind many of the tests is that the two
 * directions stay apart: setValue() stands for a user's edit and emits sigValueChanged, while the
 * slotUpdate functions stand for news from the device and repaint without emitting.
 */
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/editors/KuiDelayedCombo.h"
#include "gui/system/explorer/editors/KuiTimeExposureWidget.h"
#include "gui/system/explorer/items/KuiPropertyItemBool.h"
#include "gui/system/explorer/items/KuiPropertyItemChoice.h"
#include "gui/system/explorer/items/KuiPropertyItemFloatNum.h"
#include "gui/system/explorer/items/KuiPropertyItemIntNum.h"
#include "gui/system/explorer/items/KuiPropertyItemTime.h"
#include "gui/system/explorer/items/composite/KuiPropertyItemProxy.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStyleOptionViewItem>

#include <memory>

namespace {

// A model with one top-level row under which the items of a test hang.
class PropertyItemTest : public ::testing::Test
{
protected:
    // The initialisers use &model, so the model must stay declared before the other two members.
    // The spy is already listening when rows are added; tests that count repaints from zero rely
    // on adding rows emitting no dataChanged.
    PropertyItemTest() : top(new KuiPropertyItemProxy("Top", &model, nullptr)), changes(&model, &QAbstractItemModel::dataChanged)
    {
        model.addProxyItem(top);
    }

    // The model and the parent are passed last, so an item type must take them as its final
    // constructor arguments. The parent pointer alone does not list the item as a child;
    // appendChild() does.
    template <class Item, class... Args>
    Item* add(Args&&... args)
    {
        auto* item = new Item(std::forward<Args>(args)..., &model, top);
        top->appendChild(item);
        return item;
    }
    // Whether the last refresh named exactly this item's value cell (else the whole tree).
    bool lastRefreshWas(KuiPropertyItem* item) const
    {
        // The first argument of dataChanged is the top left index. At least one refresh must have
        // been recorded, since last() is not allowed on an empty list.
        const QModelIndex index = changes.last().at(0).value<QModelIndex>();
        return item ? index == model.indexOf(item, 1) : !index.isValid();
    }

    KuiSystemModel model{nullptr};
    KuiPropertyItemProxy* top;
    QSignalSpy changes;
};

TEST_F(PropertyItemTest, SetValueEmitsOnlyRealChangesAndNeverRepaints)
{
    auto* item = add<KuiPropertyItemIntNum>("Gain", 3);
    QSignalSpy emitted(item, &KuiPropertyItem::sigValueChanged);
    item->setValue(QVariant(3));
    EXPECT_EQ(emitted.count(), 0);
    item->setValue(QVariant(4));
    ASSERT_EQ(emitted.count(), 1);
    EXPECT_EQ(emitted.at(0).at(0).toInt(), 4);
    // Even the accepted edit to 4 leaves the repaint count at zero.
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(PropertyItemTest, UpdatesFromTheDeviceRepaintWithoutEmitting)
{
    auto* item = add<KuiPropertyItemIntNum>("Gain", 3);
    QSignalSpy emitted(item, &KuiPropertyItem::sigValueChanged);

    item->slotUpdateValue("Offset", QVariant(9)); // another operation's key
    EXPECT_EQ(item->getValue().toInt(), 3);
    EXPECT_EQ(changes.count(), 0);

    item->slotUpdateValue("Gain", QVariant(9));
    EXPECT_EQ(item->getValueText(), "9");
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(lastRefreshWas(item));

    // The overload without a key applies to the row directly.
    item->slotUpdateValue(QVariant(9)); // unchanged: no repaint
    EXPECT_EQ(changes.count(), 1);

    item->slotUpdateEnability("Gain", false);
    EXPECT_FALSE(item->isEnabled());
    // A change of availability refreshes the whole tree, unlike the value update above, which
    // names a single cell.
    EXPECT_TRUE(lastRefreshWas(nullptr));
    item->slotUpdateToolTip("tip");
    EXPECT_EQ(item->toolTip(), "tip");
    // One repaint each for the value, the availability and the tooltip; the foreign key and the
    // repeated 9 added none.
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(emitted.count(), 0);
}

TEST_F(PropertyItemTest, BooleanRowsShowTheirLabels)
{
    auto* plain = add<KuiPropertyItemBool>("Cooler", true);
    auto* labelled = add<KuiPropertyItemBool>("Shutter", QString("Opened"), QString("Closed"), false);
    EXPECT_EQ(plain->getValueText(), "Enabled");
    plain->setValue(QVariant(false));
    EXPECT_EQ(plain->getValueText(), "Disabled");
    EXPECT_EQ(labelled->getValueText(), "Closed");

    QComboBox editor;
    // Fills the editor with the true text at index 0 and the false text at index 1, so the value
    // false selects index 1.
    labelled->setEditorData(&editor);
    ASSERT_EQ(editor.count(), 2);
    EXPECT_EQ(editor.itemText(0), "Opened");
    EXPECT_EQ(editor.currentIndex(), 1);
    editor.setCurrentIndex(0);
    // Reads the position back: index 0 becomes true.
    labelled->setValueFromEditor(&editor);
    EXPECT_TRUE(labelled->getValue().toBool());
}

TEST_F(PropertyItemTest, ChoiceRowsAcceptOnlyTheirChoices)
{
    // The initial text is not checked against the choices; only later edits are.
    auto* item = add<KuiPropertyItemChoice>("Mode", QString("Legacy"), QStringList{"Fast", "Slow"});
    QSignalSpy emitted(item, &KuiPropertyItem::sigValueChanged);
    EXPECT_EQ(item->getValueText(), "Legacy");

    KuiDelayedCombo editor(nullptr);
    item->setEditorData(&editor);
    EXPECT_EQ(editor.count(), 2);
    EXPECT_EQ(editor.currentIndex(), -1); // the shown text is not among the choices
    editor.hidePopup();

    item->setValue(QVariant("fast")); // case matters
    item->setValue(QVariant("Other"));
    EXPECT_EQ(item->getValueText(), "Legacy");
    EXPECT_EQ(emitted.count(), 0);
    item->setValue(QVariant("Slow"));
    EXPECT_EQ(item->getValueText(), "Slow");
    EXPECT_EQ(emitted.count(), 1);

    item->slotUpdateList("Other", {"A"});
    EXPECT_EQ(item->choices(), (QStringList{"Fast", "Slow"}));
    item->slotUpdateList("Mode", {"A", "B"});
    EXPECT_EQ(item->choices(), (QStringList{"A", "B"}));
    // Slow is no longer on offer, yet it stays: a new list replaces the choices and not the value.
    EXPECT_EQ(item->getValueText(), "Slow");
    EXPECT_TRUE(lastRefreshWas(nullptr));
}

// A spin box with 2 decimals shows 0.00 for a minimum of 0.001: the value it reports is
// pulled back onto the bound, while a value one step inside stays as it is.
TEST_F(PropertyItemTest, FloatRowsPullRoundedValuesBackOntoTheRange)
{
    auto* item = add<KuiPropertyItemFloatNum>("Position", 1.0);
    item->setDecimals(2);
    item->setRange(0.001, 5.0);
    // With 2 decimals a step is 0.01. 5.004 exceeds the maximum by less than a step and becomes
    // 5.0, but 5.01 is a full step outside and is kept, as is -0.01. Setting a value is therefore
    // no general clamp to the range.
    const QPair<double, double> cases[] = {{0.0, 0.001}, {0.01, 0.01}, {5.004, 5.0}, {5.01, 5.01}, {-0.01, -0.01}};
    for (const auto& c : cases) {
        item->setValue(c.first);
        EXPECT_DOUBLE_EQ(item->getValue().toDouble(), c.second) << c.first;
    }
    // A negative count of decimals is raised to 0.
    item->setDecimals(-3);
    EXPECT_EQ(item->decimals(), 0);
}

TEST_F(PropertyItemTest, RangeUpdatesOrderTheBoundsAndRepaintOnlyOnChange)
{
    auto* item = add<KuiPropertyItemFloatNum>("Position", 2.0);
    item->setDecimals(1);
    item->slotUpdateRange(5.0, 1.0);
    EXPECT_DOUBLE_EQ(item->minimum(), 1.0);
    EXPECT_DOUBLE_EQ(item->maximum(), 5.0);
    EXPECT_EQ(item->toolTip(), "Position { 1.0; 5.0 }");
    EXPECT_EQ(changes.count(), 1);
    // The first update was stored swapped, as 1.0 and 5.0, so the same bounds in order are no
    // change.
    item->slotUpdateRange(1.0, 5.0);
    EXPECT_EQ(changes.count(), 1);
    // 5.0 and 1.0 differ from the stored 1.0 and 5.0 when compared pairwise, so this repaints
    // although the range ends up the same.
    item->slotUpdateRange(5.0, 1.0); // compared in the order given
    EXPECT_EQ(changes.count(), 2);
    item->slotUpdateRange("Other", 0.0, 9.0);
    EXPECT_EQ(changes.count(), 2);

    auto* count = add<KuiPropertyItemIntNum>("Count", 1);
    count->slotUpdateRange("Count", 16, 1);
    EXPECT_EQ(count->minimum(), 1);
    EXPECT_EQ(count->maximum(), 16);
    EXPECT_EQ(count->toolTip(), "Count { 1; 16 }");

    auto* time = add<KuiPropertyItemTime>("Exposure Time", 0.5);
    time->slotUpdateRange("Exposure Time", 10.0, 0.001);
    // Time rows have their own tooltip text, with the bounds in seconds and no padded decimals: 10
    // and not 10.0.
    EXPECT_EQ(time->toolTip(), "Allowed time range { 0.001 ; 10 } (s)");
}

TEST_F(PropertyItemTest, TimeRowsShowTheUnitOfTheLastEdit)
{
    auto* item = add<KuiPropertyItemTime>("Exposure Time", 0.5);
    item->setRange(0.0, 3600.0);
    EXPECT_EQ(item->getValueText(), "0.5s");

    KuiTimeExposureWidget editor(nullptr);
    item->setEditorData(&editor);
    EXPECT_DOUBLE_EQ(editor.value(), 0.5);
    editor.setValue(120.0);
    // The value stays in seconds and the factor only selects the unit shown: 120 times 1/60 gives
    // 2min.
    editor.setScaleFactor(1.0 / 60.0);
    item->setValueFromEditor(&editor);
    EXPECT_DOUBLE_EQ(item->getValue().toDouble(), 120.0);
    EXPECT_EQ(item->getValueText(), "2min");

    editor.setValue(0.0125);
    // 0.0125 s times 1000 gives 12.5ms.
    editor.setScaleFactor(1000.0);
    item->setValueFromEditor(&editor);
    EXPECT_EQ(item->getValueText(), "12.5ms");
    // The value is still 0.0125 s and only the unit changes, so the row must take over the factor
    // even when the value is equal: times 1000000 gives 12500.
    editor.setScaleFactor(1000000.0);
    item->setValueFromEditor(&editor);
    EXPECT_EQ(item->getValueText(), "12500" + QString(QChar(0x00B5)) + "s");
}

// Operations flags reach every level: a hidden grandchild goes alone (and is destroyed),
// a read-only flag reaches every row of that key.
TEST_F(PropertyItemTest, OperationFlagsRemoveHiddenRowsAndMarkReadOnlyOnes)
{
    auto* node = add<KuiPropertyItem>("ROI", QVariant());
    auto* left = new KuiPropertyItemIntNum("Left", 0, &model, node);
    // Flags are matched by key, not by the displayed name: this row shows Left but answers to "Roi
    // Left". The row added last sets no key and is matched by its name.
    left->setKey("Roi Left");
    node->appendChild(left);
    auto* top2 = new KuiPropertyItemIntNum("Top", 0, &model, node);
    top2->setKey("Roi Top");
    node->appendChild(top2);
    auto* other = add<KuiPropertyItemIntNum>("Roi Top", 0);
    QPointer<KuiPropertyItem> watched(left);

    KcOperation hidden("Roi Left", 0);
    hidden.setHidden(true);
    KcOperation readOnly("Roi Top", 0);
    readOnly.setReadOnly(true);
    top->applyOperationFlags({hidden, readOnly});

    EXPECT_TRUE(watched.isNull());
    ASSERT_EQ(node->childCount(), 1);
    EXPECT_EQ(node->child(0), top2);
    EXPECT_TRUE(top2->isReadOnly());
    EXPECT_TRUE(other->isReadOnly());
    // The ROI row and the second "Roi Top" row; removing the grandchild leaves this level as it
    // was.
    EXPECT_EQ(top->childCount(), 2);
}

TEST_F(PropertyItemTest, ChildrenKnowTheirRows)
{
    auto* a = add<KuiPropertyItemIntNum>("A", 0);
    auto* b = add<KuiPropertyItemIntNum>("B", 0);
    EXPECT_EQ(b->row(), 1);
    EXPECT_EQ(top->child(2), nullptr);
    EXPECT_EQ(top->child(-1), nullptr);
    top->removeChild(0);
    top->removeChild(7); // ignored
    // A removed child is no longer found in its parent, which gives -1, and the row behind it
    // moves up from 1 to 0.
    EXPECT_EQ(a->row(), -1);
    EXPECT_EQ(b->row(), 0);
    // removeChild() only detaches the row, so the test has to delete it. b stays in the tree.
    delete a;
}

// The delayed combo box keeps a list shown within the first second open against one hide
// request; a user's choice always closes it.
class SteppedCombo : public KuiDelayedCombo
{
public:
    SteppedCombo() : KuiDelayedCombo(nullptr) { addItems({"A", "B"}); }
    double now = 0.0;

protected:
    // Replaces the clock, so the test sets the time since the list was shown instead of waiting
    // for it.
    double elapsedMs() const override { return now; }
};

bool popupShown(const QComboBox& combo)
{
    // The list view sits in a popup window of its own, so that window's visibility is what counts,
    // not the combo box's.
    return combo.view()->window()->isVisible();
}

TEST(KuiDelayedCombo, HoldsItsListOpenDuringTheFirstSecond)
{
    SteppedCombo combo;
    combo.show();
    combo.showPopup();
    ASSERT_TRUE(popupShown(combo));
    combo.now = 200.0;
    // 200 ms is within the first second, so this request is swallowed; the next one closes the
    // list although the time has not moved.
    combo.hidePopup();
    EXPECT_TRUE(popupShown(combo));
    combo.hidePopup();
    EXPECT_FALSE(popupShown(combo));

    // Past the first second, a single request is enough.
    combo.now = 1500.0;
    combo.showPopup();
    combo.hidePopup();
    EXPECT_FALSE(popupShown(combo));

    combo.now = 0.0;
    combo.showPopup();
    // Stands in for the user's choice. At 0 ms a plain hide request would still be held back, so
    // the list closes because of the choice and not because of the time.
    emit combo.activated(1);
    EXPECT_FALSE(popupShown(combo));
}

} // namespace
