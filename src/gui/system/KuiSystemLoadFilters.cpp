// Loaders of the tunable filter and the shutter array of a connected system, and the
// Lightbay units they drive.

#include "KuiSystem.h"

#include "devices/KcLightbay.h"
#include "devices/filter/KcGratingFactory.h"
#include "devices/KcStaticFilterWheel.h"
#include "system/filter/KcProxyFilter.h"
#include "system/filter/KcProxyFilterCombo.h"
#include "system/illumination/KcProxyShutterArray.h"
#include "description/KcLightbayFilterConfig.h"
#include "description/KcShutterArrayConfig.h"
#include "description/KcStaticFilterWheelConfig.h"

#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"

#include <QDomElement>
#include <QMutexLocker>

#include <cmath>
#include <memory>

namespace {

// Logs the text, replaces whatever the message held, and returns -2, so a loader can report and
// leave in one statement.
int filterLoadFailure(const QString& text, QString* message)
{
    KLOG_FAILURE(text);
    if (message)
        *message = text;
    return -2;
}

// The transport a filter's "Device" names: 0 USB (none named), 1 the simulated unit, -1 a
// name this program does not know.
int filterLoadTransport(const QDomNode& component)
{
    // A missing Device gives a null element, whose child is null too, so a description without
    // either tag ends up as USB.
    const QDomElement device = component.firstChildElement(QStringLiteral("Device"));
    const QDomElement transport = device.firstChildElement(QStringLiteral("Transport"));
    if (transport.isNull())
        return 0;
    // Surrounding blanks are dropped but case counts: " Simulated " gives 1, while "usb" or an
    // empty Transport tag gives -1.
    const QString name = transport.text().trimmed();
    if (name == QLatin1String("USB"))
        return 0;
    if (name == QLatin1String("Simulated"))
        return 1;
    KLOG_FAILURE(QStringLiteral("Unknown filter transport %1").arg(name));
    return -1;
}

} // namespace

// Returns a copy of the list taken under the lock. The loaders search and extend their copy
// without holding the mutex during device calls; the units themselves stay shared.
QList<QSharedPointer<KcLightbay>> KuiSystem::lightbayUnits() const
{
    QMutexLocker lock(&m_listMutex);
    return m_lightbayUnits;
}

// Asks each unit for its serial number at the time of the call instead of keeping a table. A null
// unit, or one whose query fails, is passed over, so -1 means that no unit answers to this number
// now.
int KuiSystem::indexOfLightbay(const QList<QSharedPointer<KcLightbay>>& units, const QString& serial)
{
    for (int i = 0; i < units.size(); ++i) {
        QString answer;
        if (units.at(i) && units.at(i)->getSerialNumber(&answer) == 0 && answer == serial)
            return i;
    }
    return -1;
}

// Opens a new unit, real or simulated, and returns null when that fails. The caller stores the
// unit in the system; nothing is registered here.
QSharedPointer<KcLightbay> KuiSystem::createLightbay(const QString& serial, QString* message, bool simulated,
                                                     std::shared_ptr<KdLightbaySim>* sim)
{
    QSharedPointer<KcLightbay> unit;
    if (simulated) {
        // The simulated unit answers on its own fake bus, which lives as long as the unit.
        auto backend = std::make_shared<KdFtdiFakeBackend>();
        auto device = std::make_shared<KdLightbaySim>(2);
        device->serialNumber = serial.toStdString();
        backend->addDevice(device->serialNumber, "Lightbay", device);
        // Handed out before the open, so it can be set even when null is returned; the callers
        // leave on a null unit before they use it.
        if (sim)
            *sim = device;
        // The unit gets only a raw pointer to the backend. The deleter's captured shared_ptr keeps
        // the backend alive until the unit has been deleted.
        unit = QSharedPointer<KcLightbay>(new KcLightbay(backend.get()), [backend](KcLightbay* gone) { delete gone; });
    } else {
        unit = QSharedPointer<KcLightbay>::create();
    }
    const int opened = unit->open(serial);
    if (opened != 0) {
        const QString text = QStringLiteral("Failure to open filter %1.").arg(serial);
        // The cause given by errorString goes to the log only; the message carries the short text.
        KLOG_FAILURE(text + QStringLiteral(" [") + KcLightbay::errorString(opened) + QStringLiteral("]"));
        if (message)
            *message = text;
        return QSharedPointer<KcLightbay>();
    }
    return unit;
}

// Finds or opens the unit for a serial number and gives it the gratings. Only the caller's list is
// extended, so the caller must write it back to m_lightbayUnits. For a unit found already, sim
// stays untouched, and a null sim tells the caller that there is no new simulated device to
// record.
int KuiSystem::obtainLightbay(const KcLightbayFilterConfig& config, QList<QSharedPointer<KcLightbay>>& units,
                              QString* message, bool simulated, std::shared_ptr<KdLightbaySim>* sim)
{
    const int index = indexOfLightbay(units, config.serialNumber);
    QSharedPointer<KcLightbay> unit =
        index >= 0 ? units.at(index) : createLightbay(config.serialNumber, message, simulated, sim);
    if (!unit)
        return -2;
    // A unit found already receives these filters too: filter components naming one serial
    // number share one unit.
    unit->setFilters(config.gratings);
    if (index < 0)
        units.append(unit);
    return 0;
}

int KuiSystem::loadFilter(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    // Taken before any other step because initProxy needs the node that was current on entry.
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    const QString unreadable =
        QStringLiteral("Unable to unserialize filter %1 information. Configuration file may be corrupted.").arg(name);
    KcLightbayFilterConfig config;
    // Gratings that cannot convert are refused by the reader, never handed to the unit.
    if (m_description.readFilterConfig(name, &config, &makeGrating) != 0)
        return filterLoadFailure(unreadable, message);
    const int transport = filterLoadTransport(m_description.findNodeById(name));
    if (transport < 0)
        return filterLoadFailure(unreadable, message);
    const bool simulated = transport == 1;

    QList<QSharedPointer<KcLightbay>> units = lightbayUnits();
    std::shared_ptr<KdLightbaySim> sim;
    const int obtained = obtainLightbay(config, units, message, simulated, &sim);
    if (obtained != 0)
        return obtained;
    {
        QMutexLocker lock(&m_listMutex);
        m_lightbayUnits = units;
        if (sim)
            m_lightbaySims.insert(config.serialNumber, sim);
    }
    // Searches again because obtainLightbay reports no position: with two units listed and a new
    // serial number, the unit was appended and the index is 2.
    const int index = indexOfLightbay(units, config.serialNumber);
    if (index < 0) {
        // The unit opened a moment ago no longer answers its serial number.
        return filterLoadFailure(QStringLiteral("Failure to open filter %1.").arg(config.serialNumber), message);
    }

    if (simulated)
        simulateFilter(name, config);
    const QSharedPointer<KcProxyFilter> proxy(new KcProxyFilter(id, units.at(index), config));
    // The unit was stored before this point, so it stays in the system if the proxy fails, and a
    // later load naming the same serial number can reuse it.
    if (initProxy(proxy, parent) != 0)
        return filterLoadFailure(QStringLiteral("Filter master proxy %1 initialization failure").arg(name), message);
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    // Success wipes any text left from earlier steps. The row is then added with a null message
    // and its result is dropped, so a filter without a row still counts as loaded.
    if (message)
        message->clear();
    addExplorerItem(id, model, nullptr);
    return 0;
}

// Works like loadFilter but does not go through obtainLightbay: the array has no gratings to hand
// over, so a unit shared with a filter keeps the filters it was given.
int KuiSystem::loadShutterArray(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    const QString unreadable =
        QStringLiteral("Unable to unserialize shutter array %1 information. Configuration file may be corrupted.")
            .arg(name);
    KcShutterArrayConfig config;
    if (m_description.readShutterArray(name, &config) != 0)
        return filterLoadFailure(unreadable, message);
    const int transport = filterLoadTransport(m_description.findNodeById(name));
    if (transport < 0)
        return filterLoadFailure(unreadable, message);

    QList<QSharedPointer<KcLightbay>> units = lightbayUnits();
    const int index = indexOfLightbay(units, config.serialNumber);
    QSharedPointer<KcLightbay> unit = index >= 0 ? units.at(index) : QSharedPointer<KcLightbay>();
    if (!unit) {
        std::shared_ptr<KdLightbaySim> sim;
        unit = createLightbay(config.serialNumber, message, transport == 1, &sim);
        if (!unit)
            return -2;
        // The locker ends with this block, so the mutex is free during initProxy and can be locked
        // again for the proxy list.
        QMutexLocker lock(&m_listMutex);
        m_lightbayUnits.append(unit);
        if (sim)
            m_lightbaySims.insert(config.serialNumber, sim);
    }

    const QSharedPointer<KcProxy> proxy(new KcProxyShutterArray(id, unit, config));
    // A unit opened here stays in the system, as units do once open.
    if (initProxy(proxy, parent) != 0)
        return filterLoadFailure(QStringLiteral("Proxy %1 initialization failure").arg(name), message);
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    // Unlike in loadFilter, the result of adding the row is the result of the load, although the
    // proxy is already in the system by then.
    return addExplorerItem(id, model, nullptr);
}

// Builds a filter from a Lightbay unit and one static filter wheel. The part list and both
// configurations are checked before any device is opened, so a bad description opens nothing. The
// description's current node is moved between parent and element along the way, and each read
// depends on the node set before it.
int KuiSystem::loadFilterCombo(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    const QDomNode element = m_description.findNodeById(name);
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();
    // Logged as well: the system around the filter puts a general text in the message's place,
    // and the log (and the warning's cause, taken from it) is then where the user learns why.
    if (parts.size() != 1 || parts.first().type() != ComponentStaticFilterWheel) {
        // The size is tested first, so first() is not called on an empty list.
        return filterLoadFailure(
            QStringLiteral("Cannot create system: need a component 'filter wheel' for an combo filter"), message);
    }
    const KcComponentId wheelPart = parts.first();

    // The filter's configuration is read with the entry node current, as in loadFilter; the
    // wheel's is read below with the component's own element current.
    m_description.setCurrentNode(parent);
    KcLightbayFilterConfig config;
    if (m_description.readFilterConfig(name, &config, &makeGrating) != 0) {
        return filterLoadFailure(
            QStringLiteral("Unable to unserialize filter %1 information. Configuration file may be corrupted.").arg(name),
            message);
    }
    const int transport = filterLoadTransport(element);
    m_description.setCurrentNode(element);
    KcStaticFilterWheelConfig wheelConfig;
    // An unknown transport skips the wheel read and gets the same text; the line logged by
    // filterLoadTransport tells the two cases apart.
    if (transport < 0 || m_description.readStaticFilterWheelConfig(wheelPart.componentName(), &wheelConfig) != 0) {
        return filterLoadFailure(QStringLiteral("Unable to unserialize static filter wheel %1 information. "
                                                "Configuration file may be corrupted.")
                                     .arg(name),
                                 message);
    }
    const bool simulated = transport == 1;
    QList<QSharedPointer<KcLightbay>> units = lightbayUnits();
    std::shared_ptr<KdLightbaySim> sim;
    // The null message keeps the unit's own text out; the cause of a failed open is in the log.
    if (obtainLightbay(config, units, nullptr, simulated, &sim) != 0)
        return filterLoadFailure(QStringLiteral("Unable to init Lightbay %1.").arg(name), message);
    {
        QMutexLocker lock(&m_listMutex);
        m_lightbayUnits = units;
        if (sim)
            m_lightbaySims.insert(config.serialNumber, sim);
    }
    const int index = indexOfLightbay(units, config.serialNumber);
    if (index < 0)
        return filterLoadFailure(QStringLiteral("Unable to init Lightbay %1.").arg(name), message);

    // A wheel already in the system's slot is taken as it is.
    QSharedPointer<KcStaticFilterWheel> wheel = staticFilterWheel();
    if (!wheel) {
        wheel = QSharedPointer<KcStaticFilterWheel>::create();
        const bool virtualWheel = wheelPart.kind() == QLatin1String("Virtual");
        const QSharedPointer<KcStaticFilterWheel> opening = wheel;
        // A virtual wheel is opened directly, a real one through runOnPool. The lambda captures
        // its own shared pointer, so the wheel lives as long as the task does.
        const int opened =
            virtualWheel ? wheel->openSimulated() : runOnPool([opening] { return opening->open(); });
        if (opened != 0) {
            return filterLoadFailure(
                QStringLiteral("Failure to initialize static filter wheel %1").arg(wheelPart.componentName()), message);
        }
        // Only a wheel opened here gets these filters. It enters the slot after opening and
        // filling succeeded, so a failed wheel is dropped and the next load starts with a new one.
        wheel->setFilters(KcStaticFilterWheel::createFilters(wheelConfig));
        QMutexLocker lock(&m_listMutex);
        m_staticFilterWheel = wheel;
    }

    if (simulated) {
        // simulateFilter is called with the entry node current, so the element set for the wheel
        // read has to be replaced first.
        m_description.setCurrentNode(parent);
        simulateFilter(name, config);
    }
    const QSharedPointer<KcProxyFilterCombo> proxy(new KcProxyFilterCombo(id, units.at(index), config, wheel));
    if (initProxy(proxy, parent) != 0)
        return filterLoadFailure(QStringLiteral("Filter master proxy %1 initialization failure").arg(name), message);
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    // Moves back to the component's element before the row is added. buildParts sets the node
    // again before each part, so it does not rely on where a loader leaves it.
    m_description.setCurrentNode(element);
    return addExplorerItem(id, model, nullptr);
}
