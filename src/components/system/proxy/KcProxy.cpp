/*
 * Gives proxies their common behaviour: configured flags on operations, setup menus and a context
 * map that reports its changes. applyConfiguredOperations executes a configuration and stores it,
 * and applyOperationFlags later copies the stored flags onto operations of the same name. Menu
 * clicks go through one signal mapper to slotSetupActionClicked, whose signal the constructor has
 * linked to the relay.
 */
#include "KcProxy.h"

#include "operation/KcOpEntryChoice.h"
#include "KcOperationObj.h"
#include "KcProxyRelay.h"
#include "util/KError.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSignalMapper>

KcProxy::KcProxy(const KcComponentId& id) : QObject(nullptr), m_mapper(new QSignalMapper(this)), m_id(id)
{
    KcProxyRelay* relay = KcProxyRelay::instance();
    connect(this, &KcProxy::sigAddSystemNode, relay, &KcProxyRelay::sigAddSeqSystemNode);
    connect(this, &KcProxy::sigAddSystemSetupNode, relay, &KcProxyRelay::sigAddSeqSystemSetupNode);
    // Connected once here, so building menus again never doubles a click.
    connect(m_mapper, &QSignalMapper::mappedObject, this, &KcProxy::slotSetupActionClicked);
}

KcProxy::~KcProxy() = default;

QList<KcOperation> KcProxy::applyOperationFlags(QList<KcOperation> operations) const
{
    for (KcOperation& operation : operations) {
        // The search does not stop at a match, so if a name is configured twice the later entry's
        // flags win. An operation without a configured namesake keeps its own flags.
        for (const KcOperation& configured : m_configured) {
            if (configured.name() == operation.name()) {
                operation.setHidden(configured.isHidden());
                operation.setReadOnly(configured.isReadOnly());
            }
        }
    }
    return operations;
}

int KcProxy::applyConfiguredOperations(QList<KcOperation> configured)
{
    const QList<KcOperation> current = operations();
    int result = KErr::Ok;
    for (KcOperation& operation : configured) {
        if (auto* choice = dynamic_cast<KcOpEntryChoice*>(operation.entry())) {
            for (const KcOperation& own : current) {
                if (own.name() != operation.name())
                    continue;
                // The choices the proxy offers now replace those the configuration carried; this
                // has to happen before the operation is executed below.
                if (auto* ownChoice = dynamic_cast<const KcOpEntryChoice*>(own.entry()))
                    choice->setChoices(ownChoice->choices());
            }
        }
        // An operation without an entry is not executed but is still stored for its flags. A
        // failure does not stop the loop, and codes are merged bit by bit, so the result tells
        // that something failed, not what: -3 and -2 give -1.
        if (operation.entry())
            result |= execute(operation, true);
    }
    // Stored even after a failure, so the flags apply from the next applyOperationFlags on.
    m_configured = configured;
    // A proxy answering a positive code has failed all the same.
    if (result > 0)
        result = KErr::Failure;
    return result;
}

void KcProxy::createSetupActions(const QList<KcOperation>& operations, QMenu* menu)
{
    // This forgets the pointers without deleting the objects, which belong to their actions.
    m_operationObjs.clear();
    if (!menu)
        return;
    const QVariant idData = QVariant::fromValue(m_id);
    for (const KcOperation& operation : operations) {
        if (operation.isHidden() || operation.isReadOnly())
            continue;
        auto* action = new QAction(QIcon(QStringLiteral(":/opSystem_Ico")), operation.name(), menu);
        auto* object = new KcOperationObj(operation);
        // The action owns its operation: clearing or deleting the menu deletes both, and the
        // mapper forgets an action when it is destroyed, so no live action maps to a dead object.
        object->setParent(action);
        m_operationObjs.append(object);
        action->setData(idData);
        menu->addAction(action);
        // The map() without arguments looks up the mapping by the signal's sender, so the action
        // itself must be the sender.
        connect(action, &QAction::triggered, m_mapper, qOverload<>(&QSignalMapper::map));
        m_mapper->setMapping(action, object);
    }
}

int KcProxy::getValue(const QString& operation, QVariant& value)
{
    Q_UNUSED(operation);
    Q_UNUSED(value);
    return KErr::NotSupportedByProxy;
}

int KcProxy::isAvailable(const QString& operation, bool& available)
{
    // Hidden and read-only operations count as available too. When the name is not found, the
    // caller's variable is left untouched.
    for (const KcOperation& own : operations()) {
        if (own.name() == operation) {
            available = true;
            return KErr::Ok;
        }
    }
    return KErr::NotSupportedByProxy;
}

int KcProxy::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    Q_UNUSED(operation);
    Q_UNUSED(range);
    Q_UNUSED(decimals);
    return KErr::NotSupportedByProxy;
}

int KcProxy::getIntRange(const QString& operation, QPair<int, int>& range)
{
    Q_UNUSED(operation);
    Q_UNUSED(range);
    return KErr::NotSupportedByProxy;
}

QMap<QString, QVariant> KcProxy::contextInfo() const
{
    QMutexLocker lock(&m_contextMutex);
    return m_contextInfo;
}

void KcProxy::setContextInfo(QMap<QString, QVariant> info)
{
    QMap<QString, QVariant> old;
    {
        // The lock covers only the exchange. The signals go out afterwards from local copies, so a
        // directly connected slot can call contextInfo() without waiting on a lock still held
        // here.
        QMutexLocker lock(&m_contextMutex);
        old = m_contextInfo;
        m_contextInfo = info;
    }
    // Going from A=1, B=2 to B=3, C=4 reports A as removed, then B and C as updated; a key with an
    // equal value is not reported.
    for (auto it = old.cbegin(); it != old.cend(); ++it) {
        if (!info.contains(it.key()))
            emit sigContextInfoRemoveKey(it.key());
    }
    for (auto it = info.cbegin(); it != info.cend(); ++it) {
        const auto previous = old.constFind(it.key());
        if (previous == old.cend() || previous.value() != it.value())
            emit sigContextInfoUpdateKey(it.key(), it.value());
    }
}

void KcProxy::slotRessourceDestroyed()
{
    emit sigRessourceDestroyed();
}

void KcProxy::slotSetupActionClicked(QObject* object)
{
    // The cast gives null for a null or foreign object, and then nothing is emitted.
    if (auto* operationObj = qobject_cast<KcOperationObj*>(object))
        emit sigAddSystemSetupNode(m_id, operationObj->operation());
}

QMenu* KcProxy::createComponentMenu() const
{
    // The menu has no parent and its menuAction lives only as long as the menu, so whoever uses
    // that action must keep the menu alive.
    auto* menu = new QMenu(m_id.componentName());
    menu->menuAction()->setData(QVariant::fromValue(m_id));
    return menu;
}

void KcProxy::appendStandardMenu(const QList<KcOperation>& operations, QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    createSetupActions(operations, menu);
    actions.append(menu->menuAction());
}
