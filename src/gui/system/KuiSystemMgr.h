#ifndef KUISYSTEMMGR_H
#define KUISYSTEMMGR_H

#include "KuiSystem.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/proxy/KNodeType.h"
#include "operation/KcComponentId.h"
#include "operation/KcOperation.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

class KuiSystemModel;
class QMenu;

// The process-wide registry of connected instrument systems, in connection order. It finds
// the systems that can be connected (the top-level components of the description files),
// builds and keeps a system when the user connects it, releases it on disconnection and
// answers the rest of the program: ids, context information, menus and proxy look-ups.
//
// The list changes only in the GUI thread. Acquisition threads read it too (context
// information, proxy look-ups): every reader takes a copy of the list under its mutex, and
// each system is shared, so a system taken from the list stays alive while it is in use.
//
// It registers itself as the proxies' registry, so acquisitions in the lower layers get the
// context information of their system.
class KuiSystemMgr : public QObject, public IKcSystemRegistry
{
    Q_OBJECT
public:
    static KuiSystemMgr* instance();

    // The systems the user may connect now: with the "conffile" option its file only, else
    // every "*.xml" file of "Devices" in the current directory, then of the current directory
    // itself (paths relative to it); a file that holds a connected system offers none.
    QList<KcComponentId> availableSystems() const;
    // Reads the description, builds and initialises the system and keeps it on 0 or -5;
    // returns the initialisation result. -2 while another system is being built. On -5,
    // partialNote (when given) gets the line that names the components the system goes without.
    int addSystem(const KcComponentId& id, KuiSystemModel* model, QString* message, QString* partialNote = nullptr);
    // Releases and forgets the connected system of id (logged when there is none).
    void removeSystem(const KcComponentId& id);
    // Releases every loaded system (shutdown); the list is kept.
    void releaseAll();

    QList<KcComponentId> systemIds() const;
    // Position of the connected system of id (same file and system name), -1 when none.
    int indexOf(const KcComponentId& id) const;
    // The connected system of id, null when none.
    QSharedPointer<KuiSystem> system(const KcComponentId& id) const;
    // The context information of the connected system of id (a component id names its
    // system); empty, logged, when none.
    QMap<QString, QVariant> contextInfo(const KcComponentId& id) const override;
    // -3 (logged) when no connected system holds the component; otherwise that system's
    // write-back of the component's calibration: 0, or -8 when it could not be written.
    int saveComponentConfiguration(const KcComponentId& id) override;
    QList<QSharedPointer<KcProxy>> systemProxyList(const KcComponentId& id) const override
    {
        return systemProxies<KcProxy>(id);
    }
    QList<QMenu*> systemMenus(const KcComponentId& id) const;

    // The claim of the connection that holds this very proxy; null when none does.
    QSharedPointer<KcSystemClaim> systemClaim(const KcProxy* proxy) const override;
    // The claim of the present connection of id's system; null when it is not connected.
    QSharedPointer<KcSystemClaim> claimOf(const KcComponentId& id) const;
    // Whether a run holds the present connection of id's system; any connected one.
    bool isInUse(const KcComponentId& id) const;
    bool isAnySystemInUse() const;

    // Over every connected system in order: the first one that has a T of that name answers
    // through its own getProxy. Always 0; out is untouched when no system has one.
    template <class T>
    int getProxy(const QString& name, QSharedPointer<T>* out, QString* message) const;
    // The ids of the T proxies of every connected system that is the same system as id.
    template <class T>
    QList<KcComponentId> getProxies(const KcComponentId& id) const;
    // The T proxies of the connected system of id only (never another system's proxy of the
    // same name), in list order.
    template <class T>
    QList<QSharedPointer<T>> systemProxies(const KcComponentId& id) const;

    KuiSystemMgr(const KuiSystemMgr&) = delete;
    KuiSystemMgr& operator=(const KuiSystemMgr&) = delete;

signals:
    // Relays of every proxy's node requests towards the sequencer.
    void sigAddSeqSystemNode(t_NodeType type, KcComponentId id);
    void sigAddSeqSystemSetupNode(KcComponentId id, KcOperation operation);
    // A connected system was taken or given back (queued into this object's thread): whoever
    // shows its state asks isInUse(id) again.
    void sigSystemInUseChanged(const KcComponentId& id);

private:
    KuiSystemMgr();
    ~KuiSystemMgr() override;

    QList<QSharedPointer<KuiSystem>> snapshot() const;
    void logNotFound(const KcComponentId& id) const;

    mutable QMutex m_mutex;
    QList<QSharedPointer<KuiSystem>> m_systems;
    bool m_adding = false;
};

template <class T>
int KuiSystemMgr::getProxy(const QString& name, QSharedPointer<T>* out, QString* message) const
{
    for (const QSharedPointer<KuiSystem>& system : snapshot()) {
        for (const KcComponentId& id : system->getProxies<T>()) {
            if (id.componentName() == name) {
                system->getProxy<T>(name, out, message);
                return 0;
            }
        }
    }
    return 0;
}

template <class T>
QList<KcComponentId> KuiSystemMgr::getProxies(const KcComponentId& id) const
{
    QList<KcComponentId> ids;
    for (const QSharedPointer<KuiSystem>& system : snapshot()) {
        if (system->componentId().isSameSystem(id))
            ids += system->getProxies<T>();
    }
    return ids;
}

template <class T>
QList<QSharedPointer<T>> KuiSystemMgr::systemProxies(const KcComponentId& id) const
{
    QList<QSharedPointer<T>> found;
    const QSharedPointer<KuiSystem> owner = system(id);
    if (!owner)
        return found;
    for (const QSharedPointer<KcProxy>& proxy : owner->proxies()) {
        if (QSharedPointer<T> typed = proxy.template dynamicCast<T>())
            found.append(typed);
    }
    return found;
}

#endif // KUISYSTEMMGR_H
