#ifndef KUIPROPERTYITEM_H
#define KUIPROPERTYITEM_H

#include "operation/KcOperation.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class KuiSystemModel;
class QStyleOptionViewItem;
class QWidget;

// One row of the system explorer: its value, name, key, tool tip, enability, read-only flag
// and children, and the factory of the editor the view opens on its value cell. An edit that
// changes the value emits sigValueChanged; the update slots, through which a device reports
// its state, store without emitting and ask the model to repaint.
//
// An item has no Qt parent: it owns its children, and the model owns the invisible root.
// An item taken out of the tree by applyOperationFlags is destroyed at once, so that it
// neither follows its proxy any longer nor reaches a model that is gone.
class KuiPropertyItem : public QObject
{
    Q_OBJECT
public:
    // The item is not added to its parent's children: the builder appends it.
    KuiPropertyItem(const QString& name, const QVariant& value, KuiSystemModel* model, KuiPropertyItem* parent);
    ~KuiPropertyItem() override;

    virtual QVariant getValue() const;
    // Reads the edited value out of the editor and stores it with setValue; the base does nothing.
    virtual void setValueFromEditor(QWidget* editor);
    // Stores a value that differs from the current one and emits sigValueChanged; no repaint.
    virtual void setValue(const QVariant& value);
    virtual QString getValueText() const;
    virtual bool isValueHighlighted() const;
    // A new editor for the value cell; the base has none.
    virtual QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option);
    virtual void setEditorData(QWidget* editor);
    // Connects the editor's change signal to the receiver's valueChangedSlot().
    virtual void connectEditor(QWidget* editor, QObject* receiver);

    QString name() const { return m_name; }
    QString key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& toolTip) { m_toolTip = toolTip; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    bool isReadOnly() const { return m_readOnly; }
    KuiPropertyItem* parentItem() const { return m_parent; }
    KuiSystemModel* model() const;
    int childCount() const { return m_children.size(); }
    KuiPropertyItem* child(int row) const;
    // Position among the parent's children; 0 without a parent, -1 when the parent lacks it.
    int row() const;
    void appendChild(KuiPropertyItem* child);
    // Takes the child out of the list without destroying it; ignored outside the range.
    void removeChild(int row);
    // Hidden operations remove (and destroy) the rows of their name in this item's subtree;
    // the others set those rows' read-only flag.
    void applyOperationFlags(const QList<KcOperation>& operations);

signals:
    void sigValueChanged(QVariant value);

public slots:
    void slotUpdateValue(QVariant value);
    void slotUpdateValue(QString key, QVariant value);
    void slotUpdateEnability(bool enabled);
    void slotUpdateEnability(QString key, bool enabled);
    void slotUpdateToolTip(QString toolTip);

protected:
    // Stores a value without emitting anything (the kinds' setValue after their checks).
    bool storeValue(const QVariant& value);
    // Asks the model to repaint this item's value cell, or the whole tree for null.
    void refresh(KuiPropertyItem* item);

private:
    void applyOperationFlag(const KcOperation& operation);

    QVariant m_value;
    QPointer<KuiSystemModel> m_model;
    QString m_name;
    QString m_key;
    QString m_toolTip;
    bool m_enabled = true;
    bool m_readOnly = false;
    KuiPropertyItem* m_parent;
    QList<KuiPropertyItem*> m_children;
};

Q_DECLARE_METATYPE(KuiPropertyItem*)

#endif // KUIPROPERTYITEM_H
