#include "SeqTestNodes.h"
#include "TestSupport.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqFileReader.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqView.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/variable/KuiSeqVarIndex.h"
#include "gui/sequencer/variable/KuiSeqVarModel.h"
#include "gui/sequencer/variable/KuiVariableExpression.h"
#include "gui/sequencer/variable/KuiSeqVarWidget.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntryWidget.h"
#include "gui/sequencer/node/KuiSeqNodeEditDialog.h"
#include "gui/sequencer/variable/KuiExpressionEditDialog.h"
#include "gui/sequencer/node/flow/KuiSeqNodeVarEdit.h"
#include "util/KFailureCapture.h"

#include <QComboBox>
#include <QLineEdit>

#include <QElapsedTimer>
#include <QApplication>
#include <QTimer>
#include <QProgressDialog>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// Answers every dialog of the editor: boxes with the chosen button, save dialogs with the
// chosen file, node edit dialogs with accept or refuse; and records what was asked.
struct SequencerSeam {
    QStringList titles;
    QStringList texts;
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QString saveAs;
    // What the Variable Edition dialog is filled with.
    QString editVariable;
    QString editExpression;
    bool acceptEdits = true;
    int edits = 0;
    KuiSeqNodeEditHandler previousHandler = KuiSeqNodeFactory::editHandler();
    KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) {
        KuiDialogs::Answer answer;
        if (auto* dialog = qobject_cast<KuiExpressionEditDialog*>(request.dialog)) {
            dialog->variableCombo()->setCurrentText(editVariable);
            dialog->expressionEdit()->setText(editExpression);
            dialog->slotValidateExpression();
            answer.dialogResult = acceptEdits ? QDialog::Accepted : QDialog::Rejected;
            return answer;
        }
        titles << request.title;
        texts << request.text;
        answer.button = button;
        if (request.kind == KuiDialogs::Kind::SaveFile && !saveAs.isEmpty())
            answer.files << saveAs;
        return answer;
    }};
    SequencerSeam()
    {
        KuiSeqNodeFactory::setEditHandler([this](KuiSeqNode*, QWidget*) {
            ++edits;
            return acceptEdits;
        });
    }
    ~SequencerSeam() { KuiSeqNodeFactory::setEditHandler(previousHandler); }
};

QStringList sequencerTypes(const KuiSequencer& editor)
{
    QStringList out;
    for (const KuiSeqNode* node : editor.sequencePanel()->nodes())
        out << KuiSeqNode::typeToString(node->getType());
    return out;
}

// For(count) [ variable := expression ] End For, as the first rows of an empty sequence.
void sequencerAddEditionLoop(KuiSequencer& editor, SequencerSeam& seam, const QString& count, const QString& variable,
                             const QString& expression)
{
    editor.slotAddForLoop();
    editor.sequencePanel()->view()->selectRow(0);
    seam.editVariable = variable;
    seam.editExpression = expression;
    ASSERT_NE(editor.addNodeOfType(KNodeType::VarEdit), nullptr);
    auto* loop = editor.sequencePanel()->nodes().first();
    loop->getPropertyEntry(QStringLiteral("Loop"))->setInputText(count);
    loop->updateDescription();
}

// n = 3; For(n) [ count = count + 1 ] End For; count = count * 10
void sequencerBuildLoop(KuiSequencer& editor, SequencerSeam& seam)
{
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("n"), 3.0));
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("count"), 0.0));
    sequencerAddEditionLoop(editor, seam, QStringLiteral("$n"), QStringLiteral("count"), QStringLiteral("count + 1"));
    editor.sequencePanel()->view()->selectRow(2);
    seam.editExpression = QStringLiteral("count * 10");
    ASSERT_NE(editor.addNodeOfType(KNodeType::VarEdit), nullptr);
}

double sequencerNumber(const KuiSequencer& editor, const QString& name)
{
    KuiSeqVar variable;
    return editor.getVariable(name, variable) == 0 ? variable.getNumber() : -1.0;
}

} // namespace

TEST(SequencerEditor, NewEditorAndFilePath)
{
    SequencerSeam seam;
    KuiSequencer editor;
    EXPECT_EQ(editor.fileName(), "New Sequence");
    EXPECT_TRUE(editor.directory().isEmpty());
    EXPECT_EQ(editor.filePath(), "New Sequence.seq");
    EXPECT_EQ(editor.fileState(), 2);
    const QList<QToolButton*> buttons = editor.buttons();
    ASSERT_EQ(buttons.size(), 8);
    const bool enabled[] = {true, true, true, true, true, false, true, false};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(buttons.at(i)->isEnabled(), enabled[i]) << i;

    editor.setFilePath(QStringLiteral("/data/scan.day1.seq"));
    EXPECT_EQ(editor.fileName(), "scan.day1");
    EXPECT_EQ(editor.directory(), "/data/");
    EXPECT_EQ(editor.filePath(), "/data/scan.day1.seq");
}

TEST(SequencerEditor, FirstEditOfASavedSequenceMarksItModifiedOnce)
{
    SequencerSeam seam;
    KuiSequencer fresh;
    fresh.slotAddVariable(KuiSeqVar(QStringLiteral("a"), 1.0));
    EXPECT_EQ(fresh.fileState(), 2); // a new sequence stays new

    KuiSequencer editor;
    editor.setFileState(0);
    QSignalSpy changed(&editor, &KuiSequencer::sigFileStateChanged);
    editor.slotRemoveVariable(QStringLiteral("absent")); // removes nothing, still an edit
    EXPECT_EQ(editor.fileState(), 1);
    editor.slotAddDelay();
    EXPECT_EQ(changed.count(), 1);
    // A report for a variable the sequence does not hold changes nothing.
    editor.setFileState(0);
    editor.slotChangeVariableValue(KuiSeqVar(QStringLiteral("ghost"), 2.0));
    EXPECT_EQ(editor.fileState(), 0);
}

TEST(SequencerEditor, LoopsAreAddedLinkedAndDuplicatedAsPairs)
{
    SequencerSeam seam;
    KuiSequencer editor;
    seam.acceptEdits = false;
    editor.slotAddForLoop();
    EXPECT_TRUE(editor.sequencePanel()->nodes().isEmpty());
    seam.acceptEdits = true;
    editor.slotAddForLoop();
    ASSERT_EQ(sequencerTypes(editor), QStringList({"For", "EndFor"}));
    KuiSeqNode* opener = editor.sequencePanel()->nodes().at(0);
    KuiSeqNode* closer = editor.sequencePanel()->nodes().at(1);
    EXPECT_EQ(opener->getLinkedNode(), closer);
    EXPECT_EQ(closer->getLinkedNode(), opener);
    EXPECT_FALSE(editor.buttons().at(5)->isEnabled()); // a loop node does not run alone

    // Duplicating the For nests the copy inside the selected loop.
    editor.sequencePanel()->view()->selectRow(0);
    editor.slotDuplicate();
    ASSERT_EQ(sequencerTypes(editor), QStringList({"For", "For", "EndFor", "EndFor"}));
    const QList<KuiSeqNode*> nodes = editor.sequencePanel()->nodes();
    EXPECT_EQ(nodes.at(1)->getLinkedNode(), nodes.at(2));
    EXPECT_EQ(nodes.at(2)->getLinkedNode(), nodes.at(1));
    EXPECT_EQ(editor.sequencePanel()->model()->depthOf(1), 1);
    // Removing a loop node removes its partner.
    editor.slotRemove();
    EXPECT_EQ(sequencerTypes(editor).size(), 2);
}

TEST(SequencerEditor, SavesAndReopensASequence)
{
    SequencerSeam seam;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("loop.seq");
    QByteArray written;
    {
        KuiSequencer editor;
        sequencerBuildLoop(editor, seam);
        ASSERT_EQ(sequencerTypes(editor), QStringList({"For", "VariableEdition", "EndFor", "VariableEdition"}));
        QSignalSpy state(&editor, &KuiSequencer::sigFileStateChanged);
        ASSERT_EQ(editor.saveToFile(path), 0);
        EXPECT_EQ(editor.fileState(), 0);
        EXPECT_EQ(state.count(), 1);
        EXPECT_EQ(editor.filePath(), path);
        editor.serialize(written);
        EXPECT_TRUE(seam.titles.isEmpty());
        EXPECT_TRUE(editor.confirmClose()); // saved: no question
        EXPECT_TRUE(seam.titles.isEmpty());
    }
    KuiSequencer reopened;
    ASSERT_EQ(reopened.openFile(path), 0);
    EXPECT_EQ(reopened.fileState(), 0);
    EXPECT_EQ(reopened.fileName(), "loop");
    EXPECT_EQ(sequencerTypes(reopened), QStringList({"For", "VariableEdition", "EndFor", "VariableEdition"}));
    EXPECT_EQ(reopened.variables().size(), 2);
    QByteArray again;
    reopened.serialize(again);
    EXPECT_EQ(again, written);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), written);

    // A file that is not a sequence is refused and reported; the editor takes no path.
    const QString bad = dir.filePath("bad.seq");
    QFile badFile(bad);
    ASSERT_TRUE(badFile.open(QIODevice::WriteOnly));
    badFile.write("<Sequence><Nodes/></Sequence>");
    badFile.close();
    KuiSequencer refused;
    EXPECT_NE(refused.openFile(bad), 0);
    EXPECT_EQ(refused.fileName(), "New Sequence");
    EXPECT_EQ(seam.titles, QStringList({"Importation failure"}));
}

TEST(SequencerEditor, VariablePanelShowsAndChangesTheEditorsVariables)
{
    SequencerSeam seam;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("variables.seq");
    {
        KuiSequencer editor;
        sequencerBuildLoop(editor, seam);
        ASSERT_EQ(editor.saveToFile(path), 0);
    }
    KuiSequencer reopened;
    ASSERT_EQ(reopened.openFile(path), 0);
    ASSERT_NE(reopened.variablePanel(), nullptr);
    EXPECT_EQ(reopened.variablePanel()->model()->rowCount(), 2);
    // The panel's requests change the editor's own list, which the panel then shows.
    emit reopened.variablePanel()->sigAddVariable(KuiSeqVar("Gain", 2.5));
    ASSERT_EQ(reopened.variables().size(), 3);
    EXPECT_EQ(reopened.variables().last().getName(), "Gain");
    EXPECT_EQ(reopened.variablePanel()->model()->rowCount(), 3);
    EXPECT_EQ(reopened.fileState(), 1);
    emit reopened.variablePanel()->sigRemoveVariable("Gain");
    EXPECT_EQ(reopened.variables().size(), 2);
    EXPECT_EQ(reopened.variablePanel()->model()->rowCount(), 2);
}

TEST(SequencerEditor, NodeParametersAreEditedInTheNodeEditDialog)
{
    // No editor in place of the dialog: a node's edit opens the node edit dialog itself.
    const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    KuiSeqNodeFactory::setEditHandler({});
    QString typed;
    int dialogs = 0;
    KuiScopedDialogResponder responder{[&typed, &dialogs](const KuiDialogs::Request& request) {
        KuiDialogs::Answer answer;
        auto* dialog = qobject_cast<KuiSeqNodeEditDialog*>(request.dialog);
        if (dialog == nullptr)
            return answer;
        ++dialogs;
        dialog->editor(0)->findChild<QComboBox*>()->setEditText(typed);
        if (dialog->okButton()->isEnabled())
            dialog->okButton()->click();
        answer.dialogResult = dialog->result();
        return answer;
    }};
    KuiSequencer editor;
    std::unique_ptr<KuiSeqNode> delay(KuiSeqNode::createNode(&editor, KNodeType::Delay));
    ASSERT_NE(delay, nullptr);
    typed = "2.5";
    EXPECT_TRUE(delay->edit(nullptr));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(delay->getNodeState().state, KExecState::Ready);
    EXPECT_TRUE(delay->getDescription().contains("2.5")) << delay->getDescription().toStdString();
    typed = "$missing"; // an undefined variable is accepted but leaves the node invalid
    EXPECT_TRUE(delay->edit(nullptr));
    EXPECT_EQ(delay->getNodeState().state, KExecState::Invalid);
    typed = "fast"; // not a number: OK stays disabled, the edit is cancelled
    EXPECT_FALSE(delay->edit(nullptr));
    EXPECT_EQ(dialogs, 3);
    KuiSeqNodeFactory::setEditHandler(previous);
}

TEST(SequencerEditor, SaveThatCannotWriteKeepsTheSequenceModified)
{
    SequencerSeam seam;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath("good.seq");
    KuiSequencer editor;
    sequencerBuildLoop(editor, seam);
    ASSERT_EQ(editor.saveToFile(good), 0);
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("extra"), 1.0));
    ASSERT_EQ(editor.fileState(), 1);

    // A folder that is a plain file cannot hold the sequence.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unwritable = dir.filePath("blocker/seq.seq");
    EXPECT_NE(editor.saveToFile(unwritable), 0);
    EXPECT_EQ(editor.fileState(), 1);
    EXPECT_EQ(editor.filePath(), good);
    ASSERT_EQ(seam.titles, QStringList({"Save Sequence"}));
    EXPECT_TRUE(seam.texts.first().contains(unwritable));

    // Closing asks first: cancel keeps it, a save that fails keeps it, discard lets it go.
    seam.titles.clear();
    seam.button = QMessageBox::Cancel;
    EXPECT_FALSE(editor.confirmClose());
    EXPECT_EQ(seam.titles, QStringList({"Close Sequence"}));
    seam.button = QMessageBox::Discard;
    EXPECT_TRUE(editor.confirmClose());
    seam.button = QMessageBox::Save;
    EXPECT_TRUE(editor.confirmClose()); // saved to its own file
    EXPECT_EQ(editor.fileState(), 0);

    // A new sequence that never had a file asks where to save it.
    KuiSequencer fresh;
    fresh.slotAddVariable(KuiSeqVar(QStringLiteral("x"), 1.0));
    seam.saveAs = unwritable;
    EXPECT_FALSE(fresh.confirmClose());
    EXPECT_EQ(fresh.fileState(), 2);
    seam.saveAs = dir.filePath("fresh.seq");
    EXPECT_TRUE(fresh.confirmClose());
    EXPECT_EQ(fresh.fileState(), 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("fresh.seq")));
}

// The child's part: the system refuses every thread of Qt's pool (its memory or threads run
// out) when a sequence is saved with its progress shown. The write that the pool lost runs in
// the editor's thread instead: the file holds the sequence, the sequence is saved, no box.
TEST(SequencerSaveChild, DISABLED_ASaveWhoseThreadTheSystemRefusesIsWrittenAllTheSame)
{
    SequencerSeam seam;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KuiSequencer editor;
    sequencerBuildLoop(editor, seam);
    QByteArray expected;
    ASSERT_EQ(editor.serialize(expected), 0);
    editor.setProgressDelayMs(0);
    testsupport::refuseGlobalPoolThreads();
    const QString path = dir.filePath("loop.seq");
    ASSERT_EQ(editor.saveToFile(path), 0);
    EXPECT_EQ(editor.fileState(), 0);
    EXPECT_EQ(editor.filePath(), path);
    EXPECT_TRUE(testsupport::readFile(path) == expected);
    EXPECT_TRUE(seam.titles.isEmpty()) << seam.texts.join(" / ").toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_GT(testsupport::globalPoolThreadsLost(), 0) << "the pool was refused no thread";
}

TEST(SequencerEditor, ASaveWhoseThreadTheSystemRefusesIsWrittenAllTheSame)
{
    EXPECT_TRUE(
        testsupport::childPasses("SequencerSaveChild.DISABLED_ASaveWhoseThreadTheSystemRefusesIsWrittenAllTheSame"));
}

TEST(SequencerEditor, RunOfALoopEndsWithExecutionComplete)
{
    SequencerSeam seam;
    KuiSequencer editor;
    sequencerBuildLoop(editor, seam);
    QSignalSpy done(editor.sequencePanel(), &KuiSeqWidget::sigExecutionComplete);
    editor.slotExecuteAllNode();
    EXPECT_TRUE(editor.isRunning());
    EXPECT_TRUE(editor.buttons().at(7)->isEnabled());  // abort
    EXPECT_FALSE(editor.buttons().at(0)->isEnabled()); // add
    // While running, the system-in-use state is ignored.
    editor.setSystemInUse(true);
    ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(editor.isRunning());
    EXPECT_DOUBLE_EQ(sequencerNumber(editor, "count"), 30.0);
    EXPECT_TRUE(editor.buttons().at(6)->isEnabled()); // run whole sequence
    EXPECT_FALSE(editor.buttons().at(7)->isEnabled());
    EXPECT_TRUE(seam.titles.isEmpty());

    // Idle, a system in use disables running.
    editor.setSystemInUse(true);
    EXPECT_FALSE(editor.buttons().at(6)->isEnabled());
}

// A file of a few hundred bytes: the text s = "a" doubled by each of 40 passes of a loop. The
// pass that would take it past the bound ends the run in error with the reason, at once; the
// variable keeps its last value, the panel shows it cut, and the editor goes on.
TEST(SequencerEditor, ATextDoubledInALoopEndsInErrorAtItsBound)
{
    SequencerSeam seam; // answers No to "Sequence Error"
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("double.seq");
    {
        KuiSequencer editor;
        editor.slotAddVariable(KuiSeqVar(QStringLiteral("s"), QStringLiteral("a")));
        sequencerAddEditionLoop(editor, seam, QStringLiteral("40"), QStringLiteral("s"), QStringLiteral("s + s"));
        ASSERT_EQ(editor.sequencePanel()->nodes().size(), 3);
        ASSERT_EQ(editor.saveToFile(path), 0);
    }
    EXPECT_LT(QFileInfo(path).size(), 1024);

    KuiSequencer editor;
    ASSERT_EQ(editor.openFile(path), 0);
    QSignalSpy done(editor.sequencePanel(), &KuiSeqWidget::sigExecutionComplete);
    editor.slotExecuteAllNode();
    ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
    EXPECT_FALSE(editor.isRunning());
    EXPECT_EQ(seam.titles, QStringList({"Sequence Error"}));
    EXPECT_EQ(seam.texts, QStringList({"Text too long: the result would be longer than 1048576 characters\n"
                                       " Do you want to continue?"}));
    KuiSeqVar s;
    ASSERT_EQ(editor.getVariable(QStringLiteral("s"), s), 0);
    EXPECT_EQ(s.getText(), QString(KuiSeqVar::maxTextLength, QLatin1Char('a'))); // twenty doublings
    EXPECT_NE(editor.sequencePanel()->nodes().first()->getState(), KExecState::Running);
    const KuiSeqVarModel* panel = editor.variablePanel()->model();
    EXPECT_EQ(panel->data(panel->index(0, 2)).toString(), QString(256, QLatin1Char('a')) + "... (1048576 characters)");

    // The editor goes on: the next run fails on its first pass.
    seam.titles.clear();
    editor.slotExecuteAllNode();
    ASSERT_TRUE(done.count() == 2 || done.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(seam.titles, QStringList({"Sequence Error"}));
    EXPECT_FALSE(editor.isRunning());
}

// A sequence file of numeric variables (each starting at 0) and Variable Editions, each a pair
// (variable, expression).
static QByteArray sequencerEditionsBytes(const QStringList& names, const QList<QPair<QString, QString>>& editions)
{
    QByteArray bytes;
    FakeSequencer source;
    QList<KuiSeqVar> variables;
    for (const QString& name : names)
        variables << KuiSeqVar(name, 0.0);
    QList<KuiSeqNode*> nodes;
    for (const auto& edition : editions) {
        auto* node = new KuiSeqNodeVarEdit(&source);
        node->setVariableName(edition.first);
        node->setExpression(edition.second);
        nodes << node;
    }
    KuiSeqFile::serialize(variables, nodes, bytes);
    qDeleteAll(nodes);
    return bytes;
}

namespace {

// The shapes of a run of count Variable Editions: each editing a variable of its own
// (vi := vi + 1); all editing one variable that they all name (v0 := v0 + 1); and a scan of
// count / 2 steps { i := i + 1; x := i * 0.5 }.
enum class SeqRunShape { OwnVariables, OneVariable, Scan };

struct SeqRunFile {
    QByteArray bytes;
    int variables = 0;
    QString last;    // a variable the run ends at a known value
    double expected = 0.0; // that value
};

SeqRunFile sequencerRunFile(SeqRunShape shape, int count)
{
    QStringList names;
    QList<QPair<QString, QString>> editions;
    SeqRunFile file;
    switch (shape) {
    case SeqRunShape::OwnVariables:
        for (int i = 0; i < count; ++i) {
            names << QStringLiteral("v%1").arg(i);
            editions << qMakePair(names.last(), names.last() + QStringLiteral(" + 1"));
        }
        file.last = names.last();
        file.expected = 1.0;
        break;
    case SeqRunShape::OneVariable:
        names << QStringLiteral("v0");
        for (int i = 0; i < count; ++i)
            editions << qMakePair(names.first(), QStringLiteral("v0 + 1"));
        file.last = names.first();
        file.expected = double(count);
        break;
    case SeqRunShape::Scan:
        names << QStringLiteral("i") << QStringLiteral("x");
        for (int i = 0; i < count / 2; ++i)
            editions << qMakePair(QStringLiteral("i"), QStringLiteral("i + 1"))
                     << qMakePair(QStringLiteral("x"), QStringLiteral("i * 0.5"));
        file.last = QStringLiteral("x");
        file.expected = count / 2 * 0.5;
        break;
    }
    file.bytes = sequencerEditionsBytes(names, editions);
    file.variables = names.size();
    return file;
}

// The rows a model draws again (dataChanged ranges, both ends counted) and its layout changes.
struct SeqRowsDrawn {
    explicit SeqRowsDrawn(QAbstractItemModel* model)
    {
        changed = QObject::connect(model, &QAbstractItemModel::dataChanged,
                                   [this](const QModelIndex& from, const QModelIndex& to) {
                                       rows += quint64(to.row() - from.row() + 1);
                                   });
        relaid = QObject::connect(model, &QAbstractItemModel::layoutChanged, [this] { ++layouts; });
        reset = QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++layouts; });
    }
    ~SeqRowsDrawn()
    {
        QObject::disconnect(changed);
        QObject::disconnect(relaid);
        QObject::disconnect(reset);
    }
    quint64 rows = 0;
    int layouts = 0;
    QMetaObject::Connection changed;
    QMetaObject::Connection relaid;
    QMetaObject::Connection reset;
};

} // namespace

// A file of Variable Editions opened and run, in each shape. Opening indexes the variables
// once and checks each node once. Running, a new value checks no node (it changes no name and
// no type), asks no node that merely names the variable, looks rows up in constant work and
// draws a few rows; only every node's state set back at each new value, a store per node,
// grows with the sequence. Every count is held from both sides: a node's finish looks its row
// up twice through the index (its place, its row drawn again) and each progress or
// description signal of a node once, arriving with its node; the entries gone over are those
// look-ups and at most one index of the rows made for the run. A walk over the list per row
// (which no count sees) takes fewer look-ups through the index than the finishes and signals
// ask, a sender() that goes over every connection to the model takes signals that do not
// carry their node, and every node that names the variable checked again at each new value
// (25 us per node and edit: 400 s for 4,000 editions of one variable) is a node check; a few
// nodes show each of them as surely as thousands.
TEST(SequencerEditor, VariablesEditedInOneRunCostLinearWork)
{
    const struct
    {
        const char* name;
        SeqRunShape shape;
    } shapes[] = {{"own variables", SeqRunShape::OwnVariables},
                  {"one variable", SeqRunShape::OneVariable},
                  {"scan", SeqRunShape::Scan}};
    for (const auto& shape : shapes) {
        for (const int count : {2, 24}) {
            SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(count));
            const SeqRunFile file = sequencerRunFile(shape.shape, count);
            SequencerSeam seam;
            KuiSequencer editor;
            const quint64 builds = KuiSeqVarIndex::buildCount();
            const quint64 indexed = KuiSeqVarIndex::namesIndexed();
            const quint64 validations = KuiSeqModel::validationCount();
            const quint64 given = expressionVariablesGiven();
            ASSERT_EQ(editor.unserialize(file.bytes), 0);
            QCoreApplication::processEvents();
            ASSERT_EQ(editor.variables().size(), file.variables);
            ASSERT_EQ(editor.sequencePanel()->nodes().size(), count);
            for (const KuiSeqNode* node : editor.sequencePanel()->nodes())
                ASSERT_EQ(node->getState(), KExecState::Ready);
            // Opening: one index of the list read, and each node checked once, its parser
            // given the one variable its expression names.
            EXPECT_EQ(KuiSeqVarIndex::buildCount() - builds, 1u);
            EXPECT_EQ(KuiSeqVarIndex::namesIndexed() - indexed, quint64(file.variables));
            EXPECT_EQ(KuiSeqModel::validationCount() - validations, quint64(count));
            EXPECT_EQ(expressionVariablesGiven() - given, quint64(count));

            // The progress and description signals the nodes send, seen from outside the model.
            quint64 sent = 0;
            std::vector<QMetaObject::Connection> sending;
            for (KuiSeqNode* node : editor.sequencePanel()->nodes()) {
                sending.push_back(QObject::connect(node, &KuiSeqNode::sigProgressChanged, [&sent] { ++sent; }));
                sending.push_back(QObject::connect(node, &KuiSeqNode::sigDescriptionChanged, [&sent] { ++sent; }));
            }
            QSignalSpy done(editor.sequencePanel(), &KuiSeqWidget::sigExecutionComplete);
            const quint64 runValidations = KuiSeqModel::validationCount();
            const quint64 runGiven = expressionVariablesGiven();
            const quint64 runAsked = KuiSeqModel::newValueNodeCount();
            const quint64 runMaps = KuiSeqModel::referenceMapBuildCount();
            const quint64 runWalked = KuiSeqModel::rowLookUpCount();
            const quint64 runLookUps = KuiSeqModel::rowLookUps();
            const quint64 runCarried = KuiSeqModel::carriedSignalCount();
            const SeqRowsDrawn sequenceRows(editor.sequencePanel()->model());
            const SeqRowsDrawn variableRows(editor.variablePanel()->model());
            editor.slotExecuteAllNode();
            ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
            for (const QMetaObject::Connection& connection : sending)
                QObject::disconnect(connection);
            EXPECT_TRUE(seam.titles.isEmpty()) << seam.texts.join('\n').toStdString();
            EXPECT_DOUBLE_EQ(sequencerNumber(editor, file.last), file.expected);
            const quint64 edits = quint64(count);
            const quint64 walked = KuiSeqModel::rowLookUpCount() - runWalked;
            const quint64 lookUps = KuiSeqModel::rowLookUps() - runLookUps;
            const quint64 carried = KuiSeqModel::carriedSignalCount() - runCarried;
            const quint64 checked = KuiSeqModel::validationCount() - runValidations;
            const quint64 asked = KuiSeqModel::newValueNodeCount() - runAsked;
            // Per new value: no node checked or asked, the rows looked up through the index
            // (two per finish, one per signal, each signal carrying its node), the entries
            // those look-ups and at most one index of the rows, a few rows drawn, the one row
            // of the variable panel, each evaluation's parser given the variable it names.
            EXPECT_EQ(checked, 0u);
            EXPECT_EQ(asked, 0u);
            EXPECT_LE(KuiSeqModel::referenceMapBuildCount() - runMaps, 1u);
            EXPECT_GE(sent, edits);
            EXPECT_LE(sent, 2 * edits);
            EXPECT_EQ(carried, sent);
            EXPECT_EQ(lookUps, 2 * edits + sent);
            EXPECT_GE(walked, lookUps);
            EXPECT_LE(walked, lookUps + quint64(count));
            EXPECT_GE(sequenceRows.rows, 4 * edits);
            EXPECT_LE(sequenceRows.rows, 5 * edits);
            EXPECT_EQ(sequenceRows.layouts, 0);
            EXPECT_EQ(variableRows.rows, edits);
            EXPECT_EQ(variableRows.layouts, 0);
            EXPECT_EQ(KuiSeqVarIndex::buildCount() - builds, 1u);
            EXPECT_EQ(expressionVariablesGiven() - runGiven, edits);
            std::cout << "[ MEASURE  ] " << shape.name << ", " << count << " new values in one run: " << lookUps
                      << " row look-ups, " << walked << " row entries looked at, " << sent << " node signals ("
                      << carried << " carrying their node), " << sequenceRows.rows << " rows drawn, " << checked
                      << " node checks, " << asked << " nodes asked" << std::endl;
        }
    }
}

// The values of the variables panel follow a run's new values row by row, also when sorted by
// name, and a file's two variables of one name leave the panel showing the list as it is.
TEST(SequencerEditor, ThePanelShowsEachNewValueInItsRow)
{
    SequencerSeam seam;
    KuiSequencer editor;
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("b"), 1.0));
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("a"), QStringLiteral("x")));
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("c"), 3.0));
    KuiSeqVarModel* panel = editor.variablePanel()->model();
    panel->sort(1, Qt::AscendingOrder);
    const auto shown = [&] {
        QStringList out;
        for (int row = 0; row < panel->rowCount(); ++row)
            out << panel->data(panel->index(row, 1)).toString() + "=" + panel->data(panel->index(row, 2)).toString();
        return out;
    };
    ASSERT_EQ(shown(), QStringList({"a=x", "b=1", "c=3"}));
    editor.slotChangeVariableValue(KuiSeqVar(QStringLiteral("C"), 30.0));
    editor.slotChangeVariableValue(KuiSeqVar(QStringLiteral("a"), QStringLiteral("y")));
    EXPECT_EQ(shown(), QStringList({"a=y", "b=1", "c=30"}));
    // A variable added under a name already held: the first of the name takes the value.
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("B"), 2.0));
    editor.slotChangeVariableValue(KuiSeqVar(QStringLiteral("b"), 10.0));
    EXPECT_EQ(shown(), QStringList({"a=y", "b=10", "B=2", "c=30"}));
    // Renamed, the variable is found under its new name only.
    editor.slotRenameVariable(QStringLiteral("c"), QStringLiteral("d"));
    editor.slotChangeVariableValue(KuiSeqVar(QStringLiteral("c"), 99.0));
    editor.slotChangeVariableValue(KuiSeqVar(QStringLiteral("D"), 40.0));
    EXPECT_EQ(shown(), QStringList({"a=y", "b=10", "B=2", "d=40"}));
    editor.slotRemoveVariable(QStringLiteral("b"));
    editor.slotChangeVariableValue(KuiSeqVar(QStringLiteral("b"), 5.0));
    EXPECT_EQ(shown(), QStringList({"a=y", "B=5", "d=40"}));
}

// A new value reaches the nodes that show the variable (here in a description) and changes
// nothing else: a node naming another variable keeps its state, an invalid one stays invalid.
TEST(SequencerEditor, ANewValueIsShownByTheNodesThatNameIt)
{
    SequencerSeam seam;
    KuiSequencer editor;
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("Title"), QStringLiteral("first")));
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("other"), QStringLiteral("x")));
    const auto addGraph = [&](const QString& input) {
        KuiSeqNode* node = editor.addNodeOfType(KNodeType::CreateNewGraph);
        node->getPropertyEntry(QStringLiteral("GraphicName"))->setInputText(input);
        node->updateValidity();
        return node;
    };
    KuiSeqNode* named = addGraph(QStringLiteral("$Title"));
    KuiSeqNode* unrelated = addGraph(QStringLiteral("$other"));
    KuiSeqNode* missing = addGraph(QStringLiteral("$absent"));
    ASSERT_EQ(named->getDescription(), "Create new graph (first)");
    ASSERT_EQ(missing->getState(), KExecState::Invalid);

    editor.slotChangeVariableValue(KuiSeqVar(QStringLiteral("TITLE"), QStringLiteral("second")));
    EXPECT_EQ(named->getDescription(), "Create new graph (second)");
    EXPECT_EQ(named->getState(), KExecState::Ready);
    EXPECT_EQ(unrelated->getDescription(), "Create new graph (x)");
    EXPECT_EQ(unrelated->getState(), KExecState::Ready);
    EXPECT_EQ(missing->getState(), KExecState::Invalid);
    const KuiSeqVarModel* panel = editor.variablePanel()->model();
    QStringList shown;
    for (int row = 0; row < panel->rowCount(); ++row)
        shown << panel->data(panel->index(row, 2)).toString();
    EXPECT_TRUE(shown.contains("second"));
}

// The texts of all the variables together are bounded: 30 variables hold a mebi-character each
// (one shared text, so the test itself stays small) and w two characters less, u holds "kept".
// A Variable Edition that brings the sum to the bound passes, one that replaces a text by one of
// the same length too; the one that would pass the bound by a character ends the run in error
// with its reason, and its variable keeps its value.
TEST(SequencerEditor, TheTextsOfAllVariablesTogetherAreBounded)
{
    SequencerSeam seam; // answers No to "Sequence Error"
    KuiSequencer editor;
    const QString mebi(KuiSeqVar::maxTextLength, QLatin1Char('a'));
    constexpr int full = int(KuiSeqVar::maxTotalTextLength / KuiSeqVar::maxTextLength) - 2;
    for (int i = 0; i < full; ++i)
        editor.slotAddVariable(KuiSeqVar(QStringLiteral("t%1").arg(i), mebi));
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("w"), QString(KuiSeqVar::maxTextLength - 2, QLatin1Char('b'))));
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("s"), QString()));
    editor.slotAddVariable(KuiSeqVar(QStringLiteral("u"), QStringLiteral("kept")));
    const struct {
        const char* variable;
        const char* expression;
    } steps[] = {{"s", "w"}, {"s", "w"}, {"u", "\"kept\""}, {"u", "\"kept!\""}, {"u", "\"never\""}};
    for (const auto& step : steps) {
        editor.sequencePanel()->view()->selectRow(editor.sequencePanel()->nodes().size() - 1);
        seam.editVariable = step.variable;
        seam.editExpression = step.expression;
        ASSERT_NE(editor.addNodeOfType(KNodeType::VarEdit), nullptr) << step.expression;
    }
    QSignalSpy done(editor.sequencePanel(), &KuiSeqWidget::sigExecutionComplete);
    editor.slotExecuteAllNode();
    ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(seam.titles, QStringList({"Sequence Error"}));
    EXPECT_EQ(seam.texts, QStringList({"Text too long: the variables would hold more than 33554432 characters "
                                       "together\n Do you want to continue?"}));
    const QList<KuiSeqNode*> nodes = editor.sequencePanel()->nodes();
    ASSERT_EQ(nodes.size(), 5);
    EXPECT_EQ(nodes.at(3)->getState(), KExecState::Error);
    EXPECT_EQ(nodes.at(4)->getState(), KExecState::Ready); // the run ended before it
    KuiSeqVar s;
    KuiSeqVar u;
    ASSERT_EQ(editor.getVariable(QStringLiteral("s"), s), 0);
    ASSERT_EQ(editor.getVariable(QStringLiteral("u"), u), 0);
    EXPECT_EQ(s.getText().size(), KuiSeqVar::maxTextLength - 2);
    EXPECT_EQ(u.getText(), "kept");
    EXPECT_EQ(totalTextLength(editor.variables()), KuiSeqVar::maxTotalTextLength);
}

// A sequence file of count Delay nodes, without indentation, as a file of that size would hold
// them.
static QByteArray delaySequenceBytes(int count)
{
    QByteArray one;
    {
        FakeSequencer sequencer;
        auto* delay = KuiSeqNode::createNode(&sequencer, KNodeType::Delay);
        KuiSeqFile::serialize({}, {delay}, one);
        delete delay;
    }
    const int begin = one.indexOf("  <Node>");
    const int end = one.indexOf("</Node>") + int(qstrlen("</Node>\n"));
    if (begin <= 0)
        return QByteArray();
    const QByteArray node = QString::fromUtf8(one.mid(begin, end - begin)).remove(QRegularExpression("\n *")).toUtf8();
    return one.left(begin) + node.repeated(count) + one.mid(end);
}

// A sequence of delays over several of the pieces the XML reader is handed at a time, and a
// comment of three pieces' length that a user wrote among them, open in the editor in one
// pass: the XML reader, as its own place in the text tells, reads each character once (given
// a long comment 64 KiB at a time, it read the comment again from its start at each piece: 35 s
// for 32 MiB); after the read the editor indexes the variables once and checks each node once.
TEST(SequencerEditor, ALargeSequenceOpensInOnePass)
{
    constexpr int count = 1000;
    constexpr int piece = 64 * 1024;
    QByteArray bytes = delaySequenceBytes(count);
    ASSERT_GT(bytes.size(), 3 * piece);
    const int nodes = bytes.indexOf("<Nodes>") + int(qstrlen("<Nodes>"));
    ASSERT_GT(nodes, 0);
    bytes.insert(nodes, "<!--" + QByteArray(3 * piece, 'c') + "-->");

    KuiSequencer editor;
    const quint64 builds = KuiSeqVarIndex::buildCount();
    const quint64 validations = KuiSeqModel::validationCount();
    const quint64 read = KuiSeqFileReader::readerCharacters();
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(editor.unserialize(bytes), 0);
    QCoreApplication::processEvents(); // the view's layout of the new rows
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(KuiSeqFileReader::readerCharacters() - read, quint64(bytes.size())); // a character per byte
    EXPECT_EQ(editor.sequencePanel()->nodes().size(), count);
    EXPECT_EQ(KuiSeqVarIndex::buildCount() - builds, 1u);
    EXPECT_EQ(KuiSeqModel::validationCount() - validations, quint64(count));
    std::cout << "[ MEASURE  ] " << count << " delay nodes read into the editor: " << elapsed << " ms, "
              << KuiSeqFileReader::readerCharacters() - read << " characters read of " << bytes.size() << std::endl;
    RecordProperty("ReadMs", static_cast<int>(elapsed));
}

// The bytes the editor saves for count copies of a node: the file of one, its node repeated
// with each copy's own index comment.
static QByteArray sequencerSavedBytes(const KuiSeqNode& node, int count)
{
    QByteArray one;
    KuiSeqFile::serialize({}, {const_cast<KuiSeqNode*>(&node)}, one);
    const int begin = one.indexOf("  <Node>");
    const int end = one.indexOf("  </Node>\n") + int(qstrlen("  </Node>\n"));
    const QByteArray block = one.mid(begin, end - begin);
    const QByteArray index = "<!--Node Index: 0 -->";
    const int at = block.indexOf(index);
    if (begin <= 0 || at < 0)
        return QByteArray();
    QByteArray out = one.left(begin);
    out.reserve(one.size() + (count - 1) * (block.size() + 8));
    for (int i = 0; i < count; ++i)
        out += block.left(at) + "<!--Node Index: " + QByteArray::number(i) + " -->" + block.mid(at + index.size());
    return out + one.mid(end);
}

// The largest node kind, by the bytes of its saved form with its defaults.
static t_NodeType sequencerLargestKind(IKuiSequencer* sequencer, qint64* bytes)
{
    t_NodeType largest = 0;
    *bytes = 0;
    for (t_NodeType type = 1; type <= 37; ++type) {
        if (!KuiSeqNodeFactory::isAvailable(type))
            continue;
        std::unique_ptr<KuiSeqNode> node(KuiSeqNodeFactory::isSystemBound(type)
                                             ? KuiSeqNode::createSystemNode(sequencer, type, "Imager 1")
                                             : KuiSeqNode::createNode(sequencer, type));
        if (!node)
            continue;
        const qint64 size = sequencerSavedBytes(*node, 2).size() - sequencerSavedBytes(*node, 1).size();
        if (size > *bytes) {
            *bytes = size;
            largest = type;
        }
    }
    return largest;
}

// Every sequence the editor can save opens again: a node of each kind at the node bound fits the
// byte bound with room for what a user types into it. Sequences beyond the old reading bound of
// 16 MiB (60,000 Delay nodes, the reported case; nodes of the largest kind) go through the safe
// writer and open again whole. The largest kind is read 60,000 times in a plain build; under
// the sanitizers, which read it ten times slower, enough copies to pass the old bound.
TEST(SequencerEditor, LargeSavedSequencesOpenAgain)
{
    SequencerSeam seam;
    FakeSequencer source;
    qint64 largestBytes = 0;
    const t_NodeType largest = sequencerLargestKind(&source, &largestBytes);
    ASSERT_NE(largest, 0);
    EXPECT_LE(largestBytes * 5 / 4, KuiSeqFile::maxNodeBytes) << KuiSeqNode::typeToString(largest).toStdString();
    EXPECT_LE(KuiSeqFile::maxNodeCount * largestBytes + KuiSeqFile::maxVariableBytes, KuiSeqFile::maxFileSize);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        t_NodeType type;
        int count;
    } cases[] = {{KNodeType::Delay, 60000}, {largest, testsupport::kTimeScale == 1 ? 60000 : 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(KuiSeqNode::typeToString(c.type).toStdString());
        std::unique_ptr<KuiSeqNode> node(KuiSeqNodeFactory::isSystemBound(c.type)
                                             ? KuiSeqNode::createSystemNode(&source, c.type, "Imager 1")
                                             : KuiSeqNode::createNode(&source, c.type));
        ASSERT_TRUE(node);
        {
            // The bytes built here are those the editor saves.
            std::unique_ptr<KuiSeqNode> second(node->clone());
            std::unique_ptr<KuiSeqNode> third(node->clone());
            QByteArray saved;
            KuiSeqFile::serialize({}, {node.get(), second.get(), third.get()}, saved);
            ASSERT_EQ(sequencerSavedBytes(*node, 3), saved);
        }
        const QByteArray bytes = sequencerSavedBytes(*node, c.count);
        EXPECT_GT(bytes.size(), 16 * 1024 * 1024);
        const QString path = dir.filePath(KuiSeqNode::typeToString(c.type) + ".seq");
        ASSERT_EQ(KuiSeqFile::writeFile(path, bytes), 0);

        KuiSequencer editor;
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(editor.openFile(path), 0);
        const qint64 elapsed = timer.elapsed();
        EXPECT_TRUE(seam.titles.isEmpty()) << seam.texts.join('\n').toStdString();
        EXPECT_EQ(editor.fileState(), 0);
        const QList<KuiSeqNode*> nodes = editor.sequencePanel()->nodes();
        ASSERT_EQ(nodes.size(), c.count);
        EXPECT_TRUE(std::all_of(nodes.begin(), nodes.end(), [&](const KuiSeqNode* n) { return n->getType() == c.type; }));
        // The first and the last node read back save as the original does.
        QByteArray original;
        QByteArray first;
        QByteArray last;
        KuiSeqFile::serialize({}, {node.get()}, original);
        KuiSeqFile::serialize({}, {nodes.first()}, first);
        KuiSeqFile::serialize({}, {nodes.last()}, last);
        EXPECT_EQ(first, original);
        EXPECT_EQ(last, original);
        std::cout << "[ MEASURE  ] " << c.count << " " << KuiSeqNode::typeToString(c.type).toStdString() << " nodes ("
                  << bytes.size() << " bytes) opened in " << elapsed << " ms" << std::endl;
    }
}

// A file refused for its size names its size and the bound, and is not called invalid; it is
// refused by its size, without being read (a sparse file of that size holds nothing).
TEST(SequencerEditor, AFileTooLargeIsRefusedForItsSize)
{
    SequencerSeam seam;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("huge.seq");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(KuiSeqFile::maxFileSize + 1));
    }
    KuiSequencer editor;
    EXPECT_EQ(editor.openFile(path), KuiSeqFile::tooLargeFile);
    EXPECT_EQ(seam.titles, QStringList({"Importation failure"}));
    EXPECT_EQ(seam.texts, QStringList({QString("The sequence file %1 is too large to open: %2 bytes, a sequence file "
                                               "holds at most %3 bytes.")
                                           .arg(path)
                                           .arg(KuiSeqFile::maxFileSize + 1)
                                           .arg(KuiSeqFile::maxFileSize)}));
    EXPECT_EQ(editor.fileState(), 2);
    EXPECT_TRUE(editor.sequencePanel()->nodes().isEmpty());
}

// A read that lasts shows how far it is and lets the program go on: a timer due during the read
// fires before it ends, while the modal progress dialog is up; the dialog goes with the read,
// and the progress only grows, up to the whole file. A short read shows nothing.
TEST(SequencerEditor, ALongReadShowsItsProgressAndLetsEventsThrough)
{
    const QByteArray bytes = delaySequenceBytes(3000);
    for (const bool long_ : {true, false}) {
        SCOPED_TRACE(long_);
        KuiSequencer editor;
        editor.setProgressDelayMs(long_ ? 0 : 60 * 60 * 1000);
        QList<int> values;
        bool firedDuringRead = false;
        bool reading = true;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!reading || !dialog)
                return;
            firedDuringRead = true;
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Open Sequence"));
            values.append(dialog->value());
        });
        tick.start(0);
        ASSERT_EQ(editor.unserialize(bytes), 0);
        reading = false;
        EXPECT_EQ(editor.sequencePanel()->nodes().size(), 3000);
        EXPECT_EQ(firedDuringRead, long_);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        if (long_) {
            ASSERT_FALSE(values.isEmpty());
            EXPECT_GT(values.last(), 0);
            EXPECT_LE(values.last(), 1000);
        }
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<QProgressDialog*>(widget), nullptr);
    }
}

TEST(SequencerEditor, AbortDuringARunStopsIt)
{
    SequencerSeam seam;
    KuiSequencer editor;
    sequencerBuildLoop(editor, seam);
    QSignalSpy aborted(&editor, &KuiSequencer::sigAbort);
    QSignalSpy done(editor.sequencePanel(), &KuiSeqWidget::sigExecutionComplete);
    editor.slotExecuteAllNode();
    editor.slotAbort();
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_TRUE(editor.isAbortRequested());
    ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
    EXPECT_FALSE(editor.isRunning());
    EXPECT_LT(sequencerNumber(editor, "count"), 30.0);
    // The next run clears the request.
    editor.slotExecuteAllNode();
    EXPECT_FALSE(editor.isAbortRequested());
    ASSERT_TRUE(done.count() == 2 || done.wait(testsupport::kGenerousWaitMs));
}

TEST(SequencerEditor, SystemEntriesOfTheAddMenu)
{
    SequencerSeam seam;
    KuiSequencer editor;
    const int generic = editor.addNodeMenu()->actions().size();
    const KcComponentId cam(QStringLiteral("cfg.xml"), QStringLiteral("Bench"), QStringLiteral("Camera"), ComponentCamera,
                           QString());
    auto* withMenu = new QAction(QStringLiteral("Camera"));
    auto* submenu = new QMenu();
    submenu->addAction(QStringLiteral("Video"));
    withMenu->setMenu(submenu);
    withMenu->setData(QVariant::fromValue(cam));
    auto* bare = new QAction(QStringLiteral("Nothing"));
    bare->setData(QVariant::fromValue(cam));
    editor.addSystemNodeActions({withMenu, bare});
    const QList<QAction*> entries = editor.addNodeMenu()->actions();
    ASSERT_EQ(entries.size(), generic + 2); // a header made from the system name, then the component
    EXPECT_EQ(entries.at(0)->text(), "Bench");
    EXPECT_TRUE(entries.at(0)->font().bold());
    EXPECT_EQ(entries.at(1)->text(), "    Camera");
    EXPECT_TRUE(entries.at(1)->font().italic());
    editor.removeSystemNodes(KcComponentId(QStringLiteral("cfg.xml"), QStringLiteral("Bench"), QStringLiteral("Other"), ComponentNone, QString()));
    EXPECT_EQ(editor.addNodeMenu()->actions().size(), generic);
    // The entries of a system's own menus, as the registry gives them.
    auto* system = new QMenu(QStringLiteral("Bench"));
    system->addAction(QStringLiteral("Setup"));
    system->menuAction()->setData(QVariant::fromValue(
        KcComponentId(QStringLiteral("cfg.xml"), QStringLiteral("Bench"), QStringLiteral("Bench"), ComponentSystem,
                      QString())));
    auto* empty = new QMenu(QStringLiteral("Empty"));
    editor.addSystemNodeActions({system->menuAction(), empty->menuAction()});
    ASSERT_EQ(editor.addNodeMenu()->actions().size(), generic + 1);
    EXPECT_EQ(editor.addNodeMenu()->actions().first()->text(), "Bench");
    editor.removeAllSystemNodes();
    EXPECT_EQ(editor.addNodeMenu()->actions().size(), generic);
}

namespace {
// A node whose work goes on until it is aborted; the abort ends it a moment later, through the
// event loop, as a worker's queued report would.
class SequencerWaitingNode : public KuiSeqNode
{
public:
    explicit SequencerWaitingNode(IKuiSequencer* sequencer) : KuiSeqNode(sequencer, 0)
    {
        connect(this, &KuiSeqNode::sigAbort, this, [this]() {
            QMetaObject::invokeMethod(this, [this]() { finish(KExecState::Aborted, abortedMessage); },
                                      Qt::QueuedConnection);
        });
    }
    void slotExecute(bool) override { setNodeState(KExecState::Running, 0.0); }
};
} // namespace

TEST(SequencerEditor, ClosingDuringARunAbortsAndWaitsForItsEnd)
{
    SequencerSeam seam;
    auto* editor = new KuiSequencer();
    auto* node = new SequencerWaitingNode(editor);
    editor->sequencePanel()->addNode(node);
    QSignalSpy finished(node, &KuiSeqNode::sigFinished);
    editor->slotExecuteAllNode();
    ASSERT_TRUE(editor->isRunning());
    {
        // Returns once the node has reported its abort, not at the end of its bounded wait,
        // which would log that the sequence was still running.
        const KFailureCause failure;
        delete editor;
        EXPECT_EQ(failure.first(), QString());
    }
    EXPECT_EQ(finished.count(), 1);
}
