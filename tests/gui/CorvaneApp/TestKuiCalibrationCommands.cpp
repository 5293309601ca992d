// The calibration commands of an imager in the System menu, on a copy of the shipped simulated
// imager, in virtual time: which menu offers what, the automatic calibration from its dialog
// to its report, and the factory reset that cannot be restored.

#include "MainWindowFixture.h"

#include "TestSupport.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/TextFit.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/imager/KcProxyImager.h"

#include "operation/KcOperation.h"
#include "description/KcFilterCalibration.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>

#include <iostream>

namespace {

class CalibrationCommandsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        KcSimulatedBench::instance().reset();
        description = testsupport::readFile(QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml");
        path = folder.filePath("imager.xml");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(description);
        file.close();
        answer = [this](const KuiDialogs::Request& request) {
            if (respond) {
                KuiDialogs::Answer reply;
                if (respond(request, reply))
                    return reply;
            }
            KuiDialogs::Answer reply;
            chooseSystem(request, "SimulatedImager", reply);
            return reply;
        };
        window = openWindow({"--conffile=" + path});
        action("Connect...")->trigger();
        ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        system = KuiSystemMgr::instance()->systemIds().first();
    }

    void TearDown() override
    {
        respond = nullptr;
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
        KcSimulatedBench::instance().reset();
    }

    // The System menu's entries that carry a component id, and the menu of that title.
    QStringList systemEntries() const
    {
        QStringList texts;
        for (QMenu* menu : window->findChildren<QMenu*>()) {
            if (menu->title() != "S&ystem")
                continue;
            for (QAction* entry : menu->actions()) {
                if (entry->data().canConvert<KcComponentId>())
                    texts << entry->text();
            }
        }
        return texts;
    }
    QMenu* componentMenu(const QString& title) const
    {
        for (QMenu* menu : window->findChildren<QMenu*>()) {
            if (menu->title() != "S&ystem")
                continue;
            for (QAction* entry : menu->actions()) {
                if (entry->menu() && entry->text().trimmed() == title)
                    return entry->menu();
            }
        }
        return nullptr;
    }
    QDockWidget* dock() const { return window->systemDock(system); }
    QStringList boxes() const
    {
        QStringList out;
        for (const KuiDialogs::Request& r : questions) {
            if (r.kind == KuiDialogs::Kind::Information || r.kind == KuiDialogs::Kind::Warning
                || r.kind == KuiDialogs::Kind::Critical)
                out << r.title + " | " + r.text;
        }
        return out;
    }

    KdVirtualClock clock;
    KdClockScope scope{&clock};
    QByteArray description;
    QString path;
    KuiCorvaneApp* window = nullptr;
    KcComponentId system;
    std::function<bool(const KuiDialogs::Request&, KuiDialogs::Answer&)> respond;
};

} // namespace

// The imager's filter is calibrated from the imager's menu only: automatic, manual and
// factory calibration, the last two carrying the filter's id.
TEST_F(CalibrationCommandsTest, ImagerMenuOffersItsFilterCalibration)
{
    // The camera's flat-field menu, then the imager's; the imager's filter has none of its own.
    EXPECT_EQ(systemEntries(), (QStringList{"SimulatedImager", "    ImagerCamera", "    Imager"}));
    QMenu* imager = componentMenu("Imager");
    ASSERT_TRUE(imager);
    QStringList texts;
    QStringList components;
    for (QAction* entry : imager->actions()) {
        if (entry->isSeparator() || (!entry->text().startsWith("Calibrate") && !entry->text().startsWith("Reset")))
            continue;
        texts << entry->text();
        components << entry->data().value<KcComponentId>().componentName();
    }
    EXPECT_EQ(texts, (QStringList{"Calibrate Automatically...", "Calibrate Manually...", "Reset Calibration..."}));
    EXPECT_EQ(components, (QStringList{"Imager", "TunableFilter", "TunableFilter"}));
}

// Every calibration entry shows the system's icon; the camera's flat-field entries each show
// their own.
TEST_F(CalibrationCommandsTest, EntriesShowTheirIcons)
{
    const auto drawn = [](const QIcon& icon) { return icon.pixmap(24, 24).toImage(); };
    struct Case
    {
        const char* menu;
        const char* entry;
        const char* icon;
    };
    const Case cases[] = {
        {"Imager", "Calibrate Automatically...", ":/opSystem_Ico"},
        {"Imager", "Calibrate Manually...", ":/opSystem_Ico"},
        {"Imager", "Reset Calibration...", ":/opSystem_Ico"},
        {"ImagerCamera", "Create Flat-field...", ":/opFlatField_Ico"},
        {"ImagerCamera", "Import Flat-field...", ":/filesImport_Ico"},
        {"ImagerCamera", "Export Flat-field...", ":/export_Ico"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        QMenu* menu = componentMenu(c.menu);
        ASSERT_TRUE(menu);
        QAction* found = nullptr;
        for (QAction* entry : menu->actions())
            found = entry->text() == c.entry ? entry : found;
        ASSERT_TRUE(found);
        const QImage expected = drawn(QIcon(c.icon));
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(drawn(found->icon()), expected);
    }
    // The four pictures differ from one another.
    QList<QImage> pictures;
    for (const char* icon : {":/opSystem_Ico", ":/opFlatField_Ico", ":/filesImport_Ico", ":/export_Ico"})
        pictures << drawn(QIcon(icon));
    for (int i = 0; i < pictures.size(); ++i)
        for (int j = i + 1; j < pictures.size(); ++j)
            EXPECT_NE(pictures.at(i), pictures.at(j)) << i << " " << j;
}

// The automatic calibration: the dialog preselects the current grating; after the set-up
// question the plan is acquired, the cube kept on request opens in a window, the system is
// in use meanwhile and free again at the end, and the outcome is reported. Left on its
// broadband lamp (no lines in the cube), the filter cannot compute a calibration: the failure
// is reported with what failed, and the description is left as it was.
TEST_F(CalibrationCommandsTest, AutomaticCalibrationAcquiresKeepsTheCubeAndReports)
{
    QString preselected;
    QString title;
    bool labelWhole = false;
    bool dockDisabledWhileRunning = false;
    respond = [&](const KuiDialogs::Request& request, KuiDialogs::Answer& reply) {
        if (request.kind == KuiDialogs::Kind::Dialog && request.dialog
            && request.dialog->windowTitle() == "Auto Calibration") {
            title = request.dialog->windowTitle();
            request.dialog->show();
            const auto* label = request.dialog->findChild<QLabel*>("lblGrating");
            labelWhole = label && label->text() == "Select Grating:" && textfit::labelFits(*label);
            request.dialog->hide();
            auto* combo = request.dialog->findChild<QComboBox*>("cbGratingList");
            preselected = combo ? combo->currentText() : QString();
            if (auto* keep = request.dialog->findChild<QCheckBox*>("cbKeepData"))
                keep->setChecked(true);
            reply.dialogResult = QDialog::Accepted;
            return true;
        }
        if (request.title == "Calibration") {
            reply.button = QMessageBox::Ok;
            return true;
        }
        return false;
    };
    QMenu* imager = componentMenu("Imager");
    ASSERT_TRUE(imager);
    QAction* automatic = nullptr;
    for (QAction* entry : imager->actions())
        automatic = entry->text() == "Calibrate Automatically..." ? entry : automatic;
    ASSERT_TRUE(automatic);
    const QList<int> before = window->dataMgr()->mdiIdsByType(1);
    automatic->trigger();
    EXPECT_EQ(title, "Auto Calibration");
    EXPECT_TRUE(labelWhole) << "\"Select Grating:\" whole in its bold font";
    EXPECT_TRUE(preselected.startsWith("[ 450 : 750 ]")) << preselected.toStdString();
    ASSERT_GE(boxes().size(), 1);
    EXPECT_EQ(boxes().first(), "Calibration | Please prepare the calibration setup an press ok when done");
    dockDisabledWhileRunning = dock() && !dock()->isEnabled();
    EXPECT_TRUE(dockDisabledWhileRunning);
    ASSERT_TRUE(testsupport::waitUntil([&] { return boxes().size() >= 2; }, testsupport::kGenerousWaitMs));
    // A failure: the warning icon, what failed (as the log says it) and what to do about it.
    EXPECT_EQ(boxes().last(), "Calibration Failure | An unexpected error happend, the calibration cannot be done.\n"
                              "Cause: No lamp lines were found in the calibration images (findGoodCalib : fewer "
                              "than two image angles left (1 images), cannot calibrate).\n"
                              "The automatic calibration needs the light of a line lamp: select the illumination "
                              "\"Calibration Lamp\" and calibrate again.")
        << boxes().last().toStdString();
    EXPECT_TRUE(QString::fromUtf8(testsupport::readFile(logPath()))
                    .contains("findGoodCalib : fewer than two image angles left (1 images), cannot calibrate|"));
    EXPECT_EQ(questions.last().kind, KuiDialogs::Kind::Warning);
    EXPECT_TRUE(dock()->isEnabled());
    EXPECT_EQ(window->progressExplorer()->rowCount(), 0);
    // The kept cube: one plane per calibration wavelength, 420 to 780 nm by 10 nm, and two
    // more on either side for the wavelengths the grating spreads across the field.
    ASSERT_EQ(window->dataMgr()->mdiIdsByType(1).size(), before.size() + 1);
    KuiMdiChildImageViewer* viewer = window->dataMgr()->imageViewerById(window->dataMgr()->mdiIdsByType(1).last());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->getData()->getName(), "Grating 1 Calibration");
    ASSERT_EQ(viewer->getData()->getImageCount(), 41);
    double first = 0.0, last = 0.0;
    EXPECT_EQ(viewer->getData()->getImageInfoDouble(0, "Wavelength", first), 0);
    EXPECT_EQ(viewer->getData()->getImageInfoDouble(40, "Wavelength", last), 0);
    EXPECT_EQ(first, 400.0);
    EXPECT_EQ(last, 800.0);
    EXPECT_EQ(testsupport::readFile(path), description);
}

// With the imager's illumination on its calibration lamp, "Calibrate Automatically..." finds
// the simulated grating's true calibration (its factory one, which the simulated optics
// follow), also when the description's current calibration is off, and writes it back.
TEST_F(CalibrationCommandsTest, AutomaticCalibrationOnTheLineLampFindsTheGrating)
{
    const struct {
        const char* what;
        const char* offset;
        const char* factor;
    } starts[] = {{"as shipped", "0", "1"}, {"off by 0.4 degrees and 0.4 %", "0.4", "1.004"}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        // The description with that current calibration, connected afresh.
        KuiSystemMgr::instance()->removeSystem(system);
        QString text = QString::fromUtf8(description);
        const int current = text.indexOf("<Calibration Type=\"Current\">");
        ASSERT_GE(current, 0);
        text.replace(text.indexOf("<Offset>0</Offset>", current), int(qstrlen("<Offset>0</Offset>")),
                     QString("<Offset>%1</Offset>").arg(start.offset));
        text.replace(text.indexOf("<Factor>1</Factor>", current), int(qstrlen("<Factor>1</Factor>")),
                     QString("<Factor>%1</Factor>").arg(start.factor));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text.toUtf8());
        }
        action("Connect...")->trigger();
        ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        system = KuiSystemMgr::instance()->systemIds().first();
        QSharedPointer<KcProxy> illumination;
        KuiSystemMgr::instance()->getProxy<KcProxy>("Illumination", &illumination, nullptr);
        ASSERT_TRUE(illumination);
        ASSERT_EQ(illumination->execute(KcOperation("Mode", QStringList{"Broadband Lamp", "Calibration Lamp"}, 1), true),
                  0);
        QSharedPointer<IKcProxyFilter> filter;
        KuiSystemMgr::instance()->getProxy<IKcProxyFilter>("TunableFilter", &filter, nullptr);
        ASSERT_TRUE(filter);
        KcFilterCalibration before;
        ASSERT_EQ(filter->getCalibration("VIS", before), 0);
        EXPECT_EQ(before.factor, QString(start.factor).toDouble());

        questions.clear();
        respond = [](const KuiDialogs::Request& request, KuiDialogs::Answer& reply) {
            if (request.kind == KuiDialogs::Kind::Dialog) {
                reply.dialogResult = QDialog::Accepted;
                return true;
            }
            reply.button = QMessageBox::Ok;
            return true;
        };
        QAction* automatic = nullptr;
        for (QAction* entry : componentMenu("Imager")->actions())
            automatic = entry->text() == "Calibrate Automatically..." ? entry : automatic;
        ASSERT_TRUE(automatic);
        automatic->trigger();
        ASSERT_TRUE(testsupport::waitUntil([&] { return boxes().size() >= 2; }, testsupport::kGenerousWaitMs));
        EXPECT_EQ(boxes().last(), "Calibration Complete | The Calibration has been done successfully.")
            << boxes().join(" / ").toStdString();
        KcFilterCalibration found;
        ASSERT_EQ(filter->getCalibration("VIS", found), 0);
        std::cout << "[ MEASURE  ] automatic calibration from " << start.what << ": factor " << found.factor
                  << " (error " << found.factor - 1.0 << "), offset " << found.offset << " degrees" << std::endl;
        EXPECT_NEAR(found.factor, 1.0, 2e-4);
        EXPECT_NEAR(found.offset, 0.0, 0.01);
        // Written back: the description's current calibration is the one found.
        const QString saved = QString::fromUtf8(testsupport::readFile(path));
        const int savedCurrent = saved.indexOf("<Calibration Type=\"Current\">");
        ASSERT_GE(savedCurrent, 0);
        const int offsetAt = saved.indexOf("<Offset>", savedCurrent) + int(qstrlen("<Offset>"));
        EXPECT_NEAR(saved.mid(offsetAt, saved.indexOf("</Offset>", offsetAt) - offsetAt).toDouble(), found.offset,
                    1e-6);
        respond = nullptr;
    }
}

// Without lamp lines in the images, the line lamp named is the one the system's description
// marks as such, whatever its name; a system whose illumination has none is told what light the
// calibration needs, and no mode is named.
TEST_F(CalibrationCommandsTest, CalibrationWithoutLampLinesNamesTheLineLampOfTheSystem)
{
    const struct {
        const char* what;
        QByteArray from;
        QByteArray to;
        const char* advice;
    } cases[] = {
        {"line lamp renamed", "Id=\"Calibration Lamp\"", "Id=\"HgAr Pen Lamp\"",
         "The automatic calibration needs the light of a line lamp: select the illumination \"HgAr Pen Lamp\" and "
         "calibrate again."},
        {"no line lamp", "<SimulatedSource>LineLamp</SimulatedSource>", "",
         "The automatic calibration needs the light of a line lamp on the imager."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KuiSystemMgr::instance()->removeSystem(system);
        QByteArray text = description;
        ASSERT_TRUE(text.contains(c.from));
        text.replace(c.from, c.to);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        }
        action("Connect...")->trigger();
        ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        system = KuiSystemMgr::instance()->systemIds().first();
        questions.clear();
        respond = [](const KuiDialogs::Request& request, KuiDialogs::Answer& reply) {
            if (request.kind == KuiDialogs::Kind::Dialog) {
                reply.dialogResult = QDialog::Accepted;
                return true;
            }
            reply.button = QMessageBox::Ok;
            return true;
        };
        QAction* automatic = nullptr;
        for (QAction* entry : componentMenu("Imager")->actions())
            automatic = entry->text() == "Calibrate Automatically..." ? entry : automatic;
        ASSERT_TRUE(automatic);
        automatic->trigger();
        ASSERT_TRUE(testsupport::waitUntil([&] { return boxes().size() >= 2; }, testsupport::kGenerousWaitMs));
        const QStringList lines = boxes().last().split('\n');
        ASSERT_EQ(lines.size(), 3) << boxes().last().toStdString();
        EXPECT_EQ(lines.at(0), "Calibration Failure | An unexpected error happend, the calibration cannot be done.");
        EXPECT_TRUE(lines.at(1).startsWith("Cause: No lamp lines were found in the calibration images (findGoodCalib"))
            << lines.at(1).toStdString();
        EXPECT_EQ(lines.at(2), c.advice);
        respond = nullptr;
    }
}

// Cancelling the dialog or the set-up question starts nothing and marks nothing.
TEST_F(CalibrationCommandsTest, CancelledAutomaticCalibrationStartsNothing)
{
    QAction* automatic = nullptr;
    for (QAction* entry : componentMenu("Imager")->actions())
        automatic = entry->text() == "Calibrate Automatically..." ? entry : automatic;
    ASSERT_TRUE(automatic);
    for (bool atDialog : {true, false}) {
        SCOPED_TRACE(atDialog);
        questions.clear();
        respond = [&](const KuiDialogs::Request& request, KuiDialogs::Answer& reply) {
            if (request.kind == KuiDialogs::Kind::Dialog) {
                reply.dialogResult = atDialog ? QDialog::Rejected : QDialog::Accepted;
                return true;
            }
            reply.button = QMessageBox::Cancel;
            return true;
        };
        automatic->trigger();
        EXPECT_EQ(questions.size(), atDialog ? 1 : 2);
        EXPECT_TRUE(dock()->isEnabled());
        EXPECT_EQ(window->progressExplorer()->rowCount(), 0);
    }
}

// A manufacturer calibration that cannot be restored (here: the system went away while the
// grating was being chosen) is neither applied nor written, and the user is told.
TEST_F(CalibrationCommandsTest, FailedFactoryResetStopsAndSaysSo)
{
    QAction* reset = nullptr;
    for (QAction* entry : componentMenu("Imager")->actions())
        reset = entry->text() == "Reset Calibration..." ? entry : reset;
    ASSERT_TRUE(reset);
    respond = [&](const KuiDialogs::Request& request, KuiDialogs::Answer& reply) {
        if (request.kind != KuiDialogs::Kind::Item)
            return false;
        KuiSystemMgr::instance()->removeSystem(system);
        reply.dialogResult = QDialog::Accepted;
        reply.item = request.items.value(0);
        return true;
    };
    reset->trigger();
    ASSERT_FALSE(boxes().isEmpty());
    EXPECT_EQ(boxes().last(), "Calibration | The manufacturer calibration cannot be restored.");
    EXPECT_EQ(testsupport::readFile(path), description);
}
