/*
 * Checks the widgets that choose how a curve is drawn: boxes for pen style and symbol, a colour
 * button, and the dialog that takes and returns a whole t_GraphDataStyle. Values are set through
 * the setters and read back, which shows how values that are not offered fall to the nearest entry
 * or a default. Signal spies then tell silent setters from changes that must be reported.
 */
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/KuiColorButton.h"
#include "gui/data-viewer/KuiGraphStyleDialog.h"
#include "gui/data-viewer/KuiPenStyleComboBox.h"
#include "gui/data-viewer/KuiSymbolComboBox.h"

#include <qwt_symbol.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

TEST(GraphStyleWidgets, PenAndSymbolBoxesMapStylesToEntries)
{
    KuiPenStyleComboBox pens;
    KuiSymbolComboBox symbols;
    ASSERT_EQ(pens.count(), 6);
    ASSERT_EQ(symbols.count(), 6);
    // The first six Qt pen styles have the values 0 to 5, so entry and style number agree here,
    // unlike in the symbol table below.
    const struct {
        int pen;
        int penIndex;
        int penRead;
    } penCases[] = {
        {Qt::NoPen, 0, Qt::NoPen},           {Qt::SolidLine, 1, Qt::SolidLine},
        {Qt::DashLine, 2, Qt::DashLine},     {Qt::DotLine, 3, Qt::DotLine},
        {Qt::DashDotLine, 4, Qt::DashDotLine}, {Qt::DashDotDotLine, 5, Qt::DashDotDotLine},
        {Qt::CustomDashLine, 1, Qt::SolidLine}, // not offered: solid line
    };
    for (const auto& c : penCases) {
        pens.setPenStyle(c.pen);
        EXPECT_EQ(pens.currentIndex(), c.penIndex) << c.pen;
        EXPECT_EQ(pens.penStyle(), c.penRead) << c.pen;
    }
    // Entry numbers are not QwtSymbol values: NoSymbol is -1 at entry 0 and Ellipse is 0 at entry
    // 1, so the box has to translate both ways.
    const struct {
        int symbol;
        int index;
        int read;
    } symbolCases[] = {
        {QwtSymbol::NoSymbol, 0, QwtSymbol::NoSymbol}, {QwtSymbol::Ellipse, 1, QwtSymbol::Ellipse},
        {QwtSymbol::Rect, 2, QwtSymbol::Rect},         {QwtSymbol::Cross, 3, QwtSymbol::Cross},
        {QwtSymbol::XCross, 4, QwtSymbol::XCross},     {QwtSymbol::Star1, 5, QwtSymbol::Star1},
        {QwtSymbol::Triangle, 0, QwtSymbol::NoSymbol}, // not offered: no symbol
    };
    for (const auto& c : symbolCases) {
        symbols.setSymbol(c.symbol);
        EXPECT_EQ(symbols.currentIndex(), c.index) << c.symbol;
        EXPECT_EQ(symbols.symbol(), c.read) << c.symbol;
    }
    // No entry selected at all reads as 0.
    symbols.setCurrentIndex(-1);
    // In Qwt 0 is the value of Ellipse, not of NoSymbol, so a cleared box does not read as "no
    // symbol".
    EXPECT_EQ(symbols.symbol(), 0);
}

TEST(GraphStyleWidgets, ColorButtonShowsItsColourAndReportsOnlyChoices)
{
    KuiColorButton button;
    EXPECT_EQ(button.color(), QColor(Qt::black));
    QSignalSpy changed(&button, &KuiColorButton::sigColorChanged);
    button.setColor(QColor(0, 0, 255));
    EXPECT_EQ(button.color(), QColor(0, 0, 255));
    // setColor is silent, so loading a stored colour into the button does not look like a choice
    // by the user.
    EXPECT_EQ(changed.count(), 0);
    const QImage swatch = button.icon().pixmap(28, 16).toImage();
    // A point well inside the icon has the fill colour, while the corner belongs to the frame.
    EXPECT_EQ(swatch.pixelColor(10, 8), QColor(0, 0, 255));
    EXPECT_EQ(swatch.pixelColor(0, 0), QColor(Qt::black)); // the frame
}

TEST(GraphStyleWidgets, StyleDialogRoundTrip)
{
    struct Case {
        const char* name;
        QSize given;
        int sizeIndex;
        QSize read;
    };
    // Three sizes are offered, 5, 7 and 9, and they are square. The width alone picks the entry,
    // so 9 by 4 selects the third and reads back as 9 by 9.
    const Case cases[] = {
        {"small", QSize(5, 5), 0, QSize(5, 5)},
        {"regular", QSize(7, 7), 1, QSize(7, 7)},
        {"odd size reads as regular", QSize(6, 6), 1, QSize(7, 7)},
        {"big by its width", QSize(9, 4), 2, QSize(9, 9)},
    };
    for (const Case& c : cases) {
        KuiGraphStyleDialog dialog;
        t_GraphDataStyle style;
        style.penWidth = 4;
        style.color = QColor(170, 85, 0);
        style.penStyle = Qt::DashDotLine;
        style.symbolStyle = QwtSymbol::XCross;
        style.symbolSize = c.given;
        style.symbolColor = QColor(0, 128, 128);
        dialog.setStyle(style);
        EXPECT_EQ(dialog.symbolSizeBox()->currentIndex(), c.sizeIndex) << c.name;
        // Copies the style and replaces the symbol size alone, so every other field must come back
        // exactly as given.
        t_GraphDataStyle expected = style;
        expected.symbolSize = c.read;
        EXPECT_EQ(dialog.style(), expected) << c.name;
    }
    KuiGraphStyleDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(237, 146));
}

TEST(GraphStyleWidgets, StyleDialogReportsEveryChange)
{
    KuiGraphStyleDialog dialog;
    // Set before the spy is attached, so the counts below start at 0 and rise by one per change.
    dialog.setStyle(t_GraphDataStyle());
    QSignalSpy changed(&dialog, &KuiGraphStyleDialog::sigStyleChanged);
    dialog.widthBox()->setValue(5);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).value<t_GraphDataStyle>().penWidth, 5);
    dialog.symbolBox()->setCurrentIndex(2);
    ASSERT_EQ(changed.count(), 2);
    // Entry 2 is reported as the Qwt value of Rect, which is 1, not as the entry number.
    EXPECT_EQ(changed.last().at(0).value<t_GraphDataStyle>().symbolStyle, int(QwtSymbol::Rect));
    dialog.symbolSizeBox()->setCurrentIndex(2);
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.last().at(0).value<t_GraphDataStyle>().symbolSize, QSize(9, 9));
    // Typing in the width box reports each value and once more when editing ends.
    dialog.show();
    dialog.widthBox()->setFocus();
    // With the old 5 selected, the typed 8 replaces it instead of being added to it.
    dialog.widthBox()->selectAll();
    QTest::keyClicks(dialog.widthBox(), "8");
    EXPECT_EQ(changed.count(), 4);
    // Emitted by hand with the value still 8, so the fifth report repeats the fourth.
    emit dialog.widthBox()->editingFinished();
    EXPECT_EQ(changed.count(), 5);
    EXPECT_EQ(changed.last().at(0).value<t_GraphDataStyle>().penWidth, 8);
}
