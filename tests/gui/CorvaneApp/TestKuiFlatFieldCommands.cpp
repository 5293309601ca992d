// "Create Flat-field..." of the System menu on the shipped simulated camera, in virtual time:
// the wizard's methods driven through its buttons, the preview dialog that follows, and the
// maps it applies, checked against the flat-field computation run on the same cube.

#include "MainWindowFixture.h"

#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "devices/KcSimulatedBench.h"
#include "devices/KcSimulatedScene.h"
#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/processors/KuiFlatFieldDialog.h"
#include "gui/processors/KuiFlatFieldWizard.h"
#include "gui/processors/KuiProcFlatField.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/system/KuiSystem.h"
#include "gui/system/KuiSystemMgr.h"
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/KuiSystemWidget.h"
#include "processor/cube/KcProcFlatField.h"
#include "system/acquisition/camera/KcCameraAcq.h"
#include "system/camera/KcCameraFlatField.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KSystemMemory.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// The wavelength of the uniform light's lamp line (nm).
constexpr double kLampNm = KcSimulatedBench::defaultWavelength;

class FlatFieldCommandsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        KcSimulatedBench::instance().reset();
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (auto* wizard = qobject_cast<KuiFlatFieldWizard*>(request.dialog)) {
                wizard->show();
                reply.dialogResult = drive ? drive(wizard) : QDialog::Rejected;
                wizard->hide();
                return reply;
            }
            chooseSystem(request, "SimulatedCamera", reply);
            return reply;
        };
        window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml"});
        action("Connect...")->trigger();
        ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        camera = KuiSystemMgr::instance()
                     ->systemProxies<KcProxyCamera>(KuiSystemMgr::instance()->systemIds().first())
                     .value(0);
        ASSERT_TRUE(camera);
        // The bench the connected camera's frames come from: each system has its own.
        bench = KuiSystemMgr::instance()->system(KuiSystemMgr::instance()->systemIds().first())->simulatedBench();
        ASSERT_TRUE(bench);
    }

    void TearDown() override
    {
        camera.clear();
        bench.reset();
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
        KcSimulatedBench::instance().reset();
    }

    static void chooseMethod(KuiFlatFieldWizard* wizard, const QString& text)
    {
        for (QRadioButton* button : wizard->currentPage()->findChildren<QRadioButton*>()) {
            if (button->text() == text)
                button->setChecked(true);
        }
    }
    static void pressNext(KuiFlatFieldWizard* wizard)
    {
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
    }
    static bool waitForPage(KuiFlatFieldWizard* wizard, int id)
    {
        return testsupport::waitUntil([&] { return wizard->currentId() == id; }, testsupport::kGenerousWaitMs);
    }

    KuiFlatFieldDialog* flatFieldDialog() const { return window->findChild<KuiFlatFieldDialog*>(); }

    // The cube of the newest cube window; null when there is none.
    KcCubeCPtr lastCube() const
    {
        const QList<int> ids = window->dataMgr()->mdiIdsByType(1);
        if (ids.isEmpty())
            return KcCubeCPtr();
        auto* cubeWindow = qobject_cast<KuiMdiChildCube*>(window->dataMgr()->mdiChildById(ids.last()));
        return cubeWindow ? cubeWindow->getData() : KcCubeCPtr();
    }

    // The maps of the flat-field computation run on its own on the cube, thresholds 10.
    static std::unique_ptr<KcFlatFieldData> directMaps(KcCubeCPtr cube)
    {
        KcProcFlatField processor(cube, 10.0, 10.0, 10.0);
        KcFlatFieldData* maps = nullptr;
        int result = 1;
        QObject::connect(&processor, &KcProcFlatField::sigDone, &processor,
                         [&](KError code, KcFlatFieldData* data) {
                             result = code;
                             maps = data;
                         },
                         Qt::DirectConnection);
        processor.start();
        processor.wait();
        EXPECT_EQ(result, 0);
        return std::unique_ptr<KcFlatFieldData>(maps);
    }

    // Equal value for value; a pixel without response (NaN gain) must be NaN in both.
    static bool sameValues(const QVector<float>& a, const QVector<float>& b)
    {
        if (a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
                return false;
        }
        return true;
    }

    void expectSameMaps(const KcFlatFieldData& shown, const KcFlatFieldData& direct)
    {
        EXPECT_EQ(shown.getSize(), direct.getSize());
        EXPECT_TRUE(sameValues(*shown.getFloatMap(0), *direct.getFloatMap(0))) << "gain";
        EXPECT_TRUE(sameValues(*shown.getFloatMap(2), *direct.getFloatMap(2))) << "offset";
        for (int score = 0; score < 3; ++score) {
            ASSERT_TRUE(shown.getFloatMapByType(score) && direct.getFloatMapByType(score));
            EXPECT_TRUE(sameValues(*shown.getFloatMapByType(score), *direct.getFloatMapByType(score))) << score;
        }
        EXPECT_EQ(*shown.getIntMap(), *direct.getIntMap());
    }

    QAction* createAction() const { return action("Create Flat-field..."); }

    // Light of one spectrum on every pixel (a lamp line at the wavelength the bench passes):
    // the uniform illumination a flat field is made under, whatever the scene would show. The
    // camera-only system's bench is broadband, where a diffused line would be spread over the
    // whole band; passing the line's own wavelength gives it at full strength.
    void uniformLight()
    {
        bench->setWavelength(kLampNm);
        bench->setCalibrationLamp({{kLampNm, 1.0}}, 10.0);
    }

    // The frames' value at (x, y) under uniformLight(), light level `level`, `ms` of
    // exposure, without noise: the camera's dark level, its fixed pattern and the lamp's
    // signal.
    static double uniformPixel(int x, int y, double level, double ms)
    {
        const double spectrum = KcSimulatedScene::lineSpectrum({{kLampNm, 1.0}}, 10.0, kLampNm);
        return KcSimulatedCamera::darkLevel + ((x + 3 * y) % 16) + std::floor(level * ms * spectrum);
    }

    // One frame acquired from the camera as a one-image cube, with its metadata.
    KcCubeCPtr acquireFrame()
    {
        KcCameraAcq acquisition(camera);
        acquisition.setImageCount(1);
        KcCubeCPtr cube;
        bool finished = false;
        QObject context;
        QObject::connect(&acquisition, &KcSystemAcq::sigNewCube, &context, [&](KcCubeCPtr c) { cube = c; });
        QObject::connect(&acquisition, &KcSystemAcq::sigExecFinished, &context,
                         [&](t_ExecState, QString) { finished = true; });
        QMetaObject::invokeMethod(&acquisition, "slotStart", Qt::QueuedConnection);
        EXPECT_TRUE(testsupport::waitUntil([&] { return finished; }, testsupport::kGenerousWaitMs));
        return cube;
    }

    static QVector<quint16> pixelsOf(const KcCubeCPtr& cube)
    {
        QVector<quint16> pixels;
        const auto* typed = dynamic_cast<const KcCubeT<quint16>*>(cube.data());
        EXPECT_TRUE(typed && typed->getImageData(0, pixels) == 0);
        return pixels;
    }

    // The value of the explorer's row of the camera's operation.
    QString explorerValue(const QString& operation) const
    {
        const QList<KuiSystemWidget*> explorers = window->findChildren<KuiSystemWidget*>();
        if (explorers.size() != 1)
            return QStringLiteral("<no explorer>");
        const QAbstractItemModel* model = explorers.first()->model();
        QModelIndex parent;
        for (const QString& name : {QStringLiteral("SimulatedCamera"), operation}) {
            QModelIndex found;
            for (int row = 0; row < model->rowCount(parent) && !found.isValid(); ++row) {
                if (model->index(row, 0, parent).data().toString() == name)
                    found = model->index(row, 0, parent);
            }
            if (!found.isValid())
                return QStringLiteral("<no row>");
            parent = found;
        }
        return parent.sibling(parent.row(), 1).data().toString();
    }

    // Intensity Variation up to the finish page: a dark series under the light level low, a lit
    // one under high, ten images of 20 ms each.
    void driveIntensitySeries(KuiFlatFieldWizard* wizard, double low, double high)
    {
        chooseMethod(wizard, "Intensity Variation");
        pressNext(wizard);
        wizard->setField("intensity.exposure", 20.0);
        wizard->setField("intensity.nbimage", 10);
        bench->setLightLevel(low);
        pressNext(wizard);
        pressNext(wizard);
        if (!waitForPage(wizard, KuiFlatFieldWizard::IntensityHighPage))
            return;
        bench->setLightLevel(high);
        pressNext(wizard);
        waitForPage(wizard, KuiFlatFieldWizard::FinishPage);
    }

    KdVirtualClock clock;
    KdClockScope scope{&clock};
    KuiCorvaneApp* window = nullptr;
    QSharedPointer<KcProxyCamera> camera;
    std::shared_ptr<KcSimulatedBench> bench;
    std::function<int(KuiFlatFieldWizard*)> drive;
};

} // namespace

// Time Variation: ten dark frames whose exposure steps from 10 to 100 ms, opened in a cube
// window; the preview dialog computes the maps the flat-field computation gives for that cube
// and Apply stores them in the camera under its serial number and the date.
TEST_F(FlatFieldCommandsTest, TimeVariationAcquiresComputesAndApplies)
{
    uniformLight();
    ASSERT_TRUE(createAction());
    EXPECT_TRUE(createAction()->isEnabled());
    ASSERT_EQ(camera->setBinning(QSize(2, 2)), 0);
    ASSERT_EQ(camera->setExposureTime(0.02), 0);
    QStringList seen;
    drive = [&](KuiFlatFieldWizard* wizard) {
        EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled()) << "no method chosen yet";
        chooseMethod(wizard, "Time Variation");
        EXPECT_TRUE(wizard->button(QWizard::NextButton)->isEnabled());
        pressNext(wizard);
        EXPECT_EQ(wizard->currentId(), KuiFlatFieldWizard::TimeSettingPage);
        EXPECT_EQ(wizard->field("time.nbimage").toInt(), 300);
        wizard->setField("time.fromexposure", 10.0);
        wizard->setField("time.toexposure", 100.0);
        wizard->setField("time.nbimage", 10);
        pressNext(wizard);
        EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled()) << "busy while the series runs";
        if (!waitForPage(wizard, KuiFlatFieldWizard::FinishPage))
            return int(QDialog::Rejected);
        seen << wizard->currentPage()->title();
        return int(QDialog::Accepted);
    };
    const QList<int> before = window->dataMgr()->mdiIdsByType(1);
    createAction()->trigger();
    EXPECT_EQ(seen, QStringList{"Acquisition completed"});
    ASSERT_EQ(window->dataMgr()->mdiIdsByType(1).size(), before.size() + 1);
    const KcCubeCPtr cube = lastCube();
    ASSERT_TRUE(cube);
    ASSERT_EQ(cube->getImageCount(), 10);
    EXPECT_EQ(cube->getName(), "Exposure Time Variation");
    for (int i = 0; i < 10; ++i) {
        double exposure = 0.0;
        ASSERT_EQ(cube->getImageInfoDouble(i, "TimeExposure", exposure), 0);
        EXPECT_NEAR(exposure, 0.01 * (i + 1), 1e-9) << i;
    }
    EXPECT_EQ(cube->getImagePtr(0)->getSize(), QSize(640, 512)) << "full frame, binning 1 x 1";
    // The camera got its own settings back.
    QSize binning;
    ASSERT_EQ(camera->getBinning(binning), 0);
    EXPECT_EQ(binning, QSize(2, 2));
    double exposure = 0.0;
    ASSERT_EQ(camera->getExposureTime(exposure), 0);
    EXPECT_NEAR(exposure, 0.02, 1e-9);

    KuiFlatFieldDialog* dialog = flatFieldDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->isEnabled() && dialog->flatFieldData(); }, testsupport::kGenerousWaitMs));
    const std::unique_ptr<KcFlatFieldData> direct = directMaps(cube);
    ASSERT_TRUE(direct);
    expectSameMaps(*dialog->flatFieldData(), *direct);

    // A second utility is refused while this one runs.
    const int asked = questions.size();
    createAction()->trigger();
    ASSERT_EQ(questions.size(), asked + 1);
    EXPECT_EQ(questions.last().title + " | " + questions.last().text, "Warning | Flat Field Utility already in progress");

    QPointer<KuiFlatFieldDialog> guard(dialog);
    dialog->buttonBox()->button(QDialogButtonBox::Apply)->click();
    QString name;
    ASSERT_EQ(camera->currentFlatField(name), 0);
    EXPECT_EQ(name, "FlatField-VC-0001-" + QDate::currentDate().toString("yy-MM-dd"));
    // The camera holds the computed maps, each bad pixel with its replacement's gain and
    // offset, and corrects with them.
    const KcCameraFlatField* applied = camera->flatField(name);
    ASSERT_TRUE(applied);
    const std::unique_ptr<KcCameraFlatField> expected = KuiProcFlatField::cameraFlatField(*direct, nullptr);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(sameValues(applied->gain(), expected->gain()));
    EXPECT_TRUE(sameValues(applied->offset(), expected->offset()));
    EXPECT_EQ(applied->badPixels(), *direct->getIntMap());
    EXPECT_EQ(applied->firstNonFinitePixel(), -1);
    bool active = false;
    ASSERT_EQ(camera->isFlatFieldActive(active), 0);
    EXPECT_TRUE(active);
    // The dialog is deleted once its signal has returned.
    EXPECT_TRUE(guard);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(window->progressExplorer()->rowCount(), 0);
}

// Intensity Variation: the dark series, then the lit one, joined into one 16-bit cube with
// the dark frames first and the first series' name; the maps match the computation's.
TEST_F(FlatFieldCommandsTest, IntensityVariationJoinsTheTwoLevels)
{
    QStringList seen;
    // Without the frames' noise: the levels can be told.
    bench->setLive(false);
    drive = [&](KuiFlatFieldWizard* wizard) {
        chooseMethod(wizard, "Intensity Variation");
        pressNext(wizard);
        EXPECT_EQ(wizard->currentId(), KuiFlatFieldWizard::IntensitySettingPage);
        EXPECT_EQ(wizard->field("intensity.nbimage").toInt(), 50);
        wizard->setField("intensity.exposure", 20.0);
        wizard->setField("intensity.nbimage", 10);
        bench->setLightLevel(2.0);
        pressNext(wizard); // the video runs for the adjustment
        EXPECT_EQ(wizard->currentId(), KuiFlatFieldWizard::IntensityLowPage);
        pressNext(wizard);
        if (!waitForPage(wizard, KuiFlatFieldWizard::IntensityHighPage))
            return int(QDialog::Rejected);
        EXPECT_TRUE(wizard->heldCube());
        bench->setLightLevel(40.0);
        pressNext(wizard);
        if (!waitForPage(wizard, KuiFlatFieldWizard::FinishPage))
            return int(QDialog::Rejected);
        seen << wizard->currentPage()->title();
        return int(QDialog::Accepted);
    };
    createAction()->trigger();
    EXPECT_EQ(seen, QStringList{"Acquisition completed"});
    KuiFlatFieldDialog* dialog = flatFieldDialog();
    ASSERT_TRUE(dialog);
    const KcCubeCPtr cube = lastCube();
    ASSERT_TRUE(cube);
    ASSERT_EQ(cube->getImageCount(), 20);
    EXPECT_EQ(cube->getName(), "Intensity Variation");
    EXPECT_TRUE(dynamic_cast<const KcCubeT<quint16>*>(cube.data()));
    // Pixel (60, 100) lies on the scene's white patch, seen without a filter (0.90 times the
    // broadband lamp's mean over 420..780 nm, 0.8767): dark level 100, the fixed pattern
    // (360 mod 16), and 2 or 40 counts per ms over 20 ms.
    double low = 0.0, high = 0.0;
    ASSERT_EQ(cube->getPixel(0, 60, 100, low), 0);
    ASSERT_EQ(cube->getPixel(19, 60, 100, high), 0);
    EXPECT_EQ(low, 100 + (360 % 16) + 31);
    EXPECT_EQ(high, 100 + (360 % 16) + 631);
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->isEnabled() && dialog->flatFieldData(); }, testsupport::kGenerousWaitMs));
    const std::unique_ptr<KcFlatFieldData> direct = directMaps(cube);
    ASSERT_TRUE(direct);
    expectSameMaps(*dialog->flatFieldData(), *direct);
    dialog->buttonBox()->button(QDialogButtonBox::Cancel)->click();
}

// Two series under the same light, as always on a bench whose light cannot change, would give
// gains of 0 / 0 that zero every frame: the wizard ends on its failure page saying why, and
// nothing reaches the camera. Back from there keeps the dark series: a lit series taken anew
// under more light joins it.
TEST_F(FlatFieldCommandsTest, EqualLightLevelsEndOnTheFailurePage)
{
    uniformLight();
    // Without the frames' noise first: equal levels read exactly alike.
    bench->setLive(false);
    QStringList failed;
    QStringList retried;
    drive = [&](KuiFlatFieldWizard* wizard) {
        driveIntensitySeries(wizard, 2.0, 2.0);
        failed << QString::number(wizard->currentId()) << wizard->currentPage()->title()
               << wizard->currentPage()->subTitle() << wizard->field("global.fatal_error_msg").toString();
        QTest::mouseClick(wizard->button(QWizard::BackButton), Qt::LeftButton);
        retried << QString::number(wizard->currentId()) << wizard->field("global.fatal_error").toString();
        bench->setLightLevel(40.0);
        pressNext(wizard);
        if (waitForPage(wizard, KuiFlatFieldWizard::FinishPage))
            retried << wizard->currentPage()->title();
        return int(QDialog::Accepted);
    };
    createAction()->trigger();
    ASSERT_EQ(failed.size(), 4);
    EXPECT_EQ(failed[0], QString::number(KuiFlatFieldWizard::FinishPage));
    EXPECT_EQ(failed[1], "Flat-Field Failed");
    EXPECT_EQ(failed[2], "Status : FAILED");
    EXPECT_TRUE(failed[3].startsWith("No flat field can be computed from these images.\nCause: The two illumination "
                                     "levels do not differ beyond the frames' noise"))
        << failed[3].toStdString();
    EXPECT_TRUE(failed[3].contains("the median pixel changes by 0 counts")) << failed[3].toStdString();
    EXPECT_EQ(retried, (QStringList{QString::number(KuiFlatFieldWizard::IntensityHighPage), "false",
                                    "Acquisition completed"}));
    KuiFlatFieldDialog* dialog = flatFieldDialog();
    ASSERT_TRUE(dialog);
    const KcCubeCPtr cube = lastCube();
    ASSERT_TRUE(cube);
    ASSERT_EQ(cube->getImageCount(), 20) << "the dark series and the new lit one";
    double low = 0.0, high = 0.0;
    ASSERT_EQ(cube->getPixel(9, 200, 0, low), 0);
    ASSERT_EQ(cube->getPixel(10, 200, 0, high), 0);
    EXPECT_EQ(low, uniformPixel(200, 0, 2.0, 20.0));
    EXPECT_EQ(high, uniformPixel(200, 0, 40.0, 20.0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->isEnabled() && dialog->flatFieldData(); }, testsupport::kGenerousWaitMs));
    dialog->buttonBox()->button(QDialogButtonBox::Cancel)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(flatFieldDialog());

    // The failure alone: Finish there ends the utility, and the camera keeps no correction.
    // With the frames' noise, as on a real bench: the noise does not pass for a second level.
    bench->setLive(true);
    drive = [&](KuiFlatFieldWizard* wizard) {
        driveIntensitySeries(wizard, 5.0, 5.0);
        return int(QDialog::Accepted);
    };
    const QList<int> before = window->dataMgr()->mdiIdsByType(1);
    createAction()->trigger();
    EXPECT_FALSE(flatFieldDialog());
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(1), before);
    QString name;
    ASSERT_EQ(camera->currentFlatField(name), 0);
    EXPECT_EQ(name, "None");
    bool active = true;
    ASSERT_EQ(camera->isFlatFieldActive(active), 0);
    EXPECT_FALSE(active);
}

// A flat field made under uniform light and applied: the camera's frames come out as the
// maps say, from the raw frame of the same scene (not 0), and flat; the explorer's
// "Flat-field" row and the acquired data's "Camera/FlatField" name it.
TEST_F(FlatFieldCommandsTest, AppliedFlatFieldCorrectsTheFramesAndIsShown)
{
    uniformLight();
    // Without the frames' noise: the corrected frame is the raw one, corrected.
    bench->setLive(false);
    ASSERT_EQ(camera->setExposureTime(0.05), 0);
    EXPECT_EQ(explorerValue("Flat-field").toStdString(), "None");
    const KcCubeCPtr rawCube = acquireFrame();
    ASSERT_TRUE(rawCube);
    EXPECT_EQ(rawCube->getInfoMap().value("Camera/FlatField").toString().toStdString(), "None");
    const QVector<quint16> raw = pixelsOf(rawCube);
    ASSERT_EQ(raw.size(), 640 * 512);

    drive = [&](KuiFlatFieldWizard* wizard) {
        chooseMethod(wizard, "Time Variation");
        pressNext(wizard);
        wizard->setField("time.fromexposure", 10.0);
        wizard->setField("time.toexposure", 100.0);
        wizard->setField("time.nbimage", 10);
        pressNext(wizard);
        return waitForPage(wizard, KuiFlatFieldWizard::FinishPage) ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    createAction()->trigger();
    KuiFlatFieldDialog* dialog = flatFieldDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->isEnabled() && dialog->flatFieldData(); }, testsupport::kGenerousWaitMs));
    dialog->buttonBox()->button(QDialogButtonBox::Apply)->click();
    QString name;
    ASSERT_EQ(camera->currentFlatField(name), 0);
    ASSERT_TRUE(name.startsWith("FlatField-")) << name.toStdString();
    EXPECT_EQ(explorerValue("Flat-field").toStdString(), name.toStdString());
    const KcCameraFlatField* applied = camera->flatField(name);
    ASSERT_TRUE(applied);

    double exposure = 0.0;
    ASSERT_EQ(camera->getExposureTime(exposure), 0);
    ASSERT_NEAR(exposure, 0.05, 1e-9) << "the raw frame's settings are back";
    const KcCubeCPtr correctedCube = acquireFrame();
    ASSERT_TRUE(correctedCube);
    EXPECT_EQ(correctedCube->getInfoMap().value("Camera/FlatField").toString().toStdString(), name.toStdString());
    const QVector<quint16> corrected = pixelsOf(correctedCube);
    ASSERT_EQ(corrected.size(), raw.size());
    int mismatches = 0;
    quint16 least = 65535, most = 0;
    for (int i = 0; i < raw.size(); ++i) {
        const double value = std::round(double(applied->gain()[i]) * raw[applied->badPixels()[i]]
                                        + double(applied->offset()[i]));
        const quint16 expected = quint16(std::min(65535.0, std::max(0.0, value)));
        mismatches += corrected[i] != expected ? 1 : 0;
        least = std::min(least, corrected[i]);
        most = std::max(most, corrected[i]);
    }
    EXPECT_EQ(mismatches, 0);
    // Under uniform light every pixel reads the median pixel's value, within the raw frame's
    // range (its fixed pattern from 0 to 15 over the lamp's signal): the pattern is gone and
    // the signal kept.
    const double level = bench->lightLevel();
    EXPECT_GE(least, uniformPixel(0, 0, level, 50.0));
    EXPECT_LE(most, uniformPixel(15, 0, level, 50.0));
    EXPECT_LE(most - least, 1) << least << " to " << most;
}

// Back while the lit series runs stops it, waits for it and returns to the dark level with
// the dark series still held; Back there forgets it.
TEST_F(FlatFieldCommandsTest, BackStopsTheSeriesAndStepsOneLevelBack)
{
    bool heldAfterFirstBack = false;
    bool heldAfterSecondBack = true;
    int pageAfterFirstBack = -1;
    drive = [&](KuiFlatFieldWizard* wizard) {
        chooseMethod(wizard, "Intensity Variation");
        pressNext(wizard);
        wizard->setField("intensity.exposure", 20.0);
        wizard->setField("intensity.nbimage", 10);
        pressNext(wizard);
        pressNext(wizard);
        if (!waitForPage(wizard, KuiFlatFieldWizard::IntensityHighPage))
            return int(QDialog::Rejected);
        wizard->setField("intensity.nbimage", 1000);
        pressNext(wizard);
        EXPECT_TRUE(wizard->isBusy());
        QTest::mouseClick(wizard->button(QWizard::BackButton), Qt::LeftButton);
        pageAfterFirstBack = wizard->currentId();
        heldAfterFirstBack = bool(wizard->heldCube());
        EXPECT_FALSE(wizard->isBusy());
        QTest::mouseClick(wizard->button(QWizard::BackButton), Qt::LeftButton);
        heldAfterSecondBack = bool(wizard->heldCube());
        wizard->reject();
        return int(QDialog::Rejected);
    };
    createAction()->trigger();
    EXPECT_EQ(pageAfterFirstBack, KuiFlatFieldWizard::IntensityLowPage);
    EXPECT_TRUE(heldAfterFirstBack);
    EXPECT_FALSE(heldAfterSecondBack);
    EXPECT_EQ(window->progressExplorer()->rowCount(), 0);
    EXPECT_FALSE(flatFieldDialog());
}

// Cancel while a long series runs: the series is stopped and waited for, nothing opens, the
// camera gets its settings back, and a new utility starts normally afterwards.
TEST_F(FlatFieldCommandsTest, CancelDuringAnAcquisitionEndsTheUtility)
{
    ASSERT_EQ(camera->setExposureTime(0.03), 0);
    bool busy = false;
    drive = [&](KuiFlatFieldWizard* wizard) {
        chooseMethod(wizard, "Time Variation");
        pressNext(wizard);
        wizard->setField("time.fromexposure", 100.0);
        wizard->setField("time.toexposure", 200.0);
        wizard->setField("time.nbimage", 1000);
        pressNext(wizard);
        busy = wizard->isBusy();
        wizard->reject();
        return int(QDialog::Rejected);
    };
    const QList<int> before = window->dataMgr()->mdiIdsByType(1);
    createAction()->trigger();
    EXPECT_TRUE(busy);
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(1), before);
    EXPECT_FALSE(flatFieldDialog());
    double exposure = 0.0;
    ASSERT_EQ(camera->getExposureTime(exposure), 0);
    EXPECT_NEAR(exposure, 0.03, 1e-9);
    EXPECT_EQ(window->progressExplorer()->rowCount(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->findChild<KuiFlatFieldWizard*>());
    EXPECT_FALSE(window->findChild<KuiProcFlatField*>());

    // Existing data without a cube window active: the message, and the utility ends again.
    const int asked = questions.size();
    drive = [&](KuiFlatFieldWizard* wizard) {
        chooseMethod(wizard, "Compute maps from existing data");
        pressNext(wizard);
        EXPECT_EQ(wizard->currentId(), KuiFlatFieldWizard::FinishFromDataPage);
        EXPECT_EQ(wizard->currentPage()->title(), "Data set selected");
        return int(QDialog::Accepted);
    };
    createAction()->trigger();
    ASSERT_GT(questions.size(), asked);
    EXPECT_EQ(questions.last().kind, KuiDialogs::Kind::Critical);
    EXPECT_EQ(questions.last().title + " | " + questions.last().text,
              "Flat-field | The active window must be a cube created by a flat-field acquisition");
    EXPECT_FALSE(flatFieldDialog());
}

// A camera that refuses the full-frame settings (here: its system went away) leads to the
// failure page with the camera's message; Finish ends the utility without a dialog.
TEST_F(FlatFieldCommandsTest, RefusedCameraSettingsLeadToTheFailurePage)
{
    QStringList seen;
    drive = [&](KuiFlatFieldWizard* wizard) {
        chooseMethod(wizard, "Time Variation");
        pressNext(wizard);
        wizard->setField("time.nbimage", 10);
        KuiSystemMgr::instance()->removeSystem(KuiSystemMgr::instance()->systemIds().first());
        pressNext(wizard);
        seen << QString::number(wizard->currentId()) << wizard->currentPage()->title()
             << wizard->field("global.fatal_error_msg").toString();
        return int(QDialog::Accepted);
    };
    createAction()->trigger();
    EXPECT_EQ(seen, (QStringList{"6", "Flat-Field Failed",
                                 "The Camera report an error occuring. Check the logs for more details."}));
    EXPECT_FALSE(flatFieldDialog());
    EXPECT_EQ(window->progressExplorer()->rowCount(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->findChild<KuiProcFlatField*>());
}

// Existing data: the active cube window's cube is used as it is, without a new window.
TEST_F(FlatFieldCommandsTest, ExistingCubeOpensTheDialogOnIt)
{
    auto cube = QSharedPointer<KcCubeT<quint16>>::create();
    for (int p = 0; p < 4; ++p) {
        QVector<quint16> pixels(6);
        for (int i = 0; i < 6; ++i)
            pixels[i] = quint16(100 + (p < 2 ? 10 : 300) * (i == 5 ? 2 : 1) + i);
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(3, 2), {})));
    }
    cube->setName("flat");
    cube->setFileState(0);
    const int id = window->dataMgr()->newCubeWindow(cube);
    window->show();
    auto* sub = qobject_cast<QMdiSubWindow*>(window->dataMgr()->mdiChildById(id)->parentWidget());
    ASSERT_TRUE(sub);
    window->mdiArea()->setActiveSubWindow(sub);
    ASSERT_EQ(window->dataMgr()->currentMdiChild(), window->dataMgr()->mdiChildById(id));
    drive = [&](KuiFlatFieldWizard* wizard) {
        chooseMethod(wizard, "Compute maps from existing data");
        pressNext(wizard);
        return int(QDialog::Accepted);
    };
    const QList<int> before = window->dataMgr()->mdiIdsByType(1);
    createAction()->trigger();
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(1), before);
    KuiFlatFieldDialog* dialog = flatFieldDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(testsupport::waitUntil([&] { return dialog->isEnabled() && dialog->flatFieldData(); }, testsupport::kGenerousWaitMs));
    const std::unique_ptr<KcFlatFieldData> direct = directMaps(cube);
    expectSameMaps(*dialog->flatFieldData(), *direct);
    // The maps are not of the camera's detector size: the camera refuses them.
    const int asked = questions.size();
    dialog->buttonBox()->button(QDialogButtonBox::Apply)->click();
    ASSERT_EQ(questions.size(), asked + 1);
    EXPECT_EQ(questions.last().title, "Apply FlatField Error");
    QString name;
    camera->currentFlatField(name);
    EXPECT_FALSE(name.startsWith("FlatField-"));
    dialog->buttonBox()->button(QDialogButtonBox::Cancel)->click();
}

TEST(FlatFieldControllerExposures, TimeVariationStepsLinearly)
{
    const struct {
        double first, last;
        int count;
        QVector<double> expected;
    } cases[] = {
        {0.01, 0.1, 10, {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.1}},
        {0.1, 0.01, 10, {0.1, 0.09, 0.08, 0.07, 0.06, 0.05, 0.04, 0.03, 0.02, 0.01}},
        {0.5, 0.5, 3, {0.5, 0.5, 0.5}},
        {0.2, 0.4, 1, {0.2}},
        {0.2, 0.4, 0, {}},
    };
    for (const auto& c : cases) {
        const QVector<double> times = KuiProcFlatField::timeVariationExposures(c.first, c.last, c.count);
        ASSERT_EQ(times.size(), c.expected.size());
        for (int i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.expected[i], 1e-12) << i;
    }
}

// The Intensity Variation's two series are joined into a cube of both, which shares their planes
// (they are of its own type): one whose records cannot fit in the memory available beside the
// margin is refused before any plane is made, naming the sizes and what to do; with exactly
// enough it is made, the low level's planes first, without asking for pixel memory.
TEST(FlatFieldWizardJoin, SeriesThatCannotFitTogetherAreRefusedBeforeAnyPlane)
{
    const auto series = [](quint16 level) {
        auto cube = QSharedPointer<KcCubeT<quint16>>::create();
        for (int p = 0; p < 2; ++p)
            cube->appendImage(KcImageT<quint16>(QVector<quint16>(8, quint16(level + p)), KcImageInfo(QSize(4, 2), {})));
        return KcCubeCPtr(cube);
    };
    const KcCubeCPtr low = series(100);
    const KcCubeCPtr high = series(600);
    KPixelBuffer::giveBackKeptBlocks();
    testsupport::LogCapture log("WRN");
    // Four planes of 4 x 2 16-bit pixels, shared: the joined cube's records of four planes
    // (272 KiB), and 64 MiB kept free beside them.
    const qint64 enough = (qint64(272) << 10) + (qint64(64) << 20);
    for (const qint64 available : {enough - 1, enough}) {
        SCOPED_TRACE(available);
        const KSystemMemory::AvailableOverride held(available);
        std::atomic<int> requests{0};
        QString refusal;
        KcCubeCPtr joined;
        {
            const KPixelBuffer::RefusedAllocations counted([&requests](size_t) {
                ++requests;
                return false;
            });
            joined = KuiFlatFieldWizard::joinCubes(low, high, &refusal);
        }
        if (available == enough) {
            ASSERT_TRUE(joined);
            EXPECT_EQ(requests.load(), 0) << "pixel memory asked for: the planes are copied";
            ASSERT_EQ(joined->getImageCount(), 4);
            double value = 0.0;
            ASSERT_EQ(joined->getPixel(3, 0, 0, value), 0);
            EXPECT_EQ(value, 601);
            EXPECT_TRUE(refusal.isEmpty());
            EXPECT_EQ(log.takeFailures(), QStringList());
            continue;
        }
        EXPECT_FALSE(joined);
        EXPECT_EQ(requests.load(), 0);
        const QString expected = "Not enough memory to join the two series: the joined cube needs 278528 bytes and "
                                 "67108864 bytes kept free beside it, 67387391 bytes are available. Save and close "
                                 "the data you no longer need, then try again.";
        EXPECT_EQ(refusal, expected);
        EXPECT_EQ(log.takeFailures(), QStringList{expected});
    }
}
