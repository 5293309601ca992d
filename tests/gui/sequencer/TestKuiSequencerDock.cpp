#include "TestSupport.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "util/KAppOptions.h"

#include <QDir>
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
