#include "DataWindowFixture.h"
#include "gui/data-viewer/KuiImageFeeder.h"
#include "gui/data-viewer/KuiImageSource.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "processor/KcPreviewStrategy.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "data/KMetaTypes.h"
#include "data/KPixelBuffer.h"
#include "processor/image/KcIntensityRgbConverterImpl.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <memory>

namespace {
// Adds 1000 to every pixel of a 16-bit image, into pixels of its own (as a flat-field preview
// makes them).
class RaisePreview : public KcPreviewStrategy
{
public:
    void apply(KcImageCPtr source, KcImageCPtr& result) const override
    {
        auto typed = source.staticCast<const KcImageT<quint16>>();
        const QVector<quint16> in = typed->getData();
        QVector<quint16> pixels = uninitialisedPixels<quint16>(in.size());
        for (int i = 0; i < in.size(); ++i)
            pixels[i] = quint16(in[i] + 1000);
        result = KcImageCPtr(new KcImageT<quint16>(pixels, typed->getImageInfo()));
    }
};
}

TEST(KuiFrameRateRing, MeanCountsMissingEntriesAsZero)
{
    KuiFrameRateRing ring(4);
    EXPECT_EQ(ring.mean(), 0.0);
    ring.push(4);
    ring.push(8);
    EXPECT_EQ(ring.mean(), 3.0);
    for (double v : {1.0, 1.0, 1.0, 1.0})
        ring.push(v);
    EXPECT_EQ(ring.mean(), 1.0);
}

TEST(KuiImageFeeder, RendersTheRequestedPlaneAndNullOutsideTheCube)
{
    registerCorvaneMetaTypes();
    KcCubePtr cube = spectratest::makeCube<quint16>(3, 2, 4, [](int p, int x, int) { return p * 10 + x; });
    KuiImageFeeder feeder(cube);
    QSignalSpy images(&feeder, &KuiImageFeeder::sigImage);
    EXPECT_FALSE(feeder.source()->hasNewImage());
    feeder.setImageIndex(2);
    EXPECT_TRUE(feeder.source()->hasNewImage());
    feeder.processImage();
    ASSERT_EQ(images.count(), 1);
    auto image = images.at(0).at(0).value<KcImageCPtr>().staticCast<const KcImageT<quint16>>();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getData().first(), 20);
    EXPECT_EQ(images.at(0).at(1).value<QImage>().size(), QSize(3, 2));

    feeder.setImageIndex(9);
    feeder.processImage();
    ASSERT_EQ(images.count(), 2);
    EXPECT_FALSE(images.at(1).at(0).value<KcImageCPtr>());
    EXPECT_TRUE(images.at(1).at(1).value<QImage>().isNull());
    EXPECT_EQ(images.at(1).at(2).toDouble(), 0.0);
    EXPECT_EQ(images.at(1).at(3).toDouble(), 0.0);
}

TEST(KuiImageFeeder, PollRendersOnceForARefreshAndANewImageTogether)
{
    registerCorvaneMetaTypes();
    KcCubePtr cube = spectratest::makeCube<quint16>(2, 2, 2, [](int p, int, int) { return p; });
    KuiImageFeeder feeder(cube);
    QSignalSpy images(&feeder, &KuiImageFeeder::sigImage);
    feeder.setImageIndex(1);
    feeder.refresh();
    ASSERT_TRUE(images.wait(testsupport::kGenerousWaitMs));
    QTest::qWait(60);
    EXPECT_EQ(images.count(), 1);
    feeder.refresh(); // the current plane again, without a new image
    ASSERT_TRUE(images.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(images.last().at(0).value<KcImageCPtr>()->getDataAsDouble().first(), 1.0);
}

// A paced feeder (a cube window's) makes no picture while the one it sent is on its way: a
// refresh and a new plane asked for meanwhile wait, kept, and one picture serves both once the
// window has taken the last one in. The window so never holds more than the picture it shows
// and the next one (KMemoryBudget::windowBytes), however often it asks.
TEST(KuiImageFeeder, APacedFeederWaitsUntilItsWindowHasTakenThePictureIn)
{
    registerCorvaneMetaTypes();
    KcCubePtr cube = spectratest::makeCube<quint16>(3, 2, 3, [](int p, int x, int) { return p * 10 + x; });
    KuiImageFeeder feeder(cube); // its polls run in this thread
    feeder.setPaced(true);
    QSignalSpy images(&feeder, &KuiImageFeeder::sigImage);
    feeder.setImageIndex(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return images.count() == 1; }));
    feeder.refresh();
    feeder.setImageIndex(2);
    QTest::qWait(100); // ten polls
    EXPECT_EQ(images.count(), 1) << "a picture was made while the last one was on its way";
    EXPECT_TRUE(feeder.source()->hasNewImage()) << "the plane asked for meanwhile was dropped";

    feeder.pictureTaken();
    ASSERT_TRUE(testsupport::waitUntil([&] { return images.count() == 2; }));
    EXPECT_EQ(images.last().at(0).value<KcImageCPtr>()->getDataAsDouble().first(), 20.0);
    feeder.pictureTaken();
    QTest::qWait(60);
    EXPECT_EQ(images.count(), 2) << "the refresh was served twice";
}

TEST(KuiImageFeeder, PreviewedImageIsTheOneSentAndAbsoluteRangeIsUsed)
{
    registerCorvaneMetaTypes();
    KcCubePtr cube = spectratest::makeCube<quint16>(2, 1, 1, [](int, int x, int) { return x * 100; });
    KuiImageFeeder feeder(cube);
    RaisePreview preview;
    feeder.setPreviewStrategy(&preview);
    feeder.setAbsoluteRange(1000.9, 1100.2);
    QSignalSpy images(&feeder, &KuiImageFeeder::sigImage);
    feeder.setImageIndex(0);
    feeder.processImage();
    ASSERT_EQ(images.count(), 1);
    EXPECT_EQ(images.at(0).at(0).value<KcImageCPtr>()->getDataAsDouble(), (QVector<double> {1000, 1100}));
    EXPECT_EQ(images.at(0).at(2).toDouble(), 1000.0);
    EXPECT_EQ(images.at(0).at(3).toDouble(), 1100.0);
    feeder.setPreviewStrategy(nullptr);
}

// In the feeder's thread, a poll whose image finds no memory (the preview's pixels refused for
// a few polls) keeps the window's request: the image comes once the memory allows, the failure
// logged once however many polls it lasted, also when that line finds no memory either. The
// thread goes on rendering. (An exception leaving the poll would lose the request, and a camera
// window asks for its next frame only once it has this one.)
TEST(KuiImageFeeder, AnImageTheMemoryCannotRenderComesOnceTheMemoryAllows)
{
    registerCorvaneMetaTypes();
    for (bool lineFails : {false, true}) {
        SCOPED_TRACE(lineFails ? "the failure line finds no memory either" : "the failure line is written");
        testsupport::LogCapture log;
        KcCubePtr cube = spectratest::makeCube<quint16>(3, 2, 4, [](int p, int x, int) { return p * 10 + x; });
        RaisePreview preview;
        KuiImageFeeder feeder(cube);
        feeder.setPreviewStrategy(&preview);
        QThread thread;
        thread.start();
        feeder.moveToThread(&thread);
        QObject receiver;
        QList<KcImageCPtr> images;
        QObject::connect(&feeder, &KuiImageFeeder::sigImage, &receiver,
                         [&images](KcImageCPtr image, QImage, double, double) { images << image; });
        const auto linesRefused = std::make_shared<std::atomic<int>>(0);
        std::atomic<int> refusals{3};
        {
            KPixelBuffer::RefusedAllocations noMemory([&](size_t) {
                if (QThread::currentThread() != &thread)
                    return false;
                if (lineFails)
                    testsupport::refuseNextFailureLine(linesRefused);
                return refusals.fetch_sub(1) > 0;
            });
            feeder.setImageIndex(2);
            ASSERT_TRUE(testsupport::waitUntil([&images] { return !images.isEmpty(); }));
        }
        EXPECT_LT(refusals.load(), 0) << "three polls found no memory";
        ASSERT_EQ(images.size(), 1);
        EXPECT_EQ(images.first()->getDataAsDouble().first(), 1020.0);
        EXPECT_EQ(linesRefused->load(), lineFails ? 1 : 0);
        EXPECT_EQ(log.takeFailures(),
                  lineFails ? QStringList()
                            : QStringList {"Not enough memory to show an image: it is shown once the memory allows"});

        feeder.setImageIndex(1);
        ASSERT_TRUE(testsupport::waitUntil([&images] { return images.size() == 2; }));
        EXPECT_EQ(images.last()->getDataAsDouble().first(), 1010.0);
        feeder.detachTo(QThread::currentThread());
        thread.quit();
        ASSERT_TRUE(thread.wait(testsupport::kGenerousWaitMs));
        feeder.setPreviewStrategy(nullptr);
    }
}

TEST(KuiImageFeeder, UnsupportedPixelTypeIsLoggedAndNotDrawn)
{
    testsupport::LogCapture log;
    KcImageCPtr image(new KcImageT<quint16>(QVector<quint16>(4, 1), KcImageInfo(QSize(2, 2), {})));
    const_cast<KcImage*>(image.data())->setDataType(KDataType::NotSet);
    KcIntensityRgbConverterImpl converter;
    QImage target;
    float lower = 5.0f;
    float upper = 5.0f;
    convertToQImage(image, &converter, &target, &lower, &upper);
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(lower, 0.0f);
    EXPECT_EQ(upper, 0.0f);
    EXPECT_EQ(log.takeFailures(), QStringList {"Image failure, unsupported image type"});
}

TEST_F(DataWindowTest, CubeFileOpenedWithOpenShowsInAWindow)
{
    KcCubePtr made = cube(5, 4, 3, "stored", 0);
    const QString path = folder.filePath("stored.h5");
    KcProcCubeFileHandler writer;
    writer.setExport(made, path, 0);
    writer.start();
    ASSERT_TRUE(writer.wait(testsupport::kGenerousWaitMs));
    ASSERT_TRUE(QFile::exists(path));

    KuiCorvaneApp::instance()->processorWorker()->slotOpenFiles({path});
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->mdiIdsByType(KObjectType::Cube).size() == 1; }, testsupport::kGenerousWaitMs));
    KuiMdiChildImageViewer* window = manager->imageViewerById(manager->mdiIdsByType(KObjectType::Cube).first());
    EXPECT_EQ(window->getData()->getImageCount(), 3);
    EXPECT_TRUE(window->windowTitle().endsWith(": stored"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->imageDisplay()->image().isNull(); }, testsupport::kGenerousWaitMs));

    QFile notes(folder.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    QFile broken(folder.filePath("<b>broken.fits"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a cube");
    broken.close();
    // A file named .h5 that is no HDF5 file is refused by the probe, naming why: it is not
    // taken for a graph that the user never opened.
    QFile noGraph(folder.filePath("broken.h5"));
    ASSERT_TRUE(noGraph.open(QIODevice::WriteOnly));
    noGraph.write("not a cube");
    noGraph.close();
    questions.clear();
    KuiCorvaneApp::instance()->processorWorker()->slotOpenFiles(
        {notes.fileName(), broken.fileName(), noGraph.fileName()});
    EXPECT_EQ(boxTexts, (QStringList {"Unsupported Extension: " + notes.fileName(),
                                      "Cannot open " + broken.fileName() + " wrong formating",
                                      "Cannot open " + noGraph.fileName() + "\nCause: it is not an HDF5 file."}));
    EXPECT_EQ(boxFormats, (QList<Qt::TextFormat> {Qt::PlainText, Qt::PlainText, Qt::PlainText}));
    QTest::qWait(50);
    for (const KuiDialogs::Request& request : questions)
        EXPECT_NE(request.title, "Processing") << request.text.toStdString();
    EXPECT_EQ(manager->mdiIds().size(), 1);

}
