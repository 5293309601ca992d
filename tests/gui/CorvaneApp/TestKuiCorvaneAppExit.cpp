// Leaving the program with a modified sequence, through File > Exit of the real main window:
// each modified sequence is asked about as closing its tab asks ("Close Sequence": save,
// discard, or stay), before the unsaved-data question, and a cancel keeps the program open
// with the sequence, its file and the data windows as they were. Told to end by a signal, the
// program asks nothing and writes the modified sequence into its data folder.
#include "gui/data-viewer/DataWindowFixture.h"

#include "TestSupport.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/KuiSeqView.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "system/proxy/KNodeType.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>

#include <csignal>

namespace {

class ExitWithSequenceTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        DataWindowTest::SetUp();
        window = KuiCorvaneApp::instance();
        dock = window->sequencerDock();
        ASSERT_NE(dock, nullptr);
        // Every question in order: a box's title, or the first line of a message box's text.
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
                asked << box->text().section('\n', 0, 0).trimmed();
                for (QAbstractButton* button : box->buttons())
                    if (button->text().remove('&') == click)
                        button->click();
            } else if (request.kind == KuiDialogs::Kind::SaveFile) {
                asked << request.title;
                if (!saveAs.isEmpty())
                    reply.files << saveAs;
            } else {
                asked << request.title + ": " + request.text.section('\n', 0, 0);
                reply.button = request.title == "Close Sequence" ? sequenceAnswer : QMessageBox::Cancel;
            }
            return reply;
        };
        const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
        KuiSeqNodeFactory::setEditHandler([](KuiSeqNode* node, QWidget*) {
            node->getPropertyEntry("Delay")->setInputText(QString::number(++delays));
            return true;
        });
        restoreHandler = previous;
    }

    void TearDown() override
    {
        KuiSeqNodeFactory::setEditHandler(restoreHandler);
        DataWindowTest::TearDown();
    }

    // The main window made again when a case before closed it, and shown.
    void showWindowAgain()
    {
        if (!KuiCorvaneApp::instance()) {
            openWindow();
            window = KuiCorvaneApp::instance();
            dock = window->sequencerDock();
            manager = window->dataMgr();
        }
        window->show();
    }

    // The first tab's sequence of three Delay nodes, saved as run.seq, then its first node
    // moved down: the tab reads "run*".
    KuiSequencer* editedSequence()
    {
        KuiSequencer* editor = dock->editor(0);
        for (int i = 0; i < 3; ++i)
            editor->addNodeOfType(KNodeType::Delay);
        path = folder.filePath("run.seq");
        EXPECT_EQ(editor->saveToFile(path), 0);
        saved = testsupport::readFile(path);
        editor->sequencePanel()->view()->selectRow(0);
        editor->slotMoveDown();
        EXPECT_EQ(dock->tabWidget()->tabText(0), "run*");
        return editor;
    }

    // Two cubes never saved, in windows of their own.
    void unsavedCubes()
    {
        manager->newCubeWindow(cube(4, 3, 2, "first", 2));
        manager->newCubeWindow(cube(4, 3, 2, "second", 2));
        ASSERT_EQ(manager->mdiIds().size(), 2);
    }

    // The values the sequence file holds (one per Delay node), in node order.
    static QStringList delaysIn(const QByteArray& file)
    {
        QStringList found;
        const QRegularExpression value("<InputedValue>([^<]*)</InputedValue>");
        for (auto match = value.globalMatch(QString::fromUtf8(file)); match.hasNext();)
            found << match.next().captured(1);
        return found;
    }

    static inline int delays = 0;
    KuiCorvaneApp* window = nullptr;
    KuiSequencerDock* dock = nullptr;
    QStringList asked;
    QMessageBox::StandardButton sequenceAnswer = QMessageBox::Cancel;
    QString saveAs;
    QString path;
    QByteArray saved;
    KuiSeqNodeEditHandler restoreHandler;
};

std::string exitTexts(const QStringList& texts)
{
    return texts.join(" | ").toStdString();
}

const QString exitSequenceQuestion = "Close Sequence: The sequence run has been modified.";

} // namespace

// Save writes the sequence to its own file and the program closes; Discard closes and leaves
// the file as it was; Cancel keeps the program open, the tab still modified.
TEST_F(ExitWithSequenceTest, ExitAsksAboutAModifiedSequence)
{
    const struct {
        const char* what;
        QMessageBox::StandardButton answer;
        bool closes;
        bool written;
    } cases[] = {
        {"save", QMessageBox::Save, true, true},
        {"discard", QMessageBox::Discard, true, false},
        {"cancel", QMessageBox::Cancel, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        showWindowAgain();
        KuiSequencer* editor = editedSequence();
        const QStringList moved = delaysIn(saved).mid(1, 1) + delaysIn(saved).mid(0, 1) + delaysIn(saved).mid(2);
        ASSERT_EQ(moved.size(), 3);
        asked.clear();
        sequenceAnswer = c.answer;
        action("Exit")->trigger();
        EXPECT_EQ(exitTexts(asked), exitTexts({exitSequenceQuestion}));
        EXPECT_EQ(window->isVisible(), !c.closes);
        EXPECT_EQ(exitTexts(delaysIn(testsupport::readFile(path))), exitTexts(c.written ? moved : delaysIn(saved)));
        if (!c.closes) {
            EXPECT_EQ(dock->tabWidget()->tabText(0), "run*");
            EXPECT_EQ(editor->fileState(), 1);
        }
        closeWindow();
    }
}

// A new sequence never saved is saved where the user chooses; cancelling that choice keeps
// the program open.
TEST_F(ExitWithSequenceTest, ANewSequenceIsSavedWhereTheUserChooses)
{
    const QString newSequenceQuestion = "Close Sequence: The sequence New Sequence has been modified.";
    KuiSequencer* editor = dock->editor(0);
    editor->addNodeOfType(KNodeType::Delay);
    ASSERT_EQ(dock->tabWidget()->tabText(0), "New Sequence*");
    sequenceAnswer = QMessageBox::Save;
    action("Exit")->trigger();
    EXPECT_EQ(exitTexts(asked), exitTexts({newSequenceQuestion, "Save Sequence"}));
    EXPECT_TRUE(window->isVisible()) << "the file dialog was cancelled";
    EXPECT_EQ(editor->fileState(), 2);

    asked.clear();
    saveAs = folder.filePath("chosen.seq");
    action("Exit")->trigger();
    EXPECT_EQ(exitTexts(asked), exitTexts({newSequenceQuestion, "Save Sequence"}));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delaysIn(testsupport::readFile(saveAs)).size(), 1);
}

// With unsaved data windows: the sequence is asked about first. Cancel there keeps every data
// window without a question about them; a sequence saved, then the data question cancelled,
// keeps the program open with the sequence saved and the windows there; Discard, then "Save
// None", closes.
TEST_F(ExitWithSequenceTest, TheSequenceIsAskedBeforeTheUnsavedData)
{
    KuiSequencer* editor = editedSequence();
    unsavedCubes();
    const QString dataQuestion = "There are 2 unsaved files, do you want to save them?";

    sequenceAnswer = QMessageBox::Cancel;
    action("Exit")->trigger();
    EXPECT_EQ(exitTexts(asked), exitTexts({exitSequenceQuestion}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(manager->mdiIds().size(), 2);
    EXPECT_EQ(editor->fileState(), 1);

    asked.clear();
    sequenceAnswer = QMessageBox::Save;
    click = "Cancel";
    action("Exit")->trigger();
    EXPECT_EQ(exitTexts(asked), exitTexts({exitSequenceQuestion, dataQuestion}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(manager->mdiIds().size(), 2);
    EXPECT_EQ(editor->fileState(), 0);
    EXPECT_EQ(dock->tabWidget()->tabText(0), "run");

    // Saved now: only the data is asked about.
    asked.clear();
    editor->slotMoveDown();
    sequenceAnswer = QMessageBox::Discard;
    click = "Save None";
    action("Exit")->trigger();
    EXPECT_EQ(exitTexts(asked), exitTexts({exitSequenceQuestion, dataQuestion}));
    EXPECT_FALSE(window->isVisible());
}

// Leaving the program waits for a data window's save that its question asked for, then closes:
// a sequence whose changes were discarded for that close is not asked about again, unless it
// was changed while the save ran.
TEST_F(ExitWithSequenceTest, ASequenceDiscardedForAnExitThatWaitsForASaveIsAskedOnce)
{
    const struct {
        const char* what;
        bool changedMeanwhile;
    } cases[] = {{"unchanged", false}, {"changed while the save ran", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        showWindowAgain();
        KuiSequencer* editor = editedSequence();
        KcCubePtr data = cube(64, 64, 4, "kept", 1);
        const QString cubePath = folder.filePath(QStringLiteral("kept-%1.h5").arg(int(c.changedMeanwhile)));
        data->setFilePath(cubePath);
        const int id = manager->newCubeWindow(data);
        asked.clear();
        sequenceAnswer = QMessageBox::Discard;
        click = "Save";
        action("Exit")->trigger();
        // The save runs: the window and the program wait for it.
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(manager->isClosingAfterSave(id));
        if (c.changedMeanwhile)
            editor->slotMoveDown();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !window->isVisible(); }, testsupport::kGenerousWaitMs))
            << exitTexts(asked);
        EXPECT_TRUE(QFileInfo(cubePath).size() > 64 * 64 * 4 * 2);
        QStringList expected {exitSequenceQuestion, asked.value(1)};
        ASSERT_EQ(asked.size(), c.changedMeanwhile ? 3 : 2) << exitTexts(asked);
        EXPECT_TRUE(asked.at(1).startsWith("Do you want to save the cube")) << exitTexts(asked);
        if (c.changedMeanwhile)
            expected << exitSequenceQuestion;
        EXPECT_EQ(exitTexts(asked), exitTexts(expected));
        EXPECT_EQ(testsupport::readFile(path), saved);
        closeWindow();
    }
}

// A termination signal asks nothing: the modified sequence is written into the application's
// data folder, which the log names, and reads back as the edited sequence; its own file stays
// as it was.
TEST_F(ExitWithSequenceTest, ATerminationSignalKeepsTheModifiedSequence)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    editedSequence();
    const QStringList moved = delaysIn(saved).mid(1, 1) + delaysIn(saved).mid(0, 1) + delaysIn(saved).mid(2);
    QSignalSpy closed(window, &KuiCorvaneApp::sigClosedWithoutQuestions);
    asked.clear();
    window->slotCloseWithoutQuestions(SIGTERM);
    const bool ended = testsupport::waitUntil([&] { return closed.count() == 1; }, testsupport::kGenerousWaitMs);
    if (savedDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(asked.isEmpty()) << asked.join("\n").toStdString();
    EXPECT_EQ(window->exitCode(), 0);
    const QStringList kept = QDir(dataFolder).entryList({"*.seq"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = QDir(dataFolder).filePath(kept.first());
    EXPECT_EQ(exitTexts(delaysIn(testsupport::readFile(keptPath))), exitTexts(moved));
    EXPECT_EQ(testsupport::readFile(path), saved);
    const QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    EXPECT_TRUE(log.contains("Closing without questions: the unsaved sequence 'run' was saved to " + keptPath + "."))
        << log.toStdString();
}

// The sequence's save, asked for by leaving the program, fails (its disk fills halfway): the
// box says why, and the program stays with the sequence still modified and its file as it was.
TEST_F(ExitWithSequenceTest, ASequenceWhoseSaveFailsKeepsTheProgramAndTheSequence)
{
    KuiSequencer* editor = editedSequence();
    ASSERT_GT(saved.size(), 64);
    sequenceAnswer = QMessageBox::Save;
    asked.clear();
    {
        const testsupport::FileSizeLimit full(32);
        ASSERT_TRUE(full.isSet());
        action("Exit")->trigger();
    }
    ASSERT_EQ(asked.size(), 2) << exitTexts(asked);
    EXPECT_EQ(asked.at(0), exitSequenceQuestion);
    EXPECT_TRUE(asked.at(1).contains("The sequence could not be saved to " + path))
        << exitTexts(asked);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(dock->tabWidget()->tabText(0), "run*");
    EXPECT_EQ(editor->fileState(), 1);
    EXPECT_EQ(testsupport::readFile(path), saved);
}
