#include "processor/KHdfReadGuard.h"

#include "HdfTestSupport.h"
#include "data/KHeldData.h"
#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "data/KuiGraphContainer.h"
#include "processor/KDataFileLocks.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KChildProcess.h"
#include "util/KSystemMemory.h"

#include <H5Cpp.h>

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using hdftest::LoggedTest;
using hdftest::ScopedProbeSettings;

constexpr qint64 kMebibyte = qint64(1) << 20;

class HdfReadGuardTest : public LoggedTest
{
protected:
    // A sound 2-plane float cube file.
    QString makeCubeFile(const QString& name)
    {
        const QString file = path(name);
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group g = h5.createGroup("Cube");
        const hsize_t dims[3] = {2, 3, 4};
        const std::vector<float> pixels(24, 1.5f);
        g.createDataSet("Images", H5::PredType::NATIVE_FLOAT, H5::DataSpace(3, dims))
            .write(pixels.data(), H5::PredType::NATIVE_FLOAT);
        return file;
    }
};

struct LimitCase
{
    const char* name;
    QStringList hooks;
    KHdfProbeLimits limits;
    bool needsMemoryLimit;
    QString message; // %1: the file
};

// Each limit stops the child and gives its own message; the same file with the same limits
// and no hook is read, so the limit is what refused it. Whether a sound read ends within a
// wall-clock limit is up to the machine's load, so that read has the generous wall clock; the
// hooked child never answers within any.
TEST_F(HdfReadGuardTest, EachLimitStopsTheChildWithItsOwnMessage)
{
    const QString file = makeCubeFile("limits.h5");
    const std::vector<LimitCase> cases = {
        {"wall clock", {"--stall-ms=600000"}, {0, 0, 2000}, false,
         "Cannot import %1: the file cannot be checked in time (more than 2 s)."},
        {"processor time", {"--spin-ms=600000"}, {0, 4, 300000}, false,
         "Cannot import %1: the file cannot be checked in time (more than 4 s of processor time)."},
        // Room for a small cube and the margin the reader's own check keeps free beside it
        // (64 MiB), not for the hook's 768 MiB.
        {"memory", {"--allocate-mib=768"}, {160 * kMebibyte, 0, 0}, true,
         "Cannot import %1: reading the file needs more than 160 MiB; it is taken as corrupt."},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsMemoryLimit && !hdfProbeLimitsMemory())
            continue;
        {
            KHdfProbeLimits readable = c.limits;
            readable.wallMs = qMax(readable.wallMs, testsupport::kGenerousWaitMs);
            const ScopedProbeSettings settings(readable);
            EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), 0);
            EXPECT_EQ(log->takeFailures(), QStringList());
        }
        const ScopedProbeSettings settings(c.limits, c.hooks);
        EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), -1);
        EXPECT_EQ(log->takeFailures(), QStringList{QString(c.message).arg(file)});
    }
}

// A check whose child did not end with its reader's result fails the import with its own
// message, whether the child stalled past its time or was ended by SIGKILL (as the system ends
// it first when memory runs out): the cube asked for stays empty, a cube opened before keeps its
// planes, and this process reads the same file again afterwards.
TEST_F(HdfReadGuardTest, AnImportRefusedByItsCheckLeavesTheCubeEmpty)
{
    const QString file = makeCubeFile("stalled.h5");
    KcProcCubeFileHandler handler;
    KcCubeT<float> before;
    ASSERT_EQ(handler.importCube(file, &before), 0);
    const struct
    {
        const char* what;
        KHdfProbeLimits limits;
        QStringList hooks;
        QString message; // %1: the file
    } cases[] = {
        {"stalled", {0, 0, 300}, {"--stall-ms=30000"},
         "Cannot import %1: the file cannot be checked in time (more than 0.3 s)."},
        {"ended by SIGKILL", {}, {"--raise=9"},
         "Cannot import %1: the file cannot be checked (its check was ended by signal 9, as the system ends it "
         "first when memory runs out)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedProbeSettings settings(c.limits, c.hooks);
        KcCubeT<float> cube;
        EXPECT_EQ(handler.importCube(file, &cube), -1);
        EXPECT_EQ(cube.getImageCount(), 0);
        EXPECT_EQ(log->takeFailures(), QStringList{QString(c.message).arg(file)});
    }
    ASSERT_EQ(before.getImageCount(), 2);
    for (int p = 0; p < 2; ++p) {
        QVector<float> pixels;
        ASSERT_EQ(before.getImageData(p, pixels), 0);
        EXPECT_EQ(pixels, QVector<float>(12, 1.5f)) << p;
    }
    KcCubeT<float> again;
    EXPECT_EQ(handler.importCube(file, &again), 0);
    EXPECT_EQ(again.getImageCount(), 2);
    EXPECT_EQ(log->takeFailures(), QStringList());
}

// A reader that fails in the child, however cleanly, fails the open: the program does not
// read that file itself, and the child's own lines explain the failure.
TEST_F(HdfReadGuardTest, AFailedCheckFailsTheOpenWithTheChildsLines)
{
    const QString file = makeCubeFile("refused.h5");
    const ScopedProbeSettings settings({}, {"--refuse=1"});
    const QStringList childLine = {QString("Test hook: %1 refused without reading.").arg(file)};
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), -1);
    EXPECT_EQ(log->takeFailures(), childLine);

    KcProcCubeFileHandler handler;
    KcCubeT<float> cube;
    EXPECT_EQ(handler.importCube(file, &cube), -1);
    EXPECT_EQ(cube.getImageCount(), 0);
    EXPECT_EQ(log->takeFailures(), childLine);
    EXPECT_TRUE(logContains(QString("WRN - Test hook: %1 refused without reading.|").arg(file)));

    // A pixel-type check that fails answers "no such type"; the file is not opened here, and
    // the child's lines say why.
    EXPECT_EQ(checkCubeFile(file, 0), 4);
    EXPECT_EQ(log->takeFailures(), childLine);
}

// A gzip-compressed cube holding far more pixels than bytes: the child reads (and decodes)
// it once and hands the planes over; the program gets every pixel and metadata value.
TEST_F(HdfReadGuardTest, ACompressedCubeIsDecodedOnceAndHandedOverWhole)
{
    const QString file = path("compressed.h5");
    const int planes = 6, rows = 512, columns = 1024;
    {
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group g = h5.createGroup("Cube");
        const hsize_t dims[3] = {hsize_t(planes), hsize_t(rows), hsize_t(columns)};
        const hsize_t chunk[3] = {1, hsize_t(rows), hsize_t(columns)};
        H5::DSetCreatPropList compressed;
        compressed.setChunk(3, chunk);
        compressed.setDeflate(1);
        H5::DataSet images = g.createDataSet("Images", H5::PredType::NATIVE_FLOAT, H5::DataSpace(3, dims), compressed);
        std::vector<float> pixels(size_t(planes) * rows * columns);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = float(i / (size_t(rows) * columns)) + 0.5f + float(i % 7 == 0);
        images.write(pixels.data(), H5::PredType::NATIVE_FLOAT);
        const hsize_t n = hsize_t(planes);
        const std::vector<double> wavelengths = {400, 410, 420, 430, 440, 450};
        g.createDataSet("Wavelength", H5::PredType::NATIVE_DOUBLE, H5::DataSpace(1, &n))
            .write(wavelengths.data(), H5::PredType::NATIVE_DOUBLE);
    }
    ASSERT_LT(QFileInfo(file).size() * 50, qint64(planes) * rows * columns * 4);

    KcProcCubeFileHandler handler;
    KcCubeT<float> cube;
    QVector<double> progress;
    QObject::connect(&handler, &KcProcessor::sigProgress, [&progress](double fraction) { progress << fraction; });
    ASSERT_EQ(handler.importCube(file, &cube), 0);
    EXPECT_EQ(log->takeFailures(), QStringList());
    ASSERT_EQ(cube.getImageCount(), planes);
    // The child's progress reaches the program, then the taking of the planes.
    EXPECT_TRUE(std::is_sorted(progress.cbegin(), progress.cend()));
    EXPECT_TRUE(std::any_of(progress.cbegin(), progress.cend(), [](double f) { return f > 0.5 && f <= 0.8; }));
    EXPECT_GT(progress.last(), 0.9);
    for (int p = 0; p < planes; ++p) {
        QSize size;
        ASSERT_EQ(cube.getImageSize(p, size), 0);
        EXPECT_EQ(size, QSize(columns, rows));
        double wavelength = 0;
        EXPECT_EQ(cube.getImageInfoDouble(p, "Wavelength", wavelength), 0);
        EXPECT_EQ(wavelength, 400.0 + 10 * p);
        QVector<float> pixels;
        ASSERT_EQ(cube.getImageData(p, pixels), 0);
        ASSERT_EQ(pixels.size(), rows * columns);
        const size_t first = size_t(p) * rows * columns;
        for (int k : {0, 1, 7, rows * columns - 1})
            EXPECT_EQ(pixels[k], float(p) + 0.5f + float((first + size_t(k)) % 7 == 0)) << p << " " << k;
    }
    EXPECT_EQ(cube.getInfoMap().value("Cube/Name").toString(), QString("compressed"));
}

// The Open command asks for the image type, then the cube type: one child answers both. The
// second answer needs no child (a child would now refuse), until the file changes.
TEST_F(HdfReadGuardTest, OneChildAnswersBothPixelTypeChecks)
{
    const QString file = makeCubeFile("types.h5");
    EXPECT_EQ(checkImageFile(file), 4);
    {
        const ScopedProbeSettings refusing({}, {"--refuse=1"});
        EXPECT_EQ(checkCubeFile(file, 0), 2);
        EXPECT_EQ(checkImageFile(file), 4);
        // Changed: asked again, and the child refuses.
        QThread::msleep(20);
        makeCubeFile("types.h5");
        EXPECT_EQ(checkCubeFile(file, 0), 4);
    }
    EXPECT_EQ(checkCubeFile(file, 0), 2);
    // Only the refusal is logged, in the child's words: it says why the file has no type.
    EXPECT_EQ(log->takeFailures(), QStringList{QString("Test hook: %1 refused without reading.").arg(file)});
}

// Six stored values per pixel type, extremes and fractions among them.
template <typename T> std::vector<T> guardOpenValues();
template <> std::vector<quint16> guardOpenValues() { return {0, 1, 65535, 40000, 7, 12345}; }
template <> std::vector<qint32> guardOpenValues()
{
    return {std::numeric_limits<qint32>::min(), -1, 0, 1, std::numeric_limits<qint32>::max(), 123456};
}
template <> std::vector<float> guardOpenValues() { return {-0.5f, 0.1f, 3.4e38f, 1e-38f, 2.5f, -7.25f}; }
template <> std::vector<double> guardOpenValues() { return {1e-300, -2.5, 0.1, 1e300, 42.0, -1.0 / 3.0}; }

// Plane p of an opened file holds value (k + p) % 6 at pixel k (3 x 2 pixels per plane).
template <typename T> void guardOpenExpectPlanes(const KcCube& opened, int planes)
{
    const auto* typed = dynamic_cast<const KcCubeT<T>*>(&opened);
    ASSERT_NE(typed, nullptr);
    ASSERT_EQ(typed->getImageCount(), planes);
    const std::vector<T> values = guardOpenValues<T>();
    for (int p = 0; p < planes; ++p) {
        QSize size;
        ASSERT_EQ(typed->getImageSize(p, size), 0);
        EXPECT_EQ(size, QSize(3, 2));
        QVector<T> pixels;
        ASSERT_EQ(typed->getImageData(p, pixels), 0);
        ASSERT_EQ(pixels.size(), 6);
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(pixels[k], values[size_t((k + p) % 6)]) << "plane " << p << " pixel " << k;
    }
}

// Writes a cube ("Cube"/"Images", two planes) or an image ("Image"/"Data") of T's values,
// stored as fileType.
template <typename T>
void guardOpenWriteFile(const QString& file, bool image, const H5::PredType& fileType, const H5::PredType& memType)
{
    QMutexLocker locker(&hdfMutex);
    H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    const std::vector<T> values = guardOpenValues<T>();
    const int planes = image ? 1 : 2;
    std::vector<T> pixels;
    for (int p = 0; p < planes; ++p)
        for (int k = 0; k < 6; ++k)
            pixels.push_back(values[size_t((k + p) % 6)]);
    if (image) {
        const hsize_t dims[2] = {2, 3};
        h5.createGroup("Image").createDataSet("Data", fileType, H5::DataSpace(2, dims)).write(pixels.data(), memType);
    } else {
        const hsize_t dims[3] = {2, 2, 3};
        h5.createGroup("Cube").createDataSet("Images", fileType, H5::DataSpace(3, dims)).write(pixels.data(), memType);
    }
}

struct GuardOpenCase
{
    bool image;
    int pixelType;
    H5::PredType fileType;
};

// The Open command asks what a file holds, then imports it: one child does both, for images
// and cubes of every pixel type, and the data built from its hand-over has the stored type and
// values.
TEST_F(HdfReadGuardTest, AnOpenStartsOneChildForEveryKindAndPixelType)
{
    const GuardOpenCase cases[] = {
        {false, 0, H5::PredType::STD_U16LE}, {false, 1, H5::PredType::STD_I32BE},
        {false, 2, H5::PredType::IEEE_F32LE}, {false, 3, H5::PredType::IEEE_F64BE},
        {true, 0, H5::PredType::STD_U16BE},  {true, 1, H5::PredType::STD_I32LE},
        {true, 2, H5::PredType::IEEE_F32BE}, {true, 3, H5::PredType::IEEE_F64LE},
    };
    for (const GuardOpenCase& c : cases) {
        const QString name = QString("%1-%2.h5").arg(c.image ? "image" : "cube").arg(c.pixelType);
        SCOPED_TRACE(name.toStdString());
        const QString file = path(name);
        switch (c.pixelType) {
        case 0: guardOpenWriteFile<quint16>(file, c.image, c.fileType, H5::PredType::NATIVE_UINT16); break;
        case 1: guardOpenWriteFile<qint32>(file, c.image, c.fileType, H5::PredType::NATIVE_INT32); break;
        case 2: guardOpenWriteFile<float>(file, c.image, c.fileType, H5::PredType::NATIVE_FLOAT); break;
        default: guardOpenWriteFile<double>(file, c.image, c.fileType, H5::PredType::NATIVE_DOUBLE); break;
        }
        const int started = hdfProbeChildrenStarted();
        int imageType = -1;
        int cubeType = -1;
        ASSERT_EQ(askHdfOpen(file, imageType, cubeType), 0);
        EXPECT_EQ(imageType, c.image ? c.pixelType : 4);
        EXPECT_EQ(cubeType, c.image ? 4 : c.pixelType);
        // The open's import, as its command starts it.
        hdftest::DoneResult done;
        if (c.image) {
            KcProcImgFileHandler reader;
            reader.setImport(file, imageType);
            done = hdftest::runToDone(reader);
        } else {
            KcProcCubeFileHandler reader;
            reader.setImport(file, cubeType);
            done = hdftest::runToDone(reader);
        }
        EXPECT_EQ(hdfProbeChildrenStarted() - started, 1);
        ASSERT_EQ(done.result, 0);
        ASSERT_TRUE(done.cube);
        EXPECT_EQ(done.cube->getDataType(), c.pixelType);
        switch (c.pixelType) {
        case 0: guardOpenExpectPlanes<quint16>(*done.cube, c.image ? 1 : 2); break;
        case 1: guardOpenExpectPlanes<qint32>(*done.cube, c.image ? 1 : 2); break;
        case 2: guardOpenExpectPlanes<float>(*done.cube, c.image ? 1 : 2); break;
        default: guardOpenExpectPlanes<double>(*done.cube, c.image ? 1 : 2); break;
        }
        // The answer is kept: the pixel-type checks that follow need no child.
        EXPECT_EQ(c.image ? checkImageFile(file) : checkCubeFile(file, 0), c.pixelType);
        EXPECT_EQ(hdfProbeChildrenStarted() - started, 1);
    }
    EXPECT_EQ(log->takeFailures(), QStringList());
}

// The child that answered reads the file as what it holds; an import that asks for another
// type (or comes after the file changed, or after the open was given up) gets a child of its
// own, and the reader's own message when the type is not the stored one.
TEST_F(HdfReadGuardTest, AnImportOtherThanTheAnsweredOneStartsItsOwnChild)
{
    const QString file = makeCubeFile("asked.h5");
    int imageType = -1;
    int cubeType = -1;
    int started = hdfProbeChildrenStarted();
    ASSERT_EQ(askHdfOpen(file, imageType, cubeType), 0);
    ASSERT_EQ(cubeType, 2);
    KcProcCubeFileHandler handler;
    KcCubeT<double> asDouble;
    EXPECT_EQ(handler.importCube(file, &asDouble), -1);
    EXPECT_EQ(hdfProbeChildrenStarted() - started, 2);
    EXPECT_EQ(log->takeFailures(),
              QStringList{"Out data and h5 file have not the same data type size (16 / 32 / 64 bits)."});

    // Given up: the import that comes anyway starts its own child, and reads the file.
    QThread::msleep(20);
    makeCubeFile("asked.h5"); // a new time stamp: the kept answer no longer holds
    started = hdfProbeChildrenStarted();
    ASSERT_EQ(askHdfOpen(file, imageType, cubeType), 0);
    discardHdfOpen(file);
    KcCubeT<float> asFloat;
    EXPECT_EQ(handler.importCube(file, &asFloat), 0);
    EXPECT_EQ(asFloat.getImageCount(), 2);
    EXPECT_EQ(hdfProbeChildrenStarted() - started, 2);
    EXPECT_EQ(log->takeFailures(), QStringList());
}

// A file whose pixels are of a type no data can hold has neither an image nor a cube: the
// open's child then reads it as a graph, which it is not either, and the open fails; nothing
// is logged about its type, and no other child is started.
TEST_F(HdfReadGuardTest, AnOpenOfAnUnsupportedPixelTypeFindsNothingToOpen)
{
    const QString file = path("int16.h5");
    {
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        const hsize_t dims[3] = {1, 2, 3};
        const std::vector<qint16> pixels(6, -4);
        h5.createGroup("Cube")
            .createDataSet("Images", H5::PredType::STD_I16LE, H5::DataSpace(3, dims))
            .write(pixels.data(), H5::PredType::NATIVE_INT16);
    }
    const int started = hdfProbeChildrenStarted();
    int imageType = -1;
    int cubeType = -1;
    ASSERT_EQ(askHdfOpen(file, imageType, cubeType), 0);
    EXPECT_EQ(imageType, 4);
    EXPECT_EQ(cubeType, 4);
    EXPECT_EQ(log->takeFailures(), QStringList());
    KuiGraphContainer graph;
    KcProcGraphFileHandler reader;
    reader.setImport(&graph, file);
    KError result = 1;
    QObject::connect(&reader, QOverload<KError, KuiGraphContainer*>::of(&KcProcGraphFileHandler::sigProcessDone),
                     [&result](KError r, KuiGraphContainer*) { result = r; });
    reader.start();
    ASSERT_TRUE(reader.wait(testsupport::kGenerousWaitMs));
    EXPECT_LT(result, 0);
    EXPECT_EQ(graph.count(), 0);
    EXPECT_EQ(hdfProbeChildrenStarted() - started, 1);
}

// What a child hands over is checked before use: a block is read only with the length the
// reader expects and only within what the memory file holds.
TEST_F(HdfReadGuardTest, AHandoverGivesOnlyTheBlocksItHolds)
{
    KHdfHandover handover;
    ASSERT_TRUE(handover.create());
    const float plane[4] = {1, 2, 3, 4};
    ASSERT_TRUE(handover.writeBlock(plane, sizeof(plane)));
    ASSERT_TRUE(handover.writeBlock(plane, sizeof(plane)));
    // A block whose length runs past the end of the file.
    const qint64 tooLong = 1 << 20;
    ASSERT_EQ(write(handover.descriptor(), &tooLong, sizeof(tooLong)), ssize_t(sizeof(tooLong)));

    float read[5] = {};
    EXPECT_FALSE(handover.readBlock(read, 5 * sizeof(float))); // not the length expected
    EXPECT_TRUE(handover.readBlock(read, 4 * sizeof(float)));
    EXPECT_EQ(read[3], 4.0f);
    QByteArray bytes;
    EXPECT_FALSE(handover.readBlock(bytes, 8)); // longer than allowed
    EXPECT_TRUE(handover.readBlock(bytes, 16));
    EXPECT_EQ(bytes.size(), 16);
    EXPECT_FALSE(handover.atEnd());
    EXPECT_FALSE(handover.readBlock(bytes, hdfHandoverMetadataBytes));
    EXPECT_EQ(log->takeFailures(), (QStringList{
                                       "The file check handed over 16 bytes where 20 were expected.",
                                       "The file check handed over a block of 16 bytes (at most 8).",
                                       "The file check handed over a damaged block (at byte 48 of 56).",
                                   }));

    // A header that does not describe what the reader asked for is refused.
    KHdfHandover header;
    ASSERT_TRUE(header.create());
    KHdfPlanesHeader planes;
    planes.pixelType = 2;
    planes.planes = 2;
    planes.height = 2;
    planes.width = 2;
    planes.planeInfo << QMap<QString, QVariant>();
    ASSERT_TRUE(writePlanesHeader(header, planes));
    KHdfPlanesHeader got;
    EXPECT_FALSE(readPlanesHeader(header, got, 2, 16)); // one plane description for two planes
    EXPECT_EQ(log->takeFailures(),
              QStringList{"The file check handed over a damaged description of 2 x 2 x 2 pixels of type 2."});
}

// A child taken over by a crafted file may hand over anything. Metadata whose counts claim more
// than the block holds (QDataStream would reserve room for them: tens of gigabytes), lists
// nested without end (the program's stack), values of types whose reading runs decoders (a
// picture), and planes the memory file does not hold are all refused before anything is
// allocated or decoded; the program goes on.
TEST_F(HdfReadGuardTest, AHostileHandoverIsRefusedBeforeItIsDecoded)
{
    const auto block = [](const std::function<void(QDataStream&)>& write) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        write(out);
        return bytes;
    };
    // A planes header for one 2 x 2 float plane, its maps as given.
    const auto header = [&block](const QMap<QString, QVariant>& info, const std::function<void(QDataStream&)>& maps) {
        return block([&](QDataStream& out) {
            out << qint32(2) << qint64(1) << qint64(2) << qint64(2) << info;
            maps(out);
            out << qint64(-1) << qint64(0) << qint64(0) << qint64(0) << qint64(0);
        });
    };
    const auto oneMap = [](QDataStream& out) { out << QList<QMap<QString, QVariant>>{{}}; };
    QVariant deep = QVariantList{1};
    for (int i = 0; i < 40; ++i)
        deep = QVariantList{deep};
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const float plane[4] = {1, 2, 3, 4};
    struct Case
    {
        const char* what;
        QByteArray metadata;
        int planeBlocks;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"a sound header", header({{"Gain", 2}, {"Range", QVariantList{400.0, 700.0}}}, oneMap), 1, true},
        {"a plane map list claiming 2^32 - 16 maps",
         header({}, [](QDataStream& out) { out << quint32(0xfffffff0u); }), 1, false},
        {"a map claiming 2^28 entries", header({}, [](QDataStream& out) {
             out << quint32(1) << quint32(1u << 28);
         }), 1, false},
        {"lists nested 41 deep", header({{"Deep", deep}}, oneMap), 1, false},
        {"a picture among the values", header({{"Picture", picture}}, oneMap), 1, false},
        {"bytes after the last value", header({}, oneMap) + QByteArray(3, 'x'), 1, false},
        {"a plane described but not handed over", header({}, oneMap), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KHdfHandover handover;
        ASSERT_TRUE(handover.create());
        ASSERT_TRUE(handover.writeBlock(c.metadata));
        for (int i = 0; i < c.planeBlocks; ++i)
            ASSERT_TRUE(handover.writeBlock(plane, sizeof(plane)));
        KcProcCubeFileHandler handler;
        KcCubeT<float> cube;
        EXPECT_EQ(handler.takeHandedOverCube(handover, path("cube.h5"), &cube), c.taken ? 0 : -1);
        EXPECT_EQ(cube.getImageCount(), c.taken ? 1 : 0);
        const QStringList failures = log->takeFailures();
        EXPECT_EQ(failures.isEmpty(), c.taken) << failures.join(" / ").toStdString();
    }

    // A graph's curve claiming 2^28 points in a block of a few bytes.
    class HandedOverGraph : public KcProcGraphFileHandler
    {
    public:
        using KcProcGraphFileHandler::takeHandedOverGraph;
    };
    KHdfHandover handover;
    ASSERT_TRUE(handover.create());
    ASSERT_TRUE(handover.writeBlock(block([](QDataStream& out) { out << QString("t") << QString() << QString() << qint32(1); })));
    ASSERT_TRUE(handover.writeBlock(block([](QDataStream& out) { out << QString("c") << quint32(1u << 28); })));
    KuiGraphContainer graph;
    HandedOverGraph handler;
    handler.setImport(&graph, path("graph.h5"));
    EXPECT_EQ(handler.takeHandedOverGraph(handover, 0), -3);
    EXPECT_EQ(graph.count(), 0);
}

// A 2 x 3 x 4 float cube whose pixel k is k * 0.25 - 2, stored in fileType with the given
// creation list; the dataset's place in the file (HADDR_UNDEF when it has none).
haddr_t hdfReadGuardWriteCube(const QString& file, const H5::PredType& fileType, const H5::DSetCreatPropList& create,
                              hsize_t userBlock = 0)
{
    QMutexLocker locker(&hdfMutex);
    H5::FileCreatPropList fileCreation;
    if (userBlock > 0)
        fileCreation.setUserblock(userBlock);
    H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC, fileCreation);
    H5::Group g = h5.createGroup("Cube");
    const hsize_t dims[3] = {2, 3, 4};
    std::vector<float> pixels(24);
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = float(k) * 0.25f - 2.0f;
    H5::DataSet images = g.createDataSet("Images", fileType, H5::DataSpace(3, dims), create);
    images.write(pixels.data(), H5::PredType::NATIVE_FLOAT);
    return H5Dget_offset(images.getId());
}

// Pixels stored exactly as the program holds them are read by the program from their place
// in the file; any other storage (foreign byte order, chunks) comes as blocks of the handover.
// Both give the same pixels.
TEST_F(HdfReadGuardTest, PlanesStoredAsHeldAreReadFromTheirPlaceInTheFile)
{
    H5::DSetCreatPropList chunked;
    const hsize_t chunk[3] = {1, 3, 4};
    chunked.setChunk(3, chunk);
    struct Case
    {
        const char* name;
        H5::PredType fileType;
        H5::DSetCreatPropList create;
        bool raw;
        hsize_t userBlock;
    };
    const Case cases[] = {
        {"native.h5", H5::PredType::IEEE_F32LE, H5::DSetCreatPropList::DEFAULT, true, 0},
        {"userblock.h5", H5::PredType::IEEE_F32LE, H5::DSetCreatPropList::DEFAULT, true, 1024},
        {"foreign.h5", H5::PredType::IEEE_F32BE, H5::DSetCreatPropList::DEFAULT, false, 0},
        {"chunked.h5", H5::PredType::IEEE_F32LE, chunked, false, 0},
    };
    for (const Case& c : cases) {
        const QString file = path(c.name);
        const haddr_t place = hdfReadGuardWriteCube(file, c.fileType, c.create, c.userBlock);
        EXPECT_GT(place, c.userBlock) << c.name;
        KHdfHandover handover;
        ASSERT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2, {}, nullptr, &handover), 0) << c.name;
        KHdfPlanesHeader header;
        ASSERT_TRUE(readPlanesHeader(handover, header, 2, 16, file)) << c.name;
        EXPECT_EQ(header.raw.offset >= 0, c.raw) << c.name;
        if (c.raw) {
            EXPECT_EQ(header.raw.offset, qint64(place)) << c.name;
        }
        for (int p = 0; p < 2; ++p) {
            float plane[12] = {};
            ASSERT_TRUE(handover.readBlock(plane, sizeof(plane))) << c.name;
            for (int k = 0; k < 12; ++k)
                EXPECT_EQ(plane[k], float(p * 12 + k) * 0.25f - 2.0f) << c.name << " " << p << " " << k;
        }
        EXPECT_TRUE(handover.atEnd()) << c.name;
        float more = 0;
        EXPECT_FALSE(handover.readBlock(&more, sizeof(more))) << c.name;
        log->takeFailures();
    }

    // Through the handler, the same pixels come from the file read in place.
    KcProcCubeFileHandler handler;
    KcCubeT<float> cube;
    ASSERT_EQ(handler.importCube(path("native.h5"), &cube), 0);
    ASSERT_EQ(cube.getImageCount(), 2);
    QVector<float> pixels;
    ASSERT_EQ(cube.getImageData(1, pixels), 0);
    ASSERT_EQ(pixels.size(), 12);
    EXPECT_EQ(pixels[11], 23 * 0.25f - 2.0f);
    EXPECT_EQ(log->takeFailures(), QStringList());

    // A single image the same way: in place when stored as held, else handed over.
    const struct
    {
        const char* name;
        H5::PredType fileType;
        bool raw;
    } images[] = {{"image-native.h5", H5::PredType::IEEE_F32LE, true},
                  {"image-swapped.h5", H5::PredType::IEEE_F32BE, false}};
    const std::vector<float> values = guardOpenValues<float>();
    for (const auto& c : images) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        guardOpenWriteFile<float>(file, true, c.fileType, H5::PredType::NATIVE_FLOAT);
        KHdfHandover handover;
        ASSERT_EQ(guardHdfRead(file, KHdfFileKind::Image, 2, {}, nullptr, &handover), 0);
        KHdfPlanesHeader header;
        ASSERT_TRUE(readPlanesHeader(handover, header, 2, 1, file));
        EXPECT_EQ(header.raw.offset >= 0, c.raw);
        float plane[6] = {};
        ASSERT_TRUE(handover.readBlock(plane, sizeof(plane)));
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(plane[k], values[size_t(k)]) << k;
        EXPECT_TRUE(handover.atEnd());

        KcProcImgFileHandler reader;
        reader.setImport(file, 2);
        const hdftest::DoneResult done = hdftest::runToDone(reader);
        ASSERT_EQ(done.result, 0);
        ASSERT_TRUE(done.cube);
        guardOpenExpectPlanes<float>(*done.cube, 1);
    }
    EXPECT_EQ(log->takeFailures(), QStringList());
}

// Planes read from their place in the file several at a time are read over the cores, in
// pieces that split planes: each lands whole in its own target, and the handler's import of
// more planes than it takes at once gives them all. A file cut short meanwhile fails the read
// with one line, however many pieces found its end.
TEST_F(HdfReadGuardTest, RawPlanesReadTogetherLandInTheirOwnTargets)
{
    // 20 planes of 1024 x 512 floats (2 MiB each): two batches of the handler's import.
    constexpr hsize_t planes = 20, rows = 512, columns = 1024;
    constexpr qint64 planePixels = qint64(rows * columns);
    const QString file = path("many.h5");
    const auto writeFile = [&file] {
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group g = h5.createGroup("Cube");
        const hsize_t dims[3] = {planes, rows, columns};
        std::vector<float> pixels(size_t(planes * planePixels));
        for (size_t k = 0; k < pixels.size(); ++k)
            pixels[k] = float(k); // exact: fewer than 2^24 pixels
        g.createDataSet("Images", H5::PredType::IEEE_F32LE, H5::DataSpace(3, dims))
            .write(pixels.data(), H5::PredType::NATIVE_FLOAT);
    };
    writeFile();
    const auto planeIsRight = [](const float* plane, qint64 p) {
        for (qint64 k = 0; k < planePixels; ++k)
            if (plane[k] != float(p * planePixels + k))
                return false;
        return true;
    };

    {
        KHdfHandover handover;
        ASSERT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2, {}, nullptr, &handover), 0);
        KHdfPlanesHeader header;
        ASSERT_TRUE(readPlanesHeader(handover, header, 2, qint64(planes), file));
        ASSERT_GE(header.raw.offset, 0);
        // One plane alone, then seven together, then the rest after the file is cut in plane 15.
        std::vector<std::vector<float>> targets(planes, std::vector<float>(size_t(planePixels), -1.0f));
        ASSERT_TRUE(handover.readBlocks({reinterpret_cast<char*>(targets[0].data())}, planePixels * 4));
        std::vector<char*> seven;
        for (int p = 1; p < 8; ++p)
            seven.push_back(reinterpret_cast<char*>(targets[size_t(p)].data()));
        ASSERT_TRUE(handover.readBlocks(seven, planePixels * 4));
        for (int p = 0; p < 8; ++p)
            EXPECT_TRUE(planeIsRight(targets[size_t(p)].data(), p)) << p;
        EXPECT_EQ(log->takeFailures(), QStringList());

        ASSERT_TRUE(QFile::resize(file, header.raw.offset + 15 * planePixels * 4 + planePixels * 2));
        std::vector<char*> rest;
        for (int p = 8; p < int(planes); ++p)
            rest.push_back(reinterpret_cast<char*>(targets[size_t(p)].data()));
        EXPECT_FALSE(handover.readBlocks(rest, planePixels * 4));
        EXPECT_EQ(log->takeFailures(), QStringList{"Cannot import " + file + ": the file ends early."});
    }

    // The handler: a fresh file, every plane.
    QFile::remove(file);
    writeFile();
    KcProcCubeFileHandler handler;
    KcCubeT<float> cube;
    ASSERT_EQ(handler.importCube(file, &cube), 0);
    ASSERT_EQ(cube.getImageCount(), int(planes));
    for (int p = 0; p < int(planes); ++p) {
        QVector<float> plane;
        ASSERT_EQ(cube.getImageData(p, plane), 0);
        ASSERT_EQ(plane.size(), planePixels);
        EXPECT_TRUE(planeIsRight(plane.constData(), p)) << p;
    }
    EXPECT_EQ(log->takeFailures(), QStringList());
}

// The file the program reads in place must be the one the child checked, unchanged until its
// last pixel is read: a file replaced, rewritten or grown in between is refused.
TEST_F(HdfReadGuardTest, AFileChangedAfterItsCheckIsNotReadInPlace)
{
    const QString file = path("changing.h5");
    const QString other = path("other.h5");
    struct Case
    {
        const char* name;
        bool beforeHeader; // changed before the program opens it, else after its first plane
        std::function<void()> change;
    };
    const auto grow = [file] {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    };
    const Case cases[] = {
        {"replaced", true, [file, other] { ASSERT_EQ(std::rename(QFile::encodeName(other).constData(),
                                                                   QFile::encodeName(file).constData()), 0); }},
        {"touched", true, [file] {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
         }},
        {"grown", true, grow},
        {"grown while read", false, grow},
    };
    for (const Case& c : cases) {
        hdfReadGuardWriteCube(file, H5::PredType::IEEE_F32LE, H5::DSetCreatPropList::DEFAULT);
        hdfReadGuardWriteCube(other, H5::PredType::IEEE_F32LE, H5::DSetCreatPropList::DEFAULT);
        KHdfHandover handover;
        ASSERT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2, {}, nullptr, &handover), 0) << c.name;
        log->takeFailures();
        if (c.beforeHeader)
            c.change();
        KHdfPlanesHeader header;
        if (c.beforeHeader) {
            EXPECT_FALSE(readPlanesHeader(handover, header, 2, 16, file)) << c.name;
            EXPECT_EQ(log->takeFailures(), QStringList{"Cannot import " + file + ": the file changed after its check."})
                << c.name;
            continue;
        }
        ASSERT_TRUE(readPlanesHeader(handover, header, 2, 16, file)) << c.name;
        float plane[12] = {};
        ASSERT_TRUE(handover.readBlock(plane, sizeof(plane))) << c.name;
        c.change();
        EXPECT_FALSE(handover.readBlock(plane, sizeof(plane))) << c.name;
        EXPECT_EQ(log->takeFailures(), QStringList{"Cannot import " + file + ": the file changed while it was read."})
            << c.name;
    }

    // A place past the file's end is refused before anything is read.
    hdfReadGuardWriteCube(file, H5::PredType::IEEE_F32LE, H5::DSetCreatPropList::DEFAULT);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    KHdfRawPlanes raw;
    ASSERT_TRUE(hdfRawIdentity(f.handle(), raw));
    const qint64 size = f.size();
    struct Place
    {
        qint64 offset;
        qint64 bytes;
        bool accepted;
    };
    for (const Place& p : {Place{0, size, true}, Place{size, 0, true}, Place{size, 1, false},
                           Place{size - 10, 11, false}, Place{size + 1, 0, false}}) {
        raw.offset = p.offset;
        KHdfHandover handover;
        EXPECT_EQ(handover.openRawPlanes(file, raw, p.bytes), p.accepted) << p.offset << " " << p.bytes;
    }
    EXPECT_EQ(log->takeFailures().size(), 3);
}

// A child of this process that has not ended: its arguments (the program first) and state.
struct RunningChild
{
    qint64 pid = 0;
    QList<QByteArray> arguments;
    char state = '?';
    bool isSpare() const { return arguments.size() == 2 && arguments.last() == "--spare"; }
};

std::vector<RunningChild> runningChildren()
{
    std::vector<RunningChild> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly) || !command.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold spaces, the fields after it do not.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z" && fields.at(1).toLongLong() == qint64(::getpid())) {
            QByteArray arguments = command.readAll();
            arguments.chop(1); // each argument ends with a zero byte
            found.push_back({pid, arguments.split('\0'), fields.at(0).at(0)});
        }
    }
    return found;
}

// The spare children of this process waiting for a file now (not ended).
QList<qint64> waitingSpareChildren()
{
    QList<qint64> found;
    for (const RunningChild& child : runningChildren())
        if (child.isSpare())
            found.append(child.pid);
    return found;
}

// The spares of program (its path as the program gave it) waiting now.
int waitingSparesOf(const QString& program)
{
    int count = 0;
    for (const RunningChild& child : runningChildren())
        count += child.isSpare() && child.arguments.first() == QFile::encodeName(program) ? 1 : 0;
    return count;
}

// A line of /proc/<pid>/<file>: the text after "<key>:", trimmed (empty when missing).
QByteArray procField(qint64 pid, const char* file, const QByteArray& key)
{
    QFile text(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!text.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray& line : text.readAll().split('\n'))
        if (key.isEmpty() || line.startsWith(key + ':'))
            return line.mid(key.isEmpty() ? 0 : key.size() + 1).trimmed();
    return QByteArray();
}

QByteArray oomScoreAdjustment(qint64 pid)
{
    return procField(pid, "oom_score_adj", QByteArray());
}

// A probe program under a name of its own (a link in the test's folder): the spares that
// earlier checks started for another name are not used, so the next check starts its own child
// and the spares counted are its.
class ScopedProbeName
{
public:
    explicit ScopedProbeName(const QString& link) : m_before(hdfProbeProgram())
    {
        QFile::remove(link);
        m_ok = QFile::link(m_before, link);
        setHdfProbeProgram(link);
    }
    ~ScopedProbeName() { setHdfProbeProgram(m_before); }
    ScopedProbeName(const ScopedProbeName&) = delete;
    ScopedProbeName& operator=(const ScopedProbeName&) = delete;
    bool linked() const { return m_ok; }

private:
    const QString m_before;
    bool m_ok = false;
};

// Every child of the file check is marked, as it starts, as the first process the system ends
// when memory runs out (oom_score_adj 1000): the check's own child and the spares started
// beside it alike; this process keeps its own score. A child that has loaded and waits to read
// holds no more than the room a check counts for it, and not far less (the room stays the
// measured one).
TEST_F(HdfReadGuardTest, EveryChildIsTheFirstToEndWhenMemoryRunsOut)
{
    const QString file = makeCubeFile("marked.h5");
    const QByteArray ownScore = oomScoreAdjustment(::getpid());
    const ScopedProbeName name(path("marked-probe"));
    ASSERT_TRUE(name.linked());
    const ScopedProbeSettings settings({0, 0, 3 * testsupport::kGenerousWaitMs},
                                       {QString("--stall-ms=%1").arg(2 * testsupport::kGenerousWaitMs)});
    std::vector<RunningChild> children;
    std::map<qint64, QByteArray> scores;
    // The check's own child, once it has loaded and stalls (sleeping, its memory the same five
    // polls in a row): its own pages and page tables in KiB.
    qint64 loadedKiB = -1;
    QByteArray lastFootprint;
    int sameFootprint = 0;
    const auto inspect = [&] {
        children = runningChildren();
        for (const RunningChild& child : children)
            scores[child.pid] = oomScoreAdjustment(child.pid);
        for (const RunningChild& child : children) {
            if (!child.arguments.contains(QFile::encodeName(file)))
                continue;
            const QByteArray footprint = procField(child.pid, "status", "RssAnon") + " "
                                         + procField(child.pid, "status", "VmPTE");
            sameFootprint = child.state == 'S' && footprint == lastFootprint ? sameFootprint + 1 : 0;
            lastFootprint = footprint;
            if (sameFootprint >= 5) {
                const QList<QByteArray> parts = footprint.split(' ');
                loadedKiB = parts.value(0).toLongLong() + parts.value(2).toLongLong();
            }
        }
        return loadedKiB >= 0;
    };
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2, inspect), KErr::Aborted);
    int own = 0;
    int spares = 0;
    for (const RunningChild& child : children) {
        if (!child.arguments.first().endsWith("marked-probe"))
            continue;
        own += child.arguments.contains(QFile::encodeName(file)) ? 1 : 0;
        spares += child.isSpare() ? 1 : 0;
        EXPECT_EQ(scores[child.pid], QByteArray::number(KChildProcess::kFirstToEndScore))
            << child.arguments.join(' ').toStdString();
    }
    EXPECT_EQ(own, 1);
    EXPECT_EQ(spares, 2);
    EXPECT_EQ(oomScoreAdjustment(::getpid()), ownScore);
    EXPECT_EQ(log->takeFailures(), QStringList());
    // Sanitizers map memory of their own in the child.
    if (hdfProbeLimitsMemory()) {
        ASSERT_GT(loadedKiB, 0);
        EXPECT_LE(loadedKiB * 1024, kHdfProbeChildBytes);
        EXPECT_GE(loadedKiB * 1024 * 3, kHdfProbeChildBytes);
    }
}

// A check whose child the memory cannot hold beside the margin every open keeps free is refused
// at once, with both sizes, and starts nothing: neither its own child nor a spare. One that the
// memory holds starts its child, and a spare only where the memory holds it too, beside the
// children started with it.
TEST_F(HdfReadGuardTest, ACheckTheMemoryCannotHoldStartsNoChild)
{
    constexpr qint64 child = kHdfProbeChildBytes;
    constexpr qint64 margin = KMemoryBudget::kLeastMargin;
    // No data held (the session's first open): closing data cannot help, memory must be freed
    // outside the program.
    ASSERT_EQ(KHeldData::count(), 0);
    const QString refused = "Cannot import %1: Not enough memory to open the file: the file check needs %2 and %3 "
                            "kept free beside it, %4 are available. Close other programs to free memory, then try "
                            "again.";
    const struct
    {
        const char* what;
        qint64 available;
        QString message; // empty: the check goes on
        int spares;
    } cases[] = {
        {"8 MiB", 8 * kMebibyte, refused.arg("%1", "5.0 MiB", "64.0 MiB", "8.0 MiB"), 0},
        {"a byte short", child + margin - 1,
         refused.arg("%1", "5242880 bytes", "67108864 bytes", "72351743 bytes"), 0},
        {"the child alone", child + margin, "", 0},
        {"the child and one spare", 2 * child + margin, "", 1},
        {"the child and both spares", 3 * child + margin, "", 2},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own: an answer kept for another would need no child.
        const QString file = makeCubeFile(QString("room-%1.h5").arg(index));
        const ScopedProbeName name(path(QString("room-probe-%1").arg(index++)));
        ASSERT_TRUE(name.linked());
        const KSystemMemory::AvailableOverride played(c.available);
        const int started = hdfProbeChildrenStarted();
        int imageType = -1;
        int cubeType = -1;
        EXPECT_EQ(askHdfOpen(file, imageType, cubeType), c.message.isEmpty() ? 0 : KErr::OutOfMemory);
        EXPECT_EQ(imageType, 4);
        EXPECT_EQ(cubeType, c.message.isEmpty() ? 2 : 4);
        EXPECT_EQ(hdfProbeChildrenStarted() - started, c.message.isEmpty() ? 1 : 0);
        EXPECT_EQ(waitingSparesOf(hdfProbeProgram()), c.spares);
        EXPECT_EQ(log->takeFailures(), c.message.isEmpty() ? QStringList() : QStringList{c.message.arg(file)});
        discardHdfOpen(file);
        if (c.message.isEmpty())
            continue;
        // The open's import and the pixel-type checks are refused the same way; the import's
        // message is the refusal, as the box shows it.
        KcProcCubeFileHandler reader;
        reader.setImport(file, 2);
        const hdftest::DoneResult done = hdftest::runToDone(reader);
        EXPECT_EQ(done.result, KErr::OutOfMemory);
        EXPECT_TRUE(!done.cube || done.cube->getImageCount() == 0);
        EXPECT_EQ(reader.getErrorMessage(), c.message.arg(file).mid(QString("Cannot import %1: ").arg(file).size()));
        EXPECT_EQ(checkCubeFile(file, 0), 4);
        EXPECT_EQ(hdfProbeChildrenStarted() - started, 0);
        EXPECT_EQ(waitingSparesOf(hdfProbeProgram()), 0);
        EXPECT_EQ(log->takeFailures(), (QStringList{c.message.arg(file), c.message.arg(file)}));
    }
}

// Each check's child is started ahead, while the check before runs: the next check gives it
// its file (any printable name) and tops the spares up to two, so that a check right after it
// finds one that has been loading meanwhile. A spare that ended is replaced by a child of its
// own; a spare of another program is not used.
TEST_F(HdfReadGuardTest, EachCheckUsesASpareChildStartedAhead)
{
    const QString file = makeCubeFile(QStringLiteral("spare 1 (copy) --cpu=0.h5"));
    ASSERT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), 0);
    const qint64 first = hdfSpareProbeProcess();
    ASSERT_GT(first, 0);
    const QList<qint64> waiting = waitingSpareChildren();
    EXPECT_EQ(waiting.size(), 2);
    EXPECT_TRUE(waiting.contains(first));

    const int started = hdfProbeChildrenStarted();
    KcProcCubeFileHandler handler;
    KcCubeT<float> cube;
    ASSERT_EQ(handler.importCube(file, &cube), 0);
    EXPECT_EQ(cube.getImageCount(), 2);
    EXPECT_EQ(hdfProbeChildrenStarted(), started + 1); // the spare counts when it gets its file
    const qint64 second = hdfSpareProbeProcess();
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    // The next check takes the other spare that waited already, not one started by this check.
    EXPECT_TRUE(waiting.contains(second));
    EXPECT_EQ(waitingSpareChildren().size(), 2);
    EXPECT_NE(::kill(pid_t(first), 0), 0); // the spare used checked its file and ended

    // A spare that ended while it waited: the check starts its own child.
    ASSERT_EQ(::kill(pid_t(second), SIGKILL), 0);
    siginfo_t ended = {};
    ASSERT_EQ(waitid(P_PID, id_t(second), &ended, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), 0);
    EXPECT_EQ(log->takeFailures(), QStringList());
    EXPECT_GT(hdfSpareProbeProcess(), 0);

    // Another program: its spare is let go and the check runs the program asked for.
    const QString program = hdfProbeProgram();
    setHdfProbeProgram(path("no-such-probe"));
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), -1);
    EXPECT_EQ(hdfSpareProbeProcess(), -1);
    setHdfProbeProgram(program);
    log->takeFailures();
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), 0);
    EXPECT_GT(hdfSpareProbeProcess(), 0);
}

TEST_F(HdfReadGuardTest, AnAbortKillsTheChildAtOnce)
{
    const QString file = makeCubeFile("abort.h5");
    // The child would stall for longer than the time allowed below, which no loaded machine
    // needs for an abort.
    constexpr int stallMs = 3 * testsupport::kGenerousWaitMs;
    const ScopedProbeSettings settings({0, 0, 2 * stallMs}, {QString("--stall-ms=%1").arg(stallMs)});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2, [&clock] { return clock.elapsed() > 200; }), KErr::Aborted);
    EXPECT_LT(clock.elapsed(), testsupport::kGenerousWaitMs);
    EXPECT_EQ(log->takeFailures(), QStringList());
}

TEST_F(HdfReadGuardTest, AMissingCheckProgramRefusesTheFileUnlessTheGuardIsOff)
{
    const QString file = makeCubeFile("noprobe.h5");
    const QString program = hdfProbeProgram();
    setHdfProbeProgram(path("no-such-probe"));
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), -1);
    EXPECT_EQ(checkCubeFile(file, 0), 4);
    const QStringList failures = log->takeFailures();
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures.at(0).startsWith(QString("Cannot import %1: the file cannot be checked (").arg(file)))
        << failures.at(0).toStdString();

    setHdfReadGuardEnabled(false);
    EXPECT_EQ(guardHdfRead(file, KHdfFileKind::Cube, 2), 0);
    EXPECT_EQ(checkCubeFile(file, 0), 2);
    setHdfReadGuardEnabled(true);
    setHdfProbeProgram(program);
    EXPECT_EQ(checkCubeFile(file, 0), 2);
}

// A graph whose curve name is a variable-length text pointing at a global heap object that
// does not exist: the HDF5 library (1.10) reads it through a wild pointer.
TEST_F(HdfReadGuardTest, AFileThatCrashesTheLibraryIsAnErrorAndTheProgramGoesOn)
{
    const QString crasher = QStringLiteral(CORVANE_TEST_DATA_DIR "/regress/crash-graph-vlen-text-heap-index.h5");

    // The file really ends a process that reads it.
    QProcess child;
    child.start(hdfProbeProgram(), {"graph", "0", crasher});
    ASSERT_TRUE(child.waitForFinished(testsupport::kGenerousWaitMs));
    EXPECT_FALSE(child.exitStatus() == QProcess::NormalExit && child.readAllStandardOutput().contains("result"));

    using hdftest::importGraph;
    KuiGraphContainer refused;
    EXPECT_EQ(importGraph(crasher, refused), -1);
    EXPECT_EQ(refused.count(), 0);
    const QStringList failures = log->takeFailures();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().startsWith(
        QString("Cannot import %1: the file is corrupt (its check ended abnormally, ").arg(crasher)))
        << failures.first().toStdString();

    // This process goes on, and reads the next file as usual.
    const QString sound = QStringLiteral(CORVANE_TEST_DATA_DIR "/../fuzz/seeds/hdf5_graph/graph.h5");
    KuiGraphContainer graph;
    EXPECT_EQ(importGraph(sound, graph), 0);
    EXPECT_EQ(graph.count(), 1);
}

} // namespace
