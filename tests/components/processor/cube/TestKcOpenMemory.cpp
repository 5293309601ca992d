// What an open takes at its peak on each of its ways in, held against what its check counts:
// a cube or an image read in this process, handed over by its place in the file, handed over
// through the file check's memory file, and a FITS cube read as stored or uncompressed by the
// library.

#include "../HeapCount.h"
#include "FitsTestSupport.h"

#include "data/KDataFormats.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KDataFileLocks.h"
#include "processor/KHdfReadGuard.h"
#include "processor/KHdfUtils.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KSystemMemory.h"

#include "TestSupport.h"

#include <H5Cpp.h>

#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace openmemory {

constexpr qint64 kMiB = qint64(1) << 20;
constexpr int kSide = 2048;
constexpr int kPlanes = 4;
constexpr qint64 kPlaneBytes = qint64(kSide) * kSide * 2;

// How the pixels are stored in an HDF5 file.
enum class Storage { Contiguous, PlaneChunksDeflated };

std::vector<quint16> scene(int planes, int side)
{
    std::vector<quint16> values(size_t(planes) * size_t(side) * size_t(side));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = quint16((i * 7) % 1000 + (i / size_t(side)) % 50);
    return values;
}

// A cube file of `planes` planes of side x side 16-bit pixels, stored as asked.
QString hdfCube(const QString& file, Storage storage, int planes = kPlanes, int side = kSide)
{
    QMutexLocker locker(&hdfMutex);
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    H5::Group g = f.createGroup(cubeGroupName);
    const hsize_t dims[3] = {hsize_t(planes), hsize_t(side), hsize_t(side)};
    H5::DSetCreatPropList creation;
    if (storage == Storage::PlaneChunksDeflated) {
        const hsize_t chunk[3] = {1, hsize_t(side), hsize_t(side)};
        creation.setChunk(3, chunk);
        creation.setDeflate(1);
    }
    const std::vector<quint16> values = scene(planes, side);
    g.createDataSet(cubeImagesName, H5::PredType::STD_U16LE, H5::DataSpace(3, dims), creation)
        .write(values.data(), H5::PredType::NATIVE_UINT16);
    return file;
}

// An image file of side x side doubles in the group "Image", stored as asked.
QString hdfImage(const QString& file, Storage storage, int side = kSide)
{
    QMutexLocker locker(&hdfMutex);
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    H5::Group g = f.createGroup("Image");
    const hsize_t dims[2] = {hsize_t(side), hsize_t(side)};
    H5::DSetCreatPropList creation;
    if (storage == Storage::PlaneChunksDeflated) {
        creation.setChunk(2, dims);
        creation.setDeflate(1);
    }
    std::vector<double> values(size_t(side) * size_t(side));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = double(i % 977);
    g.createDataSet("Data", H5::PredType::IEEE_F64LE, H5::DataSpace(2, dims), creation)
        .write(values.data(), H5::PredType::NATIVE_DOUBLE);
    return file;
}

// A FITS cube as the program saves it; gzipped when asked (deflated, as a gzip tool would):
// the library then holds it uncompressed in memory.
QString fitsCube(const QString& base, bool gzipped, int planes = kPlanes, int side = kSide)
{
    KcProcCubeFileHandler writer;
    const std::vector<quint16> values = scene(planes, side);
    auto cube = std::make_unique<KcCubeT<quint16>>();
    for (int p = 0; p < planes; ++p) {
        QVector<quint16> pixels(side * side);
        std::copy(values.begin() + ptrdiff_t(p) * side * side, values.begin() + ptrdiff_t(p + 1) * side * side,
                  pixels.begin());
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(side, side), {})));
    }
    EXPECT_EQ(writer.exportAnyCube(base, *cube, KDataFormat::Fits), 0);
    const QString file = base + ".fits";
    if (!gzipped)
        return file;
    // The gzipped file alone, under a name the cube reader takes.
    const QByteArray compressed = fitstest::gzipped(testsupport::readFile(file));
    QFile gzip(file);
    EXPECT_TRUE(gzip.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(gzip.write(compressed), compressed.size());
    return file;
}

// Reads HDF5 files in this process, as the file check's child does, for as long as it lives.
struct ReadHere
{
    ReadHere() { setHdfReadGuardEnabled(false); }
    ~ReadHere() { setHdfReadGuardEnabled(true); }
};

struct OpenPath
{
    const char* name;
    bool image;
    bool readHere; // the HDF5 readers in this process, no file check
    std::function<QString(const QString& folder)> file;
    int pixelType;
    size_t planeBytes; // the vectors' plane size, whose alignment pad is address space only
    // Memory the open holds outside this process's heap at its peak: the memory file's block
    // being read out, given back only once read (a plane of a cube, an image whole).
    qint64 besideTheHeap = 0;
};

void PrintTo(const OpenPath& c, std::ostream* os)
{
    *os << c.name;
}

std::unique_ptr<KcProcessor> openerOf(const OpenPath& c, const QString& file)
{
    if (c.image) {
        auto handler = std::make_unique<KcProcImgFileHandler>();
        handler->setImport(file, c.pixelType);
        return handler;
    }
    auto handler = std::make_unique<KcProcCubeFileHandler>();
    handler->setImport(file, c.pixelType);
    return handler;
}

const OpenPath kPaths[] = {
    {"Hdf5CubeReadHere", false, true,
     [](const QString& d) { return hdfCube(d + "/c.h5", Storage::Contiguous); }, KDataType::UInt16,
     size_t(kPlaneBytes)},
    {"Hdf5CompressedCubeReadHere", false, true,
     [](const QString& d) { return hdfCube(d + "/z.h5", Storage::PlaneChunksDeflated); }, KDataType::UInt16,
     size_t(kPlaneBytes)},
    {"Hdf5CubeHandedOverByPlace", false, false,
     [](const QString& d) { return hdfCube(d + "/c.h5", Storage::Contiguous); }, KDataType::UInt16,
     size_t(kPlaneBytes)},
    {"Hdf5CompressedCubeHandedOverThroughMemory", false, false,
     [](const QString& d) { return hdfCube(d + "/z.h5", Storage::PlaneChunksDeflated); }, KDataType::UInt16,
     size_t(kPlaneBytes), kPlaneBytes},
    {"Hdf5ImageReadHere", true, true, [](const QString& d) { return hdfImage(d + "/i.h5", Storage::Contiguous); },
     KDataType::Float64, size_t(kPlaneBytes) * 4},
    {"Hdf5ImageHandedOverByPlace", true, false,
     [](const QString& d) { return hdfImage(d + "/i.h5", Storage::Contiguous); }, KDataType::Float64,
     size_t(kPlaneBytes) * 4},
    {"Hdf5CompressedImageHandedOverThroughMemory", true, false,
     [](const QString& d) { return hdfImage(d + "/zi.h5", Storage::PlaneChunksDeflated); }, KDataType::Float64,
     size_t(kPlaneBytes) * 4, kPlaneBytes * 4},
    {"FitsCube", false, false, [](const QString& d) { return fitsCube(d + "/f", false); }, KDataType::UInt16,
     size_t(kPlaneBytes)},
    {"FitsCubeGzipped", false, false, [](const QString& d) { return fitsCube(d + "/g", true); }, KDataType::UInt16,
     size_t(kPlaneBytes)},
};

class OpenPeakMemoryTest : public ::testing::TestWithParam<OpenPath>
{
};

// The open's peak above what the process held before it is at most what its check counted,
// and what it counted is not far beyond it.
TEST_P(OpenPeakMemoryTest, TheRealPeakIsWithinWhatTheCheckCounted)
{
    if (!heapcount::counting())
        GTEST_SKIP() << "this build cannot count the heap";
    const OpenPath& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = c.file(dir.path());
    std::unique_ptr<ReadHere> here;
    if (c.readHere)
        here = std::make_unique<ReadHere>();
    KPixelBuffer::giveBackKeptBlocks();
    std::unique_ptr<KcProcessor> opener = openerOf(c, file);
    const KSystemMemory::AvailableOverride plenty(qint64(1) << 40);
    const hdftest::ScopedProbeSettings played(KHdfProbeLimits(), {QString("--available=%1").arg(qint64(1) << 40)});
    hdftest::DoneResult done;
    qint64 peak = 0;
    {
        const heapcount::AlignmentPadOf pads({c.planeBytes});
        heapcount::restartPeak();
        const qint64 before = heapcount::heldBytes();
        done = hdftest::runToDone(*opener);
        peak = heapcount::peakBytes() - before + c.besideTheHeap;
    }
    ASSERT_TRUE(done.done);
    ASSERT_EQ(done.result, KErr::Ok) << opener->getErrorMessage().toStdString();
    ASSERT_TRUE(done.cube);
    const qint64 counted = opener->admittedBytes();
    ASSERT_GT(counted, 0);
    std::cout << "[ peak     ] " << c.name << ": counted " << counted / double(kMiB) << " MiB, peak "
              << peak / double(kMiB) << " MiB\n";
    EXPECT_LE(peak, counted) << "the open took " << (peak - counted) / double(kMiB) << " MiB more than it counted";
    EXPECT_LE(counted, peak + peak / 4 + 8 * kMiB) << "the count is far beyond the open";
}

INSTANTIATE_TEST_SUITE_P(EveryWayIn, OpenPeakMemoryTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<OpenPath>& info) { return std::string(info.param.name); });

// An open whose cube or image a window will show (the command that opens it says so) counts
// that window too, on each way in: KMemoryBudget::windowBytes of its plane beside what the same
// open counts when nothing shows it. The refusal names the window with the working memory.
TEST(OpenMemoryWindow, AShownOpenCountsItsWindowOnEachWayIn)
{
    constexpr int side = 48;
    constexpr int planes = 3;
    const OpenPath ways[] = {
        {"Hdf5CubeReadHere", false, true,
         [](const QString& d) { return hdfCube(d + "/c.h5", Storage::Contiguous, planes, side); }, KDataType::UInt16,
         0},
        {"Hdf5CubeHandedOverByPlace", false, false,
         [](const QString& d) { return hdfCube(d + "/c.h5", Storage::Contiguous, planes, side); }, KDataType::UInt16,
         0},
        {"Hdf5CompressedCubeHandedOverThroughMemory", false, false,
         [](const QString& d) { return hdfCube(d + "/z.h5", Storage::PlaneChunksDeflated, planes, side); },
         KDataType::UInt16, 0},
        {"Hdf5ImageReadHere", true, true,
         [](const QString& d) { return hdfImage(d + "/i.h5", Storage::Contiguous, side); }, KDataType::Float64, 0},
        {"Hdf5CompressedImageHandedOverThroughMemory", true, false,
         [](const QString& d) { return hdfImage(d + "/zi.h5", Storage::PlaneChunksDeflated, side); },
         KDataType::Float64, 0},
        {"FitsCube", false, false, [](const QString& d) { return fitsCube(d + "/f", false, planes, side); },
         KDataType::UInt16, 0},
    };
    const qint64 window = KMemoryBudget::windowBytes(qint64(side) * side);
    ASSERT_GT(window, 0);
    for (const OpenPath& way : ways) {
        SCOPED_TRACE(way.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = way.file(dir.path());
        std::unique_ptr<ReadHere> here;
        if (way.readHere)
            here = std::make_unique<ReadHere>();
        qint64 counted[2] = {-1, -1};
        for (const bool shown : {false, true}) {
            std::unique_ptr<KcProcessor> opener = openerOf(way, file);
            EXPECT_FALSE(opener->isResultShown());
            opener->setResultShown(shown);
            const hdftest::DoneResult done = hdftest::runToDone(*opener);
            ASSERT_TRUE(done.done);
            ASSERT_EQ(done.result, KErr::Ok) << opener->getErrorMessage().toStdString();
            counted[shown] = opener->admittedBytes();
        }
        EXPECT_EQ(counted[1] - counted[0], window);
    }

    KcProcessor::OpenNeeds needs;
    needs.pixels = 1536;
    needs.window = window;
    EXPECT_EQ(KcProcessor::openNeedsText("cube", needs), "the cube (1.5 KiB) and its working memory need");
    EXPECT_EQ(needs.total(), 1536 + window);
}

// The memory file gives each block back once it is read: the cube comes through it held once,
// not twice.
TEST(OpenMemoryHandover, EachBlockGoesBackOnceRead)
{
    KHdfHandover handover;
    ASSERT_TRUE(handover.create());
    const std::vector<char> block(size_t(4) << 20, 'x');
    for (int b = 0; b < 3; ++b)
        ASSERT_TRUE(handover.writeBlock(block.data(), qint64(block.size())));
    const qint64 all = handover.heldBytes();
    EXPECT_GE(all, 3 * qint64(block.size()));
    std::vector<char> into(block.size());
    for (int b = 1; b <= 3; ++b) {
        ASSERT_TRUE(handover.readBlock(into.data(), qint64(into.size())));
        // A page a block boundary at most: a hole gives back whole pages only.
        EXPECT_LE(handover.heldBytes(), all - b * qint64(block.size()) + 4 * 4096) << "after block " << b;
    }
    EXPECT_LE(handover.heldBytes(), 4 * 4096);
}

// A compressed cube the file check hands over through its memory file: both checks count the
// cube, its copy on the way in (a plane at a time) and its working memory (the plane records,
// the file library's buffers); the child refuses one byte below what that and its margin take,
// naming the copy, and the open runs at exactly that. The cube is large enough for that to lie
// beyond the room the file check's child is given first (kHdfProbeChildBytes).
TEST(OpenMemoryHandover, TheCheckCountsTheCopyOnTheWayIn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kSmallSide = 512;
    constexpr int kSmallPlanes = 6;
    const QString file = hdfCube(dir.filePath("z.h5"), Storage::PlaneChunksDeflated, kSmallPlanes, kSmallSide);
    const qint64 plane = qint64(kSmallSide) * kSmallSide * 2;
    qint64 library = 0;
    {
        QMutexLocker locker(&hdfMutex);
        H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_RDONLY);
        library = hdfPlaneReadWorkingBytes(f.openGroup(cubeGroupName).openDataSet(cubeImagesName), 3, 2);
    }
    // The open file's structures; for the deflated chunks of a plane, the library's cache and
    // lists, one chunk's record, the plane decompressed beside its compressed bytes.
    EXPECT_EQ(library, (qint64(1) << 20) + (qint64(2) << 20) + 8192 + kSmallPlanes * 512 + 2 * plane);
    KcProcessor::OpenNeeds needs;
    needs.pixels = kSmallPlanes * plane;
    needs.working = KcProcessor::recordBytes(kSmallPlanes) + library;
    needs.copy = plane;
    const qint64 total = needs.total();
    const qint64 enough = total + KMemoryBudget::marginFor(total);
    ASSERT_GT(total, kHdfProbeChildBytes);

    testsupport::LogCapture log("WRN");
    for (const qint64 available : {enough - 1, enough}) {
        SCOPED_TRACE(available == enough ? "exactly enough" : "one byte short");
        const bool fits = available == enough;
        KcProcCubeFileHandler opener;
        opener.setImport(file, KDataType::UInt16);
        const KSystemMemory::AvailableOverride played(available);
        const hdftest::ScopedProbeSettings child(KHdfProbeLimits(), {QString("--available=%1").arg(available)});
        log.takeFailures();
        const hdftest::DoneResult done = hdftest::runToDone(opener);
        ASSERT_TRUE(done.done);
        if (fits) {
            EXPECT_EQ(done.result, KErr::Ok) << opener.getErrorMessage().toStdString();
            ASSERT_TRUE(done.cube);
            EXPECT_EQ(done.cube->getImageCount(), kSmallPlanes);
            // The program's own check counted the cube, its copy and its records (it calls no
            // library), the memory file's pages as the cube's own.
            EXPECT_EQ(opener.admittedBytes(), total - library);
            continue;
        }
        EXPECT_EQ(done.result, KErr::OutOfMemory);
        const QString message = opener.getErrorMessage();
        EXPECT_TRUE(message.startsWith(QString("Not enough memory to open the file: the cube (%1), its copy on the way "
                                               "in, a plane at a time, and its working memory need ")
                                           .arg(KSystemMemory::sizeText(needs.pixels))))
            << message.toStdString();
        EXPECT_TRUE(message.contains(" kept free beside it, ")) << message.toStdString();
    }

    // Beside a running work, the child counts that work's rest before it fills its memory file:
    // it refuses (the program's own check is never reached) one byte short of both.
    KMemoryBudget::Admission running;
    const qint64 rest = 40 * kMiB;
    running.admit(rest, KMemoryBudget::Work::Acquisition);
    for (const qint64 available : {enough + rest - 1, enough + rest}) {
        SCOPED_TRACE(available == enough + rest ? "beside a run, exactly enough" : "beside a run, one byte short");
        const bool fits = available == enough + rest;
        KcProcCubeFileHandler opener;
        opener.setImport(file, KDataType::UInt16);
        const KSystemMemory::AvailableOverride played(available);
        const hdftest::ScopedProbeSettings child(KHdfProbeLimits(), {QString("--available=%1").arg(available)});
        const hdftest::DoneResult done = hdftest::runToDone(opener);
        ASSERT_TRUE(done.done);
        if (fits) {
            EXPECT_EQ(done.result, KErr::Ok) << opener.getErrorMessage().toStdString();
            continue;
        }
        EXPECT_EQ(done.result, KErr::OutOfMemory);
        EXPECT_EQ(opener.admittedBytes(), -1) << "the memory file was filled before the refusal";
        EXPECT_TRUE(opener.getErrorMessage().contains(
            QString(" are available beside the acquisition that is running, which has %1 still to take. It can be "
                    "started again when that acquisition has ended")
                .arg(KSystemMemory::sizeText(rest))))
            << opener.getErrorMessage().toStdString();
    }
}

// Gzipped FITS files of a few hundred KB that uncompress to far more than the memory: a cube
// whose pixels alone cannot fit, and a one-pixel cube followed by a long run of zeros. The
// import is refused before anything is uncompressed into memory, with the memory named, and the
// heap never grows by what the file holds; the pixel-type check reads only the first cards. The
// refusal names the whole need, counted to the end of the stream: with the room it names, the
// open is admitted at the next try, and the check counted every byte the file uncompresses to.
TEST(OpenMemoryCompressedFits, AFileThatCannotFitIsRefusedBeforeItIsUncompressed)
{
    // The heap's growth is checked where the build can count it; the rest everywhere.
    const bool counting = heapcount::counting();
    // No freed planes kept for later ones: the memory available is the played figure alone.
    struct KeptLimit
    {
        size_t before = KPixelBuffer::setKeptBlockLimit(0);
        ~KeptLimit() { KPixelBuffer::setKeptBlockLimit(before); }
    } keptLimit;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char* name;
        std::vector<long> axes;
        qint64 zeros;
    };
    const Case cases[] = {
        {"cube", {2048, 2048, 6}, qint64(48) << 20},
        {"tail", {1, 1, 1}, qint64(64) << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QString("%1.fits").arg(c.name));
        const QByteArray header = fitstest::fitsHeader(16, c.axes);
        {
            const QByteArray bytes = fitstest::gzipped(header, c.zeros, 1);
            ASSERT_LT(bytes.size(), 512 * 1024);
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(bytes), bytes.size());
        }
        const qint64 uncompressed = header.size() + c.zeros;
        const qint64 pixels = c.axes[0] * c.axes[1] * c.axes[2] * 2;
        const qint64 whole = pixels + KcProcessor::recordBytes(int(c.axes[2])) + uncompressed;

        KcProcCubeFileHandler opener;
        opener.setImport(file, KDataType::UInt16);
        hdftest::DoneResult done;
        int type = -1;
        qint64 grown = 0;
        {
            const KSystemMemory::AvailableOverride played(80 * kMiB);
            heapcount::restartPeak();
            const qint64 before = heapcount::heldBytes();
            type = checkCubeFile(file, KDataFormat::Fits);
            done = hdftest::runToDone(opener);
            grown = heapcount::peakBytes() - before;
        }
        EXPECT_EQ(type, 0);
        ASSERT_TRUE(done.done);
        EXPECT_EQ(done.result, KErr::OutOfMemory);
        if (counting) {
            EXPECT_LT(grown, uncompressed / 8) << "the heap grew by " << grown / double(kMiB) << " MiB";
        }
        EXPECT_EQ(opener.getErrorMessage().toStdString(),
                  KMemoryBudget::refusal("Not enough memory to open the file",
                                         QString("the cube (%1), the file uncompressed in memory and its working "
                                                 "memory need")
                                             .arg(KSystemMemory::sizeText(pixels)),
                                         whole, 80 * kMiB, KSystemMemory::Swap::Counted)
                      .toStdString());

        // The room the refusal named, made: admitted at the next try.
        KcProcCubeFileHandler again;
        again.setImport(file, KDataType::UInt16);
        const KSystemMemory::AvailableOverride named(whole + KMemoryBudget::marginFor(whole));
        done = hdftest::runToDone(again);
        ASSERT_TRUE(done.done);
        ASSERT_EQ(done.result, KErr::Ok) << again.getErrorMessage().toStdString();
        ASSERT_TRUE(done.cube);
        EXPECT_EQ(done.cube->getImageCount(), int(c.axes[2]));
        EXPECT_EQ(again.admittedBytes(), whole);
    }
}

} // namespace openmemory
