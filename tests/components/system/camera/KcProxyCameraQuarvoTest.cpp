/*
 * Checks a camera proxy that derives its flat field from a factory file holding a slope and an
 * intercept per pixel, for gain and for offset. The path travels in the camera's context under
 * FlatField, so it must be set before init reads the file. The maps are then computed for the
 * current exposure time and loaded into the camera, whose held copies the tests compare with
 * values worked out by hand. A later exposure change reloads them only while the factory entry is
 * selected.
 */
#include "components/system/CameraProxyFixture.h"
#include "TestSupport.h"
#include "drivers/KdClock.h"
#include "system/camera/KcCameraFlatField.h"
#include "system/camera/KcProxyCameraQuarvo.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int pixels = 32; // the 8 x 4 detector

// A factory file: gain (slope 2, intercept 1), offset (slope -1, intercept 4) for every
// pixel, then the identity bad-pixel map, and `extra` bytes more (negative: fewer).
QString writeFactoryFile(const QTemporaryDir& dir, int extra)
{
    // A full file is 32 x (8 + 8 + 4) = 640 bytes, so an extra of -1 leaves 639.
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // QDataStream writes big-endian, and floats as doubles, unless told otherwise; either default
    // would change the layout.
    out.setByteOrder(QDataStream::LittleEndian);
    out.setFloatingPointPrecision(QDataStream::SinglePrecision);
    for (int i = 0; i < pixels; ++i)
        out << 2.0f << 1.0f;
    for (int i = 0; i < pixels; ++i)
        out << -1.0f << 4.0f;
    for (int i = 0; i < pixels; ++i)
        out << qint32(i);
    if (extra < 0)
        data.chop(-extra);
    else
        data.append(QByteArray(extra, '\0'));
    // The name carries the size change, so cases sharing a directory do not overwrite each other.
    const QString path = dir.filePath(QString("factory%1.bin").arg(extra));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
}

class QuarvoProxyTest : public ::testing::Test
{
protected:
    QuarvoProxyTest() : scope(&clock), camera(QSharedPointer<FlatFieldCamera>::create())
    {
        EXPECT_EQ(camera->setSensorSize(QSize(8, 4)), 0);
        QString serial = "Q-1";
        EXPECT_EQ(camera->initialize(serial), 0);
        EXPECT_EQ(camera->setExposureTime(0.5), 0);
        proxy = std::make_unique<KcProxyCameraQuarvo>(cameraId("Quarvo"), camera);
    }
    int initWith(const QString& path)
    {
        camera->setContextInfo({{"FlatField", path}});
        return proxy->init();
    }
    QString selected()
    {
        QString name;
        proxy->currentFlatField(name);
        return name;
    }

    // The clock comes first because the scope is given its address and must end before it.
    KdVirtualClock clock;
    KdClockScope scope;
    QTemporaryDir dir;
    QSharedPointer<FlatFieldCamera> camera;
    std::unique_ptr<KcProxyCameraQuarvo> proxy;
};

TEST_F(QuarvoProxyTest, WithoutAFactoryFileItIsAPlainCameraProxy)
{
    ASSERT_EQ(proxy->init(), 0);
    EXPECT_EQ(proxy->flatField("Factory"), nullptr);
    EXPECT_EQ(selected(), "None");
}

TEST_F(QuarvoProxyTest, AcceptsFilesOfTheDetectorSizeOnly)
{
    struct SizeCase
    {
        int extra;
        int result;
    };
    // Bytes past the 640 are tolerated, while a single missing one refuses the file.
    for (const SizeCase& c : {SizeCase{0, 0}, SizeCase{19, 0}, SizeCase{-1, -1}}) {
        SCOPED_TRACE(c.extra);
        testsupport::LogCapture log;
        // A new proxy each time, so a Factory entry from an earlier size cannot satisfy the check.
        auto fresh = std::make_unique<KcProxyCameraQuarvo>(cameraId("Quarvo"), camera);
        camera->setContextInfo({{"FlatField", writeFactoryFile(dir, c.extra)}});
        EXPECT_EQ(fresh->init(), c.result);
        EXPECT_EQ(fresh->flatField("Factory") != nullptr, c.result == 0);
    }
}

TEST_F(QuarvoProxyTest, FactoryMapsFollowTheExposureTime)
{
    ASSERT_EQ(initWith(writeFactoryFile(dir, 0)), 0);
    EXPECT_EQ(selected(), "Factory");
    // 0.5 s: gain 2 x 0.5 + 1, offset -0.5 + 4.
    EXPECT_EQ(camera->heldGain, QVector<float>(pixels, 2.0f));
    EXPECT_EQ(camera->heldOffset, QVector<float>(pixels, 3.5f));
    EXPECT_TRUE(camera->active);

    // Active: the new maps reach the camera before the change returns.
    ASSERT_EQ(proxy->execute(KcOperation("Exposure Time", 0.25), true), 0);
    EXPECT_EQ(camera->heldGain, QVector<float>(pixels, 1.5f));
    EXPECT_EQ(camera->heldOffset, QVector<float>(pixels, 3.75f));

    // Not active: nothing is sent until "Factory" is selected again.
    ASSERT_EQ(proxy->setFlatField("None"), 0);
    const int loads = camera->mapLoads;
    ASSERT_EQ(proxy->setExposureTime(1.0), 0);
    EXPECT_EQ(camera->mapLoads, loads);
    ASSERT_EQ(proxy->setFlatField("Factory"), 0);
    // At 1.0 s the gain is 2 x 1 + 1 and the offset -1 + 4: selecting uses the exposure set
    // meanwhile.
    EXPECT_EQ(camera->heldGain, QVector<float>(pixels, 3.0f));
    EXPECT_EQ(camera->heldOffset, QVector<float>(pixels, 3.0f));
    EXPECT_EQ(camera->heldBadPixels.size(), pixels);

    // A refused exposure leaves the factory maps as they are.
    EXPECT_EQ(proxy->setExposureTime(-1.0), -1);
    // An exposure of -1 put through the gain line would have given 2 x -1 + 1 = -1.
    EXPECT_EQ(camera->heldGain, QVector<float>(pixels, 3.0f));
}

} // namespace
