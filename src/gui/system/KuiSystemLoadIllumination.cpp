// Loader of the illumination selector of a connected system: the devices every mode change
// moves (a dichroic mirror on a Lightbay motor, a fibre shaker on a Lightbay line, a motorised
// filter wheel) and one light source per mode, read from the selector's element:
//     <Component Type="IlluminationSelector" Id="Illumination">
//       <Dichroic><Device><Sn>LB1</Sn><MotorIndex>1</MotorIndex></Device></Dichroic>
//       <FiberShaker><Device><Sn>LB1</Sn><ShakerIo>4</ShakerIo></Device></FiberShaker>
//       <FilterWheel><Device><Sn>FW1</Sn></Device></FilterWheel>
//       <IlluminationList>
//         <Component Kind="Fake" Id="Laser"><IsMonochromatic>1</IsMonochromatic>...</Component>
//       </IlluminationList>
//     </Component>
// A "Device" element may name its "Transport" as "Simulated": its Lightbay unit (or, for the
// filter wheel, its driver) is then the simulated one; so may a "SutterShutter" element for its
// controller. Laser modes name the number of their laser's serial port ("Port").

#include "KuiSystem.h"

#include "KdFilterWheel.h"
#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"
#include "KdSutterSim.h"
#include "devices/KcFilterWheel.h"
#include "devices/KcIllumination.h"
#include "devices/KcIlluminationLaser.h"
#include "devices/KcIlluminationSelector.h"
#include "devices/KcLaserProtocols.h"
#include "devices/KcLightbay.h"
#include "devices/KcSutterController.h"
#include "description/KcLightSourceConfig.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "system/illumination/KcProxyIlluminationSelector.h"

#include <QDomElement>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace {

// The devices of a selector's element and its modes ("Kind", "Id"), in document order.
struct IlluminationLoadSelector
{
    // The serial doubles as the presence flag: it stays empty when the selector has no such
    // element, and the loader then passes the selector a null unit with the motor number still at
    // -1. The shaker and the wheel follow the same rule.
    QString dichroicSerial;
    int dichroicMotor = -1;
    bool dichroicSimulated = false;
    QString shakerSerial;
    int shakerLine = -1;
    bool shakerSimulated = false;
    QString wheelSerial;
    bool wheelSimulated = false;
    // The second string is the key by which illuminationLoadModeElement finds the mode's element
    // again, so an Id has to be unique within its list.
    QList<QPair<QString, QString>> modes;
};

// The -4 lets callers that return a status log and leave in one statement; callers that return a
// pointer or a bool use it for the log alone.
int illuminationLoadMissing(const QString& tag)
{
    KLOG_FAILURE(QStringLiteral("<%1> field is missing from configuration").arg(tag));
    return -4;
}

// The comparison is exact and case sensitive once outer blanks are gone. An absent "Transport"
// gives an empty text and so selects the real device.
bool illuminationLoadSimulated(const QDomElement& device)
{
    return device.firstChildElement(QStringLiteral("Transport")).text().trimmed() == QLatin1String("Simulated");
}

// The "Device" of an optional element: its "Sn" (required when the element is there) and, when
// intTag is given, that integer (required too). 0 also without the element (serial empty).
int illuminationLoadDevice(const QDomElement& selector, const QString& tag, const QString& intTag, QString* serial,
                           int* number, bool* simulated)
{
    const QDomElement element = selector.firstChildElement(tag);
    serial->clear();
    // Leaving here keeps number and simulated as the caller set them, which is how the -1 and
    // false defaults of the config survive for an absent device.
    if (element.isNull())
        return 0;
    const QDomElement device = element.firstChildElement(QStringLiteral("Device"));
    if (KcDataConverter::readString(QStringLiteral("Sn"), device, serial) != 0)
        return illuminationLoadMissing(QStringLiteral("Sn"));
    // An empty intTag skips the read and leaves number untouched; the filter wheel, which has a
    // serial but no index, is read this way.
    if (!intTag.isEmpty() && KcDataConverter::readInt(intTag, device, number) != 0)
        return illuminationLoadMissing(intTag);
    *simulated = illuminationLoadSimulated(device);
    return 0;
}

// Stops at the first device that is incomplete. Of the modes it takes no more than kind and id, so
// a faulty field inside one mode does not fail the whole selector: that mode is left out later,
// when it is built.
int illuminationLoadReadSelector(const QDomElement& element, IlluminationLoadSelector* out)
{
    int ignored = 0;
    int result = illuminationLoadDevice(element, QStringLiteral("Dichroic"), QStringLiteral("MotorIndex"),
                                        &out->dichroicSerial, &out->dichroicMotor, &out->dichroicSimulated);
    if (result == 0) {
        result = illuminationLoadDevice(element, QStringLiteral("FiberShaker"), QStringLiteral("ShakerIo"),
                                        &out->shakerSerial, &out->shakerLine, &out->shakerSimulated);
    }
    if (result == 0) {
        result = illuminationLoadDevice(element, QStringLiteral("FilterWheel"), QString(), &out->wheelSerial, &ignored,
                                        &out->wheelSimulated);
    }
    if (result != 0)
        return result;
    const QDomElement list = element.firstChildElement(QStringLiteral("IlluminationList"));
    // A missing list is an error of the description, while a list without modes passes here and
    // ends later in the loader's check for an empty set of sources.
    if (list.isNull())
        return illuminationLoadMissing(QStringLiteral("IlluminationList"));
    for (QDomElement mode = list.firstChildElement(QStringLiteral("Component")); !mode.isNull();
         mode = mode.nextSiblingElement(QStringLiteral("Component")))
        out->modes.append(qMakePair(mode.attribute(QStringLiteral("Kind")), mode.attribute(QStringLiteral("Id"))));
    return 0;
}

// The options every source has. 0; -4 without "IsMonochromatic", or without a "Wavelength"
// that is a number (logged when the source is monochromatic); -5 a wavelength that is no
// positive finite number.
int illuminationLoadOptions(const QDomElement& source, t_IlluminationMode* mode)
{
    // The position counts as present only when it was read and is finite, so "nan" is treated like
    // an absent field. With a dichroic in the selector, such a mode is then refused by the loader.
    mode->hasDichroicPosition = KcDataConverter::readDouble(QStringLiteral("DichroicPos"), source,
                                                            &mode->dichroicPosition) == 0
                                && std::isfinite(mode->dichroicPosition);
    // The shaker flag is optional, and an unreadable value means no shaking. This and the two
    // positions are stored before the required fields are checked, so they are filled in even when
    // the function returns an error.
    if (KcDataConverter::readBool(QStringLiteral("IsShaked"), source, &mode->shaked) != 0)
        mode->shaked = false;
    mode->hasFilterWheelPosition =
        KcDataConverter::readInt(QStringLiteral("FilterWheelPosition"), source, &mode->filterWheelPosition) == 0;
    if (KcDataConverter::readBool(QStringLiteral("IsMonochromatic"), source, &mode->monochromatic) != 0)
        return illuminationLoadMissing(QStringLiteral("IsMonochromatic"));
    // The wavelength is read for sources that are not monochromatic as well, and a failed read is
    // returned for them too, only without a log entry.
    const int read = KcDataConverter::readDouble(QStringLiteral("Wavelength"), source, &mode->wavelength);
    if (read != 0) {
        if (mode->monochromatic)
            illuminationLoadMissing(QStringLiteral("Wavelength"));
        return read;
    }
    // A laser line that is no positive number would give infinite Raman shifts.
    if (mode->monochromatic && !(mode->wavelength > 0.0 && std::isfinite(mode->wavelength))) {
        // The condition is written as a negated "greater than zero" so that NaN lands here too,
        // since comparisons with NaN are false. 0, -532 and infinity are refused as well, whereas
        // a source that is not monochromatic skips the check.
        KLOG_FAILURE(QStringLiteral("Illumination wavelength %1 refused").arg(mode->wavelength));
        return -5;
    }
    return 0;
}

// The mode's element in the selector's list, by its "Id".
QDomElement illuminationLoadModeElement(const QDomElement& selector, const QString& id)
{
    const QDomElement list = selector.firstChildElement(QStringLiteral("IlluminationList"));
    // The first element with the id wins. The ids come from this same list, so the loader's
    // lookups find an element; the null element at the end serves an id that is not in it.
    for (QDomElement mode = list.firstChildElement(QStringLiteral("Component")); !mode.isNull();
         mode = mode.nextSiblingElement(QStringLiteral("Component"))) {
        if (mode.attribute(QStringLiteral("Id")) == id)
            return mode;
    }
    return QDomElement();
}

// The strictest of the builders: the options, three flags and both intensity limits must all be
// readable, and the first failure gives a null pointer, which the loader counts as a failed mode.
QSharedPointer<KcIllumination> illuminationLoadFake(const QDomElement& source, const QString& name)
{
    t_IlluminationMode mode;
    if (illuminationLoadOptions(source, &mode) != 0)
        return {};
    bool shutter = false;
    bool onOff = false;
    bool intensity = false;
    int first = 0;
    int second = 0;
    // Pairs each tag with the variable it fills, so that one loop reads the flags and names the
    // missing one in the log.
    const std::pair<const char*, bool*> flags[] = {
        {"HasShutter", &shutter}, {"HasSourceOnOff", &onOff}, {"HasSourceIntensity", &intensity}};
    for (const auto& flag : flags) {
        if (KcDataConverter::readBool(QLatin1String(flag.first), source, flag.second) != 0) {
            illuminationLoadMissing(QLatin1String(flag.first));
            return {};
        }
    }
    // Both limits are required even when "HasSourceIntensity" is 0. Given 100 as minimum and 5 as
    // maximum, the source is created with 5 and 100.
    if (KcDataConverter::readInt(QStringLiteral("SourceIntensityMin"), source, &first) != 0) {
        illuminationLoadMissing(QStringLiteral("SourceIntensityMin"));
        return {};
    }
    if (KcDataConverter::readInt(QStringLiteral("SourceIntensityMax"), source, &second) != 0) {
        illuminationLoadMissing(QStringLiteral("SourceIntensityMax"));
        return {};
    }
    // The limits in ascending order, whichever order the description gives.
    return QSharedPointer<KcIlluminationFake>::create(name, shutter, onOff, mode.monochromatic,
                                                      mode.hasDichroicPosition, mode.dichroicPosition, mode.shaked,
                                                      mode.wavelength, intensity, mode.hasFilterWheelPosition,
                                                      mode.filterWheelPosition, std::min(first, second),
                                                      std::max(first, second));
}

// An optional line or accessory number of a source's "Device": -1 when absent; false when it is
// present but no integer (a line 0 read from a broken field would drive the wrong line).
bool illuminationLoadLine(const QDomElement& device, const QString& tag, int* line)
{
    // The code -4 is taken as "no such field" and other non-zero codes as "there, but not an
    // integer". Without a "ShutterIo" the line is -1 and the mode goes on; with "ShutterIo" set to
    // "abc" the result is false and the mode is dropped.
    const int read = KcDataConverter::readInt(tag, device, line);
    if (read == -4) {
        *line = -1;
        return true;
    }
    return read == 0;
}

// The "Sn" and "Io" of a laser or Sutter mode's "Device": false (logged) when one is missing.
bool illuminationLoadUnitLine(const QDomElement& source, QString* serial, int* line)
{
    // Both fields are mandatory here, unlike the lines of a plain "Device" mode, which may be
    // absent. The unit itself is not opened yet; callers do that once their other fields are known
    // to be good.
    const QDomElement device = source.firstChildElement(QStringLiteral("Device"));
    if (KcDataConverter::readString(QStringLiteral("Sn"), device, serial) != 0) {
        illuminationLoadMissing(QStringLiteral("Sn"));
        return false;
    }
    if (KcDataConverter::readInt(QStringLiteral("Io"), device, line) != 0) {
        illuminationLoadMissing(QStringLiteral("Io"));
        return false;
    }
    return true;
}

// The notice shown while a Fianium laser warms up; the name is escaped (the text is rich).
QString illuminationLoadWarmUpText(const QString& selector, int seconds)
{
    // The division drops the rest and one minute is added, so the promise "less than" holds: 150
    // seconds give 2 + 1 = 3 minutes, exactly 120 seconds also give 3, and 59 seconds give 1.
    return QStringLiteral("<h3>The \"%1\" source control will be available in less than %2 minutes.</h3>")
               .arg(selector.toHtmlEscaped())
               .arg(seconds / 60 + 1)
           + QStringLiteral("The laser is currently warming-up. Wait until the process is complete before enabling "
                            "the laser.");
}

} // namespace

// Null until loadIlluminationSelector has built at least one mode and created the selector.
QSharedPointer<KcIlluminationSelector> KuiSystem::illuminationSelector() const
{
    return m_illuminationSelector;
}

// Assigned as soon as the wheel has initialised, which is before the modes are built and before
// the selector exists.
QSharedPointer<KcFilterWheel> KuiSystem::filterWheel() const
{
    return m_filterWheel;
}

// Makes devices and modes that name the same serial share one unit. The simulated flag matters
// only when the unit has to be created: one already in the list is returned as it is. *opened
// tells the caller whether the unit is new, which it needs to undo its own additions. On failure
// neither output is written.
int KuiSystem::findOrOpenLightbay(const QString& serial, bool simulated, int* index, bool* opened)
{
    const QList<QSharedPointer<KcLightbay>> units = lightbayUnits();
    const int found = indexOfLightbay(units, serial);
    if (found >= 0) {
        *index = found;
        *opened = false;
        return 0;
    }
    // Filled by createLightbay when it makes a simulated unit; the test further down keeps it
    // under the unit's serial only if there is one.
    std::shared_ptr<KdLightbaySim> sim;
    const QSharedPointer<KcLightbay> unit = createLightbay(serial, nullptr, simulated, &sim);
    if (!unit)
        return -2;
    // The index is taken under the lock and before the append, so it is the place the new unit
    // gets: with two units in the list it becomes 2.
    QMutexLocker lock(&m_listMutex);
    *index = m_lightbayUnits.size();
    *opened = true;
    m_lightbayUnits.append(unit);
    if (sim)
        m_lightbaySims.insert(serial, sim);
    return 0;
}

// Opens the shared devices first, then builds the modes one by one, then creates the selector and
// its proxy. Returns 0 when every mode was built, -5 when the selector is in use but lacks some
// modes, -2 when a device, all modes or the proxy failed, or the code of the explorer row or the
// proxy's init.
int KuiSystem::loadIlluminationSelector(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    // Taken on entry because initProxy needs the node that was current when the load began, and
    // the description is searched before that point is reached.
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    const QDomElement element = m_description.findNodeById(name).toElement();
    IlluminationLoadSelector config;
    // The null test comes first, so no fields are sought in an element that was not found. The
    // text replaces the message here, whereas failures of single modes are appended to it further
    // down.
    if (element.isNull() || illuminationLoadReadSelector(element, &config) != 0) {
        const QString text =
            QStringLiteral("Unable to unserialize illumination selector %1 information. Configuration file may be "
                           "corrupted.")
                .arg(name);
        KLOG_FAILURE(text);
        if (message)
            *message = text;
        return -2;
    }

    // The units this load opened.
    QList<QSharedPointer<KcLightbay>> openedHere;
    // The one way by which this load and its mode builders get a Lightbay unit, so that new ones
    // are noted in openedHere. It holds a reference to that local list and must not be kept beyond
    // this call.
    const LightbayLookup unitOf = [this, &openedHere](const QString& serial, bool simulated,
                                                      QSharedPointer<KcLightbay>* unit) {
        int index = -1;
        bool opened = false;
        if (findOrOpenLightbay(serial, simulated, &index, &opened) != 0)
            return -2;
        *unit = lightbayUnits().value(index);
        // Units that were in the list before are not noted, so a failed load cannot remove one
        // that something else brought in.
        if (opened)
            openedHere.append(*unit);
        return 0;
    };
    QSharedPointer<KcLightbay> dichroic;
    if (!config.dichroicSerial.isEmpty() && unitOf(config.dichroicSerial, config.dichroicSimulated, &dichroic) != 0)
        return -2;
    QSharedPointer<KcLightbay> shaker;
    if (!config.shakerSerial.isEmpty()) {
        // One unit may serve both devices, as LB1 does in the example at the top. The pointer is
        // then reused without a second lookup, and the dichroic's "Transport" decides for both.
        if (config.shakerSerial == config.dichroicSerial)
            shaker = dichroic;
        else if (unitOf(config.shakerSerial, config.shakerSimulated, &shaker) != 0)
            return -2;
    }
    if (!config.wheelSerial.isEmpty()) {
        // The factory's result is checked before its driver is wrapped.
        KdFilterWheel* driver = nullptr;
        // The factory takes its settings as "key=value" strings, here for instance
        // "SerialNumber=FW1".
        const std::list<std::string> parameters{("SerialNumber=" + config.wheelSerial).toStdString()};
        if (KdFilterWheelFactory::create(config.wheelSimulated ? "Virtual" : "Thorlabs", parameters, &driver) != 0
            || !driver)
            return -2;
        // The driver came from the factory and must go back through its destroy function, not
        // through delete. The pointer owns it before init is called, so the early return on a
        // failed init releases it as well.
        auto wheel = QSharedPointer<KcFilterWheel>::create(
            QSharedPointer<KdFilterWheel>(driver, [](KdFilterWheel* gone) { KdFilterWheelFactory::destroy(gone); }));
        if (wheel->init() != 0) {
            KLOG_FAILURE(QStringLiteral("Failure to open filter %1.").arg(config.wheelSerial));
            return -2;
        }
        // Set only after a successful init, so the selector created below is not handed a wheel
        // that failed to start.
        m_filterWheel = wheel;
    }
    // Units that the modes open stay with the system; only the dichroic's and the shaker's
    // are taken out again when no mode can be built.
    const int ownUnits = openedHere.size();

    // Remembers that at least one mode was left out. The load still goes on with the others and
    // reports this at the end as -5.
    bool partial = false;
    QList<QSharedPointer<KcIllumination>> sources;
    // Each kind has its own builder, and all of them signal failure by a null pointer, which keeps
    // the handling of failed modes in one place after the branches.
    for (const QPair<QString, QString>& mode : config.modes) {
        const QString& kind = mode.first;
        const QString& modeName = mode.second;
        const QDomElement source = illuminationLoadModeElement(element, modeName);
        QSharedPointer<KcIllumination> built;
        if (kind == QLatin1String("Fake")) {
            built = illuminationLoadFake(source, modeName);
        } else if (kind == QLatin1String("Device")) {
            t_IlluminationMode options;
            illuminationLoadOptions(source, &options);
            const QDomElement device = source.firstChildElement(QStringLiteral("Device"));
            QString serial;
            int shutterLine = -1;
            int sourceLine = -1;
            int accessory = -1;
            QSharedPointer<KcLightbay> unit;
            // The unit is asked for last in the chain, so a missing serial or a malformed line
            // number fails the mode before any Lightbay is opened. Absent line numbers pass as -1.
            if (KcDataConverter::readString(QStringLiteral("Sn"), device, &serial) != 0)
                illuminationLoadMissing(QStringLiteral("Sn"));
            else if (illuminationLoadLine(device, QStringLiteral("ShutterIo"), &shutterLine)
                     && illuminationLoadLine(device, QStringLiteral("SourceIo"), &sourceLine)
                     && illuminationLoadLine(device, QStringLiteral("IntensityAccessory"), &accessory)
                     && unitOf(serial, illuminationLoadSimulated(device), &unit) == 0) {
                built = QSharedPointer<KcIlluminationDevice>::create(
                    modeName, options.hasDichroicPosition, options.dichroicPosition, options.monochromatic,
                    options.wavelength, options.shaked, sourceLine, shutterLine, accessory,
                    options.hasFilterWheelPosition, options.filterWheelPosition, unit);
            }
        } else if (kind == QLatin1String("Laser Quantum + Device") || kind == QLatin1String("Laser Fianium + Device")) {
            // Both laser kinds share a builder; the flag picks the protocol, the element that
            // holds the port and the class of the source.
            built = buildLaserMode(name, modeName, source, kind == QLatin1String("Laser Fianium + Device"), unitOf);
        } else if (kind == QLatin1String("Sutter Neutral Density") || kind == QLatin1String("Sutter Soft + Device")) {
            built = buildSutterMode(modeName, source, kind == QLatin1String("Sutter Soft + Device"), unitOf);
        } else {
            KLOG_FAILURE(QStringLiteral("Illumination mode kind %1 is not supported").arg(kind));
        }
        // A failed mode is skipped instead of ending the load, so one absent laser does not take
        // the remaining light sources with it.
        if (!built) {
            partial = true;
            if (message)
                *message += QStringLiteral("\n Failure to initialize illumination mode: %1 - %2").arg(name, modeName);
            continue;
        }
        // The mirror is moved at every mode change, so a mode without a position would leave it
        // undefined where the light goes. The finished source is dropped; without a dichroic the
        // same mode is accepted.
        if (dichroic && !built->hasDichroicPosition()) {
            partial = true;
            const QString text =
                QStringLiteral("Failure to initialize illumination mode: %1 - %2, need a dichroic position")
                    .arg(name, modeName);
            KLOG_FAILURE(text);
            if (message)
                *message += QStringLiteral("\n") + text;
            continue;
        }
        sources.append(built);
    }
    // openedHere only grows at its end, so its first ownUnits entries are the dichroic's and the
    // shaker's. If both use a newly opened LB1 and a mode then opened LB2, ownUnits is 1 and only
    // LB1 is removed; had LB1 been open before, it would be 0 and nothing is.
    if (sources.isEmpty()) {
        QMutexLocker lock(&m_listMutex);
        for (int i = 0; i < ownUnits; ++i)
            m_lightbayUnits.removeAll(openedHere.at(i));
        return -2;
    }

    // Devices that are not configured go in as null pointers, with -1 for the motor or the line.
    // The sources keep the order of the description, less the modes that failed.
    m_illuminationSelector = QSharedPointer<KcIlluminationSelector>::create(
        sources, dichroic, config.dichroicMotor, shaker, config.shakerLine, m_filterWheel);
    const QSharedPointer<KcProxy> proxy(new KcProxyIlluminationSelector(id, m_illuminationSelector));
    simulateIllumination(element, proxy.data());
    if (initProxy(proxy, parent) != 0) {
        const QString text = QStringLiteral("Proxy %1 initialization failure").arg(name);
        KLOG_FAILURE(text);
        if (message)
            *message = text;
        return -2;
    }
    {
        // The lock covers the append alone and is released before the explorer row is made, so the
        // list is not blocked while the model is changed.
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    int result = addExplorerItem(id, model, nullptr);
    // Once its row exists, the selector announces its state to it.
    if (result == 0 && model)
        result = proxy->init();
    // The proxy is already in m_proxies at this point and stays there; only the row or the
    // announcement of its state failed.
    if (result != 0) {
        KLOG_FAILURE(QStringLiteral("Failure to load illumination selector %1").arg(name));
        return result;
    }
    return partial ? -5 : 0;
}

// Settles the fields first, then opens the laser's port, and asks for the Lightbay unit last. A
// laser that does not answer therefore leaves no newly opened unit behind. The wavelength is
// passed on without the monochromatic flag, as the laser classes take none.
QSharedPointer<KcIllumination> KuiSystem::buildLaserMode(const QString& selector, const QString& name,
                                                         const QDomElement& source, bool fianium,
                                                         const LightbayLookup& unitOf)
{
    t_IlluminationMode options;
    illuminationLoadOptions(source, &options);
    int port = 0;
    // The port is looked up in an element named after the laser, beside the "Device" element that
    // describes the Lightbay line.
    const QString laser = fianium ? QStringLiteral("LaserFianium") : QStringLiteral("LaserQuantum");
    if (KcDataConverter::readInt(QStringLiteral("Port"), source.firstChildElement(laser), &port) != 0) {
        illuminationLoadMissing(QStringLiteral("Port"));
        return {};
    }
    QString serial;
    int line = -1;
    if (!illuminationLoadUnitLine(source, &serial, &line))
        return {};
    const bool simulated = illuminationLoadSimulated(source.firstChildElement(QStringLiteral("Device")));
    QSharedPointer<KcLightbay> unit;
    if (fianium) {
        auto protocol = QSharedPointer<KcLaserFianiumProtocol>::create();
        int warmUp = 0;
        // The order matters: the warm-up time is asked of the laser itself, so the port has to be
        // open first. Failure of either step drops the mode.
        if (protocol->open(port) != 0 || protocol->getWarmUpTime(warmUp) != 0)
            return {};
        // A warm laser reports 0 and is built without a notice. Warming up is no failure: the
        // source is created in both cases.
        if (warmUp > 0) {
            KuiDialogs::information(KuiCorvaneApp::instance(), QStringLiteral("System Information"),
                                    illuminationLoadWarmUpText(selector, warmUp));
        }
        if (unitOf(serial, simulated, &unit) != 0)
            return {};
        return QSharedPointer<KcIlluminationLaserFianium>::create(
            name, options.hasDichroicPosition, options.dichroicPosition, options.wavelength, options.shaked, port,
            protocol, true, options.hasFilterWheelPosition, options.filterWheelPosition, unit, line);
    }
    auto protocol = QSharedPointer<KcLaserQuantumProtocol>::create();
    // The unit is looked up only if the port opened, because the second operand is not evaluated
    // after a failure of the first.
    if (protocol->open(port) != 0 || unitOf(serial, simulated, &unit) != 0)
        return {};
    return QSharedPointer<KcIlluminationLaserQuantum>::create(
        name, options.hasDichroicPosition, options.dichroicPosition, options.wavelength, options.shaked, port, protocol,
        true, options.hasFilterWheelPosition, options.filterWheelPosition, unit, line);
}

// Opens a shutter on the controller that all Sutter modes share through m_sutterController.
// *created is worked out before openSutterShutter runs, since that call receives the pointer's
// address and can fill it; afterwards the two cases could not be told apart. The value is meant
// for callers whose later steps may fail.
int KuiSystem::attachSutterController(const QDomElement& sutterShutter, int mode, int* shutter, bool* created)
{
    QString serial;
    QString port;
    // The port is read as text here, not as the number that the laser modes use. The first missing
    // field ends the loop, before any controller is touched.
    for (const auto& field : {std::make_pair(QStringLiteral("Sn"), &serial), std::make_pair(QStringLiteral("Port"), &port)}) {
        if (KcDataConverter::readString(field.first, sutterShutter, field.second) != 0) {
            illuminationLoadMissing(field.first);
            return -2;
        }
    }
    KcSutterNdSourceConfig config;
    config.sutterSerialNumber = serial;
    config.sutterPort = port;
    // Stays null for real hardware; only a simulated controller brings a backend of its own.
    std::shared_ptr<KdFtdiBackend> backend;
    if (illuminationLoadSimulated(sutterShutter)) {
        auto fake = std::make_shared<KdFtdiFakeBackend>();
        // The simulator is registered under the serial that the config carries, so both name the
        // same controller.
        fake->addDevice(serial.toStdString(), "Sutter", std::make_shared<KdSutterSim>());
        backend = fake;
    }
    *created = !m_sutterController;
    return openSutterShutter(config, &m_sutterController, mode, shutter, backend);
}

QSharedPointer<KcIllumination> KuiSystem::buildSutterMode(const QString& name, const QDomElement& source, bool soft,
                                                          const LightbayLookup& unitOf)
{
    t_IlluminationMode options;
    // The options are read for both kinds, because the call stands on the left of the "and". Only
    // the neutral density kind gives up when they are incomplete; the soft kind goes on with what
    // was read.
    if (illuminationLoadOptions(source, &options) != 0 && !soft)
        return {};
    const QDomElement sutterShutter = source.firstChildElement(QStringLiteral("SutterShutter"));
    int shutter = 0;
    bool created = false;
    if (!soft) {
        // A neutral density mode needs nothing but the controller, so no Lightbay unit is looked
        // up and no later step could require undoing the attachment.
        if (attachSutterController(sutterShutter, 2, &shutter, &created) != 0)
            return {};
        return QSharedPointer<KcIlluminationSutterND>::create(
            name, options.hasDichroicPosition, options.dichroicPosition, options.monochromatic, options.wavelength,
            options.shaked, options.hasFilterWheelPosition, options.filterWheelPosition, m_sutterController, shutter);
    }
    const QDomElement device = source.firstChildElement(QStringLiteral("Device"));
    QString serial;
    int line = -1;
    int accessory = -1;
    if (!illuminationLoadUnitLine(source, &serial, &line))
        return {};
    // Unlike "IntensityAccessory" of a plain "Device" mode, this number is required. It is checked
    // before the controller is attached, so a missing field leaves nothing to take back.
    if (KcDataConverter::readInt(QStringLiteral("Accessory"), device, &accessory) != 0) {
        illuminationLoadMissing(QStringLiteral("Accessory"));
        return {};
    }
    if (attachSutterController(sutterShutter, 0, &shutter, &created) != 0)
        return {};
    QSharedPointer<KcLightbay> unit;
    // The last step that can fail, and the only one after the controller was attached, hence the
    // single place where created is consulted.
    if (unitOf(serial, illuminationLoadSimulated(device), &unit) != 0) {
        // A controller this mode created goes again; one that served before stays.
        if (created)
            m_sutterController.reset();
        return {};
    }
    return QSharedPointer<KcIlluminationSutterSoftDevice>::create(
        name, options.hasDichroicPosition, options.dichroicPosition, options.monochromatic, options.wavelength,
        options.shaked, m_sutterController, shutter, unit, options.hasFilterWheelPosition, options.filterWheelPosition,
        accessory, line);
}
