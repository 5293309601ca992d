// The start of a processing command that finds no memory, through the dispatcher as the menus,
// the opens and the sequence nodes start it: its windows locked, its worker made or its result
// copied, an allocation fails. The command gives back what it holds, says that it could not
// start for want of memory and what to do (in the box, or to its node, which ends in error),
// and the same command then runs.
#include "cube/CubeCommandSamples.h"
#include "graph/FitTestSupport.h"

#include "data/KDataFormats.h"
#include "data/KcSpectrum.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/ShippedSystemFixture.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiProcessor.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "processor/KDataFileLocks.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <H5Cpp.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QMutexLocker>
#include <QSignalSpy>

#include <functional>
#include <new>
#include <vector>

namespace {

using Step = KuiProcessor::StartStep;

// Every kind of front-end, as the dispatcher makes and starts it; step: where its start holds
// something (its windows locked, or for those that lock none its worker made or its result
// copied). start gives what the dispatcher returned; file is a file command's file, which its
// box names.
struct StartCase {
    const char* what;
    QString name; // of the processing, as its box says it
    Step step;
    std::function<KError(KuiSeqNode*)> start;
    QString file = QString();
};

// What the data windows and the output folder hold: a failed start changes none of it, a
// start that works changes some.
struct Footprint {
    QList<int> windows;
    QList<const void*> data; // of each image, cube or graph window
    QList<int> curves;       // of each graph window
    QStringList files;

    bool operator==(const Footprint& other) const
    {
        return windows == other.windows && data == other.data && curves == other.curves && files == other.files;
    }
    bool operator!=(const Footprint& other) const { return !(*this == other); }
};

// The main window on the shipped simulated imager, whose filter the metadata edit takes its
// information from, with a cube, a grating cube, a reference cube, a dark image and a graph
// window, and files to open. Every dialog is accepted as it is proposed (the normalisation's
// with the reference cube and the dark image chosen), every prompt with its proposed entry;
// boxes are recorded.
class FrontEndStartTest : public ShippedSystemTest
{
protected:
    void SetUp() override
    {
        ShippedSystemTest::SetUp();
        connectShipped("SimulatedImager");
        KuiCorvaneApp::instance()->show();
        manager = KuiCorvaneApp::instance()->dataMgr();
        worker = KuiCorvaneApp::instance()->processorWorker();
        explorer = KuiCorvaneApp::instance()->progressExplorer();
        ASSERT_TRUE(QDir(folder.path()).mkpath("out"));
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            reply.dialogResult = QDialog::Accepted;
            if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
                // The results are not kept when the windows close at the end.
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == "Don't Save")
                        button->click();
                if (box->windowTitle() != "Corvane")
                    boxes << box->windowTitle() + " | " + box->text();
            } else if (auto* normalization = qobject_cast<KuiProcCubeNormalizationDialog*>(request.dialog)) {
                const auto choose = [](QComboBox* list, int id) { list->setCurrentIndex(list->findData(id)); };
                choose(normalization->cB_ReferenceFlatField, reference);
                choose(normalization->cB_DataDark, dark);
                choose(normalization->cB_ReferenceDark, dark);
            } else if (request.kind == KuiDialogs::Kind::Item) {
                reply.item = request.items.value(request.current);
            } else if (request.kind != KuiDialogs::Kind::Dialog) {
                boxes << request.title + " | " + request.text;
            }
            return reply;
        };

        source = manager->newCubeWindow(cubesamples::blobCube());
        grating = manager->newCubeWindow(cubesamples::gratingCube());
        auto flat = spectratest::makeCube<quint16>(
            80, 80, 3, [](int, int, int) { return 2000; },
            [](int p) { return QMap<QString, QVariant>{{"GratingID", 1}, {"Wavelength", 500.0 + 10 * p}}; });
        flat->setName("reference");
        reference = manager->newCubeWindow(flat);
        auto darkImage = spectratest::makeCube<quint16>(80, 80, 1, [](int, int x, int) { return x % 5; });
        darkImage->setName("dark");
        dark = manager->newCubeWindow(darkImage);
        graph = manager->newGraphWindow(nullptr);
        KuiGraphData* curve = nullptr;
        ASSERT_EQ(KuiGraphData::create(fittest::peak(), &curve), 0);
        manager->graphWindowById(graph)->addGraphData(curve);
        for (int id : manager->mdiIds())
            manager->mdiChildById(id)->setAskOnClose(false);
        // A picture is saved as its window shows it.
        KuiMdiChildImageViewer* darkWindow = manager->imageViewerById(dark);
        ASSERT_TRUE(testsupport::waitUntil([darkWindow] { return !darkWindow->getImageForExport().isNull(); },
                                           testsupport::kPromptWaitMs));

        writeFiles();
    }

    // A cube, an image and a graph file to open.
    void writeFiles()
    {
        KcProcCubeFileHandler cubeWriter;
        cubeWriter.setExport(manager->imageViewerById(source)->getData(), in("cube.h5"), KDataFormat::Hdf5);
        cubeWriter.start();
        ASSERT_TRUE(cubeWriter.wait(testsupport::kPromptWaitMs));
        KcProcGraphFileHandler graphWriter;
        graphWriter.setExport(manager->graphWindowById(graph)->getGraphContainer(), in("graph.h5"), KDataFormat::Hdf5);
        graphWriter.start();
        ASSERT_TRUE(graphWriter.wait(testsupport::kPromptWaitMs));
        // An image as other programs write it: the group "Image" with a two-dimensional set.
        QMutexLocker locker(&hdfMutex);
        H5::H5File file(QFile::encodeName(in("image.h5")).constData(), H5F_ACC_TRUNC);
        const hsize_t dims[2] = {4, 6};
        const std::vector<quint16> pixels(24, 7);
        file.createGroup("Image")
            .createDataSet("Data", H5::PredType::STD_U16LE, H5::DataSpace(2, dims))
            .write(pixels.data(), H5::PredType::NATIVE_UINT16);
        ASSERT_TRUE(QFile::exists(in("cube.h5")) && QFile::exists(in("graph.h5")));
    }

    QString in(const QString& name) const { return folder.filePath(name); }
    QString out(const QString& name) const { return folder.filePath("out/" + name); }

    Footprint footprint() const
    {
        Footprint now;
        now.windows = manager->mdiIds();
        for (int id : now.windows) {
            if (KuiMdiChildGraph* window = manager->graphWindowById(id)) {
                now.data << window->getGraphContainer();
                now.curves << window->getGraphContainer()->count();
            } else if (KuiMdiChildImageViewer* viewer = manager->imageViewerById(id)) {
                now.data << viewer->getData().data();
            }
        }
        now.files = QDir(folder.filePath("out")).entryList(QDir::Files);
        return now;
    }

    QList<int> lockedWindows() const
    {
        QList<int> locked;
        for (int id : manager->mdiIds())
            if (manager->mdiChildById(id)->isDataLocked())
                locked << id;
        return locked;
    }

    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    std::vector<StartCase> startCases();
    // What a processing named name says when it cannot start for want of memory.
    static QString noMemoryToStart(const QString& name);

    KuiDataMgr* manager = nullptr;
    KuiProcessorWorker* worker = nullptr;
    KuiProgressExplorer* explorer = nullptr;
    int source = -1;
    int grating = -1;
    int reference = -1;
    int dark = -1;
    int graph = -1;
    QStringList boxes;
};

t_FrontEndRequest request(const QString& frontEnd, int id, const QVariantList& arguments = {},
                          const QString& operation = QString())
{
    t_FrontEndRequest r;
    r.frontEnd = frontEnd;
    r.mdiId = id;
    r.arguments = arguments;
    r.operation = operation;
    return r;
}

t_FrontEndRequest save(const QString& frontEnd, int id, const QString& path, int format)
{
    t_FrontEndRequest r = request(frontEnd, id);
    r.filePath = path;
    r.format = format;
    r.replaceData = true;
    return r;
}

std::vector<StartCase> FrontEndStartTest::startCases()
{
    const auto through = [this](const t_FrontEndRequest& r) {
        return [this, r](KuiSeqNode* node) { return worker->startFrontEnd(r, node); };
    };
    const auto open = [this](const QString& path) {
        return [this, path](KuiSeqNode* node) { return KError(worker->importFile(path, node)); };
    };
    t_FrontEndRequest fit = request("KuiProcGraphFitCurve", graph);
    fit.replaceData = true;
    t_FrontEndRequest editMeta = request("KuiProcCubeEditMeta", source);
    editMeta.replaceData = true;
    return {
        {"open a cube", "Open Data", Step::WorkerAttached, open(in("cube.h5")), in("cube.h5")},
        {"open an image", "Open Data", Step::WorkerAttached, open(in("image.h5")), in("image.h5")},
        {"open a graph", "Open Graph", Step::WorkerAttached, open(in("graph.h5")), in("graph.h5")},
        {"save a cube", "Save", Step::SourceLocked,
         through(save("KuiProcCubeFileExport", source, out("cube.h5"), KDataFormat::Hdf5)), out("cube.h5")},
        {"save an image as a picture", "Save", Step::SourceLocked,
         through(save("KuiProcImgFileExport", dark, out("dark.png"), KDataFormat::Png)), out("dark.png")},
        {"save a graph", "Save Graph", Step::SourceLocked,
         through(save("KuiProcGraphFileExport", graph, out("graph.h5"), KDataFormat::Hdf5)), out("graph.h5")},
        {"unary operators", "Unary Operators", Step::SourceLocked, through(request("KuiProcCubeUnary", source))},
        {"duplicate", "Duplicate", Step::SourceLocked, through(request("KuiProcCubeDuplicate", source))},
        {"edit the metadata", "Edit Meta-Information", Step::SourceLocked, through(editMeta)},
        {"crop and binning", "Crop and Binning", Step::SourceLocked, through(request("KuiProcCubeReduce", source))},
        {"rotation", "Rotation", Step::SourceLocked, through(request("KuiProcCubeRotate", source, {90, 0}))},
        {"rotation, its worker made", "Rotation", Step::WorkerAttached,
         through(request("KuiProcCubeRotate", source, {180, 1}))},
        {"mean image", "Mean Image", Step::SourceLocked, through(request("KuiProcCubeSynthesisImage", source, {3}))},
        {"image binary operators", "Binary Operators", Step::SourceLocked,
         through(request("KuiProcImgArithmetic", dark))},
        {"cube binary operators", "Binary Operators", Step::SourceLocked,
         through(request("KuiProcCubeArithmetic", source))},
        {"dark removal", "Binary Operators", Step::SourceLocked,
         through(request("KuiProcCubeArithmetic", source, {dark}, "startSubtractImage"))},
        {"with a constant", "Binary Operators", Step::SourceLocked,
         through(request("KuiProcCubeArithmetic", source, {0, 10.0, 2}, "startWithConstant"))},
        {"with a constant, its worker made", "Binary Operators", Step::WorkerAttached,
         through(request("KuiProcCubeArithmetic", source, {0, 10.0, 2}, "startWithConstant"))},
        {"with a spectrum", "Binary Operators", Step::SourceLocked,
         through(request("KuiProcCubeArithmetic", source, {2, graph, 0, 2}, "startWithSpectrum"))},
        {"with a cube", "Binary Operators", Step::SourceLocked,
         through(request("KuiProcCubeArithmetic", source, {1, reference, "Index", 2}, "startWithData"))},
        {"Gaussian filter", "Gaussian Filter", Step::SourceLocked,
         through(request("KuiProcCubeGaussianFilter", source))},
        {"pseudo-normalisation", "Pseudo-Normalization", Step::SourceLocked,
         through(request("KuiProcCubePseudoNormFilter", source))},
        // The normalisation matches planes by a numbered grating: the reference by itself.
        {"normalisation", "Normalization", Step::SourceLocked, through(request("KuiProcCubeNormalize", reference))},
        {"curve fit", "Fit Curve", Step::ResultCopied, through(fit)},
        {"rectification", "Rectify", Step::SourceLocked, through(request("KuiProcCubeRectify", grating))},
        {"registration from the cube's parameters", "Registration", Step::SourceLocked,
         through(request("KuiProcCubeRegistration", source))},
        {"registration by detection", "Registration", Step::SourceLocked,
         through(request("KuiProcCubeRegistrationAuto", source))},
    };
}

QString FrontEndStartTest::noMemoryToStart(const QString& name)
{
    return "The " + name
           + " process cannot start: not enough memory was left to prepare it. Save and close the data you no longer "
             "need, then try again.";
}

// Every kind of front-end: its windows locked (or, for those that lock none, its worker made
// or its result copied), the next allocation fails, from a menu and from a sequence node. No
// window stays locked, no progress row stays, nothing is made; the box or the node says that
// the processing could not start for want of memory and what to do. The same start then runs
// to its result: on these small windows, at once; a wait for it that runs out fails the rest of
// the table at once.
TEST_F(FrontEndStartTest, AStartThatFindsNoMemoryGivesBackWhatItHoldsSaysSoAndTheNextStartRuns)
{
    testsupport::TableWaits waits;
    for (const StartCase& c : startCases()) {
        SCOPED_TRACE(c.what);
        if (waits.ranOut()) {
            ADD_FAILURE() << "not run: an earlier row's wait ran out";
            continue;
        }
        const QString failure = noMemoryToStart(c.name);
        for (bool fromNode : {false, true}) {
            SCOPED_TRACE(fromNode ? "from a node" : "from a menu");
            boxes.clear();
            const Footprint before = footprint();
            KuiSeqNode node;
            node.setState(-1);
            QSignalSpy finished(&node, &KuiSeqNode::sigFinished);
            {
                const KuiProcessor::RefusedMemory refused(c.step);
                try {
                    // A save that did not start tells its caller so: a close that asked for it
                    // keeps its window, and the data in it.
                    EXPECT_EQ(c.start(fromNode ? &node : nullptr),
                              !fromNode && c.name.startsWith("Save") ? KuiProcessorWorker::kSaveNotStarted : 0);
                } catch (const std::bad_alloc&) {
                    ADD_FAILURE() << "the start's failure left the dispatcher";
                }
                EXPECT_EQ(refused.refused(), 1);
            }
            settle();
            EXPECT_EQ(lockedWindows(), QList<int>());
            EXPECT_EQ(explorer->rowCount(), 0);
            EXPECT_TRUE(footprint() == before);
            if (fromNode) {
                EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
                EXPECT_EQ(node.getState(), KExecState::Error);
                EXPECT_EQ(finished.count(), 1);
                if (!finished.isEmpty()) {
                    EXPECT_EQ(finished.first().at(1).toString().toStdString(), failure.toStdString());
                }
            } else {
                const QString details = c.file.isEmpty() ? failure : "File: " + c.file + "\nCause: " + failure;
                EXPECT_EQ(boxes.join("\n---\n").toStdString(),
                          ("Processing | Failure with the " + c.name + " process!\n" + details).toStdString());
            }
        }

        boxes.clear();
        const Footprint before = footprint();
        EXPECT_EQ(c.start(nullptr), 0);
        EXPECT_TRUE(waits.until([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !boxes.isEmpty()
                || (footprint() != before && lockedWindows().isEmpty() && explorer->rowCount() == 0);
        })) << "the second start did not end";
        settle();
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
        EXPECT_TRUE(footprint() != before) << "the second start made nothing";
        EXPECT_EQ(lockedWindows(), QList<int>());
    }
}

// Every kind of front-end whose own making finds no memory (its constructor), from a menu: the
// box says that the processing could not start for want of memory and what to do (a file
// command's naming its file), as a start that finds no memory says it; nothing is locked, made
// or left, and the dispatcher tells its caller that nothing started (a save asked for before a
// close keeps its window open, and an open adds no box of its own). From a sequence node, the
// failure goes on to the sequence's run, which ends for want of memory, and no box is shown.
TEST_F(FrontEndStartTest, AFrontEndThatCannotBeMadeSaysSoInABox)
{
    for (const StartCase& c : startCases()) {
        SCOPED_TRACE(c.what);
        for (bool fromNode : {false, true}) {
            SCOPED_TRACE(fromNode ? "from a node" : "from a menu");
            boxes.clear();
            const Footprint before = footprint();
            KuiSeqNode node;
            {
                const KuiProcessor::RefusedMemory refused(Step::Made);
                if (fromNode) {
                    EXPECT_THROW(c.start(&node), std::bad_alloc);
                } else {
                    try {
                        EXPECT_EQ(c.start(nullptr), KuiProcessorWorker::kNotMadeForMemory);
                    } catch (const std::bad_alloc&) {
                        ADD_FAILURE() << "the failure left the dispatcher: only the log would tell it";
                    }
                }
                EXPECT_EQ(refused.refused(), 1);
            }
            settle();
            EXPECT_EQ(lockedWindows(), QList<int>());
            EXPECT_EQ(explorer->rowCount(), 0);
            EXPECT_TRUE(footprint() == before);
            const QString failure = noMemoryToStart(c.name);
            const QString details = c.file.isEmpty() ? failure : "File: " + c.file + "\nCause: " + failure;
            const QString box = "Processing | Failure with the " + c.name + " process!\n" + details;
            EXPECT_EQ(boxes.join("\n---\n").toStdString(), fromNode ? std::string() : box.toStdString());
        }
    }

    // Through File > Open: the one box is the processing's.
    boxes.clear();
    {
        const KuiProcessor::RefusedMemory refused(Step::Made);
        try {
            worker->slotOpenFiles(QStringList{in("cube.h5")});
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "the failure left the open: only the log would tell it";
        }
        EXPECT_EQ(refused.refused(), 1);
    }
    settle();
    EXPECT_EQ(boxes.join("\n---\n").toStdString(),
              ("Processing | Failure with the Open Data process!\nFile: " + in("cube.h5") + "\nCause: "
               + noMemoryToStart("Open Data"))
                  .toStdString());
}

} // namespace
