#ifndef KUIPROPERTYITEMFLOATNUM_H
#define KUIPROPERTYITEMFLOATNUM_H

#include "KuiPropertyItem.h"

// A floating-point row with a range and a number of decimals, edited in a spin box.
class KuiPropertyItemFloatNum : public KuiPropertyItem
{
    Q_OBJECT
public:
    KuiPropertyItemFloatNum(const QString& name, double value, KuiSystemModel* model, KuiPropertyItem* parent);
    ~KuiPropertyItemFloatNum() override;

    using KuiPropertyItem::setValue;
    void setValueFromEditor(QWidget* editor) override;
    void setValue(const QVariant& value) override;
    QString getValueText() const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option) override;
    void setEditorData(QWidget* editor) override;
    void connectEditor(QWidget* editor, QObject* receiver) override;

    // Neither repaints.
    void setRange(double minimum, double maximum);
    void setDecimals(int decimals);
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    int decimals() const { return m_decimals; }

public slots:
    // Pulls a value the spin box rounded just outside the range back onto the bound.
    void setValue(double value);
    void slotUpdateRange(double a, double b);
    void slotUpdateRange(QString key, double a, double b);

protected:
    // The tool tip that announces the range.
    virtual QString rangeToolTip() const;

private:
    double m_minimum = 0.0;
    double m_maximum = 0.0;
    int m_decimals = 0;
};

#endif // KUIPROPERTYITEMFLOATNUM_H
