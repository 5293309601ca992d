// The illumination selector's description: its devices, its light sources by kind and the
// options every source has; good, missing and malformed fields.
#include "TestSupport.h"
#include "description/KcDataConverter.h"
#include "description/KcIlluminationSelectorConfig.h"
#include "description/KcLightSourceConfig.h"

#include <gtest/gtest.h>

#include <QDomDocument>

namespace {

// Builds the exact log line that the tests expect for an absent field. Captured lines are compared
// for equality, so the wording and the angle brackets round the tag have to match the converter's
// message character for character.
QString illuminationMissingText(const QString& tag)
{
    return "<" + tag + "> field is missing from configuration";
}

// A reader over one selector "Sel" holding the given children.
KcDataConverter illuminationSelector(const QString& children)
{
    // The children are pasted in unescaped, so they have to be well-formed XML. The parse is
    // checked with EXPECT because an ASSERT cannot be used in a function that returns a value;
    // after a failed parse the caller still gets the converter and the test goes on.
    KcDataConverter converter;
    EXPECT_EQ(converter.parse(("<Description><Component Type=\"Illumination Selector\" Id=\"Sel\">" + children
                               + "</Component></Description>")
                                  .toUtf8()),
              0);
    return converter;
}

// One source of the selector's list.
QString illuminationSource(const QString& id, const QString& kind, const QString& body)
{
    // The placeholders are numbered by kind, then Id, which is the reverse of the parameter order.
    // The three-argument form of arg fills them in one pass, so a percent sign inside the body
    // would not be taken for a placeholder.
    return QString("<Component Kind=\"%1\" Id=\"%2\">%3</Component>").arg(kind, id, body);
}

// Parses the body into the caller's document and returns its root element. The caller keeps the
// document alive while it reads the element. Calling this again with the same document replaces
// the former content, so elements from an earlier call should no longer be used.
QDomElement illuminationElement(QDomDocument& document, const QString& body)
{
    EXPECT_TRUE(document.setContent("<Component>" + body + "</Component>"));
    return document.documentElement();
}

} // namespace

// The common options by case: which flags they set, their result and what they log.
TEST(KcDataConverterIllumination, LightSourceOptionsByCase)
{
    // The result is the reader's return code, and the logged list has to match in content and
    // order, an empty list meaning that nothing is logged. The two positions have no column,
    // because the one case that sets them is checked against constants in the loop.
    struct Case {
        const char* name;
        QString body;
        int result;
        QStringList logged;
        bool hasDichroic, hasWheel, shaked, monochromatic;
        double wavelength;
    };
    const QString notDouble = "The field: DichroicPos is present but not a floating point number";
    // A missing required field gives -4 and a broadband wavelength that cannot be parsed gives -5.
    // Broadband without a wavelength is also -4 but logs nothing. Without the monochromatic flag,
    // reading stops before the wavelength, so 532 is in the text yet the record stays at 0.0. A
    // malformed dichroic position is only logged: its flag stays false and the result is 0.
    // IsShaked 2 reads as false, so not every non-zero number counts as set.
    const QList<Case> cases = {
        {"monochromatic with wavelength", "<IsMonochromatic>1</IsMonochromatic><Wavelength>532</Wavelength>", 0, {},
         false, false, false, true, 532.0},
        {"every option", "<DichroicPos>2.5</DichroicPos><IsShaked>1</IsShaked><FilterWheelPosition>3"
                         "</FilterWheelPosition><IsMonochromatic>0</IsMonochromatic><Wavelength>0</Wavelength>",
         0, {}, true, true, true, false, 0.0},
        {"monochromatic without wavelength", "<IsMonochromatic>1</IsMonochromatic>", -4,
         {illuminationMissingText("Wavelength")}, false, false, false, true, 0.0},
        {"broadband without wavelength", "<IsMonochromatic>0</IsMonochromatic>", -4, {}, false, false, false, false,
         0.0},
        {"no monochromatic flag", "<Wavelength>532</Wavelength>", -4, {illuminationMissingText("IsMonochromatic")},
         false, false, false, false, 0.0},
        {"dichroic that is no number",
         "<DichroicPos>abc</DichroicPos><IsShaked>2</IsShaked><IsMonochromatic>1</IsMonochromatic>"
         "<Wavelength>405</Wavelength>",
         0, {notDouble}, false, false, false, true, 405.0},
        {"broadband wavelength that is no number", "<IsMonochromatic>0</IsMonochromatic><Wavelength>x</Wavelength>",
         -5, {"The field: Wavelength is present but not a floating point number"}, false, false, false, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument document;
        const QDomElement source = illuminationElement(document, c.body);
        // A fresh record for each case matters, since fields the reader does not reach are
        // expected to show their initial false or 0.0, not values from the case before.
        KcLightSourceOptions options;
        testsupport::LogCapture log("WRN");
        EXPECT_EQ(KcDataConverter::readLightSourceOptions(source, &options), c.result);
        EXPECT_EQ(log.takeFailures(), c.logged);
        EXPECT_EQ(options.hasDichroic, c.hasDichroic);
        EXPECT_EQ(options.hasFilterWheelPosition, c.hasWheel);
        EXPECT_EQ(options.isShaked, c.shaked);
        EXPECT_EQ(options.isMonochromatic, c.monochromatic);
        EXPECT_EQ(options.wavelength, c.wavelength);
        // The position is compared only when its flag is expected. For the malformed dichroic
        // case, the test leaves the number itself open.
        if (c.hasDichroic) {
            EXPECT_EQ(options.dichroicPosition, 2.5);
        }
        if (c.hasWheel) {
            EXPECT_EQ(options.filterWheelPosition, 3);
        }
    }
}

// Reads the five control fields once complete and once without the last. The second read shows
// that the record is filled field by field and is not rolled back on failure.
TEST(KcDataConverterIllumination, SourceControlOptionsAreAllRequired)
{
    QDomDocument document;
    KcSourceControlOptions options;
    const QString all = "<HasShutter>1</HasShutter><HasSourceOnOff>0</HasSourceOnOff><HasSourceIntensity>1"
                        "</HasSourceIntensity><SourceIntensityMin>5</SourceIntensityMin><SourceIntensityMax>250"
                        "</SourceIntensityMax>";
    ASSERT_EQ(KcDataConverter::readSourceControlOptions(illuminationElement(document, all), &options), 0);
    EXPECT_TRUE(options.hasShutter);
    EXPECT_FALSE(options.hasSourceOnOff);
    EXPECT_TRUE(options.hasSourceIntensity);
    EXPECT_EQ(options.sourceIntensityMin, 5);
    EXPECT_EQ(options.sourceIntensityMax, 250);

    KcSourceControlOptions partial;
    testsupport::LogCapture log("WRN");
    QString withoutMax = all;
    // The removed text has to match the literal above exactly. If the two drifted apart, nothing
    // would be removed, the reader would return 0 and the next check would fail.
    withoutMax.remove("<SourceIntensityMax>250</SourceIntensityMax>");
    EXPECT_EQ(KcDataConverter::readSourceControlOptions(illuminationElement(document, withoutMax), &partial), -4);
    EXPECT_EQ(log.takeFailures(), QStringList{illuminationMissingText("SourceIntensityMax")});
    EXPECT_EQ(partial.sourceIntensityMin, 5); // read before the missing one
}

// The selector's devices and list: present, absent, first of two, and a broken device.
TEST(KcDataConverterIllumination, SelectorDevicesAndSources)
{
    // The second Dichroic block is there to be ignored: LB-1 with motor 2 has to win over LB-9
    // with motor 9. In the list, the XML comment must not become a source, while the component
    // without a Kind stays in with an empty kind, so that ids and kinds keep the same length and
    // index.
    KcDataConverter full = illuminationSelector(
        "<Dichroic><Device><Sn>LB-1</Sn><MotorIndex>2</MotorIndex></Device></Dichroic>"
        "<Dichroic><Device><Sn>LB-9</Sn><MotorIndex>9</MotorIndex></Device></Dichroic>"
        "<FiberShaker><Device><Sn>LB-2</Sn><ShakerIo>4</ShakerIo></Device></FiberShaker>"
        "<FilterWheel><Device><Sn>FW-1</Sn></Device></FilterWheel>"
        "<IlluminationList><Component Kind=\"Fake\" Id=\"Lamp\"/><!-- kept out --><Component Id=\"NoKind\"/>"
        "</IlluminationList>");
    KcIlluminationSelectorConfig config;
    ASSERT_EQ(full.readIlluminationSelector("Sel", &config), 0);
    EXPECT_EQ(config.dichroicSerialNumber, "LB-1");
    EXPECT_EQ(config.dichroicMotorIndex, 2);
    EXPECT_EQ(config.fiberShakerSerialNumber, "LB-2");
    EXPECT_EQ(config.fiberShakerIo, 4);
    EXPECT_EQ(config.filterWheelSerialNumber, "FW-1");
    EXPECT_EQ(config.sourceIds, (QStringList{"Lamp", "NoKind"}));
    EXPECT_EQ(config.sourceKinds, (QStringList{"Fake", ""}));

    KcDataConverter bare = illuminationSelector("<IlluminationList/>");
    KcIlluminationSelectorConfig kept;
    // The record is filled beforehand to tell cleared fields from untouched ones. Absent devices
    // have their serial numbers emptied, but the motor index 7 and the shaker output 8 survive. An
    // empty serial number is therefore the sign that a device is absent; the numbers alone do not
    // show it.
    kept.dichroicSerialNumber = "stale";
    kept.dichroicMotorIndex = 7;
    kept.fiberShakerIo = 8;
    ASSERT_EQ(bare.readIlluminationSelector("Sel", &kept), 0);
    EXPECT_TRUE(kept.dichroicSerialNumber.isEmpty());
    EXPECT_TRUE(kept.fiberShakerSerialNumber.isEmpty());
    EXPECT_TRUE(kept.filterWheelSerialNumber.isEmpty());
    EXPECT_EQ(kept.dichroicMotorIndex, 7);
    EXPECT_EQ(kept.fiberShakerIo, 8);
    EXPECT_TRUE(kept.sourceIds.isEmpty());

    // The shaker has a serial number but no ShakerIo. The read stops there with -4, and both the
    // complete dichroic and the shaker's own serial number remain in the record.
    KcDataConverter broken = illuminationSelector(
        "<Dichroic><Device><Sn>LB-1</Sn><MotorIndex>2</MotorIndex></Device></Dichroic>"
        "<FiberShaker><Device><Sn>LB-2</Sn></Device></FiberShaker><IlluminationList/>");
    KcIlluminationSelectorConfig partial;
    testsupport::LogCapture log("WRN");
    EXPECT_EQ(broken.readIlluminationSelector("Sel", &partial), -4);
    EXPECT_EQ(log.takeFailures(), QStringList{illuminationMissingText("ShakerIo")});
    EXPECT_EQ(partial.dichroicSerialNumber, "LB-1");
    EXPECT_EQ(partial.fiberShakerSerialNumber, "LB-2");

    // An unknown selector has its own code, -3, which keeps it apart from a selector that was
    // found but has a field missing.
    EXPECT_EQ(broken.readIlluminationSelector("Other", &partial), -3);
    EXPECT_EQ(log.takeFailures(), QStringList{"Illumination Selector Other not found"});
}

// Each kind reader on a good source, and the cases that make it fail or read on.
TEST(KcDataConverterIllumination, SourcesByKind)
{
    const QString mono = "<IsMonochromatic>1</IsMonochromatic><Wavelength>532</Wavelength>";
    // There is deliberately no wavelength here. The options reader answers that with a silent -4,
    // and the sources below show which kind readers pass that on and which carry on.
    const QString broadband = "<IsMonochromatic>0</IsMonochromatic>";
    const QString control = "<HasShutter>1</HasShutter><HasSourceOnOff>1</HasSourceOnOff><HasSourceIntensity>0"
                            "</HasSourceIntensity><SourceIntensityMin>0</SourceIntensityMin><SourceIntensityMax>100"
                            "</SourceIntensityMax>";
    // Each source differs from a complete one in at most a detail or two: a repeated Id, a missing
    // Port or Io, a number that is not one, or the broadband options. The checks below follow the
    // order of this list.
    KcDataConverter converter = illuminationSelector(
        "<IlluminationList>"
        + illuminationSource("Fake", "Fake", mono + control) + illuminationSource("Twin", "Fake", mono + control)
        + illuminationSource("Twin", "Fake", broadband + control)
        + illuminationSource("FakeBroad", "Fake", broadband + control)
        + illuminationSource("NdB", "Sutter Neutral Density", mono + "<SutterShutter><Sn>SU-1</Sn><Port>C</Port>"
                                                                     "</SutterShutter>")
        + illuminationSource("NdNoPort", "Sutter Neutral Density", mono + "<SutterShutter><Sn>SU-1</Sn>"
                                                                          "</SutterShutter>")
        + illuminationSource("Dev", "Device", broadband + "<Device><Sn>LB-3</Sn><SourceIo>x</SourceIo>"
                                                          "<IntensityAccessory>1</IntensityAccessory></Device>")
        + illuminationSource("Soft", "Sutter Soft + Device", broadband + "<SutterShutter><Sn>SU-2</Sn>"
                                                                         "</SutterShutter><Device><Sn>LB-4</Sn>"
                                                                         "<Io>3</Io><Accessory>2</Accessory></Device>")
        + illuminationSource("Quantum", "Laser Quantum + Device", mono + "<LaserQuantum><Port>COM4</Port>"
                                                                         "</LaserQuantum><Device><Sn>LB-5</Sn>"
                                                                         "<Io>6</Io></Device>")
        + illuminationSource("Fianium", "Laser Fianium + Device", mono + "<LaserFianium><Port>7</Port>"
                                                                         "</LaserFianium><Device><Sn>LB-6</Sn>"
                                                                         "</Device>")
        + "</IlluminationList>");
    // One capture serves the whole test. Each takeFailures call is expected to return only the
    // lines logged since the previous one, so a block has to take its own lines before the next
    // block starts.
    testsupport::LogCapture log("WRN");

    KcFakeSourceConfig fake;
    ASSERT_EQ(converter.readFakeSource("Sel", "Fake", &fake), 0);
    EXPECT_EQ(fake.options.wavelength, 532.0);
    EXPECT_TRUE(fake.control.hasSourceOnOff);
    EXPECT_EQ(fake.control.sourceIntensityMax, 100);
    KcFakeSourceConfig twin;
    // The second Twin is broadband without a wavelength and would give -4, so the result 0 already
    // shows that the first one was read.
    ASSERT_EQ(converter.readFakeSource("Sel", "Twin", &twin), 0);
    EXPECT_TRUE(twin.options.isMonochromatic); // the first of two sources of one Id
    KcFakeSourceConfig broad;
    EXPECT_EQ(converter.readFakeSource("Sel", "FakeBroad", &broad), -4);
    EXPECT_FALSE(broad.control.hasShutter); // refused before the controls
    // An unknown source in a known selector gives -4, an unknown selector -3. The single line
    // expected below also proves that the FakeBroad and Nobody reads logged nothing.
    EXPECT_EQ(converter.readFakeSource("Sel", "Nobody", &broad), -4);
    EXPECT_EQ(converter.readFakeSource("Other", "Fake", &broad), -3);
    EXPECT_EQ(log.takeFailures(), QStringList{"Illumination Selector Other not found"});

    KcSutterNdSourceConfig nd;
    ASSERT_EQ(converter.readSutterNdSource("Sel", "NdB", &nd), 0);
    EXPECT_EQ(nd.sutterSerialNumber, "SU-1");
    EXPECT_EQ(nd.sutterPort, "C");
    KcSutterNdSourceConfig noPort;
    // The serial number is read before the port, so it is in the record although the read fails.
    EXPECT_EQ(converter.readSutterNdSource("Sel", "NdNoPort", &noPort), -4);
    EXPECT_EQ(noPort.sutterSerialNumber, "SU-1");
    EXPECT_EQ(log.takeFailures(), QStringList{illuminationMissingText("Port")});

    KcDeviceSourceConfig device;
    // This source has the same broadband options that made FakeBroad fail, yet here the read
    // succeeds. The absent ShutterIo ends as -1 without a log line, whereas the malformed SourceIo
    // ends as 0 with one, and neither changes the result.
    ASSERT_EQ(converter.readDeviceSource("Sel", "Dev", &device), 0);
    EXPECT_EQ(device.serialNumber, "LB-3");
    EXPECT_EQ(device.shutterIo, -1);
    EXPECT_EQ(device.sourceIo, 0);
    EXPECT_EQ(device.intensityAccessory, 1);
    EXPECT_EQ(log.takeFailures(), QStringList{"The field: SourceIo is present but not an integer number"});

    KcSutterSoftDeviceSourceConfig soft;
    // A missing shutter port is logged as it was for NdNoPort, but here it does not stop the read:
    // the device fields after it are still filled and the result is 0.
    ASSERT_EQ(converter.readSutterSoftDeviceSource("Sel", "Soft", &soft), 0);
    EXPECT_EQ(soft.sutter.sutterSerialNumber, "SU-2");
    EXPECT_TRUE(soft.sutter.sutterPort.isEmpty()); // shutter B for the builder
    EXPECT_EQ(soft.serialNumber, "LB-4");
    EXPECT_EQ(soft.io, 3);
    EXPECT_EQ(soft.accessory, 2);
    EXPECT_EQ(log.takeFailures(), QStringList{illuminationMissingText("Port")});

    KcLaserSourceConfig quantum;
    // A preset of 11 shows whether the reader writes the port at all. COM4 is not an integer, so
    // two lines are logged, first the malformed number and then the missing field, and the read
    // goes on to the device.
    quantum.port = 11;
    ASSERT_EQ(converter.readLaserQuantumSource("Sel", "Quantum", &quantum), 0);
    EXPECT_EQ(quantum.port, 11); // a port name is no port number: the record keeps its own
    EXPECT_EQ(quantum.serialNumber, "LB-5");
    EXPECT_EQ(quantum.io, 6);
    EXPECT_EQ(log.takeFailures(), (QStringList{"The field: Port is present but not an integer number",
                                               illuminationMissingText("Port")}));
    KcLaserSourceConfig fianium;
    // Unlike the port, Io is required. Port and serial number come before it and are kept when the
    // read ends with -4.
    EXPECT_EQ(converter.readLaserFianiumSource("Sel", "Fianium", &fianium), -4);
    EXPECT_EQ(fianium.port, 7);
    EXPECT_EQ(fianium.serialNumber, "LB-6");
    EXPECT_EQ(log.takeFailures(), QStringList{illuminationMissingText("Io")});
}
