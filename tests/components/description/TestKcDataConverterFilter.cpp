// A filter's registration, calibration and motorised-lens elements: read, written back in
// place, and read again.
#include "TestSupport.h"
#include "description/KcAbstractFilter.h"
#include "description/KcDataConverter.h"
#include "description/KcGratingDescription.h"
#include "description/KcLightbayFilterConfig.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QTextStream>

namespace {

// %1 is the grating's name and %2 the offset of the current calibration. The factory calibration
// comes first and the current one second, and tests pick them by index 0 and 1, so the order must
// stay. Slope and Curve are left out of the factory one on purpose, and Note is a field the
// calibration record does not hold, there to show that writing preserves it.
const char* const kGrating = R"(<Grating>
  <GeneralInfo><GratingName>%1</GratingName></GeneralInfo>
  <Registration>
    <ScaleHorizontal><coef>1</coef><coef>0.5</coef></ScaleHorizontal>
    <ScaleVertical>2</ScaleVertical>
    <TranslateHorizontal/>
    <TranslateVertical><coef>-3.25</coef></TranslateVertical>
  </Registration>
  <Calibration Type="Mfg">
    <User>factory</User><DateTime>20200102030405</DateTime><Temperature>21.5</Temperature>
    <Offset>0.5</Offset><Factor>1.01</Factor><FocalLength>50000</FocalLength><FocalLengthCoef>0.0001</FocalLengthCoef>
  </Calibration>
  <Calibration Type="Current">
    <User>lab</User><DateTime>20240506070809</DateTime><Temperature>20</Temperature>
    <Offset>%2</Offset><Factor>1.02</Factor><FocalLength>51000</FocalLength><FocalLengthCoef>0.0002</FocalLengthCoef>
    <Slope><coef>0.1</coef><coef>0.01</coef></Slope><Curve>0.003</Curve>
    <Note>kept</Note>
  </Calibration>
  <MotorizedLens><Offset>1.5</Offset><LensCoef><coef>2</coef><coef>3</coef></LensCoef></MotorizedLens>
</Grating>)";

// The element returned shares its nodes with the caller's document, so edits made through it show
// up when the document is printed. A failed parse is recorded with EXPECT because ASSERT cannot be
// used in a function that returns a value.
QDomElement parse(QDomDocument& document, const QString& text)
{
    EXPECT_TRUE(document.setContent(text));
    return document.documentElement();
}

// The two arg calls run one after the other, so a name containing a marker such as "%2" would be
// filled in by the offset. Plain names like "G400" are required.
QString grating(const QString& name, double offset = 0.25)
{
    return QString::fromLatin1(kGrating).arg(name).arg(offset);
}

TEST(KcDataConverterFilter, ReadsTheCalibrationsRegistrationAndLens)
{
    QDomDocument document;
    const QDomElement element = parse(document, grating("G400"));
    KcFilterCalibration factory, current;
    // Both calibrations have the same tag, and the attribute name and value passed here choose
    // between them. Two records are read so that each can be checked for values found in its own
    // element.
    ASSERT_EQ(KcDataConverter::readCalibration(element, "Type", "Mfg", &factory), 0);
    ASSERT_EQ(KcDataConverter::readCalibration(element, "Type", "Current", &current), 0);
    EXPECT_EQ(factory.user, "factory");
    // The text is year, month, day, hour, minute and second without separators, so 20200102030405
    // is 2 January 2020, 03:04:05.
    EXPECT_EQ(factory.dateTime, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(factory.factor, 1.01);
    EXPECT_TRUE(factory.slope.isEmpty()); // no list: the record's stays
    EXPECT_EQ(current.offset, 0.25);
    EXPECT_EQ(current.focalLength, 51000.0);
    EXPECT_EQ(current.slope, (QVector<double>{0.1, 0.01}));
    // Curve is a bare number in the template, without coef children, and must still come back as a
    // list of one value.
    EXPECT_EQ(current.curve, QVector<double>{0.003});

    KcFilterRegistration registration;
    ASSERT_EQ(KcDataConverter::readRegistration(element, &registration), 0);
    EXPECT_EQ(registration.scaleHorizontal, (QVector<double>{1.0, 0.5}));
    EXPECT_EQ(registration.scaleVertical, QVector<double>{2.0});
    // The element is present but empty, which is a valid empty list. Removing the element
    // altogether is an error, as a later test shows.
    EXPECT_TRUE(registration.translateHorizontal.isEmpty());
    EXPECT_EQ(registration.translateVertical, QVector<double>{-3.25});

    KcGratingLens lens;
    ASSERT_EQ(KcDataConverter::readMotorizedLens(element, &lens), 0);
    // The calibrations have an Offset as well, 0.5 and 0.25, so 1.5 proves that the value came
    // from inside MotorizedLens.
    EXPECT_EQ(lens.offset, 1.5);
    EXPECT_EQ(lens.lensCoef, (QVector<double>{2.0, 3.0}));
}

// One field at a time is taken out of an otherwise complete calibration, so the message must name
// exactly that field.
TEST(KcDataConverterFilter, MissingCalibrationFieldsAreNamed)
{
    struct Case { const char* remove; int result; const char* message; };
    // Temperature is the exception: its absence is reported, but the calibration is still accepted
    // with result 0. The other four make it unusable and give -4.
    const Case cases[] = {
        {"User", -4, "Failure to retrieve: User field"},
        {"DateTime", -4, "Failure to retrieve: DateTime field"},
        {"Temperature", 0, "Failure to retrieve: Temperature field"},
        {"Factor", -4, "Failure to retrieve: Factor field"},
        {"FocalLengthCoef", -4, "Failure to retrieve: FocalLengthCoef field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove);
        QDomDocument document;
        QDomElement element = parse(document, grating("G"));
        // Index 1 is the current calibration in the template. The factory one keeps all its
        // fields, so the read can fail only if it looks in the element whose Type was asked for.
        QDomElement current = element.elementsByTagName("Calibration").at(1).toElement();
        current.removeChild(current.firstChildElement(c.remove));
        testsupport::LogCapture log;
        KcFilterCalibration calibration;
        EXPECT_EQ(KcDataConverter::readCalibration(element, "Type", "Current", &calibration), c.result);
        EXPECT_EQ(log.takeFailures(), QStringList{c.message});
    }
    QDomDocument document;
    const QDomElement element = parse(document, grating("G"));
    testsupport::LogCapture log;
    KcFilterCalibration calibration;
    // Calibration elements do exist here, but none has the Type "Spare". The reader treats this
    // like a missing tag, and the message names the tag and not the type.
    EXPECT_EQ(KcDataConverter::readCalibration(element, "Type", "Spare", &calibration), -4);
    EXPECT_EQ(log.takeFailures(), QStringList{"Missing Tag: Calibration"});
}

TEST(KcDataConverterFilter, RegistrationAndLensMustBeSingleAndComplete)
{
    QDomDocument document;
    QDomElement element = parse(document, grating("G"));
    testsupport::LogCapture log;
    QDomElement registration = element.firstChildElement("Registration");
    // TranslateHorizontal is the empty list of the template. Taking it out shows that an empty
    // element and an absent one are treated differently.
    registration.removeChild(registration.firstChildElement("TranslateHorizontal"));
    KcFilterRegistration read;
    EXPECT_EQ(KcDataConverter::readRegistration(element, &read), -4);
    EXPECT_EQ(log.takeFailures(), QStringList{"<TranslateHorizontal> field is missing from configuration"});
    EXPECT_EQ(read.scaleVertical, QVector<double>{2.0}); // read before the missing one

    // The clone is a full copy with its children, so both lens elements are complete and the
    // failure can come only from there being two.
    element.appendChild(element.firstChildElement("MotorizedLens").cloneNode());
    KcGratingLens lens;
    EXPECT_EQ(KcDataConverter::readMotorizedLens(element, &lens), -4);
    // The registration's message was already taken from the capture above, so an empty list here
    // means that the doubled lens was refused silently.
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

// The form depends on the number of values: none gives an empty element, one gives bare text, and
// more give one coef child each.
TEST(KcDataConverterFilter, CoefficientListsAreWrittenInTheirTwoForms)
{
    QDomDocument document;
    // The element starts with both a coef child and loose text, because writing has to clear
    // everything that was there. Anything left over would be read back as part of the new list.
    QDomElement parent = parse(document, "<P><Slope><coef>9</coef>old</Slope></P>");
    // A single value is written with six significant digits, so 1.234567891 becomes 1.23457 and
    // the remaining digits are lost.
    KcDataConverter::writeCoefficients("Slope", {1.234567891}, parent);
    EXPECT_EQ(document.toString(-1), "<P><Slope>1.23457</Slope></P>");
    // In the longer form the values keep enough digits to read back unchanged: a third is written
    // as 0.3333333333333333. The same element goes from bare text to coef children with nothing of
    // the old form remaining.
    KcDataConverter::writeCoefficients("Slope", {0.1, 1.0 / 3.0}, parent);
    EXPECT_EQ(document.toString(-1), "<P><Slope><coef>0.1</coef><coef>0.3333333333333333</coef></Slope></P>");
    // There is no Curve yet, so it is created behind the existing Slope, and the Slope must stay
    // as it is.
    KcDataConverter::writeCoefficients("Curve", {}, parent);
    EXPECT_EQ(document.toString(-1),
              "<P><Slope><coef>0.1</coef><coef>0.3333333333333333</coef></Slope><Curve/></P>");
}

TEST(KcDataConverterFilter, CurrentCalibrationRoundTripsAndLeavesTheRestAlone)
{
    QDomDocument document;
    QDomElement element = parse(document, grating("G400"));
    // The factory calibration is saved as text before anything is written, so that any change to
    // it, in fields or attributes, shows up in the comparison below.
    const QString factoryBefore = [&] {
        QString text;
        QTextStream stream(&text);
        element.elementsByTagName("Calibration").at(0).save(stream, -1);
        return text;
    }();
    KcFilterCalibration written;
    written.user = "Ana";
    // The 250 milliseconds have no place in the stored text and must disappear without disturbing
    // the seconds.
    written.dateTime = QDateTime(QDate(2026, 12, 13), QTime(7, 30, 15, 250));
    written.temperature = 19.75;
    // A third needs all sixteen digits to read back as the same number. The single slope value
    // below is the contrast, since it is cut to six digits.
    written.offset = 1.0 / 3.0;
    written.factor = 0.98765;
    written.focalLength = 49999.5;
    written.focalLengthCoef = -1e-5;
    written.slope = {0.123456789};
    written.curve = {1.0, 2.5, -3.125};
    ASSERT_EQ(KcDataConverter::writeCurrentCalibration(element, written), 0);

    QDomElement current = element.elementsByTagName("Calibration").at(1).toElement();
    QString text;
    QTextStream stream(&text);
    current.save(stream, -1);
    stream.flush();
    // The whole text is compared, because the order of the fields and the untouched Note matter as
    // much as the values. The fields are replaced where they stood: Slope changes from two coef
    // children to bare text, Curve from bare text to three children, and Note stays last. The
    // small coefficient is written as -1e-05.
    EXPECT_EQ(text.toStdString(), "<Calibration Type=\"Current\"><User>Ana</User><DateTime>20261213073015</DateTime>"
                    "<Temperature>19.75</Temperature><Offset>0.3333333333333333</Offset>"
                    "<Factor>0.98765</Factor><FocalLength>49999.5</FocalLength>"
                    "<FocalLengthCoef>-1e-05</FocalLengthCoef><Slope>0.123457</Slope>"
                    "<Curve><coef>1</coef><coef>2.5</coef><coef>-3.125</coef></Curve><Note>kept</Note></Calibration>");
    QString factoryAfter;
    QTextStream factoryStream(&factoryAfter);
    element.elementsByTagName("Calibration").at(0).save(factoryStream, -1);
    EXPECT_EQ(factoryAfter, factoryBefore);

    KcFilterCalibration read;
    ASSERT_EQ(KcDataConverter::readCalibration(element, "Type", "Current", &read), 0);
    EXPECT_EQ(read.user, written.user);
    EXPECT_EQ(read.dateTime, QDateTime(QDate(2026, 12, 13), QTime(7, 30, 15))); // whole seconds
    // These comparisons are exact on purpose: the single fields are written with enough digits to
    // give back the same double.
    EXPECT_EQ(read.offset, written.offset);
    EXPECT_EQ(read.factor, written.factor);
    EXPECT_EQ(read.focalLengthCoef, written.focalLengthCoef);
    EXPECT_EQ(read.slope, QVector<double>{0.123457}); // a single value keeps 6 digits
    EXPECT_EQ(read.curve, written.curve);

    // An invalid date-time is written empty and reads back invalid.
    written.dateTime = QDateTime();
    ASSERT_EQ(KcDataConverter::writeCurrentCalibration(element, written), 0);
    // The record still holds the valid date from the read before. The empty DateTime must
    // therefore overwrite it, and must count as present, since a missing one would give -4.
    ASSERT_EQ(KcDataConverter::readCalibration(element, "Type", "Current", &read), 0);
    EXPECT_FALSE(read.dateTime.isValid());
}

TEST(KcDataConverterFilter, GratingCalibrationsAreWrittenByName)
{
    QDomDocument document;
    // Two gratings in document order, G400 then G500, so that matching by position instead of by
    // name would swap the users checked below.
    QDomElement component =
        parse(document, "<Component Id=\"Tunable\"><Device/>" + grating("G400") + grating("G500") + "</Component>");
    KcFilterCalibration blue, red;
    blue.user = "blue";
    red.user = "red";
    // The list's order is not the document's, and a static filter has no grating.
    ASSERT_EQ(KcDataConverter::writeGratingCalibrations(
                  component, {{"G500", red}, {"Green", KcFilterCalibration()}, {"G400", blue}}),
              0);
    // Index 0 is G400, which must have received "blue" although that entry is last in the list.
    // "Green" matches no grating and is passed over without failing the call.
    const QDomNodeList gratings = component.elementsByTagName("Grating");
    KcFilterCalibration read;
    ASSERT_EQ(KcDataConverter::readCalibration(gratings.at(0).toElement(), "Type", "Current", &read), 0);
    EXPECT_EQ(read.user, "blue");
    ASSERT_EQ(KcDataConverter::readCalibration(gratings.at(1).toElement(), "Type", "Current", &read), 0);
    EXPECT_EQ(read.user, "red");

    // Two gratings of one name: no calibration could be trusted to land on the right one.
    QDomDocument twins;
    // The twins differ in their current offset, 0.25 and 9, but the name is all that an entry can
    // be matched by.
    QDomElement twinComponent =
        parse(twins, "<Component Id=\"Tunable\"><Device/>" + grating("G400") + grating("G400", 9.0) + "</Component>");
    const QString before = twins.toString();
    testsupport::LogCapture log;
    EXPECT_EQ(KcDataConverter::writeGratingCalibrations(twinComponent, {{"G400", blue}}), -4);
    EXPECT_EQ(log.takeFailures(), QStringList{"Grating name G400 is used twice: calibrations not written"});
    // The duplicate has to be noticed before the first write; otherwise one of the twins would
    // already have been changed when the call fails.
    EXPECT_EQ(twins.toString(), before);
}

// A grating described with its factory calibration only gains a current one, so the new
// calibration is read at the next connection; the factory one is left as it was.
TEST(KcDataConverterFilter, GratingWithoutCurrentCalibrationGainsOne)
{
    QDomDocument document;
    // This factory calibration also lacks Temperature, Slope and Curve, and none of that gets in
    // the way of adding the new element.
    QDomElement component = parse(document, "<Component Id=\"Tunable\"><Device/><Grating><GeneralInfo>"
                                            "<GratingName>VIS</GratingName></GeneralInfo><Calibration Type=\"Mfg\">"
                                            "<User>factory</User><DateTime>20200102030405</DateTime><Offset>0</Offset>"
                                            "<Factor>1</Factor><FocalLength>1</FocalLength><FocalLengthCoef>0"
                                            "</FocalLengthCoef></Calibration></Grating></Component>");
    KcFilterCalibration written;
    written.user = "lab";
    written.dateTime = QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0));
    written.offset = -0.75;
    written.factor = 1.125;
    written.focalLength = 1.0;
    ASSERT_EQ(KcDataConverter::writeGratingCalibrations(component, {{"VIS", written}}), 0);
    const QDomElement grating = component.firstChildElement("Grating");
    // Two elements mean that the current calibration was added next to the factory one and did not
    // take its place.
    ASSERT_EQ(grating.elementsByTagName("Calibration").size(), 2);
    KcFilterCalibration factory, current;
    ASSERT_EQ(KcDataConverter::readCalibration(grating, "Type", "Mfg", &factory), 0);
    EXPECT_EQ(factory.user, "factory");
    EXPECT_EQ(factory.offset, 0.0);
    ASSERT_EQ(KcDataConverter::readCalibration(grating, "Type", "Current", &current), 0);
    EXPECT_EQ(current.user, "lab");
    EXPECT_EQ(current.dateTime, written.dateTime);
    EXPECT_EQ(current.offset, -0.75);
    EXPECT_EQ(current.factor, 1.125);
}

// ---- The tunable filter component ----

// A full grating element with a mode and its kind's value.
QString fullGrating(const QString& name, const QString& modeAndValue)
{
    // %1 takes the mode markup and %2 the name, the reverse of the parameter order. Several parts
    // are deliberately awkward: the range limits are the wrong way round, the ray type is in mixed
    // case, the points use ":" or ";" and two of them are not pairs, and the calibration sits one
    // level deeper inside Inner.
    return QString::fromLatin1(R"(<Grating>%1
  <GeneralInfo><GratingName>%2</GratingName><FWHM>2.5</FWHM><StageOffset>1.5</StageOffset>
    <BeamSide>Right</BeamSide><CalibStep>5</CalibStep><MinLinCorForCal>0.9</MinLinCorForCal><HasHarmonic>1</HasHarmonic>
  </GeneralInfo>
  <Range><RegLower>900</RegLower><RegUpper>400</RegUpper><ExtLower>380</ExtLower><ExtUpper>920</ExtUpper></Range>
  <Rays Name="Neon" Type="aBsorPtion"><Point>500:1</Point><Point>510 : 0.5</Point><Point>520;0.25</Point>
    <Point>530</Point><Point>none</Point></Rays>
  <Inner><Calibration Type="Current"><User>deep</User><DateTime>20240506070809</DateTime><Temperature>20</Temperature>
    <Offset>0.25</Offset><Factor>1.02</Factor><FocalLength>51000</FocalLength><FocalLengthCoef>0</FocalLengthCoef>
  </Calibration></Inner>
</Grating>)")
        .arg(modeAndValue, name);
}

class FilterComponent : public ::testing::Test
{
protected:
    // Each call parses a fresh document and resets both members, so a test can read several bodies
    // in turn without values from an earlier one hiding a field that was not set.
    int read(const QString& componentBody, const QString& name = "Tunable")
    {
        KcDataConverter converter;
        EXPECT_EQ(converter.parse(("<Description><Component Type=\"Filter\" Id=\"Tunable\">" + componentBody
                                   + "</Component></Description>")
                                      .toUtf8()),
                  0);
        elements.clear();
        config = KcLightbayFilterConfig();
        // The builder keeps a copy of every element it is handed and returns a plain filter, so
        // each grating is accepted. Tests can then look at what was read in elements separately
        // from what was stored in config.gratings.
        return converter.readFilterConfig(name, &config, [this](const KcGratingElement& e) {
            elements.append(e);
            return QSharedPointer<KcAbstractFilter>::create(e.description.generalInfo.gratingName, 0.0,
                                                            KcFilterRegistration(), 0);
        });
    }
    // The extra markup goes inside Device, where the broadband and harmonic parts belong.
    // ManualGrating and the gratings are siblings of Device and are appended by the caller.
    static QString device(const QString& extra = QString())
    {
        return "<Device><Sn>LB0042</Sn><FilterMotorId>1</FilterMotorId>" + extra + "</Device>";
    }
    KcLightbayFilterConfig config;
    QList<KcGratingElement> elements;
};

TEST_F(FilterComponent, ReadsTheDeviceAndItsOptionalParts)
{
    // A device with just its serial number and motor id is enough. The checks that follow fix what
    // the record holds for each part left out: no broadband with position 361, harmonic line -1,
    // manual grating on and no gratings.
    ASSERT_EQ(read(device()), 0);
    EXPECT_EQ(config.name, "Tunable");
    EXPECT_EQ(config.serialNumber, "LB0042");
    EXPECT_EQ(config.filterMotorId, 1);
    EXPECT_FALSE(config.hasBroadBand);
    EXPECT_EQ(config.broadBandPosition, 361.0);
    EXPECT_EQ(config.harmonicFilterGpio, -1);
    EXPECT_TRUE(config.manualGrating);
    EXPECT_TRUE(config.gratings.isEmpty());

    ASSERT_EQ(read(device("<BroadBand><Position>12.5</Position></BroadBand><HarmonicFilter><Gpio>3</Gpio>"
                          "</HarmonicFilter>")
                   + "<ManualGrating>0</ManualGrating>"),
              0);
    EXPECT_TRUE(config.hasBroadBand);
    EXPECT_EQ(config.broadBandPosition, 12.5);
    EXPECT_EQ(config.harmonicFilterGpio, 3);
    EXPECT_FALSE(config.manualGrating);

    // Two broadband elements count as none, without a message.
    testsupport::LogCapture log;
    // The second BroadBand has no Position, which would be an error if it were read. That the call
    // succeeds shows that neither of the two is looked into.
    ASSERT_EQ(read(device("<BroadBand><Position>1</Position></BroadBand><BroadBand/>")), 0);
    EXPECT_FALSE(config.hasBroadBand);
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(FilterComponent, MissingPartsAreNamed)
{
    struct Case { QString body; QString name; int result; QString message; };
    // A component or device that cannot be singled out gives -3, and a field missing inside the
    // device gives -4. BroadBand and HarmonicFilter may be left out, but once present they need
    // their Position or Gpio.
    const Case cases[] = {
        {device(), "Other", -3, "Filter Other not found"},
        {device() + device(), "Tunable", -3, "Filter Tunable device not found"},
        {"<Device><FilterMotorId>1</FilterMotorId></Device>", "Tunable", -4, "<Sn> field is missing from configuration"},
        {device("<BroadBand/>"), "Tunable", -4, "<Position> field is missing from configuration"},
        {device("<HarmonicFilter/>"), "Tunable", -4, "<Gpio> field is missing from configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        testsupport::LogCapture log;
        EXPECT_EQ(read(c.body, c.name), c.result);
        EXPECT_EQ(log.takeFailures(), QStringList{c.message});
    }
}

TEST_F(FilterComponent, GratingElementsAreReadInDocumentOrder)
{
    testsupport::LogCapture log;
    // R and T differ in the case of the mode as well as in their values, and the last grating has
    // nothing but a period of 0. All three reach the builder, because judging whether a grating is
    // usable is left to it.
    ASSERT_EQ(read(device() + fullGrating("R", "<Mode>Reflexion</Mode><ReflexCoefficients><coef>200</coef><coef>10</coef>"
                                               "</ReflexCoefficients>")
                   + fullGrating("T", "<Mode>reflexion</Mode><Period>500</Period>")
                   + "<Grating><Period>0</Period></Grating>"),
              0);
    // Fatal, since the indexed accesses below would run past the end of a shorter list.
    ASSERT_EQ(elements.size(), 3);
    EXPECT_EQ(config.gratings.size(), 3);
    const KcGratingElement& r = elements.at(0);
    EXPECT_TRUE(r.reflexion);
    EXPECT_EQ(r.coefficients, (QVector<double>{200.0, 10.0}));
    EXPECT_EQ(r.description.generalInfo.gratingName, "R");
    EXPECT_EQ(r.description.generalInfo.beamSide, BeamSideRight);
    EXPECT_EQ(r.description.generalInfo.stageOffset, 1.5);
    EXPECT_TRUE(r.description.generalInfo.hasHarmonic);
    // The template gives 900 as the lower limit and 400 as the upper, so the reader has swapped
    // them.
    EXPECT_EQ(r.description.ranges.regLower, 400.0); // stored ordered
    EXPECT_EQ(r.description.ranges.regUpper, 900.0);
    EXPECT_EQ(r.description.rays.mode, RAY_ABSORPTION);
    // Spaces around the separator are ignored and ";" works like ":", so "510 : 0.5" and
    // "520;0.25" both count. "530" and "none" have no second number and are dropped, leaving three
    // of five points.
    EXPECT_EQ(r.description.rays.points,
              (QVector<QPointF>{QPointF(500, 1), QPointF(510, 0.5), QPointF(520, 0.25)}));
    EXPECT_EQ(r.description.currentCalibration.user, "deep"); // found below another element
    // A mode in another case is no reflection grating.
    EXPECT_FALSE(elements.at(1).reflexion);
    EXPECT_EQ(elements.at(1).period, 500.0);
    // The third has almost nothing, and the log says so; it is still handed over.
    EXPECT_FALSE(elements.at(2).reflexion);
    EXPECT_EQ(elements.at(2).period, 0.0);
    // The nearly empty grating may cause several messages, so the test looks for this one and does
    // not fix the whole list.
    EXPECT_TRUE(log.takeFailures().contains("<GeneralInfo> field is missing from configuration"));
}

TEST_F(FilterComponent, AGratingTheBuilderRefusesFailsTheComponent)
{
    // The fixture's read cannot be used here, because its builder accepts every grating.
    KcDataConverter converter;
    ASSERT_EQ(converter.parse(("<Description><Component Type=\"Filter\" Id=\"Tunable\">" + device()
                               + fullGrating("Z", "<Period>0</Period>") + "</Component></Description>")
                                  .toUtf8()),
              0);
    testsupport::LogCapture log;
    KcLightbayFilterConfig refused;
    // A null pointer is how a builder refuses a grating. The reader must then fail the whole
    // component with -4, add nothing to the list and name the grating in the log.
    EXPECT_EQ(converter.readFilterConfig("Tunable", &refused, [](const KcGratingElement&) {
        return QSharedPointer<KcAbstractFilter>();
    }),
              -4);
    EXPECT_TRUE(refused.gratings.isEmpty());
    EXPECT_TRUE(log.takeFailures().contains("Grating Z is not usable"));
}

TEST(KcDataConverterRays, TwoLightSourcesLeaveTheRecordEmptyWithoutAMessage)
{
    QDomDocument document;
    // The first Rays element is complete and would be read if it stood alone, so name and points
    // staying empty shows that neither of the two is preferred.
    const QDomElement element =
        parse(document, "<Grating><Rays Name=\"A\"><Point>1:2</Point></Rays><Rays Name=\"B\"/></Grating>");
    testsupport::LogCapture log;
    KcGratingRays rays;
    EXPECT_EQ(KcDataConverter::readRays(element, &rays), -4);
    EXPECT_TRUE(rays.name.isEmpty());
    EXPECT_TRUE(rays.points.isEmpty());
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST(KcDataConverterFilterSave, FindsTheComponentAndNamesTheProxyWhenItCannot)
{
    KcDataConverter converter;
    // "Twice" has two Device elements, which leaves its device undecided, so saving must refuse it
    // in the same way as reading does.
    ASSERT_EQ(converter.parse(("<Description><Component Type=\"Filter\" Id=\"Tunable\"><Device/>" + grating("G400")
                               + "</Component><Component Type=\"Filter\" Id=\"Twice\"><Device/><Device/>"
                                 "</Component></Description>")
                                  .toUtf8()),
              0);
    KcFilterCalibration calibration;
    calibration.user = "saved";
    testsupport::LogCapture log;
    // The first argument is the id to look up and the second the name used in messages, which is
    // why the log says "Achromat" and not "Missing" or "Twice".
    EXPECT_EQ(converter.saveFilterCalibration("Missing", "Achromat", {{"G400", calibration}}), -3);
    EXPECT_EQ(converter.saveFilterCalibration("Twice", "Achromat", {{"G400", calibration}}), -3);
    EXPECT_EQ(log.takeFailures(), (QStringList{"Filter Achromat not found", "Filter Achromat device not found"}));
    ASSERT_EQ(converter.saveFilterCalibration("Tunable", "Achromat", {{"G400", calibration}}), 0);
    KcFilterCalibration read;
    // The read starts from the component and not from the grating, which works because
    // calibrations are found at any depth below the given element. This document has a single
    // current one, so the result is clear.
    const QDomElement component = converter.findNodeById("Tunable").toElement();
    ASSERT_EQ(KcDataConverter::readCalibration(component, "Type", "Current", &read), 0);
    EXPECT_EQ(read.user, "saved");
}

} // namespace
