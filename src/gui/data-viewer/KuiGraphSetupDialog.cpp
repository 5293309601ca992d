/*
 * Builds the graph setup dialog from widgets at fixed places and turns the user's edits into
 * signals. setupUi creates the widgets with the helpers of the unnamed namespace and has to run
 * first in the constructor, since the connections and setters use its pointers. The setters fill
 * the fields from outside; in the other direction a finished edit or a toggled button sends the
 * whole rule of its axis in one signal. Arrays about an axis hold minimum, maximum and step at
 * index 0, 1 and 2, and that order must agree everywhere.
 */
#include "KuiGraphSetupDialog.h"

#include <QDoubleValidator>
#include <QFontDialog>

namespace {

// The font comes in by value, so the caller's keeps its weight, and family and size pass through
// unchanged.
QFont weighted(QFont font, int weight)
{
    font.setWeight(weight);
    return font;
}

QGroupBox* makeGroup(QDialog* dialog, const QString& title, const QRect& geometry)
{
    auto* group = new QGroupBox(dialog);
    group->setGeometry(geometry);
    group->setFlat(true);
    group->setCheckable(false);
    group->setFont(weighted(group->font(), 75));
    group->setTitle(title);
    return group;
}

// W needs a constructor taking a parent and a setText, even where text is left empty. The parent
// owns the widget, so the returned pointer must not be deleted by the caller.
template <typename W>
W* makeChild(QWidget* parent, const QString& name, const QRect& geometry, const QString& text = QString())
{
    auto* widget = new W(parent);
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    // Children inherit the font of their group box, which makeGroup made bold, so the weight is
    // set back to normal here.
    widget->setFont(weighted(widget->font(), 50));
    if (!text.isEmpty())
        widget->setText(text);
    return widget;
}

QRadioButton* makeRadio(QWidget* parent, const QString& name, int x, int y, const QString& text)
{
    auto* button = makeChild<QRadioButton>(parent, name, QRect(x, y, 56, 20), text);
    button->setMinimumWidth(56);
    button->setMaximumWidth(56);
    return button;
}

// One axis box: title, then minimum, maximum and step rows of "Auto", "Fixed" and a value.
struct AxisWidgets
{
    QLabel* titleLabel;
    QLineEdit* title;
    QLabel* labels[3];
    QRadioButton* autoButtons[3];
    QRadioButton* fixButtons[3];
    QLineEdit* values[3];
    QButtonGroup* groups[3];
};

// labelNames needs four entries: the title label's name, then those of the minimum, maximum and
// step labels. The other object names are put together from the axis: X and row 0 give
// rB_XMinAuto, rB_XMinFix, le_XAxisMinimum and bG_XAxisMinimum. The rows lie at y 46, 70 and 94.
AxisWidgets makeAxis(QGroupBox* box, QDialog* dialog, const QString& axis, const QStringList& labelNames)
{
    AxisWidgets w{};
    w.titleLabel = makeChild<QLabel>(box, labelNames.at(0), QRect(14, 21, 24, 20), QStringLiteral("Title:"));
    w.title = makeChild<QLineEdit>(box, QStringLiteral("lE_%1AxisTitle").arg(axis), QRect(46, 21, 201, 20));
    const QStringList rowTexts = {QStringLiteral("Minimum:"), QStringLiteral("Maximum:"), QStringLiteral("Step:")};
    const QStringList rowNames = {QStringLiteral("Min"), QStringLiteral("Max"), QStringLiteral("Step")};
    const QStringList valueNames = {QStringLiteral("Minimum"), QStringLiteral("Maximum"), QStringLiteral("Step")};
    for (int i = 0; i < 3; ++i) {
        const int y = 46 + 24 * i;
        w.labels[i] = makeChild<QLabel>(box, labelNames.at(i + 1), QRect(14, y, 50, 20), rowTexts.at(i));
        w.autoButtons[i] = makeRadio(box, QStringLiteral("rB_%1%2Auto").arg(axis, rowNames.at(i)), 76, y,
                                     QStringLiteral("Auto"));
        w.fixButtons[i] = makeRadio(box, QStringLiteral("rB_%1%2Fix").arg(axis, rowNames.at(i)), 137, y,
                                    QStringLiteral("Fixed"));
        w.values[i] = makeChild<QLineEdit>(box, QStringLiteral("le_%1Axis%2").arg(axis, valueNames.at(i)),
                                           QRect(192, y, 55, 20));
        // Disabled by hand to match the checked Auto button, because the connection that ties the
        // two together is made only further down.
        w.values[i]->setEnabled(false);
        w.autoButtons[i]->setChecked(true);
        // All six radio buttons of an axis share one parent and would by default exclude each
        // other; a group per row lets each row have its own choice.
        w.groups[i] = new QButtonGroup(dialog);
        w.groups[i]->setObjectName(QStringLiteral("bG_%1Axis%2").arg(axis, valueNames.at(i)));
        w.groups[i]->setExclusive(true);
        w.groups[i]->addButton(w.autoButtons[i]);
        w.groups[i]->addButton(w.fixButtons[i]);
        // Choosing Fixed makes the group uncheck Auto, whose toggled(false) then enables the
        // field; choosing Auto disables it again.
        QObject::connect(w.autoButtons[i], &QRadioButton::toggled, w.values[i], &QWidget::setDisabled);
    }
    return w;
}

QPushButton* makeFontButton(QWidget* parent, const QString& name, int x, int y)
{
    auto* button = makeChild<QPushButton>(parent, name, QRect(x, y, 20, 20), QStringLiteral("..."));
    button->setFixedSize(20, 20);
    button->setEnabled(false);
    return button;
}

QLineEdit* makeFontField(QWidget* parent, const QString& name, int y)
{
    auto* field = makeChild<QLineEdit>(parent, name, QRect(46, y, 179, 20));
    field->setReadOnly(true);
    field->setEnabled(false);
    return field;
}

// Marks a field gold while it is enabled and does not hold a complete number.
void markIncomplete(QLineEdit* field)
{
    // Without a range set, any complete number is accepted: 1e5 passes, while 1e or a lone minus
    // sign counts as unfinished and turns the field gold. Setting an empty style sheet takes the
    // gold away.
    QDoubleValidator validator;
    QString text = field->text();
    int pos = 0;
    const bool incomplete = validator.validate(text, pos) != QValidator::Acceptable;
    field->setStyleSheet(incomplete && field->isEnabled() ? QStringLiteral("background-color: gold") : QString());
}

} // namespace

void Ui::GraphSetupDialog::setupUi(QDialog* dialog)
{
    // A name given by the caller is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("GraphSetupDialog"));
    // The widgets have absolute positions and no layout, so the size is fixed to fit them; moving
    // or adding a row means adjusting the geometry below it by hand.
    dialog->setFixedSize(271, 437);
    dialog->setWindowTitle(QStringLiteral("Graphic Setup"));

    groupBox_4 = makeGroup(dialog, QStringLiteral("Graphic"), QRect(10, 10, 251, 71));
    groupBox_4->setObjectName(QStringLiteral("groupBox_4"));
    label_28 = makeChild<QLabel>(groupBox_4, QStringLiteral("label_28"), QRect(14, 21, 24, 20), QStringLiteral("Title:"));
    lE_GraphTitle = makeChild<QLineEdit>(groupBox_4, QStringLiteral("lE_GraphTitle"), QRect(46, 21, 201, 20));
    label_27 = makeChild<QLabel>(groupBox_4, QStringLiteral("label_27"), QRect(14, 45, 26, 20), QStringLiteral("Font:"));
    label_27->setEnabled(false);
    lE_GraphTitleFont = makeFontField(groupBox_4, QStringLiteral("lE_GraphTitleFont"), 45);
    pB_GraphTitleFont = makeFontButton(groupBox_4, QStringLiteral("pB_GraphTitleFont"), 228, 45);

    groupBox_8 = makeGroup(dialog, QStringLiteral("Axis Titles"), QRect(10, 90, 251, 51));
    groupBox_8->setObjectName(QStringLiteral("groupBox_8"));
    label_34 = makeChild<QLabel>(groupBox_8, QStringLiteral("label_34"), QRect(14, 21, 26, 20), QStringLiteral("Font:"));
    label_34->setEnabled(false);
    lE_AxisTitleFont = makeFontField(groupBox_8, QStringLiteral("lE_AxisTitleFont"), 21);
    pB_AxisTitleFont = makeFontButton(groupBox_8, QStringLiteral("pB_AxisTitleFont"), 228, 21);

    groupBox_5 = makeGroup(dialog, QStringLiteral("X-Axis"), QRect(10, 140, 251, 121));
    groupBox_5->setObjectName(QStringLiteral("groupBox_5"));
    // The place in the list decides a label's role, not its number: label_20 belongs to the title
    // and label_19 to the minimum.
    const AxisWidgets x = makeAxis(groupBox_5, dialog, QStringLiteral("X"),
                                   {QStringLiteral("label_20"), QStringLiteral("label_19"),
                                    QStringLiteral("label_21"), QStringLiteral("label_22")});
    // The bundle ends with this function, so its pointers are copied to the members that the rest
    // of the dialog uses.
    label_20 = x.titleLabel;
    lE_XAxisTitle = x.title;
    label_19 = x.labels[0];
    label_21 = x.labels[1];
    label_22 = x.labels[2];
    rB_XMinAuto = x.autoButtons[0];
    rB_XMaxAuto = x.autoButtons[1];
    rB_XStepAuto = x.autoButtons[2];
    rB_XMinFix = x.fixButtons[0];
    rB_XMaxFix = x.fixButtons[1];
    rB_XStepFix = x.fixButtons[2];
    le_XAxisMinimum = x.values[0];
    le_XAxisMaximum = x.values[1];
    le_XAxisStep = x.values[2];
    bG_XAxisMinimum = x.groups[0];
    bG_XAxisMaximum = x.groups[1];
    bG_XAxisStep = x.groups[2];

    groupBox_7 = makeGroup(dialog, QStringLiteral("Y-Axis"), QRect(10, 260, 251, 121));
    groupBox_7->setObjectName(QStringLiteral("groupBox_7"));
    const AxisWidgets y = makeAxis(groupBox_7, dialog, QStringLiteral("Y"),
                                   {QStringLiteral("label_30"), QStringLiteral("label_29"),
                                    QStringLiteral("label_31"), QStringLiteral("label_32")});
    label_30 = y.titleLabel;
    lE_YAxisTitle = y.title;
    label_29 = y.labels[0];
    label_31 = y.labels[1];
    label_32 = y.labels[2];
    rB_YMinAuto = y.autoButtons[0];
    rB_YMaxAuto = y.autoButtons[1];
    rB_YStepAuto = y.autoButtons[2];
    rB_YMinFix = y.fixButtons[0];
    rB_YMaxFix = y.fixButtons[1];
    rB_YStepFix = y.fixButtons[2];
    le_YAxisMinimum = y.values[0];
    le_YAxisMaximum = y.values[1];
    le_YAxisStep = y.values[2];
    bG_YAxisMinimum = y.groups[0];
    bG_YAxisMaximum = y.groups[1];
    bG_YAxisStep = y.groups[2];

    line = new QFrame(dialog);
    line->setObjectName(QStringLiteral("line"));
    line->setGeometry(QRect(10, 380, 251, 16));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    pB_Close = new QPushButton(QStringLiteral("Close"), dialog);
    pB_Close->setObjectName(QStringLiteral("pB_Close"));
    pB_Close->setGeometry(QRect(190, 400, 75, 23));

    QWidget* order[] = {lE_GraphTitle, lE_GraphTitleFont, pB_GraphTitleFont, lE_AxisTitleFont, pB_AxisTitleFont,
                        lE_XAxisTitle, rB_XMinAuto, rB_XMinFix, le_XAxisMinimum, rB_XMaxAuto, rB_XMaxFix,
                        le_XAxisMaximum, rB_XStepAuto, rB_XStepFix, le_XAxisStep, lE_YAxisTitle, rB_YMinAuto,
                        rB_YMinFix, le_YAxisMinimum, rB_YMaxAuto, rB_YMaxFix, le_YAxisMaximum, rB_YStepAuto,
                        rB_YStepFix, le_YAxisStep, pB_Close};
    // setTabOrder links two widgets at a time, so the chain is built from neighbours, front to
    // back: 26 entries give 25 links.
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    // Edits are signalled as they are made, so closing has nothing left to apply.
    QObject::connect(pB_Close, &QPushButton::clicked, dialog, &QDialog::accept);
}

KuiGraphSetupDialog::KuiGraphSetupDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setupUi(this);
    // With a validator a line edit refuses characters that cannot be part of a number and emits
    // editingFinished only for a complete one. The field owns its validator.
    for (QLineEdit* field : {le_XAxisMinimum, le_XAxisMaximum, le_XAxisStep, le_YAxisMinimum, le_YAxisMaximum,
                             le_YAxisStep})
        field->setValidator(new QDoubleValidator(field));

    // textEdited fires for the user's typing but not for setText, so the title setters do not echo
    // back as signals.
    connect(lE_GraphTitle, &QLineEdit::textEdited, this, &KuiGraphSetupDialog::sigGraphTitleChanged);
    connect(lE_XAxisTitle, &QLineEdit::textEdited, this, &KuiGraphSetupDialog::sigXAxisTitleChanged);
    connect(lE_YAxisTitle, &QLineEdit::textEdited, this, &KuiGraphSetupDialog::sigYAxisTitleChanged);
    // Each change between Auto and Fixed toggles the Auto button, so connecting the Auto buttons
    // is enough; with the Fixed ones too, the rule would be sent twice.
    for (QRadioButton* button : {rB_XMinAuto, rB_XMaxAuto, rB_XStepAuto})
        connect(button, &QRadioButton::toggled, this, &KuiGraphSetupDialog::slotXScaleValidate);
    for (QLineEdit* field : {le_XAxisMinimum, le_XAxisMaximum, le_XAxisStep}) {
        connect(field, &QLineEdit::editingFinished, this, &KuiGraphSetupDialog::slotXScaleValidate);
        // Unlike textEdited, textChanged also fires for setText, so values put in by showRule
        // update the gold mark as well.
        connect(field, &QLineEdit::textChanged, this, &KuiGraphSetupDialog::slotXScaleChanged);
    }
    for (QRadioButton* button : {rB_YMinAuto, rB_YMaxAuto, rB_YStepAuto})
        connect(button, &QRadioButton::toggled, this, &KuiGraphSetupDialog::slotYScaleValidate);
    for (QLineEdit* field : {le_YAxisMinimum, le_YAxisMaximum, le_YAxisStep}) {
        connect(field, &QLineEdit::editingFinished, this, &KuiGraphSetupDialog::slotYScaleValidate);
        connect(field, &QLineEdit::textChanged, this, &KuiGraphSetupDialog::slotYScaleChanged);
    }
    connect(pB_GraphTitleFont, &QPushButton::clicked, this, &KuiGraphSetupDialog::slotGraphTitleFont);
    connect(pB_AxisTitleFont, &QPushButton::clicked, this, &KuiGraphSetupDialog::slotAxisTitleFont);
}

void KuiGraphSetupDialog::setGraphTitle(const QString& title)
{
    lE_GraphTitle->setText(title);
}

void KuiGraphSetupDialog::setXAxisTitle(const QString& title)
{
    lE_XAxisTitle->setText(title);
}

void KuiGraphSetupDialog::setYAxisTitle(const QString& title)
{
    lE_YAxisTitle->setText(title);
}

void KuiGraphSetupDialog::setGraphTitleFont(const QFont& font)
{
    // Kept whole because the field shows only the family; the font dialog starts from it.
    graphTitleFont = font;
    lE_GraphTitleFont->setText(font.family());
}

void KuiGraphSetupDialog::setAxisTitleFont(const QFont& font)
{
    axisTitleFont = font;
    lE_AxisTitleFont->setText(font.family());
}

// Gives both axes the same shape, so that showRule and the slots can work by index. The lists must
// stay in the order fixed buttons, automatic buttons, values.
KuiGraphSetupDialog::AxisFields KuiGraphSetupDialog::axisFields(bool yAxis) const
{
    if (yAxis)
        return {{rB_YMinFix, rB_YMaxFix, rB_YStepFix}, {rB_YMinAuto, rB_YMaxAuto, rB_YStepAuto},
                {le_YAxisMinimum, le_YAxisMaximum, le_YAxisStep}};
    return {{rB_XMinFix, rB_XMaxFix, rB_XStepFix}, {rB_XMinAuto, rB_XMaxAuto, rB_XStepAuto},
            {le_XAxisMinimum, le_XAxisMaximum, le_XAxisStep}};
}

// Checking one button of a row unchecks the other through their group, so only the wanted one is
// set, and this also enables or disables the value field.
void KuiGraphSetupDialog::showRule(bool yAxis, const bool fixed[3], const double values[3])
{
    const AxisFields axis = axisFields(yAxis);
    for (int i = 0; i < 3; ++i) {
        (fixed[i] ? axis.fixed[i] : axis.automatic[i])->setChecked(true);
        // Six significant digits are shown: 1234567 becomes 1.23457e+06. The slots read this text
        // back, not the original number.
        axis.values[i]->setText(QString::number(values[i], 'g', 6));
    }
}

// The value of an automatic entry is shown too, in its disabled field.
void KuiGraphSetupDialog::setXAxisRule(bool minFixed, double min, bool maxFixed, double max, bool stepFixed,
                                       double step)
{
    const bool fixed[3] = {minFixed, maxFixed, stepFixed};
    const double values[3] = {min, max, step};
    showRule(false, fixed, values);
}

void KuiGraphSetupDialog::setYAxisRule(bool minFixed, double min, bool maxFixed, double max, bool stepFixed,
                                       double step)
{
    const bool fixed[3] = {minFixed, maxFixed, stepFixed};
    const double values[3] = {min, max, step};
    showRule(true, fixed, values);
}

void KuiGraphSetupDialog::slotXScaleValidate()
{
    const AxisFields a = axisFields(false);
    emit sigXAxisRuleChanged(a.fixed[0]->isChecked(), a.values[0]->text().toDouble(), a.fixed[1]->isChecked(),
                             a.values[1]->text().toDouble(), a.fixed[2]->isChecked(), a.values[2]->text().toDouble());
}

void KuiGraphSetupDialog::slotYScaleValidate()
{
    const AxisFields a = axisFields(true);
    emit sigYAxisRuleChanged(a.fixed[0]->isChecked(), a.values[0]->text().toDouble(), a.fixed[1]->isChecked(),
                             a.values[1]->text().toDouble(), a.fixed[2]->isChecked(), a.values[2]->text().toDouble());
}

// Goes over all three fields of the axis, so it need not know which one changed.
void KuiGraphSetupDialog::slotXScaleChanged()
{
    for (QLineEdit* field : axisFields(false).values)
        markIncomplete(field);
}

void KuiGraphSetupDialog::slotYScaleChanged()
{
    for (QLineEdit* field : axisFields(true).values)
        markIncomplete(field);
}

void KuiGraphSetupDialog::slotGraphTitleFont()
{
    bool chosen = false;
    QFontDialog::getFont(&chosen, graphTitleFont, this);
}

void KuiGraphSetupDialog::slotAxisTitleFont()
{
    bool chosen = false;
    QFontDialog::getFont(&chosen, axisTitleFont, this);
}
