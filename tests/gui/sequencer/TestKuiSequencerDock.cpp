#include "TestSupport.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "util/KAppOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

// Answers the dock's dialogs: boxes with the chosen button, save dialogs with the chosen file.
struct SequencerDockSeam {
    QStringList titles;
    QStringList proposed; // the file each save dialog proposed
    QMessageBox::StandardButton button = QMessageBox::Ok;
    QString saveAs;
    KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) {
        titles << request.title;
        if (request.kind == KuiDialogs::Kind::SaveFile)
            proposed << request.directory;
        KuiDialogs::Answer answer;
        answer.button = button;
        if (!saveAs.isEmpty())
            answer.files << saveAs;
        return answer;
    }};
};

QStringList sequencerDockTabs(const KuiSequencerDock& dock)
{
    QStringList out;
    for (int i = 0; i < dock.tabWidget()->count(); ++i)
        out << dock.tabWidget()->tabText(i);
    return out;
}

} // namespace

TEST(SequencerDock, TabsAddAndCloseSequences)
{
    SequencerDockSeam seam;
    KuiSequencerDock dock;
    EXPECT_EQ(sequencerDockTabs(dock), QStringList({"New Sequence*", ""}));
    EXPECT_EQ(dock.windowTitle(), " Sequencer (New Sequence*)");
    EXPECT_EQ(dock.tabWidget()->currentIndex(), 0);

    // Choosing the add tab opens a new sequence before it.
    dock.tabWidget()->setCurrentIndex(1);
    EXPECT_EQ(sequencerDockTabs(dock), QStringList({"New Sequence*", "New Sequence*", ""}));
    EXPECT_EQ(dock.tabWidget()->currentIndex(), 1);
    EXPECT_EQ(dock.tabCount(), 2);

    // A modified sequence is not closed without asking; cancel keeps it.
    dock.editor(1)->slotAddVariable(KuiSeqVar(QStringLiteral("a"), 1.0));
    seam.button = QMessageBox::Cancel;
    dock.slotCloseTab(1);
    EXPECT_EQ(dock.tabCount(), 2);
    EXPECT_EQ(seam.titles, QStringList({"Close Sequence"}));
    seam.button = QMessageBox::Discard;
    dock.slotCloseTab(1);
    EXPECT_EQ(dock.tabCount(), 1);
    EXPECT_EQ(dock.tabWidget()->currentIndex(), 0);

    // Closing the only sequence (empty: no question) leaves a new empty one.
    const QPointer<KuiSequencer> only = dock.editor(0);
    seam.titles.clear();
    dock.slotCloseTab(0);
    EXPECT_TRUE(seam.titles.isEmpty());
    EXPECT_EQ(dock.tabCount(), 1);
    EXPECT_TRUE(only.isNull());
    EXPECT_NE(dock.editor(0), nullptr);
    EXPECT_EQ(sequencerDockTabs(dock), QStringList({"New Sequence*", ""}));
    dock.slotCloseTab(1); // the add tab: nothing
    EXPECT_EQ(dock.tabCount(), 1);
}

TEST(SequencerDock, SavesAndImportsSequences)
{
    SequencerDockSeam seam;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KuiSequencerDock dock;
    dock.editor(0)->slotAddVariable(KuiSeqVar(QStringLiteral("n"), 2.0));
    EXPECT_EQ(dock.saveSequence(), -2); // cancelled
    EXPECT_EQ(dock.editor(0)->fileState(), 2);

    // A file that cannot be written: reported, the sequence stays unsaved.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    seam.saveAs = dir.filePath("blocker/x.seq");
    EXPECT_EQ(dock.saveSequence(), -3);
    EXPECT_EQ(dock.editor(0)->fileState(), 2);
    EXPECT_EQ(sequencerDockTabs(dock).first(), "New Sequence*");

    const QString path = dir.filePath("vars.seq");
    seam.saveAs = path;
    ASSERT_EQ(dock.saveSequence(), 0);
    EXPECT_EQ(sequencerDockTabs(dock).first(), "vars");
    EXPECT_EQ(dock.tabWidget()->tabToolTip(0), path);
    EXPECT_EQ(dock.windowTitle(), " Sequencer (" + path + ")");

    // The same file can be imported twice; each import opens a tab of its own.
    seam.titles.clear();
    ASSERT_EQ(dock.importSequence(path), 0);
    ASSERT_EQ(dock.importSequence(path), 0);
    EXPECT_EQ(sequencerDockTabs(dock), QStringList({"vars", "vars", "vars", ""}));
    EXPECT_EQ(dock.tabWidget()->currentIndex(), 2);
    EXPECT_EQ(dock.editor(2)->variables().size(), 1);
    EXPECT_TRUE(seam.titles.isEmpty());

    // A file that is no sequence is refused with a warning and adds no tab.
    EXPECT_EQ(dock.importSequence(dir.filePath("missing.seq")), -1);
    EXPECT_EQ(seam.titles, QStringList({"Importation failure"}));
    EXPECT_EQ(dock.tabCount(), 3);
}

// A new sequence is proposed in the folder the user last worked in, and the folder a sequence is
// saved to becomes that folder; a cancelled dialog changes nothing.
TEST(SequencerDock, SaveProposesTheSearchPathAndKeepsTheFolderChosen)
{
    SequencerDockSeam seam;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("other"));
    const QString before = searchPathOption();
    setSearchPathOption(dir.path());
    KuiSequencerDock dock;
    EXPECT_EQ(dock.saveSequence(), -2);
    EXPECT_EQ(seam.proposed.last(), dir.path() + "/New Sequence.seq");
    EXPECT_EQ(searchPathOption(), dir.path() + "/");

    const QString path = dir.filePath("other/run.seq");
    seam.saveAs = path;
    ASSERT_EQ(dock.saveSequence(), 0);
    EXPECT_EQ(searchPathOption(), dir.filePath("other") + "/");
    // A saved sequence proposes its own file.
    ASSERT_EQ(dock.saveSequence(), 0);
    EXPECT_EQ(seam.proposed.last(), path);
    setSearchPathOption(before);
}

TEST(SequencerDock, SystemInUseDisablesRunningElsewhere)
{
    SequencerDockSeam seam;
    KuiSequencerDock dock;
    dock.tabWidget()->setCurrentIndex(1);
    QSignalSpy relayed(&dock, &KuiSequencerDock::sigSystemInUse);
    dock.slotSystemInUse(KcComponentId(), true);
    EXPECT_EQ(relayed.count(), 1);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(dock.editor(i)->buttons().at(6)->isEnabled()) << i;
    EXPECT_TRUE(dock.tabWidget()->tabIcon(0).isNull()); // nothing runs
    dock.slotSystemInUse(KcComponentId(), false);
    EXPECT_TRUE(dock.editor(0)->buttons().at(6)->isEnabled());
}

// Closing without questions, two programs (two docks here) keep their modified sequences in one
// data folder in the same second, where names are already held: a file of someone's, and a
// symbolic link to nothing outside the folder. Each sequence gets a file of its own, written
// whole, under the next free number; nothing is written through the link, and what was there
// stays as it was.
TEST(SequencerDock, ClosingKeepsEachModifiedSequenceUnderANameNothingHolds)
{
    SequencerDockSeam seam;
    QTemporaryDir data;
    QTemporaryDir outside;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(outside.isValid());
    // The names of this second and of the following ones, should the docks run late.
    ASSERT_TRUE(testsupport::holdClosingNames(data.filePath("sequence-"), {"-1.seq"}, {"-2.seq"}, outside.path()));
    const QStringList plantedEntries =
        QDir(data.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

    testsupport::LogCapture log("DBG");
    KuiSequencerDock first;
    KuiSequencerDock second;
    first.editor(0)->slotAddVariable(KuiSeqVar("first", 1.0));
    second.editor(0)->slotAddVariable(KuiSeqVar("second", 2.0));
    first.keepModifiedSequences(data.path());
    second.keepModifiedSequences(data.path());

    const QRegularExpression saved("the unsaved sequence 'New Sequence' was saved to (.*)\\.$");
    QStringList kept;
    for (const QString& line : log.takeLines()) {
        const QRegularExpressionMatch match = saved.match(line);
        if (match.hasMatch())
            kept << match.captured(1);
    }
    ASSERT_EQ(kept.size(), 2) << kept.join("\n").toStdString();
    EXPECT_NE(kept.at(0), kept.at(1));
    const QStringList names = {"first", "second"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names.at(i).toStdString());
        EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(data.filePath("sequence-"))
                                       + "\\d{8}-\\d{6}-[34]\\.seq")
                        .match(kept.at(i))
                        .hasMatch())
            << kept.at(i).toStdString();
        EXPECT_FALSE(QFileInfo(kept.at(i)).isSymLink());
        KuiSequencer reader;
        ASSERT_EQ(reader.openFile(kept.at(i)), 0);
        ASSERT_EQ(reader.variables().size(), 1);
        EXPECT_EQ(reader.variables().first().getName(), names.at(i));
    }
    EXPECT_TRUE(QDir(outside.path()).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));
    QStringList entries =
        QDir(data.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& path : kept)
        entries.removeOne(QFileInfo(path).fileName());
    EXPECT_EQ(entries, plantedEntries);
    for (const QString& entry : entries) {
        if (entry.endsWith("-2.seq")) {
            EXPECT_EQ(testsupport::readFile(data.filePath(entry)), QByteArray("theirs"));
        }
    }
    EXPECT_TRUE(seam.titles.isEmpty());
}
