// The planes' memory of every acquisition that streams the camera's video into a cube: every
// plane made and in memory before the frames stream in, however many the kept blocks' limit
// holds, and a cube the memory cannot hold refused before any device call. A camera of
// 1024 x 1024 pixels gives frames of 2 MiB, the smallest size kept blocks serve; the limit
// holds one, so that a cube of three planes (and the camera's frame path) is beyond it while
// the test takes a few MiB. Memory running out while the frames stream ends the run in error
// with the frames before kept.

#include "components/system/ConstantPowerMeter.h"
#include "components/system/imager/ImagerAcqRig.h"
#include "PlayedMachine.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "devices/KcPowerMeter.h"
#include "devices/camera/KcFrameBufferPool.h"
#include "system/acquisition/camera/KcCameraAcq.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/imager/KcImagerAcqMhrcNoStep.h"
#include "system/imager/KcImagerAcqNoStep.h"
#include "system/imager/KcProxyImagerMhrc.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "util/KSystemMemory.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

constexpr int kStreamedMemorySide = 1024;
constexpr int kStreamedMemoryPixels = kStreamedMemorySide * kStreamedMemorySide;
constexpr qint64 kStreamedMemoryFrameBytes = qint64(kStreamedMemoryPixels) * qint64(sizeof(KCamData));
// A frame's kept block as the kept blocks count it: header, pixels on a huge-page boundary,
// the heap's own few bytes.
constexpr size_t kStreamedMemoryBlock =
    KPixelBuffer::pixelOffset<KCamData>() + size_t(kStreamedMemoryFrameBytes) + KPixelBuffer::kHugePage + 4096;

// The rig's camera, telling when its video is launched.
class StreamedMemoryCamera : public imageracqrig::Camera
{
public:
    KError launchVideo() override
    {
        ++launches;
        if (onLaunch)
            onLaunch();
        return imageracqrig::Camera::launchVideo();
    }
    std::function<void()> onLaunch;
    std::atomic<int> launches{0};
};

class StreamedPlanesMemoryTest;

// An acquisition kind that streams the video into a cube of at most three planes of the
// camera's size, and at least leastPlanes (a record by duration takes the frames that come in
// its time, which the video's pace on the shared virtual clock leaves open by one).
struct StreamedMemoryKind
{
    const char* name;
    std::function<std::unique_ptr<KcSystemAcq>(StreamedPlanesMemoryTest&)> make;
    int leastPlanes;
};

class StreamedPlanesMemoryTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    StreamedPlanesMemoryTest()
        : scope(&clock), limitBefore(KPixelBuffer::setKeptBlockLimit(0)), meters(filter), meter(meters.meter)
    {
        KPixelBuffer::setKeptBlockLimit(kStreamedMemoryBlock);
        EXPECT_EQ(filter->setFilteringMode("G500"), 0);
        newCamera();
    }
    ~StreamedPlanesMemoryTest() override
    {
        filter->onMove = nullptr;
        streamCamera->onLaunch = nullptr;
        KPixelBuffer::setKeptBlockLimit(0);
        KPixelBuffer::setKeptBlockLimit(limitBefore);
    }

    // The rig's camera replaced by a new, larger one, and the imagers on it. Each run has a
    // camera of its own: the frame path of a camera that has run makes its spare buffers in
    // the background, from the kept blocks too, while the next run's planes are counted.
    void newCamera()
    {
        // The camera that has run goes first, with its frame path: a spare its helper is still
        // making goes to the kept blocks when made, and would be counted as the next run's
        // memory if it came after the test has emptied them.
        QWeakPointer<imageracqrig::Camera> previous = camera;
        mhrc.reset();
        imager.reset();
        cameraProxy.reset();
        camera.reset();
        streamCamera.reset();
        EXPECT_TRUE(testsupport::waitUntil([&] { return previous.isNull(); }, testsupport::kGenerousWaitMs));
        EXPECT_TRUE(KcFrameBufferPool::waitForSpares(testsupport::kGenerousWaitMs));
        streamCamera = QSharedPointer<StreamedMemoryCamera>::create();
        camera = streamCamera;
        camera->setSensorSize(QSize(kStreamedMemorySide, kStreamedMemorySide));
        QString serial = "VC-2";
        camera->initialize(serial);
        cameraProxy = QSharedPointer<KcProxyCamera>::create(cameraId("ImagerCam"), camera);
        cameraProxy->init();
        imager = QSharedPointer<KcProxyImager>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Imager", ComponentImager, ""), filter, cameraProxy);
        mhrc = QSharedPointer<KcProxyImagerMhrc>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "MhrcImager", ComponentImagerPowerMeter, ""), meters.pair,
            cameraProxy);
        EXPECT_EQ(cameraProxy->setExposureTime(0.1), 0);
        filter->clearMoves();
        frames = 0;
        delivered = 0;
        failed = 0;
        QObject::connect(camera.data(), &KcCamera::sigInternalImg, &context,
                         [this](KError, QVector<KCamData>, QSize) { ++frames; }, Qt::DirectConnection);
        QObject::connect(camera.data(), &KcCamera::sigImage, &context,
                         [this](KError code, QVector<KCamData>, QSize) { ++(code == 0 ? delivered : failed); },
                         Qt::DirectConnection);
    }

    // Starts the acquisition as a creator does and waits for its end.
    bool runStreamed(KcSystemAcq& acq)
    {
        record.attach(&acq, &context);
        QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
        return testsupport::waitUntil([this] { return record.finished > 0; }, testsupport::kGenerousWaitMs);
    }

    // The fast sweeps of both imager kinds over three wavelengths, and the video record of
    // three images, by count and by duration (0.2 s at the camera's 10 frames a second).
    static QList<StreamedMemoryKind> kinds()
    {
        return {
            {"fast acquisition",
             [](StreamedPlanesMemoryTest& t) -> std::unique_ptr<KcSystemAcq> {
                 auto acq = std::make_unique<KcImagerAcqNoStep>(t.imager);
                 acq->setAcquisitionPoints(KcImagerAcq::makePlan(520.0, 540.0, 10.0, 0.1), 10.0);
                 return acq;
             },
             3},
            {"fast acquisition with power meter",
             [](StreamedPlanesMemoryTest& t) -> std::unique_ptr<KcSystemAcq> {
                 auto acq = std::make_unique<KcImagerAcqMhrcNoStep>(t.mhrc);
                 acq->setAcquisitionPoints(KcImagerAcq::makePlan(520.0, 540.0, 10.0, 0.1), 10.0);
                 return acq;
             },
             3},
            {"video record by count",
             [](StreamedPlanesMemoryTest& t) -> std::unique_ptr<KcSystemAcq> {
                 auto acq = std::make_unique<KcCameraAcq>(t.cameraProxy);
                 acq->setImageCount(3);
                 return acq;
             },
             3},
            {"video record by duration",
             [](StreamedPlanesMemoryTest& t) -> std::unique_ptr<KcSystemAcq> {
                 auto acq = std::make_unique<KcCameraAcq>(t.cameraProxy);
                 acq->setDuration(0.2);
                 return acq;
             },
             1},
        };
    }

    imageracqrig::PacedClock clock;
    KdClockScope scope;
    size_t limitBefore;
    // Frames the camera made, and those its frame path delivered and failed.
    std::atomic<int> frames{0};
    std::atomic<int> delivered{0};
    std::atomic<int> failed{0};
    QSharedPointer<StreamedMemoryCamera> streamCamera;
    testsupport::ConstantMeterPair meters;
    testsupport::ConstantPowerMeter* meter; // owned by the meters' device
    QSharedPointer<KcProxyImagerMhrc> mhrc;
};

// Three planes and the frame path's buffers: seven blocks where the limit holds one, all made
// and every page in memory at the first device command that starts the stream (the filter's
// first move, or the video's launch for a record), before any frame; the run's planes are
// those blocks, and once it has ended what it left beyond the limit has gone back.
TEST_F(StreamedPlanesMemoryTest, EveryPlaneIsInMemoryBeforeTheStreamStarts)
{
    // Just holds the cube with its planes' records, the camera's frames in flight and the
    // margin left free beside them.
    KSystemMemory::AvailableOverride memory((3 + KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares)
                                                * kStreamedMemoryFrameBytes
                                            + 3 * KcProcessor::kPlaneRecordBytes + KMemoryBudget::kLeastMargin);
    for (const StreamedMemoryKind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        record = imageracqrig::Record();
        newCamera();
        std::atomic<bool> seen{false};
        std::atomic<int> ready{-1};
        std::atomic<int> resident{-1};
        std::atomic<int> framesBefore{-1};
        auto look = [&] {
            if (seen.exchange(true))
                return;
            int inMemory = 0;
            ready = KPixelBuffer::keptPlanes<KCamData>(kStreamedMemoryPixels, &inMemory);
            resident = inMemory;
            framesBefore = frames.load();
        };
        filter->onMove = [&](int) { look(); };
        streamCamera->onLaunch = look;
        {
            std::unique_ptr<KcSystemAcq> acq = kind.make(*this);
            ASSERT_TRUE(runStreamed(*acq));
            filter->onMove = nullptr;
            streamCamera->onLaunch = nullptr;
            EXPECT_EQ(acq->execState(), KExecState::Done) << acq->message().toStdString();
        }
        EXPECT_TRUE(seen.load());
        EXPECT_EQ(framesBefore, 0);
        EXPECT_GE(ready, 3 + KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares);
        EXPECT_EQ(resident, ready.load());
        ASSERT_EQ(record.cubes.size(), 1);
        const int planes = record.cubes.first()->getImageCount();
        EXPECT_GE(planes, kind.leastPlanes);
        EXPECT_LE(planes, 3);
        QSize size;
        EXPECT_EQ(record.cubes.first()->getImageSize(planes - 1, size), 0);
        EXPECT_EQ(size, QSize(kStreamedMemorySide, kStreamedMemorySide));
        EXPECT_LE(KPixelBuffer::keptBytes(), kStreamedMemoryBlock);
    }
}

// The cube against the memory available, the system's and the kept blocks' (this process's
// own, which serve the planes): a cube beyond it is refused before any device call, with both
// sizes; one within it, or where the system does not tell, is taken.
TEST_F(StreamedPlanesMemoryTest, ACubeBeyondTheAvailableMemoryIsRefusedBeforeAnyDeviceCall)
{
    const qint64 mib = qint64(1) << 20;
    // Three planes of 2 MiB and the camera's four frames in flight: 14 MiB, and the margin. Short
    // of those by 1.5 MiB, a kept plane of 2 MiB makes up for it.
    const qint64 shortOf = 14 * mib + KMemoryBudget::kLeastMargin - 3 * mib / 2;
    const struct {
        const char* what;
        qint64 available;
        bool keptPlane; // a freed plane's block kept beforehand
        const char* refusal;
    } cases[] = {
        {"beyond", shortOf, false,
         "Not enough memory for the acquisition: the cube and the camera's frames in flight need 14.0 MiB and 64.0 "
         "MiB kept free beside it, 76.5 MiB are available. Close other programs to free memory, then try again."},
        {"within with the kept block", shortOf, true, nullptr},
        {"not told", -1, false, nullptr},
    };
    for (const StreamedMemoryKind& kind : kinds()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.what);
            record = imageracqrig::Record();
            newCamera();
            KPixelBuffer::setKeptBlockLimit(0);
            KPixelBuffer::setKeptBlockLimit(kStreamedMemoryBlock);
            if (c.keptPlane) {
                KcImageT<quint16> plane(uninitialisedPixels<quint16>(kStreamedMemoryPixels),
                                        KcImageInfo(QSize(kStreamedMemorySide, kStreamedMemorySide), {}));
            }
            const int exposures = camera->exposuresSet().size();
            const int points = filter->trajectoryPoints().size();
            const int launches = streamCamera->launches.load();
            const int meterSettings = meter->settings.load();
            KSystemMemory::AvailableOverride memory(c.available);
            std::unique_ptr<KcSystemAcq> acq = kind.make(*this);
            ASSERT_TRUE(runStreamed(*acq));
            if (c.refusal) {
                EXPECT_EQ(record.events.join(" / ").toStdString(),
                          std::string("inUse ImagerCam 1 / inUse ImagerCam 0 / finished 4 ") + c.refusal);
                EXPECT_EQ(filter->moves.load(), 0);
                EXPECT_EQ(filter->trajectoryPoints().size(), points);
                EXPECT_EQ(camera->exposuresSet().size(), exposures);
                EXPECT_EQ(streamCamera->launches.load(), launches);
                EXPECT_EQ(meter->settings.load(), meterSettings);
                EXPECT_EQ(frames.load(), 0);
                EXPECT_EQ(KPixelBuffer::keptPlanes<KCamData>(kStreamedMemoryPixels), 0) << "nothing made";
            } else {
                EXPECT_EQ(acq->execState(), KExecState::Done) << acq->message().toStdString();
                ASSERT_EQ(record.cubes.size(), 1);
                EXPECT_GE(record.cubes.first()->getImageCount(), kind.leastPlanes);
                EXPECT_LE(record.cubes.first()->getImageCount(), 3);
            }
        }
    }
}

// The camera times the frames, and a system that swaps to make room would lose them: a cube
// that only the free swap would hold is refused before any device call, however much swap is
// free. The machine is played through its meminfo file (the reading every acquisition takes),
// not through a figure put in its place, so that each row would run if the swap counted.
TEST_F(StreamedPlanesMemoryTest, TheFreeSwapDoesNotCountForFramesTheCameraTimes)
{
    const qint64 mib = qint64(1) << 20;
    const struct {
        const char* what;
        qint64 memAvailable, swapFree; // in kB, as meminfo tells them
        const char* available;         // as the refusal writes it
    } cases[] = {
        {"a little memory, swap to spare", 32 * 1024, 8 * 1024 * 1024, "32.0 MiB are available"},
        {"no memory left, swap to spare", 0, 1024 * 1024, "0 bytes are available"},
    };
    for (const StreamedMemoryKind& kind : kinds()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.what);
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const KSystemMemory::Sources machine = testsupport::playedMachine(
                dir, QStringLiteral("MemTotal:       16777216 kB\nMemAvailable:   %1 kB\n"
                                    "SwapTotal:      8388608 kB\nSwapFree:       %2 kB\n")
                         .arg(c.memAvailable)
                         .arg(c.swapFree)
                         .toLatin1());
            record = imageracqrig::Record();
            newCamera();
            // No kept blocks beside the played machine's memory.
            KPixelBuffer::setKeptBlockLimit(0);
            KPixelBuffer::setKeptBlockLimit(kStreamedMemoryBlock);
            const int points = filter->trajectoryPoints().size();
            const int exposures = camera->exposuresSet().size();
            const int launches = streamCamera->launches.load();
            const int meterSettings = meter->settings.load();
            const KSystemMemory::SourcesOverride played(machine);
            // The played machine is the one read: with its swap, the cube would fit.
            ASSERT_EQ(KSystemMemory::availableBytes(KSystemMemory::Swap::Counted),
                      (c.memAvailable + c.swapFree) * 1024);
            ASSERT_GT((c.memAvailable + c.swapFree) * 1024,
                      (3 + KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares) * kStreamedMemoryFrameBytes
                          + 64 * mib);
            std::unique_ptr<KcSystemAcq> acq = kind.make(*this);
            ASSERT_TRUE(runStreamed(*acq));
            const std::string events = record.events.join(" / ").toStdString();
            EXPECT_EQ(events.rfind("inUse ImagerCam 1 / inUse ImagerCam 0 / finished 4 Not enough memory for the "
                                   "acquisition: the cube and the camera's frames in flight need ",
                                   0),
                      0u)
                << events;
            EXPECT_NE(events.find(c.available), std::string::npos) << events;
            EXPECT_EQ(filter->moves.load(), 0);
            EXPECT_EQ(filter->trajectoryPoints().size(), points);
            EXPECT_EQ(camera->exposuresSet().size(), exposures);
            EXPECT_EQ(streamCamera->launches.load(), launches);
            EXPECT_EQ(meter->settings.load(), meterSettings);
            EXPECT_EQ(frames.load(), 0);
        }
    }
}

// A frame the memory cannot hold, from the frame that follows the failAfter-th on: the camera's
// own buffer, or for a turned video the turned frame's in the turner's thread as well. The run
// ends in error naming the frame, the frames delivered before are handed over as a partial
// cube marked "Error", and the program lives: the next run on the same kind, with memory
// again, completes.
TEST_F(StreamedPlanesMemoryTest, AFrameTheMemoryCannotHoldEndsTheRunInErrorWithTheFramesBeforeKept)
{
    const struct {
        const char* what;
        int rotation;
        std::function<std::unique_ptr<KcSystemAcq>(StreamedPlanesMemoryTest&)> make;
        int planned;     // frames the run would take
        int notStored;   // first frames a kind takes without storing them
        int failAfter;
    } cases[] = {
        {"video record", 0,
         [](StreamedPlanesMemoryTest& t) -> std::unique_ptr<KcSystemAcq> {
             auto acq = std::make_unique<KcCameraAcq>(t.cameraProxy);
             acq->setImageCount(10);
             return acq;
         },
         10, 0, 3},
        {"turned video record", 90,
         [](StreamedPlanesMemoryTest& t) -> std::unique_ptr<KcSystemAcq> {
             auto acq = std::make_unique<KcCameraAcq>(t.cameraProxy);
             acq->setImageCount(10);
             return acq;
         },
         10, 0, 3},
        {"fast acquisition", 0,
         [](StreamedPlanesMemoryTest& t) -> std::unique_ptr<KcSystemAcq> {
             auto acq = std::make_unique<KcImagerAcqNoStep>(t.imager);
             acq->setAcquisitionPoints(KcImagerAcq::makePlan(520.0, 620.0, 10.0, 0.1), 10.0);
             return acq;
         },
         11, 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool memoryRunsOut : {true, false}) {
            SCOPED_TRACE(memoryRunsOut ? "memory runs out" : "memory again");
            record = imageracqrig::Record();
            newCamera();
            ASSERT_EQ(camera->setTransformation(c.rotation, false), 0);
            const int failAfter = c.failAfter;
            std::unique_ptr<KPixelBuffer::RefusedAllocations> noMemory;
            if (memoryRunsOut) {
                noMemory = std::make_unique<KPixelBuffer::RefusedAllocations>([this, failAfter](size_t bytes) {
                    return bytes >= size_t(kStreamedMemoryFrameBytes) && frames.load() >= failAfter;
                });
            }
            std::unique_ptr<KcSystemAcq> acq = c.make(*this);
            ASSERT_TRUE(runStreamed(*acq));
            noMemory.reset();
            ASSERT_EQ(record.cubes.size(), 1);
            const KcCubeCPtr cube = record.cubes.first();
            QString status;
            cube->getInfoString("Cube/AcqStatus", status, true);
            if (!memoryRunsOut) {
                EXPECT_EQ(acq->execState(), KExecState::Done) << acq->message().toStdString();
                EXPECT_GE(cube->getImageCount(), c.notStored > 0 ? 1 : c.planned);
                EXPECT_EQ(failed.load(), 0);
                continue;
            }
            EXPECT_EQ(acq->execState(), KExecState::Error);
            EXPECT_EQ(acq->message().toStdString(),
                      QString("Not enough memory for the acquisition: no memory was left for frame %1. Save and "
                              "close the data you no longer need, then try again.")
                          .arg(delivered.load() + 1)
                          .toStdString());
            EXPECT_GE(failed.load(), 1);
            EXPECT_GE(delivered.load(), failAfter - 1);
            EXPECT_LT(delivered.load(), c.planned);
            EXPECT_EQ(status.toStdString(), "Error");
            EXPECT_EQ(cube->getImageCount(), delivered.load() - c.notStored);
            for (int k = 0; k < cube->getImageCount(); ++k) {
                QSize size;
                EXPECT_EQ(cube->getImageSize(k, size), 0);
                EXPECT_EQ(size, QSize(kStreamedMemorySide, kStreamedMemorySide)) << k;
            }
        }
    }
}

} // namespace
