/*
 * Checks the tree model of the system explorer on its own, then the same model inside a shown
 * widget with its view, delegate and editors. Scripted proxies stand in for devices: a test
 * presets their values, ranges and refusals, and afterwards reads which operations were executed
 * and how many state listeners are left. In the widget tests an edit runs from the editor through
 * the model's item to the proxy, and message boxes go to a responder that records them. The proxy
 * outlives the widget in the fixture, so tests can destroy the widget and still inspect what
 * reached the device.
 */
#include "ScriptedProxy.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/explorer/KuiSystemDelegate.h"
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/KuiSystemView.h"
#include "gui/system/explorer/KuiSystemWidget.h"
#include "gui/system/explorer/items/KuiPropertyItemIntNum.h"
#include "gui/system/explorer/items/composite/KuiPropertyItemProxy.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

constexpr int childCountRole = Qt::UserRole + 1;

// The order of the operations fixes the rows used throughout: Gain is row 0 and Shutter is row 1.
// Gain is declared with 1 but its scripted value is 4, so a cell showing 4 proves that the value
// was read from the proxy.
QSharedPointer<ScriptedProxy> stageProxy(const QString& name)
{
    auto proxy = QSharedPointer<ScriptedProxy>::create(name);
    proxy->ops << KcOperation("Gain", 1) << KcOperation("Shutter", QString("Opened"), QString("Closed"), true);
    proxy->values = {{"Gain", 4}, {"Shutter", true}};
    proxy->intRanges["Gain"] = qMakePair(0, 100);
    return proxy;
}

// The item gets its proxy before it enters the model. The returned pointer is a plain one, to be
// used only while the model lives.
KuiPropertyItemProxy* addStage(KuiSystemModel& model, const QSharedPointer<ScriptedProxy>& proxy)
{
    auto* item = new KuiPropertyItemProxy(proxy->componentId().componentName(), &model, nullptr);
    item->setProxy(proxy);
    model.addProxyItem(item);
    return item;
}

TEST(KuiSystemModel, AnEmptyModelHasOnlyItsHeaders)
{
    KuiSystemModel model(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Property");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "State");
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.index(0, 0).isValid());
}

// The checks use the second top-level row, because a parent() that reported row 0 for everything
// would pass with a single stage.
TEST(KuiSystemModel, IndexesAndParentsAgreeAcrossTopLevelRows)
{
    KuiSystemModel model(nullptr);
    addStage(model, stageProxy("A"));
    addStage(model, stageProxy("B"));
    const QModelIndex second = model.index(1, 0);
    const QModelIndex child = model.index(0, 1, second);
    ASSERT_TRUE(child.isValid());
    EXPECT_EQ(model.parent(child), second);
    EXPECT_FALSE(model.parent(second).isValid());
    EXPECT_EQ(model.rowCount(second), 2);
    EXPECT_EQ(model.rowCount(model.index(1, 1)), 0); // only the name column has children
    EXPECT_FALSE(model.index(2, 0, second).isValid());
}

// A bar answers the display role only with its name. A value cell also hands out its item pointer
// under EditRole, rather than the number 4.
TEST(KuiSystemModel, RolesDistinguishProxyBarsFromTheirRows)
{
    KuiSystemModel model(nullptr);
    KuiPropertyItemProxy* stage = addStage(model, stageProxy("A"));
    const QModelIndex bar = model.index(0, 0);
    const QModelIndex gain = model.index(0, 1, bar);
    EXPECT_EQ(model.data(bar, Qt::DisplayRole).toString(), "A");
    EXPECT_FALSE(model.data(bar, Qt::EditRole).isValid());
    EXPECT_FALSE(model.data(bar, Qt::BackgroundRole).isValid());
    EXPECT_EQ(model.data(gain, Qt::DisplayRole).toString(), "4");
    EXPECT_EQ(model.data(gain, Qt::EditRole).value<KuiPropertyItem*>(), stage->child(0));
    // White with alpha 0 is a valid colour that paints nothing, unlike the bar's answer, which is
    // no colour at all.
    EXPECT_EQ(model.data(gain, Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 255, 0));
    EXPECT_EQ(model.data(gain.siblingAtColumn(0), Qt::ToolTipRole).toString(), "Gain { 0; 100 }");
    EXPECT_FALSE(model.data(gain, Qt::ToolTipRole).isValid());
    EXPECT_EQ(model.data(gain, childCountRole).toInt(), 0);
    EXPECT_FALSE(model.data(gain, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), Qt::DisplayRole).isValid());
}

TEST(KuiSystemModel, FlagsFollowTheRowsState)
{
    KuiSystemModel model(nullptr);
    KuiPropertyItemProxy* stage = addStage(model, stageProxy("A"));
    const QModelIndex bar = model.index(0, 0);
    const Qt::ItemFlags plain = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    EXPECT_EQ(model.flags(bar), plain);
    EXPECT_EQ(model.flags(model.index(0, 0, bar)), plain); // the name is never editable
    EXPECT_EQ(model.flags(model.index(0, 1, bar)), plain | Qt::ItemIsEditable);
    // Disabling a row takes away both the enabled and the editable flag; only selection stays.
    stage->child(0)->slotUpdateEnability(false);
    EXPECT_EQ(model.flags(model.index(0, 1, bar)), Qt::ItemIsSelectable);

    // The list has one entry, yet row 1 changes: the operation is matched by its name and not by
    // its position. Read-only removes just the editable flag.
    KcOperation readOnly("Shutter", true);
    readOnly.setReadOnly(true);
    stage->applyOperationFlags({readOnly});
    EXPECT_EQ(model.flags(model.index(1, 1, bar)), plain);
}

TEST(KuiSystemModel, RefreshNamesTheCellOrTheWholeTree)
{
    KuiSystemModel model(nullptr);
    KuiPropertyItemProxy* stage = addStage(model, stageProxy("A"));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.slotRefreshInterface(stage->child(1));
    model.slotRefreshInterface(nullptr);
    // This item knows the model but was never added to its tree, so it has no cell to name. The
    // refresh then falls back to the same invalid indexes as for a null item, meaning the whole
    // tree.
    KuiPropertyItemIntNum stray("Stray", 0, &model, nullptr);
    model.slotRefreshInterface(&stray);
    ASSERT_EQ(changes.count(), 3);
    EXPECT_EQ(changes[0][0].value<QModelIndex>(), model.index(1, 1, model.index(0, 0)));
    EXPECT_EQ(changes[0][1].value<QModelIndex>(), changes[0][0].value<QModelIndex>());
    EXPECT_FALSE(changes[1][0].value<QModelIndex>().isValid());
    EXPECT_FALSE(changes[2][0].value<QModelIndex>().isValid());
}

// The twins are neighbours on purpose: a loop that steps forward after each removal would skip the
// second one. From A, Twin, Twin, B only A and B may remain, and both removed rows must have
// stopped listening to their proxies.
TEST(KuiSystemModel, RemovingANameTakesEveryRowOfThatName)
{
    KuiSystemModel model(nullptr);
    auto first = stageProxy("Twin");
    auto second = stageProxy("Twin");
    addStage(model, stageProxy("A"));
    addStage(model, first);
    addStage(model, second);
    addStage(model, stageProxy("B"));
    model.removeSystemItem("Twin");
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(1, 0).data().toString(), "B");
    EXPECT_EQ(first->stateListeners(), 0);
    EXPECT_EQ(second->stateListeners(), 0);
}

// The explorer widget over a system of one scripted stage; message boxes are answered.
class ExplorerWidgetTest : public ::testing::Test
{
protected:
    // The responder's lambda appends to requests, which is built before it because members are
    // initialised in their declared order. It returns a default answer, so no box waits for a
    // user.
    ExplorerWidgetTest()
        : proxy(stageProxy("Stage")), responder([this](const KuiDialogs::Request& request) {
              requests << request;
              return KuiDialogs::Answer();
          })
    {
        auto* model = new KuiSystemModel(nullptr);
        addStage(*model, proxy);
        widget = std::make_unique<KuiSystemWidget>(KcComponentId("/tmp/bench.xml", "Bench", "Bench", ComponentSystem, ""),
                                                   model);
        widget->resize(400, 300);
        widget->show();
        view = widget->view();
    }

    // The value cell of an operation below the only bar: row 0 is Gain, row 1 is Shutter.
    QModelIndex cell(int row) const { return widget->model()->index(row, 1, widget->model()->index(0, 0)); }
    // Editors are children of the viewport. The result is null when the row's editor is of another
    // type, so callers assert it before use.
    template <class Editor>
    Editor* openEditor(int row)
    {
        view->setCurrentIndex(cell(row)); // a change of the current cell opens its editor
        return view->viewport()->findChild<Editor*>();
    }

    // Members are destroyed in reverse order: the widget goes first, while the responder, the
    // request list and the proxy it may still reach exist. The view belongs to the widget and must
    // not be used after widget.reset().
    QSharedPointer<ScriptedProxy> proxy;
    QList<KuiDialogs::Request> requests;
    KuiScopedDialogResponder responder;
    std::unique_ptr<KuiSystemWidget> widget;
    KuiSystemView* view = nullptr;
};

TEST_F(ExplorerWidgetTest, TheWidgetShowsEveryProxyExpandedAndOwnsTheTree)
{
    EXPECT_EQ(widget->systemId().componentName(), "Bench");
    EXPECT_TRUE(view->isExpanded(widget->model()->index(0, 0)));
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::AllEditTriggers);
    EXPECT_EQ(view->indentation(), 15);
    EXPECT_EQ(view->itemDelegate(), widget->delegate());
    const QImage picture = widget->grab().toImage(); // every row paints
    EXPECT_FALSE(picture.isNull());

    // A QPointer turns null when its object is deleted, which shows that the widget took the model
    // with it.
    QPointer<KuiSystemModel> model(widget->model());
    widget.reset();
    EXPECT_TRUE(model.isNull());
    EXPECT_EQ(proxy->stateListeners(), 0);
}

// Setting the value commits at once, without Enter or a change of focus, and the update that
// follows must not execute a second time.
TEST_F(ExplorerWidgetTest, AnEditInTheViewExecutesOnce)
{
    auto* spin = openEditor<QSpinBox>(0);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 4);
    EXPECT_EQ(spin->maximum(), 100);
    spin->setValue(9);
    ASSERT_EQ(proxy->executed.size(), 1);
    EXPECT_EQ(proxy->executed[0].value(), QVariant(9));
    EXPECT_EQ(cell(0).data().toString(), "9");
}

// A refused edit: one report, and both the row and the open editor show the device's value.
TEST_F(ExplorerWidgetTest, ARefusedEditInTheViewIsReportedOnceAndUndone)
{
    // The attempt is still recorded as executed. Putting 4 back into the spin box is itself a
    // value change, which must not be sent as another edit.
    proxy->refused << "Gain";
    auto* spin = openEditor<QSpinBox>(0);
    ASSERT_NE(spin, nullptr);
    spin->setValue(12);
    EXPECT_EQ(proxy->executed.size(), 1);
    EXPECT_EQ(requests.size(), 1);
    EXPECT_EQ(cell(0).data().toString(), "4");
    EXPECT_EQ(spin->value(), 4);
}

// Repaints reload open editors; refilling a combo box must not commit what it passes through.
TEST_F(ExplorerWidgetTest, ReloadingAnOpenEditorExecutesNothing)
{
    auto* combo = openEditor<QComboBox>(1);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "Opened");
    combo->hidePopup();
    widget->model()->slotRefreshInterface(nullptr);
    emit proxy->sigUpdateAvailable("Gain", false); // a repaint of the whole tree
    EXPECT_TRUE(proxy->executed.isEmpty());
    EXPECT_EQ(cell(1).data().toString(), "Opened");

    // Index 1 is Closed, the false state. This real choice proves that the editor was still
    // connected while the reloads above executed nothing.
    combo->setCurrentIndex(1);
    ASSERT_EQ(proxy->executed.size(), 1);
    EXPECT_FALSE(proxy->executed[0].value().toBool());
}

// Closing the dock while the user is typing into an editor drops the edit.
TEST_F(ExplorerWidgetTest, ClosingTheExplorerWithAnOpenEditorDropsTheEdit)
{
    auto* spin = openEditor<QSpinBox>(0);
    ASSERT_NE(spin, nullptr);
    // A widget gets keyboard focus only in the active window, so the window is activated and
    // events are processed before typing.
    QApplication::setActiveWindow(widget.get());
    spin->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(spin->hasFocus());
    QTest::keyClicks(spin, "7");
    widget.reset();
    EXPECT_TRUE(proxy->executed.isEmpty());
    EXPECT_EQ(proxy->stateListeners(), 0);
}

// With the current index cleared, choosing the same cell again counts as a change and can reopen
// its editor.
TEST_F(ExplorerWidgetTest, ClosingAnEditorClearsTheCurrentIndex)
{
    auto* spin = openEditor<QSpinBox>(0);
    ASSERT_NE(spin, nullptr);
    EXPECT_TRUE(view->currentIndex().isValid());
    emit widget->delegate()->closeEditor(spin);
    EXPECT_FALSE(view->currentIndex().isValid());
}

// The bar starts expanded, so the right click must leave it open and the left click must close it.
// Positions from visualRect are in viewport coordinates, which is why the events go to the
// viewport.
TEST_F(ExplorerWidgetTest, ALeftPressOnAProxyBarTogglesIt)
{
    const QModelIndex bar = widget->model()->index(0, 0);
    const QPoint at = view->visualRect(bar).center();
    QTest::mousePress(view->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), Qt::RightButton, Qt::NoModifier, at);
    EXPECT_TRUE(view->isExpanded(bar));
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(view->isExpanded(bar));
    view->handleMouseDoubleClick(cell(0)); // a row without children changes nothing
    EXPECT_FALSE(view->isExpanded(bar));
    view->handleMouseDoubleClick(bar.siblingAtColumn(1));
    EXPECT_TRUE(view->isExpanded(bar));
}

} // namespace
