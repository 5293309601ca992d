/*
 * Shows and edits a time that is stored in seconds. The editor gives back both a value and a scale
 * factor; the scale changes only the displayed text, while the stored value and the range stay in
 * seconds. The scale is handed to the next editor, so the chosen unit carries over from edit to
 * edit.
 */
#include "KuiPropertyItemTime.h"

#include "gui/system/explorer/editors/KuiTimeExposureWidget.h"
#include "util/number/KNumericUtils.h"

KuiPropertyItemTime::KuiPropertyItemTime(const QString& name, double seconds, KuiSystemModel* model,
                                         KuiPropertyItem* parent)
    : KuiPropertyItemFloatNum(name, seconds, model, parent)
{
}

KuiPropertyItemTime::~KuiPropertyItemTime() = default;

void KuiPropertyItemTime::setValueFromEditor(QWidget* editor)
{
    auto* widget = qobject_cast<KuiTimeExposureWidget*>(editor);
    if (!widget)
        return;
    setValue(QVariant(widget->value()));
    m_scale = widget->scaleFactor();
}

QString KuiPropertyItemTime::getValueText() const
{
    QString unit = QStringLiteral(" ?");
    // The scale is units per second: 0.005 with scale 1000 reads "5ms", and 90 with scale 1/60
    // reads "1.5min". The comparison is tolerant because 1/60 has no exact binary form. Any other
    // scale keeps the " ?" suffix.
    if (almostEqual(m_scale, 1.0))
        unit = QStringLiteral("s");
    else if (almostEqual(m_scale, 1000.0))
        unit = QStringLiteral("ms");
    else if (almostEqual(m_scale, 1000000.0))
        unit = QString(QChar(0x00B5)) + QLatin1Char('s');
    else if (almostEqual(m_scale, 1.0 / 60.0))
        unit = QStringLiteral("min");
    return QString::number(getValue().toDouble() * m_scale, 'g', 6) + unit;
}

QWidget* KuiPropertyItemTime::createEditor(QWidget* parent, const QStyleOptionViewItem&)
{
    return new KuiTimeExposureWidget(parent);
}

void KuiPropertyItemTime::setEditorData(QWidget* editor)
{
    auto* widget = qobject_cast<KuiTimeExposureWidget*>(editor);
    if (!widget)
        return;
    widget->setRange(minimum(), maximum());
    widget->setValue(getValue().toDouble());
    widget->setScaleFactor(m_scale);
}

void KuiPropertyItemTime::connectEditor(QWidget* editor, QObject* receiver)
{
    // The receiver is a plain QObject, so its slot can only be named by string and is looked up at
    // run time.
    if (auto* widget = qobject_cast<KuiTimeExposureWidget*>(editor))
        connect(widget, SIGNAL(sigNewTimeExposure(double)), receiver, SLOT(valueChangedSlot()));
}

QString KuiPropertyItemTime::rangeToolTip() const
{
    return QStringLiteral("Allowed time range { %1 ; %2 } (s)")
        .arg(minimum(), 0, 'g', -1, QLatin1Char(' '))
        .arg(maximum(), 0, 'g', -1, QLatin1Char(' '));
}
