#ifndef KUIPROPERTYITEMPROXY_H
#define KUIPROPERTYITEMPROXY_H

#include "gui/system/explorer/items/KuiPropertyItem.h"

#include <QSharedPointer>

class KcProxy;

// The top-level row of one device proxy: one child row per operation, of the kind that fits
// the operation's value, wired both ways. An edit of a child executes the operation on the
// proxy; the proxy's state, availability, range and list signals update the children. When
// the device refuses an edit the user is told, and the child shows the proxy's value again.
class KuiPropertyItemProxy : public KuiPropertyItem
{
    Q_OBJECT
public:
    KuiPropertyItemProxy(const QString& name, KuiSystemModel* model, KuiPropertyItem* parent);
    ~KuiPropertyItemProxy() override;

    // Builds the children of the proxy's operations; -1 for a null proxy.
    virtual int setProxy(QSharedPointer<KcProxy> proxy);
    // Builds, wires and appends the child of one operation (none for a choice without
    // choices or an operation without value).
    void buildOperationItem(const KcOperation& operation, KuiSystemModel* model);
    QSharedPointer<KcProxy> proxy() const { return m_proxy; }

public slots:
    // Executes the operation of the child that sent its new value.
    void slotExecOperation(QVariant value);

protected:
    QSharedPointer<KcProxy> m_proxy;
};

#endif // KUIPROPERTYITEMPROXY_H
