#ifndef KCPROXY_H
#define KCPROXY_H

#include "KNodeType.h"
#include "operation/KcComponentId.h"
#include "operation/KcOperation.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariant>

class KcOperationObj;
class QAction;
class QMenu;
class QSettings;
class QSignalMapper;

// The uniform face of one configured component: its operations with their current values,
// execution of an operation handed back, value, availability and range queries by operation
// name, the context information configured for it and the keys describing its state, its
// menu of setup actions, and signals for every change. A concrete proxy holds its device
// weakly, so that a device its system destroyed is answered with the proxy's missing-resource
// code instead of a crash. Results are KError codes; -101 answers a name the proxy does not
// support.
class KcProxy : public QObject
{
    Q_OBJECT
public:
    explicit KcProxy(const KcComponentId& id);
    ~KcProxy() override;

    KcComponentId componentId() const { return m_id; }

    // The list with the hidden and read-only flags of the configured operations copied onto
    // the operations of the same name (the last configured one of a name decides).
    QList<KcOperation> applyOperationFlags(QList<KcOperation> operations) const;
    // Executes every configured operation that has a value (a choice takes the proxy's
    // current list of that name, so it selects by position) and keeps the list for the
    // flags. 0 when every execution succeeded, otherwise negative; a failure does not stop
    // the others.
    int applyConfiguredOperations(QList<KcOperation> configured);
    QList<KcOperation> configuredOperations() const { return m_configured; }
    // Fills the menu with one setup action per operation that is neither hidden nor read-only;
    // triggering one emits sigAddSystemSetupNode with the operation as it was here. Each
    // action owns the operation it carries, so both go with the menu.
    void createSetupActions(const QList<KcOperation>& operations, QMenu* menu);

    virtual int init() = 0;
    virtual void release() = 0;
    // Appends the action of the component's menu; the caller owns the menu.
    virtual void menus(QList<QAction*>& actions) = 0;
    // Inserts keys describing the current state into the map (metadata of acquired data).
    virtual void updateContextInfo(QMap<QString, QVariant>& info) = 0;
    virtual void saveSettings(QSettings& settings) = 0;
    virtual void loadSettings(QSettings& settings) = 0;
    // The operations with their current values, in a fixed order, passed through
    // applyOperationFlags.
    virtual QList<KcOperation> operations() = 0;
    // Performs the named operation with its value; with wait true the call returns when the
    // device has finished.
    virtual int execute(const KcOperation& operation, bool wait) = 0;
    // Base: -101, value untouched.
    virtual int getValue(const QString& operation, QVariant& value);
    // Base: available for a name among operations(); -101 (flag untouched) for any other.
    virtual int isAvailable(const QString& operation, bool& available);
    // Base: -101, outputs untouched. First the minimum, then the maximum.
    virtual int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals);
    virtual int getIntRange(const QString& operation, QPair<int, int>& range);
    virtual QMap<QString, QVariant> contextInfo() const;
    // Replaces the context information and signals the differences: removals first, then
    // new or changed keys, each in ascending key order.
    virtual void setContextInfo(QMap<QString, QVariant> info);

public slots:
    virtual void slotRessourceDestroyed();
    void slotSetupActionClicked(QObject* object);

signals:
    void sigRessourceDestroyed();
    void sigAddSystemNode(t_NodeType type, const KcComponentId& id);
    void sigAddSystemSetupNode(const KcComponentId& id, const KcOperation& operation);
    void sigStateChanged(QString operation, QVariant value);
    void sigContextInfoUpdateKey(QString key, QVariant value);
    void sigContextInfoRemoveKey(QString key);
    void sigUpdateAvailable(QString operation, bool available);
    void sigUpdateRange(QString operation, double minimum, double maximum);
    void sigUpdateRange(QString operation, int minimum, int maximum);
    void sigUpdateList(QString operation, QStringList choices);

protected:
    // A new menu without parent, titled with the component name, its own action carrying the
    // component id; the start of every proxy's menus().
    QMenu* createComponentMenu() const;
    // The standard menu: the component menu holding one setup action per operation, its
    // action appended to the list.
    void appendStandardMenu(const QList<KcOperation>& operations, QList<QAction*>& actions);

private:
    // Read by acquisitions in their own threads (what a saved frame records) while the owner's
    // thread replaces it: under its lock.
    mutable QMutex m_contextMutex;
    QMap<QString, QVariant> m_contextInfo;
    QSignalMapper* m_mapper;
    // The operation objects of the last menu built; each is owned by its action, so an entry
    // turns null when its menu goes.
    QList<QPointer<KcOperationObj>> m_operationObjs;
    KcComponentId m_id;
    QList<KcOperation> m_configured;
};

#endif // KCPROXY_H
