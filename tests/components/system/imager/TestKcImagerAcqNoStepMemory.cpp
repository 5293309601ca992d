// The fast acquisition's planes' memory: every plane made and in memory before the frames
// stream in, however many the kept blocks' limit holds, and a cube the memory cannot hold
// refused before any device call. A camera of 1024 x 1024 pixels gives frames of 2 MiB, the
// smallest size kept blocks serve; the limit holds one, so that a cube of three planes (and the
// camera's frame path) is beyond it while the test takes a few MiB.

#include "ImagerAcqRig.h"
#include "data/KPixelBuffer.h"
#include "devices/camera/KcFrameBufferPool.h"
#include "system/imager/KcImagerAcqNoStep.h"
#include "util/KSystemMemory.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr int kNoStepMemorySide = 1024;
constexpr int kNoStepMemoryPixels = kNoStepMemorySide * kNoStepMemorySide;
constexpr qint64 kNoStepMemoryFrameBytes = qint64(kNoStepMemoryPixels) * qint64(sizeof(KCamData));
// A frame's kept block as the kept blocks count it: header, pixels on a huge-page boundary,
// the heap's own few bytes.
constexpr size_t kNoStepMemoryBlock =
    KPixelBuffer::pixelOffset<KCamData>() + size_t(kNoStepMemoryFrameBytes) + KPixelBuffer::kHugePage + 4096;

class ImagerAcqNoStepMemoryTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    ImagerAcqNoStepMemoryTest() : scope(&clock), limitBefore(KPixelBuffer::setKeptBlockLimit(0))
    {
        KPixelBuffer::setKeptBlockLimit(kNoStepMemoryBlock);
        // The rig's camera replaced by a larger one.
        camera = QSharedPointer<imageracqrig::Camera>::create();
        camera->setSensorSize(QSize(kNoStepMemorySide, kNoStepMemorySide));
        QString serial = "VC-2";
        camera->initialize(serial);
        cameraProxy = QSharedPointer<KcProxyCamera>::create(cameraId("ImagerCam"), camera);
        cameraProxy->init();
        imager = QSharedPointer<KcProxyImager>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Imager", ComponentImager, ""), filter, cameraProxy);
        EXPECT_EQ(filter->setFilteringMode("G500"), 0);
        EXPECT_EQ(cameraProxy->setExposureTime(0.1), 0);
        filter->clearMoves();
        QObject::connect(camera.data(), &KcCamera::sigInternalImg, &context,
                         [this](KError, QVector<KCamData>, QSize) { ++frames; }, Qt::DirectConnection);
    }
    ~ImagerAcqNoStepMemoryTest() override
    {
        KPixelBuffer::setKeptBlockLimit(0);
        KPixelBuffer::setKeptBlockLimit(limitBefore);
    }

    imageracqrig::PacedClock clock;
    KdClockScope scope;
    size_t limitBefore;
    std::atomic<int> frames{0};
};

// Three planes and the frame path's buffers: seven blocks where the limit holds one, all made
// and every page in memory when the filter first moves (the first device command), before any
// frame; the run's planes are those blocks, and once it has ended what it left beyond the
// limit has gone back.
TEST_F(ImagerAcqNoStepMemoryTest, EveryPlaneIsInMemoryBeforeAnyDeviceMoves)
{
    KSystemMemory::AvailableOverride memory(3 * kNoStepMemoryFrameBytes); // just holds the cube
    std::atomic<int> ready{-1};
    std::atomic<int> resident{-1};
    std::atomic<int> framesBefore{-1};
    filter->onMove = [&](int call) {
        if (call != 1)
            return;
        int inMemory = 0;
        ready = KPixelBuffer::keptPlanes<KCamData>(kNoStepMemoryPixels, &inMemory);
        resident = inMemory;
        framesBefore = frames.load();
    };
    KcImagerAcqNoStep acq(imager);
    acq.setAcquisitionPoints(KcImagerAcq::makePlan(520.0, 540.0, 10.0, 0.1), 10.0);
    ASSERT_TRUE(run(acq));
    filter->onMove = nullptr;
    EXPECT_EQ(acq.execState(), KExecState::Done) << acq.message().toStdString();
    EXPECT_EQ(framesBefore, 0);
    EXPECT_GE(ready, 3 + KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares);
    EXPECT_EQ(resident, ready.load());
    ASSERT_EQ(record.cubes.size(), 1);
    EXPECT_EQ(record.cubes.first()->getImageCount(), 3);
    QSize size;
    EXPECT_EQ(record.cubes.first()->getImageSize(2, size), 0);
    EXPECT_EQ(size, QSize(kNoStepMemorySide, kNoStepMemorySide));
    EXPECT_LE(KPixelBuffer::keptBytes(), kNoStepMemoryBlock);
}

// The cube against the memory available, the system's and the kept blocks' (this process's
// own, which serve the planes): a cube beyond it is refused before any device call, with both
// sizes; one within it, or where the system does not tell, is taken.
TEST_F(ImagerAcqNoStepMemoryTest, ACubeBeyondTheAvailableMemoryIsRefusedBeforeAnyDeviceCall)
{
    const qint64 mib = qint64(1) << 20;
    const struct {
        const char* what;
        qint64 available;
        bool keptPlane; // a freed plane's block kept beforehand
        const char* refusal;
    } cases[] = {
        {"beyond", 5 * mib, false, "Not enough memory for the acquisition: the cube needs 6.0 MiB, 5.0 MiB are available."},
        {"within with the kept block", 5 * mib, true, nullptr},
        {"not told", -1, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        filter->clearMoves();
        frames = 0;
        KPixelBuffer::setKeptBlockLimit(0);
        KPixelBuffer::setKeptBlockLimit(kNoStepMemoryBlock);
        if (c.keptPlane) {
            KcImageT<quint16> plane(uninitialisedPixels<quint16>(kNoStepMemoryPixels),
                                    KcImageInfo(QSize(kNoStepMemorySide, kNoStepMemorySide), {}));
        }
        const int exposures = camera->exposuresSet().size();
        const int points = filter->trajectoryPoints().size();
        KSystemMemory::AvailableOverride memory(c.available);
        KcImagerAcqNoStep acq(imager);
        acq.setAcquisitionPoints(KcImagerAcq::makePlan(520.0, 540.0, 10.0, 0.1), 10.0);
        ASSERT_TRUE(run(acq));
        if (c.refusal) {
            EXPECT_EQ(record.events.join(" / ").toStdString(),
                      std::string("inUse ImagerCam 1 / inUse ImagerCam 0 / finished 4 ") + c.refusal);
            EXPECT_EQ(filter->moves.load(), 0);
            EXPECT_EQ(filter->trajectoryPoints().size(), points);
            EXPECT_EQ(camera->exposuresSet().size(), exposures);
            EXPECT_EQ(frames.load(), 0);
            EXPECT_EQ(KPixelBuffer::keptPlanes<KCamData>(kNoStepMemoryPixels), 0) << "nothing made";
        } else {
            EXPECT_EQ(acq.execState(), KExecState::Done) << acq.message().toStdString();
            ASSERT_EQ(record.cubes.size(), 1);
            EXPECT_EQ(record.cubes.first()->getImageCount(), 3);
        }
    }
}

} // namespace
