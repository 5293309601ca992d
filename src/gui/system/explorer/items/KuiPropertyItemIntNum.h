/*
 * Declares an integer row whose setValue overloads and editor functions all lead to one stored
 * int, with bounds that are handed to the spin box when it is filled.
 */
#ifndef KUIPROPERTYITEMINTNUM_H
#define KUIPROPERTYITEMINTNUM_H

#include "KuiPropertyItem.h"

// An integer row with a range, edited in a spin box.
class KuiPropertyItemIntNum : public KuiPropertyItem
{
    Q_OBJECT
public:
    KuiPropertyItemIntNum(const QString& name, int value, KuiSystemModel* model, KuiPropertyItem* parent);
    ~KuiPropertyItemIntNum() override;

    using KuiPropertyItem::setValue;
    void setValueFromEditor(QWidget* editor) override;
    void setValue(const QVariant& value) override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option) override;
    void setEditorData(QWidget* editor) override;
    void connectEditor(QWidget* editor, QObject* receiver) override;

    // Does not repaint.
    void setRange(int minimum, int maximum);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }

public slots:
    void setValue(int value);
    // Unlike setRange, this also sorts the bounds, rewrites the tool tip and refreshes the row,
    // unless the range is unchanged.
    void slotUpdateRange(int a, int b);
    void slotUpdateRange(QString key, int a, int b);

private:
    // Both bounds are inclusive, as QSpinBox takes them.
    int m_minimum = 0;
    int m_maximum = 0;
};

#endif // KUIPROPERTYITEMINTNUM_H
