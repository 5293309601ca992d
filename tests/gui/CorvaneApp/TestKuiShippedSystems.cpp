// The shipped simulated systems connected through the System menu as a lab user does: what
// the explorer and the devices show.

#include "ShippedSystemFixture.h"

#include "devices/camera/KcCamera.h"
#include "gui/system/KuiSystem.h"
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/KuiSystemWidget.h"
#include "system/KcProxyObjective.h"

#include <QDockWidget>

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
