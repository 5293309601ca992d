#include "data/KDataTypes.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/processors/KuiHdfFileDialogs.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "util/KAppOptions.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

// Plays the dialog's answers in order through the dialog responder and records what the
// Save-As loop did with them.
struct ScriptedDialog {
    QStringList answers;
    QStringList filtersSeen;
    QStringList warnings;
    int asked = 0;

    QString run(const QString& selectedFilter = "HDF5 (*.h5)")
    {
        KuiScopedDialogResponder responder([this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer answer;
            if (request.kind == KuiDialogs::Kind::SaveFile) {
                filtersSeen << request.selectedFilter;
                answer.selectedFilter = QString("changed %1").arg(asked); // the dialog updates the copy
                answer.files << (asked < answers.size() ? answers.at(asked++) : QString());
            } else if (request.kind == KuiDialogs::Kind::Warning) {
                warnings << request.title + " | " + request.text;
            }
            return answer;
        });
        return getHdfSaveFileName("Save As", "/data", "HDF5 (*.h5);;FITS (*.fits)", selectedFilter, nullptr);
    }
};

TEST(HdfSaveNameLoop, AcceptsOrAsksAgainByTheSuffix)
{
    struct Case {
        QStringList answers;
        QString expected;
        int asked;
        int warnings;
    };
    const Case cases[] = {
        {{"/data/cube.h5"}, "/data/cube.h5", 1, 0},
        {{"/data/cub\u00e9.h5", "/data/cube.h5"}, "/data/cube.h5", 2, 1},
        {{"/data/cub\u00e9.H5"}, "/data/cub\u00e9.H5", 1, 0},   // suffix compared with case: not checked
        {{"/data/cub\u00e9.fits"}, "/data/cub\u00e9.fits", 1, 0}, // not an HDF5 file
        {{""}, "", 1, 0},                                       // cancelled
        {{"/data/\u00e9\u00e8.h5", ""}, "", 2, 1},               // cancelled after a refusal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.join(", ").toStdString());
        ScriptedDialog dialog;
        dialog.answers = c.answers;
        EXPECT_EQ(dialog.run(), c.expected);
        EXPECT_EQ(dialog.asked, c.asked);
        EXPECT_EQ(dialog.warnings.size(), c.warnings);
    }
}

TEST(HdfSaveNameLoop, WarningNamesEachBadCharacterOnceAndTheFilterIsKept)
{
    ScriptedDialog dialog;
    dialog.answers = QStringList {"/data/\u00e9t\u00e9 \u00b5m.h5", "/data/ok.h5"};
    EXPECT_EQ(dialog.run("HDF5 (*.h5)"), "/data/ok.h5");
    ASSERT_EQ(dialog.warnings.size(), 1);
    EXPECT_EQ(dialog.warnings.first(),
              QString("Invalid file path/name | HDF5 do not support the following character(s): [\u00e9\u00b5]!"));
    // The first pass gets the caller's filter, the next one what the dialog left in it.
    EXPECT_EQ(dialog.filtersSeen, (QStringList {"HDF5 (*.h5)", "changed 0"}));
}

// The folder given on the command line is where Save proposes a file, whether or not it was
// written with its final "/": a new cube or sequence is proposed inside it, never beside it
// with a name glued to the folder's.
TEST(SearchPathOption, SaveProposesAFileInsideTheFolderGivenOnTheCommandLine)
{
    const char* const names[] = {"runlevel", "loglevel", "logfile", "conffile", "searchpath"};
    QVariantList saved;
    for (const char* name : names)
        saved << qApp->property(name);
    const struct {
        const char* given;
        const char* cube;
        const char* sequence;
    } cases[] = {
        {"/data/main", "/data/main/reg.h5", "/data/main/New Sequence.seq"},
        {"/data/main/", "/data/main/reg.h5", "/data/main/New Sequence.seq"},
        {"/data/two words", "/data/two words/reg.h5", "/data/two words/New Sequence.seq"},
        {"/", "/reg.h5", "/New Sequence.seq"},
        {"", "reg.h5", "New Sequence.seq"}, // no folder: the dialog's own
    };
    QStringList proposed;
    KuiScopedDialogResponder responder([&proposed](const KuiDialogs::Request& request) {
        if (request.kind == KuiDialogs::Kind::SaveFile)
            proposed << request.directory;
        return KuiDialogs::Answer(); // cancelled
    });
    KuiSequencerDock dock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        parseCommandLine({"corvane", QString("--searchpath=") + c.given});
        proposed.clear();
        EXPECT_TRUE(askSaveAsFile(KObjectType::Cube, "reg.h5", nullptr, nullptr).isEmpty());
        EXPECT_EQ(dock.saveSequence(), -2);
        EXPECT_EQ(proposed, QStringList({c.cube, c.sequence})) << proposed.join(", ").toStdString();
    }
    for (int i = 0; i < saved.size(); ++i)
        qApp->setProperty(names[i], saved.at(i));
}

} // namespace
