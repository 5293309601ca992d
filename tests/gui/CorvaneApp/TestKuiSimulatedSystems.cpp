// The shipped simulated systems checked against their scene's known spectra through the main
// window, as a new user meets them: the imager's stepped and fast cubes, whose patches follow
// the patches' reflectance spectra under the broadband lamp; and each connected system's own
// bench, so that one system's settings never show in another's frames.
//
// With CORVANE_ACQUIRED_CUBE_KEEP=<folder>, the cubes stay there as HDF5 files (steps.h5 and
// sweep.h5) for bench/compare/acquired_cube_check.py.

#include "MainWindowFixture.h"
#include "MenuAcquisition.h"

#include "SimulatedImagerChecks.h"
#include "SimulatedScenePixel.h"
#include "TestSupport.h"
#include "devices/KcSimulatedBench.h"
#include "devices/KcSimulatedScene.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/system/KuiSystem.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "description/KcDataConverter.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QThread>
#include <QToolButton>

#include <cmath>
#include <iostream>

namespace {

using Scene = KcSimulatedScene;
using simulatedimager::fitPatches;
using simulatedimager::PatchFit;

// Virtual time in which every pause also lets a little real time pass, so that the camera's
// video never runs far ahead of the acquisition that refills the filter's trajectory.
class PacedClock : public KdVirtualClock
{
public:
    void sleepMs(int ms) override
    {
        KdVirtualClock::sleepMs(ms);
        if (ms >= 5)
            QThread::usleep(1000);
    }
};

class SimulatedSystemsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
    }

    void TearDown() override
    {
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
    }

    // Connects the first system of a description file through the main window.
    KcComponentId connect(const QString& path)
    {
        const QList<KcComponentId> systems = KcDataConverter::listSystems(path);
        if (systems.isEmpty() || KuiCorvaneApp::instance()->connectSystem(systems.first()) != 0)
            return KcComponentId();
        return systems.first();
    }

    // Saves the cube window as HDF5 into the folder CORVANE_ACQUIRED_CUBE_KEEP names, if any.
    void keep(const KcCubeCPtr& cube, const QString& file)
    {
        const QByteArray folderName = qgetenv("CORVANE_ACQUIRED_CUBE_KEEP");
        if (folderName.isEmpty())
            return;
        QDir keepFolder(QString::fromLocal8Bit(folderName));
        ASSERT_TRUE(keepFolder.mkpath("."));
        const QString saved = keepFolder.filePath(file);
        QFile::remove(saved);
        KuiDataMgr* data = KuiCorvaneApp::instance()->dataMgr();
        int id = -1;
        for (int candidate : data->mdiIdsByType(1)) {
            if (data->imageViewerById(candidate) && data->imageViewerById(candidate)->getData() == cube)
                id = candidate;
        }
        ASSERT_GE(id, 0);
        answer = [saved](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (request.kind == KuiDialogs::Kind::SaveFile)
                reply.files = QStringList{saved};
            return reply;
        };
        data->setCurrentMdi(id);
        action("Save As...")->trigger();
        KuiMdiChildImageViewer* viewer = data->imageViewerById(id);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return viewer->getData()->getFullPath() == saved && viewer->getData()->getFileState() == 0; },
            testsupport::kGenerousWaitMs));
        answer = nullptr;
    }

    // A snapshot of the camera window of that camera: its image, null when none came.
    KcCubeCPtr snapshot(const QString& cameraName)
    {
        KuiDataMgr* data = KuiCorvaneApp::instance()->dataMgr();
        for (int id : data->mdiIdsByType(KObjectType::Camera)) {
            auto* window = qobject_cast<KuiMdiChildCamera*>(data->mdiChildById(id));
            if (!window || window->getComponentId().componentName() != cameraName)
                continue;
            const KcCubeCPtr before = window->getData();
            window->snapshotButton()->click();
            const bool done = testsupport::waitUntil(
                [&] {
                    clock.advance(20);
                    return window->getState() == KuiMdiChildCamera::Idle && window->getData() != before;
                },
                testsupport::kGenerousWaitMs);
            return done ? window->getData() : KcCubeCPtr();
        }
        return {};
    }

    PacedClock clock;
    KdClockScope scope{&clock};
};

} // namespace

// The shipped imager from its menu: a stepped cube and a fast (swept) cube over the grating's
// range (each with a plane more on either side, as the imager covers the wavelengths its
// grating spreads across the detector), every patch of every plane at the scene's known
// spectrum within the noise, column by column.
TEST_F(SimulatedSystemsTest, ImagerCubesShowThePatchSpectra)
{
    openWindow();
    ASSERT_FALSE(connect(QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml").systemName().isEmpty());
    QAction* stepped = componentMenuEntry("Imager", "Hyperspectral acquisition");
    QAction* fast = componentMenuEntry("Imager", "Fast Hyperspectral acquisition");
    ASSERT_TRUE(stepped && fast);
    QSharedPointer<KcProxyCamera> camera;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("ImagerCamera", &camera, nullptr);
    ASSERT_TRUE(camera);
    QSize detector;
    ASSERT_EQ(camera->getSensorSize(detector), 0);

    const struct {
        QAction* entry;
        const char* name;
        const char* file;
        double start, stop, step;
        int planes;
        simulatedimager::PlaneAngle angle;
    } runs[] = {
        {stepped, "steps", "steps.h5", 450.0, 750.0, 20.0, 18, simulatedimager::steppedAngle()},
        {fast, "sweep", "sweep.h5", 460.0, 740.0, 20.0, 17, simulatedimager::sweptAngle(20.0)},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const KcCubeCPtr cube =
            menuacquisition::acquireFromMenu(run.entry, run.name, run.start, run.stop, run.step, clock, nullptr, testsupport::kGenerousWaitMs);
        ASSERT_TRUE(cube);
        ASSERT_EQ(cube->getImageCount(), run.planes);
        for (int k = 0; k < run.planes; ++k) {
            double wavelength = 0.0, angle = 0.0;
            ASSERT_EQ(cube->getImageInfoDouble(k, "Wavelength", wavelength), 0);
            ASSERT_EQ(cube->getImageInfoDouble(k, "Angle", angle), 0);
            // The plan, and one step more each side: the grating spreads +-17 nm across the field.
            EXPECT_NEAR(wavelength, run.start - run.step + run.step * k, 1e-6);
            // The label and what the field's centre saw agree to the motor's steps of 0.01 degree
            // (and, swept, to the band's middle taken in angle rather than wavelength).
            EXPECT_NEAR(simulatedimager::gratingWavelength(run.angle(*cube, k)), wavelength, 0.15) << k;
        }
        const PatchFit fit = fitPatches(*cube, detector, simulatedimager::kImagerFocalLengthUm, run.angle);
        ASSERT_TRUE(fit.readable);
        std::cout << "[ MEASURE  ] " << run.name << " cube: " << fit.compared << " patch means, worst "
                  << fit.worstCounts << " counts = " << fit.worstErrors << " standard errors from the scene"
                  << std::endl;
        EXPECT_EQ(fit.compared, run.planes * Scene::patchCount);
        EXPECT_LT(fit.worstErrors, 5.0);
        EXPECT_LT(fit.worstCounts, 2.0);
        keep(cube, run.file);
    }
}

// Each connected system has its own bench: with the achromatic imager (whose stage also
// draws a focus chart) connected beside the imager, each camera shows its own filter's
// wavelength, and the imager's frames never show the other's chart, before or after the
// other is disconnected.
TEST_F(SimulatedSystemsTest, EachConnectedSystemHasItsOwnBench)
{
    openWindow();
    // The achromatic imager as described when this went wrong: with a focus chart.
    QByteArray achromatic = testsupport::readFile(QString(CORVANE_DEVICES_DIR) + "/SimulatedAchromaticImager.xml");
    achromatic.replace("<property name=\"ChromaticFocus\">0.1</property>",
                       "<property name=\"ChromaticFocus\">0.1</property><property name=\"FocusTarget\">1000</property>");
    const QString achromaticPath = folder.filePath("achromatic.xml");
    {
        QFile file(achromaticPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(achromatic);
    }
    const KcComponentId other = connect(achromaticPath);
    ASSERT_FALSE(other.systemName().isEmpty());
    const KcComponentId imager = connect(QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml");
    ASSERT_FALSE(imager.systemName().isEmpty());
    const std::shared_ptr<KcSimulatedBench> otherBench = KuiSystemMgr::instance()->system(other)->simulatedBench();
    const std::shared_ptr<KcSimulatedBench> imagerBench = KuiSystemMgr::instance()->system(imager)->simulatedBench();
    ASSERT_TRUE(otherBench && imagerBench);
    EXPECT_NE(otherBench, imagerBench);
    EXPECT_EQ(otherBench->focusTarget(), 1000.0);
    EXPECT_EQ(imagerBench->focusTarget(), 0.0);
    EXPECT_EQ(imagerBench->chromaticFocusShift(), 0.0);

    QSharedPointer<IKcProxyFilter> imagerFilter, otherFilter;
    KuiSystemMgr::instance()->getProxy<IKcProxyFilter>("TunableFilter", &imagerFilter, nullptr);
    KuiSystemMgr::instance()->getProxy<IKcProxyFilter>("AchromaticFilter", &otherFilter, nullptr);
    ASSERT_TRUE(imagerFilter && otherFilter);
    ASSERT_EQ(imagerFilter->setFiltering(true), 0);
    ASSERT_EQ(imagerFilter->moveToWavelength(500.0), 0);
    ASSERT_EQ(otherFilter->setFiltering(true), 0);
    ASSERT_EQ(otherFilter->moveToWavelength(700.0), 0);
    EXPECT_NEAR(imagerBench->wavelength(), 500.0, 0.1);
    EXPECT_NEAR(otherBench->wavelength(), 700.0, 0.1);

    // The imager's patch 3 at 500 nm against the achromatic camera's at 700 nm; a chart would
    // lift the imager's frame by 500 counts.
    // The mean over a patch of the pixels less the dark level, the fixed pattern and a focus
    // chart of the given level (in focus: floor(A (0.5 + 0.25 (g(x) + g(y)))), g = 1, 0, -1, 0).
    const auto patchMean = [](const KcCube& cube, int patch, double chartLevel) {
        static const double g[4] = {1.0, 0.0, -1.0, 0.0};
        QSize size;
        cube.getImageSize(0, size);
        const QRect r = Scene::patchRect(patch, size).adjusted(4, 4, -4, -4);
        double sum = 0.0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                double pixel = 0.0;
                cube.getPixel(0, x, y, pixel);
                sum += pixel - 100.0 - ((x + 3 * y) % 16) - std::floor(chartLevel * (0.5 + 0.25 * (g[x & 3] + g[y & 3])));
            }
        return sum / (r.width() * r.height());
    };
    const auto expected = [](double exposure, double lambda, int patch) {
        return std::floor(KcSimulatedBench::defaultLightLevel * exposure * 1000.0
                          * testsupport::simulatedSpectrum(Scene::FirstPatch + patch - 1, lambda));
    };
    QSharedPointer<KcProxyCamera> imagerCamera, otherCamera;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("ImagerCamera", &imagerCamera, nullptr);
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("AchromaticCamera", &otherCamera, nullptr);
    ASSERT_TRUE(imagerCamera && otherCamera);
    for (bool otherConnected : {true, false}) {
        SCOPED_TRACE(otherConnected);
        const KcCubeCPtr frame = snapshot("ImagerCamera");
        ASSERT_TRUE(frame);
        double exposure = 0.0;
        ASSERT_EQ(imagerCamera->getExposureTime(exposure), 0);
        double angle = 0.0;
        ASSERT_EQ(imagerFilter->getAngle(angle), 0);
        const PatchFit fit = fitPatches(*frame, QSize(640, 512), simulatedimager::kImagerFocalLengthUm,
                                        [angle](const KcCube&, int) { return angle; }, exposure);
        ASSERT_TRUE(fit.readable);
        EXPECT_LT(fit.worstErrors, 5.0);
        EXPECT_LT(fit.worstCounts, 2.0);
        if (otherConnected) {
            const KcCubeCPtr otherFrame = snapshot("AchromaticCamera");
            ASSERT_TRUE(otherFrame);
            ASSERT_EQ(otherCamera->getExposureTime(exposure), 0);
            // The other's frames carry its chart, in focus at 700 nm.
            EXPECT_NEAR(patchMean(*otherFrame, 3, 1000.0), expected(exposure, otherBench->wavelength(), 3), 2.0);
            EXPECT_GT(patchMean(*otherFrame, 3, 0.0), expected(exposure, otherBench->wavelength(), 3) + 400.0);
            KuiSystemMgr::instance()->removeSystem(other);
        }
    }
}
