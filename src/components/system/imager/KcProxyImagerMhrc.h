#ifndef KCPROXYIMAGERMHRC_H
#define KCPROXYIMAGERMHRC_H

#include "KcProxyImager.h"

#include <QScopedPointer>

class KcProxyFilterPowerMeter;
class KcProxyPowerMeter;

// An imager with a power meter: the camera looks through the tunable filter of a "Filter -
// Power Meter" pair, whose meter reads the light the filter passes. The filter of the pair is
// the imager's filter; the menu offers the stepped and the fast hyperspectral acquisitions
// that pair every plane with a power reading.
class KcProxyImagerMhrc : public KcProxyImager
{
    Q_OBJECT
public:
    KcProxyImagerMhrc(const KcComponentId& id, QSharedPointer<KcProxyFilterPowerMeter> filterWithPowerMeter,
                      QSharedPointer<KcProxyCamera> camera);
    ~KcProxyImagerMhrc() override;

    void menus(QList<QAction*>& actions) override;

    // The meter of the pair; null without a pair.
    QSharedPointer<KcProxyPowerMeter> powerMeter() const;
    QSharedPointer<KcProxyFilterPowerMeter> filterWithPowerMeter() const;

public slots:
    void slotAcqAction();
    void slotFastAcqAction();

private:
    struct Private;
    QScopedPointer<Private> d;
};

#endif // KCPROXYIMAGERMHRC_H
