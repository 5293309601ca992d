// The spectrograph: grating equation and dispersion against hand-computed values, calibration,
// points, its description, and the refusals that keep non-numbers away from the driver.
#include "components/system/SpectroFixture.h"
#include "TestSupport.h"

#include "KdSpectrographPrinceton.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <cmath>
#include <limits>

using namespace spectrofixture;

namespace {

// The getter's return code is dropped. Because nm starts as NaN, a read that leaves it unset makes
// the later near-comparisons fail rather than pass on a plausible number.
double driverWavelength(KcSpectrographImpl& spectrograph)
{
    // The current wavelength after a factory calibration is the driver's own.
    double nm = std::numeric_limits<double>::quiet_NaN();
    spectrograph.getCurrentWavelength(nm);
    return nm;
}

// One row of expected values. Inclusion i is in degrees, wavelength L in nm, and G is the number
// in the grating's name. Dispersion comes out in nm per µm on the detector.
struct EquationCase
{
    double inclusion;
    const char* grating;
    double wavelength;
    double angle;      // asin(G L / (2e6 cos i)) in degrees
    double dispersion; // cos(asin(...) + i) * 1000 / (F G), F = 300 mm
};

TEST(KcSpectrographImpl, GratingEquationAndDispersionMatchHandComputedValues)
{
    // First row: 1200 x 500 / 2e6 = 0.3, whose arcsine is 17.4576 degrees, and cos of that / 360 =
    // 0.0026498. The last two rows share an angle because 1200 x 500 equals 600 x 1000, but the
    // coarser grating disperses twice as much.
    const EquationCase cases[] = {
        {0.0, "1200 g/mm", 500.0, 17.457603123722095, 0.0026498311150470713},
        {0.0, "600 g/mm", 800.0, 13.88654036262899, 0.005393182710894043},
        {30.0, "1200 g/mm", 500.0, 20.267901055658275, 0.0017755521102964123},
        {30.0, "600 g/mm", 1000.0, 20.267901055658275, 0.0035511042205928246},
    };
    for (const EquationCase& c : cases) {
        SCOPED_TRACE(std::string(c.grating) + " at " + std::to_string(c.wavelength));
        // Inclusion is part of the description, so a new spectrograph is built for each row
        // instead of changing one in place.
        QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph(spectrographXml(c.inclusion));
        ASSERT_TRUE(spectrograph);
        double angle = 0.0, dispersion = 0.0, back = 0.0;
        ASSERT_EQ(spectrograph->wavelengthToAngle(c.grating, c.wavelength, angle), 0);
        EXPECT_NEAR(angle, c.angle, 1e-12);
        ASSERT_EQ(spectrograph->getDispersion(c.grating, c.wavelength, dispersion), 0);
        EXPECT_NEAR(dispersion, c.dispersion, 1e-15);
        // The computed angle is fed back, not the tabulated one, so this checks that the two
        // conversions are inverses of each other.
        ASSERT_EQ(spectrograph->angleToWavelength(c.grating, angle, back), 0);
        EXPECT_NEAR(back, c.wavelength, 1e-9);
        // Uncalibrated, the driver is sent the wavelength itself and reads it back.
        ASSERT_EQ(spectrograph->setGrating(c.grating, true), 0);
        // setWavelength takes no grating argument and works on the current one, so the grating has
        // to be selected first.
        ASSERT_EQ(spectrograph->setWavelength(c.wavelength, true), 0);
        EXPECT_NEAR(driverWavelength(*spectrograph), c.wavelength, 1e-9);
    }
}

TEST(KcSpectrographImpl, InitialiseCompletesCalibrationsAndTargets)
{
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph();
    ASSERT_TRUE(spectrograph);
    EXPECT_EQ(spectrograph->diverters(), (QStringList{"Front", "Side"}));
    EXPECT_EQ(spectrograph->gratings(), (QStringList{"1200 g/mm", "600 g/mm"}));
    // Calibrations are kept per exit port, and the getters below take only a grating. The port
    // must therefore be selected before reading, or the same calibration would be checked twice.
    for (const char* diverter : {"Front", "Side"}) {
        ASSERT_EQ(spectrograph->setDiverter(diverter, true), 0);
        double focal = 0.0;
        ASSERT_EQ(spectrograph->getFocalLength("600 g/mm", focal), 0);
        EXPECT_EQ(focal, 300.0);
        QList<t_CalibrationTarget> targets;
        ASSERT_EQ(spectrograph->getCalibrationTargets("1200 g/mm", targets), 0);
        // The second target sits at 900 nm, and its angle must be the one the grating equation
        // gives for that wavelength under the selected port's calibration.
        ASSERT_EQ(targets.size(), 2);
        double angle = 0.0;
        spectrograph->wavelengthToAngle("1200 g/mm", 900.0, angle);
        EXPECT_EQ(targets[1].wavelength, 900.0);
        EXPECT_DOUBLE_EQ(targets[1].angle, angle);
    }
    double minimum = 0.0, maximum = 0.0;
    ASSERT_EQ(spectrograph->getWavelengthRange("600 g/mm", minimum, maximum), 0);
    // The limits come back as the description writes them, larger number first. This layer does
    // not sort them, so a caller that needs an ordered interval must do so itself, as the proxy
    // does.
    EXPECT_EQ(minimum, 1200.0);
    EXPECT_EQ(maximum, 300.0);
    EXPECT_EQ(spectrograph->getWavelengthRange("Prism", minimum, maximum), -2);
    // An exit port the spectrograph does not have is refused, not taken as done.
    EXPECT_EQ(spectrograph->setDiverter("Top", true), -2);
}

TEST(KcSpectrographImpl, CalibrationFromTwoTargetsAndFactoryReset)
{
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph();
    ASSERT_TRUE(spectrograph);
    double a = 0.0;
    ASSERT_EQ(spectrograph->wavelengthToAngle("1200 g/mm", 600.0, a), 0);
    // The first target says that 0 nm was found at 0.5 degrees, which fixes the offset. The second
    // says that 600 nm was found at a, which then fixes the gain.
    ASSERT_EQ(spectrograph->calibrate("1200 g/mm", {{0.0, 0.5, 0.0}, {600.0, a, 0.0}}), 0);
    double angle = 0.0;
    // Offset -0.5, and the gain that keeps 600 nm at the angle the second target names.
    double gain = 0.0;
    ASSERT_EQ(spectrograph->getCalibrationGain("1200 g/mm", gain), 0);
    // The offset is added to the angle before the sine is taken, so gain x sin(a - 0.5) must equal
    // the uncalibrated sin(a). With no inclusion, a would be 21.10 degrees and the gain 0.36 /
    // 0.35184, about 1.0232.
    EXPECT_NEAR(gain, std::sin(a * M_PI / 180.0) / std::sin((a - 0.5) * M_PI / 180.0), 1e-12);
    // Here the variable named angle receives a wavelength: the calibrated angle a must convert
    // back to 600 nm.
    ASSERT_EQ(spectrograph->angleToWavelength("1200 g/mm", a, angle), 0);
    EXPECT_NEAR(angle, 600.0, 1e-9);

    ASSERT_EQ(spectrograph->setWavelength(700.0, true), 0);
    ASSERT_EQ(spectrograph->factoryCalibration("1200 g/mm"), 0);
    ASSERT_EQ(spectrograph->getCalibrationGain("1200 g/mm", gain), 0);
    // An exact comparison is right here: the reset stores 1 as the gain and does not recompute it
    // from targets.
    EXPECT_EQ(gain, 1.0);

    // With position 0 the angle for a position is the angle of the wavelength itself.
    double atCentre = 0.0, direct = 0.0;
    ASSERT_EQ(spectrograph->angleForPositionWavelength("1200 g/mm", 650.0, 0.0, atCentre), 0);
    ASSERT_EQ(spectrograph->wavelengthToAngle("1200 g/mm", 650.0, direct), 0);
    EXPECT_DOUBLE_EQ(atCentre, direct);
    double there = 0.0;
    // The second argument is the grating angle for the centre and the third a detector position in
    // µm. The expected wavelength moves linearly away from the centre, by position times
    // dispersion.
    ASSERT_EQ(spectrograph->positionWavelength("1200 g/mm", direct, 1000.0, there), 0);
    double D = 0.0;
    spectrograph->getDispersion("1200 g/mm", 650.0, D);
    EXPECT_NEAR(there, 650.0 + 1000.0 * D, 1e-9);
}

TEST(KcSpectrographImpl, RefusesWhatWouldSendNonNumbersToTheDriver)
{
    QString mirror = QStringLiteral("<Grating name=\"Mirror\"><WavelengthMaximum>0</WavelengthMaximum></Grating>");
    // The extra grating has neither a groove density nor a usable wavelength range, yet loading
    // must still succeed so that the other gratings remain available.
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph(spectrographXml(30.0, mirror));
    ASSERT_TRUE(spectrograph); // a mirror position does not make the spectrograph unavailable
    ASSERT_EQ(spectrograph->setWavelength(512.0, true), 0);
    // Baseline for the checks below: after refused requests the driver must still report this
    // value.
    const double before = driverWavelength(*spectrograph);
    testsupport::LogCapture log;

    // No groove density: nothing to aim with.
    double value = 0.0;
    EXPECT_EQ(spectrograph->wavelengthToAngle("Mirror", 500.0, value), -2);
    EXPECT_EQ(spectrograph->getDispersion("Mirror", 500.0, value), -2);
    EXPECT_TRUE(log.takeFailures().contains("Grating without groove density: Mirror"));
    // Selecting the mirror is allowed, and only aiming with it is refused. Returning to a ruled
    // grating must then show the baseline again, so the refused 500 nm left no trace.
    ASSERT_EQ(spectrograph->setGrating("Mirror", true), 0);
    EXPECT_EQ(spectrograph->setWavelength(500.0, true), -2);
    ASSERT_EQ(spectrograph->setGrating("1200 g/mm", true), 0);
    EXPECT_DOUBLE_EQ(driverWavelength(*spectrograph), before);

    // Not a number, or out of reach of the grating equation.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1.0e7}) {
        // For 1.0e7 nm the equation would need a sine of 1200 x 1.0e7 / 2e6 = 6000 even before the
        // inclusion is counted, so no angle exists and the arcsine would be NaN.
        EXPECT_EQ(spectrograph->setWavelength(bad, true), -2);
        EXPECT_EQ(spectrograph->wavelengthToAngle("1200 g/mm", bad, value), -2);
    }
    EXPECT_DOUBLE_EQ(driverWavelength(*spectrograph), before);

    // Two targets at one angle define no gain; other target lists are refused as well.
    double gain = 0.0;
    // In the first list the offset becomes -10, so the gain would divide by sin(10 - 10) = 0. The
    // others have a non-zero third field in the first target, a single target, and a NaN
    // wavelength.
    const QList<QList<t_CalibrationTarget>> refused{
        {{0.0, 10.0, 0.0}, {600.0, 10.0, 0.0}},
        {{0.0, 0.0, 0.5}, {600.0, 10.0, 0.0}},
        {{0.0, 0.0, 0.0}},
        {{0.0, 0.0, 0.0}, {std::numeric_limits<double>::quiet_NaN(), 10.0, 0.0}},
    };
    for (const auto& targets : refused) {
        // Refusal is all or nothing: the gain must still be 1 after a rejected list, with no
        // half-applied calibration.
        EXPECT_EQ(spectrograph->calibrate("1200 g/mm", targets), -2);
        ASSERT_EQ(spectrograph->getCalibrationGain("1200 g/mm", gain), 0);
        EXPECT_EQ(gain, 1.0);
    }
}

TEST(KcSpectrographImpl, ZeroFocalLengthIsRefusedNotInfinite)
{
    QString xml = spectrographXml();
    // An absent element is accepted and leaves the focal length at zero, whereas an element that
    // is present but empty makes loading fail, as the next test shows.
    xml.replace("<FocalLength>300</FocalLength>", "");
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph(xml);
    ASSERT_TRUE(spectrograph);
    double dispersion = 42.0;
    // Dispersion divides by F x G, so a zero F would give infinity. The 42 placed in the output
    // beforehand shows that a refused call leaves it alone.
    EXPECT_EQ(spectrograph->getDispersion("1200 g/mm", 500.0, dispersion), -2);
    EXPECT_EQ(dispersion, 42.0);
    double angle = 0.0;
    EXPECT_EQ(spectrograph->angleForPositionWavelength("1200 g/mm", 500.0, 100.0, angle), -2);
}

TEST(KcSpectrographImpl, ConfigurationNumbersAreReadStrictly)
{
    // Pairs of text to find and text to put in its place. The first must match the fixture's
    // description character for character; otherwise nothing is replaced, the description stays
    // valid and the test fails. "9OO" is spelt with letters, and "nan" is listed because Qt's own
    // number parsing accepts it.
    const std::pair<QString, QString> broken[] = {
        {"<FocalLength>300</FocalLength>", "<FocalLength>300mm</FocalLength>"},
        {"<FocalLength>300</FocalLength>", "<FocalLength></FocalLength>"},
        {"<Inclusion>30</Inclusion>", "<Inclusion>thirty</Inclusion>"},
        {"<Gain>1</Gain>", "<Gain>nan</Gain>"},
        {"<WavelengthMaximum>900</WavelengthMaximum>", "<WavelengthMaximum>9OO</WavelengthMaximum>"},
        {"<Diverter name=\"Side\">1</Diverter>", "<Diverter name=\"Side\">one</Diverter>"},
    };
    for (const auto& edit : broken) {
        SCOPED_TRACE(edit.second.toStdString());
        QString xml = spectrographXml(30.0);
        xml.replace(edit.first, edit.second);
        testsupport::LogCapture log;
        int result = 0;
        // Failure shows in two ways: no spectrograph is returned, and the code arrives through the
        // pointer.
        EXPECT_FALSE(makeSpectrograph(xml, &result));
        EXPECT_EQ(result, -2);
        EXPECT_FALSE(log.takeFailures().isEmpty());
    }
    QDomDocument document;
    KcSpectrographImpl spectrograph(nullptr, "Spectro");
    // A component without a Configuration child gives -1, distinct from the -2 for unreadable
    // numbers. No driver is needed to get this answer.
    EXPECT_EQ(KcSpectrographImpl::readConfiguration(parseElement("<Component/>", document), &spectrograph), -1);
}

TEST(KcSpectrographImpl, WritesCalibrationsBackInTheirLayoutAndReadsThemAgain)
{
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph();
    ASSERT_TRUE(spectrograph);
    double a = 0.0;
    ASSERT_EQ(spectrograph->wavelengthToAngle("1200 g/mm", 600.0, a), 0);
    // The second target is one degree off, so the gain differs from 1: sin(a) / sin(a + 1 - 0.25),
    // slightly below 1. A gain of 1 could not show whether the value was really written.
    ASSERT_EQ(spectrograph->calibrate("1200 g/mm", {{0.0, 0.25, 0.0}, {600.0, a + 1.0, 0.0}}), 0);
    double gain = 0.0;
    spectrograph->getCalibrationGain("1200 g/mm", gain);

    QDomDocument document;
    QDomElement component = parseElement(spectrographXml(), document);
    // QDom elements share their document, so writing into component also changes document, which
    // is serialised and loaded again below.
    ASSERT_EQ(KcSpectrographImpl::writeConfiguration(component, spectrograph.data()), 0);
    const QDomElement list = component.firstChildElement("Configuration")
                                 .firstChildElement("GratingList")
                                 .firstChildElement("Grating")
                                 .firstChildElement("CalibrationList");
    // Still two entries: the calibrations are replaced, not appended to those already in the
    // description.
    ASSERT_EQ(list.elementsByTagName("Calibration").size(), 2);
    const QDomElement front = list.firstChildElement("Calibration");
    EXPECT_EQ(front.attribute("name"), "Front");
    QStringList tags;
    for (QDomElement e = front.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        tags << e.tagName();
    EXPECT_EQ(tags, (QStringList{"Offset", "Gain", "FocalLength", "Dispersion2ndOrder"}));
    EXPECT_EQ(front.firstChildElement("Offset").text(), "-0.25");
    EXPECT_EQ(front.firstChildElement("Gain").text(), QString::number(gain, 'g', 16));
    EXPECT_EQ(front.firstChildElement("FocalLength").text(), "300");

    QDomDocument reread;
    const QSharedPointer<KcSpectrographImpl> again = makeSpectrograph(document.toString());
    ASSERT_TRUE(again);
    double gainAgain = 0.0, angle = 0.0, angleAgain = 0.0;
    ASSERT_EQ(again->getCalibrationGain("1200 g/mm", gainAgain), 0);
    // Sixteen significant digits do not always restore a double bit for bit, hence a relative
    // tolerance instead of equality.
    EXPECT_NEAR(gainAgain, gain, 1e-15 * gain);
    spectrograph->wavelengthToAngle("1200 g/mm", 555.0, angle);
    again->wavelengthToAngle("1200 g/mm", 555.0, angleAgain);
    EXPECT_NEAR(angleAgain, angle, 1e-12);
    EXPECT_EQ(KcSpectrographImpl::writeConfiguration(parseElement("<Component/>", reread), spectrograph.data()), -1);
}

TEST(KcSpectrographImpl, PointsFollowTheCurrentGrating)
{
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph(spectrographXml(0.0));
    ASSERT_TRUE(spectrograph);
    // Offsets in degrees, keyed by grating and then by point. P2 is given before A1, but the names
    // are expected back sorted.
    ASSERT_EQ(spectrograph->setPointOffsets({{"1200 g/mm", {{"P2", 0.5}, {"A1", -1.0}}}, {"600 g/mm", {{"Z", 2.0}}}}),
              0);
    EXPECT_EQ(spectrograph->pointNames(), (QStringList{"A1", "P2"}));
    double offset = 0.0;
    // Z exists, but for the other grating, so it is refused while 1200 g/mm is current.
    EXPECT_EQ(spectrograph->getPointOffset("Z", offset), -2);
    ASSERT_EQ(spectrograph->setWavelength(500.0, true), 0);
    double wavelength = 0.0, expected = 0.0;
    ASSERT_EQ(spectrograph->getPointWavelength("P2", wavelength), 0);
    // A point's wavelength is that of the grating angle plus the point's offset: 17.4576 + 0.5 =
    // 17.9576 degrees, or about 513.9 nm.
    spectrograph->angleToWavelength("1200 g/mm", 17.457603123722095 + 0.5, expected);
    EXPECT_NEAR(wavelength, expected, 1e-9);
    EXPECT_GT(wavelength, 500.0);
    ASSERT_EQ(spectrograph->setGrating("600 g/mm", true), 0);
    EXPECT_EQ(spectrograph->pointNames(), QStringList{"Z"});
}

} // namespace
