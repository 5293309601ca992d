/*
 * Checks how pixel type names, their codes and combo box entries map to each other, then the
 * prompt that asks for a type. Codes 0 to 3 are also the positions in the list. The two directions
 * treat bad input differently: an unknown name becomes code 0, an unknown code becomes position
 * -1. The prompt is answered by a scoped responder instead of a user.
 */
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/processors/KuiPixelTypeChoice.h"

#include <QComboBox>
#include <QDialog>

#include <gtest/gtest.h>

TEST(PixelTypeChoice, NamesAndCodesBothWays)
{
    EXPECT_EQ(KuiPixelTypeChoice::names(),
              (QStringList {"16-bits unsigned integer", "32-bits integer", "32-bits floating-point",
                            "64-bits floating-point"}));
    struct Case {
        QString name;
        int code;
    };
    // The last two names are not in the list and give 0, the same as the first entry, so the
    // result alone does not tell a caller that a name was wrong.
    const Case cases[] = {{"16-bits unsigned integer", 0}, {"32-bits integer", 1}, {"32-bits floating-point", 2},
                          {"64-bits floating-point", 3},   {"Unknow", 0},          {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(KuiPixelTypeChoice::codeOfName(c.name), c.code);
    }
    for (int code : {0, 1, 2, 3})
        EXPECT_EQ(KuiPixelTypeChoice::indexOfCode(code), code);
    for (int code : {-1, 4, 5})
        EXPECT_EQ(KuiPixelTypeChoice::indexOfCode(code), -1);

    QComboBox box;
    // Code 4 has position -1, which would leave a combo box with nothing selected, so fill falls
    // back to entry 0.
    KuiPixelTypeChoice::fill(&box, 4); // no name: the first entry
    EXPECT_EQ(box.count(), 4);
    EXPECT_EQ(box.currentIndex(), 0);
    KuiPixelTypeChoice::fill(&box, 3);
    EXPECT_EQ(box.count(), 4) << "a second fill replaces the entries";
    EXPECT_EQ(KuiPixelTypeChoice::chosenCode(&box), 3);
}

// The prompt through the dialog seam: what it shows, and how its answer becomes a code.
TEST(PixelTypeChoice, PromptPresetAnswerAndCancel)
{
    struct Case {
        int preset;
        int result;
        QString chosen;
        int expectedCurrent;
        bool expectedOk;
        int expectedType;
    };
    const Case cases[] = {
        {1, QDialog::Accepted, "64-bits floating-point", 1, true, 3},
        {4, QDialog::Accepted, "32-bits integer", 0, true, 1},   // no name: opens on the first entry
        {2, QDialog::Rejected, "32-bits integer", 2, false, -7}, // cancelled: type untouched
        {0, QDialog::Accepted, "", 0, false, -7},                // an empty choice counts as cancelled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        KuiDialogs::Request seen;
        KuiScopedDialogResponder responder([&](const KuiDialogs::Request& request) {
            seen = request;
            KuiDialogs::Answer answer;
            answer.dialogResult = c.result;
            answer.item = c.chosen;
            return answer;
        });
        // -7 is no type code, so finding it again after the call proves that ask left the variable
        // alone. In the first case the prompt opens on entry 1 and the chosen name turns it into
        // 3.
        int type = -7;
        EXPECT_EQ(KuiPixelTypeChoice::ask(nullptr, "Image Parameters", c.preset, type), c.expectedOk);
        EXPECT_EQ(type, c.expectedType);
        EXPECT_EQ(seen.kind, KuiDialogs::Kind::Item);
        EXPECT_EQ(seen.title, "Image Parameters");
        EXPECT_EQ(seen.label, "Output Data Type:");
        EXPECT_EQ(seen.items, KuiPixelTypeChoice::names());
        EXPECT_EQ(seen.current, c.expectedCurrent);
        EXPECT_FALSE(seen.editable);
    }
}
