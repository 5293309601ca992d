/*
 * Drives the editors of sequence entries through their combo boxes and buttons. An editor works on
 * its own copy of the entry: a change in the widget updates that copy and emits signals, and the
 * node's entry changes once readWidget() is called on it. The tests check which variables an
 * editor offers, when it reports a change of validity, and what ends up in the node. File and
 * folder dialogs are answered by a scoped responder, so no real dialog is needed.
 */
#include "gui/sequencer/FakeSequencer.h"
#include "TestSupport.h"
#include "gui/TextFit.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/node/entry/KuiSeqEntryBoolWidget.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoiceWidget.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRefWidget.h"
#include "gui/sequencer/node/entry/KuiSeqEntryFileWidget.h"
#include "gui/sequencer/node/entry/KuiSeqEntryFolderWidget.h"
#include "gui/sequencer/node/entry/KuiSeqEntryIntWidget.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNumWidget.h"
#include "gui/sequencer/node/entry/KuiSeqEntryVideoWidget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class SeqEntryWidgetTest : public ::testing::Test
{
protected:
    SeqEntryWidgetTest()
    {
        // The text variable sits between the two numeric ones, so an editor that failed to filter
        // by type would show it in the middle of its list.
        sequencer.vars = {KuiSeqVar("x", 0.0), KuiSeqVar("label", QString("scan")), KuiSeqVar("y", 3.0)};
    }

    // Returns the first combo box found below the widget. Editors made of two parts hold two, so
    // for those the tests pass the part they mean.
    static QComboBox* comboOf(QWidget* editor) { return editor->findChild<QComboBox*>(); }
    static QStringList items(QComboBox* box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    FakeSequencer sequencer;
    testsupport::LogCapture log;
};

TEST_F(SeqEntryWidgetTest, BooleanEditorListsTextsAndNumericVariables)
{
    KuiSeqEntryBool entry(&sequencer);
    entry.setInputText("$y");
    KuiSeqEntryBoolWidget editor(entry);
    QComboBox* box = comboOf(&editor);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEditable());
    EXPECT_EQ(items(box), QStringList({"True", "False", "", "$x", "$y"}));
    // The separator cannot be picked.
    EXPECT_FALSE(qobject_cast<QStandardItemModel*>(box->model())->item(2)->isEnabled());
    // The separator takes up a row of its own with empty text, so the rows are True 0, False 1,
    // separator 2, $x 3 and $y 4.
    EXPECT_EQ(box->currentIndex(), 4);
    EXPECT_EQ(editor.lastValidity(), KuiSeqEntry::Valid);

    // A reference that is not among the variables shows the true text, but the copy keeps it.
    entry.setInputText("$label");
    KuiSeqEntryBoolWidget unknown(entry);
    EXPECT_EQ(comboOf(&unknown)->currentIndex(), 0);
    EXPECT_EQ(unknown.getEntry().getInputText(), "$label");
    // label exists but holds text, so for a boolean entry it counts as undefined.
    EXPECT_EQ(unknown.lastValidity(), KuiSeqEntry::UndefinedVariable);

    // The spies are attached after construction, so they count just what the user action below
    // causes.
    QSignalSpy validity(&unknown, &KuiSeqEntryWidget::sigEntryValidityChanged);
    QSignalSpy changed(&unknown, &KuiSeqEntryWidget::sigEntryChanged);
    // Row 0 is already shown, and a combo box emits nothing when its current row is set again; row
    // 1 is a real change. It replaces $label in the copy and turns the validity from undefined to
    // valid.
    comboOf(&unknown)->setCurrentIndex(1);
    EXPECT_EQ(unknown.getEntry().getInputText(), "False");
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(validity.count(), 1);
    EXPECT_EQ(validity.at(0).at(0).toInt(), KuiSeqEntry::Valid);
    EXPECT_EQ(validity.at(0).at(1).toString(), "Ok");

    // Back into the node only through readWidget.
    KuiSeqEntryBool node(&sequencer);
    node.readWidget(&unknown);
    EXPECT_EQ(node.getInputText(), "False");
    EXPECT_FALSE(node.getValue().toBool());
}

TEST_F(SeqEntryWidgetTest, NumericEditorValidatesWhileTyping)
{
    const KuiSeqEntryInt entry(&sequencer, "2");
    std::unique_ptr<KuiSeqEntryWidget> editor(entry.createWidget(nullptr));
    auto* numeric = dynamic_cast<KuiSeqEntryNumWidget*>(editor.get());
    ASSERT_NE(numeric, nullptr) << "an integer parameter uses the numeric editor";
    QComboBox* box = comboOf(numeric);
    EXPECT_TRUE(box->isEditable());
    EXPECT_EQ(items(box), QStringList({"$x", "$y"}));
    EXPECT_EQ(box->currentText(), "2");

    QSignalSpy validity(numeric, &KuiSeqEntryWidget::sigEntryValidityChanged);
    // The text becomes "2a", which is no number, so the validity changes once.
    QTest::keyClicks(box->lineEdit(), "a");
    ASSERT_EQ(validity.count(), 1);
    EXPECT_EQ(validity.at(0).at(0).toInt(), KuiSeqEntry::InvalidText);
    EXPECT_EQ(validity.at(0).at(1).toString(), "Invalid text entry");
    QTest::keyClicks(box->lineEdit(), "bc");
    // "2abc" is as invalid as "2a". The signal reports changes of validity, not keystrokes, so the
    // count stays at 1.
    EXPECT_EQ(validity.count(), 1);
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), "$x");
    EXPECT_EQ(numeric->getEntry().getInputText(), "$x");
    // Texts passed through while typing may have sent signals of their own, so just the last one
    // is checked.
    EXPECT_EQ(validity.last().at(0).toInt(), KuiSeqEntry::Valid);
    box->setEditText("$nothing");
    EXPECT_EQ(validity.last().at(0).toInt(), KuiSeqEntry::UndefinedVariable);
    EXPECT_EQ(validity.last().at(1).toString(), "Undefined numeric variable");

    KuiSeqEntryInt node(&sequencer, "2");
    box->setEditText("2.5");
    node.readWidget(numeric);
    // 2.5 is rounded to 3 when the value is read. The node stays an integer entry although the
    // editor is the general numeric one.
    EXPECT_EQ(node.getValue().toInt(), 3);
    EXPECT_EQ(node.getEntryType(), KuiSeqEntry::IntEntry);
}

TEST_F(SeqEntryWidgetTest, ChoiceEditorShowsIconsOnlyWhenEveryChoiceHasOne)
{
    QPixmap red(8, 8);
    red.fill(Qt::red);
    KuiSeqEntryChoice entry(&sequencer);
    entry.setChoices(QList<QPair<QIcon, QString>>{{QIcon(red), "a"}, {QIcon(red), "b"}, {QIcon(red), "c"}});
    entry.setCurrentIndex(2);
    {
        KuiSeqEntryChoiceWidget editor(entry);
        EXPECT_FALSE(comboOf(&editor)->itemIcon(0).isNull());
        EXPECT_EQ(comboOf(&editor)->currentIndex(), 2);
    }
    // Two icons for three choices (a file read keeps the icons): none shown.
    KuiSeqEntryChoice mixed(&sequencer);
    // Reading the XML below replaces the texts but not the icons, which leaves three choices with
    // two icons. Icons could then no longer be matched to rows, so the editor must show none.
    mixed.setChoices(QList<QPair<QIcon, QString>>{{QIcon(red), "a"}, {QIcon(red), "b"}});
    ASSERT_EQ(mixed.unserialize(parseFragment("<Entry><ChoiceItem>a</ChoiceItem><ChoiceItem>b</ChoiceItem>"
                                              "<ChoiceItem>c</ChoiceItem><CurrentChoice>0</CurrentChoice></Entry>")),
              0);
    ASSERT_EQ(mixed.getIcons().size(), 2);
    KuiSeqEntryChoiceWidget editor(mixed);
    EXPECT_EQ(items(comboOf(&editor)), QStringList({"a", "b", "c"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(comboOf(&editor)->itemIcon(i).isNull()) << i;

    KuiSeqEntryChoice node(&sequencer, {"a", "b", "c"}, 0);
    KuiSeqEntryChoiceWidget picker(node);
    // The picker holds a copy, so the node stays at "a" until readWidget() carries row 1, "b",
    // over.
    comboOf(&picker)->setCurrentIndex(1);
    node.readWidget(&picker);
    EXPECT_EQ(node.getCurrentChoice(), "b");
}

TEST_F(SeqEntryWidgetTest, FileAndFolderEditorsBrowseThroughTheDialogSeam)
{
    QList<KuiDialogs::Request> requests;
    QString chosen;
    // Stands in for the dialogs while it is in scope. It captures chosen by reference, so a test
    // step sets chosen before it clicks; an empty value returns no files, as if the user had
    // cancelled.
    KuiScopedDialogResponder responder([&](const KuiDialogs::Request& request) {
        requests << request;
        KuiDialogs::Answer answer;
        if (!chosen.isEmpty())
            answer.files << chosen;
        return answer;
    });
    KuiSeqEntryString entry(&sequencer);
    entry.setInputText("/keep/me.h5");
    entry.setStringType(KuiSeqEntryString::File);
    std::unique_ptr<KuiSeqEntryWidget> file(entry.createWidget(nullptr));
    ASSERT_NE(dynamic_cast<KuiSeqEntryFileWidget*>(file.get()), nullptr);
    auto* button = file->findChild<QAbstractButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "...");
    button->click();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.at(0).kind, KuiDialogs::Kind::OpenFile);
    EXPECT_EQ(requests.at(0).title, "Open File");
    EXPECT_EQ(requests.at(0).filter, "Corvane Data (*.h5)");
    // The dialog starts in the application's directory, not in the folder of the path already
    // entered.
    EXPECT_EQ(requests.at(0).directory, QCoreApplication::applicationDirPath());
    // The cancelled dialog must leave the existing path in place.
    EXPECT_EQ(comboOf(file.get())->currentText(), "/keep/me.h5");

    chosen = "/data/cube.h5";
    button->click();
    // The click changed the editor alone; this call brings the path into the entry.
    entry.readWidget(file.get());
    EXPECT_EQ(entry.getInputText(), "/data/cube.h5");

    // The string type decides which editor createWidget() builds, so the same entry now gets a
    // folder editor.
    entry.setStringType(KuiSeqEntryString::Folder);
    std::unique_ptr<KuiSeqEntryWidget> folder(entry.createWidget(nullptr));
    ASSERT_NE(dynamic_cast<KuiSeqEntryFolderWidget*>(folder.get()), nullptr);
    chosen = "/data/out";
    folder->findChild<QAbstractButton*>()->click();
    EXPECT_EQ(requests.last().kind, KuiDialogs::Kind::Directory);
    EXPECT_EQ(requests.last().title, "Open Folder");
    entry.readWidget(folder.get());
    EXPECT_EQ(entry.getInputText(), "/data/out");

    // Textual variables only; an unknown string type falls back to the plain text editor.
    entry.setStringType(7);
    std::unique_ptr<KuiSeqEntryWidget> plain(entry.createWidget(nullptr));
    EXPECT_NE(dynamic_cast<KuiSeqEntryStringWidget*>(plain.get()), nullptr);
    EXPECT_EQ(plain->findChild<QAbstractButton*>(), nullptr);
    EXPECT_EQ(items(comboOf(plain.get())), QStringList{"$label"});
    EXPECT_EQ(log.takeFailures(), QStringList{"Unknown string type"});

    // An editor of another kind is ignored.
    const KuiSeqEntryBool boolean(&sequencer);
    KuiSeqEntryBoolWidget other(boolean);
    // The entry checks the kind of editor first, so a boolean editor leaves its text unchanged.
    entry.readWidget(&other);
    EXPECT_EQ(entry.getInputText(), "/data/out");
}

TEST_F(SeqEntryWidgetTest, DataReferenceEditorEnablesIndexForAtChoices)
{
    KuiSeqEntryDataRef entry(&sequencer, KuiSeqEntryDataRef::CubeRef);
    // The index is undefined from the start, but "First Cube" does not use it, so the editor opens
    // as valid with the index disabled.
    entry.setIndexInput("$missing");
    std::unique_ptr<KuiSeqEntryWidget> made(entry.createWidget(nullptr));
    auto* editor = dynamic_cast<KuiSeqEntryDataRefWidget*>(made.get());
    ASSERT_NE(editor, nullptr);
    // Qt lays out the child widgets on show, so the check for cut-off texts runs on a combo box
    // with its real width.
    editor->show();
    EXPECT_EQ(textfit::cutComboItems(*comboOf(editor->choiceEditor())), QStringList()) << "First Cube, First Graph...";
    EXPECT_FALSE(editor->indexEditor()->isEnabled());
    EXPECT_EQ(editor->lastValidity(), KuiSeqEntry::Valid);

    QSignalSpy validity(editor, &KuiSeqEntryWidget::sigEntryValidityChanged);
    comboOf(editor->choiceEditor())->setCurrentIndex(1); // "Cube At"
    EXPECT_TRUE(editor->indexEditor()->isEnabled());
    // Choosing "Cube At" brings $missing into play, and the editor as a whole reports it although
    // the index text was not touched.
    ASSERT_EQ(validity.count(), 1);
    EXPECT_EQ(validity.last().at(0).toInt(), KuiSeqEntry::UndefinedVariable);

    comboOf(editor->choiceEditor())->setCurrentIndex(2); // "Last Cube"
    EXPECT_FALSE(editor->indexEditor()->isEnabled());
    EXPECT_EQ(validity.last().at(0).toInt(), KuiSeqEntry::Valid);

    comboOf(editor->choiceEditor())->setCurrentIndex(1);
    comboOf(editor->indexEditor())->setEditText("$x");
    KuiSeqEntryDataRef node(&sequencer, KuiSeqEntryDataRef::CubeRef);
    // Both parts, choice and index, are carried into the node by this one call. The node is valid
    // because $x is numeric.
    node.readWidget(editor);
    EXPECT_EQ(node.getChoiceEntry().getCurrentChoice(), "Cube At");
    EXPECT_EQ(node.getIndexEntry().getInputText(), "$x");
    EXPECT_EQ(node.validate(nullptr), KuiSeqEntry::Valid);
}

TEST_F(SeqEntryWidgetTest, VideoEditorEditsCountAndUnit)
{
    const KuiSeqEntryVideo entry(&sequencer);
    std::unique_ptr<KuiSeqEntryWidget> made(entry.createWidget(nullptr));
    auto* editor = dynamic_cast<KuiSeqEntryVideoWidget*>(made.get());
    ASSERT_NE(editor, nullptr);
    editor->show();
    EXPECT_EQ(textfit::cutComboItems(*comboOf(editor->unitEditor())), QStringList());
    QSignalSpy validity(editor, &KuiSeqEntryWidget::sigEntryValidityChanged);
    // The count is edited as free text. "ten" is no number, and the editor passes on the change of
    // its count part as one signal.
    comboOf(editor->countEditor())->setEditText("ten");
    ASSERT_EQ(validity.count(), 1);
    EXPECT_EQ(validity.last().at(0).toInt(), KuiSeqEntry::InvalidText);
    comboOf(editor->countEditor())->setEditText("10");
    // Row 1 is "frames", so the node must leave its default of seconds once the editor is read.
    comboOf(editor->unitEditor())->setCurrentIndex(1);
    KuiSeqEntryVideo node(&sequencer);
    node.readWidget(editor);
    EXPECT_FALSE(node.isSeconds());
    EXPECT_EQ(node.getCountEntry().getInputText(), "10");
}

} // namespace
