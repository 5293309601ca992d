/*
 * Tests the node edit dialog at three levels: built directly on scripted editors, opened by
 * editProperties on real entries, and opened by the sequence editor's add slots and driven by key
 * strokes. In the last two a responder's callback plays the user: it receives the dialog request,
 * acts on the dialog and returns its result. A test therefore sets the fixture's inputs before the
 * call that opens the dialog, and checks what the callback recorded, and the entries or nodes,
 * afterwards.
 */
#include "gui/DialogKeyboard.h"
#include "gui/sequencer/FakeSequencer.h"

#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/node/KuiSeqNode.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/node/KuiSeqNodeEditDialog.h"
#include "gui/sequencer/node/entry/KuiSeqEntryBool.h"
#include "gui/sequencer/node/entry/KuiSeqEntryComponentId.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/sequencer/node/entry/KuiSeqEntryWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// An editor whose validity and message the test sets.
class SeqEditDialogScriptedEditor : public KuiSeqEntryWidget
{
public:
    KuiSeqEntry::t_entryValidity validity = KuiSeqEntry::Valid;
    QString message = "Ok";

    KuiSeqEntry::t_entryValidity validate(QString* text) const override
    {
        // A caller that wants only the validity may pass null.
        if (text != nullptr)
            *text = message;
        return validity;
    }
    void set(KuiSeqEntry::t_entryValidity value, const QString& text)
    {
        // Both values are stored before the signal, which carries neither: a listener that calls
        // validate() in response would otherwise read the old state.
        validity = value;
        message = text;
        emit sigEntryChanged();
    }
};

// Renders the tool tip as rich text and returns what a reader would see. Escaped markup such as
// &lt;b&gt; comes back as <b>, while a tag left unescaped would vanish from the result, so the
// comparison tells the two apart.
QString seqEditDialogShownText(const QString& toolTip)
{
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

TEST(SeqNodeEditDialogTest, MarksFollowEachEditorAndOnlyInvalidTextBlocksOk)
{
    auto* first = new SeqEditDialogScriptedEditor;
    auto* second = new SeqEditDialogScriptedEditor;
    KuiSeqNodeEditDialog dialog({{"Exposure (s):", first}, {"Name:", second}});
    EXPECT_GE(dialog.minimumWidth(), 340);
    EXPECT_EQ(dialog.nameLabel(0)->text(), "Exposure (s):");
    EXPECT_TRUE(dialog.validityLabel(0)->text().isEmpty());
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    // The editors are created without a parent and never deleted here; being inside the dialog's
    // widget tree means they are destroyed with it.
    EXPECT_EQ(first->parentWidget()->window(), &dialog);

    first->set(KuiSeqEntry::InvalidText, "Invalid text entry");
    EXPECT_EQ(dialog.validityLabel(0)->text(), "X");
    EXPECT_EQ(seqEditDialogShownText(dialog.validityLabel(0)->toolTip()), "Invalid text entry");
    EXPECT_FALSE(dialog.okButton()->isEnabled());

    // A message quoting markup from a file shows as typed.
    second->set(KuiSeqEntry::UndefinedVariable, "Undefined <b>x</b> & y");
    EXPECT_EQ(dialog.validityLabel(1)->text(), "?");
    EXPECT_EQ(seqEditDialogShownText(dialog.validityLabel(1)->toolTip()), "Undefined <b>x</b> & y");
    // Row 0 still holds invalid text, so OK has to depend on all rows and not just on the one that
    // changed last.
    EXPECT_FALSE(dialog.okButton()->isEnabled());

    first->set(KuiSeqEntry::Valid, "Ok");
    EXPECT_TRUE(dialog.validityLabel(0)->text().isEmpty());
    EXPECT_TRUE(dialog.validityLabel(0)->toolTip().isEmpty());
    EXPECT_TRUE(dialog.okButton()->isEnabled()) << "an undefined variable does not block OK";
}

class SeqNodeEditPropertiesTest : public ::testing::Test
{
protected:
    SeqNodeEditPropertiesTest()
        : number(&sequencer, "1.5"), flag(&sequencer), component(&sequencer), hidden(&sequencer, "9"),
          responder([this](const KuiDialogs::Request& request) {
              requests << request;
              KuiDialogs::Answer answer;
              // Gives null for a missing dialog as well as for one of another class; both get the
              // default answer.
              auto* dialog = qobject_cast<KuiSeqNodeEditDialog*>(request.dialog);
              if (dialog == nullptr)
                  return answer;
              rows = dialog->rowCount();
              for (int row = 0; row < dialog->rowCount(); ++row)
                  labels << dialog->nameLabel(row)->text();
              // The hook is optional, and calling an empty std::function would throw.
              if (edit)
                  edit(dialog);
              if (accept && dialog->okButton()->isEnabled())
                  dialog->okButton()->click();
              // Without the click the result stays at a new QDialog's initial value, Rejected, so
              // a blocked OK and accept = false both come back as a rejection.
              answer.dialogResult = dialog->result();
              return answer;
          })
    {
        // The only variable defined: "$x" resolves, "$missing" does not.
        sequencer.vars = {KuiSeqVar("x", 1.0)};
        // Five properties of which two get a row. A unit is added to the label in brackets,
        // "Exposure (s):", and an empty one leaves just "Enabled:".
        properties = {{"Exposure", "s", true, &number},
                      {"Enabled", "", true, &flag},
                      {"Component", "", true, &component},
                      {"Hidden", "", false, &hidden},
                      {"Empty", "", true, nullptr}};
    }

    // The row counts the dialog's rows, not the property list, which also holds properties without
    // a row.
    static QComboBox* comboAt(KuiSeqNodeEditDialog* dialog, int row)
    {
        return dialog->editor(row)->findChild<QComboBox*>();
    }

    // Declared before the entries, which are given its address, so it is built first and destroyed
    // last.
    FakeSequencer sequencer;
    KuiSeqEntryNum number;
    KuiSeqEntryBool flag;
    KuiSeqEntryComponentId component;
    KuiSeqEntryNum hidden;
    QList<KuiSeqNodeEditDialog::t_propertyRow> properties;
    QList<KuiDialogs::Request> requests;
    int rows = 0;
    // Appended to by each dialog and not cleared, unlike rows, which is overwritten: compare it
    // before opening a second dialog.
    QStringList labels;
    std::function<void(KuiSeqNodeEditDialog*)> edit;
    bool accept = true;
    // Declared last so that it is destroyed first, while the members its callback uses still
    // exist.
    KuiScopedDialogResponder responder;
};

TEST_F(SeqNodeEditPropertiesTest, AcceptedEditsReachTheEntries)
{
    edit = [](KuiSeqNodeEditDialog* dialog) {
        comboAt(dialog, 0)->setEditText("$missing");
        comboAt(dialog, 1)->setCurrentIndex(1);
    };
    // Starts as the opposite of the expected value, so the check below proves that the call wrote
    // it.
    bool valid = true;
    EXPECT_EQ(KuiSeqNodeEditDialog::editProperties(properties, "Delay", nullptr, &valid),
              KuiSeqNodeEditDialog::EditAccepted);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.at(0).title, "Delay");
    EXPECT_EQ(rows, 2) << "hidden properties, missing entries and kinds without an editor have no row";
    EXPECT_EQ(labels, QStringList({"Exposure (s):", "Enabled:"}));
    EXPECT_FALSE(valid) << "an undefined variable leaves the node invalid";
    EXPECT_EQ(number.getInputText(), "$missing");
    EXPECT_EQ(flag.getInputText(), "False");
    EXPECT_EQ(hidden.getInputText(), "9");

    // Replaces the hook and edits the same entry again: it goes from "$missing" to "$x", and valid
    // from false to true.
    edit = [](KuiSeqNodeEditDialog* dialog) { comboAt(dialog, 0)->setEditText("$x"); };
    EXPECT_EQ(KuiSeqNodeEditDialog::editProperties(properties, "Delay", nullptr, &valid),
              KuiSeqNodeEditDialog::EditAccepted);
    EXPECT_TRUE(valid);
}

TEST_F(SeqNodeEditPropertiesTest, RejectedOrBlockedDialogChangesNothing)
{
    // Neither a number nor a variable, so OK is disabled and the responder does not click,
    // although accept is still true.
    edit = [](KuiSeqNodeEditDialog* dialog) { comboAt(dialog, 0)->setEditText("fast"); };
    bool valid = true;
    EXPECT_EQ(KuiSeqNodeEditDialog::editProperties(properties, "Delay", nullptr, &valid),
              KuiSeqNodeEditDialog::EditRejected);
    EXPECT_EQ(number.getInputText(), "1.5");
    EXPECT_TRUE(valid);

    // Now the text is valid and only the missing click rejects it.
    accept = false;
    edit = [](KuiSeqNodeEditDialog* dialog) { comboAt(dialog, 0)->setEditText("2"); };
    EXPECT_EQ(KuiSeqNodeEditDialog::editProperties(properties, "Delay", nullptr, &valid),
              KuiSeqNodeEditDialog::EditRejected);
    EXPECT_EQ(number.getInputText(), "1.5");

    // Nothing to edit: accepted at once, without a dialog.
    requests.clear();
    // Set to false so that a call writing true would show: with nothing to edit, the flag keeps
    // its value.
    valid = false;
    EXPECT_EQ(KuiSeqNodeEditDialog::editProperties({{"Component", "", true, &component}}, "S", nullptr, &valid),
              KuiSeqNodeEditDialog::NothingToEdit);
    EXPECT_EQ(KuiSeqNodeEditDialog::editProperties({}, "S", nullptr, &valid), KuiSeqNodeEditDialog::NothingToEdit);
    EXPECT_FALSE(valid);
    EXPECT_TRUE(requests.isEmpty());
}

// A node dialog as the user meets it when adding a node from the editor: the keys go where
// the keyboard is, the first field takes them, its text selected, and Return accepts what was
// typed. Before, the keyboard was on OK: "20" went nowhere and Return added the default.
class SeqNodeDialogKeysTest : public ::testing::Test
{
protected:
    SeqNodeDialogKeysTest()
        : responder([this](const KuiDialogs::Request& request) {
              KuiDialogs::Answer answer;
              QDialog* dialog = request.dialog;
              if (dialog == nullptr)
                  return answer;
              if (QWidget* keyboard = dialogKeyboard(dialog)) {
                  QTest::keyClicks(keyboard, typed);
                  // The focus is looked up again after the typing, so Return goes to the widget
                  // that holds it by then.
                  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
              }
              answer.dialogResult = dialog->result();
              // Accepting already hides a dialog; this takes down one that Return left open.
              dialog->hide();
              return answer;
          })
    {
    }

    QString typed;
    KuiScopedDialogResponder responder;
};

TEST_F(SeqNodeDialogKeysTest, TypingAndReturnTakeTheTypedValue)
{
    const struct {
        const char* what;
        void (KuiSequencer::*add)();
        QString typed;
        QString description; // of the first node added
    } cases[] = {
        {"Set Delay", &KuiSequencer::slotAddDelay, "20", "Wait { 20 } seconds"},
        {"Set Loop Count", &KuiSequencer::slotAddForLoop, "7", "Loop { 7 } times"},
        {"Set Operator Instructions", &KuiSequencer::slotAddOpInstruction, "Turn the sample over",
         "Display { Turn the sample over }"},
        // Taken as typed (its run refuses a count beyond the bound), not left at the default 2.
        {"Set Loop Count, a number too large", &KuiSequencer::slotAddForLoop, "1e308", "Loop { 1e308 } times"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new editor for each row, so the first node is the one this row added.
        KuiSequencer editor;
        // Set before the slot is called, because the responder types it while the slot's dialog is
        // being answered.
        typed = c.typed;
        (editor.*c.add)();
        const QList<KuiSeqNode*> nodes = editor.sequencePanel()->nodes();
        ASSERT_FALSE(nodes.isEmpty());
        EXPECT_EQ(nodes.first()->getDescription().toStdString(), c.description.toStdString());
    }
}

} // namespace
