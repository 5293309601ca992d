// The manual spectrograph calibration dialog over the simulated spectrograph, its messages
// answered through the dialog seam.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "KdSpectrographPrinceton.h"
#include "devices/KcSpectrographImpl.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/KuiManualCalibrateSpectrograph.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"

#include <QDomDocument>

namespace {

// The placeholder takes the grating name. It has to be the name the driver is created with, so
// open() fills both from the same argument. The diverter name "Cam" reappears in the dialog's
// grating label.
const QString configuration = "<Component Id=\"SG\"><Configuration><FocalLength>300</FocalLength>"
                              "<Inclusion>30</Inclusion><GratingList>"
                              "<Grating name=\"%1\"><WavelengthMinimum>400</WavelengthMinimum>"
                              "<WavelengthMaximum>900</WavelengthMaximum></Grating></GratingList>"
                              "<DiverterList><Diverter name=\"Cam\">0</Diverter></DiverterList>"
                              "</Configuration></Component>";

// A simulated spectrograph with one grating, configured, opened, and its initialised proxy.
class CalibrationDialogTest : public SystemTest
{
protected:
    // Builds the spectrograph by hand instead of connecting it through the registry: driver,
    // device, configuration, then proxy. Tests call it themselves rather than having it in SetUp,
    // because one of them needs another grating name and another connects a whole system.
    void open(const QString& grating = "1200 g/mm")
    {
        KdSpectrographPrinceton* driver = nullptr;
        ASSERT_EQ(KdSpectrographPrincetonFactory::create(
                      "Virtual", {"SerialNumber=\"SG-1\"", "GratingName=\"" + grating.toStdString() + "\""}, &driver),
                  0);
        device.reset(new KcSpectrographImpl(driver, "SG"));
        QDomDocument document;
        document.setContent(configuration.arg(grating));
        // The configuration is read into the device before it is initialised, and the proxy is
        // initialised last, over a device that is ready.
        ASSERT_EQ(KcSpectrographImpl::readConfiguration(document.documentElement(), device.data()), 0);
        ASSERT_EQ(device->initialize(), 0);
        proxy.reset(new KcProxySpectrograph(KcComponentId("", "Bench", "SG", ComponentSpectrograph, "Virtual"),
                                            device));
        ASSERT_EQ(proxy->init(), 0);
    }

    // Reads the targets afresh from the proxy, so a test sees what is stored and not what the
    // dialog displays. Index 0 is the offset row and index 1 the gain row. The grating name is
    // fixed, so this suits the default open() only.
    QList<t_CalibrationTarget> targets()
    {
        QList<t_CalibrationTarget> list;
        EXPECT_EQ(proxy->getCalibrationTargets("1200 g/mm", list), 0);
        return list;
    }

    // Starts at -1 so that a read which fails to set the value cannot pass for a real wavelength.
    double wavelength()
    {
        double nm = -1.0;
        EXPECT_EQ(proxy->getCurrentWavelength(nm), 0);
        return nm;
    }

    // A target stores a grating angle while the dialog shows a wavelength. This gives the angle
    // that belongs to a displayed wavelength, so the two can be compared.
    double angleOf(double nm)
    {
        double angle = 0.0;
        EXPECT_EQ(proxy->wavelengthToAngle("1200 g/mm", nm, angle), 0);
        return angle;
    }

    QSharedPointer<KcSpectrographImpl> device;
    QSharedPointer<KcProxySpectrograph> proxy;
    QList<KuiDialogs::Request> asked;
    QMessageBox::StandardButton reply = QMessageBox::Cancel;
    // The reply is looked up when the question arrives, so a test can change it beforehand. The
    // starting value is Cancel, which means that a question a test did not prepare for is turned
    // down.
    KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) {
        asked.append(request);
        KuiDialogs::Answer answer;
        answer.button = reply;
        return answer;
    }};
};

} // namespace

TEST_F(CalibrationDialogTest, CannotOpenWithoutSpectrographOrTwoTargets)
{
    // A null proxy makes init return -1 after a critical message, before targets are asked for.
    KuiManualCalibrateSpectrograph none(QSharedPointer<KcProxySpectrograph>(), nullptr);
    EXPECT_EQ(none.init(), -1);
    // With this grating name the spectrograph has no pair of targets to offer, so init fails on
    // its second check.
    open("Mirror");
    KuiManualCalibrateSpectrograph mirror(proxy, nullptr);
    EXPECT_EQ(mirror.init(), -1);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].text, "No spectrograph.");
    EXPECT_EQ(asked[1].text, "Cannot get calibration targets from spectrograph.");
    for (const KuiDialogs::Request& request : asked) {
        EXPECT_EQ(request.kind, KuiDialogs::Kind::Critical);
        EXPECT_EQ(request.title, "Manual Calibration");
        EXPECT_EQ(request.buttons, QMessageBox::StandardButtons(QMessageBox::Close));
    }
}

TEST_F(CalibrationDialogTest, OpensWithoutSpectrometerAndEditsStoreAnglesWithoutMoving)
{
    open();
    // Parked at 600 nm, away from both targets, so that a move caused by opening the dialog or by
    // an edit would show.
    ASSERT_EQ(proxy->setWavelength(600.0), 0);
    KuiManualCalibrateSpectrograph dialog(proxy, nullptr);
    ASSERT_EQ(dialog.init(), 0);
    Ui::KuiManualCalibrateSpectrograph& f = *dialog.form();
    EXPECT_EQ(f.lblGrating->text(), "Grating '1200 g/mm' on Cam");
    // Without a spectrometer there is no detector to count pixels on, so both position fields are
    // disabled and stay at 0.
    EXPECT_FALSE(f.spOffsetPosition->isEnabled());
    EXPECT_FALSE(f.spGainPosition->isEnabled());
    EXPECT_EQ(f.spOffsetPosition->value(), 0.0);
    EXPECT_EQ(f.spGainPosition->value(), 0.0);
    EXPECT_EQ(f.spOffsetTarget->value(), 0.0);
    // 900 is the grating's maximum wavelength from the configuration above.
    EXPECT_DOUBLE_EQ(f.spGainTarget->value(), 900.0);
    EXPECT_NEAR(f.spGainCurrent->value(), 900.0, 1e-6);
    EXPECT_EQ(wavelength(), 600.0) << "opening moved the spectrograph";

    f.spGainCurrent->setValue(800.0);
    // The field takes 800 nm, but what gets stored is the grating angle for 800 nm.
    EXPECT_NEAR(targets()[1].angle, angleOf(800.0), 1e-9);
    f.spGainTarget->setValue(850.0);
    EXPECT_DOUBLE_EQ(targets()[1].wavelength, 850.0);
    // No link is checked, so the two edits changed the stored targets and left the spectrograph
    // where it was.
    EXPECT_EQ(wavelength(), 600.0);
    EXPECT_TRUE(asked.isEmpty());
}

// At most one row drives the spectrograph: checking the gain row's link unchecks the offset
// row's and moves to the gain row's displayed wavelength.
TEST_F(CalibrationDialogTest, OneLinkDrivesTheSpectrograph)
{
    open();
    KuiManualCalibrateSpectrograph dialog(proxy, nullptr);
    ASSERT_EQ(dialog.init(), 0);
    Ui::KuiManualCalibrateSpectrograph& f = *dialog.form();
    // Entered while no link is checked, so the move to 500 nm comes from checking the link on the
    // next line.
    f.spOffsetCurrent->setValue(500.0);
    f.cbLinkOffset->setChecked(true);
    EXPECT_NEAR(wavelength(), 500.0, 1e-6);
    // The offset row holds the link, so an edit of the gain row is stored without a move.
    f.spGainCurrent->setValue(700.0);
    EXPECT_NEAR(wavelength(), 500.0, 1e-6);
    f.cbLinkGain->setChecked(true);
    EXPECT_FALSE(f.cbLinkOffset->isChecked());
    EXPECT_NEAR(wavelength(), 700.0, 1e-6);
    // With its link checked, the gain row moves the spectrograph on each edit.
    f.spGainCurrent->setValue(750.0);
    EXPECT_NEAR(wavelength(), 750.0, 1e-6);
}

// Reloading shows the spectrograph's values, keeps their decimals, writes nothing back and
// does not move the spectrograph, even with a link checked.
TEST_F(CalibrationDialogTest, ReloadKeepsDecimalsAndNeverMoves)
{
    open();
    KuiManualCalibrateSpectrograph dialog(proxy, nullptr);
    ASSERT_EQ(dialog.init(), 0);
    Ui::KuiManualCalibrateSpectrograph& f = *dialog.form();
    f.cbLinkGain->setChecked(true);
    // The targets are changed through the proxy, behind the dialog, so the fields show old values
    // until loadCalibration runs.
    QList<t_CalibrationTarget> edited = targets();
    edited[1].wavelength = 546.0735;
    edited[1].angle = angleOf(812.3456);
    ASSERT_EQ(proxy->setCalibrationTargets("1200 g/mm", edited), 0);
    // 650 nm differs from the 812.3456 nm that the linked gain row is about to show. If filling
    // the fields set off the link, the wavelength read below would no longer be 650.
    ASSERT_EQ(proxy->setWavelength(650.0), 0);

    ASSERT_EQ(dialog.loadCalibration(), 0);
    EXPECT_DOUBLE_EQ(f.spGainTarget->value(), 546.0735);
    EXPECT_NEAR(f.spGainCurrent->value(), 812.3456, 1e-9);
    EXPECT_NEAR(wavelength(), 650.0, 1e-9);
    EXPECT_DOUBLE_EQ(targets()[1].wavelength, 546.0735);
    // The angle must come back as it was set. Had the reload written the displayed wavelength
    // back, converting it to an angle again could have shifted the value.
    EXPECT_DOUBLE_EQ(targets()[1].angle, edited[1].angle);
}

TEST_F(CalibrationDialogTest, CalibrateAndFactoryReportEachOutcome)
{
    open();
    KuiManualCalibrateSpectrograph dialog(proxy, nullptr);
    ASSERT_EQ(dialog.init(), 0);

    // The offset target off the detector centre cannot be computed.
    QList<t_CalibrationTarget> off = targets();
    // Positions are measured from the detector centre, so 50 is off centre and 0, used further
    // down, is the centre.
    off[0].position = 50.0;
    ASSERT_EQ(proxy->setCalibrationTargets("1200 g/mm", off), 0);
    dialog.slotCalibrate();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].text, "Cannot compute the calibration.");

    // Computed and in use, but no registry writes the description: the user is told so.
    off[0].position = 0.0;
    ASSERT_EQ(proxy->setCalibrationTargets("1200 g/mm", off), 0);
    dialog.slotCalibrate();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].kind, KuiDialogs::Kind::Warning);
    EXPECT_TRUE(asked[1].text.contains("could not be written")) << asked[1].text.toStdString();

    // Cancelling the factory question changes nothing.
    const QList<t_CalibrationTarget> before = targets();
    reply = QMessageBox::Cancel;
    dialog.slotFactoryCalibration();
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[2].kind, KuiDialogs::Kind::Information);
    EXPECT_EQ(asked[2].text, "Reset current calibration to the manufacturer default?");
    EXPECT_EQ(asked[2].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // With Cancel as the default button, pressing Enter leaves the calibration alone.
    EXPECT_EQ(asked[2].defaultButton, QMessageBox::Cancel);
    EXPECT_DOUBLE_EQ(targets()[1].angle, before[1].angle);
}

// With a spectrometer over the spectrograph, the pixel fields span the detector and a pixel
// edit stores its position from the centre.
TEST_F(CalibrationDialogTest, SpectrometerGivesThePixelFields)
{
    // This test connects a complete shipped system through the registry and does not call open(),
    // so the fixture's own device and proxy stay null. The base class removes the system at the
    // end.
    const QString path = QString(CORVANE_DEVICES_DIR) + "/SimulatedSpectrometer.xml";
    const QList<KcComponentId> systems = KcDataConverter::listSystems(path);
    ASSERT_EQ(systems.size(), 1);
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(systems.first(), nullptr, nullptr), 0);
    QSharedPointer<KcProxySpectrograph> spectrograph;
    KuiSystemMgr::instance()->getProxy<KcProxySpectrograph>("SimulatedSpectrograph", &spectrograph, nullptr);
    ASSERT_TRUE(spectrograph);
    KuiManualCalibrateSpectrograph dialog(spectrograph, nullptr);
    ASSERT_EQ(dialog.init(), 0);
    ASSERT_TRUE(dialog.spectrometer());
    Ui::KuiManualCalibrateSpectrograph& f = *dialog.form();
    QSize size;
    // The width is taken from the camera in use, so the limits below follow the description file.
    ASSERT_EQ(dialog.spectrometer()->currentCameraProxy()->getSensorSize(size), 0);
    EXPECT_TRUE(f.spGainPosition->isEnabled());
    EXPECT_FALSE(f.spOffsetPosition->isEnabled());
    EXPECT_DOUBLE_EQ(f.spGainPosition->minimum(), 0.0);
    // Pixels count from 0. A sensor 1024 pixels wide would give a maximum of 1023 and a centre of
    // 511.5.
    EXPECT_DOUBLE_EQ(f.spGainPosition->maximum(), size.width() - 1.0);
    EXPECT_DOUBLE_EQ(f.spOffsetPosition->value(), (size.width() - 1) / 2.0);

    f.spGainPosition->setValue(10.0);
    double expected = 0.0;
    ASSERT_EQ(dialog.spectrometer()->pixelToPosition(10.0, expected), 0);
    QList<t_CalibrationTarget> list;
    ASSERT_EQ(spectrograph->getCalibrationTargets("1200 g/mm", list), 0);
    // The field holds pixel 10, but the target holds the distance from the centre that
    // pixelToPosition gives for it.
    EXPECT_DOUBLE_EQ(list[1].position, expected);
    EXPECT_TRUE(asked.isEmpty());
}
