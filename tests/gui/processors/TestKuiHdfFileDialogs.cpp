#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/processors/KuiHdfFileDialogs.h"

#include <QStringList>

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

} // namespace
