/*
 * Runs the saving and opening of graph files through real graph windows, with message boxes and
 * file dialogs answered by the fixture. A test builds a window with small curves, starts an export
 * or import command directly or through the shared processor worker, waits for it with a time
 * limit, and then compares the file, the window state and the recorded questions. Files are read
 * back with the file handler and compared with a clone taken before the save. Two tests hold the
 * global HDF5 mutex to keep a save pending while the window is edited or closed.
 */
#include "data/KDataTypes.h"
#include "data/KcSpectrum.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "data/KuiGraphDefaults.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/processors/graph/KuiProcGraphFileExport.h"
#include "gui/processors/graph/KuiProcGraphFileImport.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "processor/KDataFileLocks.h"
#include "processor/KcProcGraphFileHandler.h"
#include "TestSupport.h"

#include <H5Cpp.h>

#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

namespace {

// Compared character by character with the box text, including the space after the line break.
const QString typeWarningText
    = "CVS file do not support all features and some informations will be lost.\n Do you still want to save in "
      "this format?";
const QString exportOptionText = "Do you want to export data that weren't displayed on the graph?";

// Graph windows in a main window; every box is recorded as "title | default button" and
// answered from replies (by title, OK when absent); file dialogs are answered by fileAnswer.
class GraphFileTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        DataWindowTest::SetUp();
        // Runs for each dialog request of the code under test, so nothing waits for a user. It
        // captures the fixture, and the tests change replies, fileAnswer and click between steps
        // to steer the next answers.
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (request.kind == KuiDialogs::Kind::Warning || request.kind == KuiDialogs::Kind::Question
                || request.kind == KuiDialogs::Kind::Critical || request.kind == KuiDialogs::Kind::Information) {
                // The default button is written in hexadecimal, in the same form as buttonCode()
                // gives, so the expected strings can be built from the enum.
                asked << request.title + " | " + QString::number(request.defaultButton, 16);
                texts << request.text;
                if (request.title == "Type warning" || request.title == "Export Option") {
                    EXPECT_EQ(request.parent, nullptr) << request.title.toStdString();
                }
                reply.button = replies.value(request.title, QMessageBox::Ok);
            } else if (request.kind == KuiDialogs::Kind::Dialog) {
                // A message box that arrives as a whole dialog object is recorded with its text
                // instead of its default button. It is answered by clicking the button whose label
                // equals click, once the mnemonic mark & is removed.
                if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
                    asked << box->windowTitle() + " | " + box->text();
                    for (QAbstractButton* button : box->buttons())
                        if (button->text().remove('&') == click)
                            button->click();
                }
            } else if (fileAnswer) {
                // Without a fileAnswer the reply keeps its default file list.
                reply.files = fileAnswer(request);
            }
            return reply;
        };
    }

    static KcSpectrumPtr spectrum(const QString& name, double scale)
    {
        // The points lie at x = 400 to 440, and y grows with the scale: scale 2 gives 1, 3, 5, 7,
        // 9. makeGraph() passes another scale for each curve, so swapped curves show up in a
        // comparison.
        QVector<QPointF> points;
        for (int i = 0; i < 5; ++i)
            points << QPointF(400 + 10 * i, scale * (i + 0.5));
        auto made = KcSpectrumPtr::create(points);
        made->setName(name);
        made->setInfoString("Plot/Info", name + " info");
        return made;
    }

    // A graph window with one curve per entry (shown or hidden), named c0, c1, ...
    int makeGraph(const QVector<bool>& visible, const QString& path = QString(), int fileState = 2)
    {
        const int id = manager->newGraphWindow(nullptr);
        KuiMdiChildGraph* window = manager->graphWindowById(id);
        for (int i = 0; i < visible.size(); ++i) {
            KuiGraphData* curve = nullptr;
            EXPECT_EQ(KuiGraphData::create(spectrum("c" + QString::number(i), i + 1), &curve), 0);
            curve->setVisible(visible.at(i));
            window->addGraphData(curve);
        }
        // The file state is applied only together with a path; without one the window keeps the
        // state of a new graph. In these tests 0 stands for saved, 1 for changed since the last
        // save and 2 for never saved.
        if (!path.isEmpty()) {
            window->getGraphContainer()->setFilePath(path);
            window->getGraphContainer()->setFileState(fileState);
            window->updateTitle();
        }
        return id;
    }

    KuiGraphContainer* graphOf(int id) const
    {
        // The window is looked up by id at each call, so a closed window gives null instead of a
        // dangling pointer.
        KuiMdiChildGraph* window = manager->graphWindowById(id);
        return window ? window->getGraphContainer() : nullptr;
    }

    // Runs a command to its end (bounded) and lets the deferred deletions happen.
    static bool runToEnd(KuiProcessor* command, KuiSeqNode* node = nullptr)
    {
        // The command may delete itself while it runs, and the QPointer then turns null. The wait
        // ends when the command or its worker is gone, and the result is true only if the command
        // itself was deleted after settle().
        QPointer<KuiProcessor> running(command);
        command->start(node);
        const bool ended = testsupport::waitUntil([&] { return !running || !running->getWorker(); }, testsupport::kGenerousWaitMs);
        settle();
        return ended && !running;
    }

    KuiProcGraphFileExport* exporter(int id, const QString& path, int format)
    {
        // Format 0 writes HDF5 and format 1 writes CSV. The command is allocated without an owner
        // here because runToEnd() expects it to delete itself.
        auto* command = new KuiProcGraphFileExport(manager, KuiCorvaneApp::instance()->progressExplorer());
        command->setFile(path, format);
        command->setMdiId(id);
        command->setReplaceData(true);
        return command;
    }

    static void settle()
    {
        // processEvents() alone does not deliver deferred deletions outside a running event loop,
        // so they are sent explicitly. Repeating this lets a deletion that posts further events or
        // deletions take effect too.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QCoreApplication::processEvents();
    }

    // The graph stored in an HDF5 file, read with the file handler; null when it cannot be read.
    static std::unique_ptr<KuiGraphContainer> readGraph(const QString& path)
    {
        auto graph = std::make_unique<KuiGraphContainer>();
        KcProcGraphFileHandler reader;
        reader.setImport(graph.get(), path);
        // Starts as a failure, so a reader that ends without reporting is not taken for a success.
        KError result = 1;
        // The connection has no receiver object, so the lambda runs directly in the thread that
        // emits. The code is therefore read only after wait() has returned.
        QObject::connect(&reader, qOverload<KError, KuiGraphContainer*>(&KcProcGraphFileHandler::sigProcessDone),
                         [&](KError code, KuiGraphContainer*) { result = code; });
        reader.start();
        if (!reader.wait(testsupport::kGenerousWaitMs))
            return nullptr;
        QCoreApplication::processEvents();
        return result == 0 ? std::move(graph) : nullptr;
    }

    QStringList warningsAbout(const QString& title) const { return asked.filter(title); }

    // Keyed by box title; a title that is absent is answered with OK.
    QMap<QString, QMessageBox::StandardButton> replies;
    std::function<QStringList(const KuiDialogs::Request&)> fileAnswer;
    // Both lists grow in the order the boxes appear. Loops over cases clear them first, otherwise
    // questions of an earlier case would be counted again.
    QStringList asked;
    QStringList texts;
};

// The written part of a graph: titles, then per curve its name, points, metadata and style.
// A file read back may hold more metadata than was written (the curve's stored style); only
// the keys of the expected curve are compared.
void expectSameGraph(const KuiGraphContainer& actual, const KuiGraphContainer& expected, const QString& what)
{
    EXPECT_EQ(actual.plotTitle(), expected.plotTitle()) << what.toStdString();
    EXPECT_EQ(actual.xAxisTitle(), expected.xAxisTitle()) << what.toStdString();
    EXPECT_EQ(actual.yAxisTitle(), expected.yAxisTitle()) << what.toStdString();
    // Stops before the loop would index a missing curve. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    ASSERT_EQ(actual.count(), expected.count()) << what.toStdString();
    for (int i = 0; i < expected.count(); ++i) {
        const KuiGraphData* a = actual.at(i);
        const KuiGraphData* e = expected.at(i);
        EXPECT_EQ(a->name(), e->name()) << what.toStdString() << " curve " << i;
        EXPECT_EQ(a->points(), e->points()) << what.toStdString() << " curve " << i;
        EXPECT_EQ(a->style(), e->style()) << what.toStdString() << " curve " << i;
        const QMap<QString, QVariant> info = a->spectrum()->getInfoMap();
        const QMap<QString, QVariant> wanted = e->spectrum()->getInfoMap();
        for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it)
            EXPECT_EQ(info.value(it.key()), it.value()) << what.toStdString() << " " << it.key().toStdString();
    }
}

QString buttonCode(QMessageBox::StandardButton button)
{
    // For example, No has the value 0x10000 and becomes "10000", and Yes becomes "4000".
    return QString::number(button, 16);
}

TEST_F(GraphFileTest, CsvQuestionsFollowFormatHiddenCurvesAnswersAndWhoStarted)
{
    struct Case {
        const char* what;
        int format;
        QVector<bool> visible;
        bool byNode;
        QMessageBox::StandardButton keepCsv;
        QMessageBox::StandardButton writeHidden;
        QStringList questions; // titles with their default button
        int writtenCurves;     // -1: nothing written
        t_ExecState nodeState;
    };
    // The defaults differ: pressing Enter declines the lossy format but includes the hidden
    // curves.
    const QString warningBox = "Type warning | " + buttonCode(QMessageBox::No);
    const QString optionBox = "Export Option | " + buttonCode(QMessageBox::Yes);
    const Case cases[] = {
        {"HDF5 with a hidden curve", 0, {true, false}, false, QMessageBox::No, QMessageBox::No, {}, 2, KExecState::Done},
        {"CSV, all shown", 1, {true, true}, false, QMessageBox::Yes, QMessageBox::No, {warningBox}, 2,
         KExecState::Done},
        {"CSV, two hidden, written", 1, {false, true, false}, false, QMessageBox::Yes, QMessageBox::Yes,
         {warningBox, optionBox}, 3, KExecState::Done},
        {"CSV, two hidden, left out", 1, {false, true, false}, false, QMessageBox::Yes, QMessageBox::No,
         {warningBox, optionBox}, 1, KExecState::Done},
        {"CSV refused", 1, {true, false}, false, QMessageBox::No, QMessageBox::Yes, {warningBox}, -1,
         KExecState::Done},
        // The node named CSV itself: the format warning is answered Yes, the hidden curves by default.
        {"CSV by a node", 1, {true, false}, true, QMessageBox::No, QMessageBox::No, {}, 2, KExecState::Done},
        {"HDF5 by a node", 0, {true, false}, true, QMessageBox::No, QMessageBox::No, {}, 2, KExecState::Done},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Closes the window of the previous case without the question about unsaved changes, which
        // would otherwise go through the answer handler too.
        for (int id : manager->mdiIds()) {
            manager->mdiChildById(id)->setAskOnClose(false);
            closeAndSettle(id);
        }
        // Numbering the files gives each case a fresh path, so the check that nothing was written
        // cannot meet a file of an earlier case.
        const QString path = folder.filePath(QString("graph%1.%2").arg(n++).arg(c.format == 1 ? "csv" : "h5"));
        const int id = makeGraph(c.visible);
        replies = {{"Type warning", c.keepCsv}, {"Export Option", c.writeHidden}};
        asked.clear();
        texts.clear();
        KuiSeqNode node;
        // The spy is attached before the command starts, so a finish signal sent during start() is
        // counted as well.
        QSignalSpy finished(&node, &KuiSeqNode::sigFinished);
        testsupport::LogCapture log("INF");

        ASSERT_TRUE(runToEnd(exporter(id, path, c.format), c.byNode ? &node : nullptr)) << c.what;

        EXPECT_EQ(asked, c.questions) << c.what;
        for (const QString& text : texts)
            EXPECT_TRUE(text == typeWarningText || text == exportOptionText) << text.toStdString();
        // A count of -1 marks a refused save, for which no file may appear at all.
        EXPECT_EQ(QFile::exists(path), c.writtenCurves >= 0) << c.what;
        // Saved only when written; a refused or aborted save leaves the window new and unlocked.
        EXPECT_EQ(graphOf(id)->fileState(), c.writtenCurves >= 0 ? 0 : 2) << c.what;
        EXPECT_EQ(graphOf(id)->fullPath(), c.writtenCurves >= 0 ? path : QString("New Graphic")) << c.what;
        if (c.writtenCurves >= 0 && c.format == 1) {
            const QList<QByteArray> lines = testsupport::readFile(path).split('\n');
            // Each curve takes two columns separated by semicolons: three written curves give 6
            // fields in the first line, one gives 2.
            EXPECT_EQ(lines.first().split(';').size(), 2 * c.writtenCurves) << c.what;
        } else if (c.writtenCurves >= 0) {
            auto back = readGraph(path);
            ASSERT_TRUE(back) << c.what;
            // HDF5 keeps hidden curves without asking, so a graph with one shown and one hidden
            // curve reads back as 2.
            EXPECT_EQ(back->count(), c.writtenCurves) << c.what;
        }
        if (c.byNode) {
            ASSERT_EQ(finished.count(), 1) << c.what;
            EXPECT_EQ(finished.first().at(0).toInt(), c.nodeState) << c.what;
            // Only the questions' lines: the window system may add its own.
            const QStringList lines = log.takeLines().filter("run by a sequence");
            if (c.format == 1) {
                // simplified() turns the line break and the space after it into a single space, so
                // each question is expected on one log line. The order matters: format first, then
                // hidden curves.
                EXPECT_EQ(lines, (QStringList {"INF Save Graph run by a sequence: the question \""
                                                   + typeWarningText.simplified() + "\" took the answer Yes.",
                                               "INF Save Graph run by a sequence: the question \""
                                                   + exportOptionText.simplified() + "\" took the answer Yes."}))
                    << lines.join("\n").toStdString();
            }
        } else {
            EXPECT_EQ(finished.count(), 0) << c.what;
        }
    }
}

TEST_F(GraphFileTest, SavedGraphReopensEqualAndIsNotOpenedTwice)
{
    KuiProcessorWorker* worker = KuiCorvaneApp::instance()->processorWorker();
    const int id = makeGraph({true, false, true});
    KuiGraphContainer* graph = graphOf(id);
    graph->setPlotTitle("Lamp scan");
    graph->setXAxisTitle("Wavelength (nm)");
    // The changed style belongs to the hidden curve, so the later comparison also shows that a
    // curve not displayed keeps its look in the file.
    t_GraphDataStyle style = graph->at(1)->style();
    style.penWidth = 4;
    style.symbolStyle = 2;
    style.symbolSize = QSize(7, 7);
    graph->at(1)->setStyle(style);
    // The window and its graph are closed further down, so the comparison needs a copy of its own.
    const std::unique_ptr<KuiGraphContainer> before(graph->clone());
    EXPECT_TRUE(manager->graphWindowById(id)->isWindowModified());

    const QString path = folder.filePath("lamp.h5");
    fileAnswer = [&](const KuiDialogs::Request& request) {
        EXPECT_EQ(request.title, "Save Graph File");
        EXPECT_EQ(request.filter, "Corvane Data (*.h5);;CSV (Comma delimited) (*.csv)");
        return QStringList {path};
    };
    worker->slotSave(id); // a new graph: Save As
    // The save ends on another thread, and the window counts as saved only once its result has
    // been handled by the event loop.
    ASSERT_TRUE(testsupport::waitUntil([&] { return graphOf(id)->fileState() == 0; }, testsupport::kGenerousWaitMs));
    settle();
    EXPECT_EQ(worker->runningSaves(), 0);
    EXPECT_EQ(graphOf(id)->fullPath(), path);
    EXPECT_FALSE(manager->graphWindowById(id)->isWindowModified());
    EXPECT_TRUE(manager->graphWindowById(id)->windowTitle().endsWith(": lamp"))
        << manager->graphWindowById(id)->windowTitle().toStdString();

    worker->slotOpenFiles({path});
    // Checked right after the call without waiting: the refusal is raised while the slot runs, and
    // the window already showing the file becomes or stays the current one.
    EXPECT_EQ(asked, QStringList {"Importation failure | " + path + " is already loaded."});
    EXPECT_EQ(manager->currentMdiId(), id);

    manager->graphWindowById(id)->setAskOnClose(false);
    closeAndSettle(id);
    // Removes the refusal recorded above, so that the empty list checked later speaks for the
    // second opening alone.
    asked.clear();
    worker->slotOpenFiles({path});
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIdsByType(KObjectType::Graph).size() == 1; }, testsupport::kGenerousWaitMs));
    settle();
    // The reopened graph has a window of its own, so its id is looked up instead of reusing the
    // old one.
    const int opened = manager->mdiIdsByType(KObjectType::Graph).first();
    KuiGraphContainer* back = graphOf(opened);
    ASSERT_NE(back, nullptr);
    expectSameGraph(*back, *before, "reopened");
    EXPECT_EQ(back->at(1)->info(), "c1 info");
    EXPECT_EQ(back->plotTitle(), "Lamp scan");
    EXPECT_EQ(back->fileState(), 0);
    EXPECT_EQ(back->fullPath(), path);
    EXPECT_TRUE(asked.isEmpty()) << asked.join("\n").toStdString();

    // The graph read back saves again over its own file.
    worker->slotSave(opened);
    // A save is counted as soon as slotSave() returns, so waiting for zero cannot succeed before
    // this save has begun.
    ASSERT_TRUE(testsupport::waitUntil([&] { return worker->runningSaves() == 0; }, testsupport::kGenerousWaitMs));
    settle();
    EXPECT_TRUE(asked.isEmpty()) << asked.join("\n").toStdString();
    auto again = readGraph(path);
    ASSERT_TRUE(again);
    expectSameGraph(*again, *before, "saved again");
}

// A graph file whose second curve is broken: the first curve is read (and takes a colour)
// before the reader fails.
void writeBrokenGraph(const QString& path)
{
    // The HDF5 handles close when they go out of scope at the end of the function, so the file is
    // complete before the import opens it.
    H5::H5File file(QFile::encodeName(path).constData(), H5F_ACC_TRUNC);
    H5::Group graph = file.createGroup("Graph");
    const hsize_t dims[2] = {2, 2};
    const double values[4] = {1, 2, 3, 4};
    for (const char* name : {"0", "1"}) {
        H5::Group curve = graph.createGroup(name);
        H5::DataSet data = curve.createDataSet("Data", H5::PredType::NATIVE_DOUBLE, H5::DataSpace(2, dims));
        data.write(values, H5::PredType::NATIVE_DOUBLE);
    }
    // A curve name of two texts cannot be read.
    const hsize_t two = 2;
    // Each text has a fixed size of 4 bytes, three letters and a closing zero, so the two names
    // fill the 8 bytes written below.
    H5::StrType type(H5::PredType::C_S1, 4);
    H5::Group second = graph.openGroup("1");
    H5::Attribute attribute = second.createAttribute("Name", type, H5::DataSpace(1, &two));
    const char names[8] = {'a', 'b', 'c', 0, 'd', 'e', 'f', 0};
    attribute.write(type, names);
}

TEST_F(GraphFileTest, FailedOpenWarnsLeavesNoWindowAndFreesTheGraph)
{
    writeBrokenGraph(folder.filePath("broken.h5"));
    {
        // An HDF5 file without a graph.
        H5::H5File file(QFile::encodeName(folder.filePath("other.h5")).constData(), H5F_ACC_TRUNC);
        // An empty group named Cube is not enough to be taken for a cube: the expected cause says
        // that the file holds none of the three kinds.
        file.createGroup("Cube");
    }
    const QString cases[] = {folder.filePath("missing.h5"), folder.filePath("other.h5"), folder.filePath("broken.h5")};
    const QMap<QString, QString> causes = {
        {cases[0], "Cannot open the file " + cases[0] + ": unknown exception."},
        {cases[1], "the file holds no image, cube or graph."},
        {cases[2], "Cannot import plots in the file " + cases[2] + ": The text attribute Name holds 2 values instead of one."},
    };
    for (const QString& path : cases) {
        asked.clear();
        texts.clear();
        // The colour the next curve would take is noted together with its use count before the
        // import. If the curve read from broken.h5 outlived the failed import, the count would
        // stay higher afterwards.
        const QColor next = nextGraphColor();
        const int uses = graphColorUseCount(next);
        auto* command
            = new KuiProcGraphFileImport(manager, KuiCorvaneApp::instance()->progressExplorer(), path, 3);
        ASSERT_TRUE(runToEnd(command)) << path.toStdString();
        // The 0 is the code for no default button.
        EXPECT_EQ(asked, QStringList {"Processing | 0"}) << path.toStdString();
        // The fixed first line, then the file and the cause the reader logged.
        ASSERT_EQ(texts.size(), 1) << path.toStdString();
        const QStringList lines = texts.first().split('\n');
        // The three parts are indexed below, so a text with fewer lines has to stop the test here.
        ASSERT_EQ(lines.size(), 3) << texts.first().toStdString();
        EXPECT_EQ(lines.at(0), "Failure with the Open Graph process!");
        EXPECT_EQ(lines.at(1), "File: " + path);
        EXPECT_EQ(lines.at(2), "Cause: " + causes.value(path)) << texts.first().toStdString();
        EXPECT_TRUE(manager->mdiIds().isEmpty()) << path.toStdString();
        // A curve read before the failure went with its graph.
        EXPECT_EQ(graphColorUseCount(next), uses) << path.toStdString();
    }
}

TEST_F(GraphFileTest, WindowClosedOrEditedDuringTheSaveLeavesTheFileAsStarted)
{
    KuiProcessorWorker* worker = KuiCorvaneApp::instance()->processorWorker();
    for (bool close : {false, true}) {
        for (int id : manager->mdiIds()) {
            manager->mdiChildById(id)->setAskOnClose(false);
            closeAndSettle(id);
        }
        const QString path = folder.filePath(close ? "closed.h5" : "edited.h5");
        // With a path and state 1 the save goes straight to that file, without a file dialog. The
        // third curve is hidden and must be written as well.
        const int id = makeGraph({true, true, false}, path, 1);
        // Taken before the save starts, because the original is edited or destroyed while the
        // writer waits.
        const std::unique_ptr<KuiGraphContainer> started(graphOf(id)->clone());
        {
            // The writing thread waits for the HDF5 lock while the window changes.
            QMutexLocker hold(&hdfMutex);
            worker->slotSave(id);
            // The lock is still held, so the save cannot have finished and the count is certain to
            // be 1.
            EXPECT_EQ(worker->runningSaves(), 1);
            if (close) {
                manager->graphWindowById(id)->setAskOnClose(false);
                closeAndSettle(id);
                ASSERT_EQ(manager->graphWindowById(id), nullptr);
            } else {
                graphOf(id)->at(0)->setName("renamed");
                // Removing the higher index first keeps index 1 valid; only the renamed curve
                // remains.
                graphOf(id)->remove(2);
                graphOf(id)->remove(1);
            }
            // Gives the writing thread time to reach the lock after the change. The lock is
            // released at the end of this block, before the wait below, which could not succeed
            // while it was held.
            QThread::msleep(50);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return worker->runningSaves() == 0; }, testsupport::kGenerousWaitMs));
        settle();
        auto back = readGraph(path);
        ASSERT_TRUE(back) << path.toStdString();
        // The file must hold three curves under their old names, since the save works on the graph
        // as it was when it started.
        expectSameGraph(*back, *started, path);
        EXPECT_TRUE(asked.isEmpty()) << asked.join("\n").toStdString();
        if (!close) {
            // What the window shows now is not in the file: it stays unsaved.
            EXPECT_EQ(graphOf(id)->fileState(), 1);
            EXPECT_TRUE(manager->graphWindowById(id)->isWindowModified());
            EXPECT_EQ(graphOf(id)->count(), 1);
        }
    }
}

// The window holds the graph while its file is written, and goes once the file is there.
TEST_F(GraphFileTest, SaveAnswerWhenClosingWritesTheGraphThenClosesItsWindow)
{
    KuiProcessorWorker* worker = KuiCorvaneApp::instance()->processorWorker();
    const QString path = folder.filePath("closing.h5");
    const int id = makeGraph({true, true}, path, 1);
    const std::unique_ptr<KuiGraphContainer> shown(graphOf(id)->clone());
    // Read now because the window is gone by the time the question is checked.
    const QString title = manager->graphWindowById(id)->displayTitle();
    // Picks the Save button in the box that asks about the unsaved graph.
    click = "Save";
    {
        QMutexLocker hold(&hdfMutex); // the file cannot be written before the checks below
        worker->slotCloseFiles({id});
        // Handles pending events and deletions while the file is still blocked, so a window closed
        // too early would be missing in the next check.
        settle();
        EXPECT_EQ(manager->mdiIds(), QList<int> {id});
        EXPECT_TRUE(manager->isClosingAfterSave(id));
        EXPECT_EQ(worker->runningSaves(), 1);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return worker->runningSaves() == 0; }, testsupport::kGenerousWaitMs));
    // The window closes only after the save has ended, so this second wait starts then and can be
    // short.
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().isEmpty(); }, testsupport::kPromptWaitMs));
    settle();
    EXPECT_EQ(asked, QStringList {"Corvane | Do you want to save the graph '" + title + "'?"});
    auto back = readGraph(path);
    ASSERT_TRUE(back);
    expectSameGraph(*back, *shown, "closed");
}

} // namespace
