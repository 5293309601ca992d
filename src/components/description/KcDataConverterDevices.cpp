// The description reader's part for operation values and overrides, context information,
// device properties and the configurations of cameras, static filter wheels, shutter arrays,
// filter turrets and optical spectrum analysers.
#include "KcDataConverter.h"

#include "util/KLog.h"
#include "KcDataConverterXml.h"
#include "operation/KcOpEntryBool.h"
#include "operation/KcOpEntryChoice.h"
#include "operation/KcOpEntryDbl.h"
#include "operation/KcOpEntryInt.h"
#include "operation/KcOperation.h"

#include <cmath>

using KcDataConverterXml::nthField;
using KcDataConverterXml::typeAttribute;

// Turns elements of a DOM description into config structs, maps and operation lists. The const
// methods look a component up by its id, return -3 if it is absent, and then read into the
// caller's object in place, so an error may leave it partly filled. A required field that fails
// ends the read, while for an optional one the result is dropped or replaced by a default.
// Overrides pass from readDefaultOverrides through readOverrides and readOverride to readValue,
// which allocates an entry whose class follows the element's type attribute.
void KcDataConverter::readValue(const QDomNode& node, KcOpEntry** out)
{
    if (node.isComment() || !out)
        return;
    const QString type = node.toElement().attribute(typeAttribute);
    const QString text = fieldText(node);
    if (type == QLatin1String("Boolean"))
        *out = new KcOpEntryBool(QStringLiteral("Enabled"), QStringLiteral("Disabled"), text.toInt() != 0);
    else if (type == QLatin1String("Int"))
        *out = new KcOpEntryInt(text.toInt());
    else if (type == QLatin1String("Double"))
        *out = new KcOpEntryDbl(text.toDouble());
    else if (type == QLatin1String("Choice"))
        *out = new KcOpEntryChoice(QStringList(), text.toInt());
    else
        KLOG_FAILURE(QStringLiteral("Cannot read value (type = %1)").arg(type));
}

// The operation takes its name from the Tag attribute, not from the element's own name. Comment
// nodes are skipped here, so readOverrides can pass on each child it meets.
void KcDataConverter::readOverride(const QDomNode& node, QList<KcOperation>* list)
{
    if (node.isComment() || !list)
        return;
    const QString name = node.toElement().attribute(QStringLiteral("Tag"));
    // Both flags need a start value because the results of the two reads are ignored: an override
    // that says nothing is neither read-only nor hidden.
    bool readOnly = false;
    bool hidden = false;
    readBool(QStringLiteral("ReadOnly"), node, &readOnly);
    readBool(QStringLiteral("Hidden"), node, &hidden);
    // Stays null when there is no Value element or its type is unknown. The operation is appended
    // all the same, so an override can carry its flags alone.
    KcOpEntry* value = nullptr;
    const QDomNode valueNode = nthField(QStringLiteral("Value"), node, 0);
    if (!valueNode.isNull())
        readValue(valueNode, &value);
    KcOperation operation(name, value);
    operation.setReadOnly(readOnly);
    operation.setHidden(hidden);
    list->append(operation);
}

// The index chooses among several elements with the same tag, 0 being the first. An element
// without children is a success that leaves the list as it was; a missing element gives -4.
KError KcDataConverter::readOverrides(const QString& tag, const QDomNode& parent, QList<KcOperation>* list, int index)
{
    const QDomNode element = nthField(tag, parent, index);
    if (element.isNull())
        return -4;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
        readOverride(child, list);
    return 0;
}

// The result tells two failures apart: -3 for an unknown id, and -4 from readOverrides for a
// component that has no DefaultOverride.
KError KcDataConverter::readDefaultOverrides(const QString& id, QList<KcOperation>* list) const
{
    const QDomNode element = findNodeById(id);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("Id ") + id + QStringLiteral(" not found"));
        return -3;
    }
    return readOverrides(QStringLiteral("DefaultOverride"), element, list, 0);
}

KError KcDataConverter::readContextInfo(const QString& id, QMap<QString, QVariant>* map) const
{
    const QDomNode element = findNodeById(id);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("Id ") + id + QStringLiteral(" not found"));
        return -3;
    }
    return readInfoMap(QStringLiteral("Context"), element, map, 0);
}

// A component without a Device element, or a null properties pointer, counts as success with
// nothing read; only an unknown id is an error.
KError KcDataConverter::readDeviceProperties(const QString& id, QHash<QString, QString>* properties) const
{
    const QDomNode element = findNodeById(id);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("Configuration for device %1 isn't found.").arg(id));
        return -3;
    }
    const QList<QDomNode> devices = childElements(element, QStringLiteral("Device"));
    if (devices.isEmpty() || !properties)
        return 0;
    // Only the first Device is read. Inserting replaces the value of an existing key, so of two
    // properties with the same name the later one stays, and entries already in the hash can be
    // overwritten too.
    for (QDomNode child = devices.first().firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement property = child.toElement();
        if (!property.isNull() && property.tagName() == QLatin1String("property"))
            properties->insert(property.attribute(QStringLiteral("name")), property.text());
    }
    return 0;
}

// Sn, Mfg, Flip, Rotation and GradientOrientation are required; the Context map is not. The Mfg
// text itself is not kept, only the number that vendorIdOf returns for it.
KError KcDataConverter::readCamera(const QString& name, KcCameraConfig* config,
                                   const std::function<int(const QString&)>& vendorIdOf) const
{
    const QDomNode element = findNodeById(name);
    if (element.isNull() || !config) {
        KLOG_FAILURE(QStringLiteral("Camera ") + name + QStringLiteral(" not found"));
        return -3;
    }
    config->name = name;
    const auto unableToRetrieve = []() {
        KLOG_FAILURE(QStringLiteral("Unable to retrieve field"));
        return -3;
    };
    QString vendor;
    if (readString(QStringLiteral("Sn"), element, &config->serialNumber) != 0
        || readString(QStringLiteral("Mfg"), element, &vendor) != 0)
        return unableToRetrieve();
    // Calling an empty std::function would throw, so a caller who passes none gets vendor id 0.
    config->vendorId = vendorIdOf ? vendorIdOf(vendor) : 0;
    if (readBool(QStringLiteral("Flip"), element, &config->verticalFlip) != 0
        || readInt(QStringLiteral("Rotation"), element, &config->rotation) != 0
        || readInt(QStringLiteral("GradientOrientation"), element, &config->gradientOrientation) != 0)
        return unableToRetrieve();
    readInfoMap(QStringLiteral("Context"), element, &config->contextInfo, 0); // optional
    return 0;
}

KError KcDataConverter::readStaticFilterWheelConfig(const QString& name, KcStaticFilterWheelConfig* config) const
{
    const QDomNode element = findNodeById(name);
    if (element.isNull() || !config) {
        KLOG_FAILURE(QStringLiteral("Filter Wheel ") + name + QStringLiteral(" not found"));
        return -3;
    }
    config->name = name;
    return readStaticFilters(element, config);
}

// Reads the StaticFilter elements first and the BroadBandStaticFilter elements second, so the list
// follows the two passes and not the mixed order of the document. Filters are added behind those
// already in the list. One invalid element ends the read with -3, and the filters added before it
// remain.
KError KcDataConverter::readStaticFilters(const QDomNode& component, KcStaticFilterWheelConfig* config)
{
    if (!config)
        return -3;
    for (const bool broadband : {false, true}) {
        const QString tag = broadband ? QStringLiteral("BroadBandStaticFilter") : QStringLiteral("StaticFilter");
        for (const QDomNode& node : childElements(component, tag)) {
            // Every number is optional: a missing one reads as 0, one that is no number is
            // logged by the field reader and reads as 0.
            KcStaticFilterConfig filter;
            filter.broadband = broadband;
            readString(QStringLiteral("FilterName"), node, &filter.name);
            readInt(QStringLiteral("Slot"), node, &filter.slot);
            if (broadband) {
                // No band width or wavelength is read for a broadband filter. The -1 in their
                // place is finite and so passes the check below.
                filter.fwhm = -1.0;
                filter.wavelength = -1.0;
            } else {
                readDouble(QStringLiteral("FWHM"), node, &filter.fwhm);
                readDouble(QStringLiteral("Wavelength"), node, &filter.wavelength);
            }
            // The wheel addresses a position by one byte, and sorts and matches filters by
            // their wavelengths: anything else is a corrupt element, not a filter.
            if (filter.slot < 0 || filter.slot > maxStaticFilterSlot || !std::isfinite(filter.fwhm)
                || !std::isfinite(filter.wavelength)) {
                // Qt can parse text such as nan or inf as a double, and NaN compares unequal even
                // to itself, which would upset sorting and matching. Slot 0 and
                // maxStaticFilterSlot itself are both accepted.
                KLOG_FAILURE(QStringLiteral("Static filter %1 has an invalid slot, band width or wavelength")
                                 .arg(filter.name));
                return -3;
            }
            // The result is ignored, so a filter whose registration is missing or incomplete is
            // still added.
            readRegistration(node.toElement(), &filter.registration);
            config->filters.append(filter);
        }
    }
    return 0;
}

// Needs exactly one Device and exactly one Shaker, while the number of Shutter elements is free
// and may be zero. The name is stored before the lookup, so it is set even when the component is
// not found.
KError KcDataConverter::readShutterArray(const QString& name, KcShutterArrayConfig* config) const
{
    if (!config)
        return -3;
    config->name = name;
    const QDomNode element = findNodeById(name);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("Shutter Arrray ") + name + QStringLiteral(" not found"));
        return -3;
    }
    const auto unableToRetrieve = []() {
        KLOG_FAILURE(QStringLiteral("Unable to retrieve field"));
        return -3;
    };
    const QList<QDomNode> devices = childElements(element, QStringLiteral("Device"));
    if (devices.size() != 1) {
        KLOG_FAILURE(QStringLiteral("Shutter Array ") + name + QStringLiteral(" device not found"));
        return -3;
    }
    if (readString(QStringLiteral("Sn"), devices.first(), &config->serialNumber) != 0)
        return unableToRetrieve();
    // Set before the read so that a reused config does not keep an earlier value when the element
    // has no IsExclusive.
    config->isExclusive = false;
    readBool(QStringLiteral("IsExclusive"), element, &config->isExclusive); // optional
    const QList<QDomNode> shakers = childElements(element, QStringLiteral("Shaker"));
    if (shakers.size() != 1)
        return unableToRetrieve();
    config->shaker.info = QStringLiteral("Shaker");
    // Both shaker flags are reset here and only its Gpio is read, whereas each shutter must state
    // its own Shaked.
    config->shaker.shaked = false;
    config->shaker.open = false;
    // A line is an output of the unit: a negative one is no line.
    if (readInt(QStringLiteral("Gpio"), shakers.first(), &config->shaker.gpio) != 0 || config->shaker.gpio < 0)
        return unableToRetrieve();
    for (const QDomNode& node : childElements(element, QStringLiteral("Shutter"))) {
        KcShutterConfig shutter;
        if (readString(QStringLiteral("Info"), node, &shutter.info) != 0)
            return unableToRetrieve();
        shutter.name = shutter.info;
        if (readInt(QStringLiteral("Gpio"), node, &shutter.gpio) != 0 || shutter.gpio < 0
            || readBool(QStringLiteral("Shaked"), node, &shutter.shaked) != 0)
            return unableToRetrieve();
        shutter.open = false;
        // Appended only after its checks, so an incomplete shutter never enters the list, though
        // those before it stay there when the read fails.
        config->shutters.append(shutter);
    }
    return 0;
}

KError KcDataConverter::readFilterTurret(const QString& name, KcFilterTurretConfig* config) const
{
    const QDomNode element = findNodeById(name);
    if (element.isNull() || !config) {
        KLOG_FAILURE(QStringLiteral("FilterTurret ") + name + QStringLiteral(" not found"));
        return -3;
    }
    if (readString(QStringLiteral("Info"), element, &config->info) != 0) {
        KLOG_FAILURE(QStringLiteral("Unable to retrieve field"));
        return -3;
    }
    // Cleared so that reading into a used config does not mix old and new names. One name is added
    // per Slot element, so a name's index matches the position of its element.
    config->slotNames.clear();
    for (const QDomNode& slot : childElements(element, QStringLiteral("Slot")))
        config->slotNames.append(fieldText(slot));
    // A missing or unreadable HasShutter means no shutter, whatever the config held before.
    if (readBool(QStringLiteral("HasShutter"), element, &config->hasShutter) != 0)
        config->hasShutter = false;
    return 0;
}

// Takes Sn from the component itself, unlike readShutterArray, which takes it from the Device
// element.
KError KcDataConverter::readOsa(const QString& name, QString* serialNumber) const
{
    const QDomNode element = findNodeById(name);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("OSA [") + name + QStringLiteral("] not found"));
        return -3;
    }
    if (readString(QStringLiteral("Sn"), element, serialNumber) != 0) {
        KLOG_FAILURE(QStringLiteral("Unable to retrieve field [Sn] from Osa"));
        return -3;
    }
    return 0;
}
