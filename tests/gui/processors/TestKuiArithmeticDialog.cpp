/*
 * Exercises the arithmetic dialog and the spectrum lookups behind it, without running any
 * arithmetic. The dialog tests build an image or cube form, fill its operand lists from the open
 * data windows and a fake source of graph windows, set widgets found by object name, and read the
 * outcome back through choice(). The lists are filled from what is open at that moment, so windows
 * are created before fillOperands(). The remaining tests call the static text and position
 * conversions directly, and check how a window id and curve index lead back to a spectrum.
 */
#include "ArithmeticFixture.h"

#include "gui/processors/KuiArithmeticDialog.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPoint>
#include <QRadioButton>

namespace {

using Form = KuiArithmeticDialog::Form;
using Operand = KuiArithmeticDialog::Operand;

// Texts are collected in list order, so one comparison checks content, order and number of
// entries.
QStringList entries(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The value stored behind an entry is what identifies the operand: a window id for images and
// cubes, a QPoint of window id and curve index for spectra.
QVariantList entryData(const QComboBox* combo)
{
    QVariantList data;
    for (int i = 0; i < combo->count(); ++i)
        data << combo->itemData(i);
    return data;
}

class ArithmeticDialogTest : public DataWindowTest
{
protected:
    // Uses EXPECT because ASSERT can only leave a function that returns void. A missing widget is
    // reported by its object name.
    template <typename T>
    T* child(const KuiArithmeticDialog& dialog, const char* name)
    {
        T* found = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Handed to fillOperands() directly, so the dialog tests do not need to install it as the
    // global source.
    FakeGraphWindows graphs;
};

} // namespace

TEST_F(ArithmeticDialogTest, OpensWithSubtractImageAndFloatOutputInBothForms)
{
    // The radio names are listed in the order findChildren() returns them, so the comparison below
    // also fixes the order of the buttons.
    const struct {
        Form form;
        const char* objectName;
        const char* title;
        QStringList radios;
    } cases[] = {
        {Form::Image, "ImgArithmeticDialog", "Image Arithmetic Parameters", {"rbValue", "rbImg"}},
        {Form::Cube, "CubeArithmeticDialog", "Cube Arithmetic Parameters", {"rbValue", "rbImg", "rbSpectrum", "rbCube"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objectName);
        KuiArithmeticDialog dialog(c.form, false);
        // No window is open here, so the operand lists stay empty and choice() is tested on a
        // dialog without any operand to pick.
        dialog.fillOperands(manager, graphs);
        EXPECT_EQ(dialog.objectName(), c.objectName);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(child<QComboBox>(dialog, "cbOperator")->currentText(), "Subtract");
        EXPECT_EQ(child<QGroupBox>(dialog, "groupBox")->title(), "Data");
        QStringList radios;
        for (QRadioButton* radio : dialog.findChildren<QRadioButton*>()) {
            radios << radio->objectName();
            // Dropping the two letters "rb" gives the panel's suffix: "rbImg" leads to "frameImg".
            const QString frame = "frame" + radio->objectName().mid(2);
            EXPECT_EQ(radio->isChecked(), radio->objectName() == "rbImg") << radio->objectName().toStdString();
            EXPECT_EQ(child<QFrame>(dialog, frame.toLatin1().constData())->isEnabled(), radio->isChecked());
        }
        EXPECT_EQ(radios, c.radios);
        const QComboBox* output = child<QComboBox>(dialog, "cB_OutputType");
        EXPECT_EQ(entries(output), QStringList({"16-bits unsigned integer", "32-bits integer", "32-bits floating-point",
                                                "64-bits floating-point"}));
        // Index 2 is the 32-bit floating-point entry, and choice() returns this same position as
        // the output type.
        EXPECT_EQ(output->currentIndex(), 2);
        EXPECT_TRUE(child<QLineEdit>(dialog, "leValue")->text().isEmpty());

        const KuiArithmeticDialog::Choice chosen = dialog.choice();
        EXPECT_EQ(chosen.operation, 1);
        EXPECT_EQ(chosen.outputType, 2);
        EXPECT_EQ(chosen.operand, Operand::Image);
        EXPECT_EQ(chosen.windowId, 0); // no image window open: matches no window
        EXPECT_EQ(chosen.entryText, "");
    }
}

// The flag has an effect in the cube form only: it adds a 13th operator there, while the image
// form keeps 12 whatever is asked.
TEST_F(ArithmeticDialogTest, ConcatenationIsOfferedOnlyInTheCubeFormWhenAsked)
{
    const struct {
        Form form;
        bool concatenate;
        int count;
        const char* last;
    } cases[] = {
        {Form::Cube, false, 12, "Equal (if A=B output=1, else 0)"},
        {Form::Cube, true, 13, "@Concatenate"},
        {Form::Image, false, 12, "Equal (if A=B output=1, else 0)"},
        {Form::Image, true, 12, "Equal (if A=B output=1, else 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.form) << " " << c.concatenate);
        KuiArithmeticDialog dialog(c.form, c.concatenate);
        QComboBox* operators = child<QComboBox>(dialog, "cbOperator");
        // Fatal on a mismatch, because the lines below use the expected count as an index into the
        // list.
        ASSERT_EQ(operators->count(), c.count);
        EXPECT_EQ(operators->itemText(c.count - 1), c.last);
        // Concatenation is appended at the end, so position 9 has the same meaning with and
        // without it and the earlier operation codes do not shift.
        EXPECT_EQ(operators->itemText(9), "< (if A<B output=1, else 0)");
        // The code given to the processor is the entry's position.
        operators->setCurrentIndex(c.count - 1);
        EXPECT_EQ(dialog.choice().operation, c.count - 1);
    }
}

TEST_F(ArithmeticDialogTest, EachOperandButtonEnablesOnlyItsOwnPanel)
{
    KuiArithmeticDialog dialog(Form::Cube, false);
    // "Img" comes twice: the second time the image panel must be enabled again after having been
    // disabled by the other buttons.
    const char* names[] = {"Value", "Img", "Spectrum", "Cube", "Img"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The temporary QByteArray lives until the end of the whole statement, so the pointer from
        // constData() is still valid during the lookup.
        child<QRadioButton>(dialog, ("rb" + QByteArray(name)).constData())->setChecked(true);
        for (QRadioButton* radio : dialog.findChildren<QRadioButton*>()) {
            const QString suffix = radio->objectName().mid(2);
            EXPECT_EQ(radio->isChecked(), suffix == name);
            EXPECT_EQ(dialog.findChild<QFrame*>("frame" + suffix)->isEnabled(), suffix == name);
        }
    }
}

TEST(ArithmeticDialogValues, MatchPositionsGiveTheProcessorsKeys)
{
    // Positions outside 0 to 2 fall back to "Index"; -1 is what a combo box gives when nothing is
    // selected.
    const struct {
        int position;
        const char* key;
    } cases[] = {{0, "Index"}, {1, "Wavelength"}, {2, "TimeExposure"}, {-1, "Index"}, {3, "Index"}};
    for (const auto& c : cases)
        EXPECT_EQ(KuiArithmeticDialog::matchKey(c.position), c.key) << c.position;
}

TEST(ArithmeticDialogValues, ConstantsThatAreNotNumbersAreZero)
{
    // The whole text has to be a number: "3x" gives 0 and not 3, and "1,5" gives 0 because the
    // comma is no decimal separator here. Surrounding spaces are accepted, so " 7 " gives 7.
    const struct {
        const char* text;
        double value;
    } cases[] = {{"2.5", 2.5}, {"-1e3", -1000}, {" 7 ", 7}, {"abc", 0}, {"", 0}, {"3x", 0}, {"1,5", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(KuiArithmeticDialog::constantFromText(c.text), c.value) << c.text;
}

TEST_F(ArithmeticDialogTest, OperandListsFollowTheOpenWindows)
{
    // Cubes and single-plane images are opened alternately, so the lists must sort windows by kind
    // and still keep the opening order within a kind.
    const int cubeA = manager->newCubeWindow(cube(3, 2, 4, "cubeA"));
    const int imageA = manager->newCubeWindow(cube(3, 2, 1, "imageA"));
    const int cubeB = manager->newCubeWindow(cube(3, 2, 2, "cubeB"));
    const int imageB = manager->newCubeWindow(cube(3, 2, 1, "imageB"));
    const QVector<QPointF> points {{1, 2}, {2, 3}};
    KuiGraphContainer* curves = graphs.addWindow(
        40, "Graph 040", {FakeGraphWindows::spectrum("first", points), FakeGraphWindows::spectrum("second", points),
                          FakeGraphWindows::spectrum("third", points)});
    // The info text appears in brackets after the curve's name; the two curves without one end in
    // "()".
    curves->at(1)->setInfo("x = 3");
    // A graph window without curves must add no entry to the spectrum list.
    graphs.addWindow(41, "Empty graph", {});

    KuiArithmeticDialog dialog(Form::Cube, false);
    dialog.fillOperands(manager, graphs);

    // Expected texts come from the windows themselves, so the test does not depend on how a
    // display title is composed.
    auto titles = [this](std::initializer_list<int> ids) {
        QStringList texts;
        for (int id : ids)
            texts << manager->mdiChildById(id)->displayTitle();
        return texts;
    };
    const QComboBox* images = child<QComboBox>(dialog, "cB_ImgB");
    EXPECT_EQ(entries(images), titles({imageA, imageB}));
    EXPECT_EQ(entryData(images), QVariantList({imageA, imageB}));
    const QComboBox* cubes = child<QComboBox>(dialog, "cB_CubeB");
    EXPECT_EQ(entries(cubes), titles({cubeA, cubeB}));
    EXPECT_EQ(entryData(cubes), QVariantList({cubeA, cubeB}));
    const QComboBox* spectra = child<QComboBox>(dialog, "cB_Spectrum");
    EXPECT_EQ(entries(spectra), QStringList({"Graph 040: first ()", "Graph 040: second (x = 3)", "Graph 040: third ()"}));
    // x holds the window id and y the curve index: QPoint(40, 1) is the second curve of window 40.
    EXPECT_EQ(entryData(spectra), QVariantList({QPoint(40, 0), QPoint(40, 1), QPoint(40, 2)}));
    EXPECT_EQ(entries(child<QComboBox>(dialog, "cB_ZAxis")), QStringList({"Index", "Wavelengths", "Exposure time"}));

    // The image form lists image windows only.
    KuiArithmeticDialog imageDialog(Form::Image, true);
    imageDialog.fillOperands(manager, graphs);
    EXPECT_EQ(entryData(child<QComboBox>(imageDialog, "cB_ImgB")), QVariantList({imageA, imageB}));
    // Calls findChild() directly, since child() would count the expected absence as a failure.
    EXPECT_EQ(imageDialog.findChild<QComboBox*>("cB_CubeB"), nullptr);
    EXPECT_EQ(imageDialog.findChild<QComboBox*>("cB_Spectrum"), nullptr);
}

// Every operand widget is given a value first and then only the radio button changes. Fields that
// do not belong to the chosen operand must stay at 0 or empty, which shows that the settings of
// the other panels do not leak into the result.
TEST_F(ArithmeticDialogTest, ChoiceReadsTheSelectedOperandOnly)
{
    const int cubeA = manager->newCubeWindow(cube(3, 2, 4, "cubeA"));
    const int imageA = manager->newCubeWindow(cube(3, 2, 1, "imageA"));
    const int cubeB = manager->newCubeWindow(cube(3, 2, 2, "cubeB"));
    graphs.addWindow(12, "G", {FakeGraphWindows::spectrum("s0", {{0, 1}}), FakeGraphWindows::spectrum("s1", {{0, 1}})});

    KuiArithmeticDialog dialog(Form::Cube, false);
    dialog.fillOperands(manager, graphs);
    child<QLineEdit>(dialog, "leValue")->setText("4.25");
    child<QComboBox>(dialog, "cB_ImgB")->setCurrentIndex(0);
    child<QComboBox>(dialog, "cB_Spectrum")->setCurrentIndex(1);
    // Position 1 is cubeB, the second cube opened.
    child<QComboBox>(dialog, "cB_CubeB")->setCurrentIndex(1);
    child<QComboBox>(dialog, "cB_ZAxis")->setCurrentIndex(2);
    child<QComboBox>(dialog, "cB_OutputType")->setCurrentIndex(0);
    child<QComboBox>(dialog, "cbOperator")->setCurrentIndex(3);

    // The match position is set to 2, yet the image operand reports "Index"; the cube operand
    // alone takes the selected key, "TimeExposure". For a spectrum the stored QPoint(12, 1) is
    // split into window 12 and curve 1.
    const struct {
        const char* radio;
        Operand operand;
        double constant;
        int windowId;
        int curveIndex;
        QString key;
        QString entry;
    } cases[] = {
        {"rbValue", Operand::Constant, 4.25, 0, 0, "", ""},
        {"rbImg", Operand::Image, 0, imageA, 0, "Index", manager->mdiChildById(imageA)->displayTitle()},
        {"rbSpectrum", Operand::Spectrum, 0, 12, 1, "", "G: s1 ()"},
        {"rbCube", Operand::Cube, 0, cubeB, 0, "TimeExposure", manager->mdiChildById(cubeB)->displayTitle()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio);
        child<QRadioButton>(dialog, c.radio)->setChecked(true);
        const KuiArithmeticDialog::Choice chosen = dialog.choice();
        EXPECT_EQ(chosen.operation, 3);
        EXPECT_EQ(chosen.outputType, 0);
        EXPECT_EQ(chosen.operand, c.operand);
        EXPECT_EQ(chosen.constant, c.constant);
        EXPECT_EQ(chosen.windowId, c.windowId);
        EXPECT_EQ(chosen.curveIndex, c.curveIndex);
        EXPECT_EQ(chosen.key, c.key);
        EXPECT_EQ(chosen.entryText, c.entry);
    }
    // The id is not needed; the window exists so that cubeB is not the first entry of its list.
    Q_UNUSED(cubeA);
}

// source() is shared by the whole process and install() changes what it returns, so this test
// needs to run while no fake is installed.
TEST(SpectrumOperands, BuiltInSourceListsNoGraphWindows)
{
    KuiDataMgr manager;
    EXPECT_TRUE(KuiGraphWindowSource::source().windows(&manager).isEmpty());
    EXPECT_TRUE(spectrumOperands(KuiGraphWindowSource::source(), &manager).isEmpty());
    KcSpectrumCPtr out;
    EXPECT_EQ(spectrumOperand(KuiGraphWindowSource::source(), &manager, 1, 0, &out), -1);
}

TEST(SpectrumOperands, LookupByWindowAndCurve)
{
    FakeGraphWindows graphs;
    const KcSpectrumCPtr first = FakeGraphWindows::spectrum("a", {{400, 1}});
    const KcSpectrumCPtr third = FakeGraphWindows::spectrum("c", {{500, 2}});
    // The empty pointer in the middle keeps its place, so the third curve has index 2 and not 1.
    graphs.addWindow(7, "G7", {first, KcSpectrumCPtr(), third});
    graphs.install();
    // Compares addresses: the global accessor must hand out the installed object itself.
    EXPECT_EQ(&KuiGraphWindowSource::source(), &graphs);

    // The result is 0 when the curve exists, -1 when the window is unknown and -2 when the window
    // has no curve at that index. Window 7 has curves 0 to 2, so 3 and -1 both give -2. Curve 1
    // gives 0 with a null spectrum, so a caller must check the pointer as well as the result.
    const struct {
        int window;
        int curve;
        int result;
        KcSpectrumCPtr spectrum;
    } cases[] = {
        {7, 0, 0, first}, {7, 2, 0, third}, {7, 1, 0, KcSpectrumCPtr()}, {7, 3, -2, KcSpectrumCPtr()},
        {7, 5, -2, KcSpectrumCPtr()}, {7, -1, -2, KcSpectrumCPtr()}, {8, 0, -1, KcSpectrumCPtr()},
        {0, 0, -1, KcSpectrumCPtr()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window << "," << c.curve);
        // Starts null in each case, so the comparison also shows that a failed lookup leaves no
        // spectrum behind.
        KcSpectrumCPtr out;
        EXPECT_EQ(spectrumOperand(KuiGraphWindowSource::source(), nullptr, c.window, c.curve, &out), c.result);
        EXPECT_EQ(out, c.spectrum);
    }
    // A curve without a spectrum is still listed, by its window alone.
    const QList<KuiSpectrumOperand> listed = spectrumOperands(graphs, nullptr);
    ASSERT_EQ(listed.size(), 3);
    // The two spaces stand around an empty curve name, which a null spectrum cannot supply.
    EXPECT_EQ(listed.at(1).text, "G7:  ()");
    EXPECT_EQ(listed.at(2).curveIndex, 2);
}
