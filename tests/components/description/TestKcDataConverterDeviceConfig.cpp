// Description elements of shutter arrays, filter turrets, spectrum analysers and static
// filter wheels: written with the field writers and read back, and read from exact element
// texts with the records and failure lines each must give.
#include "description/KcDataConverter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A description holding one component of the given type and id, with the given children.
QByteArray description(const char* type, const QByteArray& children, const char* id = "C")
{
    // The children go in as raw markup, unescaped, so a row can hold comments, empty elements or
    // doubled ones. An "&" or "<" meant as text would have to be escaped by the caller, and so
    // would one in the type or id.
    return QByteArray("<Description><Component Type=\"") + type + "\" Id=\"" + id + "\">" + children
           + "</Component></Description>";
}

// The readable form of a shutter entry, to compare lists at a glance.
QString describe(const KcShutterConfig& s)
{
    return QStringLiteral("%1|%2|%3|%4|%5").arg(s.name, s.info).arg(s.gpio).arg(s.shaked).arg(s.open);
}

// Keeps the list's order and length, so one comparison of the result catches a missing, extra or
// swapped shutter as well as a wrong field.
QStringList describe(const QList<KcShutterConfig>& shutters)
{
    QStringList out;
    for (const KcShutterConfig& s : shutters)
        out << describe(s);
    return out;
}

// Covers the filter and its whole registration in one line, so the wheel tests need no field by
// field checks. A field added to the record goes untested there until it is added here too.
QString describe(const KcStaticFilterConfig& f)
{
    const KcFilterRegistration& r = f.registration;
    // QString::number gives six significant digits by default, so coefficients that differ further
    // down look the same here. An empty list gives an empty string, which is why a filter without
    // a registration ends in "[;;;]".
    const auto list = [](const QVector<double>& v) {
        QStringList t;
        for (double d : v)
            t << QString::number(d);
        return t.join(',');
    };
    // The four lists go into one arg call and are put in together, filling %6 to %9 in the order
    // horizontal scale, vertical scale, horizontal shift, vertical shift. The order matters to the
    // expected strings: "[1,2;3;;4]" has an empty horizontal shift.
    return QStringLiteral("%1 slot %2 fwhm %3 wl %4 %5 [%6;%7;%8;%9]")
        .arg(f.name)
        .arg(f.slot)
        .arg(f.fwhm)
        .arg(f.wavelength)
        .arg(f.broadband ? "bb" : "bp")
        .arg(list(r.scaleHorizontal), list(r.scaleVertical), list(r.translateHorizontal),
             list(r.translateVertical));
}

QStringList describe(const QList<KcStaticFilterConfig>& filters)
{
    QStringList out;
    for (const KcStaticFilterConfig& f : filters)
        out << describe(f);
    return out;
}

// A converter over one parsed document whose current node is the root.
struct Parsed
{
    // A fatal assertion cannot be used in a constructor, so the outcome of parse is kept in ok.
    // Tests that go on to read should assert it first, or a broken fixture would show up as a
    // puzzling read failure.
    explicit Parsed(const QByteArray& xml) { ok = converter.parse(xml) == 0; }
    KcDataConverter converter;
    bool ok = false;
};

} // namespace

// Expected values come from the records filled in here, not from literals repeated at the end. The
// document is built in memory, turned into text and parsed by a separate converter, so nothing can
// pass merely because writer and reader share the same nodes.
TEST(DeviceConfigRoundTrip, WrittenFieldsReadBackAsTheRecords)
{
    QDomDocument doc;
    QDomElement root = doc.createElement("Description");
    doc.appendChild(root);
    // QDomElement is a handle to a shared node. The copy returned here still points into doc, so
    // children appended to it later end up in the document that is serialised.
    const auto component = [&](const char* type, const char* id) {
        QDomElement e = doc.createElement("Component");
        e.setAttribute("Type", type);
        e.setAttribute("Id", id);
        root.appendChild(e);
        return e;
    };

    // A shutter array: unit, exclusive flag, shaker and two shutters.
    KcShutterArrayConfig shutters;
    // The name is not written as a field of its own. It equals the component's Id given further
    // down, and the reader fills the record's name from the id it is asked for.
    shutters.name = "Shutters";
    shutters.serialNumber = "LB-0042";
    shutters.isExclusive = true;
    // This text is not written to the document either: the reader supplies "Shaker" itself. It is
    // set here so that the two shaker records compare equal.
    shutters.shaker.info = "Shaker";
    shutters.shaker.gpio = 7;
    for (int i = 0; i < 2; ++i) {
        KcShutterConfig s;
        // Name and info are set alike because Info alone is written and the reader fills both from
        // it. The second text holds "&" and angle brackets, which must be escaped on saving and
        // restored on parsing.
        s.name = s.info = i == 0 ? "Laser 532" : "Lamp & <UV>";
        s.gpio = 3 + i;
        // One shutter is shaked and the other is not, so a reader that returned a constant flag
        // would fail.
        s.shaked = i == 0;
        shutters.shutters << s;
    }
    QDomElement array = component("Shutters", "Shutters");
    // The serial number belongs inside Device, while IsExclusive, Shaker and the Shutter elements
    // are direct children of the component. The reader reports a missing device separately from a
    // missing field.
    QDomElement device = doc.createElement("Device");
    array.appendChild(device);
    ASSERT_EQ(KcDataConverter::writeString("Sn", shutters.serialNumber, device, true), 0);
    ASSERT_EQ(KcDataConverter::writeBool("IsExclusive", shutters.isExclusive, array, true), 0);
    QDomElement shaker = doc.createElement("Shaker");
    array.appendChild(shaker);
    ASSERT_EQ(KcDataConverter::writeInt("Gpio", shutters.shaker.gpio, shaker, true), 0);
    for (const KcShutterConfig& s : shutters.shutters) {
        QDomElement e = doc.createElement("Shutter");
        array.appendChild(e);
        KcDataConverter::writeString("Info", s.info, e, true);
        KcDataConverter::writeInt("Gpio", s.gpio, e, true);
        KcDataConverter::writeBool("Shaked", s.shaked, e, true);
    }

    // A turret with three positions, one of them unnamed, and a shutter.
    KcFilterTurretConfig turret;
    turret.info = "Fluorescence cubes";
    // The unnamed position in the middle must be kept. If empty names were dropped, FITC would
    // move from the third position to the second and the turret would be addressed wrongly.
    turret.slotNames = QStringList{"DAPI", "", "FITC"};
    turret.hasShutter = true;
    QDomElement turretElement = component("Filter Turret", "Turret");
    KcDataConverter::writeString("Info", turret.info, turretElement, true);
    for (const QString& slot : turret.slotNames)
        KcDataConverter::writeString("Slot", slot, turretElement, true);
    KcDataConverter::writeBool("HasShutter", turret.hasShutter, turretElement, true);

    // An analyser has its serial number directly under the component, with no Device element in
    // between, unlike the shutter array above.
    QDomElement osa = component("Osa", "Analyser");
    KcDataConverter::writeString("Sn", "OSA-9", osa, true);

    // A wheel: a band-pass filter with its registration and the broadband position.
    QDomElement wheel = component("Static Filter Wheel", "Wheel");
    QDomElement bandPass = doc.createElement("StaticFilter");
    wheel.appendChild(bandPass);
    KcDataConverter::writeString("FilterName", "Green", bandPass, true);
    // 10.25 and 532.125 are exact in binary and have few digits, so the expected text further down
    // shows them unchanged, with no rounding to allow for.
    KcDataConverter::writeDouble("FWHM", 10.25, bandPass, true);
    KcDataConverter::writeInt("Slot", 3, bandPass, true);
    KcDataConverter::writeDouble("Wavelength", 532.125, bandPass, true);
    QDomElement registration = doc.createElement("Registration");
    bandPass.appendChild(registration);
    const char* lists[] = {"ScaleHorizontal", "ScaleVertical", "TranslateHorizontal", "TranslateVertical"};
    // List i gets i + 1 values starting at 0.5 * (i + 1): the first holds 0.5, the second 1 and 2,
    // the fourth 2, 3, 4 and 5. Lengths and values all differ, so two lists mixed up by the reader
    // would show.
    for (int i = 0; i < 4; ++i) {
        QDomElement list = doc.createElement(lists[i]);
        registration.appendChild(list);
        for (int k = 0; k <= i; ++k)
            KcDataConverter::writeDouble("coef", 0.5 * (i + 1) + k, list, true);
    }
    // The broadband position gets no band width or wavelength. The reader must mark both as -1 and
    // report nothing missing.
    QDomElement open = doc.createElement("BroadBandStaticFilter");
    wheel.appendChild(open);
    KcDataConverter::writeString("FilterName", "Open", open, true);
    KcDataConverter::writeInt("Slot", 1, open, true);

    // The capture starts before the parse, so the check at the end of the test covers messages
    // from parsing as well as from the four reads.
    testsupport::LogCapture log;
    Parsed parsed(doc.toByteArray(2));
    ASSERT_TRUE(parsed.ok);

    KcShutterArrayConfig readShutters;
    ASSERT_EQ(parsed.converter.readShutterArray("Shutters", &readShutters), 0);
    EXPECT_EQ(readShutters.name, shutters.name);
    EXPECT_EQ(readShutters.serialNumber, shutters.serialNumber);
    EXPECT_EQ(readShutters.isExclusive, shutters.isExclusive);
    // The shaker is held in the same record type as a shutter, so the same readable form serves.
    // Its name and both flags stay at their defaults on either side.
    EXPECT_EQ(describe(readShutters.shaker), describe(shutters.shaker));
    EXPECT_EQ(describe(readShutters.shutters), describe(shutters.shutters));

    KcFilterTurretConfig readTurret;
    ASSERT_EQ(parsed.converter.readFilterTurret("Turret", &readTurret), 0);
    EXPECT_EQ(readTurret.info, turret.info);
    EXPECT_EQ(readTurret.slotNames, turret.slotNames);
    EXPECT_EQ(readTurret.hasShutter, turret.hasShutter);

    QString serial;
    ASSERT_EQ(parsed.converter.readOsa("Analyser", &serial), 0);
    EXPECT_EQ(serial, "OSA-9");

    KcStaticFilterWheelConfig readWheel;
    ASSERT_EQ(parsed.converter.readStaticFilterWheelConfig("Wheel", &readWheel), 0);
    EXPECT_EQ(readWheel.name, "Wheel");
    // The inner parentheses keep the commas of the braced list from being taken as macro
    // arguments. In the expected text "bp" stands for a filter read from StaticFilter and "bb" for
    // one read from BroadBandStaticFilter.
    EXPECT_EQ(describe(readWheel.filters),
              (QStringList{"Green slot 3 fwhm 10.25 wl 532.125 bp [0.5;1,2;1.5,2.5,3.5;2,3,4,5]",
                           "Open slot 1 fwhm -1 wl -1 bb [;;;]"}));
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

// The rows fix the order of reading as well as the results. A bad device leaves serial and shaker
// unset, a bad shaker leaves the serial number in place, and a bad shutter leaves serial number,
// shaker and earlier shutters in place.
TEST(DeviceConfigElements, ShutterArrayTable)
{
    struct Case
    {
        const char* what;
        QByteArray children;
        int result;
        // Compared as a whole, so an additional message, a missing one or a changed order fails
        // the row.
        QStringList failures;
        QString serial;
        bool exclusive;
        QStringList shutters; // name|info|gpio|shaked|open
        // In rows that fail before or at the shaker this is 0, the value the record has when no
        // line was read.
        int shakerGpio;
    };
    const QByteArray device = "<Device><Sn>LB1</Sn></Device>";
    const QByteArray shaker = "<Shaker><Gpio>9</Gpio></Shaker>";
    // Two of an element count as none, so two shakers fail just as a missing one does. A line of
    // "x" gives two messages, one for the bad number and one for the field, whereas -4 is a proper
    // integer and gives the second alone. IsExclusive is more lenient: "yes" is logged, read as
    // false, and the result stays 0.
    const Case cases[] = {
        {"device and shaker only: no shutters", device + shaker, 0, {}, "LB1", false, {}, 9},
        {"exclusive 1, shutters in document order, shaked 2 is false",
         device + "<IsExclusive>1</IsExclusive>" + shaker
             + "<Shutter><Info>B</Info><Gpio>2</Gpio><Shaked>2</Shaked></Shutter><!-- c -->"
               "<Shutter><Info>A</Info><Gpio>1</Gpio><Shaked>1</Shaked></Shutter>",
         0, {}, "LB1", true, {"B|B|2|0|0", "A|A|1|1|0"}, 9},
        {"exclusive not a number: logged, false, reading goes on", device + "<IsExclusive>yes</IsExclusive>" + shaker,
         0, {"The field: IsExclusive is present but not an integer number"}, "LB1", false, {}, 9},
        {"no shaker", device, -3, {"Unable to retrieve field"}, "LB1", false, {}, 0},
        {"two shakers", device + shaker + shaker, -3, {"Unable to retrieve field"}, "LB1", false, {}, 0},
        {"two devices", device + device + shaker, -3, {"Shutter Array C device not found"}, "", false, {}, 0},
        {"no device", shaker, -3, {"Shutter Array C device not found"}, "", false, {}, 0},
        {"no serial number", "<Device/>" + shaker, -3, {"Unable to retrieve field"}, "", false, {}, 0},
        {"shaker line not a number", device + "<Shaker><Gpio>x</Gpio></Shaker>", -3,
         {"The field: Gpio is present but not an integer number", "Unable to retrieve field"}, "LB1", false, {}, 0},
        {"a shutter without Shaked fails, the one before it stays",
         device + shaker + "<Shutter><Info>A</Info><Gpio>1</Gpio><Shaked>0</Shaked></Shutter>"
             + "<Shutter><Info>B</Info><Gpio>2</Gpio></Shutter>",
         -3, {"Unable to retrieve field"}, "LB1", false, {"A|A|1|0|0"}, 9},
        {"a negative line is no line",
         device + shaker + "<Shutter><Info>A</Info><Gpio>-4</Gpio><Shaked>0</Shaked></Shutter>", -3,
         {"Unable to retrieve field"}, "LB1", false, {}, 9},
        {"a shutter without Info", device + shaker + "<Shutter><Gpio>1</Gpio><Shaked>0</Shaked></Shutter>", -3,
         {"Unable to retrieve field"}, "LB1", false, {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A capture of its own for every row keeps one row's messages out of the next row's list.
        testsupport::LogCapture log;
        Parsed parsed(description("Shutters", c.children));
        ASSERT_TRUE(parsed.ok);
        KcShutterArrayConfig read;
        EXPECT_EQ(parsed.converter.readShutterArray("C", &read), c.result);
        EXPECT_EQ(log.takeFailures(), c.failures);
        // Checked in the failing rows too, since the name is taken from the id whether or not the
        // rest can be read.
        EXPECT_EQ(read.name, "C");
        EXPECT_EQ(read.serialNumber, c.serial);
        EXPECT_EQ(read.isExclusive, c.exclusive);
        EXPECT_EQ(describe(read.shutters), c.shutters);
        EXPECT_EQ(read.shaker.gpio, c.shakerGpio);
        // Failing rows may stop before the shaker is reached, so its full record is compared after
        // a successful read alone. The expected form has an empty name, the fixed info "Shaker"
        // and both flags 0.
        if (c.result == 0) {
            EXPECT_EQ(describe(read.shaker), QStringLiteral("|Shaker|%1|0|0").arg(c.shakerGpio));
        }
    }

    // A name not in the document is still the record's name.
    testsupport::LogCapture log;
    // The component is there and complete, but under the id "C". Asking for "Other" therefore
    // tests the lookup and nothing else.
    Parsed parsed(description("Shutters", device + shaker));
    KcShutterArrayConfig read;
    EXPECT_EQ(parsed.converter.readShutterArray("Other", &read), -3);
    EXPECT_EQ(read.name, "Other");
    EXPECT_EQ(log.takeFailures(), QStringList{"Shutter Arrray Other not found"});
}

TEST(DeviceConfigElements, FilterTurretAndAnalyserTables)
{
    struct TurretCase
    {
        const char* what;
        QByteArray children;
        int result;
        QStringList failures;
        QString info;
        QStringList slotNames;
        bool shutter;
    };
    // The flag is true for 1 alone: 2 reads as false silently, "on" reads as false with a message,
    // and neither fails the turret. Info is the one required field. When it is missing the read
    // stops before the slots, so the list keeps "old", while a turret with Info and no slots ends
    // with an empty list.
    const TurretCase turrets[] = {
        {"three slots in order, one empty", "<Info>T</Info><Slot>A</Slot><Slot/><Slot>C</Slot><HasShutter>1</HasShutter>",
         0, {}, "T", {"A", "", "C"}, true},
        {"no slots, no shutter flag", "<Info>T</Info>", 0, {}, "T", {}, false},
        {"shutter flag not a number", "<Info>T</Info><Slot>A</Slot><HasShutter>on</HasShutter>", 0,
         {"The field: HasShutter is present but not an integer number"}, "T", {"A"}, false},
        {"shutter flag 2", "<Info>T</Info><HasShutter>2</HasShutter>", 0, {}, "T", {}, false},
        {"no Info", "<Slot>A</Slot>", -3, {"Unable to retrieve field"}, "", {"old"}, false},
    };
    for (const TurretCase& c : turrets) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        Parsed parsed(description("Filter Turret", c.children));
        ASSERT_TRUE(parsed.ok);
        KcFilterTurretConfig read;
        read.slotNames = QStringList{"old"}; // names read before are replaced
        EXPECT_EQ(parsed.converter.readFilterTurret("C", &read), c.result);
        EXPECT_EQ(log.takeFailures(), c.failures);
        EXPECT_EQ(read.info, c.info);
        EXPECT_EQ(read.slotNames, c.slotNames);
        EXPECT_EQ(read.hasShutter, c.shutter);
    }

    // The id is part of the row because the component in the document is "C" throughout. A row
    // asking for another id tests the failed lookup.
    struct OsaCase
    {
        const char* what;
        QByteArray children;
        const char* id;
        int result;
        QStringList failures;
        QString serial;
    };
    const OsaCase analysers[] = {
        {"serial number", "<Sn>AQ-6315</Sn>", "C", 0, {}, "AQ-6315"},
        {"empty serial number", "<Sn/>", "C", 0, {}, ""},
        {"no serial number", "<Info>x</Info>", "C", -3, {"Unable to retrieve field [Sn] from Osa"}, "kept"},
        {"another analyser", "<Sn>1</Sn>", "Other", -3, {"OSA [Other] not found"}, "kept"},
    };
    for (const OsaCase& c : analysers) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        Parsed parsed(description("Osa", c.children));
        ASSERT_TRUE(parsed.ok);
        // The starting text tells an untouched output from an overwritten one. A present but empty
        // Sn is a success and replaces "kept" with an empty string; a missing Sn or analyser
        // leaves "kept" as it was.
        QString serial = "kept";
        EXPECT_EQ(parsed.converter.readOsa(c.id, &serial), c.result);
        EXPECT_EQ(log.takeFailures(), c.failures);
        EXPECT_EQ(serial, c.serial);
    }

    // The turret lookup is tested apart from the table, whose rows all ask for "C".
    testsupport::LogCapture log;
    Parsed parsed(description("Filter Turret", "<Info>T</Info>"));
    KcFilterTurretConfig read;
    EXPECT_EQ(parsed.converter.readFilterTurret("Other", &read), -3);
    EXPECT_EQ(log.takeFailures(), QStringList{"FilterTurret Other not found"});
}

// Missing values are tolerated and values out of range are not. A filter with no fields at all is
// accepted with zeros, but a slot outside one byte or a wavelength that is not finite fails the
// wheel with -3.
TEST(DeviceConfigElements, StaticFilterWheelTable)
{
    // Holds the forms a coefficient list may take: coef children, a bare number and an empty
    // element. They read as "1,2", "3" and nothing, which gives "[1,2;3;;4]" for the whole
    // registration.
    const QByteArray registration = "<Registration><ScaleHorizontal><coef>1</coef><coef>2</coef></ScaleHorizontal>"
                                    "<ScaleVertical>3</ScaleVertical><TranslateHorizontal/>"
                                    "<TranslateVertical><coef>4</coef></TranslateVertical></Registration>";
    struct Case
    {
        const char* what;
        QByteArray children;
        int result;
        QStringList failures;
        QStringList filters;
    };
    // Filter B carries a band width of 5 and a wavelength of 600, yet reads as -1 and -1, because
    // a broadband filter's own values are ignored. In the row with two registrations the second
    // sits inside another element and still counts, so the search covers all levels below the
    // filter. Slot 256 is one past the largest value a byte holds; the word "four" is logged and
    // becomes slot 0.
    const Case cases[] = {
        {"band-pass filters first, then the broadband ones, each in document order",
         "<StaticFilter><FilterName>A</FilterName><FWHM>10</FWHM><Slot>1</Slot><Wavelength>450</Wavelength></StaticFilter>"
         "<BroadBandStaticFilter><FilterName>B</FilterName><Slot>2</Slot><FWHM>5</FWHM><Wavelength>600</Wavelength>"
         "</BroadBandStaticFilter>"
         "<StaticFilter><FilterName>C</FilterName><FWHM>20</FWHM><Slot>3</Slot><Wavelength>650</Wavelength>"
             + registration + "</StaticFilter>",
         0,
         {},
         {"A slot 1 fwhm 10 wl 450 bp [;;;]", "C slot 3 fwhm 20 wl 650 bp [1,2;3;;4]", "B slot 2 fwhm -1 wl -1 bb [;;;]"}},
        {"a filter without name or numbers; the next name is its own",
         "<StaticFilter/><StaticFilter><FilterName>N</FilterName></StaticFilter>", 0, {},
         {" slot 0 fwhm 0 wl 0 bp [;;;]", "N slot 0 fwhm 0 wl 0 bp [;;;]"}},
        {"a slot that is a word",
         "<StaticFilter><FilterName>W</FilterName><Slot>four</Slot><FWHM>1</FWHM><Wavelength>500</Wavelength></StaticFilter>",
         0, {"The field: Slot is present but not an integer number"}, {"W slot 0 fwhm 1 wl 500 bp [;;;]"}},
        {"two registrations: empty lists, no message",
         "<BroadBandStaticFilter><FilterName>O</FilterName><Slot>5</Slot>" + registration + "<x>" + registration
             + "</x></BroadBandStaticFilter>",
         0, {}, {"O slot 5 fwhm -1 wl -1 bb [;;;]"}},
        {"a registration list missing: the lists before it kept",
         "<StaticFilter><FilterName>R</FilterName><Registration><ScaleHorizontal>7</ScaleHorizontal>"
         "<TranslateHorizontal>1</TranslateHorizontal><TranslateVertical>1</TranslateVertical></Registration>"
         "</StaticFilter>",
         0, {"<ScaleVertical> field is missing from configuration"}, {"R slot 0 fwhm 0 wl 0 bp [7;;;]"}},
        {"a slot beyond one byte is refused, the filters before it kept",
         "<StaticFilter><FilterName>A</FilterName><Slot>1</Slot></StaticFilter>"
         "<StaticFilter><FilterName>Far</FilterName><Slot>256</Slot></StaticFilter>",
         -3, {"Static filter Far has an invalid slot, band width or wavelength"}, {"A slot 1 fwhm 0 wl 0 bp [;;;]"}},
        {"a negative slot is refused",
         "<BroadBandStaticFilter><FilterName>Neg</FilterName><Slot>-1</Slot></BroadBandStaticFilter>", -3,
         {"Static filter Neg has an invalid slot, band width or wavelength"}, {}},
        {"a wavelength that is not finite is refused",
         "<StaticFilter><FilterName>Inf</FilterName><Slot>2</Slot><Wavelength>inf</Wavelength></StaticFilter>", -3,
         {"Static filter Inf has an invalid slot, band width or wavelength"}, {}},
        {"no filters", "<Info>empty</Info>", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogCapture log;
        Parsed parsed(description("Static Filter Wheel", c.children));
        ASSERT_TRUE(parsed.ok);
        KcStaticFilterWheelConfig read;
        EXPECT_EQ(parsed.converter.readStaticFilterWheelConfig("C", &read), c.result);
        EXPECT_EQ(log.takeFailures(), c.failures);
        // Every row asks for a wheel that exists, so the name is set even where a filter is
        // refused afterwards.
        EXPECT_EQ(read.name, "C");
        EXPECT_EQ(describe(read.filters), c.filters);
    }

    // A wheel that is not in the document leaves the record as it was.
    testsupport::LogCapture log;
    Parsed parsed(description("Static Filter Wheel", "<StaticFilter/>"));
    KcStaticFilterWheelConfig read;
    // Name and list are both filled beforehand to show that a failed lookup changes neither. The
    // shutter array behaves differently: it takes over the requested name even when the component
    // is not found.
    read.name = "previous";
    read.filters << KcStaticFilterConfig();
    EXPECT_EQ(parsed.converter.readStaticFilterWheelConfig("Other", &read), -3);
    EXPECT_EQ(read.name, "previous");
    EXPECT_EQ(read.filters.size(), 1);
    EXPECT_EQ(log.takeFailures(), QStringList{"Filter Wheel Other not found"});
}
