/*
 * Checks the variable panel of the sequencer: the table model with its sorting, the in-place
 * editors, the dialog that adds and renames, and the widget that joins them. Model and widget are
 * given a pointer to a list the caller owns. Edits leave them as signals; the caller changes the
 * list and then calls refresh or refreshValue to have it shown. The model tests work without a
 * window, while the widget tests click and type in a shown panel and answer its dialogs by script.
 */
#include "TestSupport.h"
#include "gui/DialogKeyboard.h"
#include "gui/TextFit.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/variable/KuiSeqVarAddDialog.h"
#include "gui/sequencer/variable/KuiSeqVarDelegate.h"
#include "gui/sequencer/variable/KuiSeqVarModel.h"
#include "gui/sequencer/variable/KuiSeqVarView.h"
#include "gui/sequencer/variable/KuiSeqVarWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Reads the names in the order of the shown rows, the order that sorting changes while the list
// behind the model stays as it is.
QStringList seqVarPanelNames(const KuiSeqVarModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.getVariableName(row);
    return names;
}

TEST(SeqVarModelTest, SortsByEachColumn)
{
    const QList<KuiSeqVar> variables = {KuiSeqVar("b", 2.0), KuiSeqVar("a", 1.0), KuiSeqVar("t", QString("x"))};
    // Column 0 is the type, 1 the name and 2 the value. By value, numbers come ahead of texts, so
    // 1, 2 and x give a, b, t. By type, b and a are equal and keep their list order in both
    // directions.
    const struct
    {
        int column;
        Qt::SortOrder order;
        QStringList names;
    } cases[] = {
        {2, Qt::AscendingOrder, {"a", "b", "t"}}, {2, Qt::DescendingOrder, {"t", "b", "a"}},
        {0, Qt::AscendingOrder, {"b", "a", "t"}}, {0, Qt::DescendingOrder, {"t", "b", "a"}},
        {1, Qt::AscendingOrder, {"a", "b", "t"}}, {1, Qt::DescendingOrder, {"t", "b", "a"}},
    };
    for (const auto& c : cases) {
        // A new model for each case, because a sort starts from the rows as they stand and an
        // earlier order would decide between equal ones.
        KuiSeqVarModel fresh(&variables);
        fresh.sort(c.column, c.order);
        EXPECT_EQ(seqVarPanelNames(fresh), c.names) << c.column << " " << c.order;
    }

    // Texts equal ignoring case both stay, in list order; names ignoring case.
    const QList<KuiSeqVar> texts = {KuiSeqVar("Zed", QString("abc")), KuiSeqVar("alpha", QString("ABC")),
                                    KuiSeqVar("nan", std::nan("")), KuiSeqVar("m", -1.0)};
    KuiSeqVarModel textModel(&texts);
    // NaN goes after the other number and ahead of the texts. Zed and alpha hold texts that are
    // equal ignoring case, so they stay in list order.
    textModel.sort(2, Qt::AscendingOrder);
    EXPECT_EQ(seqVarPanelNames(textModel), QStringList({"m", "nan", "Zed", "alpha"}));
    // With capitals told apart, Zed would come first; ignoring case it comes last.
    textModel.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(seqVarPanelNames(textModel), QStringList({"alpha", "m", "nan", "Zed"}));
}

// Sorted by value, a new value that leaves its row where a sort of the list puts it is drawn in
// place (a run edits thousands of values: sorting every row again at each one cost the whole
// list per value); one that moves its row takes the list again. Either way the rows stand as
// a sort of the list would put them, equal values in the list's order.
TEST(SeqVarModelTest, ASortByValueFollowsNewValuesRowByRow)
{
    // Each step sets one number or text, and moves tells whether the row has to change place.
    // Going up, the rows start as a 0, b 1, c 2, d 2, t. Then d at 1.5 passes c, c at 3 stays last
    // of the numbers, b as NaN goes behind c, and a at 9 goes between c and b.
    const struct
    {
        const char* name;
        double number;
        const char* text;
        bool moves;
    } steps[] = {{"a", 1.0, nullptr, false}, // equal to b, and before it in the list
                 {"d", 1.5, nullptr, true},  {"c", 3.0, nullptr, false},
                 {"t", 0.0, "a", false},     {"b", std::nan(""), nullptr, true},
                 {"a", 9.0, nullptr, true}};
    for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        QList<KuiSeqVar> variables = {KuiSeqVar("a", 0.0), KuiSeqVar("b", 1.0), KuiSeqVar("c", 2.0),
                                      KuiSeqVar("d", 2.0), KuiSeqVar("t", QString("x"))};
        KuiSeqVarModel model(&variables);
        model.sort(2, order);
        // Done before the counting starts, so the rows rest on the list's order and the first step
        // is not counted as a layout of its own.
        model.refresh();
        int layouts = 0;
        // The rows may be laid out again through either signal, so both add to the same count.
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&layouts] { ++layouts; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&layouts] { ++layouts; });
        for (const auto& step : steps) {
            // This is the place in the list, which is what refreshValue() takes, and not the row
            // shown.
            const int position = findVariable(variables, QString::fromLatin1(step.name));
            ASSERT_GE(position, 0);
            if (step.text != nullptr)
                variables[position].setText(QString::fromLatin1(step.text));
            else
                variables[position].setNumber(step.number);
            const int before = layouts;
            model.refreshValue(position);
            // A second model, sorted from the changed list, gives the order that the first one
            // must have reached step by step.
            KuiSeqVarModel sorted(&variables);
            sorted.sort(2, order);
            EXPECT_EQ(seqVarPanelNames(model), seqVarPanelNames(sorted)) << step.name << " " << order;
            EXPECT_EQ(layouts - before, step.moves ? 1 : 0) << step.name << " " << order;
        }
    }

    // After a sort of the rows as they stood, equal values are in that order, not the list's:
    // the first new value takes the list again.
    QList<KuiSeqVar> variables = {KuiSeqVar("b", 1.0), KuiSeqVar("a", 1.0)};
    KuiSeqVarModel model(&variables);
    // The name sort gives a, b, and the value sort then keeps that order, since both values are 1.
    model.sort(1, Qt::AscendingOrder);
    model.sort(2, Qt::AscendingOrder);
    ASSERT_EQ(seqVarPanelNames(model), QStringList({"a", "b"}));
    // No value has changed here, and the call alone is enough to bring back the list's order, b
    // then a.
    model.refreshValue(1);
    EXPECT_EQ(seqVarPanelNames(model), QStringList({"b", "a"}));
}

TEST(SeqVarModelTest, SortOfAnEmptyListIsForgotten)
{
    QList<KuiSeqVar> variables;
    KuiSeqVarModel model(&variables);
    // With no rows the request is dropped: the sort column stays -1, and the three variables added
    // later appear in list order.
    model.sort(1, Qt::DescendingOrder);
    EXPECT_EQ(model.sortColumn(), -1);
    variables = {KuiSeqVar("b", 1.0), KuiSeqVar("c", 1.0), KuiSeqVar("a", 1.0)};
    model.refresh();
    EXPECT_EQ(seqVarPanelNames(model), QStringList({"b", "c", "a"}));

    // This sort is made while there are rows, so it outlives the list being emptied and filled
    // again.
    model.sort(1, Qt::AscendingOrder);
    variables.clear();
    model.refresh();
    model.sort(0, Qt::AscendingOrder); // empty again: forgotten, the name sort stays
    // A sort by type would put z, a number, ahead of y, a text. y first shows that the sort by
    // name is the one still in force.
    variables = {KuiSeqVar("z", 1.0), KuiSeqVar("y", QString("t"))};
    model.refresh();
    EXPECT_EQ(seqVarPanelNames(model), QStringList({"y", "z"}));
}

TEST(SeqVarModelTest, DataFlagsAndEditsGoOutAsRequests)
{
    const QList<KuiSeqVar> variables = {KuiSeqVar("gain", 2.5), KuiSeqVar("label", QString("scan"))};
    KuiSeqVarModel model(&variables);
    EXPECT_EQ(model.columnCount(), 3);
    // The table is flat: a cell has no rows below it.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Name");
    EXPECT_FALSE(model.headerData(1, Qt::Vertical).isValid());
    EXPECT_EQ(model.data(model.index(0, 0)).toInt(), KVarType::Numeric);
    // The type cannot be edited, so it offers no data to an editor.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::EditRole).isValid());
    EXPECT_EQ(model.data(model.index(0, 2), Qt::EditRole).type(), QVariant::Double);
    EXPECT_EQ(model.data(model.index(1, 2), Qt::EditRole).toString(), "scan");
    EXPECT_FALSE(model.index(2, 0).isValid());
    EXPECT_FALSE(model.index(0, 3).isValid());
    EXPECT_TRUE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);

    QList<KuiSeqVar> changed;
    QStringList renamed;
    // The two signals are recorded apart, as a value change carries the whole variable and a
    // rename carries the old and the new name.
    QObject::connect(&model, &KuiSeqVarModel::sigChangeVariableValue,
                     [&changed](const KuiSeqVar& variable) { changed << variable; });
    QObject::connect(&model, &KuiSeqVarModel::sigRenameVariable,
                     [&renamed](const QString& from, const QString& to) { renamed << from + ">" + to; });
    // True means that a request was sent, not that the value was stored.
    EXPECT_TRUE(model.setData(model.index(0, 2), 7.25));
    EXPECT_TRUE(model.setData(model.index(1, 2), "next"));
    EXPECT_TRUE(model.setData(model.index(0, 1), "gain2"));
    // A role other than the edit role, or the type column, is refused without a signal, which is
    // why only two changes are counted below.
    EXPECT_FALSE(model.setData(model.index(0, 2), 1.0, Qt::DisplayRole));
    EXPECT_FALSE(model.setData(model.index(0, 0), 1));
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(0), KuiSeqVar("gain", 7.25));
    EXPECT_EQ(changed.at(1), KuiSeqVar("label", QString("next")));
    EXPECT_EQ(renamed, QStringList{"gain>gain2"});
    // The model's copy waits for the editor's refresh.
    EXPECT_EQ(model.data(model.index(0, 2)).toDouble(), 2.5);
}

TEST(SeqVarModelTest, LongTextsAreShownCutAndEditedWhole)
{
    // 256 characters are shown whole. From 257 on, the cell shows the first 256 and the whole
    // length.
    const struct
    {
        int length;
        QString shown;
    } cases[] = {
        {256, QString(256, 'a')},
        {257, QString(256, 'a') + "... (257 characters)"},
        {KuiSeqVar::maxTextLength, QString(256, 'a') + "... (1048576 characters)"},
    };
    for (const auto& c : cases) {
        const QList<KuiSeqVar> variables = {KuiSeqVar("s", QString(c.length, 'a'))};
        KuiSeqVarModel model(&variables);
        EXPECT_EQ(model.data(model.index(0, 2)).toString(), c.shown) << c.length;
        // The editor has to receive the full text, or committing it would lose the end.
        EXPECT_EQ(model.data(model.index(0, 2), Qt::EditRole).toString().size(), c.length);
    }
}

TEST(SeqVarModelTest, TextsALineEditCannotHoldAreNotEditedInPlace)
{
    // A line edit would keep only the beginning of a longer text and commit it.
    const int most = KuiSeqVarDelegate::maxEditedTextLength;
    const QList<KuiSeqVar> variables = {KuiSeqVar("fits", QString(most, 'a')),
                                        KuiSeqVar("long", QString(most + 1, 'a'))};
    KuiSeqVarModel model(&variables);
    KuiSeqVarDelegate delegate;
    QWidget parent;
    const QStyleOptionViewItem option;
    // Declared after parent and so deleted first, which keeps the two from deleting the same
    // editor twice.
    std::unique_ptr<QWidget> fits(delegate.createEditor(&parent, option, model.index(0, 2)));
    auto* line = qobject_cast<QLineEdit*>(fits.get());
    ASSERT_NE(line, nullptr);
    delegate.setEditorData(line, model.index(0, 2));
    EXPECT_EQ(line->text().size(), most);
    // A null editor is how the delegate refuses; one character over the limit is enough.
    EXPECT_EQ(delegate.createEditor(&parent, option, model.index(1, 2)), nullptr);
}

TEST(SeqVarAddDialogTest, NameRules)
{
    const QStringList existing = {"count", "x"};
    const QString allowed = "Only \"a-z\", \"0-9\", \"-\" and \"_\"\ncharacters are allowed for a variable name.";
    // The characters are judged before the first letter: <b>x</b> does not start with a letter and
    // still gets the character message, while _x, made of allowed characters, gets the letter one.
    // Count clashes with count ignoring case, but COUNT passes when the dialog was opened on count
    // itself.
    const struct
    {
        const char* name;
        const char* initial;
        QString message;
    } cases[] = {
        {"", "", "Variable name cannot be empty."},
        {"2x", "", "Variable name must start with a letter."},
        {"_x", "", "Variable name must start with a letter."},
        {"-x", "", "Variable name must start with a letter."},
        {"a b", "", allowed},
        {"\xc3\xa9t\xc3\xa9", "", allowed},
        {"<b>x</b>", "", allowed},
        {"Count", "", "This variable name already exist."},
        {"COUNT", "count", ""},
        {"speed_2-b", "", ""},
    };
    for (const auto& c : cases) {
        KuiSeqVarAddDialog dialog(existing, QString::fromUtf8(c.initial), true, nullptr, Qt::WindowFlags());
        dialog.nameEdit()->setText(QString::fromUtf8(c.name));
        // Called directly, so the check does not depend on which signal of the name field the
        // dialog listens to.
        dialog.slotVarNameChanged(dialog.nameEdit()->text());
        EXPECT_EQ(dialog.messageLabel()->text(), c.message) << c.name;
        // OK is enabled exactly when there is no message, so a refused name cannot be accepted by
        // the button.
        EXPECT_EQ(dialog.okButton()->isEnabled(), c.message.isEmpty()) << c.name;
        EXPECT_EQ(dialog.messageLabel()->textFormat(), Qt::PlainText);
    }
}

// The type list keeps its whole texts whatever the width the name and value take.
TEST(SeqVarAddDialogTest, TypeListShowsWholeTexts)
{
    KuiSeqVarAddDialog dialog({}, "a_rather_long_variable_name", true, nullptr, Qt::WindowFlags());
    // Shown before measuring, so the layout has given the widgets their widths.
    dialog.show();
    ASSERT_EQ(dialog.typeCombo()->count(), 2);
    EXPECT_EQ(textfit::cutComboItems(*dialog.typeCombo()), QStringList());
    EXPECT_TRUE(textfit::popupFits(*dialog.typeCombo())) << "not \"Nu...ic\"";
}

TEST(SeqVarAddDialogTest, EachTypeKeepsItsLastValueText)
{
    KuiSeqVarAddDialog dialog({}, "", true, nullptr, Qt::WindowFlags());
    EXPECT_EQ(dialog.windowTitle(), "Variable Edition");
    EXPECT_EQ(dialog.typeCombo()->currentText(), "Textual");
    EXPECT_EQ(dialog.messageLabel()->text(), "Variable name cannot be empty.");
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    // abc belongs to Textual and 5 to Numeric from here on, and each comes back when its type is
    // picked again. Numeric starts at 0.0.
    dialog.valueEdit()->setText("abc");
    dialog.typeCombo()->setCurrentText("Numeric");
    EXPECT_EQ(dialog.valueEdit()->text(), "0.0");
    EXPECT_NE(dialog.valueEdit()->validator(), nullptr);
    dialog.valueEdit()->setText("5");
    dialog.typeCombo()->setCurrentText("Textual");
    EXPECT_EQ(dialog.valueEdit()->text(), "abc");
    // The number validator has to go with its type, or a text such as abc could not be typed.
    EXPECT_EQ(dialog.valueEdit()->validator(), nullptr);
    dialog.nameEdit()->setText("speed");
    EXPECT_EQ(dialog.getVariable(), KuiSeqVar("speed", QString("abc")));
    dialog.typeCombo()->setCurrentText("Numeric");
    EXPECT_EQ(dialog.valueEdit()->text(), "5");
    EXPECT_EQ(dialog.getVariable(), KuiSeqVar("speed", 5.0));

    // With false the dialog only renames: type and value are hidden. count is among the taken
    // names, yet OK is enabled because it is the name being edited.
    KuiSeqVarAddDialog rename({"count"}, "count", false, nullptr, Qt::WindowFlags());
    EXPECT_EQ(rename.windowTitle(), "Variable Name Edition");
    EXPECT_TRUE(rename.okButton()->isEnabled());
    // With the old name selected, the first key typed replaces it.
    EXPECT_TRUE(rename.nameEdit()->hasSelectedText());
    EXPECT_TRUE(rename.typeCombo()->isHidden());
    EXPECT_TRUE(rename.valueEdit()->isHidden());
}

// A panel on an editor's list, with the dialogs answered by a script.
class SeqVarWidgetTest : public ::testing::Test
{
protected:
    // Notes the title of each dialog asked for, then lets fill type into an add or rename dialog
    // and presses OK. Without a fill, or for another dialog, the default answer goes back.
    SeqVarWidgetTest()
        : responder([this](const KuiDialogs::Request& request) {
              titles << request.title;
              KuiDialogs::Answer answer;
              auto* dialog = qobject_cast<KuiSeqVarAddDialog*>(request.dialog);
              if (dialog != nullptr && fill) {
                  fill(dialog);
                  // Pressing the real button lets the dialog set its own result. When OK is
                  // disabled the result stays Rejected, as after a cancel.
                  if (dialog->okButton()->isEnabled())
                      dialog->okButton()->click();
                  answer.dialogResult = dialog->result();
              }
              return answer;
          })
    {
        // Filled before the panel is made, since the panel gets the address of this list.
        variables = {KuiSeqVar("count", 3.0), KuiSeqVar("label", QString("scan"))};
        panel.reset(new KuiSeqVarWidget(&variables));
        QObject::connect(panel.get(), &KuiSeqVarWidget::sigAddVariable,
                         [this](const KuiSeqVar& variable) { added << variable; });
        QObject::connect(panel.get(), &KuiSeqVarWidget::sigRemoveVariable,
                         [this](const QString& name) { removed << name; });
        QObject::connect(panel.get(), &KuiSeqVarWidget::sigRenameVariable,
                         [this](const QString& from, const QString& to) { renamed << from + ">" + to; });
        QObject::connect(panel.get(), &KuiSeqVarWidget::sigChangeVariableValue,
                         [this](const KuiSeqVar& variable) { changed << variable; });
        // Shown at a known size, because the clicks are aimed at rectangles that the view has laid
        // out.
        panel->resize(300, 200);
        panel->show();
    }

    void doubleClick(int row, int column)
    {
        KuiSeqVarView* view = panel->view();
        // The rectangle is in viewport coordinates, so the clicks go to the viewport and not to
        // the view.
        const QRect rect = view->visualRect(view->model()->index(row, column));
        // The press that precedes a double click picks the item.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    // Declared before the panel and therefore destroyed after it, as the panel keeps a pointer to
    // this list.
    QList<KuiSeqVar> variables;
    QStringList titles;
    // Set by a test before the click that opens a dialog, and run while that dialog is being
    // answered.
    std::function<void(KuiSeqVarAddDialog*)> fill;
    // Made ahead of the panel and destroyed after it, so a dialog the panel opens finds the script
    // in place.
    KuiScopedDialogResponder responder;
    std::unique_ptr<KuiSeqVarWidget> panel;
    QList<KuiSeqVar> added;
    QStringList removed;
    QStringList renamed;
    QList<KuiSeqVar> changed;
};

TEST_F(SeqVarWidgetTest, AddAndRemoveAreRequests)
{
    fill = [](KuiSeqVarAddDialog* dialog) {
        dialog->typeCombo()->setCurrentText("Numeric");
        QTest::keyClicks(dialog->nameEdit(), "Count");
    };
    panel->addButton()->click();
    EXPECT_TRUE(added.isEmpty()) << "a name taken ignoring case keeps OK disabled";
    fill = [](KuiSeqVarAddDialog* dialog) {
        dialog->typeCombo()->setCurrentText("Numeric");
        QTest::keyClicks(dialog->nameEdit(), "speed");
        dialog->valueEdit()->setText("1.5");
    };
    panel->addButton()->click();
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.at(0), KuiSeqVar("speed", 1.5));
    // The refused attempt opened its dialog too, hence two titles for one added variable.
    EXPECT_EQ(titles, QStringList({"Variable Edition", "Variable Edition"}));
    EXPECT_EQ(variables.size(), 2) << "the panel never changes the list itself";

    // Without a current row there is no name to send, so the button must stay silent.
    panel->view()->setCurrentIndex(QModelIndex());
    panel->removeButton()->click();
    EXPECT_TRUE(removed.isEmpty());
    panel->view()->setCurrentIndex(panel->model()->index(1, 1));
    panel->removeButton()->click();
    EXPECT_EQ(removed, QStringList{"label"});
    // The test takes the editor's part here: it carries out the request on the list, and refresh()
    // then shows the result.
    variables.removeAt(1);
    panel->refresh();
    EXPECT_EQ(panel->model()->rowCount(), 1);
}

// The "+" dialog opens with the keyboard on the name: a name typed at once, then Return, adds
// that variable. Before, the keyboard was on the type list, and the name typed went to it.
TEST(SeqVarAddDialogTest, TheAddDialogOpensOnTheName)
{
    QList<KuiSeqVar> variables = {KuiSeqVar("count", 3.0)};
    QStringList focused;
    KuiScopedDialogResponder responder([&focused](const KuiDialogs::Request& request) {
        KuiDialogs::Answer answer;
        auto* dialog = qobject_cast<KuiSeqVarAddDialog*>(request.dialog);
        if (dialog == nullptr)
            return answer;
        // Looked up before a key is sent, since the question is where the keyboard is when the
        // dialog opens.
        QWidget* keyboard = dialogKeyboard(dialog);
        focused << (keyboard == dialog->nameEdit()    ? "name"
                    : keyboard == dialog->typeCombo() ? "type"
                    : keyboard == nullptr             ? "nothing"
                                                      : keyboard->metaObject()->className());
        if (keyboard != nullptr) {
            QTest::keyClicks(keyboard, "speed");
            // Return goes to the widget that has the focus after the typing, as it would from a
            // real keyboard.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        }
        // The result is the one Return produced. It is not forced to Accepted, so keys that
        // reached the wrong widget would add nothing.
        answer.dialogResult = dialog->result();
        dialog->hide();
        return answer;
    });
    KuiSeqVarWidget panel(&variables);
    QList<KuiSeqVar> added;
    QObject::connect(&panel, &KuiSeqVarWidget::sigAddVariable,
                     [&added](const KuiSeqVar& variable) { added << variable; });
    panel.show();
    panel.addButton()->click();
    EXPECT_EQ(focused, QStringList{"name"});
    ASSERT_EQ(added.size(), 1);
    // Only the name was typed, so the variable has the type the dialog starts with, Textual, and
    // an empty text.
    EXPECT_EQ(added.first(), KuiSeqVar("speed", QString()));
}

TEST_F(SeqVarWidgetTest, DoubleClickOnANameRenames)
{
    fill = [](KuiSeqVarAddDialog* dialog) {
        dialog->nameEdit()->clear();
        QTest::keyClicks(dialog->nameEdit(), "total");
    };
    // Double clicks on the type and value columns must open no dialog; only the name column does.
    doubleClick(0, 0);
    doubleClick(0, 2);
    EXPECT_TRUE(titles.isEmpty());
    doubleClick(0, 1);
    EXPECT_EQ(titles, QStringList{"Variable Name Edition"});
    EXPECT_EQ(renamed, QStringList{"count>total"});

    // The same double click now opens nothing, so the count of titles stays at one.
    panel->setEditable(false);
    doubleClick(0, 1);
    EXPECT_EQ(titles.size(), 1);
    EXPECT_FALSE(panel->addButton()->isEnabled());
    EXPECT_FALSE(panel->removeButton()->isEnabled());
}

TEST_F(SeqVarWidgetTest, ValuesAreEditedInPlace)
{
    KuiSeqVarDelegate* delegate = panel->delegate();
    QAbstractItemModel* model = panel->model();
    const QStyleOptionViewItem option;
    QWidget parent;
    // The editor is made and filled by hand, in the order a view would follow: createEditor,
    // setEditorData, then setModelData.
    std::unique_ptr<QWidget> number(delegate->createEditor(&parent, option, model->index(0, 2)));
    auto* box = qobject_cast<QDoubleSpinBox*>(number.get());
    ASSERT_NE(box, nullptr);
    delegate->setEditorData(box, model->index(0, 2));
    EXPECT_EQ(box->decimals(), 6);
    EXPECT_EQ(box->value(), 3.0);
    // A QDoubleSpinBox stops at 99.99 unless told otherwise and would clamp a larger value to
    // that.
    EXPECT_GE(box->maximum(), 1e300);
    // Six decimals, as many as the box keeps, so the number comes back without being rounded.
    box->setValue(-12.345678);
    // Goes through the model's setData, so the new value arrives as a change request under the
    // name count.
    delegate->setModelData(box, model, model->index(0, 2));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0), KuiSeqVar("count", -12.345678));

    std::unique_ptr<QWidget> text(delegate->createEditor(&parent, option, model->index(1, 2)));
    ASSERT_NE(qobject_cast<QLineEdit*>(text.get()), nullptr);
    // A name is changed through the rename dialog, and a type not at all, so neither cell gets an
    // editor.
    EXPECT_EQ(delegate->createEditor(&parent, option, model->index(0, 1)), nullptr);
    EXPECT_EQ(delegate->createEditor(&parent, option, model->index(0, 0)), nullptr);
    panel->setEditable(false);
    EXPECT_EQ(delegate->createEditor(&parent, option, model->index(0, 2)), nullptr);
}

TEST_F(SeqVarWidgetTest, ListOrderFirstThenTheHeaderClicked)
{
    variables = {KuiSeqVar("zeta", 1.0), KuiSeqVar("alpha", QString("a")), KuiSeqVar("mid", 0.5)};
    panel->refresh();
    EXPECT_EQ(seqVarPanelNames(*panel->model()), QStringList({"zeta", "alpha", "mid"}));
    QHeaderView* header = panel->view()->header();
    // The middle of the Name section, away from its edges, where a press would start resizing the
    // column.
    const QPoint name(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    const QStringList first = seqVarPanelNames(*panel->model());
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, name);
    const QStringList second = seqVarPanelNames(*panel->model());
    EXPECT_EQ(panel->model()->sortColumn(), 1);
    // Qt picks the first direction; the second click gives the other one.
    const QStringList ascending = {"alpha", "mid", "zeta"};
    const QStringList descending = {"zeta", "mid", "alpha"};
    EXPECT_TRUE((first == ascending && second == descending) || (first == descending && second == ascending));
    // A refresh keeps the order the user chose.
    variables << KuiSeqVar("beta", 2.0);
    panel->refresh();
    EXPECT_EQ(seqVarPanelNames(*panel->model()).size(), 4);
    // Going up the rows are alpha, beta, mid, zeta, with beta at 1. Going down they are zeta, mid,
    // beta, alpha, with beta at 2.
    EXPECT_EQ(seqVarPanelNames(*panel->model()).indexOf("beta"), second == ascending ? 1 : 2);
}

TEST_F(SeqVarWidgetTest, HeaderStateGoesToItsSettingsKey)
{
    QTemporaryDir folder;
    // The file lies in a temporary folder, so the test neither reads nor changes the settings of
    // the user. It is declared after the folder and so closed before the folder is removed.
    QSettings settings(folder.filePath("state.ini"), QSettings::IniFormat);
    panel->restoreState(settings); // nothing stored: nothing changes
    panel->view()->header()->resizeSection(0, 77);
    panel->saveState(settings);
    EXPECT_TRUE(settings.contains("SeqVariables/Header/State"));
    // A second panel on the same list has not been resized, so its 77 can only have come through
    // the settings.
    KuiSeqVarWidget other(&variables);
    other.restoreState(settings);
    EXPECT_EQ(other.view()->header()->sectionSize(0), 77);
}

} // namespace
