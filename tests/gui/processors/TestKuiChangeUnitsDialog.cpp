/*
 * Exercises the dialog that switches the units of a data window's axes, and the menu command that
 * runs it. The dialog's init() looks at the current window, so a window is opened and made current
 * first; it then works on its own copy of that window's cube. Changing a combo box rewrites the
 * axis description in the copy and gives the window a fresh copy of it, while a camera window's X
 * and Y descriptions also go to the camera proxy's context. Tests compare metadata maps before and
 * after, and in the command tests a scripted answer plays the part of the user.
 */
#include "gui/data-viewer/DataWindowFixture.h"

#include "devices/camera/KcSimulatedCamera.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/processors/KuiChangeUnitsDialog.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "processor/KcProcSpectrum.h"
#include "system/camera/KcProxyCamera.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>

#include <functional>

namespace {

using Meta = QMap<QString, QVariant>;

// A camera proxy that counts the writes of its context information. Its camera is never
// initialised: it delivers no frame, so a camera window keeps the data a test gives it.
class CountingCameraProxy : public KcProxyCamera
{
public:
    using KcProxyCamera::KcProxyCamera;
    void setContextInfo(Meta info) override
    {
        // Counts first and then passes the map on, so the base class still stores it and a test
        // can read it back with contextInfo().
        ++contextWrites;
        KcProxyCamera::setContextInfo(info);
    }
    // Tests set this back to 0 after preparing the context, so that their own writes are not
    // counted as the dialog's.
    int contextWrites = 0;
};

// The keys of a map under a prefix, as "key=value" lines (lists written out), in key order.
QStringList entriesUnder(const Meta& map, const QString& prefix)
{
    QStringList lines;
    // A QMap is walked in ascending key order, which makes the lines comparable with a fixed list.
    // The prefix is plain text: "Camera/XAxis" matches the description in use and the numbered
    // alternatives, such as "Camera/XAxis/1/Name".
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.key().startsWith(prefix))
            continue;
        QString value = it.value().toString();
        // QVariant::toString() gives an empty string for a list, so lists are spelled out, with
        // one further level for lists inside them: a list holding the list 1.0, 2.0 becomes
        // "[[1,2]]".
        if (it.value().type() == QVariant::List) {
            QStringList parts;
            for (const QVariant& v : it.value().toList())
                parts << (v.type() == QVariant::List ? "[" + v.toStringList().join(",") + "]" : v.toString());
            value = "[" + parts.join(",") + "]";
        }
        lines << it.key() + "=" + value;
    }
    return lines;
}

QStringList items(const QComboBox* box)
{
    QStringList list;
    // The pointer is tested before it is used, so a combo box that does not exist gives an empty
    // list.
    for (int i = 0; box && i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

// A full description under a prefix.
void describe(Meta& meta, const QString& prefix, const QString& name, const QString& unit, int decimals,
              const QVariantList& coefs, const QVariantList& values = {})
{
    // With the prefix "Camera/XAxis" this writes the description in use; with "Camera/XAxis/1" it
    // writes alternative 1. Both use the same part names below the prefix.
    meta[prefix + "/Name"] = name;
    meta[prefix + "/Unit"] = unit;
    meta[prefix + "/Decimals"] = decimals;
    meta[prefix + "/Coefs"] = coefs;
    // Without values the key is left out instead of stored empty, so such a description has four
    // parts and not five.
    if (!values.isEmpty())
        meta[prefix + "/Values"] = values;
}

// Opens windows with chosen axis metadata, builds dialogs on them and records what the command
// shows. The command tests work through the answer callback: it notes warnings, or lets a test act
// on the dialog through choose before closing it.
class ChangeUnitsTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        // The base class is set up first, so the answer assigned next is the one that stays in
        // place.
        DataWindowTest::SetUp();
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            // The cast gives null for other requests, which are then recorded if they are warnings
            // and otherwise get a default reply.
            if (auto* dialog = qobject_cast<KuiChangeUnitsDialog*>(request.dialog)) {
                shownDialog = dialog;
                // Runs while the command is still waiting for its reply, which is the only time a
                // test can operate the dialog that the command created.
                if (choose)
                    choose(dialog);
                reply.dialogResult = QDialog::Rejected; // closed by its title-bar button
            } else if (request.kind == KuiDialogs::Kind::Warning) {
                boxes << request.title + " | " + request.text;
                // Filled in step with boxes, so equal positions belong to the same warning.
                boxParents << request.parent;
            }
            return reply;
        };
    }
    void TearDown() override
    {
        // A dialog may already be gone with the window that owns it. Its QPointer is then null and
        // the delete does nothing. This comes before the base teardown, while the rest of the
        // fixture is still there.
        for (const QPointer<KuiChangeUnitsDialog>& dialog : qAsConst(made))
            delete dialog.data();
        DataWindowTest::TearDown();
    }

    // A cube of planes 4 x 3 planes with cube-level metadata and per-plane values.
    static KcCubePtr axisCube(int planes, const Meta& meta, const std::function<Meta(int)>& plane = nullptr)
    {
        // Without a plane function, plane p gets its index and a wavelength of 500 + 10 * p, so
        // plane 2 has 520.
        KcCubePtr made = cube(4, 3, planes, "axes", 0, nullptr,
                              plane ? plane : [](int p) { return Meta {{"Index", p}, {"Wavelength", 500.0 + 10 * p}}; });
        for (auto it = meta.constBegin(); it != meta.constEnd(); ++it)
            made->setInfoValue(it.key(), it.value());
        return made;
    }

    int open(KcCubePtr data)
    {
        const int id = manager->newCubeWindow(data);
        // The dialog and the command act on the current window, so opening one here also selects
        // it.
        manager->setCurrentMdi(id);
        return id;
    }

    // A live camera window on the test's camera proxy (or on none), showing the data and
    // brought into the state through its own controls.
    KuiMdiChildCamera* openCamera(KcCubePtr data, int state, bool withProxy = true)
    {
        // Created once per test and shared by later camera windows, so the write counter goes on
        // across them until a test resets it.
        if (!cameraProxy) {
            simulatedCamera = QSharedPointer<KcSimulatedCamera>::create();
            cameraProxy = QSharedPointer<CountingCameraProxy>::create(
                KcComponentId("/tmp/bench.xml", "Bench", "Cam", ComponentCamera, ""), simulatedCamera);
        }
        const int id = manager->newCameraWindow(cameraProxy);
        auto* window = qobject_cast<KuiMdiChildCamera*>(manager->mdiChildById(id));
        // The manager's own window always gets the proxy, so it is closed and replaced by a camera
        // window built by hand with a null proxy.
        if (!withProxy) {
            closeCamera(id);
            window = new KuiMdiChildCamera(nullptr, manager->mdiArea());
            window->init();
            QMdiSubWindow* sub = manager->mdiArea()->addSubWindow(window);
            // Qt merely hides a closed widget by default; with this attribute the sub-window is
            // deleted, along with the camera window inside it.
            sub->setAttribute(Qt::WA_DeleteOnClose);
            sub->show();
        }
        window->setData(data);
        // Idle has no branch of its own: a new window is expected to be idle already, and the
        // check below fails if it is not.
        if (state == KuiMdiChildCamera::Video)
            window->videoToggle()->click();
        else if (state == KuiMdiChildCamera::Disabled)
            window->slotEnableCamera(false);
        EXPECT_EQ(window->getState(), state);
        manager->setCurrentMdi(window->getId());
        return window;
    }

    void closeCamera(int id)
    {
        // The cast fails for image, cube and graph windows, which then skip the permission and are
        // just closed. Callers can therefore pass any window id.
        if (auto* camera = qobject_cast<KuiMdiChildCamera*>(manager->mdiChildById(id)))
            camera->setCloseAllowed();
        closeAndSettle(id);
    }

    // Closes every data window without a question.
    void closeAll()
    {
        for (int id : manager->mdiIds()) {
            // The question is switched off before the window is asked to close, otherwise closing
            // could wait for an answer.
            manager->mdiChildById(id)->setAskOnClose(false);
            closeCamera(id);
        }
    }

    // Members are destroyed in reverse order, so the fixture's hold on the camera outlasts its
    // hold on the proxy that was built on it.
    QSharedPointer<KcSimulatedCamera> simulatedCamera;
    QSharedPointer<CountingCameraProxy> cameraProxy;

    // Leaves init() to the test, which checks its result, and notes the dialog for teardown.
    KuiChangeUnitsDialog* makeDialog()
    {
        auto* dialog = new KuiChangeUnitsDialog(manager);
        made << dialog;
        return dialog;
    }

    static QComboBox* choice(KuiChangeUnitsDialog* dialog, const char* name)
    {
        // Null means the dialog does not offer that axis; several tests rely on this to check that
        // a choice is absent.
        return dialog->findChild<QComboBox*>(name);
    }

    // Guarded pointers, because closing a window deletes the dialog that belongs to it.
    QList<QPointer<KuiChangeUnitsDialog>> made;
    // Turns null by itself when the command deletes the dialog, which is how tests see that none
    // was left behind.
    QPointer<KuiChangeUnitsDialog> shownDialog;
    // Optional; when it is empty the dialog is closed without a change.
    std::function<void(KuiChangeUnitsDialog*)> choose;
    QStringList boxes;
    QList<QWidget*> boxParents;
};

// Two alternatives of X: "Index" (the pixel axis) and a calibrated one, the calibrated one in use.
Meta calibratedX()
{
    Meta meta;
    // The pixel axis has a name and nothing else, so choosing it must remove the unit, decimals,
    // coefficients and values of the calibration.
    meta["Camera/XAxis/0/Name"] = "Index";
    // The explicit QVariant keeps the inner list as a single element: the outer list has one
    // entry, which is itself a list of two numbers.
    describe(meta, "Camera/XAxis/1", "Wavelength", "nm", 2, {400.0, 1.5}, QVariantList {QVariant(QVariantList {1.0, 2.0})});
    describe(meta, "Camera/XAxis", "Wavelength", "nm", 2, {400.0, 1.5}, QVariantList {QVariant(QVariantList {1.0, 2.0})});
    return meta;
}

TEST_F(ChangeUnitsTest, InitResultsAndOfferedChoices)
{
    // A result of 0 means there is something to choose, -1 that the window is unsuitable or its
    // cube has no plane, -2 that the camera is in video or disabled, and -3 that there is no
    // alternative to offer. An axis gets a combo box when it has at least two alternatives, and Z
    // when the cube has at least two planes.
    struct Case {
        const char* what;
        std::function<void()> setUp;
        int result;
        QStringList choices; // object names of the combo boxes, in layout order
    };
    // The same alternatives on X and Y are merged into a single combo box, so neither axis gets
    // its own.
    Meta bothSame;
    for (const char* axis : {"Camera/XAxis", "Camera/YAxis"}) {
        bothSame[QString(axis) + "/0/Name"] = "Micrometre";
        bothSame[QString(axis) + "/1/Name"] = "Millimetre";
    }
    // A single alternative leaves nothing to choose, and with one plane there is no Z choice
    // either, hence -3.
    Meta oneEach;
    oneEach["Camera/XAxis/0/Name"] = "Only";
    oneEach["Camera/YAxis/0/Name"] = "Only";
    const Case cases[] = {
        {"no window", [] {}, -1, {}},
        {"graph window", [this] { manager->setCurrentMdi(manager->newGraphWindow(nullptr)); }, -1, {}},
        {"image without alternatives", [this] { open(axisCube(1, {})); }, -3, {}},
        {"image with one alternative per axis", [&] { open(axisCube(1, oneEach)); }, -3, {}},
        {"image with calibrated X", [this] { open(axisCube(1, calibratedX())); }, 0, {"cB_XAxis"}},
        {"image with the same alternatives on both axes", [&] { open(axisCube(1, bothSame)); }, 0, {"cB_XYAxis"}},
        {"window whose cube holds no plane",
         [this] { cubeWindow(open(axisCube(2, calibratedX())))->setData(KcCubePtr(new KcCubeT<quint16>())); },
         -1,
         {}},
        {"cube of two planes", [this] { open(axisCube(2, {})); }, 0, {"cB_ZAxis"}},
        {"cube with calibrated X", [this] { open(axisCube(3, calibratedX())); }, 0, {"cB_XAxis", "cB_ZAxis"}},
        {"camera in video", [this] { openCamera(axisCube(2, calibratedX()), 1); }, -2, {}},
        {"camera disabled", [this] { openCamera(axisCube(2, calibratedX()), 2); }, -2, {}},
        {"camera idle", [this] { openCamera(axisCube(2, calibratedX()), 3); }, 0, {"cB_XAxis", "cB_ZAxis"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Windows from the previous case would otherwise still be open, and "no window" could not
        // be tested wherever it stands in the table.
        closeAll();
        c.setUp();
        KuiChangeUnitsDialog* dialog = makeDialog();
        EXPECT_EQ(dialog->init(), c.result);
        QStringList shown;
        for (const char* name : {"cB_XAxis", "cB_YAxis", "cB_XYAxis", "cB_ZAxis"})
            if (c.result == 0 && choice(dialog, name))
                shown << name;
        EXPECT_EQ(shown, c.choices);
        // After a successful init() the dialog is a child of the window it works on, so closing
        // that window also deletes the dialog.
        if (c.result == 0) {
            EXPECT_EQ(dialog->parentWidget(), manager->currentMdiChild());
        }
    }
}

// The combo box must offer both the pixel axis and the description in use, even when the cube does
// not store them as alternatives. init() adds the missing ones to the dialog's copy, and this test
// checks exactly which keys are added and that the window's own cube stays as it was.
TEST_F(ChangeUnitsTest, AxisListsCompleteTheCopyOnly)
{
    struct Case {
        const char* what;
        Meta meta;
        QStringList xItems;
        QString xSelected;
        QStringList addedToCopy; // X keys in the copy that the window's cube does not hold
    };
    // No alternatives at all: the copy gets the pixel axis as number 0 and the description in use,
    // with its four parts, as number 1.
    Meta namedOnly;
    describe(namedOnly, "Camera/XAxis", "Distance", "mm", 3, {0.0, 0.25});
    // An alternative stored as "Index" counts as the pixel axis and is displayed as "X-Position".
    // Both entries are present already, so nothing is added.
    Meta indexAndUnit;
    indexAndUnit["Camera/XAxis/0/Name"] = "Index";
    indexAndUnit["Camera/XAxis/1/Name"] = "Distance";
    indexAndUnit["Camera/XAxis/Name"] = "Distance";
    // The pixel axis is in use but not among the alternatives, so it is added after "Distance" as
    // number 1 and brings its unit "px" along.
    Meta positionInUse;
    positionInUse["Camera/XAxis/Name"] = "X-Position";
    positionInUse["Camera/XAxis/Unit"] = "px";
    positionInUse["Camera/XAxis/0/Name"] = "Distance";
    const Case cases[] = {
        {"a description in use and no alternatives",
         namedOnly,
         {"X-Position", "Distance"},
         "Distance",
         {"Camera/XAxis/0/Name=X-Position", "Camera/XAxis/1/Coefs=[0,0.25]", "Camera/XAxis/1/Decimals=3",
          "Camera/XAxis/1/Name=Distance", "Camera/XAxis/1/Unit=mm"}},
        {"the pixel axis stored as Index", indexAndUnit, {"X-Position", "Distance"}, "Distance", {}},
        {"the pixel axis in use", positionInUse, {"Distance", "X-Position"}, "X-Position",
         {"Camera/XAxis/1/Name=X-Position", "Camera/XAxis/1/Unit=px"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = open(axisCube(1, c.meta));
        const KcCubeCPtr before = cubeWindow(id)->getData();
        KuiChangeUnitsDialog* dialog = makeDialog();
        ASSERT_EQ(dialog->init(), 0);
        QComboBox* x = choice(dialog, "cB_XAxis");
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(items(x), c.xItems);
        EXPECT_EQ(x->currentText(), c.xSelected);
        EXPECT_EQ(choice(dialog, "cB_YAxis"), nullptr);

        QStringList added;
        const Meta original = before->getInfoMap();
        // Lines hold key and value, so an existing key whose value had been altered would show up
        // here as well as a new one.
        for (const QString& line : entriesUnder(dialog->cubeCopy()->getInfoMap(), "Camera/XAxis"))
            if (!entriesUnder(original, "Camera/XAxis").contains(line))
                added << line;
        EXPECT_EQ(added, c.addedToCopy);
        // Nothing reaches the window until a choice changes.
        EXPECT_EQ(cubeWindow(id)->getData(), before);
        EXPECT_EQ(before->getInfoMap(), original);
        // Closes the window together with the dialog it owns before the next case opens another.
        closeAndSettle(id);
    }
}

TEST_F(ChangeUnitsTest, ChoosingAnXAlternativeRewritesTheDescriptionAndRefreshesTheWindow)
{
    const int id = open(axisCube(1, calibratedX()));
    const KcCubeCPtr original = cubeWindow(id)->getData();
    // A separate copy of the map, for the check at the end that the first cube was not written to.
    const Meta originalInfo = original->getInfoMap();
    KuiChangeUnitsDialog* dialog = makeDialog();
    ASSERT_EQ(dialog->init(), 0);
    QComboBox* x = choice(dialog, "cB_XAxis");
    // Alternative 0 is stored as "Index" but listed as "X-Position"; the name written back on
    // choosing it remains the stored one.
    ASSERT_EQ(items(x), (QStringList {"X-Position", "Wavelength"}));
    QSignalSpy refreshed(cubeWindow(id), &KuiMdiChildImageViewer::sigDataChanged);

    // The pixel axis: alternative 0 holds only a name, so every other part goes.
    x->setCurrentIndex(0);
    // The calibrated entry was selected at the start, so moving to 0 is a real change; a combo box
    // sends no change signal when the index stays the same.
    EXPECT_EQ(refreshed.count(), 1);
    KcCubeCPtr shown = cubeWindow(id)->getData();
    ASSERT_TRUE(shown);
    EXPECT_NE(shown, original);
    EXPECT_NE(shown, dialog->cubeCopy()); // a copy of the dialog's copy, not the copy itself
    EXPECT_EQ(shown->getInfoMap(), dialog->cubeCopy()->getInfoMap());
    QStringList current = entriesUnder(shown->getInfoMap(), "Camera/XAxis/");
    // Parts in use start with a capital after the slash, while alternatives start with their
    // number. The pattern keeps "Camera/XAxis/Name" and drops "Camera/XAxis/1/Name".
    current = current.filter(QRegularExpression("^Camera/XAxis/[A-Z]"));
    EXPECT_EQ(current, QStringList {"Camera/XAxis/Name=Index"});
    EXPECT_EQ(makeAxisLabel(shown.data(), "Camera/XAxis"), "Index");

    // Back to the calibration: all five parts come back.
    x->setCurrentIndex(1);
    EXPECT_EQ(refreshed.count(), 2);
    // Fetched again, because a change gives the window a new cube and the earlier pointer still
    // refers to the previous one.
    shown = cubeWindow(id)->getData();
    current = entriesUnder(shown->getInfoMap(), "Camera/XAxis/").filter(QRegularExpression("^Camera/XAxis/[A-Z]"));
    EXPECT_EQ(current, (QStringList {"Camera/XAxis/Coefs=[400,1.5]", "Camera/XAxis/Decimals=2",
                                     "Camera/XAxis/Name=Wavelength", "Camera/XAxis/Unit=nm",
                                     "Camera/XAxis/Values=[[1,2]]"}));
    EXPECT_EQ(makeAxisLabel(shown.data(), "Camera/XAxis"), "Wavelength (nm)");

    // The cube the window first held was never written.
    EXPECT_EQ(original->getInfoMap(), originalInfo);
}

TEST_F(ChangeUnitsTest, SharedChoiceWritesBothAxesAndRefreshesOnce)
{
    Meta meta;
    for (const char* axis : {"Camera/XAxis", "Camera/YAxis"}) {
        // Names agree between the two axes, which is what makes the dialog offer a single shared
        // choice.
        describe(meta, QString(axis) + "/0", "Micrometre", "um", 1, {0.0, 6.5});
        describe(meta, QString(axis) + "/1", "Millimetre", "mm", 4, {0.0, 0.0065});
    }
    const int id = open(axisCube(1, meta));
    KuiChangeUnitsDialog* dialog = makeDialog();
    ASSERT_EQ(dialog->init(), 0);
    QComboBox* xy = choice(dialog, "cB_XYAxis");
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(items(xy), (QStringList {"Micrometre", "Millimetre"}));
    QSignalSpy refreshed(cubeWindow(id), &KuiMdiChildImageViewer::sigDataChanged);
    xy->setCurrentIndex(1);
    // Two axes are rewritten but the window gets its new data once, so it must not be refreshed
    // per axis.
    EXPECT_EQ(refreshed.count(), 1);
    const KcCubeCPtr shown = cubeWindow(id)->getData();
    EXPECT_EQ(makeAxisLabel(shown.data(), "Camera/XAxis"), "Millimetre (mm)");
    EXPECT_EQ(makeAxisLabel(shown.data(), "Camera/YAxis"), "Millimetre (mm)");
    int decimals = 0;
    // The getter returns 0 on success and fills its last argument; 4 is the millimetre value,
    // where the micrometre alternative has 1.
    EXPECT_EQ(shown->getInfoInt("Camera/YAxis/Decimals", decimals), 0);
    EXPECT_EQ(decimals, 4);
}

TEST_F(ChangeUnitsTest, ZChoiceListsPlaneKeysAndWritesItsDescription)
{
    // Deliberately without an "Index" entry, and with keys the list must leave out.
    const auto plane = [](int p) {
        return Meta {{"Wavelength", 500.0 + 10 * p}, {"Wavenumber", 20000.0 - p}, {"Angle", 1.5 * p},
                     {"TimeExposure", 0.01}, {"GratingID", 2}, {"Temperature", -20.0}};
    };
    Meta meta;
    // Coefficients left from an earlier description; a choice must clear them, since they do not
    // belong to the newly chosen key.
    meta["Cube/ZAxis/Coefs"] = QVariantList {1.0, 2.0};
    const int id = open(axisCube(3, meta, plane));
    KuiChangeUnitsDialog* dialog = makeDialog();
    ASSERT_EQ(dialog->init(), 0);
    QComboBox* z = choice(dialog, "cB_ZAxis");
    ASSERT_NE(z, nullptr);
    // No "Index" on the planes: offered first. No "GratingID"; "Angle" only at the developer level.
    EXPECT_EQ(items(z), (QStringList {"Index", "Temperature", "TimeExposure", "Wavelength", "Wavenumber"}));
    EXPECT_EQ(z->currentText(), "Wavelength"); // no stored key, plane 0 has a wavelength

    struct Case {
        const char* key;
        QStringList written;
        const char* label; // plane 1 as the window names it
    };
    // The order matters: "Wavelength" is selected at first and comes last here, so every step
    // changes the selection and triggers a rewrite. Parts a key does not define are left out,
    // which is why the temperature label is a bare "-20".
    const Case cases[] = {
        {"TimeExposure",
         {"Cube/ZAxis/Key=TimeExposure", "Cube/ZAxis/Name=Exposure Time", "Cube/ZAxis/Unit=s"},
         "0.01 s"},
        {"Wavenumber",
         {"Cube/ZAxis/Decimals=1", "Cube/ZAxis/Key=Wavenumber", "Cube/ZAxis/Name=Wavenumber",
          "Cube/ZAxis/Unit=cm-1"},
         "19999.0 cm-1"},
        {"Temperature", {"Cube/ZAxis/Key=Temperature", "Cube/ZAxis/Name=Temperature"}, "-20"},
        {"Index", {"Cube/ZAxis/Decimals=0", "Cube/ZAxis/Key=Index", "Cube/ZAxis/Name=Index"}, "2 of 3"},
        {"Wavelength",
         {"Cube/ZAxis/Decimals=2", "Cube/ZAxis/Key=Wavelength", "Cube/ZAxis/Name=Wavelength", "Cube/ZAxis/Unit=nm"},
         "510.00 nm"},
    };
    // Slider positions count from 1, so 2 shows plane 1: wavelength 500 + 10 * 1 = 510 and
    // wavenumber 20000 - 1 = 19999, labelled "2 of 3" for the index.
    cubeWindow(id)->imageSlider()->setValue(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        z->setCurrentIndex(z->findText(c.key));
        const KcCubeCPtr shown = cubeWindow(id)->getData();
        EXPECT_EQ(entriesUnder(shown->getInfoMap(), "Cube/ZAxis"), c.written); // coefficients always gone
        EXPECT_EQ(cubeWindow(id)->planeLabel()->text(), c.label);
    }
}

TEST_F(ChangeUnitsTest, AngleIsOfferedAtTheDeveloperLevelOnly)
{
    const auto plane = [](int p) { return Meta {{"Index", p}, {"Angle", 1.5 * p}, {"GratingID", 1}}; };
    for (bool developer : {false, true}) {
        SCOPED_TRACE(developer);
        // Set before init(), because the list of keys is built there.
        qApp->setProperty("runlevel", developer ? "kyrno" : "");
        const int id = open(axisCube(2, {}, plane));
        KuiChangeUnitsDialog* dialog = makeDialog();
        ASSERT_EQ(dialog->init(), 0);
        EXPECT_EQ(items(choice(dialog, "cB_ZAxis")),
                  developer ? QStringList({"Angle", "Index"}) : QStringList({"Index"}));
        // "Index" is selected at both levels, even though "Angle" stands before it in the
        // developer list. "GratingID" is offered at neither.
        EXPECT_EQ(choice(dialog, "cB_ZAxis")->currentText(), "Index");
        closeAndSettle(id);
    }
}

TEST_F(ChangeUnitsTest, CameraContextFollowsTheXAndYAxesOnly)
{
    KuiMdiChildCamera* camera = openCamera(axisCube(2, calibratedX()), KuiMdiChildCamera::Idle);
    // Prepares outdated X and Y entries next to an unrelated "Gain". In the context the keys have
    // no "Camera/" in front, unlike in the cube.
    cameraProxy->setContextInfo(Meta {{"XAxis/Name", "Old"}, {"XAxis/Stale", 1}, {"YAxis/Unit", "px"}, {"Gain", 3}});
    // The line above was counted as a write too.
    cameraProxy->contextWrites = 0;
    KuiChangeUnitsDialog* dialog = makeDialog();
    ASSERT_EQ(dialog->init(), 0);
    EXPECT_EQ(cameraProxy->contextWrites, 0);

    choice(dialog, "cB_ZAxis")->setCurrentIndex(0);
    EXPECT_EQ(cameraProxy->contextWrites, 0); // the Z axis stays with the cube

    choice(dialog, "cB_XAxis")->setCurrentIndex(0);
    EXPECT_EQ(cameraProxy->contextWrites, 1);
    const Meta context = cameraProxy->contextInfo();
    // The X entries are replaced as a block, not merged: the alternatives and the new name appear,
    // "Old" is overwritten and "XAxis/Stale" is gone.
    EXPECT_EQ(entriesUnder(context, "XAxis/"),
              (QStringList {"XAxis/0/Name=Index", "XAxis/1/Coefs=[400,1.5]", "XAxis/1/Decimals=2",
                            "XAxis/1/Name=Wavelength", "XAxis/1/Unit=nm", "XAxis/1/Values=[[1,2]]",
                            "XAxis/Name=Index"}));
    // The cube describes no Y axis, so the old Y entry is removed as well, although only X was
    // changed. "Gain" lies outside both axes and survives.
    EXPECT_TRUE(entriesUnder(context, "YAxis/").isEmpty());
    EXPECT_EQ(context.value("Gain"), QVariant(3));
    EXPECT_EQ(makeAxisLabel(camera->getData().data(), "Camera/XAxis"), "Index");
}

TEST_F(ChangeUnitsTest, CameraWindowWithoutProxyOnlyGetsTheData)
{
    KuiMdiChildCamera* camera = openCamera(axisCube(2, calibratedX()), KuiMdiChildCamera::Idle, false);
    // The proxy still exists, because openCamera() made it for the window it then replaced. Its
    // counter would reveal a write to a camera the current window does not have.
    cameraProxy->contextWrites = 0;
    KuiChangeUnitsDialog* dialog = makeDialog();
    ASSERT_EQ(dialog->init(), 0);
    choice(dialog, "cB_XAxis")->setCurrentIndex(0);
    EXPECT_EQ(cameraProxy->contextWrites, 0);
    EXPECT_EQ(makeAxisLabel(camera->getData().data(), "Camera/XAxis"), "Index");
    // Going back as well shows that the alternatives are still in the copy after the first choice.
    choice(dialog, "cB_XAxis")->setCurrentIndex(1);
    EXPECT_EQ(makeAxisLabel(camera->getData().data(), "Camera/XAxis"), "Wavelength (nm)");
}

TEST_F(ChangeUnitsTest, WindowClosedWhileChoosingLeavesOnlyTheCopyChanged)
{
    const int id = open(axisCube(1, calibratedX()));
    KuiChangeUnitsDialog* dialog = new KuiChangeUnitsDialog(manager);
    QPointer<KuiChangeUnitsDialog> alive(dialog);
    ASSERT_EQ(dialog->init(), 0);
    // Detached so that it outlives its window here.
    dialog->setParent(nullptr);
    made << dialog;
    closeAndSettle(id);
    // There is no window left to refresh, so the change has to end in the dialog's copy.
    choice(dialog, "cB_XAxis")->setCurrentIndex(0);
    QString name;
    EXPECT_EQ(dialog->cubeCopy()->getInfoString("Camera/XAxis/Name", name), 0);
    EXPECT_EQ(name, "Index");
}

TEST_F(ChangeUnitsTest, LockedWindowKeepsItsLockWithTheNewData)
{
    const int id = open(axisCube(1, calibratedX()));
    // Locked before the dialog starts, so the new data reaches a window that is already locked.
    manager->setDataLocked(id, true);
    KuiChangeUnitsDialog* dialog = makeDialog();
    ASSERT_EQ(dialog->init(), 0);
    choice(dialog, "cB_XAxis")->setCurrentIndex(0);
    EXPECT_TRUE(cubeWindow(id)->isDataLocked());
    // A single unlock is enough, so replacing the data neither dropped the lock nor added a second
    // one.
    manager->setDataLocked(id, false);
    EXPECT_FALSE(cubeWindow(id)->isDataLocked());
}

// ---- The menu command ----------------------------------------------------------------------------

TEST_F(ChangeUnitsTest, CommandReportsEachFailureOverTheRightWindow)
{
    KuiProcessorWorker* worker = KuiCorvaneApp::instance()->processorWorker();
    QWidget* mainWindow = KuiCorvaneApp::instance();
    struct Case {
        const char* what;
        std::function<QWidget*()> setUp; // the window the box belongs to
        QString text;
    };
    // init() gives -1 for no window, a graph window and an empty cube alike, but the command tells
    // them apart: the first two are reported as unsupported over the main window, the empty cube
    // as a failed start over its own window.
    const Case cases[] = {
        {"no window", [&] { return mainWindow; }, "Change Units not supported for object type."},
        {"graph window",
         [&] {
             manager->setCurrentMdi(manager->newGraphWindow(nullptr));
             return mainWindow;
         },
         "Change Units not supported for object type."},
        {"image without alternatives",
         [&] { return manager->mdiChildById(open(axisCube(1, {}))); },
         "No alternate units on the current windows."},
        {"camera in video",
         [&] { return static_cast<QWidget*>(openCamera(axisCube(2, {}), KuiMdiChildCamera::Video)); },
         "Cannot change units during camera video nor acquisition."},
        {"empty cube",
         [&] {
             const int id = open(axisCube(2, {}));
             cubeWindow(id)->setData(KcCubePtr(new KcCubeT<quint16>()));
             return manager->mdiChildById(id);
         },
         "Cannot init 'Change Units' dialog."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeAll();
        // The answer callback appends to both lists, so they are emptied to hold the messages of
        // one case.
        boxes.clear();
        boxParents.clear();
        QWidget* expectedParent = c.setUp();
        // Taken before the command runs, to look for a leftover dialog among the children of the
        // window it worked on.
        QWidget* window = manager->currentMdiChild();
        worker->slotChangeUnits();
        EXPECT_EQ(boxes, QStringList {"Change Units failure | " + c.text});
        EXPECT_EQ(boxParents, QList<QWidget*> {expectedParent});
        EXPECT_EQ(shownDialog, nullptr);
        if (window) { // a failed dialog goes at once
            EXPECT_TRUE(window->findChildren<KuiChangeUnitsDialog*>().isEmpty());
        }
    }
}

TEST_F(ChangeUnitsTest, CommandRunsTheDialogAndKeepsChangesWhenClosed)
{
    const int id = open(axisCube(3, calibratedX()));
    const KcCubeCPtr original = cubeWindow(id)->getData();
    // The checks sit inside the callback because the dialog no longer exists once the command
    // returns.
    choose = [](KuiChangeUnitsDialog* dialog) {
        EXPECT_TRUE(dialog->findChild<QLabel*>() != nullptr);
        dialog->findChild<QComboBox*>("cB_XAxis")->setCurrentIndex(0);
    };
    QAction* command = nullptr;
    for (QAction* a : KuiCorvaneApp::instance()->findChildren<QAction*>())
        if (a->text() == "Change Units")
            command = a;
    ASSERT_NE(command, nullptr);
    // The scripted reply closes the dialog at once, so trigger() returns when the whole exchange
    // is over. The reply is a rejection, yet the change must stay, as it was applied at the moment
    // of choosing.
    command->trigger();
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(shownDialog, nullptr); // ran, then deleted with its copy
    ASSERT_NE(cubeWindow(id)->getData(), original);
    EXPECT_EQ(makeAxisLabel(cubeWindow(id)->getData().data(), "Camera/XAxis"), "Index");
    // The earlier cube, still held here, keeps its calibration: the command replaced the window's
    // data instead of editing it.
    EXPECT_EQ(makeAxisLabel(original.data(), "Camera/XAxis"), "Wavelength (nm)");
}

// The state follows the current window. Going back to the graph window between steps makes the
// command disabled first, so the enabling for the cube and for the camera is seen as a change.
TEST_F(ChangeUnitsTest, CommandIsEnabledForImageCubeAndCameraWindows)
{
    QAction* command = action("Change Units");
    ASSERT_NE(command, nullptr);
    EXPECT_FALSE(command->isEnabled());
    const int image = open(axisCube(1, {}));
    EXPECT_TRUE(command->isEnabled());
    const int graph = manager->newGraphWindow(nullptr);
    manager->setCurrentMdi(graph);
    EXPECT_FALSE(command->isEnabled());
    open(axisCube(2, {}));
    EXPECT_TRUE(command->isEnabled());
    manager->setCurrentMdi(graph);
    // Stays enabled for a camera in video, even though running it then ends in a warning: the
    // enabled state depends on the kind of window, the refusal comes from init().
    openCamera(axisCube(2, {}), KuiMdiChildCamera::Video);
    EXPECT_TRUE(command->isEnabled());
    manager->setCurrentMdi(image);
    EXPECT_TRUE(command->isEnabled());
    // Closes the graph, image and cube windows too, and with nothing open the command must be
    // disabled again.
    for (int id : manager->mdiIds())
        closeCamera(id);
    EXPECT_FALSE(command->isEnabled());
}

} // namespace
