/*
 * Exercises FITS export and import of a cube through the handler, first by direct calls and then
 * through its thread. The direct calls record the progress values and check what an abort leaves
 * behind. The threaded runs hand over their result code and cube through sigProcessDone, and the
 * import reads back the file that the export wrote.
 */
#include "FitsTestSupport.h"

#include "processor/cube/KFitsCubeFile.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QFile>

#include <atomic>
#include <memory>
#include <vector>

using fitstest::FitsTest;
using fitstest::makeCube;

// The handler's FITS members lend the transfer its abort flag and progress signal.
TEST_F(FitsTest, HandlerMembersUseTheAbortFlagAndProgressSignal)
{
    std::unique_ptr<KcCubeT<float>> cube(makeCube<float>(4, 2, 2, [](int i, int c, int r) { return float(i + c + r); }));
    KcProcCubeFileHandler handler;
    std::vector<double> progress;
    QObject::connect(&handler, &KcProcessor::sigProgress, [&progress](double p) { progress.push_back(p); });

    ASSERT_EQ(handler.exportFitsCube(path("run"), cube.get()), 0);
    // With four planes the steps are k/4, so the last value is 0.75 and 1.0 is not reported.
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.0, 0.25, 0.5, 0.75}));

    progress.clear();
    KcCubeT<float> back;
    ASSERT_EQ(handler.importFitsCube(path("run.fits"), &back), 0);
    EXPECT_EQ(back.getImageCount(), 4);
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.0, 0.25, 0.5, 0.75}));

    const QByteArray saved = testsupport::readFile(path("run.fits"));
    // One abort covers both calls below: the export must leave the existing file byte for byte,
    // and the import stops with one plane already in the cube.
    handler.slotAbort();
    EXPECT_EQ(handler.exportFitsCube(path("run"), cube.get()), KErr::Aborted);
    EXPECT_EQ(testsupport::readFile(path("run.fits")), saved);
    KcCubeT<float> partial;
    EXPECT_EQ(handler.importFitsCube(path("run.fits"), &partial), KErr::Aborted);
    EXPECT_EQ(partial.getImageCount(), 1);
}

// Through the handler's thread: the copy handed back carries the name actually written.
TEST_F(FitsTest, HandlerExportAndImportThroughItsThread)
{
    KcCubeCPtr cube(makeCube<qint32>(2, 3, 2, [](int i, int c, int r) { return i * 100 - c - r; }));
    KcProcCubeFileHandler exporter;
    // Set in the handler's thread (the connection is direct), polled here.
    std::atomic<bool> done{false};
    // Starts nonzero so that the 0 checked below can only come from the signal.
    KError result = 1;
    KcCubeCPtr saved;
    QObject::connect(&exporter, &KcProcessor::sigProcessDone, [&](KError r, KcCubeCPtr c) {
        result = r;
        saved = c;
        done = true;
    });
    exporter.setExport(cube, path("run.fts"), 7);
    exporter.start();
    ASSERT_TRUE(testsupport::waitUntil([&done] { return done.load(); }, testsupport::kGenerousWaitMs));
    // The signal fires while the thread is still running, so it must finish before the handler is
    // destroyed.
    ASSERT_TRUE(exporter.wait(testsupport::kGenerousWaitMs));
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->getFullPath(), path("run.fts.fits"));
    EXPECT_EQ(checkCubeFile(path("run.fts.fits"), 7), 1);

    KcProcCubeFileHandler importer;
    // Without this reset the next wait would return at once on the export's flag.
    done = false;
    KcCubeCPtr loaded;
    QObject::connect(&importer, &KcProcessor::sigProcessDone, [&](KError r, KcCubeCPtr c) {
        result = r;
        loaded = c;
        done = true;
    });
    importer.setImport(path("run.fts.fits"), 1);
    importer.start();
    ASSERT_TRUE(testsupport::waitUntil([&done] { return done.load(); }, testsupport::kGenerousWaitMs));
    ASSERT_TRUE(importer.wait(testsupport::kGenerousWaitMs));
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->getImageCount(), 2);
    double pixel = 0.0;
    EXPECT_EQ(loaded->getPixel(1, 2, 1, pixel), 0);
    // Image 1, column 2, row 1: 1 * 100 - 2 - 1 = 97.
    EXPECT_EQ(pixel, 97.0);
}
