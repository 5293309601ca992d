#include "TestSupport.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "drivers/KdClock.h"
#include "gui/data-viewer/KuiImageFeeder.h"
#include "gui/data-viewer/KuiSourceCamera.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KQueuedCall.h"
#include "data/KMetaTypes.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

namespace {

QVector<KCamData> frame(int width, int height, KCamData first)
{
    QVector<KCamData> pixels(width * height, KCamData(7));
    pixels[0] = first;
    return pixels;
}

KCamData firstPixel(const KcImageCPtr& image)
{
    auto typed = image.dynamicCast<const KcImageT<quint16>>();
    return typed && !typed->getData().isEmpty() ? typed->getData().first() : KCamData(0);
}

// A proxy over a simulated camera that is never started: the test sends its frames by hand.
struct HandFedCamera
{
    QSharedPointer<KcSimulatedCamera> camera = QSharedPointer<KcSimulatedCamera>::create();
    QSharedPointer<KcProxyCamera> proxy = QSharedPointer<KcProxyCamera>::create(
        KcComponentId("/tmp/bench.xml", "Bench", "Cam", ComponentCamera, ""), camera);
};

// A camera source fed by hand, without a proxy: the handshake alone.
TEST(KuiSourceCamera, GivesOnlyTheLatestFrameAfterARequest)
{
    registerCorvaneMetaTypes();
    KuiSourceCamera source(nullptr);
    KcImageCPtr image;
    source.getImage(image);
    EXPECT_FALSE(image) << "nothing before the first good frame";

    // Frames while nothing is asked for replace each other and are not given.
    source.setImage(0, frame(4, 3, 1), QSize(4, 3));
    source.setImage(0, frame(4, 3, 2), QSize(4, 3));
    EXPECT_FALSE(source.hasNewImage());

    // After a request the frame held is not given; the next good one is.
    source.setImageIndex(0);
    EXPECT_FALSE(source.hasNewImage());
    source.setImage(-5, QVector<KCamData>(), QSize(-1, -1)); // an error frame changes nothing
    source.setImage(0, frame(4, 3, 9), QSize(3, 3));         // pixels that do not fit: dropped
    EXPECT_FALSE(source.hasNewImage());
    source.setImage(0, frame(2, 2, 3), QSize(2, 2));
    source.setImage(0, frame(2, 2, 4), QSize(2, 2));
    ASSERT_TRUE(source.hasNewImage());
    source.clearRequest();
    EXPECT_FALSE(source.hasNewImage());
    source.getImage(image);
    ASSERT_TRUE(image);
    EXPECT_EQ(firstPixel(image), 4) << "the latest frame wins";
    EXPECT_EQ(image->getSize(), QSize(2, 2));
    EXPECT_EQ(image->getDataType(), 0);

    // Two takes without a new frame: two images over the same pixels.
    KcImageCPtr again;
    source.getImage(again);
    ASSERT_TRUE(again);
    EXPECT_NE(again.data(), image.data());
    EXPECT_EQ(again.staticCast<const KcImageT<quint16>>()->getData().constData(),
              image.staticCast<const KcImageT<quint16>>()->getData().constData());
}

TEST(KuiSourceCamera, ContextKeysTakeTheCameraPrefixOnceAndExposureFollows)
{
    KuiSourceCamera source(nullptr);
    source.slotContextInfoUpdateKey("Temperature", -20.0);
    source.slotContextInfoUpdateKey("Camera/Gain", 3);
    source.slotContextInfoUpdateKey("XAxis/Name", "Index");
    source.slotContextInfoRemoveKey("XAxis/Name");
    const QMap<QString, QVariant> info = source.infoMap();
    EXPECT_EQ(info.value("Camera/Temperature"), QVariant(-20.0));
    EXPECT_EQ(info.value("Camera/Gain"), QVariant(3));
    EXPECT_FALSE(info.contains("Camera/Camera/Gain"));
    EXPECT_FALSE(info.contains("Camera/XAxis/Name"));
    EXPECT_EQ(info.value("Cube/AcqMode"), QVariant("Camera Preview"));
    EXPECT_EQ(info.value("Cube/Type"), QVariant("INT-16"));

    source.updateState("Exposure Time", 0.25);
    source.setImage(0, frame(2, 1, 5), QSize(2, 1));
    KcImageCPtr image;
    source.getImage(image);
    ASSERT_TRUE(image);
    double exposure = 0.0;
    EXPECT_EQ(image->getImageInfo().getDouble("TimeExposure", exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 0.25);
    EXPECT_EQ(image->getInfoMap().value("Camera/Temperature"), QVariant(-20.0));
}

// While the source's thread does not get to its frames, only a bounded number wait for it;
// the camera's further frames are dropped instead of filling memory.
TEST(KuiSourceCamera, FramesWaitingForTheSourceThreadAreBounded)
{
    registerCorvaneMetaTypes();
    HandFedCamera rig;
    KuiSourceCamera source(rig.proxy);
    source.setImageIndex(0);
    for (int i = 0; i < 10; ++i)
        emit rig.proxy->sigImage(0, frame(4, 3, KCamData(i)), QSize(4, 3));
    EXPECT_FALSE(source.hasNewImage()) << "frames reach the source in its own thread";
    QCoreApplication::processEvents();
    ASSERT_TRUE(source.hasNewImage());
    KcImageCPtr image;
    source.getImage(image);
    EXPECT_EQ(firstPixel(image), KuiSourceCamera::kMaxWaitingFrames - 1);

    // Once caught up, frames flow again.
    emit rig.proxy->sigImage(0, frame(4, 3, 42), QSize(4, 3));
    QCoreApplication::processEvents();
    source.getImage(image);
    EXPECT_EQ(firstPixel(image), 42);
}

// A frame the memory cannot queue for the source's thread is dropped like one that finds the
// source behind, without disturbing the camera's frame path: counted as waiting, a few such
// frames would close the gate for good. Once the memory is back, frames come through again.
TEST(KuiSourceCamera, FramesTheMemoryCannotQueueAreDroppedAndTheNextOnesComeThrough)
{
    registerCorvaneMetaTypes();
    HandFedCamera rig;
    KuiSourceCamera source(rig.proxy);
    source.setImageIndex(0);
    {
        KQueuedCall::Refused noMemory([&source](const QObject* context) { return context == &source; });
        for (int i = 0; i < 2 * KuiSourceCamera::kMaxWaitingFrames; ++i)
            EXPECT_NO_THROW(emit rig.proxy->sigImage(0, frame(4, 3, KCamData(i)), QSize(4, 3)));
        EXPECT_EQ(noMemory.count(), 2 * KuiSourceCamera::kMaxWaitingFrames);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(source.hasNewImage());

    emit rig.proxy->sigImage(0, frame(4, 3, 42), QSize(4, 3));
    QCoreApplication::processEvents();
    ASSERT_TRUE(source.hasNewImage());
    KcImageCPtr image;
    source.getImage(image);
    EXPECT_EQ(firstPixel(image), 42);
}

// A refresh renders the held image again without answering the window's request: the next
// frame is still given. (A window that asked for a frame just before a refresh would
// otherwise wait for ever.)
TEST(KuiSourceCamera, RefreshLeavesThePendingRequestPending)
{
    registerCorvaneMetaTypes();
    KuiImageFeeder feeder{QSharedPointer<KcProxyCamera>()}; // its timers run in this thread
    auto* source = static_cast<KuiSourceCamera*>(feeder.source());
    QSignalSpy images(&feeder, &KuiImageFeeder::sigImage);
    feeder.setImageIndex(0);
    feeder.refresh();
    ASSERT_TRUE(testsupport::waitUntil([&] { return images.count() == 1; }, testsupport::kGenerousWaitMs));
    EXPECT_FALSE(images.at(0).at(0).value<KcImageCPtr>()) << "no frame yet";

    source->setImage(0, frame(2, 2, 11), QSize(2, 2));
    ASSERT_TRUE(testsupport::waitUntil([&] { return images.count() == 2; }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(firstPixel(images.at(1).at(0).value<KcImageCPtr>()), 11);
}

// A camera feeder over a simulated camera: the source runs in its own thread and takes in the
// proxy's frames there; the images carry the camera's metadata.
TEST(KuiSourceCamera, FeederTakesTheProxyFramesInItsSourceThread)
{
    registerCorvaneMetaTypes();
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    auto camera = QSharedPointer<KcSimulatedCamera>::create();
    ASSERT_EQ(camera->setSensorSize(QSize(16, 8)), 0);
    QString serial = "VC-5";
    ASSERT_EQ(camera->initialize(serial), 0);
    auto proxy = QSharedPointer<KcProxyCamera>::create(
        KcComponentId("/tmp/bench.xml", "Bench", "Cam", ComponentCamera, ""), camera);
    ASSERT_EQ(proxy->init(), 0);
    ASSERT_EQ(proxy->setExposureTime(0.02), 0);

    auto feeder = std::make_unique<KuiImageFeeder>(proxy);
    KuiImageSource* source = feeder->source();
    ASSERT_NE(source->thread(), QThread::currentThread());
    EXPECT_EQ(source->thread()->objectName(), "KuiImageSource");

    // The feeder's own poll renders the frame once the source holds it; waiting for the
    // source's flag instead would race that poll, which takes the flag down.
    QSignalSpy images(feeder.get(), &KuiImageFeeder::sigImage);
    feeder->setImageIndex(0);
    ASSERT_EQ(proxy->snapShot(), 0);
    int shown = -1;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (int i = 0; i < images.count() && shown < 0; ++i)
                if (images.at(i).at(0).value<KcImageCPtr>())
                    shown = i;
            return shown >= 0;
        },
        testsupport::kGenerousWaitMs));
    const KcImageCPtr image = images.at(shown).at(0).value<KcImageCPtr>();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getSize(), QSize(16, 8));
    EXPECT_EQ(image->getName(), "Cam");
    EXPECT_EQ(image->getInfoMap().value("Camera/Name"), QVariant("Cam"));
    EXPECT_EQ(image->getInfoMap().value("Camera/SN"), QVariant("VC-5"));
    double exposure = 0.0;
    EXPECT_EQ(image->getImageInfo().getDouble("TimeExposure", exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 0.02);
    EXPECT_EQ(images.at(shown).at(1).value<QImage>().size(), QSize(16, 8));

    // Deleting the feeder stops the source thread first; frames sent afterwards go nowhere.
    QPointer<QThread> sourceThread(source->thread());
    feeder.reset();
    EXPECT_TRUE(!sourceThread || sourceThread->isFinished());
    EXPECT_EQ(proxy->snapShot(), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        bool busy = true;
        return proxy->isBusy(busy) == 0 && !busy;
    }));
}

} // namespace
