/*
 * Shows the bound model's scale as one editable line, with the relative scale as a percentage in
 * parentheses and the absolute limits in brackets, and writes edits back. Typing is filtered at
 * each keystroke, and the value reaches the model when the edit is finished or Return is pressed;
 * the model's signals then rewrite the texts. With Shift held, a change goes to the models of the
 * image windows instead of the bound one alone. A changed text also resizes its edit and the whole
 * widget. Scale mode 0 is relative, 1 is absolute.
 */
#include "KuiScaleWidget.h"

#include "KuiNumberTextCheck.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "mdi/KuiMdiArea.h"
#include "mdi/KuiMdiChildImageViewer.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QScrollArea>

#include <cmath>

namespace {

// The converter shows relative scales in this range only; others are not applied.
constexpr double lowestShownRelativeScale = 0.01;

// Room a frameless line edit needs beside its text so that it does not scroll it: its own
// margin of 2 pixels on each side, the cursor and the pixel beside it, and one to spare.
constexpr int editPadding = 7;
// The panel keeps at least the width that these texts of the three edits would need, so that
// usual values do not make the toolbar move at every keystroke.
const char* const reservedTexts[] = {"100.00", "65535.00", "65535.00"};

// Rounds up, so that a width of 41.2 reserves 42 pixels and the last one is not cut off.
int textWidth(const QFont& font, const QString& text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

bool shiftHeld()
{
    return QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
}

} // namespace

// Collects the models in the order in which the windows were created. Windows that hold something
// other than an image viewer are skipped, and without an application object or an MDI area the
// list is empty.
QList<KcScaleData*> imageWindowScaleData()
{
    QList<KcScaleData*> result;
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    if (!app || !app->mdiArea())
        return result;
    for (QMdiSubWindow* sub : app->mdiArea()->subWindowList(QMdiArea::CreationOrder)) {
        if (auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(sub->widget()))
            result.append(viewer->scaleData());
    }
    return result;
}

KuiScaleWidget::KuiScaleWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    panel = new QScrollArea(this);
    panel->setFrameShape(QFrame::WinPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
    outer->addWidget(panel);

    iconLabel = new QLabel(panel);
    openLabel = new QLabel(QStringLiteral("("), panel);
    relEdit = new QLineEdit(panel);
    percentLabel = new QLabel(QStringLiteral("%) "), panel);
    bracketLabel = new QLabel(QStringLiteral(" ["), panel);
    minEdit = new QLineEdit(panel);
    separatorLabel = new QLabel(QStringLiteral(";"), panel);
    maxEdit = new QLineEdit(panel);
    closeLabel = new QLabel(QStringLiteral("]"), panel);

    line = new QHBoxLayout(panel);
    line->setSpacing(2);
    line->setContentsMargins(2, 0, 2, 0);
    for (QWidget* w : std::initializer_list<QWidget*> {iconLabel, openLabel, relEdit, percentLabel, bracketLabel,
                                                       minEdit, separatorLabel, maxEdit, closeLabel})
        line->addWidget(w);
    line->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The nine widgets have the indexes 0 to 8, so 9 is the spacer: it takes the spare width and
    // the parts stay together on the left. Adding a widget to the line shifts this index.
    line->setStretch(9, 1);
    for (QLineEdit* edit : {relEdit, minEdit, maxEdit}) {
        edit->setFrame(false);
        edit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    relEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    maxEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    minEdit->setMinimumHeight(2);
    closeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Called once the line and its widgets exist, because fitting the edits goes on to fitWidth(),
    // which measures the whole line.
    applyFont(relEdit->font());

    connect(relEdit, &QLineEdit::textEdited, this, &KuiScaleWidget::slotValidateRelativeText);
    connect(relEdit, &QLineEdit::editingFinished, this, &KuiScaleWidget::slotRelativeTextDone);
    connect(minEdit, &QLineEdit::textEdited, this, &KuiScaleWidget::slotValidateAbsoluteMinText);
    connect(minEdit, &QLineEdit::editingFinished, this, &KuiScaleWidget::slotAbsoluteMinDone);
    // Return emits returnPressed and editingFinished. The slot for the latter applies only a text
    // that still differs from the model's, while returnPressed applies the text in any case.
    connect(minEdit, &QLineEdit::returnPressed, this, &KuiScaleWidget::slotAbsMinReturnPressed);
    connect(maxEdit, &QLineEdit::textEdited, this, &KuiScaleWidget::slotValidateAbsoluteMaxText);
    connect(maxEdit, &QLineEdit::editingFinished, this, &KuiScaleWidget::slotAbsoluteMaxDone);
    connect(maxEdit, &QLineEdit::returnPressed, this, &KuiScaleWidget::slotAbsMaxReturnPressed);
}

// Derives the sizes from the font: with a height of 16 the icon label becomes 18 pixels square and
// the panel at most 24 high. The four labels inside the line are fixed to their text, while the
// closing one may grow.
void KuiScaleWidget::applyFont(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int h = metrics.height();
    iconLabel->setFixedSize(h + 2, h + 2);
    for (QLabel* label : {openLabel, percentLabel, bracketLabel, separatorLabel}) {
        label->setFont(font);
        const int w = textWidth(font, label->text());
        label->setMinimumWidth(w);
        label->setMaximumWidth(w);
    }
    closeLabel->setFont(font);
    closeLabel->setMinimumWidth(textWidth(font, closeLabel->text()));
    for (QLineEdit* edit : {relEdit, minEdit, maxEdit}) {
        edit->setFont(font);
        fitEditWidth(font, edit->text(), edit);
    }
    panel->setMaximumHeight(metrics.height() + 8);
}

// The width of an "M" is the lower limit, so an empty edit can still be seen and clicked. If "M"
// takes 12 pixels, an empty edit gets 19 and a text of 38 pixels gets 45.
int KuiScaleWidget::editWidth(const QFont& font, const QString& text)
{
    return std::max(textWidth(font, QStringLiteral("M")), textWidth(font, text)) + editPadding;
}

void KuiScaleWidget::fitEditWidth(const QFont& font, const QString& text, QLineEdit* edit)
{
    edit->setFixedWidth(editWidth(font, text));
    fitWidth();
}

void KuiScaleWidget::fitWidth()
{
    // Every part of the line keeps its own width: the widget takes what they need together,
    // never less, so that no two of them overlap (and at least what usual values need).
    line->invalidate();
    // The layout caches its sizes, so without the invalidation above this could still be the sum
    // for the old edit widths.
    const int needed = line->minimumSize().width() + 2 * panel->frameWidth();
    int usual = needed;
    // Replaces the present widths of the edits by those of the reserved texts. With 200 needed, of
    // which 110 for the edits, and 170 reserved, usual is 260 and wins; edits of 200 in a need of
    // 290 give 260 again, and the widget takes 290.
    for (QLineEdit* edit : {relEdit, minEdit, maxEdit})
        usual -= edit->minimumWidth();
    for (const char* text : reservedTexts)
        usual += editWidth(relEdit->font(), QLatin1String(text));
    setFixedWidth(std::max(needed, usual));
}

void KuiScaleWidget::setIcon(const QString& path)
{
    iconLabel->setPixmap(QPixmap(path));
    const int h = QFontMetrics(relEdit->font()).height();
    iconLabel->setFixedSize(h + 2, h + 2);
}

void KuiScaleWidget::setIcon(const QIcon& icon)
{
    const int h = QFontMetrics(relEdit->font()).height();
    iconLabel->setPixmap(icon.pixmap(h, h));
    iconLabel->setFixedSize(h + 2, h + 2);
}

// A scope can be chosen only in relative mode, and only if the model enables it.
bool KuiScaleWidget::scopeOffered() const
{
    return bound && bound->isScopeEnabled() && bound->getScaleMode() == 0;
}

void KuiScaleWidget::setScaleData(KcScaleData* data)
{
    if (data != bound) {
        // Drops whatever connections the old model has to this widget, so its changes no longer
        // reach the edits.
        if (bound)
            disconnect(bound, nullptr, this, nullptr);
        bound = data;
        if (bound) {
            connect(bound, &KcScaleData::sigScaleModeChanged, this, &KuiScaleWidget::slotScaleModeChanged);
            connect(bound, &KcScaleData::sigScaleScopeChanged, this, &KuiScaleWidget::sigScaleScopeChanged);
            connect(bound, &KcScaleData::sigRelativeScaleChanged, this, &KuiScaleWidget::slotRelativeScaleChanged);
            connect(bound, &KcScaleData::sigAbsoluteScaleChanged, this, &KuiScaleWidget::slotAbsoluteScaleChanged);
        }
    }
    // Run even for the same model, so that the edits and the listeners of the signals are brought
    // up to date. With null the two slots leave the texts alone, and only the scope signal is
    // emitted.
    slotAbsoluteScaleChanged();
    slotScaleModeChanged();
    emit sigScaleScopeChanged();
}

void KuiScaleWidget::setScaleEnabled(bool enabled)
{
    setEnabled(enabled);
    if (!enabled) {
        maxEdit->clear();
        minEdit->clear();
        relEdit->clear();
    }
    emit sigScaleEnableChanged(enabled);
    // Without a model the scope follows the enabled state alone; with one, the model must offer a
    // scope too.
    emit sigScopeEnableChanged(bound ? (enabled && scopeOffered()) : enabled);
}

// Reads Shift at the moment of the call. With Shift the list comes from the open image windows and
// does not depend on the bound model.
QList<KcScaleData*> KuiScaleWidget::targets() const
{
    if (shiftHeld())
        return imageWindowScaleData();
    QList<KcScaleData*> one;
    if (bound)
        one.append(bound);
    return one;
}

// Needs a bound model, as the decimals come from it: with 2 decimals, 100 becomes "100.00".
// Callers test bound first.
QString KuiScaleWidget::absoluteText(double value) const
{
    return QString::number(value, 'f', int(bound->getAbsoluteDecimals()));
}

void KuiScaleWidget::slotEnableScaleAbsolute(bool absolute)
{
    if (!bound)
        return;
    for (KcScaleData* model : targets())
        model->setScaleMode(absolute ? 1 : 0);
}

void KuiScaleWidget::slotSetScaleScope(ScaleScope_t scope)
{
    if (!bound)
        return;
    for (KcScaleData* model : targets())
        model->setScaleScope(scope);
}

void KuiScaleWidget::slotScaleModeChanged()
{
    // The relative edit depends on the mode too, as it shows "-" in absolute mode, so it is
    // refreshed before the listeners are told.
    slotRelativeScaleChanged();
    if (!bound)
        return;
    emit sigScaleAbsoluteChanged(bound->getScaleMode() == 1);
    emit sigScopeEnableChanged(scopeOffered());
}

void KuiScaleWidget::slotRelativeScaleChanged()
{
    if (!bound)
        return;
    // The model keeps a fraction and the edit shows a percentage: 0.25 with 2 decimals becomes
    // "25.00".
    const QString text = bound->getScaleMode() != 0
        ? QStringLiteral("-")
        : QString::number(bound->getRelativeScale() * 100.0, 'f', int(bound->getRelativeDecimals()));
    // An equal text is not set again, which would move the cursor and measure the whole line for
    // nothing.
    if (relEdit->text() == text)
        return;
    relEdit->blockSignals(true);
    relEdit->setText(text);
    relEdit->blockSignals(false);
    fitEditWidth(relEdit->font(), text, relEdit);
}

void KuiScaleWidget::slotAbsoluteScaleChanged()
{
    if (!bound)
        return;
    if (bound->getScaleMode() == 1)
        slotRelativeScaleChanged();
    const QString minText = absoluteText(bound->getAbsoluteMin());
    const QString maxText = absoluteText(bound->getAbsoluteMax());
    // Both limits are skipped only if both texts are current. When one differs, both are written
    // again.
    if (minEdit->text() == minText && maxEdit->text() == maxText)
        return;
    minEdit->blockSignals(true);
    maxEdit->blockSignals(true);
    minEdit->setText(minText);
    maxEdit->setText(maxText);
    minEdit->blockSignals(false);
    maxEdit->blockSignals(false);
    fitEditWidth(minEdit->font(), minText, minEdit);
    fitEditWidth(maxEdit->font(), maxText, maxEdit);
}

// Works backwards from the cursor until the text is acceptable or dropCharacterBeforeCursor()
// returns false. The characters behind the cursor are kept.
void KuiScaleWidget::validateText(QString& text, int& cursor, int decimals, double minimum, double maximum)
{
    // Every pass removes one character, so the loop ends at the latest with an empty text.
    while (!isAcceptableNumberText(text, decimals, minimum, maximum) && dropCharacterBeforeCursor(text, cursor)) {
    }
}

void KuiScaleWidget::validateEdit(QLineEdit* edit, const QString& typed, int decimals, double minimum,
                                  double maximum)
{
    QString text = typed;
    int cursor = edit->cursorPosition();
    validateText(text, cursor, decimals, minimum, maximum);
    edit->setText(text);
    edit->setCursorPosition(cursor);
    // The width follows the corrected text at every keystroke, so the edit never has to scroll.
    fitEditWidth(edit->font(), text, edit);
}

void KuiScaleWidget::slotValidateRelativeText(const QString& text)
{
    if (!bound)
        return;
    // The model's limits are fractions and the typed number is a percentage, so a maximum of 5
    // allows texts up to 500.
    validateEdit(relEdit, text, int(bound->getRelativeDecimals()), bound->getRelativeMinimum() * 100.0,
                 bound->getRelativeMaximum() * 100.0);
}

void KuiScaleWidget::slotValidateAbsoluteMaxText(const QString& text)
{
    if (!bound)
        return;
    validateEdit(maxEdit, text, int(bound->getAbsoluteDecimals()), bound->getAbsoluteRangeMin(),
                 bound->getAbsoluteRangeMax());
}

void KuiScaleWidget::slotValidateAbsoluteMinText(const QString& text)
{
    if (!bound)
        return;
    validateEdit(minEdit, text, int(bound->getAbsoluteDecimals()), bound->getAbsoluteRangeMin(),
                 bound->getAbsoluteRangeMax());
}

void KuiScaleWidget::slotRelativeTextDone()
{
    if (!bound)
        return;
    const QString text = relEdit->text();
    // Clearing the percentage is the way to leave relative mode from this edit. It affects the
    // bound model alone, even with Shift held.
    if (text.isEmpty()) {
        relEdit->setText(QStringLiteral("-"));
        bound->setScaleMode(1);
        return;
    }
    // The dash is what absolute mode shows, so leaving the edit untouched must not count as a
    // wrong number.
    if (text == QLatin1String("-"))
        return;
    bool ok = false;
    const double value = text.toDouble(&ok) / 100.0;
    // A scale the display's converter refuses would be shown but never used: put the
    // model's own text back instead.
    if (!ok || !(value >= lowestShownRelativeScale && value <= bound->getRelativeMaximum())) {
        // slotRelativeScaleChanged() does nothing when the text is already the model's, so the
        // edit is emptied first to have text and width set again.
        relEdit->clear();
        slotRelativeScaleChanged();
        return;
    }
    for (KcScaleData* model : targets()) {
        model->setRelativeScale(value);
        model->setScaleMode(0);
    }
}

// Applies the text of one limit edit; the callers make sure that a model is bound. An empty edit
// first gets the model's own value back, so Return there never applies 0.
void KuiScaleWidget::applyBound(bool minimum)
{
    QLineEdit* edit = minimum ? minEdit : maxEdit;
    if (edit->text().isEmpty()) {
        edit->setText(absoluteText(minimum ? bound->getAbsoluteMin() : bound->getAbsoluteMax()));
        fitEditWidth(edit->font(), edit->text(), edit);
    }
    // The text is filtered once more, since one set by the program did not pass through
    // textEdited. If nothing remains of it, nothing is applied.
    if (minimum)
        slotValidateAbsoluteMinText(edit->text());
    else
        slotValidateAbsoluteMaxText(edit->text());
    if (edit->text().isEmpty())
        return;
    if (shiftHeld()) {
        // With Shift both limits are sent, so that the image windows end up with the same scale
        // whatever they had before. The numbers are read before the loop because the bound model
        // may be in the list, and its signals rewrite these edits.
        const double lo = minEdit->text().toDouble();
        const double hi = maxEdit->text().toDouble();
        for (KcScaleData* model : imageWindowScaleData()) {
            model->setScaleMode(1);
            model->setAbsoluteScale(lo, hi);
        }
        return;
    }
    // Read before the model changes, for the same reason. Only the edited limit is written; the
    // other one stays as the model has it.
    const double value = edit->text().toDouble();
    bound->setScaleMode(1);
    if (minimum)
        bound->setAbsoluteMin(value);
    else
        bound->setAbsoluteMax(value);
}

void KuiScaleWidget::slotAbsMinReturnPressed()
{
    if (bound)
        applyBound(true);
}

void KuiScaleWidget::slotAbsMaxReturnPressed()
{
    if (bound)
        applyBound(false);
}

// editingFinished also comes when the edit merely loses the focus. Comparing the texts keeps a
// visit without a change from switching a relative scale to absolute mode.
void KuiScaleWidget::slotAbsoluteMinDone()
{
    if (bound && minEdit->text() != absoluteText(bound->getAbsoluteMin()))
        slotAbsMinReturnPressed();
}

void KuiScaleWidget::slotAbsoluteMaxDone()
{
    // An emptied edit differs from the model's text as well, so applyBound() fills in the model's
    // maximum and applies it, which sets absolute mode.
    if (bound && maxEdit->text() != absoluteText(bound->getAbsoluteMax()))
        slotAbsMaxReturnPressed();
}
