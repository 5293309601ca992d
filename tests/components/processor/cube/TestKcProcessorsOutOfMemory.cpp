// Every cube processor, and every open of a cube or image file, whose result cannot fit in the
// memory available is refused at its start, before it asks for any pixel memory; what fits
// runs. A processor whose result finds no memory halfway all the same ends in error instead of
// ending the program. Either way: one done signal with KErr::OutOfMemory and no result, the run
// state failed with a message that names what the result needs, what is available and what to
// do, a log line, and the source cube as it was.

#include "processor/cube/KcProcCubeArithmetic.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KcProcCubeNormalize.h"
#include "processor/cube/KcProcCubePseudoNormFilter.h"
#include "processor/cube/KcProcCubeRectify.h"
#include "processor/cube/KcProcCubeRegistration.h"
#include "processor/cube/KcProcCubeRotate.h"
#include "processor/cube/KcProcCubeSynthesisImage.h"
#include "processor/cube/KcProcCubeUnary.h"
#include "processor/cube/KcProcFlatField.h"
#include "processor/cube/KcProcReduce.h"
#include "processor/cube/KRowBlocks.h"

#include "ArithmeticTestSupport.h"
#include "GratingTestSupport.h"
#include "ReductionTestSupport.h"

#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include "data/KDataFormats.h"
#include "data/KHeldData.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "processor/KDataFileLocks.h"
#include "processor/KHdfReadGuard.h"
#include "util/KError.h"
#include "util/KParallelBlocks.h"
#include "util/KSystemMemory.h"

#include "../HdfTestSupport.h"

#include <H5Cpp.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace processoroutofmemory {

typedef QMap<QString, QVariant> InfoMap;

// What availableBytes() reports to the runs that cannot fit, and how the message writes it:
// less than any result below.
const qint64 kAvailable = 40;
const char* const kAvailableText = "40 bytes";
// What it reports to the runs that find no memory halfway: enough for their start.
const qint64 kPlenty = qint64(1) << 30;
const char* const kPlentyText = "1.0 GiB";
// What every refusal for want of memory ends with.
// The two pieces of advice a refusal ends with, as the program holds data or none at that
// moment: the sizes are what these tests check, and a plane of another run may still be on its
// way out when the refusal is written.
const char* const kSaveAndClose = "Save and close the data you no longer need, then try again.";
const char* const kCloseOthers = "Close other programs to free memory, then try again.";

// Whether message is head followed by either advice.
bool headThenAdvice(const QString& message, const QString& head)
{
    return message == head + QLatin1String(kSaveAndClose) || message == head + QLatin1String(kCloseOthers);
}

bool endsWithAdvice(const QString& message, const QString& before)
{
    return message.endsWith(before + QLatin1String(kSaveAndClose))
           || message.endsWith(before + QLatin1String(kCloseOthers));
}

// ---------------------------------------------------------------------------------------------
// Fixtures the processors' own tests give their cubes.

// Rectify: the gratings of its own tests (GratingTestSupport.h); a 1 x 1 plane on a 2 x 2
// detector binned by 2 sits at the detector's centre.
using gratingtest::angleFor;
using gratingtest::gratingKeys;

KcCubeCPtr rectifySource()
{
    InfoMap info = gratingKeys("1", 500, 510);
    info.insert("Cube/LowerWavelength", 500.0);
    info.insert("Cube/UpperWavelength", 510.0);
    info.insert("Cube/WavelengthStep", 1.0);
    info.insert("Camera/PixelSizeNm", 6500.0);
    info.insert("Camera/CaptorSize", QVariantList {2, 2});
    info.insert("Camera/Binning", QVariantList {2, 2});
    info.insert("Camera/RoiStart", QVariantList {0, 0});
    auto cube = QSharedPointer<KcCubeT<quint16>>::create();
    const double lambdas[] = {500, 510};
    const quint16 values[] = {0, 10};
    for (int p = 0; p < 2; ++p) {
        KcImageT<quint16> image;
        image.setData(QVector<quint16> {values[p]}, KcImageInfo(QSize(1, 1), {{"GratingID", "1"},
                                                             {"Wavelength", lambdas[p]},
                                                             {"Angle", angleFor(lambdas[p])}}));
        cube->appendImage(image);
    }
    cube->setInfoMap(info);
    cube->setFilePath("/data/cubes/grating.h5");
    return cube;
}

// Registration: three 6 x 5 planes of grating G1 whose stored translation moves plane p by p
// columns and -1 row.
KcCubeCPtr registrationSource()
{
    const InfoMap info {{"Processings/000/Name", "Acquire"},
                        {"Grating/G1/Registration/Translation_X", QVariantList {-50.0, 0.1}},
                        {"Grating/G1/Registration/Translation_Y", QVariantList {-1.0}},
                        {"Grating/G1/Registration/Scaling_X", QVariantList {}},
                        {"Grating/G1/Registration/Scaling_Y", QVariantList {}}};
    auto cube = reductiontest::makeCube<quint16>(3, 6, 5, [](int p, int c, int r) { return 1 + c + 10 * r + 100 * p; },
                                                 info);
    for (int i = 0; i < cube->getImageCount(); ++i)
        cube->setImageInfoString(i, "GratingID", "G1");
    return cube;
}

// Its result, the plane records of three planes, and the column terms (14 bytes a column) that
// each thread resampling a plane holds.
qint64 registrationNeededBytes()
{
    return 3 * 6 * 5 * qint64(sizeof(double)) + KcProcessor::recordBytes(3)
           + qint64(KParallelBlocks::threadCount()) * 6 * 14;
}

// Normalize: ten planes of grating 0 at 400, 410 ... nm, one reference plane, darks of 0 and 10.
const QSize kNormalizeSize(3, 2);

InfoMap normKeys(double grating, double wavelength)
{
    return {{"GratingID", grating}, {"Wavelength", wavelength}};
}

KcCubeCPtr normalizeSource()
{
    QVector<double> values;
    QVector<InfoMap> maps;
    for (int p = 0; p < 10; ++p) {
        values << 100.0 * (p + 1);
        InfoMap m = normKeys(0, 400 + 10 * p);
        m.insert("TimeExposure", 0.5 + p);
        maps << m;
    }
    auto cube = arithtest::cubeOf<quint16>(kNormalizeSize, values, maps);
    cube->setFilePath("/data/run/sample.h5");
    cube->setInfoString("User/Comment", "lamp on");
    return cube;
}

KcImageCPtr darkOf(quint16 value)
{
    return QSharedPointer<KcImageT<quint16>>::create(
        QVector<quint16>(kNormalizeSize.width() * kNormalizeSize.height(), value), KcImageInfo(kNormalizeSize, {}));
}

// Crop and binning, rotation and the unary operations read the camera geometry.
const InfoMap kGeometry {{"Camera/Binning", QVariantList {1, 1}},
                         {"Camera/RoiStart", QVariantList {0, 0}},
                         {"Processings/000/Name", "Acquire"}};

// The plane loops hand planes to several threads once a cube has many: enough planes that the
// refusal strikes with other planes in flight.
const int kManyPlanes = 48;

// ---------------------------------------------------------------------------------------------

// Everything a cube shows, copied value by value, so that no sharing of pixels can hide a change.
struct CubeSnapshot
{
    int type = -1;
    QString path;
    InfoMap info;
    QVector<QSize> sizes;
    QVector<InfoMap> planeInfo;
    QVector<QVector<double>> pixels;
};

CubeSnapshot snapshotOf(const KcCube& cube)
{
    CubeSnapshot s;
    s.type = cube.getDataType();
    s.path = cube.getFullPath();
    s.info = cube.getInfoMap();
    for (int i = 0; i < cube.getImageCount(); ++i) {
        QSize size;
        cube.getImageSize(i, size);
        InfoMap map;
        cube.getImageInfoMap(i, map);
        QVector<double> values;
        for (int r = 0; r < size.height(); ++r)
            for (int c = 0; c < size.width(); ++c) {
                double v = 0.0;
                cube.getPixel(i, c, r, v);
                values << v;
            }
        s.sizes << size;
        s.planeInfo << map;
        s.pixels << values;
    }
    return s;
}

void expectSameCube(const CubeSnapshot& before, const KcCube& after)
{
    const CubeSnapshot now = snapshotOf(after);
    EXPECT_EQ(now.type, before.type);
    EXPECT_EQ(now.path, before.path);
    EXPECT_TRUE(now.info == before.info) << "cube metadata changed";
    ASSERT_EQ(now.sizes.size(), before.sizes.size()) << "plane count changed";
    for (int i = 0; i < now.sizes.size(); ++i) {
        EXPECT_EQ(now.sizes[i], before.sizes[i]) << "plane " << i;
        EXPECT_TRUE(now.planeInfo[i] == before.planeInfo[i]) << "metadata of plane " << i << " changed";
        EXPECT_TRUE(now.pixels[i] == before.pixels[i]) << "pixels of plane " << i << " changed";
    }
}

// Counts the done signals from whichever thread emits them: sigProcessDone, and the flat
// field's own sigDone (whose result belongs to the receiver).
class DoneRecorder
{
public:
    explicit DoneRecorder(KcProcessor* processor)
    {
        QObject::connect(
            processor, &KcProcessor::sigProcessDone, processor,
            [this](KError code, KcCubeCPtr cube) { record(code, !cube.isNull(), cube ? pixelCount(*cube) : 0); },
            Qt::DirectConnection);
        if (auto* flatField = qobject_cast<KcProcFlatField*>(processor))
            QObject::connect(
                flatField, &KcProcFlatField::sigDone, flatField,
                [this](KError code, KcFlatFieldData* maps) {
                    std::unique_ptr<KcFlatFieldData> owned(maps);
                    record(code, maps != nullptr, maps != nullptr ? 1 : 0);
                },
                Qt::DirectConnection);
    }
    int count() const
    {
        QMutexLocker lock(&mutex);
        return done;
    }
    KError code() const
    {
        QMutexLocker lock(&mutex);
        return lastCode;
    }
    bool hadResult() const
    {
        QMutexLocker lock(&mutex);
        return withResult;
    }
    // Pixels in the last result (an open hands back the cube it was filling, empty when it
    // failed).
    qint64 resultPixels() const
    {
        QMutexLocker lock(&mutex);
        return pixels;
    }

private:
    static qint64 pixelCount(const KcCube& cube)
    {
        qint64 total = 0;
        for (int i = 0; i < cube.getImageCount(); ++i) {
            QSize size;
            if (cube.getImageSize(i, size) == 0)
                total += qint64(size.width()) * qint64(size.height());
        }
        return total;
    }
    void record(KError code, bool result, qint64 resultPixels)
    {
        QMutexLocker lock(&mutex);
        ++done;
        lastCode = code;
        withResult = result;
        pixels = resultPixels;
    }
    mutable QMutex mutex;
    int done = 0;
    KError lastCode = 1;
    bool withResult = false;
    qint64 pixels = 0;
};

// Requests for pixel memory of one size, counted from every thread; those after the first
// letThrough fail as exhausted memory fails them.
class PlaneRefusal
{
public:
    PlaneRefusal(size_t bytes, int letThrough)
        : seam([this, bytes, letThrough](size_t asked) {
              if (asked != bytes)
                  return false;
              if (++requests <= letThrough)
                  return false;
              ++refusals;
              return true;
          })
    {
    }
    int requested() const { return requests.load(); }
    int refused() const { return refusals.load(); }

private:
    std::atomic<int> requests{0};
    std::atomic<int> refusals{0};
    KPixelBuffer::RefusedAllocations seam;
};

struct OutOfMemoryCase
{
    const char* name;
    std::function<KcCubeCPtr()> source;
    std::function<std::unique_ptr<KcProcessor>(const KcCubeCPtr&)> processor;
    size_t planeBytes;  // of one plane of the result: the requests refused
    QString resultText; // what the message says the result needs
    qint64 neededBytes; // the result's bytes and the working memory beside it, counted by hand
    QString needs;      // how a refusal at the start says what it needs
};

void PrintTo(const OutOfMemoryCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessorOutOfMemoryTest : public ::testing::TestWithParam<OutOfMemoryCase>
{
};

TEST_P(ProcessorOutOfMemoryTest, ResultPlanesRefusedEndTheRunInErrorAndKeepTheSource)
{
    const OutOfMemoryCase& c = GetParam();
    testsupport::LogCapture log("WRN");
    const KcCubeCPtr source = c.source();
    ASSERT_TRUE(source);
    const CubeSnapshot before = snapshotOf(*source);

    // Without a refusal the run ends well, asking for memory of the result plane's size.
    int planeRequests = 0;
    {
        const std::unique_ptr<KcProcessor> processor = c.processor(source);
        DoneRecorder recorder(processor.get());
        PlaneRefusal counting(c.planeBytes, INT_MAX);
        processor->start();
        ASSERT_TRUE(processor->wait(testsupport::kGenerousWaitMs));
        ASSERT_EQ(recorder.count(), 1);
        ASSERT_EQ(recorder.code(), KErr::Ok);
        ASSERT_TRUE(recorder.hadResult());
        planeRequests = counting.requested();
        ASSERT_GE(planeRequests, 1) << "no request for pixel memory of " << c.planeBytes << " bytes";
    }
    log.takeFailures();

    // Again, with the memory running out halfway: the planes asked for first are made (a
    // partial result), the later ones are refused. The memory told is enough for the start.
    KPixelBuffer::giveBackKeptBlocks();
    const KSystemMemory::AvailableOverride available(kPlenty);
    const std::unique_ptr<KcProcessor> processor = c.processor(source);
    DoneRecorder recorder(processor.get());
    {
        PlaneRefusal refusal(c.planeBytes, planeRequests / 2);
        processor->start();
        ASSERT_TRUE(processor->wait(testsupport::kGenerousWaitMs));
        EXPECT_GE(refusal.refused(), 1);
    }
    EXPECT_EQ(recorder.count(), 1);
    EXPECT_EQ(recorder.code(), KErr::OutOfMemory);
    EXPECT_FALSE(recorder.hadResult());
    EXPECT_EQ(processor->getRunState(), KcProcessor::StateFailed);

    const QString message = processor->getErrorMessage();
    const QRegularExpression shape(QString("^Not enough memory for the processing: its result \\((.+)\\) and its "
                                           "working memory need more than the %1 available\\. %2$")
                                       .arg(QRegularExpression::escape(kPlentyText),
                                            QString("(?:%1|%2)")
                                                .arg(QRegularExpression::escape(kSaveAndClose),
                                                     QRegularExpression::escape(kCloseOthers))));
    const QRegularExpressionMatch match = shape.match(message);
    EXPECT_TRUE(match.hasMatch()) << message.toStdString();
    if (match.hasMatch()) {
        EXPECT_EQ(match.captured(1), c.resultText);
    }

    const QString line =
        QString("%1: %2 Its partial result was dropped.").arg(processor->metaObject()->className(), message);
    EXPECT_EQ(log.takeFailures().count(line), 1) << line.toStdString();

    expectSameCube(before, *source);
}

std::unique_ptr<KcProcessor> normalizeWithReference(const KcCubeCPtr& source)
{
    auto reference = arithtest::cubeOf<quint16>(kNormalizeSize, {60}, {normKeys(0, 400)});
    return std::make_unique<KcProcCubeNormalize>(source, reference, darkOf(0), darkOf(10), KDataType::Float64);
}

// The crop and binning below: 40 planes of 3 x 4 floats, their records, and a row of three 32-bit
// sums on each thread that bins (the shared pool's, however many it has, and the run's own).
const qint64 kReduceNeeded = 40 * 3 * 4 * qint64(sizeof(float)) + KcProcessor::recordBytes(40)
                             + (KRowBlocks::sharedPool()->maxThreadCount() + 1) * 3 * qint64(sizeof(quint32));

// The Gaussian's threads that smooth the three planes of its row below keep 552 doubles each:
// one per plane, or as many as its bands and the run's own thread (one processor: two).
qint64 gaussianThreeThreadsBuffers()
{
    return std::min(KcProcCubeGaussianFilter::bandCount() + 1, 3) * 552 * 8;
}

const OutOfMemoryCase kCases[] = {
    // Three 9 x 8 planes, 16-bit into double: 576 bytes a plane; the records of the three, and
    // the buffers (552 doubles) of the three threads that smooth a plane each.
    {"GaussianFilter",
     [] { return reductiontest::makeCube<quint16>(3, 9, 8, [](int p, int c, int r) { return 7 * c + 3 * r + 100 * p; },
                                                  kGeometry); },
     [](const KcCubeCPtr& s) {
         return std::make_unique<KcProcCubeGaussianFilter>(s, KDataType::Float64, QList<int> {0, 1, 2}, 3, 0.5);
     },
     9 * 8 * sizeof(double), "1.7 KiB", 1728 + KcProcessor::recordBytes(3) + gaussianThreeThreadsBuffers(),
     "the result and its working memory need "
         + KSystemMemory::sizeText(1728 + KcProcessor::recordBytes(3) + gaussianThreeThreadsBuffers())},
    // Three 8 x 7 planes into double: 448 bytes for the smoothed plane and the quotient alike.
    // Beside them the smoothing threads' buffers (432 doubles each for a mask of 3 on 8 columns)
    // and the records of three planes.
    {"PseudoNormFilter",
     [] { return reductiontest::makeCube<quint16>(3, 8, 7, [](int p, int c, int r) { return 50 + 5 * c + 3 * r + 1000 * p; },
                                                  kGeometry); },
     [](const KcCubeCPtr& s) {
         return std::make_unique<KcProcCubePseudoNormFilter>(s, KDataType::Float64, QList<int> {0, 1, 2}, 3, 0.5);
     },
     8 * 7 * sizeof(double), "1.3 KiB",
     1344 + 3456 * KcProcCubeGaussianFilter::bandCount() + KcProcessor::recordBytes(3),
     "the result and its working memory need "
         + KSystemMemory::sizeText(1344 + 3456 * KcProcCubeGaussianFilter::bandCount() + KcProcessor::recordBytes(3))},
    // Two 1 x 1 planes give eleven float planes (500 to 510 nm), beside two maps of one double,
    // the next output wavelength of the one pixel (an int) and the records of eleven planes.
    {"Rectify", rectifySource,
     [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeRectify>(s, KDataType::Float32); }, sizeof(float),
     "44 bytes", 44 + 2 * 8 + 4 + KcProcessor::recordBytes(11), "the result and its working memory need 300.1 KiB"},
    {"Registration", registrationSource,
     [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeRegistration>(s, KDataType::Float64, true); },
     6 * 5 * sizeof(double), "720 bytes", registrationNeededBytes(),
     "the result and its working memory need " + KSystemMemory::sizeText(registrationNeededBytes())},
    {"Unary",
     [] { return reductiontest::numberedCube<quint16>(kManyPlanes, 4, 3, kGeometry); },
     [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeUnary>(s, KDataType::Float64, 0); },
     4 * 3 * sizeof(double), "4.5 KiB", 4608 + KcProcessor::recordBytes(kManyPlanes),
     "the result and its working memory need 452.5 KiB"},
    {"ArithmeticWithAConstant",
     [] { return reductiontest::makeCube<float>(36, 5, 4, [](int p, int c, int r) { return 0.5f * c + r + p; },
                                                kGeometry); },
     [](const KcCubeCPtr& s) {
         return std::make_unique<KcProcCubeArithmetic>(s, KDataType::Float64, KArithmeticOp::Add, 2.5);
     },
     5 * 4 * sizeof(double), "5.6 KiB", 5760 + KcProcessor::recordBytes(36),
     "the result and its working memory need 405.6 KiB"},
    {"ArithmeticWithACube",
     [] { return reductiontest::makeCube<float>(30, 5, 4, [](int p, int c, int r) { return 0.5f * c + r + p; },
                                                kGeometry); },
     [](const KcCubeCPtr& s) {
         KcCubeCPtr second = reductiontest::makeCube<qint32>(30, 5, 4, [](int p, int c, int) { return c - p; });
         return std::make_unique<KcProcCubeArithmetic>(s, KDataType::Float64, KArithmeticOp::Subtract, second,
                                                       QString("Wavelength"));
     },
     5 * 4 * sizeof(double), "4.7 KiB", 4800 + KcProcessor::recordBytes(30),
     "the result and its working memory need 380.7 KiB"},
    // 16-bit darks serve as they are: beside the result, the records of ten planes.
    {"Normalize", normalizeSource, normalizeWithReference, 3 * 2 * sizeof(double), "480 bytes",
     480 + KcProcessor::recordBytes(10), "the result and its working memory need 296.5 KiB"},
    // A turn keeps the pixel type: the result's planes are as large as the source's.
    {"Rotate",
     [] { return reductiontest::numberedCube<quint16>(kManyPlanes, 4, 3, kGeometry); },
     [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeRotate>(s, 90, false); }, 4 * 3 * sizeof(quint16),
     "1.1 KiB", 1152 + KcProcessor::recordBytes(kManyPlanes), "the result and its working memory need 449.1 KiB"},
    // 6 x 4 pixels from (1, 1) binned 2 x 1: 3 x 4 floats of each 8 x 6 plane; the records, and
    // a row of three sums on each thread that bins.
    {"Reduce",
     [] { return reductiontest::numberedCube<quint16>(40, 8, 6, kGeometry); },
     [](const KcCubeCPtr& s) { return std::make_unique<KcProcReduce>(s, KDataType::Float32, 2, 1, 1, 1, 6, 4); },
     3 * 4 * sizeof(float), "1.9 KiB", kReduceNeeded,
     "the result and its working memory need " + KSystemMemory::sizeText(kReduceNeeded)},
    // The mean image: its sums (doubles) are made, then the one float plane is refused. The
    // result is that plane and the records of its cube.
    {"SynthesisImage",
     [] { return reductiontest::numberedCube<quint16>(3, 5, 4, kGeometry); },
     [](const KcCubeCPtr& s) {
         return std::make_unique<KcProcCubeSynthesisImage>(s, KDataType::Float32, KcProcCubeSynthesisImage::OpMean, 0);
     },
     5 * 4 * sizeof(float), "260.1 KiB", 240 + KcProcessor::recordBytes(1),
     "the result and its working memory need 260.2 KiB"},
    // Pixels (low, high) (100, 300), (110, 310), (120, 420): six maps of three floats or ints;
    // beside them the correlations (three doubles), a block's sums of the pixels (4096 of them:
    // two 32-bit and three 64-bit sums each) and the two images' pixels and levels.
    {"FlatField",
     [] {
         return reductiontest::makeCube<quint16>(2, 3, 1, [](int p, int c, int) {
             const int values[2][3] = {{100, 110, 120}, {300, 310, 420}};
             return values[p][c];
         });
     },
     [](const KcCubeCPtr& s) { return std::make_unique<KcProcFlatField>(s, 1, 1, 1); }, 3 * sizeof(float),
     "72 bytes", 72 + KcProcessor::recordBytes(0) + 3 * 8 + 4096 * (2 * 4 + 3 * 8) + 2 * (8 + 8),
     "the result and its working memory need 384.1 KiB"},
};

INSTANTIATE_TEST_SUITE_P(EveryCubeProcessor, ProcessorOutOfMemoryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OutOfMemoryCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Work that cannot fit is refused at its start.

// Every request for pixel memory, from any thread, counted; none refused.
class PixelRequests
{
public:
    int count() const { return requests.load(); }

private:
    std::atomic<int> requests{0};
    KPixelBuffer::RefusedAllocations seam{[this](size_t) {
        ++requests;
        return false;
    }};
};

// A run to make: the processor, the source it must leave as it was (none for an open) and the
// text its refusal is logged after.
struct StartRun
{
    std::unique_ptr<KcProcessor> processor;
    KcCubeCPtr source;
    QString logLead;
};

struct StartCase
{
    std::string name;
    // Makes the run; an open first writes its file into the folder.
    std::function<StartRun(const QString& folder)> make;
    qint64 neededBytes;
    QString refusalLead; // the message's first words
    QString needs;
    // The file check's child refuses, before it copies the pixels into the handover's memory.
    bool childRefuses = false;
    // What the same file needs read in this process, where that differs (-1: neededBytes, needs).
    qint64 neededReadHere = -1;
    QString needsReadHere = QString();
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

// Six planes of 16 x 8 pixels, 16-bit: 1536 bytes, "1.5 KiB".
KcCubeCPtr fileCube()
{
    return reductiontest::makeCube<quint16>(6, 16, 8, [](int p, int c, int r) { return 100 * p + 10 * r + c; });
}

QString savedCube(const QString& file, int format)
{
    KcProcCubeFileHandler writer;
    EXPECT_EQ(writer.exportAnyCube(file, *fileCube(), format), 0);
    return format == KDataFormat::Fits ? file + ".fits" : file;
}

// A cube of planes x rows x columns 16-bit pixels numbered in order, stored as fileType.
QString numberedCube(const QString& file, hsize_t planes, hsize_t rows, hsize_t columns, const H5::PredType& fileType)
{
    QMutexLocker locker(&hdfMutex);
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    H5::Group g = f.createGroup(cubeGroupName);
    const hsize_t dims[3] = {planes, rows, columns};
    std::vector<quint16> values(size_t(planes * rows * columns));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = quint16(i);
    g.createDataSet(cubeImagesName, fileType, H5::DataSpace(3, dims)).write(values.data(), H5::PredType::NATIVE_UINT16);
    return file;
}

// A cube of the file cube's shape stored big-endian: the file check cannot hand over the place
// of pixels that the program does not hold as they are stored, and copies them into the
// handover's memory.
QString bigEndianCube(const QString& file)
{
    return numberedCube(file, 6, 8, 16, H5::PredType::STD_U16BE);
}

// A cube of 12 planes of 512 x 512 16-bit pixels stored as the program holds them: 6 MiB,
// beyond the room of the file check's child, so that the open's own check is the one that
// binds.
QString largerCube(const QString& file)
{
    return numberedCube(file, 12, 512, 512, H5::PredType::NATIVE_UINT16);
}

// The same cube stored big-endian: handed over through the child's memory file, whose own check,
// beyond the room of the child itself, is the one that binds.
QString largerBigEndianCube(const QString& file)
{
    return numberedCube(file, 12, 512, 512, H5::PredType::STD_U16BE);
}

// An image of `columns` x `rows` doubles in the group "Image" (by default 32 x 64: 16 KiB).
QString imageFile(const QString& file, hsize_t columns = 32, hsize_t rows = 64)
{
    QMutexLocker locker(&hdfMutex);
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    H5::Group g = f.createGroup("Image");
    const hsize_t dims[2] = {rows, columns};
    std::vector<double> values(size_t(rows * columns), 1.5);
    g.createDataSet("Data", H5::PredType::NATIVE_DOUBLE, H5::DataSpace(2, dims))
        .write(values.data(), H5::PredType::NATIVE_DOUBLE);
    return file;
}

StartRun cubeOpen(const QString& file)
{
    auto handler = std::make_unique<KcProcCubeFileHandler>();
    handler->setImport(file, KDataType::UInt16);
    return {std::move(handler), KcCubeCPtr(), "Cannot import " + file};
}

StartRun imageOpen(const QString& file)
{
    auto handler = std::make_unique<KcProcImgFileHandler>();
    handler->setImport(file, KDataType::Float64);
    return {std::move(handler), KcCubeCPtr(), "Cannot import " + file};
}

// Runs the HDF5 readers in this process, as the file check's child does, for as long as it lives.
struct WithoutFileCheck
{
    WithoutFileCheck() { setHdfReadGuardEnabled(false); }
    ~WithoutFileCheck() { setHdfReadGuardEnabled(true); }
};

std::vector<StartCase> startCases()
{
    std::vector<StartCase> cases;
    for (const OutOfMemoryCase& c : kCases) {
        cases.push_back({c.name,
                         [c](const QString&) {
                             const KcCubeCPtr source = c.source();
                             std::unique_ptr<KcProcessor> processor = c.processor(source);
                             const QString lead = processor->metaObject()->className();
                             return StartRun{std::move(processor), source, lead};
                         },
                         c.neededBytes, "Not enough memory for the processing", c.needs});
    }
    // A join into the first cube's type shares that cube's planes: it needs only the second's,
    // converted (two planes of 4 x 3 16-bit pixels), and the records of the five planes.
    cases.push_back({"ConcatenationCountsOnlyWhatItCopies",
                     [](const QString&) {
                         const KcCubeCPtr first = reductiontest::numberedCube<quint16>(3, 4, 3, kGeometry);
                         const KcCubeCPtr second = reductiontest::makeCube<float>(
                             2, 4, 3, [](int p, int c, int r) { return 0.5f * c + r + p; });
                         return StartRun{std::make_unique<KcProcCubeArithmetic>(first, KDataType::UInt16,
                                                                               KArithmeticOp::Concatenate, second,
                                                                               QString()),
                                         first, "KcProcCubeArithmetic"};
                     },
                     2 * 4 * 3 * qint64(sizeof(quint16)) + KcProcessor::recordBytes(5),
                     "Not enough memory for the processing", "the result needs 276.0 KiB"});
    const QString open = "Not enough memory to open the file";
    // The cube's 1536 bytes and the plane records of its six planes (KcProcessor::recordBytes):
    // 288256 bytes; through the handover's memory one 256-byte plane more, its copy on the way in;
    // read by the file library (in the file check's child, or here) 1 MiB more, the open file's
    // structures (hdfPlaneReadWorkingBytes).
    cases.push_back({"OpenHdf5Cube", [](const QString& d) { return cubeOpen(savedCube(d + "/c.h5", 0)); }, 288256,
                     open, "the cube (1.5 KiB) and its working memory need 281.5 KiB", false, 1336832,
                     "the cube (1.5 KiB) and its working memory need 1.3 MiB"});
    cases.push_back({"OpenHdf5CubeHandedOverThroughMemory",
                     [](const QString& d) { return cubeOpen(bigEndianCube(d + "/big.h5")); }, 1337088, open,
                     "the cube (1.5 KiB), its copy on the way in, a plane at a time, and its working memory need "
                     "1.3 MiB",
                     true, 1336832, "the cube (1.5 KiB) and its working memory need 1.3 MiB"});
    cases.push_back({"OpenFitsCube",
                     [](const QString& d) { return cubeOpen(savedCube(d + "/c", KDataFormat::Fits)); }, 288256, open,
                     "the cube (1.5 KiB) and its working memory need 281.5 KiB"});
    // The image's 16384 bytes and its record: 282624 bytes; read here 1 MiB more.
    cases.push_back({"OpenHdf5Image", [](const QString& d) { return imageOpen(imageFile(d + "/i.h5")); }, 282624,
                     open, "the image (16.0 KiB) and its working memory need 276.0 KiB", false, 1331200,
                     "the image (16.0 KiB) and its working memory need 1.3 MiB"});
    // Opens beyond the room of the file check's child (kHdfProbeChildBytes), whose own check
    // binds through the file check too: 6 MiB of pixels and the records of their 12 planes; an
    // image of 8 MiB and its record.
    cases.push_back({"OpenLargerHdf5Cube", [](const QString& d) { return cubeOpen(largerCube(d + "/l.h5")); },
                     6602752, open, "the cube (6.0 MiB) and its working memory need 6.3 MiB", false, 7651328,
                     "the cube (6.0 MiB) and its working memory need 7.3 MiB"});
    // Through the memory file, one 512 KiB plane more: the child refuses it itself.
    cases.push_back({"OpenLargerHdf5CubeHandedOverThroughMemory",
                     [](const QString& d) { return cubeOpen(largerBigEndianCube(d + "/lb.h5")); }, 8175616, open,
                     "the cube (6.0 MiB), its copy on the way in, a plane at a time, and its working memory need "
                     "7.8 MiB",
                     true, 7651328, "the cube (6.0 MiB) and its working memory need 7.3 MiB"});
    cases.push_back({"OpenLargerHdf5Image",
                     [](const QString& d) { return imageOpen(imageFile(d + "/li.h5", 1024, 1024)); }, 8654848, open,
                     "the image (8.0 MiB) and its working memory need 8.3 MiB", false, 9703424,
                     "the image (8.0 MiB) and its working memory need 9.3 MiB"});
    return cases;
}

class MemoryAtStartTest : public ::testing::TestWithParam<StartCase>
{
};

// With the memory available held below what the run needs and the margin left free beside it
// (the need alone among others), the run is refused at once: one done signal with
// KErr::OutOfMemory and no result, no pixel memory asked for, the message and one log line
// naming the sizes and what to do, the source as it was. With exactly the need and its margin,
// it runs. The HDF5 readers are checked both in the file check's child and in this process.
// Through the file check, an HDF5 open first needs the room of the check's child
// (kHdfProbeChildBytes) and its margin: below that it is refused for the child, before any
// child starts, naming the child's size; the larger of the two needs is the one that binds.
TEST_P(MemoryAtStartTest, WhatCannotFitIsRefusedBeforeAnyPixelMemoryAndWhatFitsRuns)
{
    const StartCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KPixelBuffer::giveBackKeptBlocks();
    testsupport::LogCapture log("WRN");
    for (const bool fileCheck : {true, false}) {
        std::unique_ptr<WithoutFileCheck> direct;
        if (!fileCheck) {
            if (c.name.find("Hdf5") == std::string::npos)
                continue;
            direct = std::make_unique<WithoutFileCheck>();
        }
        const bool readHere = !fileCheck && c.neededReadHere >= 0;
        const qint64 neededBytes = readHere ? c.neededReadHere : c.neededBytes;
        // What the check asks for: the run's need and the margin left free beside it.
        const qint64 withMargin = neededBytes + KMemoryBudget::marginFor(neededBytes);
        // The file check's child, counted before the open's own check.
        const bool childCounted = fileCheck && c.name.find("Hdf5") != std::string::npos;
        const qint64 childWithMargin = kHdfProbeChildBytes + KMemoryBudget::marginFor(kHdfProbeChildBytes);
        struct Held {
            const char* what;
            qint64 available;
        };
        std::vector<Held> helds = {{"far below", kAvailable},
                                   {"the need alone", neededBytes},
                                   {"one byte short of the need and its margin", withMargin - 1},
                                   {"exactly the need and its margin", withMargin}};
        if (childCounted) {
            helds.push_back({"one byte short of the child and its margin", childWithMargin - 1});
            helds.push_back({"exactly the child and its margin", childWithMargin});
        }
        for (const auto& held : helds) {
            SCOPED_TRACE(std::string(held.what) + (fileCheck ? "" : ", read in this process"));
            StartRun run = c.make(dir.path());
            ASSERT_TRUE(run.processor);
            const bool childFits = !childCounted || held.available >= childWithMargin;
            const bool fits = childFits && held.available >= withMargin;
            const QString needs = !childFits ? QStringLiteral("the file check needs 5.0 MiB")
                                  : readHere ? c.needsReadHere
                                             : c.needs;
            CubeSnapshot before;
            if (run.source)
                before = snapshotOf(*run.source);
            log.takeFailures();
            const int linesAtStart = log.allLines().size();
            const KSystemMemory::AvailableOverride available(held.available);
            // The file check's child reads the machine's memory itself.
            const hdftest::ScopedProbeSettings played(KHdfProbeLimits(),
                                                      {QString("--available=%1").arg(held.available)});
            DoneRecorder recorder(run.processor.get());
            int requests = 0;
            {
                const PixelRequests counting;
                run.processor->start();
                ASSERT_TRUE(run.processor->wait(testsupport::kGenerousWaitMs));
                requests = counting.count();
            }
            EXPECT_EQ(recorder.count(), 1);
            if (fits) {
                EXPECT_EQ(recorder.code(), KErr::Ok);
                EXPECT_TRUE(recorder.hadResult());
                EXPECT_GE(requests, 1);
                EXPECT_EQ(log.takeFailures(), QStringList());
                continue;
            }
            EXPECT_EQ(recorder.code(), KErr::OutOfMemory);
            if (run.source) {
                EXPECT_FALSE(recorder.hadResult());
            }
            EXPECT_EQ(recorder.resultPixels(), 0) << "a result with pixels";
            EXPECT_EQ(requests, 0) << "pixel memory asked for before the refusal";
            EXPECT_EQ(run.processor->getRunState(), KcProcessor::StateFailed);
            const QString message = run.processor->getErrorMessage();
            if (held.available == kAvailable) {
                EXPECT_TRUE(headThenAdvice(message, QString("%1: %2 and 64.0 MiB kept free beside it, %3 are available. ")
                                                        .arg(c.refusalLead, needs, kAvailableText)))
                    << message.toStdString();
            } else {
                EXPECT_TRUE(message.startsWith(c.refusalLead + ": ")) << message.toStdString();
                EXPECT_TRUE(endsWithAdvice(message, " are available. ")) << message.toStdString();
            }
            EXPECT_EQ(log.takeFailures().count(run.logLead + ": " + message), 1);
            if (c.childRefuses && fileCheck && childFits) {
                // Its line comes from the child's reader, not from the program's own check.
                const QStringList lines = log.allLines().mid(linesAtStart);
                EXPECT_EQ(lines.filter(QRegularExpression("\\|[0-9]+\\|components/processor/cube/KcProcCubeFileHandler$"))
                              .size(),
                          1)
                    << lines.join('\n').toStdString();
                // The child cannot see the program's data: told at its start whether any is held,
                // its refusal advises as the program's own would. None is held here; the same
                // open with an image held beside it is told to save and close data.
                EXPECT_EQ(KHeldData::count(), 0);
                EXPECT_TRUE(message.endsWith(QLatin1String(kCloseOthers))) << message.toStdString();
                StartRun again = c.make(dir.path());
                const KcImageT<quint16> held(QVector<quint16>(16, 1), KcImageInfo(QSize(4, 4), InfoMap()));
                ASSERT_GT(KHeldData::count(), 0);
                again.processor->start();
                ASSERT_TRUE(again.processor->wait(testsupport::kGenerousWaitMs));
                const QString heldMessage = again.processor->getErrorMessage();
                EXPECT_TRUE(heldMessage.endsWith(QLatin1String(kSaveAndClose))) << heldMessage.toStdString();
                log.takeFailures();
            }
            if (run.source)
                expectSameCube(before, *run.source);
        }
    }
}

// An open whose start saw enough memory but whose planes find none all the same (other programs
// took it meanwhile) ends as a processing does, its message naming the open and its cube's size.
TEST(OpenOutOfMemoryTest, AnOpenThatRunsOutHalfwayNamesTheOpenAndItsCube)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KPixelBuffer::giveBackKeptBlocks();
    testsupport::LogCapture log("WRN");
    const KSystemMemory::AvailableOverride available(kPlenty);
    for (const int format : {0, int(KDataFormat::Fits)}) {
        SCOPED_TRACE(format == 0 ? "HDF5" : "FITS");
        StartRun run = cubeOpen(savedCube(dir.filePath(format == 0 ? "half.h5" : "half"), format));
        log.takeFailures();
        DoneRecorder recorder(run.processor.get());
        {
            PlaneRefusal refusal(16 * 8 * sizeof(quint16), 2);
            run.processor->start();
            ASSERT_TRUE(run.processor->wait(testsupport::kGenerousWaitMs));
            EXPECT_GE(refusal.refused(), 1);
        }
        EXPECT_EQ(recorder.count(), 1);
        EXPECT_EQ(recorder.code(), KErr::OutOfMemory);
        EXPECT_EQ(recorder.resultPixels(), 0);
        // Its partial cube dropped, no data is held: the advice is to free memory outside the
        // program.
        const QString message = QString("Not enough memory to open the file: its cube (1.5 KiB) and its working "
                                        "memory need more than the %1 available. %2")
                                    .arg(kPlentyText, "Close other programs to free memory, then try again.");
        EXPECT_EQ(run.processor->getErrorMessage(), message);
        EXPECT_EQ(log.takeFailures(),
                  QStringList{QString("KcProcCubeFileHandler: %1 Its partial result was dropped.").arg(message)});
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProcessorAndOpen, MemoryAtStartTest, ::testing::ValuesIn(startCases()),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

} // namespace processoroutofmemory
