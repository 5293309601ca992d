// The description reader's part for illumination selectors and their light sources.
#include "KcDataConverter.h"

#include "util/KLog.h"
#include "KcIlluminationSelectorConfig.h"
#include "KcLightSourceConfig.h"

namespace {

// Logs and hands back -4 in one call, so a caller can return it directly.
KError illuminationMissing(const QString& tag)
{
    KLOG_FAILURE(QStringLiteral("<%1> field is missing from configuration").arg(tag));
    return -4;
}

// The first child element of that name (comments left out); null when none.
QDomNode illuminationFirst(const QDomNode& parent, const QString& name)
{
    // value(0) gives a default, null node for an empty list, where first() must not be called. Of
    // several elements the first is taken.
    return KcDataConverter::childElements(parent, name).value(0);
}

// A required text field of element; -4 after its missing-field text.
KError illuminationRequiredText(const QString& tag, const QDomNode& element, QString* out)
{
    return KcDataConverter::readString(tag, element, out) == 0 ? 0 : illuminationMissing(tag);
}

// A required integer field; a text that is no integer counts as missing (after the field
// reader's own message).
KError illuminationRequiredInt(const QString& tag, const QDomNode& element, int* out)
{
    return KcDataConverter::readInt(tag, element, out) == 0 ? 0 : illuminationMissing(tag);
}

// The "Device" of a Lightbay-switched source: its serial number and line ("Io").
KError illuminationLightbayLine(const QDomNode& source, QString* serialNumber, int* io)
{
    // The serial number comes first; when it fails, io is not touched.
    const QDomNode device = illuminationFirst(source, QStringLiteral("Device"));
    const KError result = illuminationRequiredText(QStringLiteral("Sn"), device, serialNumber);
    return result != 0 ? result : illuminationRequiredInt(QStringLiteral("Io"), device, io);
}

// The "Port" number of the laser element; the record's port is changed only by a good one.
KError illuminationLaserPort(const QDomNode& source, const QString& element, int* port)
{
    // Read into a local so that a failed read cannot disturb the port the record already has.
    int value = 0;
    if (KcDataConverter::readInt(QStringLiteral("Port"), illuminationFirst(source, element), &value) != 0)
        return illuminationMissing(QStringLiteral("Port"));
    *port = value;
    return 0;
}

// Finds the source and reads the options every source has; a strict kind stops when they fail.
KError illuminationOpenSource(const KcDataConverter& converter, const QString& selector, const QString& sourceId,
                              bool strict, KcLightSourceOptions* options, QDomNode* source)
{
    // Passes on the codes of findLightSource: -3 for an unknown selector, -4 for an unknown
    // source. In both cases the options are not read.
    const KError found = converter.findLightSource(selector, sourceId, source);
    if (found != 0)
        return found;
    // The options are read for a lenient kind too, and what could be read stays in the record;
    // only the result is dropped.
    const KError read = KcDataConverter::readLightSourceOptions(*source, options);
    return strict ? read : 0;
}

// A laser source: its port (a failure logged, not failing), then its Lightbay line.
KError illuminationLaserSource(const KcDataConverter& converter, const QString& selector, const QString& sourceId,
                               const QString& element, KcLaserSourceConfig* config)
{
    QDomNode source;
    // Opened as not strict, so incomplete options do not keep the laser from being read.
    const KError result = illuminationOpenSource(converter, selector, sourceId, false, &config->options, &source);
    if (result != 0)
        return result;
    // The result is left out on purpose of the return value: without a good Port the record keeps
    // its earlier number, 0 in a fresh one, and the Lightbay line decides success.
    illuminationLaserPort(source, element, &config->port);
    return illuminationLightbayLine(source, &config->serialNumber, &config->io);
}

} // namespace

// Dichroic, shaking and filter wheel are optional and read first, so they are filled in even when
// the required IsMonochromatic then fails. In that case the wavelength is not read.
KError KcDataConverter::readLightSourceOptions(const QDomNode& source, KcLightSourceOptions* options)
{
    // The flag is the outcome of the read, so dichroicPosition means something only while
    // hasDichroic is true. The filter wheel below follows the same rule.
    options->hasDichroic = readDouble(QStringLiteral("DichroicPos"), source, &options->dichroicPosition) == 0;
    if (readBool(QStringLiteral("IsShaked"), source, &options->isShaked) != 0)
        options->isShaked = false;
    options->hasFilterWheelPosition =
        readInt(QStringLiteral("FilterWheelPosition"), source, &options->filterWheelPosition) == 0;
    if (readBool(QStringLiteral("IsMonochromatic"), source, &options->isMonochromatic) != 0)
        return illuminationMissing(QStringLiteral("IsMonochromatic"));
    // Read for every source, but required just for a monochromatic one, where its absence is
    // logged and gives -4. For the others the reader's own code is returned: strict callers stop
    // on it, lenient ones ignore it.
    const KError wavelength = readDouble(QStringLiteral("Wavelength"), source, &options->wavelength);
    if (wavelength != 0 && options->isMonochromatic)
        return illuminationMissing(QStringLiteral("Wavelength"));
    return wavelength;
}

KError KcDataConverter::readSourceControlOptions(const QDomNode& source, KcSourceControlOptions* options)
{
    // Pairs each tag with the field it fills, in reading order. The first failure ends the loop:
    // without HasSourceIntensity, the two flags before it are written and the limits are not.
    const std::pair<QString, bool*> flags[] = {{QStringLiteral("HasShutter"), &options->hasShutter},
                                               {QStringLiteral("HasSourceOnOff"), &options->hasSourceOnOff},
                                               {QStringLiteral("HasSourceIntensity"), &options->hasSourceIntensity}};
    for (const auto& flag : flags) {
        if (readBool(flag.first, source, flag.second) != 0)
            return illuminationMissing(flag.first);
    }
    // Both limits are required even when hasSourceIntensity is false, and they are not compared
    // with each other.
    const std::pair<QString, int*> limits[] = {{QStringLiteral("SourceIntensityMin"), &options->sourceIntensityMin},
                                               {QStringLiteral("SourceIntensityMax"), &options->sourceIntensityMax}};
    for (const auto& limit : limits) {
        if (readInt(limit.first, source, limit.second) != 0)
            return illuminationMissing(limit.first);
    }
    return 0;
}

// Gives -3 for an unknown selector; a -4 comes from the fields inside it.
KError KcDataConverter::readIlluminationSelector(const QString& name, KcIlluminationSelectorConfig* config) const
{
    const QDomNode selector = findNodeById(name);
    if (selector.isNull()) {
        KLOG_FAILURE(QStringLiteral("Illumination Selector ") + name + QStringLiteral(" not found"));
        return -3;
    }
    return readIlluminationSelectorDevices(selector, config);
}

// Handles the optional devices through one table, then collects the light sources. A device may be
// missing, but one that is present must be complete, or the whole read fails with -4 and config
// partly filled.
KError KcDataConverter::readIlluminationSelectorDevices(const QDomNode& selector, KcIlluminationSelectorConfig* config)
{
    // One row per device; the pointers lead into config, so reading through a row fills the record
    // directly.
    struct Device {
        QString element;
        QString* serialNumber;
        QString numberTag; // empty when the device has no number field
        int* number;
    };
    // The filter wheel has a null number pointer, which makes the loop skip the second field.
    const Device devices[] = {
        {QStringLiteral("Dichroic"), &config->dichroicSerialNumber, QStringLiteral("MotorIndex"),
         &config->dichroicMotorIndex},
        {QStringLiteral("FiberShaker"), &config->fiberShakerSerialNumber, QStringLiteral("ShakerIo"),
         &config->fiberShakerIo},
        {QStringLiteral("FilterWheel"), &config->filterWheelSerialNumber, QString(), nullptr},
    };
    for (const Device& device : devices) {
        const QDomNode element = illuminationFirst(selector, device.element);
        if (element.isNull()) {
            // An empty serial number marks the device as absent, also in a config that was filled
            // before. The motor index or line is not reset, so test the serial number before using
            // it.
            device.serialNumber->clear();
            continue;
        }
        const QDomNode fields = illuminationFirst(element, QStringLiteral("Device"));
        if (illuminationRequiredText(QStringLiteral("Sn"), fields, device.serialNumber) != 0)
            return -4;
        if (device.number && illuminationRequiredInt(device.numberTag, fields, device.number) != 0)
            return -4;
    }
    // The list element itself is required, yet it may be empty: the selector then has no sources
    // and the read succeeds.
    const QDomNode list = illuminationFirst(selector, QStringLiteral("IlluminationList"));
    if (list.isNull())
        return illuminationMissing(QStringLiteral("IlluminationList"));
    for (const QDomNode& component : childElements(list, QStringLiteral("Component"))) {
        const QDomElement element = component.toElement();
        // Kind and Id are appended together, so the same index in both lists means the same
        // source. A missing attribute gives an empty string, which keeps the lists equally long.
        // Neither list is cleared first, so a reused config would collect its sources twice.
        config->sourceKinds.append(element.attribute(QStringLiteral("Kind")));
        config->sourceIds.append(element.attribute(QStringLiteral("Id")));
    }
    return 0;
}

// An unknown selector is logged and gives -3; an unknown source gives -4 without a message here.
// The source node is written only on a match, so do not use it after a failure.
KError KcDataConverter::findLightSource(const QString& selector, const QString& sourceId, QDomNode* source) const
{
    const QDomNode element = findNodeById(selector);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("Illumination Selector ") + selector + QStringLiteral(" not found"));
        return -3;
    }
    const QDomNode list = illuminationFirst(element, QStringLiteral("IlluminationList"));
    for (const QDomNode& component : childElements(list, QStringLiteral("Component"))) {
        // The Id has to match exactly, case included; of two components with the same Id the first
        // in the document wins.
        if (component.toElement().attribute(QStringLiteral("Id")) == sourceId) {
            *source = component;
            return 0;
        }
    }
    return -4;
}

// Only the serial number is required. A device with just Sn and SourceIo 3 ends with sourceIo 3,
// and with shutterIo and intensityAccessory at -1.
KError KcDataConverter::readSourceDevice(const QDomNode& source, KcDeviceSourceConfig* config)
{
    const QDomNode device = illuminationFirst(source, QStringLiteral("Device"));
    if (illuminationRequiredText(QStringLiteral("Sn"), device, &config->serialNumber) != 0)
        return -4;
    // An absent line or accessory means the source has none; one that is no number reads 0.
    const std::pair<QString, int*> optional[] = {{QStringLiteral("ShutterIo"), &config->shutterIo},
                                                 {QStringLiteral("SourceIo"), &config->sourceIo},
                                                 {QStringLiteral("IntensityAccessory"), &config->intensityAccessory}};
    for (const auto& field : optional) {
        // Relies on readInt returning -4 for an absent field; if that code changed, absent lines
        // would no longer be set to -1 here.
        if (readInt(field.first, device, field.second) == -4)
            *field.second = -1;
    }
    return 0;
}

// The port is a text here, unlike the number of a laser port. If Port is missing, the serial
// number has already been stored.
KError KcDataConverter::readSutterShutter(const QDomNode& source, KcSutterNdSourceConfig* config)
{
    const QDomNode shutter = illuminationFirst(source, QStringLiteral("SutterShutter"));
    if (illuminationRequiredText(QStringLiteral("Sn"), shutter, &config->sutterSerialNumber) != 0)
        return -4;
    return illuminationRequiredText(QStringLiteral("Port"), shutter, &config->sutterPort);
}

// Shares its helper with readLaserFianiumPort and differs in the element searched; port is
// unchanged on failure.
KError KcDataConverter::readLaserQuantumPort(const QDomNode& source, int* port)
{
    return illuminationLaserPort(source, QStringLiteral("LaserQuantum"), port);
}

KError KcDataConverter::readLaserFianiumPort(const QDomNode& source, int* port)
{
    return illuminationLaserPort(source, QStringLiteral("LaserFianium"), port);
}

KError KcDataConverter::readFakeSource(const QString& selector, const QString& sourceId,
                                       KcFakeSourceConfig* config) const
{
    QDomNode source;
    // Strict: when the options fail, the controls are not read and keep their values.
    const KError result = illuminationOpenSource(*this, selector, sourceId, true, &config->options, &source);
    return result != 0 ? result : readSourceControlOptions(source, &config->control);
}

KError KcDataConverter::readSutterNdSource(const QString& selector, const QString& sourceId,
                                           KcSutterNdSourceConfig* config) const
{
    QDomNode source;
    // Strict as for the simulated source, so the shutter is read only after complete options.
    const KError result = illuminationOpenSource(*this, selector, sourceId, true, &config->options, &source);
    return result != 0 ? result : readSutterShutter(source, config);
}

KError KcDataConverter::readDeviceSource(const QString& selector, const QString& sourceId,
                                         KcDeviceSourceConfig* config) const
{
    QDomNode source;
    // Not strict: a source with incomplete options is still read, and its Device element decides
    // the result.
    const KError result = illuminationOpenSource(*this, selector, sourceId, false, &config->options, &source);
    return result != 0 ? result : readSourceDevice(source, config);
}

// Joins a Sutter shutter and a Lightbay device in one record. A missing source ends the read at
// once; after that the result depends on the device's Sn, Io and Accessory, each required.
KError KcDataConverter::readSutterSoftDeviceSource(const QString& selector, const QString& sourceId,
                                                   KcSutterSoftDeviceSourceConfig* config) const
{
    QDomNode source;
    const KError result = illuminationOpenSource(*this, selector, sourceId, false, &config->options, &source);
    if (result != 0)
        return result;
    // The result is dropped, so a source without a usable shutter is logged but still read. The
    // options inside the sutter record are not filled; those of the source are in config->options.
    readSutterShutter(source, &config->sutter);
    const QDomNode device = illuminationFirst(source, QStringLiteral("Device"));
    if (illuminationRequiredText(QStringLiteral("Sn"), device, &config->serialNumber) != 0)
        return -4;
    if (illuminationRequiredInt(QStringLiteral("Io"), device, &config->io) != 0)
        return -4;
    return illuminationRequiredInt(QStringLiteral("Accessory"), device, &config->accessory);
}

KError KcDataConverter::readLaserQuantumSource(const QString& selector, const QString& sourceId,
                                               KcLaserSourceConfig* config) const
{
    // The element name is the one difference from the Fianium reader: it tells where the port
    // number is looked for.
    return illuminationLaserSource(*this, selector, sourceId, QStringLiteral("LaserQuantum"), config);
}

KError KcDataConverter::readLaserFianiumSource(const QString& selector, const QString& sourceId,
                                               KcLaserSourceConfig* config) const
{
    return illuminationLaserSource(*this, selector, sourceId, QStringLiteral("LaserFianium"), config);
}
