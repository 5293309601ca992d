#ifndef KCDATACONVERTER_H
#define KCDATACONVERTER_H

#include "util/KError.h"
#include "KcAbstractFilter.h"
#include "KcCameraConfig.h"
#include "KcFilterTurretConfig.h"
#include "KcShutterArrayConfig.h"
#include "KcStaticFilterWheelConfig.h"
#include "KcFilterCalibration.h"
#include "operation/KcComponentId.h"

#include <QByteArray>
#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class KcOpEntry;
class KcOperation;

// Reader and writer of one system description file: an XML document whose root element
// "Description" holds "Component" and "System" elements, each with the attributes "Type"
// and "Id" (and an optional "Kind"); a "System" element holds only "Component" elements.
//
// The converter is a value: copies share one parsed document (QDomDocument is a shared
// handle), so a change made through one copy is seen through all and saving any of them
// writes it. The path, the system name and the current node are each copy's own.
//
// A description is outside input. Reading refuses a file larger than maxFileSize, elements
// nested deeper than maxDepth and any document type declaration (so no entity is ever
// declared or expanded). Writing goes through the safe writer: the old file is replaced
// only by a complete new one.
//
// The field layer (static members) reads and writes the values of a component: a field is
// a child element whose whole text is the value (fieldText). It is shared with the sequence
// file. Numbers are written and read in the C locale.
//
// No lock is held: one thread at a time uses a converter and all its copies.
class KcAbstractFilter;
struct KcFilterRegistration;
struct KcGratingElement;
struct KcGratingGeneralInfo;
struct KcGratingLens;
struct KcGratingRanges;
struct KcGratingRays;
struct KcLightbayFilterConfig;
struct KcDeviceSourceConfig;
struct KcFakeSourceConfig;
struct KcIlluminationSelectorConfig;
struct KcLaserSourceConfig;
struct KcLightSourceOptions;
struct KcSourceControlOptions;
struct KcSutterNdSourceConfig;
struct KcSutterSoftDeviceSourceConfig;

class KcDataConverter
{
public:
    // Bounds applied to every document read.
    static constexpr qint64 maxFileSize = 16 * 1024 * 1024;
    static constexpr int maxDepth = 64;

    KcDataConverter() = default;

    // Reads the file named by the id's configuration location; the location and the id's
    // system name are kept (also when the read fails). 0, -1 when the file cannot be opened
    // (the text also in *error when given), or parse()'s -2.
    KError open(const KcComponentId& id, QString* error);
    // Parses and checks a description: 0, or -2 after logging the first problem found.
    // A failed parse leaves the document and the current node as they were.
    KError parse(const QByteArray& data);
    // Writes the whole document back to its file, indented by two spaces, in UTF-8. 0, or -8
    // when nothing could be written (the text also in *error when given); the old file is
    // then left as it was.
    KError save(QString* error);

    // The first child of the current node whose "Id" equals id; a null node when none. A
    // system's components are looked up one after the other below one element: the "Id"s of
    // a node's children are indexed at its first look-up (a node of many children), so that
    // building a system takes time in proportion to its components, not to their square.
    QDomNode findNodeById(const QString& id) const;
    // How many children the look-ups have stepped onto, in every way a look-up takes (a walk
    // of a node of few children, the steps that tell a node of many, an index built or
    // checked, the walk for an "Id" the index does not hold), over this converter and the
    // copies made after its first look-up, which share its index: while the children stay as
    // they are, this grows with the children and the look-ups, not with their product.
    qint64 childrenVisited() const;
    // How many of those look-ups an index answered (one built for it, or one kept and found to
    // hold the child), over the same converters; a look-up that walks the children is not.
    qint64 indexedLookUps() const;
    QDomNode currentNode() const { return m_currentNode; }
    void setCurrentNode(const QDomNode& node) { m_currentNode = node; }
    // The current node becomes the document's first node (the root after a parse).
    void resetCurrentNode();
    // The components below the current node that have a non-empty "Id", in document order.
    QList<KcComponentId> componentList() const;

    QString path() const { return m_path; }
    QString systemName() const { return m_systemName; }
    QDomDocument document() const { return m_document; }

    // The systems of one description file, each named after its own "Id"; empty when the
    // file cannot be read or is no valid description (the problem is logged).
    static QList<KcComponentId> listSystems(const QString& filePath);
    // The description files offered for connection: the file of the "conffile" option when
    // it is set, otherwise every "*.xml" file directly in the folder (regular files only,
    // sorted by name). The default folder is "Devices" of the current directory.
    static QStringList descriptionFiles(const QString& devicesFolder = QStringLiteral("Devices"));

    // Parses outside XML within the reading bounds (size, nesting, no document type, no
    // entity), its bytes read as UTF-8. *beforeRoot (when given) tells whether anything
    // (declaration, comment, processing instruction) precedes the root element. 0, or -2
    // after logging the problem; the document is then left as it was.
    static KError parseDocument(const QByteArray& data, QDomDocument* document, bool* beforeRoot = nullptr);

    // ---- Field layer ----------------------------------------------------------------------
    // index counts the children of the parent with that tag only, from 0. A missing field is
    // -4 and logs nothing: each caller decides whether it is required.

    static KError readString(const QString& tag, const QDomNode& parent, QString* out, int index = 0);
    // The value an element holds: its text, the text of its CDATA sections and of its
    // references (already text when parsed), in order. Comments and processing instructions
    // among them are no part of it ("1<!--x-->.5" is "1.5"), nor are child elements.
    static QString fieldText(const QDomNode& element);
    // -5 with "The field: <tag> is present but not a floating point number"; out is then 0.
    static KError readDouble(const QString& tag, const QDomNode& parent, double* out, int index = 0);
    // -5 with "The field: <tag> is present but not an integer number"; out is then 0.
    static KError readInt(const QString& tag, const QDomNode& parent, int* out, int index = 0);
    // An integer field, true exactly when it is 1; -5 as readInt (out false).
    static KError readBool(const QString& tag, const QDomNode& parent, bool* out, int index = 0);
    // A "yyyyMMddhhmmss" field; -5 with "The field: <tag> is present but not a date and time"
    // (out then invalid).
    static KError readDateTime(const QString& tag, const QDomNode& parent, QDateTime* out, int index = 0);

    // append: a new field at the end of the parent. Otherwise the first field of the tag
    // (created at the end when missing) gets the value as its text. 0, or -1 when the parent
    // cannot hold a field (a null node) or the tag is no valid element name.
    static KError writeString(const QString& tag, const QString& value, QDomNode parent, bool append);
    static KError writeDouble(const QString& tag, double value, QDomNode parent, bool append);
    static KError writeInt(const QString& tag, int value, QDomNode parent, bool append);
    static KError writeBool(const QString& tag, bool value, QDomNode parent, bool append);
    static KError writeDateTime(const QString& tag, const QDateTime& value, QDomNode parent, bool append);
    // Appends a comment as the node's last child.
    static void addComment(const QString& text, QDomNode node);

    // Text forms of the values, as the writers store them.
    static QString doubleText(double value);
    static QString dateTimeText(const QDateTime& value);

    // The children of the node named name, comments left out, in document order.
    static QList<QDomNode> childElements(const QDomNode& node, const QString& name);
    // The numbers of the children named name (0 for a text that is no number); without such
    // children, the node's own text when it is a number.
    static QList<double> readDoubleList(const QDomNode& node, const QString& name);
    // The index-th field of the tag read as a "coef" list into out; -4 when missing.
    static KError readCoefficients(const QString& tag, const QDomNode& parent, QList<double>* out, int index = 0);

    // The element and its descendants into map, keys being element names joined by "/"
    // below prefix. Elements with "Type" "Polynomial", "Double", "Int" or "String" are
    // leaves; an empty element without such type stores an invalid value. A value, typed
    // or not, is the element's whole text (fieldText).
    static void readInfoTree(const QDomNode& node, const QString& prefix, QMap<QString, QVariant>* map);
    // Every child of the index-th element of the tag read with readInfoTree (empty prefix)
    // into map; -4 when there is no such element.
    static KError readInfoMap(const QString& tag, const QDomNode& parent, QMap<QString, QVariant>* map,
                              int index = 0);

    // A typed value element (attribute "Type": "Boolean", "Int", "Double" or "Choice"; the
    // text is the value, 0 when it is no number) as a new value owned by the caller. A
    // comment or a null out does nothing; another type logs "Cannot read value (type = <t>)"
    // and leaves *out untouched.
    static void readValue(const QDomNode& node, KcOpEntry** out);
    // One override appended to list: attribute "Tag" (the operation's name), fields
    // "ReadOnly" and "Hidden" (false when missing) and the first "Value" child. A comment does
    // nothing.
    static void readOverride(const QDomNode& node, QList<KcOperation>* list);
    // Every child of the index-th element of the tag read with readOverride; -4 without one.
    static KError readOverrides(const QString& tag, const QDomNode& parent, QList<KcOperation>* list, int index = 0);

    // Below the current node: the "Context" element of the component named id merged into
    // map. 0, -3 with "Id <id> not found", -4 when the component has no "Context".
    KError readContextInfo(const QString& id, QMap<QString, QVariant>* map) const;
    // Below the current node: the camera component named name into config (the caller
    // passes its context map empty). vendorIdOf turns the "Mfg" vendor name into the camera
    // factory's id (the factory lives above this layer); without it the id is 0. 0, or -3
    // after logging "Camera <name> not found" or, for a missing field or one that is no
    // integer, "Unable to retrieve field" (the fields read before it keep their values).
    KError readCamera(const QString& name, KcCameraConfig* config,
                      const std::function<int(const QString&)>& vendorIdOf = {}) const;
    // Below the current node: the "DefaultOverride" element of the component named id read
    // into list. 0, -3 with "Id <id> not found", -4 (nothing logged) without that element.
    KError readDefaultOverrides(const QString& id, QList<KcOperation>* list) const;
    // Below the current node: the "property" elements (name attribute, text) of the first
    // "Device" child of the component named id. 0, or -3 with
    // "Configuration for device <id> isn't found."
    KError readDeviceProperties(const QString& id, QHash<QString, QString>* properties) const;

    // Below the current node: the static filter wheel named name into config. 0, or -3 with
    // "Filter Wheel <name> not found" (config untouched), or readStaticFilters' -3.
    KError readStaticFilterWheelConfig(const QString& name, KcStaticFilterWheelConfig* config) const;
    // The component's filters appended to config->filters: the "StaticFilter" children in
    // document order, then the "BroadBandStaticFilter" children. A missing number is 0; a
    // number that is no number is logged and 0. A filter whose slot cannot be a wheel position
    // (outside 0..maxStaticFilterSlot) or whose band or wavelength is not finite is refused:
    // -3 after logging, the filters before it kept.
    static KError readStaticFilters(const QDomNode& component, KcStaticFilterWheelConfig* config);
    static constexpr int maxStaticFilterSlot = 255;
    // Below the current node: the shutter array named name into config (its name set first).
    // 0, or -3 with "Shutter Arrray <name> not found", "Shutter Array <name> device not found"
    // or "Unable to retrieve field" (a missing "Sn", shaker, shaker line or shutter field, a
    // line that is no integer or is negative); what was read before the failure is kept.
    KError readShutterArray(const QString& name, KcShutterArrayConfig* config) const;
    // Below the current node: the filter turret named name into config. 0, or -3 with
    // "FilterTurret <name> not found" or, without "Info", "Unable to retrieve field".
    KError readFilterTurret(const QString& name, KcFilterTurretConfig* config) const;
    // Below the current node: the serial number of the spectrum analyser named name. 0, or -3
    // with "OSA [<name>] not found" or "Unable to retrieve field [Sn] from Osa".
    KError readOsa(const QString& name, QString* serialNumber) const;
    // ---- A filter's registration, calibration and motorised-lens elements ----
    // The one "Registration" element below element into registration; -4 when there is not
    // exactly one (no message) or a list is missing (logged; the lists before it stay).
    static KError readRegistration(const QDomElement& element, KcFilterRegistration* registration);
    // The first "Calibration" element below element whose attribute has the value; -4 when
    // there is none or a required field is missing, both logged. A missing or bad
    // "Temperature" is logged and passed over; a missing "Slope" or "Curve" keeps the list.
    static KError readCalibration(const QDomElement& element, const QString& attribute, const QString& value,
                                  KcFilterCalibration* calibration);
    // The one "MotorizedLens" element below element into lens; -4 as for the registration.
    static KError readMotorizedLens(const QDomElement& element, KcGratingLens* lens);
    // Updates the fields of the calibration element that readCalibration would read; every
    // other content stays. 0, or -4 (logged) when there is no such element.
    static KError writeCalibration(QDomElement element, const QString& attribute, const QString& value,
                                   const KcFilterCalibration& calibration);
    // Replaces the field's content: one value as its own text (6 significant digits),
    // otherwise one "coef" child per value (16 significant digits).
    static void writeCoefficients(const QString& tag, const QVector<double>& values, QDomNode parent);
    static KError writeCurrentCalibration(QDomNode grating, const KcFilterCalibration& calibration);
    // Writes each named calibration into the current calibration of the "Grating" child of
    // the component whose "GratingName" is that name; a name without grating (a static
    // filter) is passed over. Grating names found twice would make the target ambiguous:
    // nothing is written and -4 returned (logged).
    static KError writeGratingCalibrations(QDomNode component,
                                           const QList<QPair<QString, KcFilterCalibration>>& calibrations);

    // ---- A tunable filter's component ----
    // Builds the filter object of a "Grating" element; null when the element cannot make a
    // working grating (the builder lives in the devices layer and logs why).
    using GratingFactory = std::function<QSharedPointer<KcAbstractFilter>(const KcGratingElement&)>;
    // Below the current node: the tunable filter component named name into config, its
    // gratings built by makeGrating in document order. 0; -3 after "Filter <name> not found"
    // or "Filter <name> device not found"; -4 for a missing field or a refused grating.
    KError readFilterConfig(const QString& name, KcLightbayFilterConfig* config,
                            const GratingFactory& makeGrating) const;
    // The "Device" element, "ManualGrating" and the gratings of a component element (all
    // fields but the name).
    static KError readLightbayDevice(const QDomNode& component, KcLightbayFilterConfig* config,
                                     const GratingFactory& makeGrating);
    // Every sub-element of a "Grating" element; a missing one is logged by its reader and
    // leaves its record as far as it was read. Always 0.
    static KError readGratingElement(const QDomElement& grating, KcGratingElement* element);
    static KError readGeneralInfo(const QDomElement& grating, KcGratingGeneralInfo* info);
    // -4 without a message when there is not exactly one "Rays" element.
    static KError readRays(const QDomElement& grating, KcGratingRays* rays);
    // -3 when there is not exactly one "Range", -4 for a missing bound; each pair ordered.
    static KError readRange(const QDomElement& grating, KcGratingRanges* range);

    // Below the current node: writes the calibrations into the gratings of the filter
    // component named filterComponent (by grating name, as writeGratingCalibrations). The
    // messages name the proxy that asked. 0; -3 after "Filter <proxy> not found" or
    // "Filter <proxy> device not found"; -4 when the grating names are ambiguous.
    KError saveFilterCalibration(const QString& filterComponent, const QString& proxyName,
                                 const QList<QPair<QString, KcFilterCalibration>>& calibrations) const;

    // ---- An illumination selector and its light sources ----
    // A missing required field logs "<tag> field is missing from configuration" and gives -4;
    // a number that is no number is logged by the field reader first. Where a record says
    // "the" element of a name, the first one is read; a required element that is absent
    // counts as its first field missing.

    // The options every source has. 0; -4 without "IsMonochromatic" (logged), or "Wavelength"
    // missing (logged only for a monochromatic source); -5 for a "Wavelength" that is no number.
    static KError readLightSourceOptions(const QDomNode& source, KcLightSourceOptions* options);
    // The five controls of a simulated source, all required: 0 or -4.
    static KError readSourceControlOptions(const QDomNode& source, KcSourceControlOptions* options);
    // Below the current node: the selector named name. 0; -3 after "Illumination Selector
    // <name> not found"; -4 for a missing field (what was read before it is kept).
    KError readIlluminationSelector(const QString& name, KcIlluminationSelectorConfig* config) const;
    static KError readIlluminationSelectorDevices(const QDomNode& selector, KcIlluminationSelectorConfig* config);
    // Below the current node: the first source of that Id in the selector's "IlluminationList".
    // 0; -3 (logged) without the selector; -4 (not logged) without the source.
    KError findLightSource(const QString& selector, const QString& sourceId, QDomNode* source) const;
    static KError readSourceDevice(const QDomNode& source, KcDeviceSourceConfig* config);
    static KError readSutterShutter(const QDomNode& source, KcSutterNdSourceConfig* config);
    static KError readLaserQuantumPort(const QDomNode& source, int* port);
    static KError readLaserFianiumPort(const QDomNode& source, int* port);
    // One reader per source kind ("Fake", "Sutter Neutral Density", "Device", "Sutter Soft +
    // Device", "Laser Quantum + Device", "Laser Fianium + Device"). The first two refuse a
    // source whose common options fail; the others read on, and a failed Sutter shutter or
    // laser port of theirs is logged without failing them.
    KError readFakeSource(const QString& selector, const QString& sourceId, KcFakeSourceConfig* config) const;
    KError readSutterNdSource(const QString& selector, const QString& sourceId, KcSutterNdSourceConfig* config) const;
    KError readDeviceSource(const QString& selector, const QString& sourceId, KcDeviceSourceConfig* config) const;
    KError readSutterSoftDeviceSource(const QString& selector, const QString& sourceId,
                                      KcSutterSoftDeviceSourceConfig* config) const;
    KError readLaserQuantumSource(const QString& selector, const QString& sourceId, KcLaserSourceConfig* config) const;
    KError readLaserFianiumSource(const QString& selector, const QString& sourceId, KcLaserSourceConfig* config) const;

private:
    struct IdIndex;

    QString m_path;
    QString m_systemName;
    QDomDocument m_document;
    QDomNode m_currentNode;
    // The "Id"s of the children of the nodes searched lately (see findNodeById), made at the
    // first look-up and shared by the copies made after it.
    mutable std::shared_ptr<IdIndex> m_index;
};

#endif // KCDATACONVERTER_H
