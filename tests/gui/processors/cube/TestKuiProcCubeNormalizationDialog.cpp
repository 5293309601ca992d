/*
 * Checks the dialog that picks a flat field, two darks and an output type for normalizing a cube.
 * The fixture opens windows of chosen sizes and plane information; the dialog sorts them into its
 * lists, cubes of several planes as flat fields and single planes as darks, and proposes a choice.
 * The tests compare the proposed window ids, then change the choice and click OK to see whether
 * the dialog closes or asks a warning. Windows stay open within a test, so the looping tests that
 * need a fresh set close the old ones first.
 */
#include "gui/data-viewer/DataWindowFixture.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"
#include "gui/TextFit.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace {

using PlaneInfo = std::function<QMap<QString, QVariant>(int)>;

// A stepped acquisition's planes: one grating, a wavelength each.
QMap<QString, QVariant> stepped(int plane)
{
    // Plane 0 gets 500, plane 1 gets 510 and so on, so cubes opened with this information match
    // each other plane by plane.
    return {{"GratingID", 1}, {"Wavelength", 500.0 + 10.0 * plane}};
}

class NormalizationDialogTest : public DataWindowTest
{
protected:
    // The number of planes decides the list a window lands in: one plane makes it a dark, two make
    // it a flat field.
    int openImage(const QString& name) { return manager->newCubeWindow(cube(4, 3, 1, name)); }
    int openCube(const QString& name) { return manager->newCubeWindow(cube(4, 3, 2, name)); }
    int open(const QString& name, int width, int height, int planes, const PlaneInfo& info = stepped)
    {
        return manager->newCubeWindow(cube(width, height, planes, name, 0, nullptr, info));
    }
    QString title(int id) const { return manager->mdiChildById(id)->displayTitle(); }
    void closeAll()
    {
        for (int id : manager->mdiIds())
            closeAndSettle(id);
    }
    // The texts of the warnings asked since the last call.
    QStringList takeWarnings()
    {
        // Clears the whole record, requests of other kinds included, so a second call reports only
        // what was asked after the first.
        QStringList texts;
        for (const KuiDialogs::Request& request : questions)
            if (request.kind == KuiDialogs::Kind::Warning)
                texts << request.title + ": " + request.text;
        questions.clear();
        return texts;
    }
};

} // namespace

TEST_F(NormalizationDialogTest, PreselectsTheSecondImageAsBothDarks)
{
    struct Case {
        int images;
        int expectedRow; // -1: nothing to choose
    };
    // The second image is proposed when there is one, otherwise the only image; with three images
    // the row is still 1. Without images the row is -1 and the ids read as 0.
    const Case cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, 1}};
    for (const Case& c : cases) {
        for (int id : manager->mdiIds())
            closeAndSettle(id);
        const int cubeId = openCube("data");
        QList<int> images;
        for (int i = 0; i < c.images; ++i)
            images << openImage(QString("dark%1").arg(i));
        // Built without a data window id, so no image size steers the proposal and only the
        // opening order counts.
        KuiProcCubeNormalizationDialog dialog(manager, 2);
        ASSERT_EQ(dialog.cB_DataDark->count(), c.images);
        ASSERT_EQ(dialog.cB_ReferenceDark->count(), c.images);
        EXPECT_EQ(dialog.cB_DataDark->currentIndex(), c.expectedRow) << c.images;
        EXPECT_EQ(dialog.cB_ReferenceDark->currentIndex(), c.expectedRow) << c.images;
        const int expectedId = c.expectedRow < 0 ? 0 : images.at(c.expectedRow);
        EXPECT_EQ(dialog.getDataDarkId(), expectedId);
        EXPECT_EQ(dialog.getReferenceDarkId(), expectedId);
        // Only cube windows are offered as reference, the cube being normalised among them.
        EXPECT_EQ(dialog.cB_ReferenceFlatField->count(), 1);
        EXPECT_EQ(dialog.getReferenceId(), cubeId);
    }
}

TEST_F(NormalizationDialogTest, ItemsCarryTitlesAndIdsInWindowOrder)
{
    const int first = openCube("first");
    // Opened between the two cubes to show that it is left out of the flat-field list without
    // disturbing the order there.
    const int image = openImage("dark");
    const int second = openCube("second");
    KuiProcCubeNormalizationDialog dialog(manager, 2);
    ASSERT_EQ(dialog.cB_ReferenceFlatField->count(), 2);
    EXPECT_EQ(dialog.cB_ReferenceFlatField->itemData(0).toInt(), first);
    EXPECT_EQ(dialog.cB_ReferenceFlatField->itemData(1).toInt(), second);
    EXPECT_EQ(dialog.cB_ReferenceFlatField->itemText(1), manager->mdiChildById(second)->displayTitle());
    EXPECT_EQ(dialog.cB_DataDark->itemText(0), manager->mdiChildById(image)->displayTitle());
    dialog.cB_ReferenceFlatField->setCurrentIndex(1);
    EXPECT_EQ(dialog.getReferenceId(), second);
    EXPECT_EQ(dialog.windowTitle(), "Cube Normalization Parameters");
    // The dialog has a parent but lives on the stack. This works because it is destroyed at the
    // end of the test, before the parent, and then detaches itself.
    EXPECT_EQ(dialog.parent(), static_cast<QObject*>(manager->mdiArea()));
}

TEST_F(NormalizationDialogTest, OutputTypeDefaultAndChoice)
{
    KuiProcCubeNormalizationDialog dialog(manager, 2);
    EXPECT_EQ(dialog.cB_OutputType->currentText(), "32-bits floating-point");
    EXPECT_EQ(dialog.getOutputType(), 2);
    dialog.cB_OutputType->setCurrentIndex(0);
    EXPECT_EQ(dialog.getOutputType(), 0);
    // No entry of the list stands for type 7, so nothing is selected rather than some other type.
    KuiProcCubeNormalizationDialog unknown(manager, 7);
    EXPECT_EQ(unknown.cB_OutputType->currentIndex(), -1);
}

// The labels keep one width so that the choices line up, wide enough for the longest of them in
// the fonts at hand ("Output Type:" was cut to "Output Ty" in a fixed 80 pixels).
TEST_F(NormalizationDialogTest, EveryLabelShowsItsTextWhole)
{
    openCube("scan");
    KuiProcCubeNormalizationDialog dialog(manager, 2);
    // Widgets get their final sizes from the layout only once they are shown and the events are
    // processed; measuring earlier would test provisional widths.
    dialog.show();
    QCoreApplication::processEvents();
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    // Keeps the loop below from passing without having examined any label.
    ASSERT_GE(labels.size(), 4);
    for (const QLabel* label : labels)
        EXPECT_TRUE(textfit::labelFits(*label)) << label->text().toStdString();
    EXPECT_EQ(dialog.lB_OutputType->width(), dialog.lB_ReferenceFlatField->width());
}

// The flat field and the darks proposed are of the data cube's image size where such windows
// are open; the usual proposal (first cube, second image) stands where it fits or where none does.
TEST_F(NormalizationDialogTest, ProposesAFlatFieldAndDarksOfTheDataSize)
{
    struct Window {
        const char* name;
        int width, height, planes;
    };
    struct Case {
        const char* what;
        QVector<Window> windows; // in opening order; "scan" is the cube normalised
        const char* flatField;   // "": the list is empty
        const char* dataDark;
        const char* referenceDark;
    };
    // In the first case the first cube "big" and the second image "bigDark" are 6 x 5 while the
    // data is 4 x 3, so "flat" and "dark" take their place. In the third case only "big" is left
    // as flat field, so the reference dark has to be 6 x 5 while the data's dark stays 4 x 3.
    const Case cases[] = {
        {"a flat field and a dark of another size are passed over",
         {{"big", 6, 5, 3}, {"scan", 4, 3, 2}, {"flat", 4, 3, 3}, {"dark", 4, 3, 1}, {"bigDark", 6, 5, 1}},
         "flat", "dark", "dark"},
        {"the data's own window is not its proposed flat field when another fits",
         {{"scan", 4, 3, 2}, {"flat", 4, 3, 5}}, "flat", "", ""},
        {"with no other cube of the data's size the first stays; the reference dark follows it",
         {{"big", 6, 5, 3}, {"scan", 4, 3, 2}, {"dark0", 4, 3, 1}, {"dark1", 4, 3, 1}, {"bigDark", 6, 5, 1}},
         "big", "dark1", "bigDark"},
        {"fitting windows keep the usual proposal",
         {{"flat", 4, 3, 2}, {"scan", 4, 3, 2}, {"flat2", 4, 3, 2}, {"dark0", 4, 3, 1}, {"dark1", 4, 3, 1}},
         "flat", "dark1", "dark1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeAll();
        // The empty name maps to 0, the id the dialog returns for an empty list, so cases without
        // darks need no separate check.
        QMap<QString, int> ids {{"", 0}};
        for (const Window& w : c.windows)
            ids.insert(w.name, open(w.name, w.width, w.height, w.planes));
        // The third argument is the window being normalized; its image size is what the proposals
        // are measured against.
        KuiProcCubeNormalizationDialog dialog(manager, 2, ids.value("scan"));
        EXPECT_EQ(dialog.getReferenceId(), ids.value(c.flatField))
            << dialog.cB_ReferenceFlatField->currentText().toStdString();
        EXPECT_EQ(dialog.getDataDarkId(), ids.value(c.dataDark)) << dialog.cB_DataDark->currentText().toStdString();
        EXPECT_EQ(dialog.getReferenceDarkId(), ids.value(c.referenceDark))
            << dialog.cB_ReferenceDark->currentText().toStdString();
    }
}

// OK with a choice that cannot normalise the data keeps the dialog open and says which window
// to change and what it needs; a choice the normalisation takes closes it as before.
TEST_F(NormalizationDialogTest, OkNamesTheChoiceToChange)
{
    const PlaneInfo noGrating = [](int p) { return QMap<QString, QVariant> {{"Wavelength", 500.0 + 10.0 * p}}; };
    const PlaneInfo wordGrating = [](int p) {
        return QMap<QString, QVariant> {{"GratingID", "blue"}, {"Wavelength", 500.0 + 10.0 * p}};
    };
    // Only plane index 1 lacks the grating, so the message has to say "Plane 2": planes are
    // counted from 1 for the user.
    const PlaneInfo secondWithoutGrating = [](int p) {
        return p == 1 ? QMap<QString, QVariant> {{"Wavelength", 510.0}} : stepped(p);
    };
    // The second plane's other grating rejects it before its (missing) wavelength is read.
    const PlaneInfo otherGratingWithoutWavelength = [](int p) {
        return p == 1 ? QMap<QString, QVariant> {{"GratingID", 9}} : stepped(p);
    };
    const int scan = open("scan", 4, 3, 2);
    const int bare = open("bare", 4, 3, 2, noGrating);
    const int worded = open("worded", 4, 3, 2, wordGrating);
    const int flat = open("flat", 4, 3, 5);
    const int big = open("big", 6, 5, 3);
    const int holed = open("holed", 4, 3, 3, secondWithoutGrating);
    const int farGrating = open("far", 4, 3, 2, otherGratingWithoutWavelength);
    // A cube without planes is still offered as a flat field, so the dialog has to handle it as a
    // choice of its own.
    const int empty = open("void", 4, 3, 0);
    const int dark = open("dark", 4, 3, 1);
    const int bigDark = open("bigDark", 6, 5, 1);
    const QString flatFieldSize = QString("The flat field \"%1\" is 6 x 5 x 3, the data cube \"%2\" is 4 x 3 x 2: "
                                          "choose a flat field of 4 x 3 pixels (its number of planes may differ).")
                                      .arg(title(big), title(scan));
    // A dark is described by width and height alone, whereas cubes are given with their number of
    // planes.
    const QString dataDarkSize = QString("The dark of the data \"%1\" is 6 x 5, the data cube \"%2\" is 4 x 3 x 2: "
                                         "choose a dark of 4 x 3 pixels.")
                                     .arg(title(bigDark), title(scan));
    const QString keysNeeded = ": every plane of the data cube needs a numeric \"GratingID\" and \"Wavelength\", by "
                               "which the flat-field plane that divides it is chosen.";
    struct Case {
        const char* what;
        int data, flatField, dataDark, referenceDark;
        QStringList box; // the box's lines; none: accepted
    };
    // The data's dark is measured against the data cube, the reference dark against the flat
    // field. When the flat field itself is wrong, the reference dark is not reported: with "big"
    // (6 x 5) and "dark" (4 x 3) they differ, yet only the flat field is named, since replacing it
    // may settle both.
    const Case cases[] = {
        {"all of the data's size", scan, flat, dark, dark, {}},
        {"a flat field of another size", scan, big, dark, dark, {flatFieldSize}},
        {"the flat field and the data's dark of another size", scan, big, bigDark, dark,
         {flatFieldSize, dataDarkSize}},
        {"the reference dark of another size than the flat field", scan, flat, dark, bigDark,
         {QString("The dark of the reference \"%1\" is 6 x 5, the flat field \"%2\" is 4 x 3 x 5: choose a "
                  "reference dark of 4 x 3 pixels.")
              .arg(title(bigDark), title(flat))}},
        {"a flat field without images", scan, empty, dark, dark,
         {QString("The flat field \"%1\" holds no image: choose a flat field of 4 x 3 pixels, the image size of "
                  "the data cube \"%2\".")
              .arg(title(empty), title(scan))}},
        {"data planes without a grating", bare, flat, dark, dark,
         {QString("Plane 1 of the data cube \"%1\" has no \"GratingID\"").arg(title(bare)) + keysNeeded}},
        {"a grating that is not a number", worded, flat, dark, dark,
         {QString("Plane 1 of the data cube \"%1\" has a \"GratingID\" that is not a number").arg(title(worded))
          + keysNeeded}},
        {"a flat-field plane without a grating", scan, holed, dark, dark,
         {QString("Plane 2 of the flat field \"%1\" has no \"GratingID\": the flat-field plane for each data plane "
                  "is chosen by numeric \"GratingID\" and \"Wavelength\" values on the planes of both cubes.")
              .arg(title(holed))}},
        {"a flat-field plane without a wavelength that is never read", scan, farGrating, dark, dark, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KuiProcCubeNormalizationDialog dialog(manager, 2, c.data);
        // findData() gives -1 for an id that is not in the list, which would clear the selection,
        // so each case may only name windows of the fitting kind.
        dialog.cB_ReferenceFlatField->setCurrentIndex(dialog.cB_ReferenceFlatField->findData(c.flatField));
        dialog.cB_DataDark->setCurrentIndex(dialog.cB_DataDark->findData(c.dataDark));
        dialog.cB_ReferenceDark->setCurrentIndex(dialog.cB_ReferenceDark->findData(c.referenceDark));
        // A new dialog's result is already Rejected (0), so -1 marks it as untouched: it is still
        // there afterwards only if the click did not close the dialog.
        dialog.setResult(-1);
        // Drops whatever was recorded earlier, so the warnings compared below come from this
        // click.
        takeWarnings();
        dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
        if (c.box.isEmpty()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(takeWarnings().isEmpty());
        } else {
            EXPECT_EQ(dialog.result(), -1) << "the dialog stays open";
            // All mismatches arrive in one box, one per line and in a fixed order, rather than as
            // one box each.
            EXPECT_EQ(takeWarnings(), QStringList {"Cube Normalization Parameters: " + c.box.join("\n")});
            EXPECT_EQ(dialog.mismatches(), c.box);
        }
    }
}
