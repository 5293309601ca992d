#ifndef KUIPROPERTYITEMBOOL_H
#define KUIPROPERTYITEMBOOL_H

#include "KuiPropertyItem.h"

// A yes/no row, shown with one label per state and edited in a combo box of the two labels.
class KuiPropertyItemBool : public KuiPropertyItem
{
    Q_OBJECT
public:
    // Labels "Enabled" and "Disabled".
    KuiPropertyItemBool(const QString& name, bool value, KuiSystemModel* model, KuiPropertyItem* parent);
    KuiPropertyItemBool(const QString& name, const QString& trueLabel, const QString& falseLabel, bool value,
                        KuiSystemModel* model, KuiPropertyItem* parent);
    ~KuiPropertyItemBool() override;

    void setValueFromEditor(QWidget* editor) override;
    void setValue(const QVariant& value) override;
    QString getValueText() const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option) override;
    void setEditorData(QWidget* editor) override;
    void connectEditor(QWidget* editor, QObject* receiver) override;

    QString trueLabel() const { return m_trueLabel; }
    QString falseLabel() const { return m_falseLabel; }

private:
    QString m_trueLabel;
    QString m_falseLabel;
};

#endif // KUIPROPERTYITEMBOOL_H
