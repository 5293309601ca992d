// Running work holds, at every moment, what it has taken and what it has still to take in the
// account, together its figure, and it lowers its entry only by memory the system reads as used.
//  - Opens: a FITS file, the same file gzip-compressed and an HDF5 file are opened with the
//    memory reading played, held at several of their planes (and the compressed one while it is
//    uncompressed); the memory the test can count (the planes delivered and read ahead, their
//    records, the uncompressed copy) and the account's rest are compared with the figure the
//    open was admitted for. At one of those points a second work is started with the room that
//    both figures and its margin need, less what the open has made: admitted with that room,
//    refused one byte short.
//  - An open holds an entry for what it will take from its start: a compressed FITS file while
//    it is counted, an HDF5 file while the file check's child fills its memory file. A second
//    work started then with room for the open alone is refused, and the open completes.
//  - A Gaussian and a normalisation make their output planes uninitialised, ahead of the tasks
//    that write them: what their entries were lowered by never exceeds what the process grew by
//    in memory, so that a second work with room for the first alone is refused, held before any
//    row is written and as planes join the result.

#include "components/processor/cube/FitsTestSupport.h"

#include "data/KDataFormats.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "processor/KDataFileLocks.h"
#include "processor/KHdfUtils.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KcProcCubeNormalize.h"
#include "util/KSystemMemory.h"

#include <H5Cpp.h>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include <unistd.h>

namespace opentaken {

constexpr qint64 kMiB = qint64(1) << 20;
// What may lie between what an open holds and what it has still to take, and its figure: a few
// buffers of its reader, nothing that grows with the file.
constexpr qint64 kBound = 2 * kMiB;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow and its quarantine of freed blocks are resident beside the process's own
// memory: what it grew by is then more than the work took, never less.
constexpr bool kResidentIsExact = false;
#else
constexpr bool kResidentIsExact = true;
#endif
// What the process may grow by beside what a work takes (its threads' stacks, the event queues).
constexpr qint64 kResidentBeside = 8 * kMiB;

// What the system reads as this process's memory in use: its resident pages.
qint64 residentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? qint64(resident) * qint64(sysconf(_SC_PAGESIZE)) : -1;
}

// Whether a work that needs `second` bytes is admitted while the system reads `available` (the
// running work's rest in the account counted beside it), as a start check decides: asked without
// starting it, since a test that holds a run holds every request for pixel memory.
bool admittedAt(qint64 available, qint64 second)
{
    const KSystemMemory::AvailableOverride reading(available);
    return !KMemoryBudget::exceeds(second, KMemoryBudget::availableFor(second, KSystemMemory::Swap::Counted));
}

// The second work of these tests: a Gaussian on a cube of 4 planes of 4 MiB, whose figure (16 MiB
// and its working memory) stands well above what a reading of the memory varies by.
KcCubePtr smallCube()
{
    return KcCubePtr(fitstest::makeCube<float>(4, 1024, 1024, [](int i, int c, int r) { return float(i * c + r); }));
}
qint64 secondFigure(const KcCubePtr& small)
{
    return KcProcCubeGaussianFilter(small, KDataType::Float32, {0, 1, 2, 3}, 5, 1.0).estimatedBytes();
}

// A work's done signal, told in its thread and read here once it has ended.
struct Ending
{
    explicit Ending(KcProcessor& processor)
    {
        QObject::connect(
            &processor, &KcProcessor::sigProcessDone, &context,
            [this](KError result, KcCubeCPtr cube) {
                done.result = result;
                done.cube = cube;
                done.done = true;
                ended = true;
            },
            Qt::DirectConnection);
    }
    hdftest::DoneResult done;
    std::atomic<bool> ended{false};
    QObject context;
};

// The work ended well with a cube of `planes` planes, and left the account.
void expectCompleted(KcProcessor& work, const Ending& ending, int planes)
{
    ASSERT_TRUE(ending.done.done);
    EXPECT_EQ(ending.done.result, KErr::Ok) << work.getErrorMessage().toStdString();
    ASSERT_TRUE(ending.done.cube);
    EXPECT_EQ(ending.done.cube->getImageCount(), planes);
    EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
}

// A gate a held run waits at; whatever ends the case lets the run go first, at once.
struct Gate
{
    ~Gate() { letGo(); }
    void letGo()
    {
        open = true;
        semaphore.release(1000);
    }
    // In the held thread: waits (bounded) unless the gate was let go.
    void wait()
    {
        if (!open.load())
            semaphore.tryAcquire(1, testsupport::kGenerousWaitMs);
    }
    std::atomic<bool> open{false};
    QSemaphore semaphore;
};

class OpenTakenAsItRuns : public fitstest::FitsTest
{
protected:
    OpenTakenAsItRuns() : limitBefore(KPixelBuffer::setKeptBlockLimit(0)) {}
    ~OpenTakenAsItRuns() override
    {
        setFitsGzipStepWatch({});
        KPixelBuffer::setKeptBlockLimit(limitBefore);
    }

    size_t limitBefore;
};

// A cube of `planes` planes of side x side 16-bit pixels in an HDF5 file, each plane a chunk of
// its own deflated: the file check's child hands it over through its memory file.
QString deflatedHdfCube(const QString& file, int planes, int side)
{
    QMutexLocker locker(&hdfMutex);
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    H5::Group g = f.createGroup(cubeGroupName);
    const hsize_t dims[3] = {hsize_t(planes), hsize_t(side), hsize_t(side)};
    H5::DSetCreatPropList creation;
    const hsize_t chunk[3] = {1, hsize_t(side), hsize_t(side)};
    creation.setChunk(3, chunk);
    creation.setDeflate(1);
    std::vector<quint16> values(size_t(planes) * size_t(side) * size_t(side));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = quint16((i * 7) % 1000 + (i / size_t(side)) % 50);
    g.createDataSet(cubeImagesName, H5::PredType::STD_U16LE, H5::DataSpace(3, dims), creation)
        .write(values.data(), H5::PredType::NATIVE_UINT16);
    return file;
}

// A FITS file of the cube and the same file gzip-compressed; the uncompressed size.
qint64 fitsPair(const QString& plain, const QString& compressed, int planes, int side)
{
    {
        std::unique_ptr<KcCubeT<float>> cube(
            fitstest::makeCube<float>(planes, side, side, [](int i, int c, int r) { return float(i + c - r); }));
        if (exportFitsCube(plain, cube.get()) != 0)
            return -1;
    }
    QFile in(plain);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray fileBytes = in.readAll();
    QFile out(compressed);
    if (!out.open(QIODevice::WriteOnly))
        return -1;
    const QByteArray bytes = fitstest::gzipped(fileBytes);
    if (out.write(bytes) != bytes.size())
        return -1;
    return fileBytes.size();
}

// What an open was admitted for in the end, opened alone with ample memory.
qint64 openFigure(const QString& file, int pixelType)
{
    KcProcCubeFileHandler measure;
    measure.setImport(file, pixelType);
    const KSystemMemory::AvailableOverride ample(qint64(64) << 30);
    const hdftest::DoneResult done = hdftest::runToDone(measure);
    return done.done && done.result == KErr::Ok ? measure.admittedBytes() : -1;
}

TEST_F(OpenTakenAsItRuns, WhatAnOpenHasMadeAndWhatItHasStillToTakeStayItsFigure)
{
    // 12 planes of 1024 x 1024 floats, 4 MiB each: the planes are read ahead of the cube in
    // batches of 8 (32 MiB) and then 4, and the copy of the compressed file is 48 MiB, all far
    // beyond the bound.
    constexpr int kPlanes = 12;
    constexpr int kSide = 1024;
    constexpr int kBatch = 8;
    const qint64 plane = qint64(kSide) * kSide * qint64(sizeof(float));
    const QString plain = path("cube.fits");
    const QString compressed = path("compressed.fits");
    const qint64 uncompressed = fitsPair(plain, compressed, kPlanes, kSide);
    ASSERT_GT(uncompressed, kPlanes * plane);

    const KcCubePtr small = smallCube();
    const qint64 second = secondFigure(small);
    ASSERT_GT(second, 0);

    // An HDF5 file of the same cube, written by the program: the file check reads it in its
    // child and hands over its place in the file; the planes are then read a batch at a time,
    // and appended.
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
    // The planes read ahead of the cube once `at` have joined it: the batches begun.
    const auto batches = [plane](int at) {
        return std::min<qint64>(kPlanes, (at + kBatch - 1) / kBatch * kBatch) * plane;
    };
    const auto none = [](int) { return qint64(0); };
    const struct
    {
        const char* name;
        QString file;
        // How many planes the cube holds when the open tells progress for the call-th time with
        // value; -1 when it is not told after a plane.
        std::function<int(int, double)> planesAt;
        // What the open holds beside its planes once it reads them: the uncompressed copy; and
        // the planes read ahead of the cube once so many have joined it.
        qint64 copy;
        std::function<qint64(int)> ahead;
        // Where it is held: in the first batch, at its end, in the second, at the end.
        std::set<int> holdAt;
    } rows[] = {
        {"a FITS file", plain, fitsPlanes, 0, batches, {2, kBatch, kBatch + 2, kPlanes}},
        {"a gzip-compressed FITS file", compressed, fitsPlanes, uncompressed, none, {2, kPlanes / 2, kPlanes}},
        {"an HDF5 file", hdf, hdfPlanes, 0, batches, {2, kBatch, kBatch + 2, kPlanes}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(KMemoryBudget::pendingBytes(), 0);
        const qint64 figure = openFigure(row.file, KDataType::Float32);
        ASSERT_GT(figure, kPlanes * plane + row.copy);
        const qint64 room = figure + second + KMemoryBudget::marginFor(second);

        std::atomic<int> calls{0};
        std::atomic<int> heldAt{0};
        Gate gate;
        // A compressed file is held once while it is uncompressed too, after its second step:
        // the part of the copy made is taken, the rest still to take.
        std::atomic<qint64> heldUncompressing{-1};
        Gate uncompressing;
        if (row.copy > 0) {
            setFitsGzipStepWatch([&](bool making, qint64 bytes) {
                if (!making || bytes < 2 * (qint64(4) << 20) || bytes >= row.copy || heldUncompressing.load() != -1)
                    return;
                heldUncompressing = bytes;
                uncompressing.wait();
            });
        }
        KcProcCubeFileHandler open;
        open.setImport(row.file, KDataType::Float32);
        const auto planesAt = row.planesAt;
        const std::set<int> holdAt = row.holdAt;
        QObject::connect(
            &open, &KcProcessor::sigProgress, &open,
            [&, planesAt](double value) {
                const int planes = planesAt(++calls, value);
                if (holdAt.count(planes) == 0)
                    return;
                heldAt = planes;
                gate.wait();
            },
            Qt::DirectConnection);
        Ending ending(open);
        {
            const KSystemMemory::AvailableOverride played(room);
            open.start();
            if (row.copy > 0) {
                SCOPED_TRACE("held as it is uncompressed");
                ASSERT_TRUE(testsupport::waitUntil([&] { return heldUncompressing.load() > 0 || ending.ended.load(); }));
                ASSERT_GT(heldUncompressing.load(), 0) << open.getErrorMessage().toStdString();
                const qint64 gap = heldUncompressing.load() + KMemoryBudget::pendingBytes() - figure;
                std::printf("[ measured ] %s, %.1f MiB uncompressed: made + rest - figure = %.2f MiB\n", row.name,
                            double(heldUncompressing.load()) / double(kMiB), double(gap) / double(kMiB));
                EXPECT_LE(std::llabs(gap), kBound) << "still to take " << KMemoryBudget::pendingBytes();
                uncompressing.letGo();
            }
            for (const int at : holdAt) {
                SCOPED_TRACE(QString("held after %1 planes").arg(at).toStdString());
                ASSERT_TRUE(testsupport::waitUntil([&] { return heldAt.load() == at || ending.ended.load(); }));
                ASSERT_EQ(heldAt.load(), at) << open.getErrorMessage().toStdString();
                const qint64 made = std::max(row.ahead(at), qint64(at) * plane)
                                    + qint64(at) * KMemoryBudget::kPlaneRecordBytes + row.copy;
                const qint64 rest = KMemoryBudget::pendingBytes();
                const qint64 gap = made + rest - figure;
                std::printf("[ measured ] %s, %d planes made: made + rest - figure = %.2f MiB\n", row.name, at,
                            double(gap) / double(kMiB));
                EXPECT_LE(std::llabs(gap), kBound)
                    << "made " << made << ", still to take " << rest << ", figure " << figure;
                if (at == 2) {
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
                gate.semaphore.release();
            }
            gate.letGo();
            uncompressing.letGo();
            EXPECT_TRUE(open.wait(testsupport::kGenerousWaitMs));
        }
        setFitsGzipStepWatch({});
        expectCompleted(open, ending, kPlanes);
    }
}

// An open holds, from its start, an entry for what it will take: a compressed FITS file from its
// first cards on, while its stream is counted (the file uncompressed is known to hold at least
// the pixels the header announces); an HDF5 file stored compressed from the moment the file
// check's child tells its size, while the child fills its memory file with the whole cube. Held
// there, a second work started with room for the open alone is refused (and with room for both
// admitted); let go, the open that came first completes.
TEST_F(OpenTakenAsItRuns, AnOpenHoldsWhatItWillTakeFromItsStart)
{
    constexpr int kPlanes = 16;
    constexpr int kSide = 1024;
    const QString plain = path("cube.fits");
    const QString compressed = path("compressed.fits");
    ASSERT_GT(fitsPair(plain, compressed, kPlanes, kSide), 0);
    const QString hdf = deflatedHdfCube(path("deflated.h5"), kPlanes, kSide);
    const qint64 hdfPixels = qint64(kPlanes) * kSide * kSide * qint64(sizeof(quint16));

    const KcCubePtr small = smallCube();
    const qint64 second = secondFigure(small);
    ASSERT_GT(second, 0);

    const struct
    {
        const char* name;
        QString file;
        int pixelType;
        bool compressedFits;
    } rows[] = {
        {"a gzip-compressed FITS file, held as its stream is counted", compressed, KDataType::Float32, true},
        {"an HDF5 file stored compressed, held as the file check fills its memory file", hdf, KDataType::UInt16,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(KMemoryBudget::pendingBytes(), 0);
        const qint64 figure = openFigure(row.file, row.pixelType);
        ASSERT_GT(figure, 0);
        for (const bool roomForBoth : {false, true}) {
            SCOPED_TRACE(roomForBoth ? "room for both" : "room for the open alone");
            // The open alone fits with a quarter of the second work to spare; both fit with a
            // few MiB more than both figures and a margin.
            const qint64 room = figure + KMemoryBudget::marginFor(figure) + (roomForBoth ? second + 4 * kMiB : second * 3 / 4);
            Gate gate;
            std::atomic<bool> held{false};
            // What the memory file holds when the open is held, as the child told it: the system
            // reads that much of the machine's memory as used.
            std::atomic<qint64> filled{0};
            KcProcCubeFileHandler open;
            open.setImport(row.file, row.pixelType);
            if (row.compressedFits) {
                setFitsGzipStepWatch([&](bool making, qint64) {
                    if (making || held.exchange(true))
                        return;
                    gate.wait();
                });
            } else {
                QObject::connect(
                    &open, &KcProcessor::sigProgress, &open,
                    [&](double value) {
                        // The child's read reports between 0 and 0.8, the planes taken after it.
                        if (value <= 0.0 || value >= 0.8 || held.exchange(true))
                            return;
                        filled = qint64(value / 0.8 * double(hdfPixels));
                        gate.wait();
                    },
                    Qt::DirectConnection);
            }
            Ending ending(open);
            {
                const KSystemMemory::AvailableOverride played(room);
                open.start();
                ASSERT_TRUE(testsupport::waitUntil([&] { return held.load() || ending.ended.load(); }));
                ASSERT_TRUE(held.load()) << open.getErrorMessage().toStdString();
                std::printf("[ measured ] %s: the open holds %.2f MiB of its %.2f MiB figure still to take\n",
                            row.name, double(KMemoryBudget::pendingBytes()) / double(kMiB),
                            double(figure) / double(kMiB));
                EXPECT_TRUE(KMemoryBudget::pendingWorkText().contains("open")) << "the open holds no entry";
                {
                    const KSystemMemory::AvailableOverride reading(room - filled.load());
                    KcProcCubeGaussianFilter gaussian(small, KDataType::Float32, {0, 1, 2, 3}, 5, 1.0);
                    const hdftest::DoneResult beside = hdftest::runToDone(gaussian);
                    ASSERT_TRUE(beside.done);
                    EXPECT_EQ(beside.result, roomForBoth ? KErr::Ok : KErr::OutOfMemory)
                        << gaussian.getErrorMessage().toStdString();
                    if (!roomForBoth) {
                        EXPECT_TRUE(gaussian.getErrorMessage().contains("beside the open that is running"))
                            << gaussian.getErrorMessage().toStdString();
                    }
                }
                gate.letGo();
                EXPECT_TRUE(open.wait(testsupport::kGenerousWaitMs));
            }
            setFitsGzipStepWatch({});
            expectCompleted(open, ending, kPlanes);
        }
    }
}

// What a run's entry was lowered by, against what the process grew by in memory since it
// started: lowered beyond that growth, the account would stand counted while the system still
// read that memory as free.
struct ResidentGap
{
    ResidentGap(qint64 figure) : figure(figure)
    {
        // Freed memory the heaps keep would serve the run's planes without the process growing.
        KSystemMemory::giveBackFreeHeapMemory();
        before = residentBytes();
    }
    // Lowered less grown (above 0: counted ahead of the pages), and the growth.
    qint64 lowered() const { return figure - KMemoryBudget::pendingBytes(); }
    qint64 grown() const { return residentBytes() - before; }
    // Checks the gap both ways where the reading allows, and that a second work of `second`
    // bytes is refused with room for the first alone (its figure, its margin and three quarters
    // of the second): the system's reading is that room less what the process grew by.
    void check(const char* when, qint64 second) const
    {
        SCOPED_TRACE(when);
        const qint64 grew = grown();
        const qint64 down = lowered();
        std::printf("[ measured ] %s: lowered %.2f MiB, grown %.2f MiB\n", when, double(down) / double(kMiB),
                    double(grew) / double(kMiB));
        ASSERT_GE(before, 0) << "the resident memory cannot be read";
        EXPECT_LE(down - grew, kBound) << "the entry was lowered ahead of the memory the system reads as used";
        if (kResidentIsExact) {
            EXPECT_LE(grew - down, kBound + kResidentBeside) << "memory the run uses stands in its rest too";
        }
        const qint64 room = figure + KMemoryBudget::marginFor(figure) + second * 3 / 4;
        EXPECT_FALSE(admittedAt(room - grew, second)) << "a second work admitted with room for the first alone";
    }
    const qint64 figure;
    qint64 before = -1;
};

// The resident growth is read in a process of its own, the case's part run alone as a child: memory
// that earlier cases freed stays on the top of their threads' heaps (the C library gives a
// thread's heap back only past the trim threshold, which the program raises, and malloc_trim
// leaves those tops), and the run's planes made there would grow the process by less than they
// took from the account while the system reads that memory as used all along.
void runAlone(const char* name)
{
    const QString filter = QStringLiteral("OpenTakenAsItRuns.DISABLED_") + QLatin1String(name);
    const testsupport::ChildRun child = testsupport::runThisProgram(filter, {});
    for (const QString& line : child.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("[ measured ]")))
            std::printf("%s\n", qPrintable(line));
    }
    const std::string told = child.output.toStdString() + "\n" + child.errors.toStdString();
    ASSERT_TRUE(child.finished) << "the child did not end in time\n" << told;
    ASSERT_FALSE(child.crashed) << told;
    EXPECT_EQ(child.exitCode, 0) << told;
    EXPECT_TRUE(child.output.contains(QStringLiteral("[       OK ] ") + filter)) << "the case did not run\n" << told;
}

TEST(OpenTakenAsItRunsAlone, AGaussianTakesWhatTheSystemSeesItUse)
{
    runAlone("AGaussianTakesWhatTheSystemSeesItUse");
}

TEST(OpenTakenAsItRunsAlone, ANormalisationTakesWhatTheSystemSeesItUse)
{
    runAlone("ANormalisationTakesWhatTheSystemSeesItUse");
}

// A Gaussian keeps several planes in flight on its pipeline's threads, made uninitialised ahead of
// the bands that write them. Held while the threads wait before their first band (a plane in
// flight made, none written) and as planes join the result.
TEST_F(OpenTakenAsItRuns, DISABLED_AGaussianTakesWhatTheSystemSeesItUse)
{
    // Two bands: a pipeline of two threads and up to three planes in flight, whatever the machine.
    struct BandCount
    {
        BandCount() { KcProcCubeGaussianFilter::setBandCount(2); }
        ~BandCount() { KcProcCubeGaussianFilter::setBandCount(0); }
    } bands;
    constexpr int kPlanes = 5;
    constexpr int kSide = 2048;
    constexpr int kMask = 5;
    const qint64 plane = qint64(kSide) * kSide * qint64(sizeof(float)); // 16 MiB out
    const KcCubePtr source(fitstest::makeCube<quint16>(
        kPlanes, kSide, kSide, [](int i, int c, int r) { return quint16((i * 7 + c * 3 + r) & 0xffff); }));
    const qint64 scratch = KcProcCubeGaussianFilter::bandScratchBytes(kSide, kMask);
    ASSERT_GT(scratch, 0);
    ASSERT_NE(scratch, plane);
    const qint64 second = secondFigure(smallCube());
    ASSERT_GT(second, 0);

    KcProcCubeGaussianFilter gaussian(source, KDataType::Float32, {0, 1, 2, 3, 4}, kMask, 1.0);
    const qint64 figure = gaussian.estimatedBytes();
    ASSERT_GT(figure, kPlanes * plane);

    // Each thread's first band asks for its buffers: the first to ask is held there until
    // released, and every other request for pixel memory waits behind it (the requests are
    // answered one at a time): the run stands with a plane in flight made, none written.
    std::atomic<int> bandsHeld{0};
    Gate bandGate;
    const KPixelBuffer::RefusedAllocations heldBands([&](size_t bytes) {
        if (qint64(bytes) == scratch && !bandGate.open.load()) {
            ++bandsHeld;
            bandGate.wait();
        }
        return false;
    });
    // Held as the middle and the last plane are about to join the result.
    const std::set<int> holdAt = {kPlanes / 2 + 1, kPlanes};
    std::atomic<int> finished{0};
    std::atomic<int> heldAt{0};
    Gate gate;
    QObject::connect(
        &gaussian, &KcProcessor::sigProgress, &gaussian,
        [&](double value) {
            if (value != 1.0)
                return;
            const int planes = ++finished;
            if (holdAt.count(planes) == 0)
                return;
            heldAt = planes;
            gate.wait();
        },
        Qt::DirectConnection);
    Ending ending(gaussian);

    const KSystemMemory::AvailableOverride ample(qint64(64) << 30);
    const ResidentGap gap(figure);
    gaussian.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bandsHeld.load() > 0 || ending.ended.load(); }));
    ASSERT_FALSE(ending.ended.load()) << gaussian.getErrorMessage().toStdString();
    gap.check("a plane in flight made, no band written", second);
    bandGate.letGo();
    for (const int at : holdAt) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return heldAt.load() == at || ending.ended.load(); }));
        ASSERT_EQ(heldAt.load(), at) << gaussian.getErrorMessage().toStdString();
        gap.check(at == kPlanes ? "the last plane about to join" : "the middle plane about to join", second);
        heldAt = 0;
        gate.semaphore.release();
    }
    gate.letGo();
    EXPECT_TRUE(gaussian.wait(testsupport::kGenerousWaitMs));
    expectCompleted(gaussian, ending, kPlanes);
}

// A normalisation makes the output planes of a group uninitialised before their tasks start.
// Held as it asks for the third plane of its first group (two made, none written) and as planes
// join its result.
TEST_F(OpenTakenAsItRuns, DISABLED_ANormalisationTakesWhatTheSystemSeesItUse)
{
    constexpr int kPlanes = 6;
    constexpr int kSide = 2048;
    const qint64 plane = qint64(kSide) * kSide * qint64(sizeof(float)); // 16 MiB out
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
    const qint64 second = secondFigure(smallCube());
    ASSERT_GT(second, 0);

    KcProcCubeNormalize normalise(source, reference, dark, dark, KDataType::Float32);
    const qint64 figure = normalise.estimatedBytes();
    ASSERT_GT(figure, kPlanes * plane);

    // Each output plane asks for memory twice (a freed image's block, then a fresh one), and
    // nothing else of the run asks for a block of its size: the fifth request is the third plane's.
    std::atomic<int> requests{0};
    std::atomic<bool> planesHeld{false};
    Gate planeGate;
    const KPixelBuffer::RefusedAllocations heldPlanes([&](size_t bytes) {
        if (qint64(bytes) == plane && ++requests == 5) {
            planesHeld = true;
            planeGate.wait();
        }
        return false;
    });
    // Held after the 3rd and the last plane have joined.
    const std::set<int> holdAt = {3, kPlanes};
    std::atomic<int> heldAt{0};
    Gate gate;
    QObject::connect(
        &normalise, &KcProcessor::sigProgress, &normalise,
        [&](double value) {
            for (const int at : holdAt) {
                if (value == double(at - 1) / double(kPlanes)) {
                    heldAt = at;
                    gate.wait();
                }
            }
        },
        Qt::DirectConnection);
    Ending ending(normalise);

    const KSystemMemory::AvailableOverride ample(qint64(64) << 30);
    const ResidentGap gap(figure);
    normalise.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return planesHeld.load() || ending.ended.load(); }));
    ASSERT_FALSE(ending.ended.load()) << normalise.getErrorMessage().toStdString();
    gap.check("two planes of the first group made, none written", second);
    planeGate.letGo();
    for (const int at : holdAt) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return heldAt.load() == at || ending.ended.load(); }));
        ASSERT_EQ(heldAt.load(), at) << normalise.getErrorMessage().toStdString();
        gap.check(at == kPlanes ? "the last plane joined" : "the third plane joined", second);
        heldAt = 0;
        gate.semaphore.release();
    }
    gate.letGo();
    EXPECT_TRUE(normalise.wait(testsupport::kGenerousWaitMs));
    expectCompleted(normalise, ending, kPlanes);
}

} // namespace opentaken
