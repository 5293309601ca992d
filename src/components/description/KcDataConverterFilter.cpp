// The description reader's part for a tunable filter's component: its device, gratings,
// general information, rays and ranges.
#include "KcDataConverter.h"

#include "util/KLog.h"
#include "KcAbstractFilter.h"
#include "KcDataConverterXml.h"
#include "KcGratingDescription.h"
#include "KcLightbayFilterConfig.h"

#include <QPointF>

#include <algorithm>
#include <locale>
#include <sstream>

using KcDataConverterXml::missingField;
using KcDataConverterXml::readList;
using KcDataConverterXml::singleDescendant;

namespace {

// A required double or int field: any failure counts as missing.
template <class T>
KError readRequired(KError (*reader)(const QString&, const QDomNode&, T*, int), const QString& tag,
                    const QDomNode& parent, T* out)
{
    // Default arguments do not apply through a function pointer, so the readers' fourth argument
    // is passed here as 0. T is deduced from both reader and out, which therefore have to agree in
    // type.
    return reader(tag, parent, out, 0) == 0 ? 0 : missingField(tag);
}

// "x:y", "x : y" or "x;y" as a point; false when it does not hold two numbers.
bool parsePoint(QString text, QPointF* point)
{
    // The text is a copy, so the padding never reaches the caller: "12:0.5" becomes "12 : 0.5",
    // which gives x 12, the separator and y 0.5.
    text.replace(QLatin1Char(':'), QStringLiteral(" : "));
    std::istringstream in(text.toStdString());
    // A stream starts with the global locale; the classic one keeps the dot as decimal point
    // wherever the program runs.
    in.imbue(std::locale::classic());
    double x = 0.0, y = 0.0;
    char separator = 0;
    if (!(in >> x))
        return false;
    in >> std::ws;
    // Unlike >>, get does not skip blanks, hence the ws before it: in "12 ; 3" it would otherwise
    // take the blank as separator and the read of y would fail on the semicolon.
    if (!in.get(separator) || !(in >> y))
        return false;
    *point = QPointF(x, y);
    // Text after the second number is ignored, and the point is written on this path alone, so a
    // refused text leaves it as it was.
    return true;
}

} // namespace

// Settles that the component exists and has exactly one device, then leaves the fields to
// readLightbayDevice. Both checks return -3 with config still untouched, whereas the -4 of a bad
// field can leave it partly filled.
KError KcDataConverter::readFilterConfig(const QString& name, KcLightbayFilterConfig* config,
                                         const GratingFactory& makeGrating) const
{
    const QDomNode component = findNodeById(name);
    if (component.isNull()) {
        KLOG_FAILURE(QStringLiteral("Filter ") + name + QStringLiteral(" not found"));
        return -3;
    }
    // Several devices are refused like none, because readLightbayDevice would quietly take the
    // first.
    if (childElements(component, QStringLiteral("Device")).size() != 1) {
        KLOG_FAILURE(QStringLiteral("Filter ") + name + QStringLiteral(" device not found"));
        return -3;
    }
    config->name = name;
    return readLightbayDevice(component, config, makeGrating);
}

// Stops at the first required field that fails, so config may be used only after a 0. Gratings are
// appended without clearing the list, so a config that already holds some would keep them in
// front.
KError KcDataConverter::readLightbayDevice(const QDomNode& component, KcLightbayFilterConfig* config,
                                           const GratingFactory& makeGrating)
{
    const QList<QDomNode> devices = childElements(component, QStringLiteral("Device"));
    const QDomNode device = devices.isEmpty() ? QDomNode() : devices.first();
    if (readString(QStringLiteral("Sn"), device, &config->serialNumber) != 0)
        return missingField(QStringLiteral("Sn"));
    if (readRequired(&KcDataConverter::readInt, QStringLiteral("FilterMotorId"), device, &config->filterMotorId) != 0)
        return -4;
    // Set before the element is looked for, so that a component with no BroadBand, or with
    // several, ends with these values whatever config held before.
    config->broadBandPosition = 361.0;
    config->hasBroadBand = false;
    const QList<QDomNode> broadband = childElements(device, QStringLiteral("BroadBand"));
    if (broadband.size() == 1) {
        config->hasBroadBand = true;
        if (readRequired(&KcDataConverter::readDouble, QStringLiteral("Position"), broadband.first(),
                         &config->broadBandPosition) != 0)
            return -4;
    }
    // Stays -1 unless there is exactly one HarmonicFilter; once that element exists, its Gpio is
    // required.
    config->harmonicFilterGpio = -1;
    const QList<QDomNode> harmonic = childElements(device, QStringLiteral("HarmonicFilter"));
    if (harmonic.size() == 1) {
        if (readRequired(&KcDataConverter::readInt, QStringLiteral("Gpio"), harmonic.first(),
                         &config->harmonicFilterGpio) != 0)
            return -4;
    }
    // Read from the component, not from its device. The flag is optional: the result of readBool
    // is dropped.
    config->manualGrating = true;
    readBool(QStringLiteral("ManualGrating"), component, &config->manualGrating);
    for (const QDomNode& node : childElements(component, QStringLiteral("Grating"))) {
        // A fresh element for each grating, so a field that is missing here shows its default and
        // not the value of the grating before.
        KcGratingElement element;
        readGratingElement(node.toElement(), &element);
        // readGratingElement reports no failure, so the factory's null is what rejects a bad
        // grating. With no factory set, the first Grating element fails the same way, while a
        // component without gratings still succeeds.
        const QSharedPointer<KcAbstractFilter> grating = makeGrating ? makeGrating(element) : nullptr;
        // A grating that cannot convert (a zero period, numbers that are not finite) is
        // refused here rather than turning every later move into a meaningless angle.
        if (!grating) {
            KLOG_FAILURE(QStringLiteral("Grating %1 is not usable").arg(element.description.generalInfo.gratingName));
            return -4;
        }
        config->gratings.append(grating);
    }
    return 0;
}

// Reads as much as it can and returns 0 in every case: results of the parts are dropped, and a
// missing part shows in the log or as default values.
KError KcDataConverter::readGratingElement(const QDomElement& grating, KcGratingElement* element)
{
    KcGratingDescription& d = element->description;
    readGeneralInfo(grating, &d.generalInfo);
    readRegistration(grating, &d.registration);
    readRange(grating, &d.ranges);
    readCalibration(grating, QStringLiteral("Type"), QStringLiteral("Mfg"), &d.factoryCalibration);
    readCalibration(grating, QStringLiteral("Type"), QStringLiteral("Current"), &d.currentCalibration);
    readRays(grating, &d.rays);
    readMotorizedLens(grating, &d.lens);
    QString mode;
    readString(QStringLiteral("Mode"), grating, &mode);
    // The comparison is exact, so "reflexion" in lower case or a missing Mode makes a transmission
    // grating.
    element->reflexion = mode == QLatin1String("Reflexion");
    d.filterType = element->reflexion ? FilterReflexion : FilterTransmission;
    // The field of the other mode is not read: a reflexion grating keeps period 0.0, a
    // transmission grating an empty coefficient list.
    if (element->reflexion)
        readList(QStringLiteral("ReflexCoefficients"), grating, &element->coefficients);
    else
        readDouble(QStringLiteral("Period"), grating, &element->period);
    return 0;
}

// Fields are read in a fixed order up to the first failure. Without StageOffset, for example, the
// name and fwhm are already set while beamSide and calibStep keep their earlier values.
KError KcDataConverter::readGeneralInfo(const QDomElement& grating, KcGratingGeneralInfo* info)
{
    const QDomElement node = singleDescendant(grating, QStringLiteral("GeneralInfo"));
    if (node.isNull())
        return missingField(QStringLiteral("GeneralInfo"));
    if (readString(QStringLiteral("GratingName"), node, &info->gratingName) != 0)
        return missingField(QStringLiteral("GratingName"));
    if (readRequired(&KcDataConverter::readDouble, QStringLiteral("FWHM"), node, &info->fwhm) != 0
        || readRequired(&KcDataConverter::readDouble, QStringLiteral("StageOffset"), node, &info->stageOffset) != 0)
        return -4;
    QString side;
    if (readString(QStringLiteral("BeamSide"), node, &side) != 0)
        return missingField(QStringLiteral("BeamSide"));
    // The ok result is not asked for, so an unknown side text counts as Left; a side that cannot
    // be read has failed above.
    info->beamSide = beamSideFromString(side);
    if (readRequired(&KcDataConverter::readDouble, QStringLiteral("CalibStep"), node, &info->calibStep) != 0
        || readRequired(&KcDataConverter::readDouble, QStringLiteral("MinLinCorForCal"), node, &info->minLinCorForCal)
            != 0)
        return -4;
    info->hasHarmonic = false;
    readBool(QStringLiteral("HasHarmonic"), node, &info->hasHarmonic);
    return 0;
}

KError KcDataConverter::readRays(const QDomElement& grating, KcGratingRays* rays)
{
    const QDomElement node = singleDescendant(grating, QStringLiteral("Rays"));
    if (node.isNull())
        return -4;
    rays->name = node.attribute(QStringLiteral("Name"));
    // Emission is the fallback, for a missing Type attribute as for an unknown one; case does not
    // matter, so "absorption" is recognised.
    rays->mode = node.attribute(QStringLiteral("Type")).compare(QLatin1String("Absorption"), Qt::CaseInsensitive) == 0
        ? RAY_ABSORPTION
        : RAY_EMISSION;
    // A point that does not parse is skipped without a message, so there may be fewer points than
    // Point elements.
    for (const QDomNode& point : childElements(node, QStringLiteral("Point"))) {
        QPointF p;
        if (parsePoint(fieldText(point), &p))
            rays->points.append(p);
    }
    return 0;
}

// A missing or repeated Range element gives -3, a bad field inside it -4.
KError KcDataConverter::readRange(const QDomElement& grating, KcGratingRanges* range)
{
    const QDomElement node = singleDescendant(grating, QStringLiteral("Range"));
    if (node.isNull()) {
        missingField(QStringLiteral("Range"));
        return -3;
    }
    double a = 0.0, b = 0.0;
    if (readRequired(&KcDataConverter::readDouble, QStringLiteral("RegLower"), node, &a) != 0
        || readRequired(&KcDataConverter::readDouble, QStringLiteral("RegUpper"), node, &b) != 0)
        return -4;
    // The limits may be written in either order: RegLower 700 with RegUpper 400 is stored as 400
    // to 700. Going through a and b changes the pair only when both were read.
    range->regLower = std::min(a, b);
    range->regUpper = std::max(a, b);
    // The regular range is already stored here and stays so if the extended one fails.
    if (readRequired(&KcDataConverter::readDouble, QStringLiteral("ExtLower"), node, &a) != 0
        || readRequired(&KcDataConverter::readDouble, QStringLiteral("ExtUpper"), node, &b) != 0)
        return -4;
    range->extLower = std::min(a, b);
    range->extUpper = std::max(a, b);
    return 0;
}
