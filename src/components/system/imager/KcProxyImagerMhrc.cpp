/*
 * Presents a camera behind a filter paired with a power meter as an imager. The constructor hands
 * the pair's filter and the camera to the base class, so the gradient planning there works on that
 * filter, while the pair is kept here to reach the meter. The menu is built without the base's
 * entries, and its two slots emit the Mhrc node kinds.
 */
#include "KcProxyImagerMhrc.h"

#include "system/proxy/KNodeType.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/proxy/KcProxyMenus.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"

#include <QAction>
#include <QMenu>

struct KcProxyImagerMhrc::Private
{
    QSharedPointer<KcProxyFilterPowerMeter> filterWithPowerMeter;
};

KcProxyImagerMhrc::KcProxyImagerMhrc(const KcComponentId& id,
                                     QSharedPointer<KcProxyFilterPowerMeter> filterWithPowerMeter,
                                     QSharedPointer<KcProxyCamera> camera)
    : KcProxyImager(id, filterWithPowerMeter ? filterWithPowerMeter->filter() : QSharedPointer<IKcProxyFilter>(),
                    std::move(camera)),
      d(new Private)
{
    // Moved only in the body, because the base initialiser still reads the filter from the
    // parameter.
    d->filterWithPowerMeter = std::move(filterWithPowerMeter);
}

// Defined here, where Private is complete, since QScopedPointer has to delete it.
KcProxyImagerMhrc::~KcProxyImagerMhrc() = default;

QSharedPointer<KcProxyPowerMeter> KcProxyImagerMhrc::powerMeter() const
{
    return d->filterWithPowerMeter ? d->filterWithPowerMeter->powerMeter() : QSharedPointer<KcProxyPowerMeter>();
}

QSharedPointer<KcProxyFilterPowerMeter> KcProxyImagerMhrc::filterWithPowerMeter() const
{
    return d->filterWithPowerMeter;
}

void KcProxyImagerMhrc::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    const KcComponentId id = componentId();
    const QString tip = QStringLiteral("Configure an hyperspectral acquisition");
    QAction* action = addAcquisitionAction(menu, id, QStringLiteral("Hyperspectral acquisition"), tip);
    // The base slot of this name is not virtual; naming this class in the connection selects the
    // slot that emits the Mhrc kind.
    connect(action, &QAction::triggered, this, &KcProxyImagerMhrc::slotAcqAction);
    action = addAcquisitionAction(menu, id, QStringLiteral("Fast Hyperspectral acquisition"), tip);
    connect(action, &QAction::triggered, this, &KcProxyImagerMhrc::slotFastAcqAction);
    actions.append(menu->menuAction());
}

void KcProxyImagerMhrc::slotAcqAction()
{
    emit sigAddSystemNode(KNodeType::MhrcAcqStep, componentId());
}

void KcProxyImagerMhrc::slotFastAcqAction()
{
    emit sigAddSystemNode(KNodeType::MhrcAcqNoStep, componentId());
}
