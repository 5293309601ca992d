// An open that runs holds, at every moment, what it has made so far and what it has still to
// take in the account, together its figure: what it makes lowers its entry as it is made, and
// nothing lowers it twice. A FITS file and the same file gzip-compressed are opened with the
// memory reading played, held at several of their planes; the memory the test can count (the
// planes delivered, their records, the uncompressed copy) and the account's rest are compared
// with the figure the open was admitted for. An HDF5 file, read by the file check's child and
// handed over, is held so too. At one of those points a second work is started
// with the room that both figures and its margin need, less what the open has made: admitted
// with that room, refused one byte short.

#include "components/processor/cube/FitsTestSupport.h"
#include "components/processor/HeapCount.h"

#include "data/KDataFormats.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KcProcCubeNormalize.h"
#include "util/KSystemMemory.h"

#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

namespace opentaken {

constexpr qint64 kMiB = qint64(1) << 20;
// What may lie between what an open holds and what it has still to take, and its figure: a few
// buffers of its reader, nothing that grows with the file.
constexpr qint64 kBound = 2 * kMiB;

class OpenTakenAsItRuns : public fitstest::FitsTest
{
protected:
    OpenTakenAsItRuns() : limitBefore(KPixelBuffer::setKeptBlockLimit(0)) {}
    ~OpenTakenAsItRuns() override { KPixelBuffer::setKeptBlockLimit(limitBefore); }

    size_t limitBefore;
};

TEST_F(OpenTakenAsItRuns, WhatAnOpenHasMadeAndWhatItHasStillToTakeStayItsFigure)
{
    // 8 planes of 512 x 512 floats, a MiB each: the copy of the compressed file is 8 MiB, and the
    // planes read ahead of the cube as many, far beyond the bound.
    constexpr int kPlanes = 8;
    constexpr int kSide = 512;
    const qint64 plane = qint64(kSide) * kSide * qint64(sizeof(float));
    const QString plain = path("cube.fits");
    {
        std::unique_ptr<KcCubeT<float>> cube(
            fitstest::makeCube<float>(kPlanes, kSide, kSide, [](int i, int c, int r) { return float(i + c - r); }));
        ASSERT_EQ(exportFitsCube(plain, cube.get()), 0);
    }
    QByteArray fileBytes;
    {
        QFile in(plain);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        fileBytes = in.readAll();
    }
    const qint64 uncompressed = fileBytes.size();
    ASSERT_GT(uncompressed, kPlanes * plane);
    const QString compressed = path("compressed.fits");
    {
        QFile out(compressed);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const QByteArray bytes = fitstest::gzipped(fileBytes);
        ASSERT_EQ(out.write(bytes), bytes.size());
    }

    // The second work: a Gaussian on a small cube.
    const KcCubePtr small(
        fitstest::makeCube<float>(4, 16, 16, [](int i, int c, int r) { return float(i * c + r); }));
    const qint64 second = KcProcCubeGaussianFilter(small, KDataType::Float32, {0, 1, 2, 3}, 5, 1.0).estimatedBytes();
    ASSERT_GT(second, 0);

    // An HDF5 file of the same cube, written by the program: the file check reads it in its
    // child, and the planes are taken a batch at a time (all 8 in one), then appended.
    const QString hdf = path("cube.h5");
    {
        KcProcCubeFileHandler save;
        save.setExport(KcCubePtr(fitstest::makeCube<float>(kPlanes, kSide, kSide,
                                                           [](int i, int c, int r) { return float(i + c - r); })),
                       hdf, KDataFormat::Hdf5);
        const hdftest::DoneResult saved = hdftest::runToDone(save);
        ASSERT_TRUE(saved.done);
        ASSERT_EQ(saved.result, KErr::Ok);
    }

    const auto fitsPlanes = [](int call, double) { return call >= 2 ? call - 1 : -1; };
    const auto hdfPlanes = [](int, double value) {
        // The child's read reports up to 0.8, then each plane appended.
        return value > 0.8 + 1e-9 ? int(std::lround((value - 0.8) / 0.2 * kPlanes)) + 1 : -1;
    };
    const struct
    {
        const char* name;
        QString file;
        // How many planes the cube holds when the open tells progress for the call-th time with
        // value; -1 when it is not told after a plane.
        std::function<int(int, double)> planesAt;
        // What the open holds beside its planes once it reads them: the uncompressed copy; and
        // the planes read ahead of the cube, a batch at a time.
        qint64 copy;
        qint64 ahead;
    } rows[] = {
        {"a FITS file", plain, fitsPlanes, 0, kPlanes * plane},
        {"a gzip-compressed FITS file", compressed, fitsPlanes, uncompressed, 0},
        {"an HDF5 file", hdf, hdfPlanes, 0, kPlanes * plane},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(KMemoryBudget::pendingBytes(), 0);
        qint64 figure = 0;
        {
            KcProcCubeFileHandler measure;
            measure.setImport(row.file, KDataType::Float32);
            const KSystemMemory::AvailableOverride ample(qint64(64) << 30);
            const hdftest::DoneResult done = hdftest::runToDone(measure);
            ASSERT_TRUE(done.done);
            ASSERT_EQ(done.result, KErr::Ok) << measure.getErrorMessage().toStdString();
            figure = measure.admittedBytes();
        }
        ASSERT_GT(figure, kPlanes * plane + row.copy);
        const qint64 room = figure + second + KMemoryBudget::marginFor(second);

        // Held as it tells its progress after its 2nd, 4th and last planes.
        const std::set<int> holdAt = {2, 4, kPlanes};
        std::atomic<int> calls{0};
        std::atomic<int> heldAt{0};
        QSemaphore gate;
        KcProcCubeFileHandler open;
        open.setImport(row.file, KDataType::Float32);
        const auto planesAt = row.planesAt;
        QObject::connect(
            &open, &KcProcessor::sigProgress, &open,
            [&, planesAt](double value) {
                const int planes = planesAt(++calls, value);
                if (holdAt.count(planes) == 0)
                    return;
                heldAt = planes;
                gate.tryAcquire(1, testsupport::kGenerousWaitMs);
            },
            Qt::DirectConnection);
        // Told in the open's thread, read here once it has ended.
        hdftest::DoneResult done;
        std::atomic<bool> ended{false};
        QObject context;
        QObject::connect(
            &open, &KcProcessor::sigProcessDone, &context,
            [&](KError result, KcCubeCPtr cube) {
                done.result = result;
                done.cube = cube;
                done.done = true;
                ended = true;
            },
            Qt::DirectConnection);
        {
            const KSystemMemory::AvailableOverride played(room);
            open.start();
            for (const int at : holdAt) {
                SCOPED_TRACE(QString("held after %1 planes").arg(at).toStdString());
                ASSERT_TRUE(testsupport::waitUntil([&] { return heldAt.load() == at || ended.load(); }));
                ASSERT_EQ(heldAt.load(), at) << open.getErrorMessage().toStdString();
                const qint64 made = std::max(row.ahead, qint64(at) * plane)
                                    + qint64(at) * KMemoryBudget::kPlaneRecordBytes + row.copy;
                const qint64 rest = KMemoryBudget::pendingBytes();
                const qint64 gap = made + rest - figure;
                std::printf("[ measured ] %s, %d planes made: made + rest - figure = %.2f MiB\n", row.name, at,
                            double(gap) / double(kMiB));
                EXPECT_LE(std::llabs(gap), kBound)
                    << "made " << made << ", still to take " << rest << ", figure " << figure;
                if (at == 4) {
                    for (const bool fits : {false, true}) {
                        SCOPED_TRACE(fits ? "room for both" : "one byte short");
                        const KSystemMemory::AvailableOverride reading(room - made - (fits ? 0 : 1));
                        KcProcCubeGaussianFilter gaussian(small, KDataType::Float32, {0, 1, 2, 3}, 5, 1.0);
                        const hdftest::DoneResult beside = hdftest::runToDone(gaussian);
                        ASSERT_TRUE(beside.done);
                        EXPECT_EQ(beside.result, fits ? KErr::Ok : KErr::OutOfMemory)
                            << gaussian.getErrorMessage().toStdString();
                        if (!fits) {
                            EXPECT_TRUE(gaussian.getErrorMessage().contains(
                                "beside the open that is running, which has "))
                                << gaussian.getErrorMessage().toStdString();
                        }
                    }
                }
                heldAt = 0;
                gate.release();
            }
            EXPECT_TRUE(open.wait(testsupport::kGenerousWaitMs));
        }
        ASSERT_TRUE(done.done);
        EXPECT_EQ(done.result, KErr::Ok) << open.getErrorMessage().toStdString();
        ASSERT_TRUE(done.cube);
        EXPECT_EQ(done.cube->getImageCount(), kPlanes);
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
    }
}

// A Gaussian keeps several planes in flight on its pipeline's threads: each plane's memory is
// made before its first band is written, so it is taken when made, not band by band. The heap
// count is what the run has made; beside the account's rest it stays the figure, held while
// the threads wait before their first band (planes in flight made, none written), and as
// the middle and the last plane are about to join the result while the others are smoothed.
TEST_F(OpenTakenAsItRuns, WhatAGaussianHasMadeAndWhatItHasStillToTakeStayItsFigure)
{
    if (!heapcount::counting())
        GTEST_SKIP() << "the heap is not counted in this build";
    // Two bands: a pipeline of two threads and up to three planes in flight, whatever the machine.
    struct BandCount
    {
        BandCount() { KcProcCubeGaussianFilter::setBandCount(2); }
        ~BandCount() { KcProcCubeGaussianFilter::setBandCount(0); }
    } bands;
    constexpr int kPlanes = 9;
    constexpr int kWidth = 2048;
    constexpr int kHeight = 1024;
    constexpr int kMask = 5;
    const qint64 plane = qint64(kWidth) * kHeight * qint64(sizeof(quint16)); // 4 MiB
    const KcCubePtr source(fitstest::makeCube<quint16>(
        kPlanes, kWidth, kHeight, [](int i, int c, int r) { return quint16((i * 7 + c * 3 + r) & 0xffff); }));
    const qint64 scratch = KcProcCubeGaussianFilter::bandScratchBytes(kWidth, kMask);
    ASSERT_GT(scratch, 0);
    const heapcount::AlignmentPadOf pads({size_t(plane)});

    KcProcCubeGaussianFilter gaussian(source, KDataType::UInt16, {0, 1, 2, 3, 4, 5, 6, 7, 8}, kMask, 1.0);
    const qint64 figure = gaussian.estimatedBytes();
    ASSERT_GT(figure, kPlanes * plane);

    // Each thread's first band asks for its buffers: the first to ask is held there until
    // released, and every other request for pixel memory waits behind it (the requests are
    // answered one at a time): the run stands with its planes in flight made, none written.
    std::atomic<bool> holdFirstBands{true};
    std::atomic<int> bandsHeld{0};
    QSemaphore bandGate;
    ASSERT_NE(scratch, plane);
    const KPixelBuffer::RefusedAllocations heldBands([&](size_t bytes) {
        if (qint64(bytes) == scratch && holdFirstBands.load()) {
            ++bandsHeld;
            bandGate.tryAcquire(1, testsupport::kGenerousWaitMs);
        }
        return false;
    });
    // Held as the middle and the last plane are about to join the result.
    const std::set<int> holdAt = {kPlanes / 2 + 1, kPlanes};
    std::atomic<int> finished{0};
    std::atomic<int> heldAt{0};
    QSemaphore gate;
    QObject::connect(
        &gaussian, &KcProcessor::sigProgress, &gaussian,
        [&](double value) {
            if (value != 1.0)
                return;
            const int planes = ++finished;
            if (holdAt.count(planes) == 0)
                return;
            heldAt = planes;
            gate.tryAcquire(1, testsupport::kGenerousWaitMs);
        },
        Qt::DirectConnection);
    hdftest::DoneResult done;
    std::atomic<bool> ended{false};
    QObject context;
    QObject::connect(
        &gaussian, &KcProcessor::sigProcessDone, &context,
        [&](KError result, KcCubeCPtr cube) {
            done.result = result;
            done.cube = cube;
            done.done = true;
            ended = true;
        },
        Qt::DirectConnection);

    // A failed check ends the test with the run held: it is let go first.
    struct LetGo
    {
        std::atomic<bool>& hold;
        QSemaphore& bands;
        QSemaphore& planes;
        ~LetGo()
        {
            hold = false;
            bands.release(kPlanes);
            planes.release(kPlanes);
        }
    } letGo{holdFirstBands, bandGate, gate};

    const KSystemMemory::AvailableOverride ample(qint64(64) << 30);
    const qint64 before = heapcount::heldBytes();
    const auto gap = [&] { return heapcount::heldBytes() - before + KMemoryBudget::pendingBytes() - figure; };
    const auto report = [&](const char* when) {
        const qint64 g = gap();
        std::printf("[ measured ] Gaussian, %s: made + rest - figure = %.2f MiB\n", when, double(g) / double(kMiB));
        return g;
    };
    gaussian.start();
    {
        SCOPED_TRACE("held before the first band");
        ASSERT_TRUE(testsupport::waitUntil([&] { return bandsHeld.load() > 0 || ended.load(); }));
        ASSERT_FALSE(ended.load()) << gaussian.getErrorMessage().toStdString();
        EXPECT_GE(heapcount::heldBytes() - before, plane) << "a plane in flight made";
        // The run's thread may still be between a plane's memory and its next step.
        testsupport::waitUntil([&] { return std::llabs(gap()) <= kBound; }, testsupport::kPromptWaitMs);
        const qint64 g = report("planes in flight made, no band written");
        EXPECT_LE(std::llabs(g), kBound) << "still to take " << KMemoryBudget::pendingBytes() << ", figure " << figure;
        holdFirstBands = false;
        bandGate.release();
    }
    for (const int at : holdAt) {
        SCOPED_TRACE(QString("held as plane %1 is about to join").arg(at).toStdString());
        ASSERT_TRUE(testsupport::waitUntil([&] { return heldAt.load() == at || ended.load(); }));
        ASSERT_EQ(heldAt.load(), at) << gaussian.getErrorMessage().toStdString();
        const qint64 g = report(at == kPlanes ? "the last plane about to join" : "the middle plane about to join");
        EXPECT_LE(std::llabs(g), kBound) << "still to take " << KMemoryBudget::pendingBytes() << ", figure " << figure;
        heldAt = 0;
        gate.release();
    }
    EXPECT_TRUE(gaussian.wait(testsupport::kGenerousWaitMs));
    ASSERT_TRUE(done.done);
    EXPECT_EQ(done.result, KErr::Ok) << gaussian.getErrorMessage().toStdString();
    ASSERT_TRUE(done.cube);
    EXPECT_EQ(done.cube->getImageCount(), kPlanes);
    EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
}

// A normalisation makes the planes of several groups before their tasks write them: each is
// taken when made. Held as planes join its result, the heap it has made beside its rest stays
// its figure.
TEST_F(OpenTakenAsItRuns, WhatANormalisationHasMadeAndWhatItHasStillToTakeStayItsFigure)
{
    if (!heapcount::counting())
        GTEST_SKIP() << "the heap is not counted in this build";
    constexpr int kPlanes = 24;
    constexpr int kSide = 1024;
    const qint64 plane = qint64(kSide) * kSide * qint64(sizeof(quint16)); // 2 MiB
    const auto keys = [](int) {
        return QMap<QString, QVariant>{{"GratingID", 0.0}, {"Wavelength", 500.0}};
    };
    const KcCubePtr source(fitstest::makeCube<quint16>(
        kPlanes, kSide, kSide, [](int i, int c, int r) { return quint16(1000 + i + ((c + r) & 255)); }, keys));
    const KcCubePtr reference(
        fitstest::makeCube<quint16>(1, kSide, kSide, [](int, int c, int r) { return quint16(50 + ((c * r) & 63)); },
                                    keys));
    const auto dark = QSharedPointer<KcImageT<quint16>>::create(
        QVector<quint16>(kSide * kSide, quint16(10)), KcImageInfo(QSize(kSide, kSide), QMap<QString, QVariant>()));
    const heapcount::AlignmentPadOf pads({size_t(plane)});

    KcProcCubeNormalize normalise(source, reference, dark, dark, KDataType::UInt16);
    const qint64 figure = normalise.estimatedBytes();
    ASSERT_GT(figure, kPlanes * plane);

    // Held after the 2nd, the 12th and the last plane have joined.
    const std::set<int> holdAt = {2, kPlanes / 2, kPlanes};
    std::atomic<int> heldAt{0};
    QSemaphore gate;
    QObject::connect(
        &normalise, &KcProcessor::sigProgress, &normalise,
        [&](double value) {
            for (const int at : holdAt) {
                if (value == double(at - 1) / double(kPlanes)) {
                    heldAt = at;
                    gate.tryAcquire(1, testsupport::kGenerousWaitMs);
                }
            }
        },
        Qt::DirectConnection);
    hdftest::DoneResult done;
    std::atomic<bool> ended{false};
    QObject context;
    QObject::connect(
        &normalise, &KcProcessor::sigProcessDone, &context,
        [&](KError result, KcCubeCPtr cube) {
            done.result = result;
            done.cube = cube;
            done.done = true;
            ended = true;
        },
        Qt::DirectConnection);

    const KSystemMemory::AvailableOverride ample(qint64(64) << 30);
    const qint64 before = heapcount::heldBytes();
    normalise.start();
    for (const int at : holdAt) {
        SCOPED_TRACE(QString("held after %1 planes joined").arg(at).toStdString());
        ASSERT_TRUE(testsupport::waitUntil([&] { return heldAt.load() == at || ended.load(); }));
        ASSERT_EQ(heldAt.load(), at) << normalise.getErrorMessage().toStdString();
        const qint64 gap = heapcount::heldBytes() - before + KMemoryBudget::pendingBytes() - figure;
        std::printf("[ measured ] normalisation, %d planes joined: made + rest - figure = %.2f MiB\n", at,
                    double(gap) / double(kMiB));
        EXPECT_LE(std::llabs(gap), kBound)
            << "still to take " << KMemoryBudget::pendingBytes() << ", figure " << figure;
        heldAt = 0;
        gate.release();
    }
    EXPECT_TRUE(normalise.wait(testsupport::kGenerousWaitMs));
    ASSERT_TRUE(done.done);
    EXPECT_EQ(done.result, KErr::Ok) << normalise.getErrorMessage().toStdString();
    ASSERT_TRUE(done.cube);
    EXPECT_EQ(done.cube->getImageCount(), kPlanes);
    EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
}

} // namespace opentaken
