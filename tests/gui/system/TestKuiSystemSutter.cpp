// The Sutter controller a system's Sutter light sources share, over the simulated controller
// on the fake FTDI bus.

#include "devices/KcSutterController.h"
#include "drivers/KdClock.h"
#include "gui/system/KuiSystem.h"
#include "description/KcLightSourceConfig.h"

#include "KdFtdiFakeBackend.h"
#include "KdSutterSim.h"

#include <gtest/gtest.h>

namespace {

KcSutterNdSourceConfig sutterSource(const QString& serial, const QString& port)
{
    KcSutterNdSourceConfig config;
    config.sutterSerialNumber = serial;
    config.sutterPort = port;
    return config;
}

class SutterSharingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        first = std::make_shared<KdSutterSim>(0);
        second = std::make_shared<KdSutterSim>(0);
        second->status = "SA-IQ SB-no 2.0"; // shutter B absent
        backend->addDevice("SU1", "Sutter", first);
        backend->addDevice("SU2", "Sutter", second);
    }

    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    std::shared_ptr<KdFtdiFakeBackend> backend = std::make_shared<KdFtdiFakeBackend>();
    std::shared_ptr<KdSutterSim> first;
    std::shared_ptr<KdSutterSim> second;
};

} // namespace

// Two sources on one serial number share the controller, each on its shutter and mode; a
// source naming another controller is refused and leaves the first one in place.
TEST_F(SutterSharingTest, SourcesOfOneSystemShareOneController)
{
    QSharedPointer<KcSutterController> slot;
    int index = 0;
    ASSERT_EQ(KuiSystem::openSutterShutter(sutterSource("SU1", "A"), &slot, 2, &index, backend), 0);
    ASSERT_TRUE(slot);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(slot->getShutterMode(1), 2);
    EXPECT_FALSE(slot->isShutterOpen(1));
    const KcSutterController* opened = slot.data();

    // Any port but "A" (lower case too) is shutter B.
    ASSERT_EQ(KuiSystem::openSutterShutter(sutterSource("SU1", "a"), &slot, 0, &index, backend), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(slot.data(), opened);
    EXPECT_EQ(slot->getShutterMode(2), 0);
    EXPECT_EQ(slot->getShutterMode(1), 2);

    EXPECT_EQ(KuiSystem::openSutterShutter(sutterSource("SU2", "A"), &slot, 2, &index, backend), -2);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(slot.data(), opened);
}

// A controller opened for a source whose shutter is absent goes again; one that no device
// answers is never kept.
TEST_F(SutterSharingTest, FailedSourceLetsItsNewControllerGo)
{
    QSharedPointer<KcSutterController> slot;
    int index = 0;
    EXPECT_EQ(KuiSystem::openSutterShutter(sutterSource("SU2", "B"), &slot, 2, &index, backend), -2);
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(slot);
    EXPECT_EQ(KuiSystem::openSutterShutter(sutterSource("SU9", "A"), &slot, 2, &index, backend), -2);
    EXPECT_FALSE(slot);

    // A reused controller stays when the other source's shutter is refused.
    ASSERT_EQ(KuiSystem::openSutterShutter(sutterSource("SU2", "A"), &slot, 2, &index, backend), 0);
    EXPECT_EQ(KuiSystem::openSutterShutter(sutterSource("SU2", "B"), &slot, 2, &index, backend), -2);
    EXPECT_TRUE(slot);
}
