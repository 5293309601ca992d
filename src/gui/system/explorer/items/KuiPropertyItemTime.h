#ifndef KUIPROPERTYITEMTIME_H
#define KUIPROPERTYITEMTIME_H

#include "KuiPropertyItemFloatNum.h"

// A time row in seconds, edited in the exposure-time widget and shown in the unit the last
// edit used ("s", "ms", "µs" or "min").
class KuiPropertyItemTime : public KuiPropertyItemFloatNum
{
    Q_OBJECT
public:
    KuiPropertyItemTime(const QString& name, double seconds, KuiSystemModel* model, KuiPropertyItem* parent);
    ~KuiPropertyItemTime() override;

    void setValueFromEditor(QWidget* editor) override;
    QString getValueText() const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option) override;
    void setEditorData(QWidget* editor) override;
    void connectEditor(QWidget* editor, QObject* receiver) override;

    // Units shown per second.
    double displayScale() const { return m_scale; }

protected:
    QString rangeToolTip() const override;

private:
    double m_scale = 1.0;
};

#endif // KUIPROPERTYITEMTIME_H
