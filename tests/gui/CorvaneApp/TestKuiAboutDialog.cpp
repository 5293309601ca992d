/*
 * Checks the About dialog, the licence box behind its link, the eliding label, the pictures in the
 * Qt resources and the building of actions from descriptors. The two dialog tests use the main
 * window fixture: their responder inspects each requested dialog while the triggering call is
 * still running and copies its texts into locals, which are compared once that call returns. The
 * other tests need no main window and work directly on a label, the resource tree or a table of
 * cases.
 */
#include "MainWindowFixture.h"

#include "gui/CorvaneApp/ActionDescriptor.h"
#include "gui/CorvaneApp/KuiAboutDialog.h"
#include "gui/CorvaneApp/KuiElidedLabel.h"

#include <QDirIterator>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

namespace {

TEST_F(MainWindowTest, AboutDialogTexts)
{
    // The window must exist before action() is called, since that searches the children of the
    // application's main window instance.
    KuiCorvaneApp* window = openWindow();
    QStringList labels;
    // If the command asked for no dialog, this would not run, labels would stay empty and the
    // comparison after the trigger would fail.
    answer = [&](const KuiDialogs::Request& request) {
        EXPECT_EQ(request.kind, KuiDialogs::Kind::Dialog);
        EXPECT_EQ(request.title, "About Corvane");
        EXPECT_EQ(request.parent, window);
        QDialog* about = request.dialog;
        EXPECT_EQ(about->size(), QSize(280, 253));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
        EXPECT_EQ(about->minimumSize(), about->maximumSize());
        EXPECT_FALSE(about->windowFlags() & Qt::WindowContextHelpButtonHint);
        // The order of these names must match the order of the expected texts below.
        for (const char* name : {"name", "version", "releaseDate", "licenseLink"})
            labels << about->findChild<QLabel*>(name)->text();
        const auto* banner = about->findChild<QLabel*>("banner");
        EXPECT_FALSE(banner->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_EQ(banner->alignment(), Qt::AlignCenter);
        // QLabel emits linkActivated only when it does not open links itself, so the web site
        // label may open them but the licence label must not, or its terms would not be shown.
        EXPECT_TRUE(about->findChild<QLabel*>("webSite")->openExternalLinks());
        EXPECT_FALSE(about->findChild<QLabel*>("licenseLink")->openExternalLinks());
        return KuiDialogs::Answer();
    };
    action("About Corvane...")->trigger();
    EXPECT_EQ(labels,
              (QStringList {
                  "<span style=\" font-size:18pt; font-weight:600; color:#3d3d3d;\">Corvane</span>",
                  "<span style=\" font-size:9pt;\">Version:</span><span style=\" font-size:9pt; font-weight:600;\">"
                  "2.9.0b</span>",
                  "<span style=\" font-size:9pt;\">Release Date:</span><span style=\" font-size:9pt; "
                  "font-weight:600;\">Sep 23 2015</span>",
                  "<a href=\" \"><span style=\" font-size:9pt; text-decoration: underline; "
                  "color:#0000ff;\">Corvane license Terms</span></a>",
              }));
}

TEST_F(MainWindowTest, LicenceLinkShowsTheStoredTerms)
{
    // The dialog stands alone here, so the licence box must name it, not a main window, as its
    // parent.
    KuiAboutDialog about(nullptr);
    QString shown;
    answer = [&](const KuiDialogs::Request& request) {
        EXPECT_EQ(request.dialog->size(), QSize(551, 467));
        EXPECT_EQ(request.parent, &about);
        shown = request.dialog->findChild<QTextEdit*>()->toPlainText();
        EXPECT_TRUE(request.dialog->findChild<QTextEdit*>()->isReadOnly());
        EXPECT_EQ(request.dialog->findChild<QPushButton*>()->text(), "OK");
        return KuiDialogs::Answer();
    };
    // Emitting the signal stands in for a mouse click; the single space is the href of the licence
    // link.
    emit about.findChild<QLabel*>("licenseLink")->linkActivated(" ");
    QFile terms(":/licenseTerm_Txt");
    ASSERT_TRUE(terms.open(QIODevice::ReadOnly));
    EXPECT_EQ(shown, QString::fromUtf8(terms.readAll()));
    EXPECT_TRUE(shown.startsWith("Corvane"));
}

TEST(ElidedLabel, ShortensToItsWidthAndNeverGrowsWiderThanTheText)
{
    const QString text = "Step 3 of 7 - Normalising the planes of cube_2026-03-07_long_acquisition_name";
    KuiElidedLabel label(Qt::ElideMiddle);
    label.setFullText(text);
    label.show(); // a hidden widget gets its resize events only when shown
    // The width depends on the font in use, so it is measured rather than written as a number.
    const int full = label.fontMetrics().horizontalAdvance(text);
    EXPECT_EQ(label.maximumWidth(), full);
    EXPECT_EQ(label.minimumWidth(), 15);
    EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);

    // Carries the length shown at the previous width, so the widths below must stay in ascending
    // order.
    int previousLength = 0;
    // Each width must be smaller than the full text's, or no ellipsis would appear.
    for (int width : {60, 150, 300}) {
        SCOPED_TRACE(width);
        label.resize(width, 20);
        const QString shown = label.text();
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_TRUE(shown.startsWith(text.left(1)));
        EXPECT_TRUE(shown.endsWith(text.right(1)));
        EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), width);
        EXPECT_GT(shown.size(), previousLength); // a wider label shows more
        previousLength = shown.size();
    }
    // The maximum width caps this request: asking for full + 200 leaves the label at full, where
    // the text fits without an ellipsis.
    label.resize(full + 200, 20);
    EXPECT_EQ(label.width(), full);
    EXPECT_EQ(label.text(), text);
    EXPECT_EQ(label.fullText(), text);
}

TEST(Resources, EveryIconAndPictureIsDrawable)
{
    QStringList aliases;
    // Without the Subdirectories flag the iterator lists just the files directly under the root.
    for (QDirIterator it(":/", QDir::Files); it.hasNext();) {
        const QString path = it.next();
        if (path.endsWith("_Ico") || path.endsWith("_Img"))
            aliases << path;
    }
    // The loop after this one checks only what was found, so a picture missing from the resources
    // would go unnoticed without this list.
    for (const char* alias : {":/logoBall_Ico", ":/open_Ico", ":/save_Ico", ":/close_Ico", ":/exit_Ico",
                              ":/sysConnect_Ico", ":/sysDisconnect_Ico", ":/tileGridWindows_Ico",
                              ":/tileVerWindows_Ico", ":/tileHorWindows_Ico", ":/cascadeWindows_Ico",
                              ":/zoomIn_Ico", ":/zoomOut_Ico", ":/zoomOriginal_Ico", ":/zoomWindowFit_Ico",
                              ":/zoomUser_Ico", ":/greyColormap_Ico", ":/jetColormap_Ico", ":/axisOff_Ico",
                              ":/gridOff_Ico", ":/scale_Ico", ":/scaleManual_Ico", ":/image_Ico", ":/cube_Ico",
                              ":/processings_Ico", ":/banner_Img"})
        EXPECT_TRUE(aliases.contains(alias)) << alias;
    for (const QString& alias : aliases) {
        SCOPED_TRACE(alias.toStdString());
        // Loading a QImage decodes the file, so a damaged or unsupported picture gives a null
        // image.
        QImage image(alias);
        ASSERT_FALSE(image.isNull());
        if (alias.endsWith("_Ico")) {
            EXPECT_EQ(image.size(), QSize(24, 24));
        }
        // Something is drawn: not every pixel is the same.
        bool varied = false;
        // Compares with the top left pixel and stops at the first difference; a picture of one
        // colour leaves varied false.
        for (int y = 0; y < image.height() && !varied; ++y)
            for (int x = 0; x < image.width() && !varied; ++x)
                varied = image.pixel(x, y) != image.pixel(0, 0);
        EXPECT_TRUE(varied);
    }
}

TEST(ActionDescriptorTest, ActionTakesTextIconShortcutAndStatusTip)
{
    // The expected status tip is the tool tip followed by the shortcut in brackets. A descriptor
    // ending in true adds a second part with Shift: "Zoom 1x" with Ctrl+* gives "Zoom 1x [Ctrl+*]
    // All: [Shift+Ctrl+*]", and without a shortcut just "All: [Shift]" is added.
    const struct {
        ActionDescriptor descriptor;
        const char* toolTip;
        const char* statusTip;
        bool icon;
    } cases[] = {
        {ActionDescriptor("Zoom 1x", "Zoom 1x", ":/zoomOriginal_Ico", QString("Ctrl+*"), true), "Zoom 1x",
         "Zoom 1x [Ctrl+*] All: [Shift+Ctrl+*]", true},
        {ActionDescriptor("Gray", "Gray colormap", ":/greyColormap_Ico", QString(), true), "Gray colormap",
         "Gray colormap All: [Shift]", true},
        {ActionDescriptor("Connect...", "Open", "", QString("F8"), false), "Open", "Open [F8]", false},
        {ActionDescriptor("About", "", "", QString("Ctrl+F2"), true), "", "", false}, // no tool tip: no status tip
        {ActionDescriptor("Plain", "Tip", "", QString(), false), "Tip", "Tip", false},
    };
    // Parent of the actions made below, which it deletes when the test ends.
    QObject owner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descriptor.text.toStdString());
        QAction* action = makeAction(c.descriptor, &owner);
        EXPECT_EQ(action->parent(), &owner);
        EXPECT_EQ(action->text(), c.descriptor.text);
        EXPECT_EQ(action->shortcut(), c.descriptor.shortcut);
        EXPECT_EQ(action->statusTip(), c.statusTip);
        EXPECT_EQ(action->icon().isNull(), !c.icon);
        // QAction falls back to its text when no tool tip is set, so an empty expected tip cannot
        // be compared.
        if (*c.toolTip) {
            EXPECT_EQ(action->toolTip(), c.toolTip);
        }
    }
    // The sequencer's node menu takes four entries from the same table.
    EXPECT_EQ(KuiActions::removeDark().toolTip, "Remove a Dark from the cube");
    EXPECT_EQ(KuiActions::registration().toolTip, "Register the cube from pre-characterized parameters");
    EXPECT_TRUE(KuiActions::registration().iconPath.isEmpty());
    EXPECT_EQ(KuiActions::binaryOperators().text, "Binary Operators");
    EXPECT_EQ(KuiActions::rectification().text, "Wavelength Rectification");
}

} // namespace
