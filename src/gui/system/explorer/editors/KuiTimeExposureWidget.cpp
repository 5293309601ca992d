/*
 * Edits a time as a number in a chosen unit while the stored value stays in seconds. Typing passes
 * through slotValidateText, and finishing the edit runs slotTextDone, which converts, clamps and
 * emits. setValue and a change of unit go through slotScaleChanged instead, which only rewrites
 * the text from the stored value. m_lastCommitted holds the text that matches the stored value, so
 * leaving the field unchanged reports nothing.
 */
#include "KuiTimeExposureWidget.h"

#include "util/number/KNumericUtils.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>

namespace {

// Units per second of the selector's items, in item order.
constexpr double unitFactors[] = {1.0, 1000.0, 1000000.0, 1.0 / 60.0};
constexpr int unitCount = int(sizeof(unitFactors) / sizeof(unitFactors[0]));

const QString comboStyle = QStringLiteral(
    "QComboBox { background: white; border: 0px solid white; border-radius: 0px; margin-top: 0px; "
    "margin-bottom: 0px; padding-top: 0px; padding-right: 0px; padding-bottom: 0px; padding-left: 3px; "
    "\tmin-width: 2.8em; max-width: 2.8em;}QComboBox::drop-down { border: 0px }QComboBox::down-arrow { "
    "image: url(:/arrow_Img); }");

// Seconds shown in the unit of the index (the minute is the only unit slower than seconds).
double toUnit(double seconds, int index)
{
    // The minute is divided by 60 directly instead of being multiplied by the rounded 1/60; an
    // index outside the table, such as -1 for no selection, leaves the seconds as they are.
    if (index == 3)
        return seconds / 60.0;
    return index >= 0 && index < unitCount ? seconds * unitFactors[index] : seconds;
}

double toSeconds(double number, int index)
{
    if (index == 3)
        return number * 60.0;
    return index >= 0 && index < unitCount ? number / unitFactors[index] : number;
}

} // namespace

KuiTimeExposureWidget::KuiTimeExposureWidget(QWidget* parent)
    : QFrame(parent), m_lastCommitted(QStringLiteral("0.0")), m_text(new QLineEdit(this)), m_unit(new QComboBox(this))
{
    setMaximumHeight(18);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    m_text->setFrame(false);
    m_text->setAlignment(Qt::Alignment(0x83));
    layout->addWidget(m_text);

    m_unit->addItems({QStringLiteral("s"), QStringLiteral("ms"), QString(QChar(0x00B5)) + QLatin1Char('s'),
                      QStringLiteral("min")});
    m_unit->setMaximumHeight(18);
    m_unit->setFixedWidth(31);
    m_unit->setStyleSheet(comboStyle);
    layout->addWidget(m_unit);

    // Connected only after the items are in, because the first item added becomes current and
    // would already write a text. textEdited fires for typing but not for setText, so
    // slotValidateText can rewrite the field without calling itself.
    connect(m_text, &QLineEdit::textEdited, this, &KuiTimeExposureWidget::slotValidateText);
    connect(m_text, &QLineEdit::editingFinished, this, &KuiTimeExposureWidget::slotTextDone);
    connect(m_unit, qOverload<int>(&QComboBox::currentIndexChanged), this, &KuiTimeExposureWidget::slotScaleChanged);
    setFocusProxy(m_text);
}

KuiTimeExposureWidget::~KuiTimeExposureWidget() = default;

void KuiTimeExposureWidget::setRange(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    if (m_minimum > m_value || m_maximum < m_value)
        slotTextDone();
}

void KuiTimeExposureWidget::setValue(double seconds)
{
    m_value = seconds;
    slotScaleChanged(m_unit->currentIndex());
}

void KuiTimeExposureWidget::setScaleFactor(double factor)
{
    int index = 0;
    for (int i = 0; i < unitCount; ++i) {
        if (almostEqual(factor, unitFactors[i])) {
            index = i;
            break;
        }
    }
    m_unit->setCurrentIndex(index);
}

double KuiTimeExposureWidget::scaleFactor() const
{
    const int index = m_unit->currentIndex();
    return index >= 0 && index < unitCount ? unitFactors[index] : 1.0;
}

void KuiTimeExposureWidget::slotValidateText(QString text)
{
    int cursor = m_text->cursorPosition();
    bool acceptable = false;
    text.toDouble(&acceptable);
    // A lone point is let through as the start of a number such as .5, although it does not parse
    // yet.
    acceptable = acceptable || text == QLatin1String(".");
    if (acceptable) {
        int separator = text.indexOf(QLatin1Char('.'));
        if (separator < 0)
            separator = text.indexOf(QLatin1Char(','));
        if (separator >= 0 && text.size() - separator - 1 > m_precision)
            acceptable = false;
    }
    acceptable = acceptable && text == text.trimmed();
    // The character just typed goes again; nothing is taken from an empty text.
    if (!acceptable && cursor > 0) {
        text.remove(cursor - 1, 1);
        --cursor;
    }
    m_text->setText(text);
    m_text->setCursorPosition(cursor);
}

void KuiTimeExposureWidget::slotTextDone()
{
    const QString text = m_text->text();
    if (text == QLatin1String(".")) {
        m_text->setText(m_lastCommitted);
        return;
    }
    if (text == m_lastCommitted)
        return;
    m_lastCommitted = text;
    m_value = toSeconds(text.toDouble(), m_unit->currentIndex());
    // With the default maximum of 99.9, entering 5 with min selected gives 300 s, which becomes
    // 99.9 and is shown as 1.665. An empty text parses as 0 and rises to a positive minimum.
    if (m_maximum < m_value) {
        m_value = m_maximum;
        slotScaleChanged(m_unit->currentIndex());
    }
    if (m_minimum > m_value) {
        m_value = m_minimum;
        slotScaleChanged(m_unit->currentIndex());
    }
    emit sigNewTimeExposure(m_value);
}

void KuiTimeExposureWidget::slotScaleChanged(int index)
{
    QString text = QString::number(toUnit(m_value, index), 'f', m_precision);
    // The fixed format always has a point here, so stripping zeros stops there: 0.5 s in ms goes
    // from 500.0000000000 to 500. and then to 500.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // Recorded so that finishing the edit afterwards does not commit the rounded text over the
    // stored value.
    m_lastCommitted = text;
    m_text->setText(text);
}
