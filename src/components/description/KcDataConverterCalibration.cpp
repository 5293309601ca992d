// The description reader's part for a filter's registration, calibration and motorised-lens
// elements, read and written.
#include "KcDataConverter.h"

#include "util/KLog.h"
#include "KcDataConverterXml.h"
#include "KcGratingDescription.h"

#include <QHash>

#include <utility>

using KcDataConverterXml::missingField;
using KcDataConverterXml::nthField;
using KcDataConverterXml::readList;
using KcDataConverterXml::singleDescendant;

namespace {

// Moves calibration data between a Qt DOM document and plain structs. The read methods locate an
// element and fill the caller's struct in place, stopping at the first required field that fails,
// so after an error the struct may be partly filled. Saving runs from saveFilterCalibration
// through writeGratingCalibrations and writeCurrentCalibration to writeCalibration, narrowing from
// the component to one grating and then to its Current element. DOM nodes are handles to shared
// data, so nodes passed by value still change the one document in memory.
const QString calibrationTag = QStringLiteral("Calibration");
const QString coefTag = QStringLiteral("coef");

// Logs the field and returns -4, so a caller can return the result directly for a required field,
// or drop it and carry on as readCalibration does for Temperature.
KError failedRetrieval(const QString& name)
{
    KLOG_FAILURE(QStringLiteral("Failure to retrieve: ") + name + QStringLiteral(" field"));
    return -4;
}

// The first "Calibration" descendant whose attribute has the value.
QDomElement calibrationElement(const QDomElement& element, const QString& attribute, const QString& value)
{
    // The search covers the whole subtree, so an element that holds several gratings could yield
    // the Calibration of the wrong one. The write path hands down a single grating for this
    // reason.
    const QDomNodeList found = element.elementsByTagName(calibrationTag);
    for (int i = 0; i < found.size(); ++i) {
        const QDomElement candidate = found.at(i).toElement();
        if (candidate.attribute(attribute) == value)
            return candidate;
    }
    return QDomElement();
}

} // namespace

// The four lists are required and read in table order; those read before a failure stay filled.
// readStaticFilters ignores the result, so for static filters a registration is optional.
KError KcDataConverter::readRegistration(const QDomElement& element, KcFilterRegistration* registration)
{
    const QDomElement node = singleDescendant(element, QStringLiteral("Registration"));
    if (node.isNull() || !registration)
        return -4;
    const std::pair<QString, QVector<double>*> fields[] = {
        {QStringLiteral("ScaleHorizontal"), &registration->scaleHorizontal},
        {QStringLiteral("ScaleVertical"), &registration->scaleVertical},
        {QStringLiteral("TranslateHorizontal"), &registration->translateHorizontal},
        {QStringLiteral("TranslateVertical"), &registration->translateVertical}};
    for (const auto& field : fields) {
        if (readList(field.first, node, field.second) != 0)
            return missingField(field.first);
    }
    return 0;
}

// User, DateTime and the four numbers in the table are required, and a failure there ends the read
// with -4. Temperature, Slope and Curve can fail without changing the result. The calibration
// pointer must not be null.
KError KcDataConverter::readCalibration(const QDomElement& element, const QString& attribute, const QString& value,
                                        KcFilterCalibration* calibration)
{
    const QDomElement node = calibrationElement(element, attribute, value);
    if (node.isNull()) {
        KLOG_FAILURE(QStringLiteral("Missing Tag: ") + calibrationTag);
        return -4;
    }
    if (readString(QStringLiteral("User"), node, &calibration->user) != 0)
        return failedRetrieval(QStringLiteral("User"));
    QString dateTime;
    if (readString(QStringLiteral("DateTime"), node, &dateTime) != 0)
        return failedRetrieval(QStringLiteral("DateTime"));
    // The stored text has no separators and uses a 24-hour clock: a tail of 154500 gives 15:45:00.
    // Text that does not fit the pattern yields an invalid QDateTime rather than an error, so
    // isValid() tells whether a date was read.
    calibration->dateTime = QDateTime::fromString(dateTime, QStringLiteral("yyyyMMddhhmmss"));
    if (readDouble(QStringLiteral("Temperature"), node, &calibration->temperature) != 0)
        failedRetrieval(QStringLiteral("Temperature"));
    const std::pair<QString, double*> numbers[] = {{QStringLiteral("Offset"), &calibration->offset},
                                                   {QStringLiteral("Factor"), &calibration->factor},
                                                   {QStringLiteral("FocalLength"), &calibration->focalLength},
                                                   {QStringLiteral("FocalLengthCoef"), &calibration->focalLengthCoef}};
    for (const auto& field : numbers) {
        if (readDouble(field.first, node, field.second) != 0)
            return failedRetrieval(field.first);
    }
    readList(QStringLiteral("Slope"), node, &calibration->slope);
    readList(QStringLiteral("Curve"), node, &calibration->curve);
    return 0;
}

// Both fields are required and lens must not be null. Its offset has already been stored when
// LensCoef turns out to be missing.
KError KcDataConverter::readMotorizedLens(const QDomElement& element, KcGratingLens* lens)
{
    const QDomElement node = singleDescendant(element, QStringLiteral("MotorizedLens"));
    if (node.isNull())
        return -4;
    if (readDouble(QStringLiteral("Offset"), node, &lens->offset) != 0)
        return missingField(QStringLiteral("Offset"));
    if (readList(QStringLiteral("LensCoef"), node, &lens->lensCoef) != 0)
        return missingField(QStringLiteral("LensCoef"));
    return 0;
}

// Updates an existing element only: without a match it returns -4 and the document stays as it
// was.
KError KcDataConverter::writeCalibration(QDomElement element, const QString& attribute, const QString& value,
                                         const KcFilterCalibration& calibration)
{
    QDomElement node = calibrationElement(element, attribute, value);
    if (node.isNull()) {
        KLOG_FAILURE(QStringLiteral("Missing Tag: ") + calibrationTag);
        return -4;
    }
    writeString(QStringLiteral("User"), calibration.user, node, false);
    // A calibration without a date must not keep the date of the one it replaces.
    writeString(QStringLiteral("DateTime"), dateTimeText(calibration.dateTime), node, false);
    writeDouble(QStringLiteral("Temperature"), calibration.temperature, node, false);
    writeDouble(QStringLiteral("Offset"), calibration.offset, node, false);
    writeDouble(QStringLiteral("Factor"), calibration.factor, node, false);
    writeDouble(QStringLiteral("FocalLength"), calibration.focalLength, node, false);
    writeDouble(QStringLiteral("FocalLengthCoef"), calibration.focalLengthCoef, node, false);
    writeCoefficients(QStringLiteral("Slope"), calibration.slope, node);
    writeCoefficients(QStringLiteral("Curve"), calibration.curve, node);
    return 0;
}

// Replaces the content of the tag under parent, creating the element if needed. A single value
// becomes the element's own text, several become one coef child each: 0.5 alone is stored as text,
// 0.5 and 0.25 as two children. An empty list leaves the element present but empty.
void KcDataConverter::writeCoefficients(const QString& tag, const QVector<double>& values, QDomNode parent)
{
    QDomDocument document = parent.ownerDocument();
    if (parent.isNull() || document.isNull())
        return;
    QDomNode field = nthField(tag, parent, 0);
    if (field.isNull())
        field = parent.appendChild(document.createElement(tag));
    // Old text and coef children must go first, otherwise the new values would be added behind
    // them and both sets would remain.
    while (field.hasChildNodes())
        field.removeChild(field.lastChild());
    if (values.size() == 1) {
        field.appendChild(document.createTextNode(QString::number(values.first(), 'g', 6)));
        return;
    }
    for (double v : values) {
        QDomElement coef = document.createElement(coefTag);
        coef.appendChild(document.createTextNode(QString::number(v, 'g', 16)));
        field.appendChild(coef);
    }
}

KError KcDataConverter::writeCurrentCalibration(QDomNode grating, const KcFilterCalibration& calibration)
{
    QDomElement element = grating.toElement();
    // A grating described with its factory calibration only gets a current one: otherwise the
    // new calibration would be reported written and be lost at the next connection.
    if (!element.isNull() && calibrationElement(element, QStringLiteral("Type"), QStringLiteral("Current")).isNull()) {
        QDomElement current = element.ownerDocument().createElement(calibrationTag);
        current.setAttribute(QStringLiteral("Type"), QStringLiteral("Current"));
        // The element needs its Type and its place in the grating before writeCalibration runs,
        // because that method searches for it again by this attribute.
        element.appendChild(current);
    }
    return writeCalibration(element, QStringLiteral("Type"), QStringLiteral("Current"), calibration);
}

// Works in two passes: the first indexes the gratings by name, the second writes. A duplicate name
// thus fails before anything has changed, while a failure in the second pass keeps the gratings
// already written.
KError KcDataConverter::writeGratingCalibrations(QDomNode component,
                                                 const QList<QPair<QString, KcFilterCalibration>>& calibrations)
{
    QHash<QString, QDomNode> byName;
    for (const QDomNode& grating : childElements(component, QStringLiteral("Grating"))) {
        const QDomElement info = singleDescendant(grating.toElement(), QStringLiteral("GeneralInfo"));
        QString name;
        // A grating without a readable name is left out of the index, so it receives no
        // calibration but does not stop the others.
        if (info.isNull() || readString(QStringLiteral("GratingName"), info, &name) != 0)
            continue;
        if (byName.contains(name)) {
            KLOG_FAILURE(QStringLiteral("Grating name %1 is used twice: calibrations not written").arg(name));
            return -4;
        }
        byName.insert(name, grating);
    }
    for (const auto& entry : calibrations) {
        // An entry whose name matches no grating is skipped, and the method can still return 0.
        const auto found = byName.constFind(entry.first);
        if (found != byName.constEnd() && writeCurrentCalibration(found.value(), entry.second) != 0)
            return -4;
    }
    return 0;
}

// Returns -3 when the component is missing or does not have exactly one Device, otherwise the
// result of the write. Although const, it changes the document, since the nodes it finds share the
// document's data.
KError KcDataConverter::saveFilterCalibration(const QString& filterComponent, const QString& proxyName,
                                             const QList<QPair<QString, KcFilterCalibration>>& calibrations) const
{
    const QDomNode component = findNodeById(filterComponent);
    if (component.isNull()) {
        KLOG_FAILURE(QStringLiteral("Filter ") + proxyName + QStringLiteral(" not found"));
        return -3;
    }
    if (childElements(component, QStringLiteral("Device")).size() != 1) {
        KLOG_FAILURE(QStringLiteral("Filter ") + proxyName + QStringLiteral(" device not found"));
        return -3;
    }
    return writeGratingCalibrations(component, calibrations);
}
