// The loader of the imager with power meter: its codes and texts, and the shipped simulated
// system, whose imager hands out the camera, the pair's filter and the pair's meter.

#include "SystemFixture.h"
#include "TestSupport.h"
#include "description/KcDataConverter.h"
#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"

#include "gui/system/KuiSystem.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/camera/KcProxyCamera.h"
#include "system/filter/KcProxyFilter.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/imager/KcProxyImagerMhrc.h"

#include <QAction>
#include <QMenu>

namespace {

// One virtual meter element, used loose beside the camera in one case and as the only content of a
// pair in another.
const QString mhrcLoadPowerMeter = "<Component Type=\"Power Meter\" Id=\"PM\" Kind=\"Virtual\"/>";

// Nothing checks what is put inside, so a case can describe a pair that lacks its filter.
QString mhrcLoadPair(const QString& inside)
{
    return "<Component Type=\"Filter - Power Meter\" Id=\"FP\">" + inside + "</Component>";
}

// The Id "MI" has to match the id given to buildComponent and the name looked up afterwards.
QString mhrcLoadImager(const QString& inside)
{
    return "<Component Type=\"Imager - Power Meter\" Id=\"MI\">" + inside + "</Component>";
}

} // namespace

TEST_F(SystemTest, ImagerPowerMeterLoaderGivesItsCodesAndTexts)
{
    // The clock is declared before the scope that gets its address, so it is destroyed after it.
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    const QString cameraPart = camera("Cam", "VC-0101");
    struct Case
    {
        const char* name;
        QString parts;
        int result;
        QString message;
    };
    // The camera is in every case, so each refusal comes from what stands beside it. One part
    // alone gives -4; the other two cases have two parts, get past that count and end in -5. The
    // last one expects the text about the pair, not the one about the whole imager.
    const QList<Case> cases{
        {"one part", cameraPart, -4,
         "Cannot create system: need at least 2 components, a filter with its power meter and a camera, for an MHRC"},
        {"a camera and a meter without a pair", cameraPart + mhrcLoadPowerMeter, -5,
         "Cannot create system: need at least a filter, a camera and a power meter for a MHRC imager"},
        {"a pair without its filter", cameraPart + mhrcLoadPair(mhrcLoadPowerMeter), -5,
         "Cannot create system: need a filter and a power meter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bench is one shared instance, so it is reset before each case to keep the previous
        // one from influencing it.
        KcSimulatedBench::instance().reset();
        KuiSystem system(parsedElements(mhrcLoadImager(c.parts)));
        QString message;
        EXPECT_EQ(system.buildComponent(KcComponentId("", "MI", "MI", ComponentImagerPowerMeter, ""), nullptr,
                                        &message, nullptr),
                  c.result);
        EXPECT_EQ(message, c.message);
        // A refused build must leave no imager to be found under its name. Only a nonzero code is
        // asked for, not a particular one.
        QSharedPointer<KcProxyImagerMhrc> imager;
        testsupport::LogCapture log;
        EXPECT_NE(system.getProxy<KcProxyImagerMhrc>("MI", &imager, nullptr), 0);
    }
    KcSimulatedBench::instance().reset();
}

TEST_F(SystemTest, ShippedImagerWithPowerMeterConnectsWithItsParts)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    const QList<KcComponentId> systems =
        KcDataConverter::listSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedImagerPowerMeter.xml");
    // Checked with ASSERT because first() on an empty list is undefined.
    ASSERT_EQ(systems.size(), 1);
    // The text starts as "stale" so that the empty message expected below proves that a successful
    // addSystem clears it.
    QString message = "stale";
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(systems.first(), nullptr, &message), 0) << message.toStdString();
    EXPECT_EQ(message, "");
    const QSharedPointer<KuiSystem> system = KuiSystemMgr::instance()->system(systems.first());
    ASSERT_TRUE(system);
    QSharedPointer<KcProxyImagerMhrc> imager;
    ASSERT_EQ(system->getProxy<KcProxyImagerMhrc>("PowerMeterImager", &imager, nullptr), 0);
    QSharedPointer<KcProxyCamera> camera;
    ASSERT_EQ(system->getProxy<KcProxyCamera>("PMImagerCamera", &camera, nullptr), 0);
    QSharedPointer<KcProxyFilterPowerMeter> pair;
    ASSERT_EQ(system->getProxy<KcProxyFilterPowerMeter>("FilterPowerMeter", &pair, nullptr), 0);
    // These compare shared pointers, so the imager must hand out the very objects the system holds
    // under their own names, not equal copies.
    EXPECT_EQ(imager->camera(), camera);
    EXPECT_EQ(imager->filterWithPowerMeter(), pair);
    EXPECT_EQ(imager->filter(), pair->filter());
    // Without this check the next comparison would also pass with two null pointers, and getPower
    // would be called on null.
    ASSERT_TRUE(imager->powerMeter());
    EXPECT_EQ(imager->powerMeter(), pair->powerMeter());
    // The simulated meter answers.
    double power = 0.0;
    EXPECT_EQ(imager->powerMeter()->getPower(550.0, power), 0);
    EXPECT_GT(power, 0.0);
    // The filter drives the system's bench, so the camera sees the wavelength it passes (the
    // motor on its step of 0.01 degree).
    ASSERT_EQ(imager->filter()->setFiltering(true), 0);
    ASSERT_EQ(imager->filter()->moveToWavelength(610.0), 0);
    EXPECT_NEAR(system->simulatedBench()->wavelength(), 610.0, 0.1);

    QList<QAction*> actions;
    imager->menus(actions);
    ASSERT_EQ(actions.size(), 1);
    QStringList texts;
    for (QAction* action : actions.first()->menu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, QStringList({"Hyperspectral acquisition", "Fast Hyperspectral acquisition"}));
    // The menu is deleted only after its texts were copied, and before the system is removed.
    delete actions.first()->menu();
    KuiSystemMgr::instance()->removeSystem(systems.first());
    KcSimulatedBench::instance().reset();
}
