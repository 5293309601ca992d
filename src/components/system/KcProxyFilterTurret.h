#ifndef KCPROXYFILTERTURRET_H
#define KCPROXYFILTERTURRET_H

#include "KcProxy.h"

#include <QSharedPointer>
#include <QWeakPointer>

class KcFilterTurret;

// The proxy of a turret of named filter positions, with its shutter when it has one: the
// choice "Position" among the position names and, for a turret with a shutter, "Shutter"
// shown as "Opened" or "Closed". A change is announced with the state the turret reports
// afterwards, read back, never with the value asked for; a refused change announces nothing.
// Results: 0; -1 the turret refused or failed, or a value the operation cannot take; -2 the
// turret is gone ("Error: Missing turret resource"); -101 a name the proxy does not offer.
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
    int isAvailable(const QString& operation, bool& available) override;

private:
    QSharedPointer<KcFilterTurret> lockTurret() const;
    // The turret's state of the operation, read from the turret; -1 when it cannot say.
    static int readState(KcFilterTurret& turret, const QString& operation, QVariant& value);

    QWeakPointer<KcFilterTurret> m_turret;
};

#endif // KCPROXYFILTERTURRET_H
