// Failures that the user is told about name their cause on screen, not only in the log: a
// system that cannot be connected, a description that cannot be read, a sequence that cannot
// be opened (told once), a processing that lacks its inputs, a kept cube that cannot be saved.

#include "MainWindowFixture.h"

#include "TestSupport.h"
#include "components/processor/SpectraTestSupport.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KcSerialPort.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/system/KuiSystemMgr.h"

#include <QComboBox>
#include <QFile>


namespace {

class FailureCausesTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        answer = [](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            chooseSystem(request, QString(), reply); // the first system offered
            return reply;
        };
    }

    void TearDown() override
    {
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
    }

    QString writeFile(const QString& name, const QByteArray& content)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return file.fileName();
    }

    // The message boxes asked, "title | text", with their kind.
    QStringList boxes(KuiDialogs::Kind kind = KuiDialogs::Kind::Warning) const
    {
        QStringList out;
        for (const KuiDialogs::Request& request : questions) {
            if (request.kind == kind)
                out << request.title + " | " + request.text;
        }
        return out;
    }

    // The description of the shipped camera system with another camera kind.
    static QByteArray cameraSystem(const QByteArray& kind)
    {
        QFile file(QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml");
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll()
            .replace("Kind=\"VirtualCam\"", "Kind=\"" + kind + "\"")
            .replace("<Mfg>VirtualCam</Mfg>", "<Mfg>" + kind + "</Mfg>");
    }
};

} // namespace

// A system that cannot be connected: the box keeps the connection's own message and names
// what the devices met first (the plug-in file looked for, the serial ports searched), once
// only where the message names it already; a description that cannot be read names the
// reader's line and column.
TEST_F(FailureCausesTest, ConnectionFailuresNameTheirCause)
{
    QFile spectrometer(QString(CORVANE_DEVICES_DIR) + "/SimulatedSpectrometer.xml");
    ASSERT_TRUE(spectrometer.open(QIODevice::ReadOnly));
    const QByteArray serialSpectrograph = spectrometer.readAll().replace(
        "Id=\"SimulatedSpectrograph\" Kind=\"Virtual\"", "Id=\"SimulatedSpectrograph\" Kind=\"SP2300i\"");
    const QByteArray camera = cameraSystem("VirtualCam");
    const QString ports = folder.path(); // no COM link: no serial port listed
    KcSerialPort::setPortFolder(ports.toStdString());
    const QString plugins = QString(CORVANE_CAMERA_PLUGIN_DIR);
    const struct {
        const char* name;
        QByteArray description;
        QString title;
        QString text;
    } cases[] = {
        {"camera plug-in missing", cameraSystem("PCO"), "System Creation Failure",
         "System SimulatedCamera is not currently available.\nCannot load library " + plugins
             + "/corvane-camera-pco.so: no plug-in file"},
        {"serial device on no port", serialSpectrograph, "System Creation Failure",
         "Unable to init spectrograph SimulatedSpectrograph.\nCause: Spectrograph not found: no serial port is "
         "listed in " + ports + " (COM1 to COM254)\nSystem SimulatedSpectrometer is connected without its component "
         "SimulatedSpectrograph."},
        {"description cut short", camera.left(camera.indexOf("<Context>") + 12), "No System Available",
         "There is currently no system available!\nCause: Failure to load data: Premature end of document.(L:10 "
         "C:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(QString::fromLatin1(c.name).replace(' ', '_') + ".xml", c.description);
        openWindow({"--conffile=" + path});
        questions.clear();
        action("Connect...")->trigger();
        const QStringList shown = boxes();
        ASSERT_EQ(shown.size(), 1) << shown.join("\n").toStdString();
        EXPECT_EQ(shown.first().toStdString(), (c.title + " | " + c.text).toStdString());
        // A system built in part (the spectrometer without its spectrograph) stays connected.
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        closeWindow();
    }
    KcSerialPort::setPortFolder("/dev/corvane");
}

// A sequence opened with File > Open File that cannot be read: one box, the Sequencer's, with
// the reader's reason (a line and column, or the node type it does not know).
TEST_F(FailureCausesTest, BrokenSequenceIsReportedOnceWithItsReason)
{
    QFile fixture(QStringLiteral(CORVANE_TEST_DATA_DIR "/sequencer/handwritten.seq"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray handwritten = fixture.readAll();
    ASSERT_TRUE(handwritten.contains("<Type>Delay</Type>"));
    const struct {
        const char* name;
        QByteArray content;
        QString cause;
    } cases[] = {
        {"cut.seq", "<Sequence><Version>1</Version><Variables>",
         "Failure to load data: Premature end of document.(L:1 C:41"},
        {"misspelt.seq", QByteArray(handwritten).replace("<Type>Delay</Type>", "<Type>Dealy</Type>"),
         "Invalid node type string: Dealy"},
    };
    openWindow();
    KuiSequencerDock* dock = KuiCorvaneApp::instance()->sequencerDock();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(c.name, c.content);
        const int tabs = dock->tabCount();
        questions.clear();
        KuiCorvaneApp::instance()->processorWorker()->slotOpenFiles({path});
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(questions.first().kind, KuiDialogs::Kind::Warning);
        EXPECT_EQ((questions.first().title + " | " + questions.first().text).toStdString(),
                  ("Importation failure | " + path + " is not a valid file and cannot be imported!\nCause: "
                   + c.cause)
                      .toStdString());
        EXPECT_EQ(dock->tabCount(), tabs);
    }
}

// A processing that fails for want of what it needs says why below its box's first sentence:
// Normalization with no image window to take a dark from, Registration from the cube's
// parameters on a cube that lacks them (the key named as the log names it).
TEST_F(FailureCausesTest, ProcessingsNameWhatTheyLack)
{
    openWindow();
    KuiDataMgr* manager = KuiCorvaneApp::instance()->dataMgr();
    // Two planes of grating G1, without the registration polynomials of that grating.
    const int source = manager->newCubeWindow(spectratest::makeCube<quint16>(
        4, 3, 2, [](int p, int x, int y) { return 100 * p + x + y; },
        [](int p) { return QMap<QString, QVariant>{{"GratingID", "G1"}, {"Wavelength", 500.0 + 10 * p}}; }));
    ASSERT_GT(source, 0);
    answer = [](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply; // the parameter dialogs and choices as they open
        reply.dialogResult = QDialog::Accepted;
        reply.item = request.items.value(request.current);
        return reply;
    };
    const struct {
        const char* command;
        QString box;
    } cases[] = {
        {"Normalization", "Processing | Failure with the Normalization process!\nCause: no dark of the data was "
                          "chosen: no image window is open."},
        {"From Cube Parameters", "Processing | Failure with the Registration process!\nCause: Info key: "
                                 "Grating/G1/Registration/Translation_X not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        questions.clear();
        manager->setCurrentMdi(source);
        QAction* command = action(c.command);
        ASSERT_TRUE(command);
        command->trigger();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return !boxes().isEmpty() && !manager->mdiChildById(source)->isDataLocked(); }));
        EXPECT_EQ(boxes().join('\n').toStdString(), c.box.toStdString());
        EXPECT_EQ(manager->mdiIds(), QList<int>{source});
    }
}

// A cube kept without a window is written by a task of the pool. What that writing logs as a
// failure reaches the box of the save, and the pool's thread keeps no sink once the writing is
// over, however it ended: a sink left there would take that thread's later failures, another
// task's, for a save that is over.
TEST_F(FailureCausesTest, AKeptCubesFailedSaveNamesItsCauseAndLeavesNoSinkOnThePool)
{
    openWindow();
    KuiDataMgr* manager = KuiCorvaneApp::instance()->dataMgr();
    const QString target = folder.filePath("missing/kept.h5"); // in a folder that does not exist
    answer = [target](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (request.kind == KuiDialogs::Kind::SaveFile)
            reply.files = QStringList{target};
        else
            reply.button = QMessageBox::Ignore; // the box that names the kept cube
        return reply;
    };
    {
        const KuiDataMgr::RefusedCubeWindows noWindow([](const KcCube&) { return true; });
        KcCubePtr made = spectratest::makeCube<quint16>(4, 3, 2, [](int p, int x, int) { return p + x; });
        made->setName("kept");
        made->setFileState(2);
        manager->slotNewCube(made);
    }
    ASSERT_EQ(manager->keptCubes().size(), 1);
    const KcCubeCPtr kept = manager->keptCubes().first();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !questions.isEmpty(); })); // its box, named
    const QString written = "Cannot save " + target + ": no temporary file in its folder: No such file or directory.";
    const QString notSaved = "Save Cube File | The cube 'kept' could not be saved to " + target
                             + ". It stays kept, not saved.";
    const struct {
        const char* what;
        bool lineFindsNoMemory; // the writing's failure line throws std::bad_alloc
        QString box;
    } cases[] = {
        {"the writing ends with its failure", false, notSaved + "\nCause: " + written},
        {"its failure line finds no memory", true, notSaved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        questions.clear();
        const testsupport::RecordingSink caller(c.lineFindsNoMemory);
        EXPECT_FALSE(manager->saveKeptCube(kept));
        EXPECT_EQ(boxes().join('\n').toStdString(), c.box.toStdString());
        EXPECT_EQ(caller.heard().value(0).toStdString(), written.toStdString());
        EXPECT_EQ(caller.holders(), 1) << "a thread kept the sink after the save";
        EXPECT_EQ(manager->keptCubes(), QList<KcCubeCPtr>{kept});
    }
    manager->dropKeptCube(kept);
}
