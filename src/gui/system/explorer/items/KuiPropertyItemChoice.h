#ifndef KUIPROPERTYITEMCHOICE_H
#define KUIPROPERTYITEMCHOICE_H

#include "KuiPropertyItem.h"

#include <QStringList>

// A row holding one text among a list of choices, edited in a delayed combo box. The current
// text need not be one of the choices (it is shown as it is), but an edit only accepts one.
class KuiPropertyItemChoice : public KuiPropertyItem
{
    Q_OBJECT
public:
    KuiPropertyItemChoice(const QString& name, const QString& current, const QStringList& choices,
                          KuiSystemModel* model, KuiPropertyItem* parent);
    ~KuiPropertyItemChoice() override;

    void setValueFromEditor(QWidget* editor) override;
    void setValue(const QVariant& value) override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option) override;
    void setEditorData(QWidget* editor) override;
    void connectEditor(QWidget* editor, QObject* receiver) override;

    QStringList choices() const { return m_choices; }

public slots:
    void slotUpdateList(QString key, QStringList choices);

private:
    QStringList m_choices;
};

#endif // KUIPROPERTYITEMCHOICE_H
