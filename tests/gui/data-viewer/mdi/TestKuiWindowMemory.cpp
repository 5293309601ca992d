// What the window that shows a cube really takes, held against what the checks before an open and
// before a processing count: the window comes as soon as the work ends, with no check of its
// own, and on a desktop without an address-space limit a window beyond the count is what ends
// the program once the memory runs out, with every unsaved cube. Planes of 4096 x 4096 16-bit
// pixels, as a lab's camera gives them; the heap's peak on every thread (HeapCount) above what
// the program held before, from the start of the work until its window has shown its first
// plane and then the next one (a new plane is made while the last one is still shown).

#include "components/processor/HeapCount.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/data-viewer/KuiScalePlotWidget.h"
#include "gui/processors/cube/KuiProcCubeFileImport.h"
#include "gui/processors/cube/KuiProcCubeRotate.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "TestSupport.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "processor/KcProcessor.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QFile>
#include <QPointer>
#include <QSlider>

#include <functional>
#include <iostream>

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace windowmemory {

constexpr qint64 kMiB = qint64(1) << 20;
constexpr int kSide = 4096;
constexpr int kPlanes = 2;

// A cube of kPlanes planes of side x side pixels of T, filled in place: a slow ramp, so that the
// scale and the histogram have values to spread, each plane's corners apart from the other's.
template <typename T>
KcCubePtr rampCube(int side, const QString& name)
{
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    for (int p = 0; p < kPlanes; ++p) {
        QVector<T> pixels(side * side);
        T* out = pixels.data();
        for (int i = 0; i < pixels.size(); ++i)
            out[i] = T((i / 7 + 911 * p) % 4000);
        cube->appendImage(KcImageT<T>(pixels, KcImageInfo(QSize(side, side), {})));
    }
    cube->setName(name);
    return cube;
}

class WindowMemoryTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        DataWindowTest::SetUp();
        explorer = KuiCorvaneApp::instance()->progressExplorer();
    }

    // Runs deferred deletions, so that finished commands and their workers are gone.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Whether the window shows plane `index` of its data (the feeder's picture of it taken in):
    // the image of its scale is that plane, told apart from the others by its first pixel.
    static bool showsPlane(KuiMdiChildCube* window, int index)
    {
        if (!window || !window->getData() || window->imageDisplay()->image().isNull())
            return false;
        const KcImageCPtr shown = window->scaleData()->getData();
        const KcImageCPtr plane = window->getData()->getImagePtr(index);
        double shownValue = 0.0;
        double planeValue = 0.0;
        return shown && plane && shown->getPixel(0, 0, shownValue) == 0 && plane->getPixel(0, 0, planeValue) == 0
               && shownValue == planeValue;
    }

    // The window made after those in `before`, once it has shown its first plane and then its
    // second: null when that does not come.
    KuiMdiChildCube* showBothPlanes(const QList<int>& before)
    {
        KuiMdiChildCube* window = nullptr;
        const bool made = testsupport::waitUntil(
            [&] {
                for (int id : manager->mdiIds())
                    if (!before.contains(id))
                        window = cubeWindow(id);
                return showsPlane(window, 0);
            },
            testsupport::kGenerousWaitMs);
        if (!made)
            return nullptr;
        window->imageSlider()->setValue(2);
        if (!testsupport::waitUntil([&] { return showsPlane(window, 1); }, testsupport::kGenerousWaitMs))
            return nullptr;
        settle();
        return window;
    }

    // The heap's peak above what was held when `work` began, `work` included, and what is still
    // held above it once `work` is over (in `held`, when asked).
    template <typename Work>
    static qint64 peakOf(Work work, qint64* held = nullptr)
    {
        KPixelBuffer::giveBackKeptBlocks();
        heapcount::restartPeak();
        const qint64 before = heapcount::heldBytes();
        work();
        if (held)
            *held = heapcount::heldBytes() - before;
        return heapcount::peakBytes() - before;
    }

    static void report(const char* what, qint64 counted, qint64 peak, qint64 held = -1)
    {
        std::cout << "[ peak     ] " << what << ": counted " << counted / double(kMiB) << " MiB, peak "
                  << peak / double(kMiB) << " MiB";
        if (held >= 0)
            std::cout << ", held once shown " << held / double(kMiB) << " MiB";
        std::cout << "\n";
    }

    KuiProgressExplorer* explorer = nullptr;
};

// The window of a cube of each pixel type, made and shown from a cube already in memory, with
// the histogram of each plane it shows, takes at most what the checks count for it
// (KMemoryBudget::windowBytes of its plane), and no less than its pictures: both are there
// while the second plane is made. Doubles are the type whose histogram is read from the plane
// itself, not from a copy in floats.
TEST_F(WindowMemoryTest, TheWindowOfACubeTakesWhatTheChecksCountForIt)
{
    if (!heapcount::counting())
        GTEST_SKIP() << "this build cannot count the heap";
    const struct {
        const char* name;
        std::function<KcCubePtr()> cube;
        int side;
    } cases[] = {
        {"UInt16", [] { return rampCube<quint16>(kSide, "u16"); }, kSide},
        {"Float64", [] { return rampCube<double>(kSide / 2, "f64"); }, kSide / 2},
    };
    // The Scale Histogram dock open: it computes the histogram of every plane shown.
    KuiScalePlotWidget* histogram = KuiCorvaneApp::instance()->scalePlotWidget();
    histogram->parentWidget()->show();
    ASSERT_TRUE(histogram->isVisible());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KcCubePtr cube = c.cube();
        const QList<int> before = manager->mdiIds();
        const int computed = histogram->launchedComputations();
        KuiMdiChildCube* window = nullptr;
        qint64 held = 0;
        const qint64 peak = peakOf(
            [&] {
                ASSERT_GT(manager->newCubeWindow(cube), 0);
                window = showBothPlanes(before);
                ASSERT_TRUE(testsupport::waitUntil([&] {
                    return histogram->launchedComputations() >= computed + 2 && !histogram->isComputing();
                })) << "the histograms of the planes shown were not computed";
                settle();
            },
            &held);
        ASSERT_TRUE(window) << "the window did not show both planes";
        const qint64 counted = KMemoryBudget::windowBytes(qint64(c.side) * c.side);
        report(c.name, counted, peak, held);
        EXPECT_LE(peak, counted) << "the window took " << (peak - counted) / double(kMiB) << " MiB more than counted";
        // Both pictures were there: what the count gives each pixel is what the window takes.
        EXPECT_GE(peak, counted - KMemoryBudget::kWindowScreenBytes) << "the count is beyond the window's pictures";
        window->setAskOnClose(false);
        closeAndSettle(window->getId());
    }
}

// A cube file opened from the menu: what the open's check counts holds the open and the window
// that shows the cube.
TEST_F(WindowMemoryTest, TheOpenCountsTheWindowThatShowsTheCube)
{
    if (!heapcount::counting())
        GTEST_SKIP() << "this build cannot count the heap";
    const QString path = folder.filePath("large.h5");
    {
        KcProcCubeFileHandler writer;
        writer.setExport(rampCube<quint16>(kSide, "large"), path, 0);
        writer.start();
        ASSERT_TRUE(writer.wait(testsupport::kGenerousWaitMs));
        ASSERT_NE(writer.getRunState(), KcProcessor::StateFailed) << writer.getErrorMessage().toStdString();
        ASSERT_TRUE(QFile::exists(path));
    }
    const QList<int> before = manager->mdiIds();
    qint64 counted = -1;
    KuiMdiChildCube* window = nullptr;
    const qint64 peak = peakOf([&] {
        QPointer<KuiProcessor> command = new KuiProcCubeFileImport(manager, explorer, path, KDataType::UInt16);
        command->start(nullptr);
        // The worker is deleted only once its end is heard here, in this thread's events.
        KcProcessor* worker = command->getWorker();
        ASSERT_TRUE(worker);
        ASSERT_TRUE(worker->wait(testsupport::kGenerousWaitMs));
        counted = worker->admittedBytes();
        window = showBothPlanes(before);
    });
    ASSERT_TRUE(window) << "the cube's window did not show both planes";
    ASSERT_EQ(window->getData()->getImageCount(), kPlanes);
    report("open", counted, peak);
    EXPECT_LE(peak, counted) << "the open and its window took " << (peak - counted) / double(kMiB)
                             << " MiB more than the check counted";
    EXPECT_LE(counted, peak + peak / 4 + 8 * kMiB) << "the count is far beyond the open and its window";
}

// A processing whose result opens in a new window: its start check counts the result, its
// working memory and the window.
TEST_F(WindowMemoryTest, AProcessingCountsTheWindowThatShowsItsResult)
{
    if (!heapcount::counting())
        GTEST_SKIP() << "this build cannot count the heap";
    const QList<int> none = manager->mdiIds();
    manager->newCubeWindow(rampCube<quint16>(kSide, "source"));
    KuiMdiChildCube* source = showBothPlanes(none);
    ASSERT_TRUE(source) << "the source window did not show both planes";
    const QList<int> before = manager->mdiIds();
    qint64 counted = -1;
    KuiMdiChildCube* window = nullptr;
    const qint64 peak = peakOf([&] {
        manager->setCurrentMdi(source->getId());
        QPointer<KuiProcessor> command = new KuiProcCubeRotate(manager, explorer, 90, false);
        command->start(nullptr);
        KcProcessor* worker = command->getWorker();
        ASSERT_TRUE(worker);
        counted = worker->estimatedBytes();
        window = showBothPlanes(before);
    });
    ASSERT_TRUE(window) << "the result's window did not show both planes";
    ASSERT_NE(window, source);
    report("rotation", counted, peak);
    EXPECT_LE(peak, counted) << "the processing and its window took " << (peak - counted) / double(kMiB)
                             << " MiB more than the check counted";
    EXPECT_LE(counted, peak + peak / 4 + 8 * kMiB) << "the count is far beyond the processing and its window";
}

} // namespace windowmemory
