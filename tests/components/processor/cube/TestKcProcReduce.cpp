/*
 * Runs crop-and-bin reductions on small cubes whose pixels encode their plane, row and column, and
 * checks what comes out: pixels, geometry keys, progress, log lines and done code. A test builds a
 * source and calls reduce(), which replaces the fixture's processor and recorder and runs to the
 * end; the test then reads the outcome from the recorder. The abort test sets up both objects
 * itself, because it must act between construction and the end of the run. Expected log lines are
 * compared as whole lists, so an extra, missing or reordered message fails a test.
 */
#include "processor/cube/KcProcReduce.h"

#include "ReductionTestSupport.h"

using filtertest::runToEnd;
using filtertest::SignalRecorder;
using namespace reductiontest;

namespace {

// Compared letter for letter with the logged line, so its spelling has to stay that of the
// processor's message.
const QString kSizeMessage = "reduceImage : Insuffisant image size for theses crop parameters";

class KcProcReduceTest : public filtertest::LogCaptureTest
{
protected:
    // Runs a reduction to its end; the recorder keeps what it emitted.
    void reduce(const KcCubeCPtr& source, int outputType, int bx, int by, int x, int y, int w, int h)
    {
        // On a second call this destroys the previous processor while its recorder still exists;
        // the recorder is replaced on the next line, once there is a new processor to attach it
        // to.
        processor.reset(new KcProcReduce(source, outputType, bx, by, x, y, w, h));
        recorder.reset(new SignalRecorder(processor.get()));
        // A fatal assertion leaves only this helper, not the calling test, which goes on to its
        // own checks after a run that did not finish.
        ASSERT_TRUE(runToEnd(processor.get(), *recorder));
    }
    // Declared before the recorder, so that at the end of a test the recorder, built on this raw
    // pointer, is destroyed first.
    std::unique_ptr<KcProcReduce> processor;
    std::unique_ptr<SignalRecorder> recorder;
};

TEST_F(KcProcReduceTest, GeometryKeysFollowTheReduction)
{
    struct Case
    {
        const char* what;
        QMap<QString, QVariant> info;
        int bx, by, x, y, w, h;
        // The expected Camera keys combine the source's geometry with the request: binning is
        // multiplied, start is the old start plus position times old binning, size is the
        // requested size times old binning.
        QVector<int> binning, start, size;
        QSize planeSize;
        // These texts record this crop alone, in source pixels and with its own binning: "2:2"
        // where the Camera key has become 4, 4.
        QString topLeft, sizeText, binningText;
        QStringList logged; // warnings of the missing keys
    };
    const QStringList missingBoth {"Info key: Camera/Binning not found", "Info key: Camera/RoiStart not found"};
    // In the first case the start is 100 + 10 x 2 = 120 and 50 + 20 x 2 = 90, and the size 64 x 2
    // = 128 and 32 x 2 = 64. In the third, 65 columns binned by 2 give planes of 32, yet the
    // recorded size keeps 65. In the last, a binning of three entries counts as 1, 1 without a
    // warning, so the start is 4 + 1 and 4 + 2.
    const Case cases[] = {
        {"binned twice over", {{"Camera/Binning", QVariantList {2, 2}}, {"Camera/RoiStart", QVariantList {100, 50}}},
         2, 2, 10, 20, 64, 32, {4, 4}, {120, 90}, {128, 64}, {32, 16}, "(10 , 20)", "64 x 32", "2:2", {}},
        {"no geometry, no binning", {}, 1, 1, 5, 6, 7, 8, {1, 1}, {5, 6}, {7, 8}, {7, 8}, "(5 , 6)", "7 x 8", "1:1",
         missingBoth},
        {"size from the requested width", {{"Camera/Binning", QVariantList {1, 3}}, {"Camera/RoiStart", QVariantList {0, 0}}},
         2, 1, 0, 0, 65, 10, {2, 3}, {0, 0}, {65, 30}, {32, 10}, "(0 , 0)", "65 x 10", "2:1", {}},
        {"malformed binning read as its default", {{"Camera/Binning", QVariantList {2, 2, 2}}, {"Camera/RoiStart", QVariantList {4, 4}}},
         1, 2, 1, 2, 3, 4, {1, 2}, {5, 6}, {3, 4}, {3, 2}, "(1 , 2)", "3 x 4", "1:2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what was logged before this case, so that the comparison at the end of the loop
        // sees its own warnings only.
        capture.takeFailures();
        auto source = numberedCube<quint16>(2, 80, 60, c.info);
        reduce(source, KDataType::Float32, c.bx, c.by, c.x, c.y, c.w, c.h);
        EXPECT_EQ(recorder->doneResult(), 0);
        const KcCubeCPtr result = recorder->doneCube();
        ASSERT_TRUE(result);
        EXPECT_EQ(intVector(*result, "Camera/Binning"), c.binning);
        EXPECT_EQ(intVector(*result, "Camera/RoiStart"), c.start);
        EXPECT_EQ(intVector(*result, "Camera/RoiSize"), c.size);
        const QMap<QString, QVariant> map = result->getInfoMap();
        EXPECT_EQ(map.value("Processings/000/Name").toString(), "Crop");
        EXPECT_EQ(map.value("Processings/000/TopLeft").toString(), c.topLeft);
        EXPECT_EQ(map.value("Processings/000/Size").toString(), c.sizeText);
        EXPECT_EQ(map.value("Processings/000/Binning").toString(), c.binningText);
        QSize planeSize;
        ASSERT_EQ(result->getImageSize(1, planeSize), 0);
        EXPECT_EQ(planeSize, c.planeSize);
        EXPECT_EQ(result->getFullPath(), "/data/cubes/sample.h5");
        EXPECT_EQ(capture.takeFailures(), c.logged);
    }
}

TEST_F(KcProcReduceTest, PlanesAreCroppedBinnedAndConverted)
{
    // Pixel (c, r) of plane p is 1000 p + 10 r + c.
    auto source = numberedCube<qint32>(4, 8, 6);
    // The rectangle covers columns 1 to 4 and rows 2 to 5, the last row of the plane. The first
    // block of plane 0 holds 21, 22, 31 and 32, whose mean is 26.5.
    reduce(source, KDataType::UInt16, 2, 2, 1, 2, 4, 4);
    EXPECT_EQ(recorder->doneResult(), 0);
    EXPECT_EQ(recorder->descriptionTexts(), QStringList {"Crop and binning Operation"});
    // The values fit an opening 0, then index / count for each of the four planes, then a closing
    // 1. The same pattern gives planes + 2 values for fifty planes and just 0 and 1 for none.
    EXPECT_EQ(recorder->progressValues(), (QVector<double> {0, 0, 0.25, 0.5, 0.75, 1}));
    const KcCubeT<quint16>* result = as<quint16>(recorder->doneCube());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->getImageCount(), 4);
    for (int p = 0; p < 4; ++p) {
        QVector<quint16> pixels;
        ASSERT_EQ(result->getImageData(p, pixels), 0);
        // Block means 1000 p + 26.5, 28.5, 46.5, 48.5, truncated.
        EXPECT_EQ(pixels, (QVector<quint16> {quint16(1000 * p + 26), quint16(1000 * p + 28), quint16(1000 * p + 46),
                                             quint16(1000 * p + 48)}));
        // No plane has index -1, so a lookup that leaves the variable untouched fails the check,
        // for plane 0 as well.
        int index = -1;
        result->getImageInfoInt(p, "Index", index);
        EXPECT_EQ(index, p);
    }
}

// Many small planes go to the threads several at a time: every plane still arrives in its
// place with its own pixels, and a crop into the same type copies them exactly.
TEST_F(KcProcReduceTest, ManySmallPlanesKeepTheirOrderAndASameTypeCropCopiesExactly)
{
    const int planes = 50;
    auto source = numberedCube<qint32>(planes, 8, 6); // pixel (c, r) of plane p: 1000 p + 10 r + c
    reduce(source, KDataType::Int32, 1, 1, 1, 2, 5, 3);
    EXPECT_EQ(recorder->doneResult(), 0);
    EXPECT_EQ(recorder->progressValues().size(), planes + 2);
    const KcCubeT<qint32>* result = as<qint32>(recorder->doneCube());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->getImageCount(), planes);
    for (int p = 0; p < planes; ++p) {
        QVector<qint32> pixels;
        ASSERT_EQ(result->getImageData(p, pixels), 0);
        QVector<qint32> expected;
        // Rows 2 to 4 and columns 1 to 5, row by row as the pixels are stored: plane 1 starts with
        // 1021 and ends with 1045.
        for (int r = 2; r < 5; ++r)
            for (int c = 1; c < 6; ++c)
                expected.append(1000 * p + 10 * r + c);
        EXPECT_EQ(pixels, expected) << "plane " << p;
    }
}

TEST_F(KcProcReduceTest, CubeWithoutPlanes)
{
    // With no plane to measure the rectangle against, the reduction succeeds and still writes its
    // geometry and Crop record. A negative size is refused even then, as the refused cases below
    // show.
    reduce(numberedCube<double>(0, 0, 0), KDataType::Float64, 2, 2, 3, 4, 6, 8);
    EXPECT_EQ(recorder->doneResult(), 0);
    EXPECT_EQ(recorder->progressValues(), (QVector<double> {0, 1}));
    ASSERT_TRUE(recorder->doneCube());
    EXPECT_TRUE(recorder->doneCube()->isEmpty());
    EXPECT_EQ(intVector(*recorder->doneCube(), "Camera/RoiSize"), (QVector<int> {6, 8}));
    EXPECT_EQ(recorder->doneCube()->getInfoMap().value("Processings/000/Name").toString(), "Crop");
}

TEST_F(KcProcReduceTest, RefusedNumbersGiveMinusOneWithoutGeometry)
{
    struct Case
    {
        const char* what;
        int planes, bx, by, x, y, w, h;
        QStringList messages;
    };
    // Planes are 8 x 6. Zero binning and negative numbers log one line; a zero size or a rectangle
    // past the edge also logs the failure of the image, once and not per plane. Width 9 from
    // column 0 ends at 9, beyond 8, as does width 1 from column 8. The empty rectangle at column
    // 20 gets the null size message rather than the bounds one, so the zero size takes precedence.
    const Case cases[] = {
        {"rectangle wider than the planes", 3, 1, 1, 0, 0, 9, 2, {kSizeMessage, "Cube Crop: Failure to process image"}},
        {"zero binning", 3, 0, 1, 0, 0, 2, 2, {"reduceImage : null binning"}},
        {"negative binning", 3, -2, 2, 0, 0, 4, 4, {kSizeMessage}},
        {"negative position", 3, 1, 1, -1, 0, 2, 2, {kSizeMessage}},
        {"negative size", 3, 2, 2, 0, 0, 4, -4, {kSizeMessage}},
        {"negative size, no planes", 0, 1, 1, 0, 0, -3, 2, {kSizeMessage}},
        {"zero size with binning", 3, 2, 2, 0, 0, 0, 4, {"reduceImage : null roi size", "Cube Crop: Failure to process image"}},
        // Without binning an empty rectangle is refused as the binning refuses it, not
        // turned into a cube of empty planes.
        {"zero width", 3, 1, 1, 2, 1, 0, 4, {"reduceImage : null roi size", "Cube Crop: Failure to process image"}},
        {"zero height", 3, 1, 1, 2, 1, 4, 0, {"reduceImage : null roi size", "Cube Crop: Failure to process image"}},
        {"empty rectangle at the far corner", 3, 1, 1, 8, 6, 0, 0,
         {"reduceImage : null roi size", "Cube Crop: Failure to process image"}},
        {"empty rectangle right of the planes", 3, 1, 1, 20, 0, 0, 6,
         {"reduceImage : null roi size", "Cube Crop: Failure to process image"}},
        {"rectangle right of the planes", 3, 1, 1, 8, 0, 1, 6, {kSizeMessage, "Cube Crop: Failure to process image"}},
        {"zero height, binning across only", 3, 2, 1, 0, 0, 4, 0,
         {"reduceImage : null roi size", "Cube Crop: Failure to process image"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reduce(numberedCube<float>(c.planes, 8, 6), KDataType::Float32, c.bx, c.by, c.x, c.y, c.w, c.h);
        EXPECT_EQ(recorder->doneResult(), -1);
        ASSERT_TRUE(recorder->doneCube());
        EXPECT_TRUE(recorder->doneCube()->isEmpty());
        // A refused result must not carry keys that describe a crop which did not take place.
        EXPECT_FALSE(recorder->doneCube()->getInfoMap().contains("Camera/RoiSize"));
        EXPECT_FALSE(recorder->doneCube()->getInfoMap().contains("Processings/000/Name"));
        EXPECT_EQ(capture.takeFailures(), c.messages);
    }
}

TEST_F(KcProcReduceTest, UnknownPixelTypes)
{
    // An output type the processor does not know ends the run with no cube at all, though the
    // description has already been emitted.
    reduce(numberedCube<quint16>(1, 2, 2), 4, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(recorder->doneResult(), -3);
    EXPECT_FALSE(recorder->doneCube());
    EXPECT_EQ(recorder->descriptionTexts(), QStringList {"Crop and binning Operation"});
    // With a known output type and an unknown source type, the result cube exists and has the
    // requested type, but the source's metadata has not been copied into it.
    reduce(cubeOfUnknownType(), KDataType::Int32, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(recorder->doneResult(), -3);
    ASSERT_TRUE(recorder->doneCube());
    EXPECT_EQ(recorder->doneCube()->getDataType(), KDataType::Int32);
    EXPECT_TRUE(recorder->doneCube()->getInfoMap().isEmpty());
}

TEST_F(KcProcReduceTest, AbortBeforeStartAndDuringTheRun)
{
    // The stored binning of 1, 1 would become 2, 2 if the geometry were rewritten, which lets the
    // last check tell a plain copy from a rewritten map.
    auto source = numberedCube<quint16>(10, 8, 8, {{"Camera/Binning", QVariantList {1, 1}}});
    processor.reset(new KcProcReduce(source, KDataType::UInt16, 2, 2, 0, 0, 8, 8));
    recorder.reset(new SignalRecorder(processor.get()));
    // An abort requested before start() must survive the start: the run still emits its done
    // signal, with the abort code and a cube without planes.
    processor->slotAbort();
    ASSERT_TRUE(runToEnd(processor.get(), *recorder));
    EXPECT_EQ(recorder->doneResult(), -1000);
    EXPECT_EQ(recorder->doneCube()->getImageCount(), 0);

    processor.reset(new KcProcReduce(source, KDataType::UInt16, 2, 2, 0, 0, 8, 8));
    recorder.reset(new SignalRecorder(processor.get()));
    abortAtProgress(processor.get(), 0.2);
    ASSERT_TRUE(runToEnd(processor.get(), *recorder));
    EXPECT_EQ(recorder->doneResult(), -1000);
    ASSERT_TRUE(recorder->doneCube());
    // Planes made before the abort took effect stay in the result, 4 of the 10 here.
    EXPECT_EQ(recorder->doneCube()->getImageCount(), 4);
    EXPECT_EQ(recorder->doneCube()->getInfoMap(), source->getInfoMap()); // copied, not rewritten
}

} // namespace

namespace {

TEST_F(KcProcReduceTest, PlaneWhosePixelsDoNotFillItsSizeFails)
{
    auto source = numberedCube<quint16>(1, 4, 4);
    // Three pixels under a declared size of 4 x 4, which needs 16. The rectangle fits the declared
    // size, so only the pixel count can cause the refusal.
    source->appendImage(KcImageT<quint16>({1, 2, 3}, KcImageInfo(QSize(4, 4), {})));
    reduce(source, KDataType::UInt16, 2, 2, 0, 0, 4, 4);
    EXPECT_EQ(recorder->doneResult(), -1);
    // The sound first plane was already added and is kept, so a result that comes with -1 is not
    // necessarily empty.
    EXPECT_EQ(recorder->doneCube()->getImageCount(), 1);
    EXPECT_EQ(capture.takeFailures(), (QStringList {kSizeMessage, "Cube Crop: Failure to process image"}));
}

} // namespace
