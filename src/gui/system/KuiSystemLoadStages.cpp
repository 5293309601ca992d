// Loaders of the focus stage and of the static filter wheel of a connected system.

#include "KuiSystem.h"

#include "devices/KcLightbay.h"
#include "devices/KcStaticFilterWheel.h"
#include "devices/KcXYStage.h"
#include "devices/KcZStage.h"
#include "drivers/families/KdXYStage.h"
#include "system/filter/KcProxyStaticFilterWheel.h"
#include "system/stage/KcProxyXYStage.h"
#include "system/stage/KcProxyXYZStage.h"
#include "system/stage/KcProxyZStage.h"
#include "util/KPoolTask.h"

#include <QHash>
#include <QThreadPool>

#include <list>
#include <new>
#include <string>
#include <QMutexLocker>

namespace {

void setText(QString* message, const QString& text)
{
    if (message)
        *message = text;
}

// The stage of a kind, configured from its description; result 0 with a stage, -6 for a kind
// without a device here, or the configuration step's result.
int createZStage(const QString& kind, const QHash<QString, QString>& properties, const QDomNode& component,
                 const std::shared_ptr<KcSimulatedBench>& bench, QSharedPointer<KcZStage>* stage)
{
    if (kind == KcZStageVirtual::typeName()) {
        auto created = QSharedPointer<KcZStageVirtual>::create();
        created->setBench(bench);
        *stage = created;
        return created->readProperties(properties);
    }
    if (kind == KcZStagePrior::typeName()) {
        auto created = QSharedPointer<KcZStagePrior>::create();
        *stage = created;
        return created->readConfiguration(component);
    }
    return -6;
}

int failWith(const QString& text, QString* message, int result)
{
    KLOG_FAILURE(text);
    setText(message, text);
    return result;
}

// The driver of a motorised stage of a kind: "Virtual" is created only, "MS2000" is also
// opened on the pool while the event loop turns (here, when the pool cannot take it). 0 with
// the driver (the caller owns it), 0 with none for a kind without driver, -2 after logging
// and writing the message.
template <class Driver>
int createStageDriver(const QString& kind, int (*create)(const std::string&, const std::list<std::string>&, Driver**),
                      void (*destroy)(Driver*), Driver** out, QString* message)
{
    *out = nullptr;
    const bool ms2000 = kind == QLatin1String("MS2000");
    if (!ms2000 && kind != QLatin1String("Virtual"))
        return 0;
    Driver* driver = nullptr;
    if (create(kind.toStdString(), {}, &driver) != 0 || !driver)
        return failWith(QStringLiteral("Failure to create %1 stage.").arg(kind), message, -2);
    if (ms2000) {
        int opened = -1;
        // The driver goes below whatever its open met: one that found no memory failed.
        KPoolTask::run(QThreadPool::globalInstance(), [driver, &opened] {
            try {
                opened = driver->open();
            } catch (const std::bad_alloc&) {
                opened = -1;
            }
        }).waitWithEvents();
        if (opened != 0) {
            destroy(driver);
            return failWith(QStringLiteral("Unable to initialize MS2000 stage."), message, -2);
        }
    }
    *out = driver;
    return 0;
}

} // namespace

QSharedPointer<KcXYStage> KuiSystem::xyStage() const
{
    QMutexLocker lock(&m_listMutex);
    return m_xyStage;
}

QSharedPointer<KcXYZStage> KuiSystem::xyzStage() const
{
    QMutexLocker lock(&m_listMutex);
    return m_xyzStage;
}

template <class Driver, class Stage, class Proxy>
int KuiSystem::loadMotorStage(const KcComponentId& id, QString* message, const QString& label,
                              QSharedPointer<Stage>* slot,
                              int (*create)(const std::string&, const std::list<std::string>&, Driver**),
                              void (*destroy)(Driver*))
{
    const QDomNode parent = m_description.currentNode();
    Driver* driver = nullptr;
    const int created = createStageDriver<Driver>(id.kind(), create, destroy, &driver, message);
    if (created != 0)
        return created;
    QSharedPointer<Stage> stage;
    {
        QMutexLocker lock(&m_listMutex);
        if (driver)
            slot->reset(new Stage(driver));
        stage = *slot;
    }
    // A kind without driver in a system without another such stage: a proxy would drive nothing.
    const QSharedPointer<KcProxy> proxy(stage ? new Proxy(id, stage) : nullptr);
    if (!proxy || initProxy(proxy, parent) != 0) {
        {
            QMutexLocker lock(&m_listMutex);
            slot->reset();
        }
        return failWith(QStringLiteral("Unable to initialize %1 %2 information. Configuration file may be corrupted.")
                            .arg(label, id.componentName()),
                        message, -2);
    }
    QMutexLocker lock(&m_listMutex);
    m_proxies.append(proxy);
    return 0;
}

int KuiSystem::loadXYStage(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    // XY stages have no row in the system explorer.
    Q_UNUSED(model);
    return loadMotorStage<KdXYStage, KcXYStage, KcProxyXYStage>(id, message, QStringLiteral("XY-Stage"), &m_xyStage,
                                                                &KdXYStageFactory::create,
                                                                &KdXYStageFactory::destroy);
}

int KuiSystem::loadXYZStage(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    Q_UNUSED(model);
    return loadMotorStage<KdXYZStage, KcXYZStage, KcProxyXYZStage>(id, message, QStringLiteral("XYZ-Stage"),
                                                                   &m_xyzStage, &KdXYZStageFactory::create,
                                                                   &KdXYZStageFactory::destroy);
}

QSharedPointer<KcZStage> KuiSystem::zStage() const
{
    QMutexLocker lock(&m_listMutex);
    return m_zStage;
}

QSharedPointer<KcStaticFilterWheel> KuiSystem::staticFilterWheel() const
{
    QMutexLocker lock(&m_listMutex);
    return m_staticFilterWheel;
}

int KuiSystem::loadZStage(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    QHash<QString, QString> properties;
    // The reader logs a missing description itself.
    if (m_description.readDeviceProperties(name, &properties) != 0)
        return -2;

    QSharedPointer<KcZStage> stage;
    // A focus motor of a Lightbay unit: the unit of its "SerialNumber", found among the system's
    // units or opened here (a "Transport" property "Simulated" names the simulated unit).
    QSharedPointer<KcLightbay> openedUnit;
    int result = 0;
    if (id.kind() == KcZStageLightbay::typeName()) {
        int index = -1;
        bool opened = false;
        result = findOrOpenLightbay(properties.value(QStringLiteral("SerialNumber")),
                                    properties.value(QStringLiteral("Transport")) == QLatin1String("Simulated"), &index,
                                    &opened) == 0
                     ? 0
                     : -1;
        if (result == 0) {
            const QSharedPointer<KcLightbay> unit = lightbayUnits().value(index);
            if (opened)
                openedUnit = unit;
            auto created = QSharedPointer<KcZStageLightbay>::create(unit);
            stage = created;
            result = created->readProperties(properties);
        }
    } else {
        result = createZStage(id.kind(), properties, m_description.findNodeById(name), m_bench, &stage);
    }
    if (result == 0) {
        {
            QMutexLocker lock(&m_listMutex);
            m_zStage = stage;
        }
        const QSharedPointer<KcProxy> proxy(new KcProxyZStage(id, stage));
        result = initProxy(proxy, parent);
        if (result == 0) {
            {
                QMutexLocker lock(&m_listMutex);
                m_proxies.append(proxy);
            }
            result = addExplorerItem(proxy->componentId(), model, message);
            if (result == 0)
                return 0;
        }
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_zStage.reset();
        // Only a unit this load opened goes: one shared with a filter stays.
        if (openedUnit)
            m_lightbayUnits.removeAll(openedUnit);
    }
    return failWith(QStringLiteral("Cannot initialize z-stage %1. Check hardware availability (%2).").arg(name).arg(result),
                    message, -1);
}

int KuiSystem::loadStaticFilterWheel(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    KcStaticFilterWheelConfig config;
    if (m_description.readStaticFilterWheelConfig(name, &config) != 0) {
        return failWith(
            QStringLiteral("Unable to unserialize static filter wheel %1 information. Configuration file may be corrupted.")
                .arg(name),
            message, -2);
    }

    const auto wheel = QSharedPointer<KcStaticFilterWheel>::create();
    // A simulated wheel answers in memory; any other kind is searched on the serial ports.
    const bool simulated = id.kind() == QLatin1String("Virtual");
    const int opened = simulated ? wheel->openSimulated() : runOnPool([wheel] { return wheel->open(); });
    if (opened != 0) {
        return failWith(QStringLiteral("Failure to initialize static filter wheel %1").arg(name), message, -2);
    }
    wheel->setFilters(KcStaticFilterWheel::createFilters(config));
    {
        QMutexLocker lock(&m_listMutex);
        m_staticFilterWheel = wheel;
    }

    const QSharedPointer<KcProxy> proxy(new KcProxyStaticFilterWheel(id, wheel));
    if (initProxy(proxy, parent) != 0) {
        return failWith(QStringLiteral("Proxy %1 initialization failure").arg(name), message, -2);
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    setText(message, QString());
    return addExplorerItem(id, model, nullptr);
}
