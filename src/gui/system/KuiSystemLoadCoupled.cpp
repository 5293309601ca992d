// Loaders of the composites built around a tunable filter, a focus or an objective: the
// microscope (an objective selector and a Z stage), the camera axis (a camera and an objective
// selector), the filters coupled to a microscope, to a Z stage through focus polynomials or to
// a laser of an illumination selector, and the filter with power meter.

#include "KuiSystem.h"

#include "system/filter/IKcProxyFilter.h"
#include "system/filter/KcFocusCorrector.h"
#include "system/filter/KcProxyAchromaticFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "system/camera/KcProxyCameraAxis.h"
#include "system/filter/KcProxyFilterMicroscope.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/filter/KcProxyFilterRaman.h"
#include "system/illumination/KcProxyIlluminationSelector.h"
#include "system/stage/KcProxyMicroscope.h"
#include "system/stage/KcProxyObjective.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/stage/KcProxyZStage.h"

#include <QMutexLocker>

namespace {

void setCoupledMessage(QString* message, const QString& text)
{
    if (message)
        *message = text;
}

// A role text goes into the message only while it is empty: a part's own failure text stays.
void setCoupledMessageIfEmpty(QString* message, const QString& text)
{
    if (message && message->isEmpty())
        *message = text;
}

int failCoupled(QString* message, const QString& text, int result)
{
    KLOG_FAILURE(text);
    setCoupledMessage(message, text);
    return result;
}

// Fills role with the proxy when it is a T (the last part that is one wins).
template <class T>
void fillCoupledRole(const QSharedPointer<KcProxy>& proxy, QSharedPointer<T>& role)
{
    const QSharedPointer<T> typed = proxy.dynamicCast<T>();
    if (typed)
        role = typed;
}

// Fills the two roles of a composite from its built parts, the last part of each kind winning.
template <class A, class B>
void fillCoupledRoles(const QList<QSharedPointer<KcProxy>>& parts, QSharedPointer<A>& first, QSharedPointer<B>& second)
{
    for (const QSharedPointer<KcProxy>& proxy : parts) {
        fillCoupledRole(proxy, first);
        fillCoupledRole(proxy, second);
    }
}

} // namespace

QList<KcComponentId> KuiSystem::openComposite(const KcComponentId& id, QDomNode* element)
{
    *element = m_description.findNodeById(id.componentName());
    m_description.setCurrentNode(*element);
    return m_description.componentList();
}

QList<QSharedPointer<KcProxy>> KuiSystem::buildParts(const QDomNode& element, const QList<KcComponentId>& parts,
                                                     KuiSystemModel* model, QString* message)
{
    QList<QSharedPointer<KcProxy>> built;
    for (const KcComponentId& part : parts) {
        m_description.setCurrentNode(element);
        QSharedPointer<KcProxy> proxy;
        if (buildComponent(part, model, message, &proxy) == 0 && proxy)
            built.append(proxy);
    }
    return built;
}

int KuiSystem::loadMicroscope(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    QDomNode element;
    const QList<KcComponentId> parts = openComposite(id, &element);
    QSharedPointer<KcProxyObjective> objective;
    QSharedPointer<KcProxyZStage> zStage;
    // What the microscope lacks is logged, and is the cause the user is told unless a part
    // failed on its device. The first part of each kind serves.
    const QString lacks =
        QStringLiteral("Cannot create system: need at least an abjective and a Z-Stage for an microscope");
    QList<QSharedPointer<KcProxy>> built;
    buildCompositeParts(element, parts, model, message, &built,
                        [&objective, &zStage, &lacks](const QList<QSharedPointer<KcProxy>>& proxies) {
                            for (const QSharedPointer<KcProxy>& proxy : proxies) {
                                if (!objective)
                                    objective = proxy.dynamicCast<KcProxyObjective>();
                                if (!zStage)
                                    zStage = proxy.dynamicCast<KcProxyZStage>();
                            }
                            return objective && zStage ? QString() : lacks;
                        });
    if (!objective || !zStage)
        return -5;

    const QSharedPointer<KcProxyMicroscope> proxy(new KcProxyMicroscope(id, objective, zStage));
    if (KcProxyMicroscope::loadConfiguration(element, proxy.data()) != 0) {
        setCoupledMessage(message, QStringLiteral("Cannot load microscope configuration."));
        return -5;
    }
    if (initProxy(proxy, parent) != 0) {
        setCoupledMessage(message, QStringLiteral("Cannot init microscope."));
        return -5;
    }
    // The microscope offers the objective's operations: the objective's own row and proxy go.
    takePlaceOf(objective, proxy, model);
    return addExplorerItem(id, model, message);
}

int KuiSystem::loadCameraAxis(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    QDomNode element;
    const QList<KcComponentId> parts = openComposite(id, &element);
    QSharedPointer<KcProxyCamera> camera;
    QSharedPointer<KcProxyObjective> objective;
    // As an imager's: what the axis lacks is logged, and is the cause the user is told unless
    // a part failed on its device.
    QList<QSharedPointer<KcProxy>> built;
    buildCompositeParts(element, parts, model, message, &built,
                        [&camera, &objective](const QList<QSharedPointer<KcProxy>>& proxies) {
                            fillCoupledRoles(proxies, camera, objective);
                            return camera && objective
                                       ? QString()
                                       : QStringLiteral("Cannot create system: need at least an objective and a "
                                                        "camera for a camera axis component");
                        });
    if (!camera || !objective)
        return -5;
    const QSharedPointer<KcProxyCameraAxis> proxy(new KcProxyCameraAxis(id, camera, objective));
    // Without its conversions the axis would describe no objective.
    if (KcProxyCameraAxis::readConfiguration(element, proxy.data()) != 0) {
        setCoupledMessage(message, QStringLiteral("Cannot load Camera Axis configuration."));
        return -5;
    }
    if (initProxy(proxy, parent) != 0)
        return failCoupled(message, QStringLiteral("Camera Axis proxy %1 initialization failure").arg(id.componentName()),
                           -2);
    // It offers no operation, so it has no explorer row: the camera's and the objective's rows
    // show what it follows.
    QMutexLocker lock(&m_listMutex);
    m_proxies.append(proxy);
    return 0;
}

template <class Partner, class Coupled>
int KuiSystem::loadCoupledFilter(const KcComponentId& id, KuiSystemModel* model, QString* message,
                                 const QString texts[3])
{
    const QDomNode parent = m_description.currentNode();
    QDomNode element;
    const QList<KcComponentId> parts = openComposite(id, &element);
    // Logged as well: the system around the filter puts a general text in the message's place,
    // and the log (and the warning's cause, taken from it) is then where the user learns why.
    if (parts.size() != 2)
        return failCoupled(message, texts[0], -2);
    QSharedPointer<IKcProxyFilter> filter;
    QSharedPointer<Partner> partner;
    QList<QSharedPointer<KcProxy>> built;
    buildCompositeParts(element, parts, model, message, &built,
                        [&filter, &partner, texts](const QList<QSharedPointer<KcProxy>>& proxies) {
                            fillCoupledRoles(proxies, filter, partner);
                            return filter && partner ? QString() : texts[1];
                        });
    if (!filter || !partner)
        return -5;
    const QSharedPointer<KcProxy> proxy(new Coupled(id, filter, partner));
    if (initProxy(proxy, parent) != 0)
        return failCoupled(message, texts[2].arg(id.componentName()), -2);
    takePlaceOf(filter, proxy, model);
    return addExplorerItem(id, model, message);
}

int KuiSystem::loadMicroscopeFilter(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QString texts[3] = {
        QStringLiteral("Cannot create system: need a component microscope and a filter for an microscope filter"),
        QStringLiteral("Cannot create system: need at least a filter and an microscope for a microscope filter"),
        QStringLiteral("Microscope filter master proxy %1 initialization failure")};
    return loadCoupledFilter<KcProxyMicroscope, KcProxyFilterMicroscope>(id, model, message, texts);
}

int KuiSystem::loadRamanFilter(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QString texts[3] = {
        QStringLiteral("Cannot create system: need a component shutter and a filter for an raman filter"),
        QStringLiteral("Cannot create system: need at least a filter and an Illumination array for a Raman filter"),
        QStringLiteral("Raman filter master proxy %1 initialization failure")};
    return loadCoupledFilter<KcProxyIlluminationSelector, KcProxyFilterRaman>(id, model, message, texts);
}

int KuiSystem::loadAchromaticFilter(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    QDomNode element;
    const QList<KcComponentId> parts = openComposite(id, &element);
    QSharedPointer<IKcProxyFilter> filter;
    QSharedPointer<KcProxyZStage> zStage;
    fillCoupledRoles(buildParts(element, parts, model, message), filter, zStage);
    KcFocusCorrector corrector;
    KcFocusCorrector::readConfiguration(element, &corrector);
    const QString failure = QStringLiteral("Microscope filter master proxy %1 initialization failure").arg(id.componentName());
    if (!filter) {
        // A focus stage without its filter refocuses nothing: it leaves the system.
        removePart(zStage, model);
        return failCoupled(message, failure, -2);
    }
    if (!zStage) {
        // The filter stays usable on its own; the system survives with the warning.
        return failCoupled(
            message,
            QStringLiteral("Warning: The filter focus corrector failed to instantiate and may impact the system performance"),
            -5);
    }
    const QSharedPointer<KcProxy> proxy(new KcProxyAchromaticFilter(id, filter, corrector, zStage));
    const int initialised = initProxy(proxy, parent);
    removePart(filter, model);
    removePart(zStage, model);
    if (initialised != 0)
        return failCoupled(message, failure, -2);
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    addExplorerItem(id, model, message);
    return 0;
}

int KuiSystem::loadFilterPowerMeter(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    QDomNode element;
    const QList<KcComponentId> parts = openComposite(id, &element);
    const QString lacks = QStringLiteral("Cannot create system: need a filter and a power meter");
    // Logged as well, as a coupled filter's wrong number of parts.
    if (parts.size() < 2)
        return failCoupled(message, lacks, -4);
    QSharedPointer<IKcProxyFilter> filter;
    QSharedPointer<KcProxyPowerMeter> powerMeter;
    // What the pair lacks is logged, and is the cause the user is told unless a part failed on
    // its device; the message then names each part that failed, with its own text.
    QString composed;
    QList<QSharedPointer<KcProxy>> built;
    const int status = buildCompositeParts(
        element, parts,
        [this, model, &composed](const KcComponentId& part, QSharedPointer<KcProxy>* proxy) {
            QString partMessage;
            const int result = buildComponent(part, model, &partMessage, proxy);
            if (result != 0 || !*proxy) {
                composed +=
                    QStringLiteral("Cannot instantiate component %1 (%2)\n").arg(part.componentName(), partMessage);
            }
            return result;
        },
        &composed, &built,
        [&filter, &powerMeter, &lacks](const QList<QSharedPointer<KcProxy>>& proxies) {
            fillCoupledRoles(proxies, filter, powerMeter);
            return filter && powerMeter ? QString() : lacks;
        });
    if (!filter || !powerMeter) {
        setCoupledMessageIfEmpty(message, composed);
        return -5;
    }
    const QSharedPointer<KcProxy> proxy(new KcProxyFilterPowerMeter(id, filter, powerMeter));
    if (initProxy(proxy, parent) != 0)
        return failCoupled(message, QStringLiteral("Proxy %1 initialization failure").arg(id.componentName()), -2);
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    return status;
}
