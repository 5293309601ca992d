#ifndef KUITIMEEXPOSUREWIDGET_H
#define KUITIMEEXPOSUREWIDGET_H

#include <QFrame>
#include <QString>

class QComboBox;
class QLineEdit;

// The inline editor of an exposure time: a text field for the number and a unit selector
// ("s", "ms", "µs", "min") beside it. The value is kept in seconds whatever unit is shown;
// every keystroke is checked, and a committed text is clamped into the range and reported in
// seconds with sigNewTimeExposure.
class KuiTimeExposureWidget : public QFrame
{
    Q_OBJECT
public:
    explicit KuiTimeExposureWidget(QWidget* parent);
    ~KuiTimeExposureWidget() override;

    // Bounds in seconds, not checked; a stored value outside them is committed again.
    void setRange(double minimum, double maximum);
    // Stores the value without clamping and writes it in the selected unit; emits nothing.
    void setValue(double seconds);
    double value() const { return m_value; }
    // Selects the unit of that factor (units per second); any other factor selects "s".
    void setScaleFactor(double factor);
    double scaleFactor() const;

    QLineEdit* textField() const { return m_text; }
    QComboBox* unitSelector() const { return m_unit; }

signals:
    void sigNewTimeExposure(double seconds);

public slots:
    void slotValidateText(QString text);
    void slotTextDone();
    void slotScaleChanged(int index);

private:
    double m_minimum = 1e-9;
    double m_maximum = 99.9;
    double m_value = 0.0;
    QString m_lastCommitted;
    const int m_precision = 10;
    QLineEdit* m_text;
    QComboBox* m_unit;
};

#endif // KUITIMEEXPOSUREWIDGET_H
