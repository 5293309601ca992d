/*
 * Implements the base row of the explorer tree, whose editor methods do nothing until a derived
 * kind overrides them. Edits enter through setValue and go out as sigValueChanged, while device
 * reports enter through the update slots and end in a repaint; both compare first, so an unchanged
 * value causes neither. This split keeps a reported value from being sent back as an edit.
 */
#include "KuiPropertyItem.h"

#include "gui/system/explorer/KuiSystemModel.h"

KuiPropertyItem::KuiPropertyItem(const QString& name, const QVariant& value, KuiSystemModel* model,
                                 KuiPropertyItem* parent)
    : QObject(nullptr), m_value(value), m_model(model), m_name(name), m_key(name), m_parent(parent)
{
}

KuiPropertyItem::~KuiPropertyItem()
{
    // Destruction runs down the subtree but does not take the item out of its parent's list, so
    // whoever deletes a single row calls removeChild first.
    qDeleteAll(m_children);
}

QVariant KuiPropertyItem::getValue() const
{
    return m_value;
}

void KuiPropertyItem::setValueFromEditor(QWidget*) {}

void KuiPropertyItem::setValue(const QVariant& value)
{
    if (storeValue(value))
        emit sigValueChanged(value);
}

QString KuiPropertyItem::getValueText() const
{
    return m_value.toString();
}

bool KuiPropertyItem::isValueHighlighted() const
{
    return false;
}

QWidget* KuiPropertyItem::createEditor(QWidget*, const QStyleOptionViewItem&)
{
    return nullptr;
}

void KuiPropertyItem::setEditorData(QWidget*) {}

void KuiPropertyItem::connectEditor(QWidget*, QObject*) {}

KuiSystemModel* KuiPropertyItem::model() const
{
    return m_model;
}

KuiPropertyItem* KuiPropertyItem::child(int row) const
{
    return row >= 0 && row < m_children.size() ? m_children.at(row) : nullptr;
}

int KuiPropertyItem::row() const
{
    return m_parent ? m_parent->m_children.indexOf(const_cast<KuiPropertyItem*>(this)) : 0;
}

void KuiPropertyItem::appendChild(KuiPropertyItem* child)
{
    m_children.append(child);
}

void KuiPropertyItem::removeChild(int row)
{
    if (row >= 0 && row < m_children.size())
        m_children.removeAt(row);
}

void KuiPropertyItem::applyOperationFlags(const QList<KcOperation>& operations)
{
    for (const KcOperation& operation : operations)
        applyOperationFlag(operation);
}

void KuiPropertyItem::applyOperationFlag(const KcOperation& operation)
{
    // Walks backwards because removing row i shifts the rows after it, and visits an item's
    // children before the item itself may be deleted. The item on which this is called is not
    // matched, only its descendants.
    for (int i = m_children.size() - 1; i >= 0; --i) {
        KuiPropertyItem* item = m_children.at(i);
        item->applyOperationFlag(operation);
        if (item->m_key != operation.name())
            continue;
        if (operation.isHidden()) {
            removeChild(i);
            delete item;
        } else {
            item->m_readOnly = operation.isReadOnly();
        }
    }
}

bool KuiPropertyItem::storeValue(const QVariant& value)
{
    if (value == m_value)
        return false;
    m_value = value;
    return true;
}

void KuiPropertyItem::refresh(KuiPropertyItem* item)
{
    // The guarded pointer turns null when the model is destroyed, and the request is then dropped.
    if (m_model)
        m_model->slotRefreshInterface(item);
}

void KuiPropertyItem::slotUpdateValue(QVariant value)
{
    if (storeValue(value))
        refresh(this);
}

void KuiPropertyItem::slotUpdateValue(QString key, QVariant value)
{
    if (key == m_key)
        slotUpdateValue(value);
}

void KuiPropertyItem::slotUpdateEnability(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Null announces the whole tree, not just the value cell that refresh(this) would cover.
    refresh(nullptr);
}

void KuiPropertyItem::slotUpdateEnability(QString key, bool enabled)
{
    if (key == m_key)
        slotUpdateEnability(enabled);
}

void KuiPropertyItem::slotUpdateToolTip(QString toolTip)
{
    if (toolTip == m_toolTip)
        return;
    m_toolTip = toolTip;
    refresh(nullptr);
}
