// The manual filter calibration dialog over a connected simulated tunable filter, its
// questions answered through the dialog seam.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "gui/system/KuiManualCalibrateDialog.h"
#include "system/filter/KcProxyFilter.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace {

// Builds one grating element. The extended range is fixed at 420 to 780 nm, while the caller's
// lower and upper bounds fill the regular range. Both the "Mfg" and the "Current" calibration have
// offset 0 and factor 1, so a later change of the offset can be told from the starting state.
// Their dates differ by a day, which lets a test see which of the two is displayed.
QString calibrationDialogGrating(const QString& name, const QString& lower, const QString& upper)
{
    return QString("<Grating><GeneralInfo><GratingName>%1</GratingName><FWHM>10</FWHM><StageOffset>0</StageOffset>"
                   "<BeamSide>Left</BeamSide><CalibStep>10</CalibStep><MinLinCorForCal>0.9</MinLinCorForCal>"
                   "</GeneralInfo><Range><RegLower>%2</RegLower><RegUpper>%3</RegUpper><ExtLower>420</ExtLower>"
                   "<ExtUpper>780</ExtUpper></Range><Mode>Transmission</Mode><Period>500</Period>"
                   "<Calibration Type=\"Mfg\"><User>Factory</User><DateTime>20260101000000</DateTime>"
                   "<Temperature>20</Temperature><Offset>0</Offset><Factor>1</Factor><FocalLength>1</FocalLength>"
                   "<FocalLengthCoef>0</FocalLengthCoef></Calibration><Calibration Type=\"Current\"><User>Lab</User>"
                   "<DateTime>20260102030405</DateTime><Temperature>20</Temperature><Offset>0</Offset>"
                   "<Factor>1</Factor><FocalLength>1</FocalLength><FocalLengthCoef>0</FocalLengthCoef></Calibration>"
                   "</Grating>")
        .arg(name, lower, upper);
}

// A simulated filter with two gratings on one motor, connected through the registry from a
// description in the fixture's folder (so applying a calibration writes it back there).
class FilterCalibrationDialogTest : public SystemTest
{
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        // The bench is one shared instance, so it is reset before connecting to keep motor state
        // of an earlier test out of this one.
        KcSimulatedBench::instance().reset();
        path = writeDescription(
            "filter.xml",
            "<System Type=\"System\" Id=\"Bench\"><Component Type=\"Filter\" Id=\"Tunable\" Kind=\"Lightbay\"><Device>"
            "<Sn>SIM-MC-1</Sn><Transport>Simulated</Transport><FilterMotorId>0</FilterMotorId><BroadBand>"
            "<Position>361</Position></BroadBand></Device>"
                + calibrationDialogGrating("VIS", "450", "750") + calibrationDialogGrating("RED", "600", "700")
                + "</Component></System>");
        id = systemId(path, "Bench", ComponentSystem);
        QString message;
        // The message is streamed into the assertion so that a failed connection says why.
        ASSERT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, &message), 0) << message.toStdString();
        const QList<QSharedPointer<KcProxyFilter>> filters = KuiSystemMgr::instance()->systemProxies<KcProxyFilter>(id);
        ASSERT_EQ(filters.size(), 1);
        filter = filters.first();
        ASSERT_EQ(filter->setFiltering(true), 0);
        // 600 nm lies in the regular range of both gratings. The tests below show that VIS is then
        // the grating in use: adding a reference for VIS raises no question about the grating,
        // adding one for RED does.
        ASSERT_EQ(filter->moveToWavelength(600.0), 0);
    }

    void TearDown() override
    {
        // The fixture gives up its own reference first, so it does not keep the filter proxy alive
        // while the base class removes the system from the registry. The bench is reset last,
        // after the system has left the registry.
        filter.clear();
        SystemTest::TearDown();
        KcSimulatedBench::instance().reset();
    }

    // Texts of one column from top to bottom. A cell without an item counts as an empty text, so a
    // table that was never filled compares equal to a list of empty strings instead of
    // dereferencing null.
    QStringList column(const QTableWidget* table, int index) const
    {
        QStringList texts;
        for (int row = 0; row < table->rowCount(); ++row)
            texts << (table->item(row, index) ? table->item(row, index)->text() : QString());
        return texts;
    }

    // Hands over the recorded questions and leaves the list empty, so the next call returns just
    // what was asked since this one. A test has to drain the list after steps whose questions it
    // does not check, or its next count is too high.
    QList<KuiDialogs::Request> takeAsked()
    {
        QList<KuiDialogs::Request> taken;
        taken.swap(asked);
        return taken;
    }

    KdVirtualClock clock;
    // Installed as a member, so the virtual clock is already in force when SetUp connects the
    // filter. It holds the address of the clock, which therefore has to be declared first and so
    // is destroyed after it.
    KdClockScope clockScope{&clock};
    QString path;
    KcComponentId id;
    QSharedPointer<KcProxyFilter> filter;
    QList<KuiDialogs::Request> asked;
    QMessageBox::StandardButton reply = QMessageBox::Yes;
    double typed = 605.0;
    bool typeAccepted = true;
    // The lambda reads reply, typed and typeAccepted when a question arrives, not when it is
    // created, so a test can change them between two clicks. One answer carries the button, the
    // number and the dialog result together, which serves message boxes and number prompts alike.
    // It uses the members above, so it is declared after them.
    KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) {
        asked.append(request);
        KuiDialogs::Answer answer;
        answer.button = reply;
        answer.value = typed;
        answer.dialogResult = typeAccepted ? QDialog::Accepted : QDialog::Rejected;
        return answer;
    }};
};

} // namespace

// The filter's calibration information and the form as the user sees it outside the developer
// run level; at that level the list of filters shows.
TEST_F(FilterCalibrationDialogTest, ShowsTheFilterAndItsCalibration)
{
    KuiManualCalibrateDialog dialog(filter, nullptr);
    // The form does not exist until init has run, so the tests call init before they take a
    // reference to it.
    EXPECT_EQ(dialog.form(), nullptr);
    dialog.init("VIS");
    const Ui::ManualCalibrationDialog& f = *dialog.form();
    EXPECT_EQ(dialog.windowTitle(), "Manual Calibration");
    EXPECT_EQ(dialog.size(), QSize(566, 469));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_TRUE(f.cbGratingList->isHidden());
    EXPECT_EQ(f.lblGrating->text(), "Grating to calibrate: VIS");
    EXPECT_EQ(f.cbGratingList->count(), 2);
    EXPECT_EQ(f.cbGratingList->currentText(), "VIS");
    // The date is that of the "Current" calibration, 20260102030405, and not the manufacturer's of
    // one day earlier.
    EXPECT_EQ(column(f.tabCalibInfo, 0),
              (QStringList{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)).toString(Qt::TextDate), "[450 : 750] nm",
                           "[420 : 780] nm", "10 nm"}));
    EXPECT_EQ(f.tabCalibInfo->verticalHeaderItem(2)->text(), "Extended Range");
    EXPECT_EQ(f.tabRef->rowCount(), 0);
    EXPECT_TRUE(f.btnAdd->isEnabled());
    EXPECT_FALSE(f.btnRemove->isEnabled());
    EXPECT_TRUE(takeAsked().isEmpty());

    // The run level is a property of the application object and outlives the test, so the old
    // value is saved here and put back after the developer dialog has been checked.
    const QVariant runLevel = qApp->property("runlevel");
    qApp->setProperty("runlevel", "kyrno");
    KuiManualCalibrateDialog developer(filter, nullptr);
    developer.init("RED");
    EXPECT_FALSE(developer.form()->cbGratingList->isHidden());
    EXPECT_EQ(developer.form()->lblGrating->text(), "@Select Grating:");
    EXPECT_EQ(column(developer.form()->tabCalibInfo, 0).at(1), "[600 : 700] nm");
    qApp->setProperty("runlevel", runLevel);

    // A name that is no tunable filter of the proxy selects nothing; Calibrate then fails.
    KuiManualCalibrateDialog stranger(filter, nullptr);
    stranger.init("Green");
    EXPECT_EQ(stranger.form()->cbGratingList->currentIndex(), -1);
    EXPECT_EQ(column(stranger.form()->tabCalibInfo, 0), (QStringList{"", "", "", ""}));
    // Capturing starts before the click because the warning is logged while the click is handled.
    testsupport::LogCapture log("WRN");
    stranger.form()->btnCalibrate->click();
    const QList<KuiDialogs::Request> failure = takeAsked();
    ASSERT_EQ(failure.size(), 1);
    EXPECT_EQ(failure[0].kind, KuiDialogs::Kind::Warning);
    EXPECT_EQ(failure[0].title, "Manual calibration failure");
    EXPECT_EQ(failure[0].text, "Bad parameters");
    EXPECT_EQ(failure[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(log.takeFailures().contains("Manual calibration failed"));
}

// References are the filter's: added up to two, kept when the dialog closes, removed by row.
TEST_F(FilterCalibrationDialogTest, ReferencesAreAddedKeptAndRemoved)
{
    {
        // The dialogs of this block are destroyed at its closing brace. What the reopened dialog
        // shows afterwards must therefore come from the filter and not from a dialog.
        KuiManualCalibrateDialog dialog(filter, nullptr);
        dialog.init("VIS");
        const Ui::ManualCalibrationDialog& f = *dialog.form();
        f.btnAdd->click();
        QList<KuiDialogs::Request> requests = takeAsked();
        ASSERT_EQ(requests.size(), 1) << requests.first().text.toStdString();
        EXPECT_EQ(requests[0].kind, KuiDialogs::Kind::Double);
        EXPECT_EQ(requests[0].title, "Manual Calibration");
        EXPECT_EQ(requests[0].label, "True Wavelength for current filter position:");
        // The prompt starts at the filter's present wavelength, 600 nm. Its limits are the
        // extended range of the grating, 420 to 780, rather than the regular 450 to 750.
        EXPECT_NEAR(requests[0].value, 600.0, 1e-9);
        EXPECT_EQ(requests[0].minimum, 420.0);
        EXPECT_EQ(requests[0].maximum, 780.0);
        EXPECT_EQ(requests[0].decimals, 3);
        // The first column holds the true wavelength that the user typed, 605. The others stay at
        // 600, where the filter stands.
        EXPECT_EQ(column(f.tabRef, 0), QStringList{"605 nm"});
        EXPECT_EQ(column(f.tabRef, 1), QStringList{"600 nm"});
        EXPECT_EQ(column(f.tabRef, 2), QStringList{"600 nm"});
        EXPECT_TRUE(f.btnRemove->isEnabled());

        ASSERT_EQ(filter->moveToWavelength(700.0), 0);
        typed = 702.5;
        f.btnAdd->click();
        EXPECT_EQ(column(f.tabRef, 0), (QStringList{"605 nm", "702.5 nm"}));
        // Two references are the limit, so Add is disabled once the second one is in.
        EXPECT_FALSE(f.btnAdd->isEnabled());
        takeAsked();

        // Cancelling the number, or declining a question, adds nothing.
        KuiManualCalibrateDialog other(filter, nullptr);
        other.init("RED");
        // The filter is using VIS while this dialog has RED selected. Answering No to the question
        // about that ends the attempt before a number is asked for, hence a single request.
        reply = QMessageBox::No;
        other.form()->btnAdd->click();
        requests = takeAsked();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].text, "Selected grating is not the current grating of the filter. Continue anyway?");
        EXPECT_EQ(requests[0].defaultButton, QMessageBox::No);
        // With filtering off the filter stands at broadband. That question comes before the one
        // about the grating, so No stops at the first of them.
        ASSERT_EQ(filter->setFiltering(false), 0);
        KuiManualCalibrateDialog broadband(filter, nullptr);
        broadband.init("RED");
        broadband.form()->btnAdd->click();
        requests = takeAsked();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].text, "Current position is broadband. Continue anyway?");
        EXPECT_EQ(broadband.form()->tabRef->rowCount(), 0);
        reply = QMessageBox::Yes;
        // Yes now passes both questions, and the number prompt is the one that is rejected.
        typeAccepted = false;
        broadband.form()->btnAdd->click();
        EXPECT_EQ(takeAsked().size(), 3); // both questions, then the number, cancelled
        EXPECT_EQ(broadband.form()->tabRef->rowCount(), 0);
    }
    KuiManualCalibrateDialog reopened(filter, nullptr);
    reopened.init("VIS");
    const Ui::ManualCalibrationDialog& f = *reopened.form();
    EXPECT_EQ(column(f.tabRef, 0), (QStringList{"605 nm", "702.5 nm"}));
    // Remove with no row selected only refreshes.
    f.tabRef->setCurrentCell(-1, -1);
    f.btnRemove->click();
    EXPECT_EQ(f.tabRef->rowCount(), 2);
    // Row 0 is the 605 nm reference. Removing it leaves 702.5 nm and makes room for another, so
    // Add is enabled again.
    f.tabRef->setCurrentCell(0, 0);
    f.btnRemove->click();
    EXPECT_EQ(column(f.tabRef, 0), QStringList{"702.5 nm"});
    EXPECT_TRUE(f.btnAdd->isEnabled());
    EXPECT_TRUE(takeAsked().isEmpty());
}

// A plausible calibration is applied at once and written to the description; a suspect one
// is applied only when the user agrees; with no reference nothing is computed.
TEST_F(FilterCalibrationDialogTest, CalibrateAppliesAndWritesOrAsks)
{
    KuiManualCalibrateDialog dialog(filter, nullptr);
    dialog.init("VIS");
    const Ui::ManualCalibrationDialog& f = *dialog.form();
    // The filter has no reference yet, so the click ends in the failure warning.
    f.btnCalibrate->click();
    QList<KuiDialogs::Request> requests = takeAsked();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].text, "Bad parameters");

    // 10 nm above 600 nm is far more than 5 degrees of the grating: suspect.
    typed = 700.0;
    // The filter still stands at 600 nm from SetUp, so typing 700 records a reference 100 nm away
    // from it.
    f.btnAdd->click();
    takeAsked();
    KcFilterCalibration before;
    ASSERT_EQ(filter->getCalibration("VIS", before), 0);
    reply = QMessageBox::No;
    f.btnCalibrate->click();
    requests = takeAsked();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].title, "Suspect Calibration");
    EXPECT_TRUE(requests[0].text.startsWith("The calibration may be wrong: ")) << requests[0].text.toStdString();
    EXPECT_TRUE(requests[0].text.endsWith(". Do you want to apply this calibration anyway?"));
    EXPECT_EQ(requests[0].buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    KcFilterCalibration after;
    ASSERT_EQ(filter->getCalibration("VIS", after), 0);
    // Declining leaves the calibration untouched. The offset is compared with the copy taken
    // before the click.
    EXPECT_EQ(after.offset, before.offset);
    EXPECT_EQ(f.cbGratingList->currentText(), "VIS");

    // A reference 2 nm off: plausible, applied, written.
    f.tabRef->setCurrentCell(0, 0);
    // The suspect reference has to go first; left in place, it would still be one of the filter's
    // references when the calibration is computed.
    f.btnRemove->click();
    typed = 602.0;
    f.btnAdd->click();
    // Read just before the click, so a difference afterwards can only come from applying the
    // calibration.
    const QByteArray fileBefore = testsupport::readFile(path);
    f.btnCalibrate->click();
    // A single request shows that neither the suspect question nor the warning about an unwritten
    // description came up.
    EXPECT_TRUE(takeAsked().size() == 1); // only the number of the reference above
    ASSERT_EQ(filter->getCalibration("VIS", after), 0);
    EXPECT_NE(after.offset, before.offset);
    EXPECT_EQ(column(f.tabCalibInfo, 0).at(0), after.dateTime.toString(Qt::TextDate));
    EXPECT_NE(testsupport::readFile(path), fileBefore);
    // The reference stays, and the current calibration now gives its wavelength back.
    EXPECT_EQ(column(f.tabRef, 0), QStringList{"602 nm"});
    // The filter has not moved since the reference was added at 600 nm. The column changes to 602
    // because the new calibration is used to work out the wavelength of the same position.
    EXPECT_EQ(column(f.tabRef, 1), QStringList{"602 nm"});
}

// A calibration the system cannot write back is applied, and the user is told it will not
// survive a reconnection.
TEST_F(FilterCalibrationDialogTest, UnwrittenCalibrationIsReported)
{
    KuiManualCalibrateDialog dialog(filter, nullptr);
    dialog.init("VIS");
    typed = 602.0;
    dialog.form()->btnAdd->click();
    takeAsked();
    // The description's folder goes away: nothing can be written there.
    QFile::remove(path);
    // The whole folder is removed and not just the file, because with the folder still there a new
    // file could be created under the same path.
    ASSERT_TRUE(QDir(folder.path()).removeRecursively());
    dialog.form()->btnCalibrate->click();
    const QList<KuiDialogs::Request> requests = takeAsked();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].title, "Manual Calibration");
    EXPECT_EQ(requests[0].text, "The calibration is applied but could not be written to the system description: it "
                                "will be lost when the system is connected again.");
    KcFilterCalibration applied;
    ASSERT_EQ(filter->getCalibration("VIS", applied), 0);
    // The description starts with offset 0, so a non-zero offset proves that the calibration is in
    // use although writing it failed.
    EXPECT_NE(applied.offset, 0.0);
}
