#ifndef KCPROXYFILTERTURRET_H
#define KCPROXYFILTERTURRET_H

#include "system/proxy/KcProxy.h"

#include <QSharedPointer>
#include <QWeakPointer>

class KcFilterTurret;

// The proxy of a turret of named filter positions, with its shutter when it has one: the
// choice "Position" among the position names and, for a turret with a shutter, "Shutter"
// shown as "Opened" or "Closed". A change is announced with the state the turret reports
// afterwards, read back, never with the value asked for; a refused change announces nothing.
// Results: 0; -1 the turret refused or failed, a value the operation cannot take, a shutter
// asked of a turret without one, or a name execute does not know; -2 the turret is gone
// ("Error: Missing turret resource"); -3 a name getValue does not know. Availability is
// KcProxy's: what operations() lists (nothing once the turret is gone).
class KcProxyFilterTurret : public KcProxy
{
    Q_OBJECT
public:
    KcProxyFilterTurret(const KcComponentId& id, const QSharedPointer<KcFilterTurret>& turret);
    ~KcProxyFilterTurret() override;

    // The turret's own initialisation result.
    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;

private:
    QSharedPointer<KcFilterTurret> lockTurret() const;
    // The turret's state of the operation, read from the turret; -1 when it cannot say.
    static int readState(KcFilterTurret& turret, const QString& operation, QVariant& value);

    QWeakPointer<KcFilterTurret> m_turret;
};

#endif // KCPROXYFILTERTURRET_H
