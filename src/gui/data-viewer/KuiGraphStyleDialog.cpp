/*
 * Builds the widgets for a curve's line and symbol and converts between them and a
 * t_GraphDataStyle. The caller fills the widgets with setStyle(); after that a change in one of
 * them runs slotStyleChanged(), which reads them all back through style() and emits the complete
 * style. The dialog keeps no copy of the style: the widgets are the state, so a value they cannot
 * show is replaced by one they can.
 */
#include "KuiGraphStyleDialog.h"

#include "KuiColorButton.h"
#include "KuiPenStyleComboBox.h"
#include "KuiSymbolComboBox.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

// The fields start as children of the dialog; addRow() then moves them into the group boxes, and
// Qt's parent ownership deletes them.
KuiGraphStyleDialog::KuiGraphStyleDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , penWidth(new QSpinBox(this))
    , lineColor(new KuiColorButton(this))
    , penStyle(new KuiPenStyleComboBox(this))
    , symbolSize(new QComboBox(this))
    , symbolColor(new KuiColorButton(this))
    , symbol(new KuiSymbolComboBox(this))
{
    setFixedSize(237, 146);

    // The range also limits what setStyle() can show: a pen width of 0 becomes 1 and is read back
    // as 1.
    penWidth->setRange(1, 10);
    for (QWidget* field : {static_cast<QWidget*>(penWidth), static_cast<QWidget*>(lineColor),
                           static_cast<QWidget*>(penStyle), static_cast<QWidget*>(symbolColor),
                           static_cast<QWidget*>(symbol)})
        field->setMaximumWidth(55);
    // The order of the items counts, since setStyle() and style() translate index 0, 1 and 2 to 5,
    // 7 and 9 pixels. Filling the box makes index 0 current and emits currentIndexChanged, which
    // goes unheard because the signals are connected further down.
    symbolSize->addItems({QStringLiteral("Small"), QStringLiteral("Reg."), QStringLiteral("Big")});

    auto* lineBox = new QGroupBox(QStringLiteral("Line"), this);
    auto* lineForm = new QFormLayout(lineBox);
    lineForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    lineForm->addRow(new QLabel(QStringLiteral("Size"), lineBox), penWidth);
    lineForm->addRow(new QLabel(QStringLiteral("Color"), lineBox), lineColor);
    lineForm->addRow(new QLabel(QStringLiteral("Style"), lineBox), penStyle);

    auto* symbolGroup = new QGroupBox(QStringLiteral("Symbol"), this);
    auto* symbolForm = new QFormLayout(symbolGroup);
    symbolForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    symbolForm->addRow(new QLabel(QStringLiteral("Size"), symbolGroup), symbolSize);
    symbolForm->addRow(new QLabel(QStringLiteral("Color"), symbolGroup), symbolColor);
    symbolForm->addRow(new QLabel(QStringLiteral("Style"), symbolGroup), symbol);

    auto* done = new QPushButton(QStringLiteral("Done"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(lineBox, 0, 0);
    grid->addWidget(symbolGroup, 0, 1);
    grid->addWidget(done, 1, 0, 1, 2);

    // editingFinished also fires on Return or loss of focus without a new value, so receivers must
    // accept the same style more than once.
    connect(penWidth, &QSpinBox::editingFinished, this, &KuiGraphStyleDialog::slotStyleChanged);
    connect(penWidth, qOverload<int>(&QSpinBox::valueChanged), this, &KuiGraphStyleDialog::slotStyleChanged);
    connect(lineColor, &KuiColorButton::sigColorChanged, this, &KuiGraphStyleDialog::slotStyleChanged);
    connect(penStyle, qOverload<int>(&QComboBox::currentIndexChanged), this, &KuiGraphStyleDialog::slotStyleChanged);
    connect(symbolSize, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &KuiGraphStyleDialog::slotStyleChanged);
    connect(symbolColor, &KuiColorButton::sigColorChanged, this, &KuiGraphStyleDialog::slotStyleChanged);
    connect(symbol, qOverload<int>(&QComboBox::currentIndexChanged), this, &KuiGraphStyleDialog::slotStyleChanged);
    // Closing has nothing left to apply, because the changes were reported as they were made.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}

// The widgets are set one after the other, so a receiver that is already connected would get mixed
// styles, such as the new pen width with the old colour.
void KuiGraphStyleDialog::setStyle(const t_GraphDataStyle& style)
{
    penWidth->setValue(style.penWidth);
    lineColor->setColor(style.color);
    penStyle->setPenStyle(style.penStyle);
    symbol->setSymbol(style.symbolStyle);
    const int width = style.symbolSize.width();
    // Only the width is looked at, and whatever is neither 5 nor 9 shows as "Reg.": a 6 pixel
    // symbol comes back from style() as 7 by 7.
    symbolSize->setCurrentIndex(width == 5 ? 0 : width == 9 ? 2 : 1);
    symbolColor->setColor(style.symbolColor);
}

t_GraphDataStyle KuiGraphStyleDialog::style() const
{
    t_GraphDataStyle result;
    result.penWidth = penWidth->value();
    result.color = lineColor->color();
    result.penStyle = penStyle->penStyle();
    result.symbolStyle = symbol->symbol();
    const int index = symbolSize->currentIndex();
    const int side = index == 0 ? 5 : index == 2 ? 9 : 7;
    result.symbolSize = QSize(side, side);
    result.symbolColor = symbolColor->color();
    return result;
}

void KuiGraphStyleDialog::slotStyleChanged()
{
    emit sigStyleChanged(style());
}
