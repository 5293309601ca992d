// Loaders of the point-scanning parts of a connected system: the objective selector, the XY
// galvanometer seen through it, and the XY spectrometer that steers its spot with them.

#include "KuiSystem.h"

#include "KuiSystemExplorerItems.h"

#include "devices/KcGalvanometer.h"
#include "devices/KcObjective.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/stage/KcProxyObjective.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"

#include <QMutexLocker>

namespace {

void setXYLoaderMessage(QString* message, const QString& text)
{
    if (message)
        *message = text;
}

// A role text goes into the message only while it is empty: a part's own failure text stays.
void setXYLoaderMessageIfEmpty(QString* message, const QString& text)
{
    if (message && message->isEmpty())
        *message = text;
}

} // namespace

int KuiSystem::createObjectiveSelector(const KcComponentId& id, QSharedPointer<KcObjective>* out)
{
    const QString name = id.componentName();
    m_description.setCurrentNode(m_description.findNodeById(name));
    QStringList objectives;
    for (const KcComponentId& part : m_description.componentList()) {
        if (part.type() == ComponentObjective)
            objectives.append(part.componentName());
    }
    if (out)
        out->reset(new KcObjective(name, objectives));
    return 0;
}

int KuiSystem::loadObjectiveSelector(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    QSharedPointer<KcObjective> objective;
    const int created = createObjectiveSelector(id, &objective);
    if (created != 0)
        return created;
    m_objective = objective;
    const QSharedPointer<KcProxy> proxy(new KcProxyObjective(id, m_objective));
    if (initProxy(proxy, parent) != 0) {
        setXYLoaderMessage(message, QStringLiteral("Cannot init objective."));
        return -5;
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    return addExplorerItem(id, model, message);
}

void KuiSystem::takePlaceOf(const QSharedPointer<KcProxy>& part, const QSharedPointer<KcProxy>& composite,
                            KuiSystemModel* model)
{
    removePart(part, model);
    QMutexLocker lock(&m_listMutex);
    m_proxies.append(composite);
}

void KuiSystem::removePart(const QSharedPointer<KcProxy>& part, KuiSystemModel* model)
{
    if (!part)
        return;
    KuiSystemExplorerItems::removePartItem(model, part->componentId().componentName());
    QMutexLocker lock(&m_listMutex);
    for (int index = m_proxies.size() - 1; index >= 0; --index) {
        if (m_proxies.at(index) == part)
            m_proxies.removeAt(index);
    }
}

int KuiSystem::loadGalvanometerXY(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QDomNode element = m_description.findNodeById(id.componentName());
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();

    // What the galvanometer lacks is logged, and is the cause the user is told unless a part
    // failed on its device. The first objective serves.
    const QString lacksObjective =
        QStringLiteral("Cannot create system: need at least an objective for an Galvanometer-XY");
    QSharedPointer<KcProxy> objective;
    QList<QSharedPointer<KcProxy>> built;
    buildCompositeParts(element, parts, model, message, &built,
                        [&objective, &lacksObjective](const QList<QSharedPointer<KcProxy>>& proxies) {
                            for (const QSharedPointer<KcProxy>& proxy : proxies) {
                                if (!objective && proxy.dynamicCast<KcProxyObjective>())
                                    objective = proxy;
                            }
                            return objective ? QString() : lacksObjective;
                        });
    if (!objective)
        return -5;

    // The XY galvanometer's own element describes its controller.
    m_description.setCurrentNode(parent);
    QSharedPointer<KcGalvanometer> galvanometer;
    if (createGalvanometer(id, &galvanometer, message) != 0 || !galvanometer) {
        // The controller's own failure, logged first, stays the cause and the message; what
        // that leaves the galvanometer without is logged after it, as for a failed part.
        const QString lacks =
            QStringLiteral("Cannot create system: need at least a Galvanometer for an Galvanometer-XY");
        KLOG_FAILURE(lacks);
        setXYLoaderMessageIfEmpty(message, lacks);
        return -5;
    }
    m_galvanometer = galvanometer;
    const QSharedPointer<KcProxyGalvanometerXY> proxy(new KcProxyGalvanometerXY(id, objective, m_galvanometer));
    // Without a readable configuration every point would be refused (no limit, no axes).
    if (KcProxyGalvanometerXY::loadConfiguration(element, proxy.data()) != 0) {
        setXYLoaderMessage(message, QStringLiteral("Cannot load Galvanometer-XY configuration."));
        return -5;
    }
    if (initProxy(proxy, parent) != 0) {
        setXYLoaderMessage(message, QStringLiteral("Cannot init XY-Galvanometer."));
        return -5;
    }
    if (id.kind() == QLatin1String("Virtual"))
        simulateGalvanometer(galvanometer->driver(), proxy);
    takePlaceOf(objective, proxy, model);
    return addExplorerItem(id, model, message);
}

int KuiSystem::loadSpectrometerXY(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QDomNode element = m_description.findNodeById(id.componentName());
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();

    QSharedPointer<KcProxySpectrometer> spectrometer;
    QSharedPointer<KcProxyGalvanometerXY> galvanometer;
    QSharedPointer<KcProxyCamera> camera;
    // What the XY spectrometer lacks is logged, and is the cause the user is told unless a
    // part failed on its device. The first part of each kind serves; the camera is optional.
    QList<QSharedPointer<KcProxy>> built;
    buildCompositeParts(element, parts, model, message, &built,
                        [&spectrometer, &galvanometer, &camera](const QList<QSharedPointer<KcProxy>>& proxies) {
                            for (const QSharedPointer<KcProxy>& proxy : proxies) {
                                if (!spectrometer)
                                    spectrometer = proxy.dynamicCast<KcProxySpectrometer>();
                                if (!galvanometer)
                                    galvanometer = proxy.dynamicCast<KcProxyGalvanometerXY>();
                                if (!camera)
                                    camera = proxy.dynamicCast<KcProxyCamera>();
                            }
                            return spectrometer && galvanometer
                                       ? QString()
                                       : QStringLiteral("Cannot create system: need at least a spectrometer and a "
                                                        "XY-Galvanometer for an XY-Spectrometer");
                        });
    if (!spectrometer || !galvanometer)
        return -5;

    const QSharedPointer<KcProxySpectrometerXY> proxy(new KcProxySpectrometerXY(id, spectrometer, galvanometer, camera));
    // A point whose numbers do not parse would be measured at a wrong place: refused.
    if (KcProxySpectrometerXY::loadConfiguration(element, proxy.data()) != 0) {
        setXYLoaderMessage(message, QStringLiteral("Cannot load XY-Spectrometer configuration."));
        return -5;
    }
    if (initProxy(proxy, parent) != 0) {
        setXYLoaderMessage(message, QStringLiteral("Cannot init XY-spectrometer."));
        return -5;
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    return addExplorerItem(id, model, message);
}
