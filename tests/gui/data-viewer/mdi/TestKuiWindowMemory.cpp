// What the window that shows a cube really takes, held against what the checks before an open and
// before a processing count: the window comes as soon as the work ends, with no check of its
// own, and on a desktop without an address-space limit a window beyond the count is what ends
// the program once the memory runs out, with every unsaved cube. Planes of 4096 x 4096 16-bit
// pixels, as a lab's camera gives them; the heap's peak on every thread (HeapCount) above what
// the program held before, from the start of the work until its window has shown its first
// plane and then the next one (a new plane is made while the last one is still shown). The
// open and the processing go through their real start checks on a played memory reading, which
// admits them whatever the machine has free: the peaks measured are real, and a case that fails
// says how at once.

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
#include "gui/CorvaneApp/KuiDialogs.h"
#include "processor/KcProcessor.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KSystemMemory.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSlider>

#include <functional>
#include <iostream>

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace windowmemory {

constexpr qint64 kMiB = qint64(1) << 20;
constexpr int kSide = 4096;
constexpr int kPlanes = 2;
// The memory the start checks read in the open and the processing: far beyond what these cases
// take (about 280 MiB), so that a machine short of free memory (a CI machine running several
// test programs, a small control group) does not refuse them. What they measure is the heap.
constexpr qint64 kPlayedAvailable = qint64(1) << 40;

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
        markWorkStart();
    }

    void TearDown() override
    {
        // A case that stopped on the work's failure leaves its command to tell that end (its
        // box) and go: it does so here, before the windows it reports to go.
        EXPECT_TRUE(testsupport::waitUntil(
            [this] {
                settle();
                return command.isNull();
            },
            testsupport::kPromptWaitMs))
            << "the command did not end";
        DataWindowTest::TearDown();
    }

    // Where the work of a case begins: how it fails from then on is workFailure's.
    void markWorkStart()
    {
        questionsAtStart = questions.size();
        logAtStart = QFileInfo(logPath()).size();
        worker.clear();
    }

    // How the work failed since markWorkStart, empty while it has not: a box it showed (a
    // refusal, a failed run), the failed run of its worker (when given to `worker`), or a
    // refusal for want of memory in the log. A case that waits for the work's window stops on
    // it at once and names it, instead of waiting out its bound for a window that never comes.
    QString workFailure() const
    {
        using Kind = KuiDialogs::Kind;
        for (int i = questionsAtStart; i < questions.size(); ++i) {
            const KuiDialogs::Request& q = questions.at(i);
            if (q.kind == Kind::Warning || q.kind == Kind::Critical || q.kind == Kind::Information
                || q.kind == Kind::Question)
                return QStringLiteral("a box: ") + q.title + QStringLiteral(" | ") + q.text;
        }
        if (worker && worker->getRunState() == KcProcessor::StateFailed)
            return QStringLiteral("the run failed: ") + worker->getErrorMessage();
        QFile log(logPath());
        if (log.open(QIODevice::ReadOnly) && log.seek(logAtStart)) {
            for (const QByteArray& line : log.readAll().split('\n'))
                if (line.contains("Not enough memory"))
                    return QStringLiteral("the log: ") + QString::fromUtf8(line);
        }
        return QString();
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

    // Waits for shown, at most the generous bound; false at once when the work fails first
    // (failure then says how).
    bool waitForShown(const std::function<bool()>& shown)
    {
        const bool ended = testsupport::waitUntil(
            [&] {
                failure = workFailure();
                return !failure.isEmpty() || shown();
            },
            testsupport::kGenerousWaitMs);
        return ended && failure.isEmpty();
    }

    // The window made after those in `before`, once it has shown its first plane and then its
    // second: null when that does not come, or the work fails first (failure says how).
    KuiMdiChildCube* showBothPlanes(const QList<int>& before)
    {
        KuiMdiChildCube* window = nullptr;
        const bool made = waitForShown([&] {
            for (int id : manager->mdiIds())
                if (!before.contains(id))
                    window = cubeWindow(id);
            return showsPlane(window, 0);
        });
        if (!made)
            return nullptr;
        window->imageSlider()->setValue(2);
        if (!waitForShown([&] { return showsPlane(window, 1); }))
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
    // The command of the work under way, and its worker, whose failed run ends the wait for
    // its window.
    QPointer<KuiProcessor> command;
    QPointer<KcProcessor> worker;
    // How the work failed (workFailure), once a wait for its window has seen it.
    QString failure;
    int questionsAtStart = 0;
    qint64 logAtStart = 0;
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
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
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
    const KSystemMemory::AvailableOverride plenty(kPlayedAvailable);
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
    markWorkStart();
    qint64 counted = -1;
    KuiMdiChildCube* window = nullptr;
    const qint64 peak = peakOf([&] {
        command = new KuiProcCubeFileImport(manager, explorer, path, KDataType::UInt16);
        command->start(nullptr);
        // The worker is deleted only once its end is heard here, in this thread's events.
        worker = command->getWorker();
        // A worker whose thread the system refused is gone already, its box shown.
        ASSERT_TRUE(worker) << workFailure().toStdString();
        ASSERT_TRUE(worker->wait(testsupport::kGenerousWaitMs));
        counted = worker->admittedBytes();
        window = showBothPlanes(before);
    });
    ASSERT_TRUE(failure.isEmpty()) << "the open failed, " << failure.toStdString();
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
    const KSystemMemory::AvailableOverride plenty(kPlayedAvailable);
    const QList<int> none = manager->mdiIds();
    manager->newCubeWindow(rampCube<quint16>(kSide, "source"));
    KuiMdiChildCube* source = showBothPlanes(none);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    ASSERT_TRUE(source) << "the source window did not show both planes";
    const QList<int> before = manager->mdiIds();
    markWorkStart();
    qint64 counted = -1;
    KuiMdiChildCube* window = nullptr;
    const qint64 peak = peakOf([&] {
        manager->setCurrentMdi(source->getId());
        command = new KuiProcCubeRotate(manager, explorer, 90, false);
        command->start(nullptr);
        worker = command->getWorker();
        // A worker whose thread the system refused is gone already, its box shown.
        ASSERT_TRUE(worker) << workFailure().toStdString();
        counted = worker->estimatedBytes();
        window = showBothPlanes(before);
    });
    ASSERT_TRUE(failure.isEmpty()) << "the rotation failed, " << failure.toStdString();
    ASSERT_TRUE(window) << "the result's window did not show both planes";
    ASSERT_NE(window, source);
    report("rotation", counted, peak);
    EXPECT_LE(peak, counted) << "the processing and its window took " << (peak - counted) / double(kMiB)
                             << " MiB more than the check counted";
    EXPECT_LE(counted, peak + peak / 4 + 8 * kMiB) << "the count is far beyond the processing and its window";
}

} // namespace windowmemory
