// What a processing really takes never exceeds what its start check counted. The check
// compares the estimate (the result and the working memory beside it) with the memory
// available; on a desktop without an address-space limit, work that takes more than it counted
// is ended by the system once the memory runs out, with every unsaved cube. Each kind runs on
// planes large enough to show its working memory (2048 x 2048 where it grows with the plane),
// and the peak of the heap (pixel blocks on every thread, and whatever else the run allocates)
// above what it held before is held against the estimate, from both sides: an estimate far
// beyond the peak refuses work that fits.
//
// Every row runs on the same number of threads whatever the machine (FixedThreads), so that
// what each thread keeps, and the planes a row needs to show it, are the same on two cores and
// on sixty-four; the bounds are chosen as TheRealPeakIsWithinTheEstimate tells.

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
#include "processor/image/KImageUnaryOp.h"

#include "../HeapCount.h"

#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "util/KParallelBlocks.h"
#include "util/KPoolTask.h"
#include "util/KSystemMemory.h"

#include "TestSupport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace processorpeakmemory {

typedef QMap<QString, QVariant> InfoMap;

constexpr qint64 kMiB = qint64(1) << 20;

// The plane side where the working memory of a kind grows with the plane: 2048 x 2048.
constexpr int kSide = 2048;

// A cube of `planes` planes of w x h pixels of T, pixel (c, r) of plane p being value(p, c, r),
// plane p with the per-image keys "Wavelength" 500 + 10 p and "Index" p, and the file-wide keys
// of info. Filled in place: a cube of large planes is made in a moment.
template <typename T, typename F>
QSharedPointer<KcCubeT<T>> cubeOf(int planes, int w, int h, F value, const InfoMap& info = {},
                                  const std::function<InfoMap(int)>& planeKeys = {})
{
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    for (int p = 0; p < planes; ++p) {
        QVector<T> pixels(w * h);
        T* out = pixels.data();
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                *out++ = static_cast<T>(value(p, c, r));
        InfoMap keys {{"Wavelength", 500.0 + 10 * p}, {"Index", p}};
        if (planeKeys)
            keys = planeKeys(p);
        KcImageT<T> plane;
        plane.setData(pixels, KcImageInfo(QSize(w, h), keys));
        cube->appendImage(plane);
    }
    cube->setInfoMap(info);
    cube->setFilePath("/data/cubes/peak.h5");
    return cube;
}

// A smooth, slowly varying scene: no kind takes a shortcut on constant data.
double scene(int p, int c, int r)
{
    return 1000.0 + 300.0 * std::sin(0.01 * c + 0.3 * p) * std::cos(0.013 * r) + 0.01 * c;
}

const InfoMap kGeometry {{"Camera/Binning", QVariantList {1, 1}},
                         {"Camera/RoiStart", QVariantList {0, 0}},
                         {"Processings/000/Name", "Acquire"}};

KcCubeCPtr sceneCube(int planes, int side = kSide)
{
    return cubeOf<quint16>(planes, side, side, scene, kGeometry);
}

struct PeakCase
{
    const char* name;
    std::function<KcCubeCPtr()> source;
    std::function<std::unique_ptr<KcProcessor>(const KcCubeCPtr&)> processor;
    // Plane sizes (bytes) whose vectors take an alignment pad (HeapCount.h): the source's and
    // the result's.
    std::vector<size_t> planeBytes;
};

void PrintTo(const PeakCase& c, std::ostream* os)
{
    *os << c.name;
}

// Whether the run's end came with a result.
class ResultSeen
{
public:
    explicit ResultSeen(KcProcessor* processor)
    {
        QObject::connect(
            processor, &KcProcessor::sigProcessDone, processor,
            [this](KError code, KcCubeCPtr cube) {
                QMutexLocker lock(&mutex);
                ++done;
                ok = code == KErr::Ok && cube;
                result = cube;
            },
            Qt::DirectConnection);
        if (auto* flatField = qobject_cast<KcProcFlatField*>(processor))
            QObject::connect(
                flatField, &KcProcFlatField::sigDone, flatField,
                [this](KError code, KcFlatFieldData* maps) {
                    std::unique_ptr<KcFlatFieldData> owned(maps);
                    QMutexLocker lock(&mutex);
                    ++done;
                    ok = code == KErr::Ok && maps;
                },
                Qt::DirectConnection);
    }
    int count() const
    {
        QMutexLocker lock(&mutex);
        return done;
    }
    bool succeeded() const
    {
        QMutexLocker lock(&mutex);
        return ok;
    }

private:
    mutable QMutex mutex;
    int done = 0;
    bool ok = false;
    KcCubeCPtr result; // held until the test ends: the peak is measured with the result alive
};

const qint64 kFloat64Plane = qint64(kSide) * kSide * 8;
const qint64 kFloat32Plane = qint64(kSide) * kSide * 4;
const qint64 kUInt16Plane = qint64(kSide) * kSide * 2;

std::vector<size_t> kAllPlanes {size_t(kUInt16Plane), size_t(kFloat32Plane), size_t(kFloat64Plane)};

// ---------------------------------------------------------------------------------------------
// Filters.

// The plane of the kinds of this section and those below: 2048 x 2048. Their planes in flight
// are planes of the result made early (none is a copy beside it): a few planes show what each
// run takes, and more, smaller ones where each thread keeps a table of its own
// (planesForEveryThread).
constexpr int kWidth = kSide;
constexpr int kHeight = kSide;
constexpr int kPlanes = 6;

KcCubeCPtr scenePlanes(int planes)
{
    return cubeOf<quint16>(planes, kWidth, kHeight, scene, kGeometry);
}

// Bytes of a plane of the kinds' size, of pixels of T.
template <typename T>
size_t planeOf()
{
    return size_t(kWidth) * size_t(kHeight) * sizeof(T);
}

// The planes of the kinds' size of each pixel type.
std::vector<size_t> everyPlane()
{
    return {planeOf<quint16>(), planeOf<float>(), planeOf<double>()};
}

// The plane of the rows that show each thread's table. A table holds the result of each of the
// 65536 pixel values whatever the plane (from 512 x 512 on): planes of 1024 x 1024 keep these
// rows, of two planes a thread, about as light as the others.
constexpr int kTableSide = 1024;

// Planes enough for the shared pool's threads and the calling one (kThreads: FixedThreads) to
// take whole planes, each with more waiting (KcProcCubeUnary's rule): what each thread keeps
// then shows.
KcCubeCPtr planesForEveryThread()
{
    return sceneCube(2 * (KRowBlocks::sharedPool()->maxThreadCount() + 1), kTableSide);
}

std::vector<PeakCase> filterCases()
{
    // Every plane smoothed, in the run's own pool: each thread keeps its buffers to the end.
    const auto gaussian = [](int type) {
        return [type](const KcCubeCPtr& s) {
            QList<int> every;
            for (int i = 0; i < s->getImageCount(); ++i)
                every << i;
            return std::make_unique<KcProcCubeGaussianFilter>(s, type, every, 7, 0.5);
        };
    };
    return {
        {"GaussianIntoFloat64", [] { return scenePlanes(kPlanes); }, gaussian(KDataType::Float64), everyPlane()},
        {"GaussianIntoUInt16", [] { return scenePlanes(kPlanes); }, gaussian(KDataType::UInt16), everyPlane()},
    };
}

// ---------------------------------------------------------------------------------------------
// Normalisations and the rectification.

// Planes of grating 0 at 500, 510 ... nm, as a normalisation pairs a plane with its reference.
InfoMap normalisationKeys(int p)
{
    return {{"GratingID", 0}, {"Wavelength", 500.0 + 10 * p}};
}

// A dark of float pixels with fractions: the normalisation keeps it as floats (as exact as
// doubles, at half the bytes).
KcImageCPtr floatDark(double level)
{
    QVector<float> pixels(kSide * kSide);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = float(level + 0.25 * (i % 7));
    return QSharedPointer<KcImageT<float>>::create(pixels, KcImageInfo(QSize(kSide, kSide), {}));
}

// A dark of doubles that are no floats: kept as doubles.
KcImageCPtr doubleDark(double level)
{
    QVector<double> pixels(kSide * kSide);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = level + 0.1 * (i % 7);
    return QSharedPointer<KcImageT<double>>::create(pixels, KcImageInfo(QSize(kSide, kSide), {}));
}

KcCubeCPtr normalisationCube(int planes, double level)
{
    return cubeOf<quint16>(
        planes, kSide, kSide, [level](int p, int c, int r) { return level + scene(p, c, r); }, kGeometry,
        normalisationKeys);
}

// A reflexion grating of 400 .. 700 nm whose wavelength is 400 + 2 x (diffraction angle in
// degrees), seen by a detector of 2048 x 2048 pixels of 6.5 um behind 50 mm: about 15 nm from
// the centre to either edge. Planes at 500, 510, 520 and 530 nm, on a grid of 5 nm over the
// whole grating: the run makes the planes of 490 to 545 nm only (the source planes reach
// about 485 to 545 nm).
KcCubeCPtr rectificationCube()
{
    InfoMap info = kGeometry;
    const InfoMap more {{"Cube/LowerWavelength", 400.0},
                        {"Cube/UpperWavelength", 700.0},
                        {"Cube/WavelengthStep", 5.0},
                        {"Camera/PixelSizeNm", 6500.0},
                        {"Camera/CaptorSize", QVariantList {kSide, kSide}},
                        {"Grating/1/Type", "Reflexion"},
                        {"Grating/1/BeamSide", "Left"},
                        {"Grating/1/MinWavelength", 400.0},
                        {"Grating/1/MaxWavelength", 700.0},
                        {"Grating/1/Calibration/StageOffset", 0.0},
                        {"Grating/1/Calibration/BraggCoefficients", QVariantList {400.0, 2.0}},
                        {"Grating/1/Calibration/FocalLengthUm", 50000.0}};
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        info.insert(it.key(), it.value());
    return cubeOf<quint16>(4, kSide, kSide, scene, info, [](int p) {
        const double lambda = 500.0 + 10 * p;
        return InfoMap {{"GratingID", "1"}, {"Wavelength", lambda}, {"Angle", 180.0 - (lambda - 400.0) / 2.0}};
    });
}

std::vector<PeakCase> normalisationCases()
{
    return {
        {"PseudoNormalizationIntoFloat32", [] { return sceneCube(12); },
         [](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubePseudoNormFilter>(s, KDataType::Float32, QList<int> {}, 7, 0.5);
         },
         kAllPlanes},
        {"PseudoNormalizationOfEveryPlaneIntoFloat32", [] { return sceneCube(12); },
         [](const KcCubeCPtr& s) {
             QList<int> every;
             for (int p = 0; p < s->getImageCount(); ++p)
                 every << p;
             return std::make_unique<KcProcCubePseudoNormFilter>(s, KDataType::Float32, every, 7, 0.5);
         },
         kAllPlanes},
        {"NormalizationWithFloatDarks", [] { return normalisationCube(12, 200.0); },
         [](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubeNormalize>(s, normalisationCube(3, 3000.0), floatDark(100.0),
                                                          floatDark(50.0), KDataType::Float32);
         },
         kAllPlanes},
        {"NormalizationWithDoubleDarks", [] { return normalisationCube(6, 200.0); },
         [](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubeNormalize>(s, normalisationCube(2, 3000.0), doubleDark(100.0),
                                                          doubleDark(50.0), KDataType::Float32);
         },
         kAllPlanes},
        {"RectificationOfPartOfAGrating", rectificationCube,
         [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeRectify>(s, KDataType::UInt16); }, kAllPlanes},
    };
}

// ---------------------------------------------------------------------------------------------
// Registrations.

// A cube the registration accepts: planes of grating G1 with their wavelengths, the grating's
// stored translation and scaling lists, and a scene that moves by up to a pixel from plane to
// plane, for the detection to find within its window. Separable, so made in a moment.
KcCubeCPtr registrationCube(int planes, int w, int h)
{
    const size_t count = size_t(planes);
    std::vector<std::vector<double>> columns(count, std::vector<double>(size_t(w)));
    std::vector<std::vector<double>> rows(count, std::vector<double>(size_t(h)));
    for (int p = 0; p < planes; ++p) {
        const double sx = p % 3 - 1.0;
        const double sy = (p % 2) * 0.5;
        for (int c = 0; c < w; ++c) {
            const double x = c - sx;
            columns[size_t(p)][size_t(c)] = std::sin(0.011 * x + 0.00002 * x * x);
        }
        for (int r = 0; r < h; ++r) {
            const double y = r - sy;
            rows[size_t(p)][size_t(r)] = std::cos(0.013 * y + 0.00001 * y * y);
        }
    }
    InfoMap info = kGeometry;
    info.insert("Grating/G1/Registration/Translation_X", QVariantList {1.0, 0.001});
    info.insert("Grating/G1/Registration/Translation_Y", QVariantList {-0.5});
    info.insert("Grating/G1/Registration/Scaling_X", QVariantList {1.0, 0.00001});
    info.insert("Grating/G1/Registration/Scaling_Y", QVariantList {});
    return cubeOf<quint16>(
        planes, w, h,
        [&](int p, int c, int r) {
            return 1000.0 + 300.0 * columns[size_t(p)][size_t(c)] * rows[size_t(p)][size_t(r)] + 0.01 * c;
        },
        info, [](int p) { return InfoMap {{"Wavelength", 500.0 + 10 * p}, {"GratingID", "G1"}}; });
}

// The detection's region: a square of side pixels about the plane's centre.
QVector<QPoint> centralSquare(int w, int h, int side)
{
    QVector<QPoint> region;
    for (int y = (h - side) / 2; y < (h + side) / 2; ++y)
        for (int x = (w - side) / 2; x < (w + side) / 2; ++x)
            region.append(QPoint(x, y));
    return region;
}

std::vector<PeakCase> registrationCases()
{
    // The detection (rescaled and smoothed planes, against plane 2) takes more than the small
    // result it is followed by; the registration from the stored lists takes its result.
    const auto automatic = [](const KcCubeCPtr& s) {
        QSize size;
        s->getImageSize(0, size);
        return std::make_unique<KcProcCubeRegistration>(s, KDataType::UInt16, 2,
                                                        centralSquare(size.width(), size.height(), 256), true, 5);
    };
    const size_t small = 640 * 512;
    return {
        {"RegistrationAutoDetection", [] { return registrationCube(5, kSide, kSide); }, automatic, kAllPlanes},
        {"RegistrationAutoDetection640x512", [] { return registrationCube(5, 640, 512); }, automatic,
         {2 * small, 4 * small, 8 * small}},
        {"RegistrationFromParameters", [] { return registrationCube(5, kSide, kSide); },
         [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeRegistration>(s, KDataType::Float32, true); },
         kAllPlanes},
    };
}

// ---------------------------------------------------------------------------------------------
// Arithmetic, unary operations, geometry.

std::vector<PeakCase> arithmeticCases()
{
    const std::vector<size_t> u16AndFloat32 {planeOf<quint16>(), planeOf<float>()};
    const size_t tablePixels = size_t(kTableSide) * size_t(kTableSide);
    const std::vector<size_t> tableRowPlanes {tablePixels * sizeof(quint16), tablePixels * sizeof(float)};
    // A cube of the same planes, shifted: the second operand, the second half of a join.
    const auto secondCube = [](int planes) {
        return cubeOf<quint16>(planes, kWidth, kHeight, [](int p, int c, int r) { return scene(p + 3, c, r); });
    };
    // The crop keeps (256, 256) to (1791, 1791) of each plane.
    const int cropSide = kWidth - 512;
    const size_t croppedPlane = size_t(cropSide) * size_t(cropSide) * sizeof(quint16);
    const size_t binnedPlane = size_t(kWidth / 2) * size_t(kHeight / 2) * sizeof(float);
    return {
        // The unary operations: the duplicate converts; Log10 of 16-bit planes takes its
        // values from a table in each thread that computes whole planes.
        {"DuplicateIntoTheSameType", [] { return scenePlanes(kPlanes); },
         [](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubeUnary>(s, KDataType::UInt16, KUnaryOp::Duplicate);
         },
         everyPlane()},
        {"UnaryIntoFloat64", [] { return scenePlanes(kPlanes); },
         [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeUnary>(s, KDataType::Float64, 0); }, everyPlane()},
        {"UnaryLog10IntoFloat32OnEveryThread", planesForEveryThread,
         [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeUnary>(s, KDataType::Float32, KUnaryOp::Log10); },
         tableRowPlanes},
        // With a constant: into float computed plainly, into integers through a table in each
        // thread.
        {"ArithmeticWithAConstantIntoFloat32", [] { return scenePlanes(kPlanes); },
         [](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubeArithmetic>(s, KDataType::Float32, KArithmeticOp::Add, 2.5);
         },
         everyPlane()},
        {"ArithmeticWithAConstantIntoInt32", planesForEveryThread,
         [](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubeArithmetic>(s, KDataType::Int32, KArithmeticOp::Multiply, 1.5);
         },
         tableRowPlanes},
        // With a spectrum: a value of its own for each plane, a new table for each.
        {"ArithmeticWithASpectrumIntoInt32", planesForEveryThread,
         [](const KcCubeCPtr& s) {
             QVector<QPointF> points;
             for (int i = 0; i < s->getImageCount(); ++i)
                 points << QPointF(i, 1.0 + 0.25 * i);
             return std::make_unique<KcProcCubeArithmetic>(s, KDataType::Int32, KArithmeticOp::Multiply,
                                                           KcSpectrumCPtr(new KcSpectrum(points)));
         },
         tableRowPlanes},
        // With an image (a cube of one plane), with a cube.
        {"ArithmeticWithAnImageIntoFloat32", [] { return scenePlanes(kPlanes); },
         [secondCube](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubeArithmetic>(s, KDataType::Float32, KArithmeticOp::Subtract,
                                                           secondCube(1), QString("Index"));
         },
         u16AndFloat32},
        {"ArithmeticWithACubeIntoFloat32", [] { return scenePlanes(kPlanes); },
         [secondCube](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubeArithmetic>(s, KDataType::Float32, KArithmeticOp::Divide,
                                                           secondCube(kPlanes), QString("Wavelength"));
         },
         u16AndFloat32},
        // A join into the cubes' own type shares their planes; into another type it converts
        // them.
        {"ConcatenationIntoTheSameType", [] { return scenePlanes(kPlanes); },
         [secondCube](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubeArithmetic>(s, KDataType::UInt16, KArithmeticOp::Concatenate,
                                                           secondCube(kPlanes), QString());
         },
         everyPlane()},
        {"ConcatenationIntoAnotherType", [] { return scenePlanes(kPlanes); },
         [secondCube](const KcCubeCPtr& s) {
             return std::make_unique<KcProcCubeArithmetic>(s, KDataType::Float32, KArithmeticOp::Concatenate,
                                                           secondCube(kPlanes), QString());
         },
         everyPlane()},
        // Turns and flips.
        {"Rotate90", [] { return scenePlanes(kPlanes); },
         [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeRotate>(s, 90, false); }, everyPlane()},
        {"Rotate180", [] { return scenePlanes(kPlanes); },
         [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeRotate>(s, 180, false); }, everyPlane()},
        {"Rotate270", [] { return scenePlanes(kPlanes); },
         [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeRotate>(s, 270, false); }, everyPlane()},
        {"FlipVertical", [] { return scenePlanes(kPlanes); },
         [](const KcCubeCPtr& s) { return std::make_unique<KcProcCubeRotate>(s, 0, true); }, everyPlane()},
        // Crop and binning: binned 2 x 2 into float, cropped alone.
        {"CropAndBinning", [] { return scenePlanes(kPlanes); },
         [](const KcCubeCPtr& s) {
             return std::make_unique<KcProcReduce>(s, KDataType::Float32, 2, 2, 0, 0, kWidth, kHeight);
         },
         {planeOf<quint16>(), binnedPlane}},
        {"CropWithoutBinning", [] { return scenePlanes(kPlanes); },
         [cropSide](const KcCubeCPtr& s) {
             return std::make_unique<KcProcReduce>(s, KDataType::UInt16, 1, 1, 256, 256, cropSide, cropSide);
         },
         {planeOf<quint16>(), croppedPlane}},
    };
}

// ---------------------------------------------------------------------------------------------
// Synthesis images.

std::vector<PeakCase> synthesisCases()
{
    std::vector<PeakCase> cases;
    const struct {
        const char* name;
        int operation;
        int type;
    } operations[] = {{"SynthesisMin", KcProcCubeSynthesisImage::OpMinimum, KDataType::Float32},
                      {"SynthesisMax", KcProcCubeSynthesisImage::OpMaximum, KDataType::UInt16},
                      {"SynthesisMedian", KcProcCubeSynthesisImage::OpMedian, KDataType::Float32},
                      {"SynthesisMean", KcProcCubeSynthesisImage::OpMean, KDataType::Float32},
                      // An extracted plane is converted, or shared with the cube in its own type.
                      {"SynthesisExtractIntoFloat64", KcProcCubeSynthesisImage::OpExtract, KDataType::Float64},
                      {"SynthesisExtractIntoTheSameType", KcProcCubeSynthesisImage::OpExtract, KDataType::UInt16}};
    for (const auto& o : operations) {
        const int operation = o.operation;
        const int type = o.type;
        cases.push_back({o.name, [] { return scenePlanes(kPlanes); },
                         [operation, type](const KcCubeCPtr& s) {
                             return std::make_unique<KcProcCubeSynthesisImage>(s, type, operation, 5);
                         },
                         everyPlane()});
    }
    return cases;
}

// ---------------------------------------------------------------------------------------------
// Flat field.

std::vector<PeakCase> flatFieldCases()
{
    // Two frames at a low level, two at a higher one, a count of noise between the frames of a
    // level: levels well apart, every pixel's line through them.
    const auto frames = [] {
        return cubeOf<quint16>(4, kWidth, kHeight, [](int p, int c, int r) {
            return scene(0, c, r) * (p < 2 ? 1.0 : 2.0) + 100.0 * (p / 2) + (p % 2);
        });
    };
    // The maps are floats, the correlations doubles.
    return {
        {"FlatField", frames, [](const KcCubeCPtr& s) { return std::make_unique<KcProcFlatField>(s, 3.0, 3.0, 0.5); },
         everyPlane()},
    };
}

// ---------------------------------------------------------------------------------------------

std::vector<PeakCase> allCases()
{
    std::vector<PeakCase> cases;
    for (const auto& family : {filterCases(), normalisationCases(), registrationCases(), arithmeticCases(),
                               synthesisCases(), flatFieldCases()})
        cases.insert(cases.end(), family.begin(), family.end());
    return cases;
}

// ---------------------------------------------------------------------------------------------
// The threads, and what a run costs beside its work.

// The threads every row computes on: the calling thread and seven of a pool, whatever the
// machine offers. What each thread keeps then shows eight times over: an estimate that counts a
// thread's table, or a smoothing band's buffers (63 KiB for rows of 2048 pixels), once falls
// short of the peak by far more than the room its own allowance leaves (see the bounds below).
constexpr int kThreads = 8;

// While one lives, every thread count the kinds read is kThreads: the plane loops' shared pool
// (with the calling thread), Qt's global pool, the parallel blocks (and the normalisation's plane
// pipeline with them), the Gaussian filter's bands and the synthesis images' workers. Then the
// process has its own again.
class FixedThreads
{
public:
    FixedThreads()
        : sharedBefore(KRowBlocks::sharedPool()->maxThreadCount())
        , globalBefore(QThreadPool::globalInstance()->maxThreadCount())
    {
        KRowBlocks::sharedPool()->setMaxThreadCount(kThreads - 1);
        QThreadPool::globalInstance()->setMaxThreadCount(kThreads);
        KParallelBlocks::setThreadCount(kThreads);
        KcProcCubeGaussianFilter::setBandCount(kThreads);
        KcProcCubeSynthesisImage::setWorkerCount(kThreads);
    }
    ~FixedThreads()
    {
        KcProcCubeSynthesisImage::setWorkerCount(0);
        KcProcCubeGaussianFilter::setBandCount(0);
        KParallelBlocks::setThreadCount(0);
        QThreadPool::globalInstance()->setMaxThreadCount(globalBefore);
        KRowBlocks::sharedPool()->setMaxThreadCount(sharedBefore);
    }
    FixedThreads(const FixedThreads&) = delete;
    FixedThreads& operator=(const FixedThreads&) = delete;

private:
    const int sharedBefore;
    const int globalBefore;
};

// Starts all `threads` threads of pool: as many tasks, each waiting (a bounded time) until all
// run. A row's run then starts none of the shared pools' threads, as in a program that has
// worked a while, whichever row a shard runs first. (A kind's own pool, made for each run, is
// the kind's: its threads start in the run.)
void startEveryThread(QThreadPool& pool, int threads)
{
    auto running = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < threads; ++i)
        pool.start([running, threads] {
            running->fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (running->load() < threads && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    KPoolTask::waitForStartedThreads(pool, testsupport::kGenerousWaitMs);
}

// A run that computes nothing: started, checked at its start, it tells a description, a
// progress and its end with a result made beforehand, as every kind's run does around its work.
// It starts no pool thread.
class NothingComputed : public KcProcessor
{
public:
    NothingComputed() : result(cubeOf<quint16>(1, 1, 1, scene)) {}
    ~NothingComputed() override { stopAndWait(); }

protected:
    void process() override
    {
        emit sigDescription(QStringLiteral("Nothing"));
        emit sigProgress(0.0);
        emit sigProcessDone(KErr::Ok, result);
    }
    qint64 resultBytes() const override { return cubeBytes(result.data(), KDataType::NotSet); }

private:
    const KcCubeCPtr result;
};

// The heap's peak while processor runs, above what it held at the start; -1 when the run did
// not end within the bound.
qint64 peakOfRun(KcProcessor& processor)
{
    heapcount::restartPeak();
    const qint64 before = heapcount::heldBytes();
    processor.start();
    if (!processor.wait(testsupport::kGenerousWaitMs))
        return -1;
    return heapcount::peakBytes() - before;
}

// What the libraries take for a run on this machine, whatever its work (its thread's start, the
// run's connections and signals): the least peak of a few runs that compute nothing, so that an
// allocation of another thread meanwhile is not taken for it; -1 when one did not end well.
qint64 costOfARun()
{
    qint64 least = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 3; ++i) {
        NothingComputed nothing;
        ResultSeen seen(&nothing);
        const qint64 peak = peakOfRun(nothing);
        if (peak < 0 || seen.count() != 1 || !seen.succeeded())
            return -1;
        least = std::min(least, peak);
    }
    return least;
}

// The most of a run's peak taken as the libraries' (costOfARun): over four times what they take
// here (3.7 KiB at most, under the sanitizers and in a plain build), and far below the least part
// an estimate has been seen to leave out (200 KiB and more: the registration's plane records and
// its eight threads' column terms; 42 KiB should only one thread resample at a time).
constexpr qint64 kNotOursAtMost = qint64(16) << 10;

class ProcessorPeakMemoryTest : public ::testing::TestWithParam<PeakCase>
{
protected:
    const FixedThreads threads;
};

// The run's own peak is at most the estimate its start check counted, and the estimate is not
// far beyond it.
//
// How the bounds are chosen. The run's own peak is the heap's peak above what the process held
// before it, on every thread, less what the libraries take for any run at all (costOfARun: the
// run's thread, its connections and signals), taken as kNotOursAtMost at the most. Every row
// computes on kThreads threads and finds the shared pools' threads started, so what it takes is
// the same on two cores and on sixty-four, and whichever row a shard runs first; a machine whose
// libraries take more or less to start a run moves neither side.
//
// Above the estimate nothing else is allowed for, on purpose. The estimate carries its own
// allowance for a run's bookkeeping (KcProcessor::recordBytes: 256 KiB and 4 KiB a plane, of
// which these runs use some KiB), and what that leaves unused (180 KiB in the tightest row) is
// the room a correct estimate has for what the libraries allocate on a kind's behalf (a key map
// copied into a result plane, a task handed to a thread): that is the kind's memory, for the
// user as for the check. A margin of the test's own would hide a part the estimate leaves out as
// small as the smallest one met so far: the registration from the stored lists that counted its
// result alone (80.0 MiB) held its plane records and its threads' column terms beside it, a peak
// of 80.2 MiB (200 to 260 KiB above), which fails here.
//
// From below: beyond the run's own peak by at most a quarter and 8 MiB, buffers for threads that
// the run did not need at the same time.
TEST_P(ProcessorPeakMemoryTest, TheRealPeakIsWithinTheEstimate)
{
    if (!heapcount::counting())
        GTEST_SKIP() << "this build cannot count the heap";
    const PeakCase& c = GetParam();
    KPixelBuffer::giveBackKeptBlocks();
    const KcCubeCPtr source = c.source();
    ASSERT_TRUE(source);
    std::unique_ptr<KcProcessor> processor = c.processor(source);
    const qint64 estimate = processor->estimatedBytes();
    ASSERT_GT(estimate, 0);
    ResultSeen seen(processor.get());
    // Plenty: the check lets the run start whatever this machine has.
    const KSystemMemory::AvailableOverride plenty(qint64(1) << 40);
    startEveryThread(*KRowBlocks::sharedPool(), kThreads - 1);
    startEveryThread(*QThreadPool::globalInstance(), kThreads);
    const qint64 notOurs = costOfARun();
    ASSERT_GE(notOurs, 0) << "a run that computes nothing did not end well";
    qint64 peak = 0;
    {
        const heapcount::AlignmentPadOf pads(
            std::initializer_list<size_t> {c.planeBytes.size() > 0 ? c.planeBytes[0] : 0,
                                           c.planeBytes.size() > 1 ? c.planeBytes[1] : 0,
                                           c.planeBytes.size() > 2 ? c.planeBytes[2] : 0});
        peak = peakOfRun(*processor);
        ASSERT_GE(peak, 0) << "the run did not end";
    }
    ASSERT_EQ(seen.count(), 1);
    ASSERT_TRUE(seen.succeeded()) << processor->getErrorMessage().toStdString();
    const qint64 own = peak - std::min(notOurs, kNotOursAtMost);
    std::cout << "[ peak     ] " << c.name << ": estimate " << estimate / double(kMiB) << " MiB, peak "
              << peak / double(kMiB) << " MiB (a run that computes nothing: " << notOurs / 1024.0 << " KiB)\n";
    EXPECT_LE(own, estimate) << "the run took " << (own - estimate) / 1024.0 << " KiB more than its estimate";
    EXPECT_LE(estimate, own + own / 4 + 8 * kMiB) << "the estimate is far beyond the run";
}

INSTANTIATE_TEST_SUITE_P(EveryProcessorKind, ProcessorPeakMemoryTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

} // namespace processorpeakmemory
