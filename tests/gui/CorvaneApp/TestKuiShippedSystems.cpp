// The shipped simulated systems that carry a camera axis and a Raman filter, connected through
// the System menu as a lab user does: what the explorer and the camera window show.

#include "ShippedSystemFixture.h"

#include "data/KcCube.h"
#include "devices/camera/KcCamera.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "gui/system/KuiSystem.h"
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/KuiSystemWidget.h"
#include "system/KcProxyFilterRaman.h"
#include "system/KcProxyIlluminationSelector.h"
#include "system/KcProxyObjective.h"

#include <QDockWidget>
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
        EXPECT_TRUE(testsupport::waitUntil([&] { return window->getState() == KuiMdiChildCamera::Idle; }, 5000));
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
