#ifndef KUISEQVARWIDGET_H
#define KUISEQVARWIDGET_H

#include "KuiSeqVar.h"

#include <QWidget>

class KuiSeqVarDelegate;
class KuiSeqVarModel;
class KuiSeqVarView;
class QSettings;
class QToolButton;

// The variable panel of a sequence editor: the list with an add and a remove button. It never
// changes the editor's list: every request goes out as a signal, the editor applies it and
// calls refresh.
class KuiSeqVarWidget : public QWidget
{
    Q_OBJECT
public:
    KuiSeqVarWidget(QList<KuiSeqVar>* variables, QWidget* parent = nullptr);
    ~KuiSeqVarWidget() override;

    void refresh();
    // After a new value of one variable only.
    void refreshValue(int position);
    // Read-only while a sequence runs: no add, no remove, no value editor, no rename; an open
    // editor closes without its value, and no request goes out until it is editable again.
    void setEditable(bool editable);
    // The list header's layout, in the group "SeqVariables", sub-group "Header", key "State".
    void saveState(QSettings& settings) const;
    void restoreState(QSettings& settings);

    KuiSeqVarView* view() const { return m_view; }
    KuiSeqVarModel* model() const { return m_model; }
    KuiSeqVarDelegate* delegate() const { return m_delegate; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* removeButton() const { return m_removeButton; }

signals:
    void sigAddVariable(KuiSeqVar variable);
    void sigRemoveVariable(QString name);
    void sigRenameVariable(QString oldName, QString newName);
    void sigChangeVariableValue(KuiSeqVar variable);

public slots:
    void slotAddVariable();
    void slotRemoveVariable();

private:
    KuiSeqVarView* m_view = nullptr;
    KuiSeqVarModel* m_model = nullptr;
    KuiSeqVarDelegate* m_delegate = nullptr;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_removeButton = nullptr;
    QList<KuiSeqVar>* m_variables = nullptr;
    bool m_editable = true;
};

#endif // KUISEQVARWIDGET_H
