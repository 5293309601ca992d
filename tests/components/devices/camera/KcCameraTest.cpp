#include "devices/camera/KcCameraImageProcessing.h"
#include "devices/camera/KcSimulatedCamera.h"

#include "TestSupport.h"
#include "util/KThreadStart.h"

#include <gtest/gtest.h>

#include <QVector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// A camera whose frame-path members a test sets directly; it is never initialised, so no
// thread runs and every frame goes through the path in the test's own thread.
class FrameCamera : public KcSimulatedCamera
{
public:
    ~FrameCamera() override { stopThread(); }
    using KcCamera::processFrame;
    using KcCamera::slotInternalImg;

    void configure(const QRect& roi, int binningIndex, int rotation, bool flip, int mode = 0, int count = 1)
    {
        m_roi = roi;
        m_binningIndex = binningIndex;
        m_rotation = rotation;
        m_verticalFlip = flip;
        m_averagingMode = mode;
        m_averagingCount = count;
    }
    void setProcessingObject(KcCameraImageProcessing* processing) { m_processing = processing; }
    void setState(int state) { m_acquisitionState = state; }
    int state() const { return m_acquisitionState; }
    int accumulated() const { return m_accumulatedFrames; }
};

struct Emitted
{
    KError code;
    QVector<KCamData> image;
    QSize size;
};

// Records every sigImage of a camera.
class FramePathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QObject::connect(&camera, &KcCamera::sigImage, [this](KError code, QVector<KCamData> image, QSize size) {
            emitted.push_back({code, image, size});
        });
    }

    FrameCamera camera;
    std::vector<Emitted> emitted;
};

QVector<KCamData> frame(std::initializer_list<KCamData> values)
{
    return QVector<KCamData>(values);
}

struct TurnCase
{
    int rotation;
    bool flip;
    QVector<KCamData> expected;
    QSize size;
};

// The raw frame is 2 x 3: rows (1 2) (3 4) (5 6), turned by hand: 90 a clockwise quarter turn,
// the flip reversing the rows after the turn. The region is 2 x 3 for the half turns and 3 x 2
// for the quarter turns, whose frames arrive with width and height swapped.
const std::vector<TurnCase>& frameTurnCases()
{
    static const std::vector<TurnCase> cases = {
        {0, false, frame({1, 2, 3, 4, 5, 6}), QSize(2, 3)},
        {0, true, frame({5, 6, 3, 4, 1, 2}), QSize(2, 3)},
        {90, false, frame({5, 3, 1, 6, 4, 2}), QSize(3, 2)},
        {90, true, frame({6, 4, 2, 5, 3, 1}), QSize(3, 2)},
        {180, false, frame({6, 5, 4, 3, 2, 1}), QSize(2, 3)},
        {180, true, frame({2, 1, 4, 3, 6, 5}), QSize(2, 3)},
        {270, false, frame({2, 4, 6, 1, 3, 5}), QSize(3, 2)},
        {270, true, frame({1, 3, 5, 2, 4, 6}), QSize(3, 2)},
    };
    return cases;
}

QRect frameTurnRegion(const TurnCase& c)
{
    return c.rotation == 90 || c.rotation == 270 ? QRect(0, 0, 3, 2) : QRect(0, 0, 2, 3);
}

// Each frame turned as it comes, and the mean of two alike, which is turned the same way.
TEST_F(FramePathTest, TurnsAndFlipsAsTheTableSays)
{
    for (const int frames : {1, 2}) {
        for (const TurnCase& c : frameTurnCases()) {
            SCOPED_TRACE(testing::Message() << c.rotation << (c.flip ? " flip" : "") << ", frames " << frames);
            camera.configure(frameTurnRegion(c), 0, c.rotation, c.flip, frames == 1 ? 0 : 1, frames);
            camera.setState(1);
            emitted.clear();
            for (int k = 0; k < frames; ++k)
                camera.slotInternalImg(0, frame({1, 2, 3, 4, 5, 6}), QSize(2, 3));
            ASSERT_EQ(emitted.size(), 1u);
            EXPECT_EQ(emitted[0].code, 0);
            EXPECT_EQ(emitted[0].image, c.expected);
            EXPECT_EQ(emitted[0].size, c.size);
            EXPECT_EQ(camera.state(), 0);
        }
    }
}

// The frame path writes frames into buffers it keeps for reuse: a buffer a receiver still
// holds must never be written again, whichever frames the receiver keeps.
TEST_F(FramePathTest, HeldFramesKeepTheirPixelsWhateverTheReceiverKeeps)
{
    struct KeepCase
    {
        const char* name;
        int keepEvery; // the receiver keeps every n-th frame (0: none, 1: all)
        bool keepLast;
    };
    const std::vector<KeepCase> cases = {
        {"none", 0, false}, {"last", 0, true}, {"all", 1, false}, {"every third and last", 3, true}};
    for (const KeepCase& c : cases) {
        FrameCamera own;
        own.configure(QRect(0, 0, 2, 2), 0, 180, false);
        std::vector<std::pair<QVector<KCamData>, QVector<KCamData>>> kept; // frame, pixels at receipt
        QVector<KCamData> last;
        int received = 0;
        QObject::connect(&own, &KcCamera::sigImage, [&](KError code, QVector<KCamData> image, QSize) {
            ASSERT_EQ(code, 0);
            ++received;
            if (c.keepEvery > 0 && received % c.keepEvery == 0)
                kept.emplace_back(image, QVector<KCamData>(image.constBegin(), image.constEnd()));
            if (c.keepLast)
                last = image;
        });
        for (int i = 0; i < 12; ++i) {
            const KCamData v = KCamData(4 * i);
            own.processFrame(frame({v, KCamData(v + 1), KCamData(v + 2), KCamData(v + 3)}), QSize(2, 2));
            const QVector<KCamData> expected = frame({KCamData(v + 3), KCamData(v + 2), KCamData(v + 1), v});
            if (c.keepLast) {
                EXPECT_EQ(last, expected) << c.name << " frame " << i;
            }
        }
        EXPECT_EQ(received, 12) << c.name;
        for (const auto& entry : kept)
            EXPECT_EQ(entry.first, entry.second) << c.name;
    }
}

// A frame that needs no turn goes out as it came: shared, not copied.
TEST_F(FramePathTest, UnturnedFramesAreSharedNotCopied)
{
    camera.configure(QRect(0, 0, 2, 2), 0, 0, false);
    const QVector<KCamData> raw = frame({1, 2, 3, 4});
    camera.processFrame(raw, QSize(2, 2));
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].image.constData(), raw.constData());
    EXPECT_EQ(emitted[0].size, QSize(2, 2));
}

struct SizeCase
{
    const char* name;
    QRect roi;
    int binningIndex; // into (1,1) (2,2) (4,4) (1,2) (2,1)
    int rotation;
    QSize frameSize;
    int pixels;
    KError code;
    QSize outSize;
};

TEST_F(FramePathTest, FramesMustMatchTheRegionAndBinning)
{
    const std::vector<SizeCase> cases = {
        {"quarter turn swaps", QRect(0, 0, 100, 50), 0, 90, QSize(50, 100), 5000, 0, QSize(100, 50)},
        {"quarter turn unswapped", QRect(0, 0, 100, 50), 0, 90, QSize(100, 50), 5000, -4, QSize(-1, -1)},
        {"odd region binned", QRect(3, 3, 101, 101), 1, 0, QSize(50, 50), 2500, 0, QSize(50, 50)},
        {"odd region rounded up", QRect(3, 3, 101, 101), 1, 0, QSize(51, 51), 2601, -4, QSize(-1, -1)},
        {"longer frame", QRect(0, 0, 4, 2), 4, 0, QSize(2, 2), 9, 0, QSize(2, 2)},
        {"shorter frame", QRect(0, 0, 4, 2), 0, 0, QSize(4, 2), 7, -4, QSize(-1, -1)},
        {"binning out of the list", QRect(0, 0, 4, 2), 9, 0, QSize(4, 2), 8, 0, QSize(4, 2)},
        {"empty region", QRect(), 0, 0, QSize(0, 0), 0, -4, QSize(-1, -1)},
        {"region wider than int", QRect(QPoint(-2000000000, 0), QPoint(2000000000, 1)), 0, 0, QSize(2, 2), 4, -4,
         QSize(-1, -1)},
    };
    for (const SizeCase& c : cases) {
        camera.configure(c.roi, c.binningIndex, c.rotation, false);
        emitted.clear();
        QVector<KCamData> image(c.pixels);
        for (int i = 0; i < c.pixels; ++i)
            image[i] = KCamData(i);
        camera.slotInternalImg(0, image, c.frameSize);
        ASSERT_EQ(emitted.size(), 1u) << c.name;
        EXPECT_EQ(emitted[0].code, c.code) << c.name;
        EXPECT_EQ(emitted[0].size, c.outSize) << c.name;
        EXPECT_EQ(emitted[0].image.size(), c.code == 0 ? c.outSize.width() * c.outSize.height() : 0) << c.name;
    }
    // The longer frame keeps its first pixels only.
    camera.configure(QRect(0, 0, 2, 2), 0, 0, false);
    emitted.clear();
    camera.slotInternalImg(0, frame({7, 8, 9, 10, 11}), QSize(2, 2));
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].image, frame({7, 8, 9, 10}));
}

TEST_F(FramePathTest, ErrorsAndUnknownRotationsComeOutAsErrors)
{
    camera.configure(QRect(0, 0, 2, 1), 0, 0, false);
    camera.slotInternalImg(-7, frame({1, 2}), QSize(2, 1));
    // A rotation outside the four would leave the frame unwritten: an error, never an empty success.
    camera.configure(QRect(0, 0, 2, 1), 0, 45, false);
    camera.slotInternalImg(0, frame({1, 2}), QSize(2, 1));
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].code, -7);
    EXPECT_EQ(emitted[1].code, KErr::OutOfRange);
    for (const Emitted& e : emitted) {
        EXPECT_TRUE(e.image.isEmpty());
        EXPECT_EQ(e.size, QSize(-1, -1));
    }
}

TEST_F(FramePathTest, MeanAveragingEmitsTheTruncatedMeanOfEachGroup)
{
    camera.configure(QRect(0, 0, 2, 1), 0, 180, false, 1, 3);
    camera.setState(1);
    camera.processFrame(frame({1, 65535}), QSize(2, 1));
    camera.processFrame(frame({2, 65535}), QSize(2, 1));
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(camera.state(), 1);
    camera.processFrame(frame({4, 65534}), QSize(2, 1));
    ASSERT_EQ(emitted.size(), 1u);
    // Means (7 / 3, 196604 / 3) truncated, then turned half-way round.
    EXPECT_EQ(emitted[0].image, frame({65534, 2}));
    EXPECT_EQ(emitted[0].size, QSize(2, 1));
    EXPECT_EQ(camera.state(), 0);
    // The fourth frame starts a new sum.
    camera.processFrame(frame({9, 9}), QSize(2, 1));
    camera.processFrame(frame({9, 9}), QSize(2, 1));
    EXPECT_EQ(emitted.size(), 1u);
    // A wrong frame is dropped without touching the sum.
    camera.processFrame(frame({1, 1, 1}), QSize(3, 1));
    camera.processFrame(frame({12, 0}), QSize(2, 1));
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[1].code, -4);
    EXPECT_EQ(emitted[2].image, frame({6, 10}));
}

TEST_F(FramePathTest, ManyFullScaleFramesAverageWithoutOverflow)
{
    // 40,000 full-scale frames sum past the 32-bit range.
    const int count = 40000;
    camera.configure(QRect(0, 0, 2, 1), 0, 0, false, 1, count);
    for (int i = 0; i < count; ++i)
        camera.processFrame(frame({65535, KCamData(i % 2)}), QSize(2, 1));
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].image, frame({65535, 0}));
}

TEST_F(FramePathTest, MeanModeRefusesACountBelowOne)
{
    for (int count : {0, -3}) {
        camera.configure(QRect(0, 0, 2, 1), 0, 0, false, 1, count);
        emitted.clear();
        camera.processFrame(frame({5, 6}), QSize(2, 1));
        ASSERT_EQ(emitted.size(), 1u) << count;
        EXPECT_EQ(emitted[0].code, KErr::OutOfRange) << count;
        EXPECT_EQ(camera.accumulated(), 0) << count;
    }
    EXPECT_EQ(camera.setAveragingCount(0), KcSimulatedCamera::InvalidArgument);
}

TEST_F(FramePathTest, PhotonCountingFramesPassUnaveraged)
{
    // In photon counting the camera delivers counts; the frame path only turns them.
    camera.configure(QRect(0, 0, 2, 1), 0, 0, true, 2, 5);
    camera.processFrame(frame({5, 0}), QSize(2, 1));
    camera.processFrame(frame({3, 5}), QSize(2, 1));
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].image, frame({5, 0}));
    EXPECT_EQ(emitted[1].image, frame({3, 5}));
}

// Large frames are turned in the frame path's own thread: the camera's thread is back for its
// next frame while a receiver still handles the last one.
class LargeFramePathTest : public ::testing::Test
{
protected:
    // A 1024 x 512 raw frame (large enough to be turned off the camera's thread) whose pixels
    // tell the frame and their place apart.
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 512;

    static QVector<KCamData> rawFrame(int tag)
    {
        QVector<KCamData> raw(kWidth * kHeight);
        for (int i = 0; i < raw.size(); ++i)
            raw[i] = KCamData(tag * 4099 + i * 7);
        return raw;
    }
    // The turn written out pixel by pixel from the table of KImageRotate.h.
    static QVector<KCamData> turnedByHand(const QVector<KCamData>& raw, int rotation, bool flip)
    {
        const bool quarter = rotation == 90 || rotation == 270;
        const int outW = quarter ? kHeight : kWidth;
        QVector<KCamData> out(raw.size());
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                int c = x, r = y;
                if (rotation == 90) {
                    c = kHeight - 1 - y;
                    r = flip ? kWidth - 1 - x : x;
                } else if (rotation == 180) {
                    c = kWidth - 1 - x;
                    r = flip ? y : kHeight - 1 - y;
                } else if (rotation == 270) {
                    c = y;
                    r = flip ? x : kWidth - 1 - x;
                } else if (flip) {
                    r = kHeight - 1 - y;
                }
                out[r * outW + c] = raw[y * kWidth + x];
            }
        }
        return out;
    }
    void configure(int rotation, bool flip)
    {
        const bool quarter = rotation == 90 || rotation == 270;
        camera.configure(quarter ? QRect(0, 0, kHeight, kWidth) : QRect(0, 0, kWidth, kHeight), 0, rotation, flip);
    }
    // Frames delivered so far (any thread).
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return emitted.size();
    }
    // Frames of every rotation and flip, and refused ones, go through the frame path: each comes
    // out as the table says, in order.
    void expectTurnedInOrder()
    {
        QObject::connect(&camera, &KcCamera::sigImage, [this](KError code, QVector<KCamData> image, QSize size) {
            std::lock_guard<std::mutex> lock(mutex);
            emitted.push_back({code, image, size});
        });
        struct Step
        {
            int rotation;
            bool flip;
            bool refused; // a frame of the wrong size
        };
        const std::vector<Step> steps = {{90, false, false}, {90, true, false}, {270, false, false},
                                         {270, true, false}, {0, false, false}, {180, false, false},
                                         {180, true, false}, {0, true, false},  {90, false, true},
                                         {90, false, false}};
        std::vector<Emitted> expected;
        for (size_t k = 0; k < steps.size(); ++k) {
            const Step& step = steps[k];
            configure(step.rotation, step.flip);
            const QVector<KCamData> raw = rawFrame(int(k));
            const bool quarter = step.rotation == 90 || step.rotation == 270;
            if (step.refused) {
                camera.processFrame(raw, QSize(kHeight, kWidth)); // not swapped: refused
                expected.push_back({-4, QVector<KCamData>(), QSize(-1, -1)});
                continue;
            }
            camera.processFrame(raw, QSize(kWidth, kHeight));
            expected.push_back({0, turnedByHand(raw, step.rotation, step.flip),
                                quarter ? QSize(kHeight, kWidth) : QSize(kWidth, kHeight)});
        }
        ASSERT_TRUE(testsupport::waitUntil([this, &expected] { return count() == expected.size(); }));
        EXPECT_TRUE(testsupport::waitUntil([this] { return !camera.framesInFlight(); }));
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(emitted[k].code, expected[k].code) << k;
            EXPECT_EQ(emitted[k].size, expected[k].size) << k;
            EXPECT_TRUE(emitted[k].image == expected[k].image) << "frame " << k;
        }
    }

    FrameCamera camera;
    std::mutex mutex;
    std::vector<Emitted> emitted;
};

// Large frames come out turned as the table says, in the order they were made, whatever comes
// between them: frames that need no turn, small ones, refused ones.
TEST_F(LargeFramePathTest, FramesComeOutTurnedAndInOrder)
{
    expectTurnedInOrder();
}

// The turner's thread refused by the system (its memory or threads exhausted): the frames are
// turned in the frame path itself, the same and in the same order.
TEST_F(LargeFramePathTest, WithoutItsThreadTheTurnerTurnsInTheFramePath)
{
    KThreadStart::RefusedStarts refused([](const QString& name) { return name == "Camera frame turner"; });
    expectTurnedInOrder();
    EXPECT_EQ(refused.refused(), 1) << "the start is not asked again for every frame";
}

// While a receiver still handles a turned frame, the camera's thread is free for the next one
// and the camera counts as busy; once the frame is out, it is idle.
TEST_F(LargeFramePathTest, TheCamerasThreadDoesNotWaitForTheTurnedFrame)
{
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> delivered{0};
    QObject::connect(&camera, &KcCamera::sigImage, [&](KError, QVector<KCamData>, QSize) {
        std::unique_lock<std::mutex> lock(gate);
        // Bounded: a frame path that waits for its receiver gets past this after a minute, and
        // counts the frame as delivered before the camera's calls return.
        opened.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
        ++delivered;
    });
    configure(90, false);
    camera.processFrame(rawFrame(1), QSize(kWidth, kHeight));
    camera.processFrame(rawFrame(2), QSize(kWidth, kHeight));
    EXPECT_EQ(delivered.load(), 0);
    EXPECT_TRUE(camera.framesInFlight());
    {
        std::lock_guard<std::mutex> lock(gate);
        open = true;
    }
    opened.notify_all();
    EXPECT_TRUE(testsupport::waitUntil([&] { return delivered.load() == 2 && !camera.framesInFlight(); }));
}

// The camera with a processing object: it counts averaged frames and hands every frame on.
class ProcessingObjectTest : public FramePathTest
{
protected:
    void SetUp() override
    {
        FramePathTest::SetUp();
        camera.setProcessingObject(&processing);
        QObject::connect(&processing,
                         SIGNAL(sigRequestImageProcessing(QVector<KCamData>, ImageInfo, AveragingInfo,
                                                          TransformationInfo)),
                         &processing,
                         SLOT(execute(QVector<KCamData>, ImageInfo, AveragingInfo, TransformationInfo)),
                         Qt::DirectConnection);
        QObject::connect(&processing, &KcCameraImageProcessing::sigRequestImageProcessing,
                         [this](QVector<KCamData>, ImageInfo, AveragingInfo averaging, TransformationInfo) {
                             requests.push_back(averaging);
                         });
        QObject::connect(&processing, &KcCameraImageProcessing::sigNewImage,
                         [this](KError code, QVector<KCamData> image, QSize size) {
                             processed.push_back({code, image, size});
                         });
    }

    KcCameraImageProcessing processing;
    std::vector<AveragingInfo> requests;
    std::vector<Emitted> processed;
};

TEST_F(ProcessingObjectTest, TurnsUnaveragedFramesAndRejectsLongerOnes)
{
    camera.configure(QRect(0, 0, 3, 2), 0, 90, false);
    camera.setState(1);
    camera.slotInternalImg(0, frame({1, 2, 3, 4, 5, 6}), QSize(2, 3));
    EXPECT_EQ(camera.state(), 0);
    camera.slotInternalImg(0, frame({1, 2, 3, 4, 5, 6, 7}), QSize(2, 3));
    camera.configure(QRect(0, 0, 3, 2), 0, 45, false);
    camera.slotInternalImg(0, frame({1, 2, 3, 4, 5, 6}), QSize(2, 3));
    EXPECT_TRUE(emitted.empty());
    ASSERT_EQ(processed.size(), 3u);
    EXPECT_EQ(processed[0].code, 0);
    EXPECT_EQ(processed[0].image, frame({5, 3, 1, 6, 4, 2}));
    EXPECT_EQ(processed[0].size, QSize(3, 2));
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(processed[i].code, -1);
        EXPECT_TRUE(processed[i].image.isEmpty());
        EXPECT_EQ(processed[i].size, QSize(-1, -1));
    }
}

// The processing object turns and flips as the camera's own path does.
TEST_F(ProcessingObjectTest, TurnsAndFlipsAsTheTableSays)
{
    for (const TurnCase& c : frameTurnCases()) {
        SCOPED_TRACE(testing::Message() << c.rotation << (c.flip ? " flip" : ""));
        camera.configure(frameTurnRegion(c), 0, c.rotation, c.flip);
        processed.clear();
        camera.slotInternalImg(0, frame({1, 2, 3, 4, 5, 6}), QSize(2, 3));
        ASSERT_EQ(processed.size(), 1u);
        EXPECT_EQ(processed[0].code, 0);
        EXPECT_EQ(processed[0].image, c.expected);
        EXPECT_EQ(processed[0].size, c.size);
    }
    EXPECT_TRUE(emitted.empty());
}

TEST_F(ProcessingObjectTest, MeanModeCountsFramesAndPreparesTheBuffer)
{
    camera.configure(QRect(0, 0, 2, 1), 0, 0, false, 1, 3);
    for (int i = 0; i < 4; ++i)
        camera.slotInternalImg(0, frame({1, 2}), QSize(2, 1));
    EXPECT_TRUE(processed.empty());
    EXPECT_EQ(processing.averagingBuffer(), frame({0, 0}));
    ASSERT_EQ(requests.size(), 4u);
    // The camera never restarts the count after a mean; a new frame size does.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].count, 3);
        EXPECT_EQ(requests[i].accumulated, i + 1);
    }
    camera.configure(QRect(0, 0, 1, 1), 0, 0, false, 1, 3);
    camera.slotInternalImg(0, frame({1}), QSize(1, 1));
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[4].accumulated, 1);
    // Averaging off: the count goes out as 0.
    camera.configure(QRect(0, 0, 1, 1), 0, 0, false, 0, 3);
    camera.slotInternalImg(0, frame({1}), QSize(1, 1));
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[5].count, 0);
    EXPECT_EQ(processed.size(), 1u);
}

} // namespace
