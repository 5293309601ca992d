// Connections that fail, in whole or in part, through the main window's "Connect..." as a
// lab user meets them: the warning names what went wrong (a serial device not found and
// why, a description that lists a component inside itself or nests too deep), and a system
// connected without a component it describes says so on screen and in the log, once.

#include "MainWindowFixture.h"

#include "TestSupport.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KcSerialPort.h"
#include "gui/system/KuiSystem.h"
#include "gui/system/KuiSystemMgr.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <vector>

namespace {

class ConnectCausesTest : public MainWindowTest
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
        disconnectAll();
        KcSerialPort::setPortFolder("/dev/corvane");
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
    }

    static void disconnectAll()
    {
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
    }

    QString writeDescription(const QString& name, const QByteArray& content)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return file.fileName();
    }

    // Connects the one system of the file as the user does; the warnings shown, "title | text".
    QStringList connectFrom(const QString& path)
    {
        openWindow({"--conffile=" + path});
        questions.clear();
        action("Connect...")->trigger();
        QStringList shown;
        for (const KuiDialogs::Request& request : questions) {
            if (request.kind == KuiDialogs::Kind::Warning)
                shown << request.title + " | " + request.text;
        }
        return shown;
    }

    // The lines of the log file that hold the text.
    QStringList logLinesWith(const QString& text) const
    {
        QFile file(logPath());
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        QTextStream stream(&file);
        while (!stream.atEnd()) {
            const QString line = stream.readLine();
            if (line.contains(text))
                lines << line;
        }
        return lines;
    }

    static QByteArray shipped(const QString& name)
    {
        QFile file(QString(CORVANE_DEVICES_DIR) + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // The element of the description that begins with start, with the components it holds;
    // empty when there is none or it is not closed.
    static QByteArray elementOf(const QByteArray& description, const QByteArray& start)
    {
        const int from = description.indexOf(start);
        EXPECT_GE(from, 0) << start.toStdString();
        if (from < 0)
            return QByteArray();
        const QByteArray open = "<Component";
        const QByteArray end = "</Component>";
        int depth = 0;
        for (int at = from;;) {
            const int nextOpen = description.indexOf(open, at);
            const int nextEnd = description.indexOf(end, at);
            if (nextOpen >= 0 && (nextEnd < 0 || nextOpen < nextEnd)) {
                const int close = description.indexOf('>', nextOpen);
                if (close < 0)
                    break;
                const bool empty = description.at(close - 1) == '/';
                if (empty && depth == 0)
                    return description.mid(from, close + 1 - from);
                depth += empty ? 0 : 1;
                at = close + 1;
            } else if (nextEnd >= 0) {
                if (--depth == 0)
                    return description.mid(from, nextEnd + end.size() - from);
                at = nextEnd + end.size();
            } else {
                break;
            }
        }
        ADD_FAILURE() << "no whole element " << start.toStdString();
        return QByteArray();
    }

    // The description with its top component made the one part of a system "H" (a system
    // holds no comment, so the system begins after the file's).
    static QByteArray inSystemH(const QByteArray& description, const QByteArray& top)
    {
        EXPECT_TRUE(description.contains(top)) << top.toStdString();
        return QByteArray(description)
            .replace(top, "<System Type=\"System\" Id=\"H\">" + top)
            .replace("</Description>", "</System></Description>");
    }

    // A simulated camera's element made one whose plug-in is not there, and what loading it logs.
    static QByteArray withoutPlugin(const QByteArray& camera)
    {
        return QByteArray(camera)
            .replace("Kind=\"VirtualCam\"", "Kind=\"PCO\"")
            .replace("<Mfg>VirtualCam</Mfg>", "<Mfg>PCO</Mfg>");
    }
    static QString noPluginFile()
    {
        return "Cannot load library " + QString(CORVANE_CAMERA_PLUGIN_DIR) + "/corvane-camera-pco.so: no plug-in file";
    }

    // Connects the system of the file, which is refused whole: the warning's second line is
    // shown, or "Cause: " and the cause when shown is empty; the log gives the cause logged
    // times.
    void expectRefusedFor(const QString& path, const QString& system, const QString& cause, const QString& shown,
                          int logged)
    {
        const int earlier = logLinesWith(cause).size();
        EXPECT_EQ(connectFrom(path).join("\n").toStdString(),
                  ("System Creation Failure | System " + system + " is not currently available.\n"
                   + (shown.isEmpty() ? "Cause: " + cause : shown))
                      .toStdString());
        EXPECT_TRUE(KuiSystemMgr::instance()->systemIds().isEmpty());
        EXPECT_EQ(logLinesWith(cause).mid(earlier).size(), logged);
        disconnectAll();
        closeWindow();
    }

    // A description whose one system is refused whole, and what the refusal must give.
    struct Refusal
    {
        const char* what;
        QByteArray description;
        QString system;
        QString cause; // logged once
        QString shown; // after the first line of the warning; empty: "Cause: " and the cause
        QString reason = QString(); // when not empty: what a composite lacks, logged once beside the cause
    };
    // Writes each description (named after prefix) and connects it, as expectRefusedFor.
    void expectRefusals(const QString& prefix, const std::vector<Refusal>& refusals)
    {
        int index = 0;
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.what);
            const QString path = writeDescription(prefix + QString::number(index++) + ".xml", r.description);
            const int earlier = r.reason.isEmpty() ? 0 : logLinesWith(r.reason).size();
            expectRefusedFor(path, r.system, r.cause, r.shown, 1);
            if (!r.reason.isEmpty()) {
                EXPECT_EQ(logLinesWith(r.reason).mid(earlier).size(), 1) << r.reason.toStdString();
            }
        }
    }
};

} // namespace

// The simulated imager with a serial static filter wheel on a machine where no port is listed
// (no port folder, or one whose entries are not serial ports): the warning's cause names the
// folder, the ports tried and why each failed, not the loader's summary again; the system is
// connected without its wheel, and the warning and the log say so once, naming it.
TEST_F(ConnectCausesTest, SerialWheelNotFoundNamesThePortsAndTheSystemSaysItIsWithout)
{
    const QByteArray description =
        shipped("SimulatedImager.xml")
            .replace("Id=\"FilterWheel\" Kind=\"Virtual\"", "Id=\"FilterWheel\" Kind=\"Serial\"");
    ASSERT_TRUE(description.contains("Kind=\"Serial\""));
    const QString path = writeDescription("SerialWheel.xml", description);
    const QString missing = folder.filePath("no-port-folder");
    const QString listed = folder.filePath("ports");
    ASSERT_TRUE(QDir().mkpath(listed));
    QFile notAPort(listed + "/COM4");
    ASSERT_TRUE(notAPort.open(QIODevice::WriteOnly));
    notAPort.close();
    const struct {
        const char* what;
        QString ports;
        QString cause;
    } cases[] = {
        {"no port folder", missing, "no serial port is listed in " + missing + " (COM1 to COM254)"},
        {"a port that is no serial port", listed, "COM4 (" + listed + "/COM4): not a serial port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KcSerialPort::setPortFolder(c.ports.toStdString());
        const int earlier = logLinesWith("is connected without").size();
        const QStringList shown = connectFrom(path);
        EXPECT_EQ(shown.join("\n").toStdString(),
                  ("System Creation Failure | Cannot instantiate component FilterWheel\nCause: Static filter wheel "
                   "not found: "
                   + c.cause + "\nSystem SimulatedImager is connected without its component FilterWheel.")
                      .toStdString());
        const QList<KcComponentId> connected = KuiSystemMgr::instance()->systemIds();
        ASSERT_EQ(connected.size(), 1);
        EXPECT_EQ(connected.first().componentName(), "SimulatedImager");
        const QStringList without = logLinesWith("is connected without").mid(earlier);
        ASSERT_EQ(without.size(), 1) << without.join("\n").toStdString();
        EXPECT_TRUE(without.first().contains("System SimulatedImager is connected without its component FilterWheel."))
            << without.first().toStdString();
        disconnectAll();
        closeWindow();
    }
}

// What the log says of a connected system: the components it goes without (a part of a
// composite as well as a part of a system), once; nothing when every component was built.
TEST_F(ConnectCausesTest, ASystemConnectedInPartNamesWhatItLacksOnce)
{
    KcSerialPort::setPortFolder(folder.filePath("no-port-folder").toStdString());
    const struct {
        const char* file;
        QByteArray from;
        QByteArray to;
        QString logged; // empty: no such line
    } cases[] = {
        {"SimulatedSpectrometer.xml", "Id=\"SimulatedSpectrograph\" Kind=\"Virtual\"",
         "Id=\"SimulatedSpectrograph\" Kind=\"SP2300i\"",
         "System SimulatedSpectrometer is connected without its component SimulatedSpectrograph."},
        {"SimulatedImager.xml", "Id=\"FilterWheel\" Kind=\"Virtual\"", "Id=\"FilterWheel\" Kind=\"Virtual\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray description = shipped(c.file);
        ASSERT_TRUE(description.contains(c.from));
        const int earlier = logLinesWith("is connected").size();
        connectFrom(writeDescription(c.file, QByteArray(description).replace(c.from, c.to)));
        EXPECT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        const QStringList lines = logLinesWith("is connected").mid(earlier);
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join("\n").toStdString();
        } else {
            ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
            EXPECT_TRUE(lines.first().contains(c.logged)) << lines.first().toStdString();
        }
        disconnectAll();
        closeWindow();
    }
}

// Descriptions whose system cannot be built for the way its components are nested: the
// warning's cause names the component listed inside itself (with the chain that leads back to
// it), the depth, or the empty system. Before, only "System H is not currently available."
// was shown. A chain as deep as a description may nest is built.
TEST_F(ConnectCausesTest, NestingFailuresNameTheLoopOrTheDepth)
{
    const QByteArray stage = "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Virtual\"/>";
    // H holding S1, holding S2 ... holding Sdepth, holding the stage.
    const auto chain = [&stage](int depth) {
        QByteArray inner = stage;
        for (int i = depth; i >= 1; --i)
            inner = "<Component Type=\"System\" Id=\"S" + QByteArray::number(i) + "\">" + inner + "</Component>";
        return inner;
    };
    const QString unavailable = "System Creation Failure | System H is not currently available.\nCause: ";
    const struct {
        const char* what;
        QByteArray parts;
        QString shown; // empty: connected without a warning
        bool connected;
    } cases[] = {
        {"listed inside itself", "<Component Type=\"System\" Id=\"H\"/>",
         unavailable + "Component H is listed inside itself (H > H)", false},
        {"listed inside a part of itself",
         "<Component Type=\"System\" Id=\"A\"><Component Type=\"System\" Id=\"H\">" + stage
             + "</Component></Component>",
         unavailable + "Component H is listed inside itself (H > A > H)", false},
        {"beside a part that builds", "<Component Type=\"System\" Id=\"H\"/>" + stage,
         "System Creation Failure | Cannot instantiate component H\nCause: Component H is listed inside itself (H > "
         "H)\nSystem H is connected, but not every component was fully initialised.",
         true},
        {"60 levels deep", chain(59),
         unavailable + "Component S32 is nested 33 levels deep in H, more than the 32 a description may nest", false},
        {"one level too deep", chain(31),
         unavailable + "Component Z is nested 33 levels deep in H, more than the 32 a description may nest", false},
        {"as deep as allowed", chain(30), "", true},
        {"no component", "", unavailable + "System H lists no component", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeDescription(QString("nesting%1.xml").arg(index++),
                                              "<Description><System Type=\"System\" Id=\"H\">" + c.parts
                                                  + "</System></Description>");
        EXPECT_EQ(connectFrom(path).join("\n").toStdString(), c.shown.toStdString());
        EXPECT_EQ(KuiSystemMgr::instance()->systemIds().size(), c.connected ? 1 : 0);
        disconnectAll();
        closeWindow();
    }
}

// An imager without the parts it needs: the warning's cause and the log give the loader's own
// reason, where before only "System H is not currently available." was shown and nothing was
// logged. An imager listed alone inside it is too few parts as well; two parts that build but
// are neither a filter nor a camera say that these two are what it lacks. A camera and another
// imager whose camera is that camera described again under another name (which gets no
// explorer row of its own, "Proxy ImagerCamera not found") lack a filter: the loader's reason
// is the cause, not the row. A camera whose device fails stays the cause.
TEST_F(ConnectCausesTest, AnImagerLackingItsPartsNamesWhatItNeeds)
{
    const QString tooFew = "Cannot create system: need at least 2 components, a filter and a camera, for an imager";
    const QString noRoles = "Cannot create system: need at least a filter and a camera for an imager";
    const QByteArray stage = "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Virtual\"/>";
    const QByteArray stage2 = "<Component Type=\"Z-Stage\" Id=\"Z2\" Kind=\"Virtual\"/>";
    const QByteArray camera =
        elementOf(shipped("SimulatedImager.xml"), "<Component Type=\"Camera\" Id=\"ImagerCamera\"");
    ASSERT_FALSE(camera.isEmpty());
    const QByteArray sameCameraAgain = QByteArray(camera).replace("Id=\"ImagerCamera\"", "Id=\"Camera\"");
    const struct {
        const char* what;
        QByteArray parts;
        QString cause;
        int logged; // lines of the log that give the cause
        QString shown; // after the first line of the warning; empty: "Cause: " and the cause
    } cases[] = {
        {"no parts", "", tooFew, 1, ""},
        {"only a Z stage", stage, tooFew, 1, ""},
        {"another imager inside", "<Component Type=\"Imager\" Id=\"Inner\">" + stage + "</Component>", tooFew, 1, ""},
        {"two stages, neither a filter nor a camera", stage + stage2, noRoles, 1, ""},
        {"a camera and another imager holding that camera again",
         sameCameraAgain + "<Component Type=\"Imager\" Id=\"Inner\">" + camera + stage + "</Component>", noRoles, 2,
         ""},
        // The plug-in's refusal is the warning's own line (the connection adds it).
        {"a camera whose plug-in is missing", withoutPlugin(camera) + stage, noPluginFile(), 1, noPluginFile()},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeDescription(QString("imager%1.xml").arg(index++),
                                              "<Description><System Type=\"System\" Id=\"H\"><Component "
                                              "Type=\"Imager\" Id=\"I\">"
                                                  + c.parts + "</Component></System></Description>");
        expectRefusedFor(path, "H", c.cause, c.shown, c.logged);
    }
}

// The shipped microscope camera with a part of its camera axis taken out: the warning's cause
// and the log give what the axis needs, where before only "System SimulatedMicroscopeCamera is
// not currently available." was shown and nothing was logged. A camera whose device fails
// stays the cause.
TEST_F(ConnectCausesTest, ACameraAxisLackingItsPartsNamesWhatItNeeds)
{
    const QString needs = "Cannot create system: need at least an objective and a camera for a camera axis component";
    const QByteArray description = shipped("SimulatedMicroscopeCamera.xml");
    const QByteArray objectives = elementOf(description, "<Component Type=\"ObjectiveSelector\"");
    const QByteArray camera = elementOf(description, "<Component Type=\"Camera\" Id=\"MicroscopeCamera\"");
    ASSERT_FALSE(objectives.isEmpty() || camera.isEmpty());
    const QString system = "SimulatedMicroscopeCamera";
    expectRefusals(
        "axis",
        {
            {"no objective selector", QByteArray(description).replace(objectives, ""), system, needs, ""},
            {"no camera", QByteArray(description).replace(camera, ""), system, needs, ""},
            // The plug-in's refusal is the warning's own line (the connection adds it).
            {"a camera whose plug-in is missing", QByteArray(description).replace(camera, withoutPlugin(camera)),
             system, noPluginFile(), noPluginFile()},
        });
}

// The other composites of the shipped systems with a part they need taken out or changed: the
// microscope (the camera axis's objectives with no Z stage), the Raman filter (a Z stage where
// its tunable filter was, or no filter at all), a microscope filter (the Raman filter's parts,
// with no microscope), a spectrometer and an XY spectrometer within a system, the XY
// spectrometer's galvanometer, the static filter imager's combo filter and the filter with
// power meter. The warning's cause and one line of the log give what the composite needs,
// where before only "System ... is not currently available." was shown (or, inside an imager,
// that the imager lacks a filter) and the composite's reason was not logged. A part that fails
// on its device stays the cause; what that leaves its composite without is logged as well, as
// is what a composite inside another lacks beside the inner one's cause.
TEST_F(ConnectCausesTest, ACompositeLackingItsPartsNamesWhatItNeeds)
{
    const QByteArray stage = "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Virtual\"/>";
    const QByteArray axis = shipped("SimulatedMicroscopeCamera.xml");
    const QByteArray axisCamera = elementOf(axis, "<Component Type=\"Camera\" Id=\"MicroscopeCamera\"");
    const QByteArray raman = shipped("SimulatedRamanSystem.xml");
    const QByteArray ramanFilter = elementOf(raman, "<Component Type=\"Filter\" Id=\"RamanTunableFilter\"");
    // The shipped spectrometer and XY spectrometer are systems of their own: here each is a
    // part of one.
    const QByteArray spectrometer =
        inSystemH(shipped("SimulatedSpectrometer.xml"), "<Component Type=\"Spectrometer\"");
    const QByteArray spectrograph =
        elementOf(spectrometer, "<Component Type=\"Spectrograph\" Id=\"SimulatedSpectrograph\"");
    const QByteArray spectrometerCamera =
        elementOf(spectrometer, "<Component Type=\"Camera\" Id=\"SpectrometerCamera\"");
    const QByteArray xy = inSystemH(shipped("SimulatedXYSpectrometer.xml"), "<Component Type=\"XY-Spectrometer\"");
    const QByteArray xySpectrometer = elementOf(xy, "<Component Type=\"Spectrometer\" Id=\"XYSpectrometer\"");
    const QByteArray xyGalvanometer = elementOf(xy, "<Component Type=\"XY-Galvanometer\" Id=\"XYGalvanometer\"");
    const QByteArray xyObjectives = elementOf(xy, "<Component Type=\"ObjectiveSelector\" Id=\"XYObjectives\"");
    const QByteArray combo = shipped("SimulatedStaticFilterImager.xml");
    const QByteArray comboWheel = elementOf(combo, "<Component Type=\"Static Filter Wheel\" Id=\"ComboWheel\"");
    const QByteArray pair = shipped("SimulatedFilterPowerMeter.xml");
    const QByteArray pairMeter = elementOf(pair, "<Component Type=\"Power Meter\" Id=\"PowerMeter\"");
    ASSERT_FALSE(axisCamera.isEmpty() || ramanFilter.isEmpty() || spectrograph.isEmpty()
                 || spectrometerCamera.isEmpty() || xySpectrometer.isEmpty() || xyGalvanometer.isEmpty()
                 || xyObjectives.isEmpty() || comboWheel.isEmpty() || pairMeter.isEmpty());
    ASSERT_TRUE(xyGalvanometer.contains(xyObjectives));
    const QString spectrometerNeeds =
        "Cannot create system: need at least a spectrograph and a camera for an spectrometer";
    const QString xyNeeds =
        "Cannot create system: need at least a spectrometer and a XY-Galvanometer for an XY-Spectrometer";
    const QString comboNeeds = "Cannot create system: need a component 'filter wheel' for an combo filter";
    const QString pairNeeds = "Cannot create system: need a filter and a power meter";
    expectRefusals("composite", {
        {"a microscope of objectives only",
         QByteArray(axis).replace(axisCamera, "").replace("Type=\"Camera Axis\"", "Type=\"Microscope\""),
         "SimulatedMicroscopeCamera", "Cannot create system: need at least an abjective and a Z-Stage for an microscope",
         ""},
        {"a Raman filter with a Z stage for its filter", QByteArray(raman).replace(ramanFilter, stage),
         "SimulatedRamanSystem",
         "Cannot create system: need at least a filter and an Illumination array for a Raman filter", ""},
        {"a Raman filter of its illumination selector only", QByteArray(raman).replace(ramanFilter, ""),
         "SimulatedRamanSystem", "Cannot create system: need a component shutter and a filter for an raman filter",
         ""},
        {"a microscope filter of a filter and an illumination selector",
         QByteArray(raman).replace("Type=\"Raman Filter\"", "Type=\"Microscope Filter\""), "SimulatedRamanSystem",
         "Cannot create system: need at least a filter and an microscope for a microscope filter", ""},
        {"a spectrometer without its camera", QByteArray(spectrometer).replace(spectrometerCamera, ""), "H",
         spectrometerNeeds, ""},
        {"a spectrometer without its spectrograph", QByteArray(spectrometer).replace(spectrograph, ""), "H",
         spectrometerNeeds, ""},
        // The plug-in's refusal is the warning's own line (the connection adds it).
        {"a spectrometer whose camera's plug-in is missing",
         QByteArray(spectrometer).replace(spectrometerCamera, withoutPlugin(spectrometerCamera)), "H",
         noPluginFile(), noPluginFile()},
        {"an XY spectrometer without its galvanometer", QByteArray(xy).replace(xyGalvanometer, ""), "H", xyNeeds, ""},
        {"an XY spectrometer without its spectrometer", QByteArray(xy).replace(xySpectrometer, ""), "H", xyNeeds, ""},
        // The galvanometer's reason is the cause; the XY spectrometer's own is logged after it.
        {"a galvanometer without its objectives", QByteArray(xy).replace(xyObjectives, ""), "H",
         "Cannot create system: need at least an objective for an Galvanometer-XY", "", xyNeeds},
        {"a galvanometer whose controller is of no known kind",
         QByteArray(xy).replace(xyGalvanometer, QByteArray(xyGalvanometer)
                                                    .replace("Id=\"XYGalvanometer\" Kind=\"Virtual\"",
                                                             "Id=\"XYGalvanometer\" Kind=\"Unknown\"")),
         "H", "Unable to create galvanometer XYGalvanometer.", "",
         "Cannot create system: need at least a Galvanometer for an Galvanometer-XY"},
        // The combo filter's reason is the cause; the imager's is logged after it.
        {"a combo filter without its wheel", QByteArray(combo).replace(comboWheel, ""), "SimulatedStaticFilterImager",
         comboNeeds, "", "Cannot create system: need at least a filter and a camera for an imager"},
        {"a combo filter with a Z stage for its wheel", QByteArray(combo).replace(comboWheel, stage),
         "SimulatedStaticFilterImager", comboNeeds, ""},
        {"a filter with power meter without its power meter", QByteArray(pair).replace(pairMeter, ""),
         "SimulatedFilterPowerMeter", pairNeeds, ""},
        {"a filter with power meter with a Z stage for its power meter", QByteArray(pair).replace(pairMeter, stage),
         "SimulatedFilterPowerMeter", pairNeeds, ""},
        {"a filter with power meter whose power meter is of no known kind",
         QByteArray(pair).replace(pairMeter, QByteArray(pairMeter).replace("Kind=\"Virtual\"", "Kind=\"Unknown\"")),
         "SimulatedFilterPowerMeter", "Power meter PowerMeter creation failed.", "", pairNeeds},
    });
}

// The child's part: the system refuses every thread of Qt's pool (its memory or threads run
// out). Connect still builds the shipped imager, its stage, wheel and camera initialised in the
// window's thread instead; and a motorised stage on no port, opened in that thread too, is
// still missing for the same cause.
TEST_F(ConnectCausesTest, DISABLED_ChildConnectsWhileThePoolIsRefusedEveryThread)
{
    testsupport::refuseGlobalPoolThreads();
    EXPECT_EQ(connectFrom(QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml").join("\n").toStdString(), "");
    const QList<KcComponentId> connected = KuiSystemMgr::instance()->systemIds();
    ASSERT_EQ(connected.size(), 1);
    const QSharedPointer<KuiSystem> imager = KuiSystemMgr::instance()->system(connected.first());
    ASSERT_TRUE(imager);
    EXPECT_TRUE(imager->zStage());
    EXPECT_TRUE(imager->staticFilterWheel());
    EXPECT_EQ(imager->cameras().size(), 1);
    disconnectAll();
    closeWindow();

    KcSerialPort::setPortFolder(folder.filePath("no-port-folder").toStdString());
    const QString path = writeDescription("stages.xml", "<Description><System Type=\"System\" Id=\"H\">"
                                                        "<Component Type=\"XY-Stage\" Id=\"S\" Kind=\"MS2000\"/>"
                                                        "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Virtual\"/>"
                                                        "</System></Description>");
    EXPECT_EQ(connectFrom(path).join("\n").toStdString(),
              "System Creation Failure | Cannot instantiate component S\nCause: Unable to initialize MS2000 stage.\n"
              "System H is connected without its component S.");
    EXPECT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    EXPECT_GT(testsupport::globalPoolThreadsLost(), 0) << "the pool was refused no thread";
}

TEST(ConnectCausesChild, ConnectWorksWhileThePoolIsRefusedEveryThread)
{
    EXPECT_TRUE(testsupport::childPasses("ConnectCausesTest.DISABLED_ChildConnectsWhileThePoolIsRefusedEveryThread"));
}
