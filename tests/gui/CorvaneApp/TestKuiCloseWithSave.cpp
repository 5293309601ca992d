// Closing unsaved data with Save answered, through the real file commands and every road a
// close takes: the window holds its data until the file has been written. A save that fails
// (a folder that takes no file; a disk that fills halfway) leaves the window, its data and its
// unsaved mark, the box says why, the program stays, and the next close asks again.
#include "gui/data-viewer/DataWindowFixture.h"

#include "TestSupport.h"
#include "data/KcSpectrum.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/KuiDataExplorer.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QDir>
#include <QFile>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QStandardPaths>

#include <csignal>


namespace closewithsave {

enum class Road { CloseButton, CloseFile, CloseAllFiles, DataExplorer, Exit };
enum class Kind { Cube, Image, Graph };
enum class Fault { None, NoFolder, FileTooLarge };

struct Row {
    Road road;
    Kind kind;
    Fault fault;
};

// Each kind's data is several times this, so its file cannot be written whole under the limit.
constexpr qint64 kFileSizeLimit = 256 * 1024;
const QByteArray kPreviousFile = "the file as it was before the save";

class CloseWithSaveTest : public DataWindowTest, public ::testing::WithParamInterface<Row>
{
protected:
    // A window of the kind whose data was read from path and changed since: Save writes to
    // path without asking for a file.
    int openModified(Kind kind, const QString& path)
    {
        if (kind == Kind::Graph) {
            QVector<QPointF> points;
            for (int i = 0; i < 100000; ++i)
                points << QPointF(400 + i * 0.005, i % 977);
            KcSpectrumPtr spectrum(new KcSpectrum(points));
            spectrum->setName("spectrum");
            KuiGraphData* curve = nullptr;
            KuiGraphData::create(spectrum, &curve);
            graph = new KuiGraphContainer;
            graph->append(curve);
            graph->setFilePath(path);
            graph->setFileState(1);
            return manager->newGraphWindow(graph);
        }
        data = kind == Kind::Cube ? cube(256, 256, 16, "sample", 1) : cube(1024, 1024, 1, "sample", 1);
        data->setFilePath(path);
        return manager->newCubeWindow(data);
    }

    void closeBy(Road road, int id)
    {
        switch (road) {
        case Road::CloseButton:
            manager->subWindowById(id)->close();
            break;
        case Road::CloseFile:
            manager->setCurrentMdi(id);
            action("Close File")->trigger();
            break;
        case Road::CloseAllFiles:
            action("Close All Files")->trigger();
            break;
        case Road::DataExplorer: {
            KuiDataExplorer* explorer = KuiCorvaneApp::instance()->dataExplorer();
            explorer->updateData();
            explorer->clearSelection();
            explorer->itemById(id)->setSelected(true);
            QTest::keyClick(explorer, Qt::Key_Delete);
            break;
        }
        case Road::Exit:
            action("Exit")->trigger();
            break;
        }
    }

    // Every box shown since the last clear: the questions' texts, then the warnings'.
    QString shown() const
    {
        QStringList texts = boxTexts;
        for (const KuiDialogs::Request& request : questions)
            if (!request.dialog)
                texts << request.title + ": " + request.text;
        return texts.join(" | ");
    }

    // The data the window holds is the data it was opened with.
    bool holdsItsData(int id) const
    {
        KuiMdiChild* window = manager->mdiChildById(id);
        if (auto* graphWindow = qobject_cast<KuiMdiChildGraph*>(window))
            return graphWindow->getGraphContainer() == graph && graph->count() == 1;
        auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(window);
        return viewer && viewer->getData() == data;
    }

    KcCubePtr data;
    KuiGraphContainer* graph = nullptr;
};

std::string rowText(const Row& row)
{
    static const char* roads[] = {"CloseButton", "CloseFile", "CloseAllFiles", "DataExplorer", "Exit"};
    static const char* kinds[] = {"Cube", "Image", "Graph"};
    static const char* faults[] = {"Saved", "NoFolder", "FileTooLarge"};
    return std::string(roads[int(row.road)]) + kinds[int(row.kind)] + faults[int(row.fault)];
}

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return rowText(info.param);
}

// A failing row names itself in the failure's text (GetParam() = ...), not as the bytes of its
// enumerations.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << rowText(row);
}

std::vector<Row> allRows()
{
    std::vector<Row> rows;
    for (Road road : {Road::CloseButton, Road::CloseFile, Road::CloseAllFiles, Road::DataExplorer, Road::Exit})
        for (Kind kind : {Kind::Cube, Kind::Image, Kind::Graph})
            for (Fault fault : {Fault::None, Fault::NoFolder, Fault::FileTooLarge})
                rows.push_back({road, kind, fault});
    return rows;
}

TEST_P(CloseWithSaveTest, TheWindowKeepsItsDataUntilTheSaveSucceeded)
{
    const Row row = GetParam();
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    // A regular file where the save's folder should be takes no file.
    QFile notAFolder(folder.filePath("not-a-folder"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    const QString savedFolder = folder.filePath("saved");
    ASSERT_TRUE(QDir().mkpath(savedFolder));
    const QString path = row.fault == Fault::NoFolder ? notAFolder.fileName() + "/sample.h5"
                                                      : savedFolder + "/sample.h5";
    if (row.fault == Fault::FileTooLarge) {
        QFile previous(path);
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write(kPreviousFile);
    }
    const int id = openModified(row.kind, path);
    ASSERT_GT(id, 0);
    ASSERT_NE(manager->mdiChildById(id)->dataFileState(), 0);

    click = "Save";
    boxTexts.clear();
    questions.clear();
    {
        std::unique_ptr<testsupport::FileSizeLimit> limit;
        if (row.fault == Fault::FileTooLarge) {
            limit = std::make_unique<testsupport::FileSizeLimit>(kFileSizeLimit);
            ASSERT_TRUE(limit->isSet());
        }
        closeBy(row.road, id);
        // The save has ended when it no longer runs and no close waits for it any more. The
        // slowest row takes a fraction of a second: a save whose end was lost fails its row
        // within the prompt bound, not every row at the generous one.
        KuiProcessorWorker* saves = app->processorWorker();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return saves->runningSaves() == 0 && !manager->isClosingAfterSave(id); },
            testsupport::kPromptWaitMs))
            << "the save's end: still " << saves->runningSaves() << " save(s) running, and the close "
            << (manager->isClosingAfterSave(id) ? "still waits" : "no longer waits") << " for it, after "
            << testsupport::kPromptWaitMs / 1000 << " s";
        QCoreApplication::processEvents();
    }
    const QString asked = shown();
    ASSERT_FALSE(boxTexts.isEmpty());
    EXPECT_TRUE(boxTexts.first().startsWith("Do you want to save")) << asked.toStdString();

    if (row.fault == Fault::None) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return manager->mdiChildById(id) == nullptr; },
                                           testsupport::kPromptWaitMs));
        EXPECT_GT(QFileInfo(path).size(), qint64(kFileSizeLimit));
        EXPECT_EQ(asked, boxTexts.first());
        // Leaving the program goes on once the save has succeeded.
        if (row.road == Road::Exit)
            EXPECT_TRUE(testsupport::waitUntil([&] { return !app->isVisible(); }, testsupport::kPromptWaitMs));
        else
            EXPECT_TRUE(app->isVisible());
        return;
    }

    // The box said why; the window, its data and its unsaved mark are all there, and so is
    // the program.
    EXPECT_TRUE(asked.contains("Failure with the Save")) << asked.toStdString();
    EXPECT_TRUE(asked.contains(row.fault == Fault::NoFolder ? "Not a directory" : "File too large"))
        << asked.toStdString();
    ASSERT_NE(manager->mdiChildById(id), nullptr);
    EXPECT_TRUE(holdsItsData(id));
    EXPECT_NE(manager->mdiChildById(id)->dataFileState(), 0);
    EXPECT_TRUE(manager->mdiChildById(id)->isWindowModified());
    EXPECT_TRUE(app->isVisible());
    // Nothing half-written took the place of the previous file, and no temporary file stayed.
    if (row.fault == Fault::FileTooLarge) {
        EXPECT_EQ(testsupport::readFile(path), kPreviousFile);
        EXPECT_EQ(QDir(savedFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList {"sample.h5"});
    }
    const QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    EXPECT_TRUE(log.contains("did not succeed: the window stays open with its data.")) << log.toStdString();

    // The next close asks about the data again; cancelled, everything stays.
    boxTexts.clear();
    click = "Cancel";
    closeBy(row.road, id);
    QCoreApplication::processEvents();
    ASSERT_EQ(boxTexts.size(), 1);
    EXPECT_TRUE(boxTexts.first().startsWith("Do you want to save")) << boxTexts.first().toStdString();
    EXPECT_TRUE(holdsItsData(id));
    EXPECT_TRUE(app->isVisible());
}

// Leaving the program after its save failed, the program told to end (SIGTERM): the closing
// rescue writes the data that window still holds into the data folder.
TEST_F(DataWindowTest, TheRescueWritesWhatAFailedSaveLeftInItsWindow)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", data.path().toLocal8Bit());
    const QString rescueFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    QFile notAFolder(folder.filePath("not-a-folder"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    KcCubePtr edited = cube(8, 8, 3, "scan", KcCube::FileModified);
    edited->setFilePath(notAFolder.fileName() + "/scan.h5");
    const int id = manager->newCubeWindow(edited);
    click = "Save";
    action("Exit")->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !manager->isClosingAfterSave(id); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(app->isVisible());
    ASSERT_NE(manager->mdiChildById(id), nullptr);

    QSignalSpy closed(app, &KuiCorvaneApp::sigClosedWithoutQuestions);
    app->slotCloseWithoutQuestions(SIGTERM);
    ASSERT_TRUE(testsupport::waitUntil([&] { return closed.count() == 1; }));
    EXPECT_EQ(app->exitCode(), 0);
    const QStringList files = QDir(rescueFolder).entryList({"scan-*.h5"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    KcCubeT<quint16> rescued;
    KcProcCubeFileHandler reader;
    ASSERT_EQ(reader.importCube(QDir(rescueFolder).filePath(files.first()), &rescued), 0);
    EXPECT_EQ(rescued.getImageCount(), 3);
    double value = -1;
    EXPECT_EQ(rescued.getPixel(2, 7, 5, value), 0);
    EXPECT_EQ(value, 2 * 100 + 7 + 5);
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, CloseWithSaveTest, ::testing::ValuesIn(allRows()), rowName);

} // namespace closewithsave
