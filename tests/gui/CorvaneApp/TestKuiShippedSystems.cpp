// The shipped simulated systems that carry a camera axis, a Raman filter, a static filter
// wheel and an achromatic filter, connected through the System menu as a lab user does: what
// the explorer and the camera window show, and each imager's own acquisition started from its
// menu entry, run in the sequence tab in virtual time.

#include "ShippedSystemFixture.h"

#include "data/KcCube.h"
#include "devices/camera/KcCamera.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/system/KuiSystem.h"
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/KuiSystemWidget.h"
#include "system/filter/KcProxyAchromaticFilter.h"
#include "system/filter/KcProxyFilterRaman.h"
#include "system/illumination/KcProxyIlluminationSelector.h"
#include "system/stage/KcProxyObjective.h"
#include "system/stage/KcProxyZStage.h"

#include <QDockWidget>
#include <QFile>
#include <QToolButton>

namespace {

class ShippedSystemsTest : public ShippedSystemTest
{
protected:
    // The rows of the system's explorer.
    static QStringList explorerRows()
    {
        QStringList rows;
        for (QDockWidget* dock : KuiCorvaneApp::instance()->findChildren<QDockWidget*>()) {
            auto* explorer = dock->objectName() == "System" ? qobject_cast<KuiSystemWidget*>(dock->widget()) : nullptr;
            for (int row = 0; explorer && row < explorer->model()->rowCount(); ++row)
                rows << explorer->model()->index(row, 0).data(Qt::DisplayRole).toString();
        }
        return rows;
    }

    static int cubeWindows() { return KuiCorvaneApp::instance()->dataMgr()->mdiIdsByType(KObjectType::Cube).size(); }

    // The data of the cube window opened last, null when none opened after before windows.
    static KcCubeCPtr newestCube(int before)
    {
        KuiDataMgr* data = KuiCorvaneApp::instance()->dataMgr();
        if (!testsupport::waitUntil([&] { return cubeWindows() > before; }, testsupport::kGenerousWaitMs))
            return {};
        KuiMdiChildImageViewer* viewer = data->imageViewerById(data->mdiIdsByType(KObjectType::Cube).last());
        return viewer ? viewer->getData() : KcCubeCPtr();
    }

    // The camera window of the system's one camera.
    static KuiMdiChildCamera* cameraWindow()
    {
        KuiDataMgr* data = KuiCorvaneApp::instance()->dataMgr();
        const QList<int> ids = data->mdiIdsByType(KObjectType::Camera);
        return ids.size() == 1 ? qobject_cast<KuiMdiChildCamera*>(data->mdiChildById(ids.first())) : nullptr;
    }

    // The image the camera window shows after a snapshot.
    static KcCubeCPtr snapshot(KuiMdiChildCamera* window)
    {
        window->snapshotButton()->click();
        EXPECT_TRUE(testsupport::waitUntil([&] { return window->getState() == KuiMdiChildCamera::Idle; }, testsupport::kGenerousWaitMs));
        return window->getData();
    }
};

// The axis description of that name among the context's axis entries under prefix ("XAxis",
// "YAxis"): its unit, decimals and coefficients; empty when there is none.
QVariantList axisDescription(const QMap<QString, QVariant>& info, const QString& prefix, const QString& name)
{
    for (int i = 0; info.contains(QString("%1/%2/Name").arg(prefix).arg(i)); ++i) {
        const QString entry = QString("%1/%2/").arg(prefix).arg(i);
        if (info.value(entry + "Name").toString() == name)
            return {info.value(entry + "Unit"), info.value(entry + "Decimals"), info.value(entry + "Coefs")};
    }
    return {};
}

} // namespace

// The microscope camera: the explorer shows its camera and objectives, the camera axis has put
// the physical size of the 10x objective's pixels into the simulated camera's context, and
// choosing the 40x objective in its place gives the camera the 40x sizes, which the system's
// context (the metadata of acquired data) carries too.
TEST_F(ShippedSystemsTest, CameraAxisGivesTheCameraThePixelSizeOfTheObjectiveInUse)
{
    connectShipped("SimulatedMicroscopeCamera");
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    EXPECT_NE(questions.last().title, "System Creation Failure") << questions.last().text.toStdString();
    const KcComponentId system = KuiSystemMgr::instance()->systemIds().first();
    const QStringList rows = explorerRows();
    EXPECT_TRUE(rows.contains("MicroscopeCamera")) << rows.join(",").toStdString();
    EXPECT_TRUE(rows.contains("MicroscopeObjectives")) << rows.join(",").toStdString();

    QSharedPointer<KuiSystem> connected = KuiSystemMgr::instance()->system(system);
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->cameras().size(), 1);
    const QSharedPointer<KcCamera> device = connected->cameras().first();
    const auto expectAxes = [&](double micrometresPerPixel) {
        const QMap<QString, QVariant> context = device->contextInfo();
        const QVariantList expected{"um", 2, QVariantList{0.0, micrometresPerPixel}};
        EXPECT_EQ(axisDescription(context, "XAxis", "X Physical Position"), expected);
        EXPECT_EQ(axisDescription(context, "YAxis", "Y Physical Position"), expected);
        // The camera's own context is what the system hands to its acquisitions.
        EXPECT_EQ(axisDescription(connected->contextInfo(), "Camera/XAxis", "X Physical Position"), expected);
    };
    expectAxes(0.65);

    QSharedPointer<KcProxyObjective> objectives;
    ASSERT_EQ(KuiSystemMgr::instance()->getProxy<KcProxyObjective>("MicroscopeObjectives", &objectives, nullptr), 0);
    ASSERT_EQ(objectives->execute(KcOperation("Objective", QStringList{"10x", "40x"}, 1), true), 0);
    QCoreApplication::processEvents();
    expectAxes(0.1625);
    ASSERT_EQ(objectives->execute(KcOperation("Objective", QStringList{"10x", "40x"}, 0), true), 0);
    QCoreApplication::processEvents();
    expectAxes(0.65);
}

// The Raman system's camera window stamps each image with the Raman shift of the filter's
// wavelength from the laser line, besides the wavelength; with the lamp selected there is no
// laser line and no shift to stamp.
TEST_F(ShippedSystemsTest, RamanCameraWindowStampsTheShiftOfEachImage)
{
    connectShipped("SimulatedRamanSystem");
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    KuiMdiChildCamera* window = cameraWindow();
    ASSERT_NE(window, nullptr);
    QSharedPointer<KcProxyFilterRaman> raman;
    ASSERT_EQ(KuiSystemMgr::instance()->getProxy<KcProxyFilterRaman>("RamanFilter", &raman, nullptr), 0);
    double shift = 0.0;
    ASSERT_EQ(KcProxyFilterRaman::wavelengthToWavenumber(600.0, shift, 532.0), 0);
    ASSERT_EQ(raman->execute(KcOperation("Wavenumber", shift), true), 0);

    KcCubeCPtr shown = snapshot(window);
    ASSERT_EQ(shown->getImageCount(), 1);
    double wavelength = 0.0;
    ASSERT_EQ(shown->getImageInfoDouble(0, "Wavelength", wavelength), 0);
    EXPECT_NEAR(wavelength, 600.0, 1e-6);
    double stamped = 0.0;
    ASSERT_EQ(shown->getImageInfoDouble(0, "Wavenumber", stamped), 0);
    // (1/532 - 1/600) x 1e7 cm-1.
    EXPECT_NEAR(stamped, 2130.3258, 1e-3);

    QSharedPointer<KcProxyIlluminationSelector> selector;
    ASSERT_EQ(KuiSystemMgr::instance()->getProxy<KcProxyIlluminationSelector>("RamanIllumination", &selector, nullptr),
              0);
    ASSERT_EQ(selector->execute(KcOperation("Mode", QStringList{"Laser 532 nm", "Lamp"}, 1), true), 0);
    shown = snapshot(window);
    ASSERT_EQ(shown->getImageCount(), 1);
    EXPECT_EQ(shown->getImageInfoDouble(0, "Wavelength", wavelength), 0);
    EXPECT_NE(shown->getImageInfoDouble(0, "Wavenumber", stamped, true), 0);
}

// The Raman system's imager offers the Raman acquisition: a plan from 500 to 1000 cm-1 gives a
// cube whose planes are labelled with their shift (the plan itself is the node's business).
TEST_F(ShippedSystemsTest, RamanAcquisitionFromTheImagerMenu)
{
    connectShipped("SimulatedRamanSystem");
    QAction* entry = componentMenuEntry("RamanImager", "Raman acquisition");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isEnabled());
    const int before = cubeWindows();
    KuiSeqNode* node = addNodeFrom(entry, [](KuiSeqNode* made) {
        made->getPropertyEntry("CubeName")->setInputText("raman");
        made->getPropertyEntry("Start")->setInputText("500");
        made->getPropertyEntry("Stop")->setInputText("1000");
        made->getPropertyEntry("Step")->setInputText("100");
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getType(), KNodeType::ImagerAcqStepRaman);
    ASSERT_EQ(runLastNode(), KExecState::Done);
    const KcCubeCPtr cube = newestCube(before);
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getName(), "raman");
    EXPECT_EQ(cube->getInfoMap().value("Cube/ZAxis/Key").toString(), "Wavenumber");
    ASSERT_GE(cube->getImageCount(), 6);
    double first = 0.0;
    double last = 0.0;
    ASSERT_EQ(cube->getImageInfoDouble(0, "Wavenumber", first), 0);
    ASSERT_EQ(cube->getImageInfoDouble(cube->getImageCount() - 1, "Wavenumber", last), 0);
    EXPECT_NEAR(first, 500.0, 1.0);
    EXPECT_NEAR(last, 1000.0, 1.0);
}

// The static filter imager offers the static filter acquisition, whose choices are the wheel's
// filters: Red down to Blue gives one plane per filter, labelled with its wavelength.
TEST_F(ShippedSystemsTest, StaticFilterAcquisitionFromTheImagerMenu)
{
    connectShipped("SimulatedStaticFilterImager");
    EXPECT_NE(questions.last().title, "System Creation Failure") << questions.last().text.toStdString();
    QAction* entry = componentMenuEntry("StaticFilterImager", "Static Filter acquisition");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(componentMenuEntry("StaticFilterImager", "Hyperspectral acquisition"));
    const int before = cubeWindows();
    QStringList choices;
    KuiSeqNode* node = addNodeFrom(entry, [&choices](KuiSeqNode* made) {
        made->getPropertyEntry("CubeName")->setInputText("wheel");
        auto* start = dynamic_cast<KuiSeqEntryChoice*>(made->getPropertyEntry("Start"));
        auto* stop = dynamic_cast<KuiSeqEntryChoice*>(made->getPropertyEntry("Stop"));
        if (!start || !stop)
            return;
        choices = start->getChoices();
        start->setCurrentChoice("Red");
        stop->setCurrentChoice("Blue");
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(choices, QStringList({"Blue", "Green", "Red"}));
    EXPECT_EQ(node->getType(), KNodeType::ImagerAcqStaticWheel);
    ASSERT_EQ(runLastNode(), KExecState::Done);
    const KcCubeCPtr cube = newestCube(before);
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getName(), "wheel");
    ASSERT_EQ(cube->getImageCount(), 3);
    for (int k = 0; k < 3; ++k) {
        double wavelength = 0.0;
        EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", wavelength), 0);
        EXPECT_EQ(wavelength, 650.0 - 100.0 * k) << "plane " << k;
    }
}

// The achromatic imager offers the focus acquisition at the developer run level only. At
// 600 nm the best focus is 5 um (0.1 um per nm from 550 nm); from a stage put 2 um off, the
// series finds it, leaves the stage there and appends the result to the file.
TEST_F(ShippedSystemsTest, FocusAcquisitionFromTheImagerMenuAtTheDeveloperLevel)
{
    connectShipped("SimulatedAchromaticImager");
    ASSERT_TRUE(componentMenuEntry("AchromaticImager", "Hyperspectral acquisition"));
    EXPECT_FALSE(componentMenuEntry("AchromaticImager", "Focus acquisition"));
    for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
        KuiSystemMgr::instance()->removeSystem(id);
    closeWindow();
    KcSimulatedBench::instance().reset();

    connectShipped("SimulatedAchromaticImager", {"--runlevel=kyrno"});
    QAction* entry = componentMenuEntry("AchromaticImager", "Focus acquisition");
    ASSERT_NE(entry, nullptr);
    QSharedPointer<KcProxyAchromaticFilter> filter;
    ASSERT_EQ(KuiSystemMgr::instance()->getProxy<KcProxyAchromaticFilter>("AchromaticFilter", &filter, nullptr), 0);
    ASSERT_EQ(filter->execute(KcOperation("Filtering Mode", QStringList{"Broadband", "Band-pass"}, 1), true), 0);
    ASSERT_EQ(filter->execute(KcOperation("Wavelength", 600.0), true), 0);
    const QSharedPointer<KcProxyZStage> stage = filter->zStage();
    ASSERT_TRUE(stage);
    EXPECT_NEAR(KcSimulatedBench::instance().defocus(), 0.0, 0.5);
    ASSERT_EQ(stage->setFocusPosition(7.0), 0);
    ASSERT_EQ(stage->waitMotionDone(), 0);

    const int before = cubeWindows();
    KuiSeqNode* node = addNodeFrom(entry, [this](KuiSeqNode* made) {
        made->getPropertyEntry("DataName")->setInputText("focus");
        made->getPropertyEntry("focusNbSteps")->setInputText("9");
        made->getPropertyEntry("focusStep")->setInputText("1");
        made->getPropertyEntry("ShowCube")->setInputText("True");
        made->getPropertyEntry("ShowGraph")->setInputText("False");
        made->getPropertyEntry("FocusFile")->setInputText(folder.path());
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getType(), KNodeType::ImagerFocusAcq);
    ASSERT_EQ(runLastNode(), KExecState::Done);
    const KcCubeCPtr cube = newestCube(before);
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getImageCount(), 9);
    EXPECT_NEAR(stage->focusPosition(), 5.0, 0.5);
    EXPECT_NEAR(KcSimulatedBench::instance().defocus(), 0.0, 0.5);
    QFile results(folder.filePath("autofocus.csv"));
    ASSERT_TRUE(results.open(QIODevice::ReadOnly));
    const QStringList fields = QString::fromUtf8(results.readAll()).trimmed().split(", ");
    ASSERT_EQ(fields.size(), 2);
    EXPECT_NEAR(fields.at(0).toDouble(), 600.0, 1e-3);
    EXPECT_NEAR(fields.at(1).toDouble(), 5.0, 0.5);
}
