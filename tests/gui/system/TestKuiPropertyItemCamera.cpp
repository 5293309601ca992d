/*
 * Checks the rows that the system explorer builds for cameras and other proxies. The fixture puts
 * proxies into a Directory, the item builder looks them up there by name and adds rows to a model,
 * and the tests read back texts, ranges and tool tips. Changes are driven from both ends: a proxy
 * call or an emitted sigStateChanged has to reach the rows, and a value set on a row has to reach
 * the camera. A proxy must be in the directory before its row is built.
 */
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/IKuiSystemProxies.h"
#include "gui/system/KuiSystemExplorerItems.h"
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/KuiSystemView.h"
#include "gui/system/explorer/KuiSystemWidget.h"
#include "gui/system/explorer/editors/KuiTimeExposureWidget.h"
#include "gui/system/explorer/items/KuiPropertyItemChoice.h"
#include "gui/system/explorer/items/KuiPropertyItemIntNum.h"
#include "gui/system/explorer/items/KuiPropertyItemTime.h"
#include "gui/system/explorer/items/composite/KuiPropertyItemCamera.h"

#include "ScriptedProxy.h"

#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "drivers/KdClock.h"
#include "operation/KcOpEntryChoice.h"
#include "system/camera/KcProxyCamera.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <memory>

namespace {

const QString degrees = QString(QChar(0x00B0)) + "C";

// The proxies of one connected system, by component name.
class Directory : public IKuiSystemProxies
{
public:
    QSharedPointer<KcProxy> systemProxy(const QString& name) override
    {
        // Counted on each call, found or not, so a test can prove that the directory was not
        // consulted.
        ++lookups;
        return proxies.value(name);
    }
    QSharedPointer<KcProxyCamera> systemCameraProxy(const QString& name, QString* message) override
    {
        ++lookups;
        // The cast gives null both for an unknown name and for a proxy of another kind, so the two
        // cases share one message.
        QSharedPointer<KcProxyCamera> camera = qSharedPointerObjectCast<KcProxyCamera>(proxies.value(name));
        if (!camera && message)
            *message = "no camera " + name;
        return camera;
    }

    QMap<QString, QSharedPointer<KcProxy>> proxies;
    int lookups = 0;
};

// A camera without temperature reading, region of interest, averaging or binning list.
class BareCamera : public KcSimulatedCamera
{
public:
    // Stops the camera's thread while the overrides below still exist. Once this destructor has
    // finished, virtual calls would go to the base class.
    ~BareCamera() override { stopThread(); }
    KError canReadTemperature(bool& can) override
    {
        can = false;
        return 0;
    }
    // Reports a target without a switch when cooler is set, and no cooler at all otherwise.
    KError getCoolerCapabilities(bool& hasTarget, bool& hasSwitch) override
    {
        hasTarget = cooler;
        hasSwitch = false;
        return 0;
    }
    KError hasRoi(bool& has) override
    {
        has = false;
        return 0;
    }
    KError getAveragingModes(QList<int>& modes) override
    {
        modes.clear();
        return 0;
    }
    KError getBinnings(QList<QSize>& binnings) override
    {
        binnings.clear();
        return 0;
    }
    bool cooler = false;
};

// A system of one simulated camera "Cam" (1024 x 512) and one scripted proxy, on a
// virtual clock; message boxes are answered and recorded.
class CameraTreeTest : public ::testing::Test
{
protected:
    // The scope installs the virtual clock before cameras are created. The responder records each
    // request and answers with a default Answer, so no message box waits for a user.
    CameraTreeTest()
        : scope(&clock), responder([this](const KuiDialogs::Request& request) {
              requests << request;
              return KuiDialogs::Answer();
          })
    {
        KcSimulatedBench::instance().reset();
    }
    // Releases the proxies while the cameras, the clock and the model still exist. The members
    // then go in reverse order of declaration: the model with its rows, then the directory, then
    // the cameras.
    ~CameraTreeTest() override
    {
        for (const QSharedPointer<KcProxy>& proxy : directory.proxies)
            proxy->release();
    }

    // Creates a camera, or takes ownership of the one passed in, and files its initialised proxy
    // under the name. Passing a camera lets a test set it up before the proxy is initialised. The
    // caller must not delete it.
    template <class Camera = KcSimulatedCamera>
    QSharedPointer<KcProxyCamera> addCamera(const QString& name = "Cam", Camera* created = nullptr)
    {
        QSharedPointer<Camera> camera = created ? QSharedPointer<Camera>(created) : QSharedPointer<Camera>::create();
        EXPECT_EQ(camera->setSensorSize(QSize(1024, 512)), 0);
        QString serial = "VC-1";
        EXPECT_EQ(camera->initialize(serial), 0);
        // The proxy holds the camera weakly, so this list is what keeps it alive.
        cameras << camera;
        auto proxy = QSharedPointer<KcProxyCamera>::create(
            KcComponentId("/tmp/bench.xml", "Bench", name, ComponentCamera, ""), camera);
        EXPECT_EQ(proxy->init(), 0);
        directory.proxies[name] = proxy;
        return proxy;
    }
    // Runs the builder and returns the new top-level row. The result is null when no row has that
    // name or when the row is not a camera item.
    KuiPropertyItemCamera* buildCamera(const QString& name = "Cam")
    {
        EXPECT_EQ(KuiSystemExplorerItems::addCameraExplorerItem(directory, id(name), &model, &message), 0);
        for (int i = 0; i < model.rootItem()->childCount(); ++i) {
            if (model.rootItem()->child(i)->name() == name)
                return qobject_cast<KuiPropertyItemCamera*>(model.rootItem()->child(i));
        }
        return nullptr;
    }
    static KcComponentId id(const QString& name) { return KcComponentId("/tmp/bench.xml", "Bench", name, ComponentCamera, ""); }
    // Accepts a null parent and then returns null, so look-ups can be nested without checking the
    // outer one first.
    static KuiPropertyItem* row(KuiPropertyItem* parent, const QString& name)
    {
        for (int i = 0; parent && i < parent->childCount(); ++i) {
            if (parent->child(i)->name() == name)
                return parent->child(i);
        }
        return nullptr;
    }
    static QStringList names(KuiPropertyItem* parent)
    {
        QStringList list;
        for (int i = 0; parent && i < parent->childCount(); ++i)
            list << parent->child(i)->name();
        return list;
    }

    KdVirtualClock clock;
    // Declared after the clock because it holds the clock's address.
    KdClockScope scope;
    QList<QSharedPointer<KcCamera>> cameras;
    Directory directory;
    KuiSystemModel model{nullptr};
    QString message;
    QList<KuiDialogs::Request> requests;
    KuiScopedDialogResponder responder;
};

TEST_F(CameraTreeTest, TheCameraRowGroupsItsSettingsAndListsTheOtherOperationsAfter)
{
    QSharedPointer<KcProxyCamera> proxy = addCamera();
    KuiPropertyItemCamera* camera = buildCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->proxy(), proxy);

    const QStringList composite{"Exposure Time", "Temperature", "Binning", "ROI", "Averaging"};
    const QStringList shown = names(camera);
    ASSERT_GE(shown.size(), composite.size());
    EXPECT_EQ(shown.mid(0, composite.size()), composite);
    EXPECT_EQ(names(row(camera, "Temperature")), (QStringList{"Cooler", "Target"}));
    EXPECT_EQ(names(row(camera, "ROI")), (QStringList{"Left", "Top", "Width", "Height"}));
    EXPECT_EQ(names(row(camera, "Averaging")), (QStringList{"Mode", "# Image(s)"}));

    // The generic rows are the camera's other operations, in the camera's order.
    const QStringList grouped{"Exposure Time", "Temperature", "Binning", "Averaging Mode", "Averaging #Image(s)",
                              "Roi Left", "Roi Top", "Roi Width", "Roi Height", "Cooler Status", "Cooler Target"};
    // The expected rows are worked out from the proxy's own operations, so the check follows the
    // camera when its operations change.
    QStringList others;
    for (const KcOperation& op : proxy->operations()) {
        // The cast is null for an entry that is not a choice, and such an operation is kept. A
        // choice with an empty list offers nothing to pick, so no row is expected for it.
        const auto* choice = dynamic_cast<const KcOpEntryChoice*>(op.entry());
        if (!grouped.contains(op.name()) && !(choice && choice->choices().isEmpty()))
            others << op.name();
    }
    EXPECT_EQ(shown.mid(composite.size()), others);
}

TEST_F(CameraTreeTest, RowsStartWithTheCamerasValuesAndRanges)
{
    addCamera();
    KuiPropertyItemCamera* camera = buildCamera();
    auto* exposure = qobject_cast<KuiPropertyItemTime*>(row(camera, "Exposure Time"));
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->getValueText(), "0.1s");
    EXPECT_EQ(exposure->toolTip(), "Allowed time range { 0 ; 3600 } (s)");
    EXPECT_DOUBLE_EQ(exposure->maximum(), 3600.0);

    KuiPropertyItem* temperature = row(camera, "Temperature");
    // The cooler is off, so the summary gives the reading alone; the target is added once the
    // cooler runs.
    EXPECT_EQ(temperature->getValueText(), "[ 20.0" + degrees + " ]");
    EXPECT_EQ(row(temperature, "Cooler")->getValueText(), "Disabled");
    // The short row name hides the operation's full name, which the row keeps as its key.
    EXPECT_EQ(row(temperature, "Cooler")->key(), "Cooler Status");
    EXPECT_EQ(row(temperature, "Target")->toolTip(), "Cooler Target { -60 ; 20 }");
    EXPECT_EQ(row(temperature, "Target")->getValueText(), "-20.0");

    auto* binning = qobject_cast<KuiPropertyItemChoice*>(row(camera, "Binning"));
    EXPECT_EQ(binning->getValueText(), "1 x 1");
    EXPECT_EQ(binning->choices().value(1), "2 x 2");

    KuiPropertyItem* roi = row(camera, "ROI");
    EXPECT_EQ(roi->getValueText(), "[( 0 , 0 ), 1024 x 512]  (Unbinned)");
    auto* top = qobject_cast<KuiPropertyItemIntNum*>(row(roi, "Top"));
    EXPECT_EQ(top->minimum(), 0);
    // Positions start at 0 and sizes at 1. For 512 lines that gives 0 to 511 for the top and 1 to
    // 512 for the height.
    EXPECT_EQ(top->maximum(), 511);
    EXPECT_EQ(top->toolTip(), "ROI Top { 0 ; 511 }");
    auto* height = qobject_cast<KuiPropertyItemIntNum*>(row(roi, "Height"));
    EXPECT_EQ(height->minimum(), 1);
    EXPECT_EQ(height->maximum(), 512);
    EXPECT_EQ(height->getValueText(), "512");
    EXPECT_EQ(row(roi, "Width")->toolTip(), "ROI Width { 1 ; 1024 }");

    KuiPropertyItem* averaging = row(camera, "Averaging");
    EXPECT_EQ(averaging->getValueText(), "None");
    EXPECT_EQ(row(averaging, "Mode")->getValueText(), "None");
    EXPECT_EQ(row(averaging, "# Image(s)")->key(), "Averaging #Image(s)");
}

TEST_F(CameraTreeTest, SummariesFollowTheCamera)
{
    QSharedPointer<KcProxyCamera> proxy = addCamera();
    KuiPropertyItemCamera* camera = buildCamera();
    KuiPropertyItem* temperature = row(camera, "Temperature");

    // The signal is emitted by hand without a change in the camera, so the text can only come from
    // the value it carries.
    emit proxy->sigStateChanged("Temperature", -19.5);
    EXPECT_EQ(temperature->getValueText(), "[ -19.5" + degrees + " ]");
    ASSERT_EQ(proxy->setCoolerState(true), 0);
    EXPECT_EQ(row(temperature, "Cooler")->getValueText(), "Enabled");
    // With the cooler on, the target follows the reading, in angle brackets.
    EXPECT_EQ(temperature->getValueText(), "[ -19.5" + degrees + " ] < -20.0" + degrees + " >");
    emit proxy->sigStateChanged("Gain", 3); // another row's business
    EXPECT_EQ(temperature->getValueText(), "[ -19.5" + degrees + " ] < -20.0" + degrees + " >");

    // QRect takes left, top, width and height, so each of the four rows gets a different number
    // and a mix-up would show.
    ASSERT_EQ(proxy->setRoi(QRect(1, 2, 3, 4)), 0);
    KuiPropertyItem* roi = row(camera, "ROI");
    EXPECT_EQ(roi->getValueText(), "[( 1 , 2 ), 3 x 4]  (Unbinned)");
    EXPECT_EQ(row(roi, "Left")->getValueText(), "1");
    EXPECT_EQ(row(roi, "Height")->getValueText(), "4");

    // The averaging summary is read back from the camera, not taken from the signal.
    ASSERT_EQ(proxy->setAveragingMode(2), 0);
    ASSERT_EQ(proxy->setAveragingCount(10), 0);
    EXPECT_EQ(row(camera, "Averaging")->getValueText(), "Photon Counting (10)");
    EXPECT_EQ(row(row(camera, "Averaging"), "Mode")->getValueText(), "Photon Counting");
    // Averaging over a single image is no averaging, so mode 1 with a count of 1 reads "None".
    ASSERT_EQ(proxy->setAveragingMode(1), 0);
    ASSERT_EQ(proxy->setAveragingCount(1), 0);
    EXPECT_EQ(row(camera, "Averaging")->getValueText(), "None");

    ASSERT_EQ(proxy->setExposureTime(0.25), 0);
    EXPECT_EQ(row(camera, "Exposure Time")->getValueText(), "0.25s");
}

TEST_F(CameraTreeTest, EditsReachTheCameraAndRefusalsShowItsValueAgain)
{
    QSharedPointer<KcProxyCamera> proxy = addCamera();
    KuiPropertyItemCamera* camera = buildCamera();
    KuiPropertyItem* exposure = row(camera, "Exposure Time");
    exposure->setValue(QVariant(0.5));
    double seconds = 0.0;
    ASSERT_EQ(proxy->getExposureTime(seconds), 0);
    EXPECT_DOUBLE_EQ(seconds, 0.5);

    // The row takes the text of the choice, and the camera receives it as a size of 2 by 2.
    row(camera, "Binning")->setValue(QVariant("2 x 2"));
    QSize binning;
    ASSERT_EQ(proxy->getBinning(binning), 0);
    EXPECT_EQ(binning, QSize(2, 2));
    EXPECT_TRUE(requests.isEmpty());

    exposure->setValue(QVariant(-1.0)); // the camera refuses a negative time
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].title, "System Error");
    EXPECT_TRUE(requests[0].text.contains("Device \"Cam\" isn't working properly."));
    // After the refusal the row shows 0.5 s, the time the camera still has, and not the rejected
    // -1.
    EXPECT_EQ(exposure->getValueText(), "0.5s");
}

// The user changes the exposure in the explorer's own editor, in milliseconds.
TEST_F(CameraTreeTest, ExposureEditedInTheExplorerReachesTheCamera)
{
    QSharedPointer<KcProxyCamera> proxy = addCamera();
    // A model of its own for the widget, hiding the fixture's model in this test.
    auto* model = new KuiSystemModel(nullptr);
    ASSERT_EQ(KuiSystemExplorerItems::addCameraExplorerItem(directory, id("Cam"), model, &message), 0);
    KuiSystemWidget widget(id("Bench"), model);
    widget.show();
    // Row 0 under the camera is the exposure time, and column 1 holds the value.
    const QModelIndex exposure = model->index(0, 1, model->index(0, 0));
    ASSERT_EQ(exposure.data().toString(), "0.1s");

    // Making the cell current is enough to open its editor, which is then found as a child of the
    // viewport.
    widget.view()->setCurrentIndex(exposure);
    auto* editor = widget.view()->viewport()->findChild<KuiTimeExposureWidget*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->textField()->text(), "0.1");
    // Entry 1 is milliseconds. Switching the unit converts the number shown, 0.1 s to 100 ms, and
    // keeps the time itself.
    editor->unitSelector()->setCurrentIndex(1);
    EXPECT_EQ(editor->textField()->text(), "100");
    // Emptied first, since the typed digits would otherwise be added to the 100 already there.
    editor->textField()->clear();
    QTest::keyClicks(editor->textField(), "250");
    QTest::keyClick(editor->textField(), Qt::Key_Return);

    double seconds = 0.0;
    ASSERT_EQ(proxy->getExposureTime(seconds), 0);
    EXPECT_DOUBLE_EQ(seconds, 0.25);
    // The row keeps the unit chosen in the editor, while the camera gets the time in seconds.
    EXPECT_EQ(exposure.data().toString(), "250ms");
    EXPECT_TRUE(requests.isEmpty());
}

TEST_F(CameraTreeTest, ConfiguredFlagsReachTheGroupedRows)
{
    QSharedPointer<KcProxyCamera> proxy = addCamera();
    // Carries a name and a flag but no entry: the name picks the camera's operation and the flag
    // is applied to it.
    KcOperation hidden("Binning", nullptr);
    hidden.setHidden(true);
    KcOperation readOnly("Roi Left", nullptr);
    readOnly.setReadOnly(true);
    // Applied before the rows are built, so the test covers how the builder takes the flags over.
    proxy->applyConfiguredOperations({hidden, readOnly});
    KuiPropertyItemCamera* camera = buildCamera();
    EXPECT_EQ(row(camera, "Binning"), nullptr);
    // The flag was set on "Roi Left" and shows on the row "Left" inside the group; its neighbour
    // stays editable.
    EXPECT_TRUE(row(row(camera, "ROI"), "Left")->isReadOnly());
    EXPECT_FALSE(row(row(camera, "ROI"), "Top")->isReadOnly());
}

// A camera without temperature, cooler, region or averaging gets none of those nodes, and
// one that lists no binning shows an empty binning rather than reading past its list.
TEST_F(CameraTreeTest, MissingFeaturesGiveNoNodes)
{
    addCamera<BareCamera>("Bare", new BareCamera);
    KuiPropertyItemCamera* camera = buildCamera("Bare");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(row(camera, "Temperature"), nullptr);
    EXPECT_EQ(row(camera, "ROI"), nullptr);
    EXPECT_EQ(row(camera, "Averaging"), nullptr);
    ASSERT_NE(row(camera, "Binning"), nullptr);
    // The binning row exists even though the list is empty, and its text is empty.
    EXPECT_EQ(row(camera, "Binning")->getValueText(), "");
}

TEST_F(CameraTreeTest, ACoolerWithoutReadingShowsItsLockAndTarget)
{
    auto* bare = new BareCamera;
    // Set before the camera is handed over, because the proxy is initialised inside addCamera.
    bare->cooler = true;
    QSharedPointer<KcProxyCamera> proxy = addCamera<BareCamera>("Bare", bare);
    // Switched on before the row is built, so the summary has to start from the camera's state
    // without the help of a signal.
    ASSERT_EQ(proxy->setCoolerState(true), 0);
    KuiPropertyItemCamera* camera = buildCamera("Bare");
    KuiPropertyItem* temperature = row(camera, "Temperature");
    ASSERT_NE(temperature, nullptr);
    // With no temperature to read, the lock state takes the place of the reading.
    EXPECT_EQ(temperature->getValueText(), "[ Unlocked ] < -20.0" + degrees + " >");
    EXPECT_FALSE(row(temperature, "Cooler")->isEnabled()); // cannot be switched
    emit proxy->sigStateChanged("Cooler Locked", true);
    EXPECT_EQ(temperature->getValueText(), "[ Locked ] < -20.0" + degrees + " >");
    emit proxy->sigStateChanged("Cooler Status", false);
    // With neither a reading nor a running cooler there is nothing to sum up, so a dash is shown.
    EXPECT_EQ(temperature->getValueText(), "-");
}

TEST_F(CameraTreeTest, RowsOfTheSystemFollowTheExplorerRules)
{
    addCamera();
    auto stage = QSharedPointer<ScriptedProxy>::create("Stage");
    stage->ops << KcOperation("Gain", 1);
    directory.proxies["Stage"] = stage;
    auto dark = QSharedPointer<ScriptedProxy>::create("Dark");
    KcOperation hidden("Gain", 1);
    hidden.setHidden(true);
    // The only operation of this proxy is hidden, so it gets no top-level row. That is not an
    // error: the builder still returns 0 and writes no message.
    dark->ops << hidden;
    directory.proxies["Dark"] = dark;

    EXPECT_EQ(KuiSystemExplorerItems::addCameraExplorerItem(directory, id("Cam"), &model, &message), 0);
    EXPECT_EQ(KuiSystemExplorerItems::addExplorerItem(directory, id("Stage"), &model, &message), 0);
    EXPECT_EQ(KuiSystemExplorerItems::addExplorerItem(directory, id("Dark"), &model, &message), 0);
    EXPECT_EQ(names(model.rootItem()), (QStringList{"Cam", "Stage"}));
    EXPECT_TRUE(message.isEmpty());

    EXPECT_EQ(KuiSystemExplorerItems::addExplorerItem(directory, id("Ghost"), &model, &message), -6);
    EXPECT_EQ(message, "Failure to get proxy model for id:[Ghost]");
    message.clear();
    // The id says camera, but the directory holds a scripted proxy under this name. The cast in
    // systemCameraProxy fails and the look-up writes its own message.
    EXPECT_EQ(KuiSystemExplorerItems::addCameraExplorerItem(directory, id("Stage"), &model, &message), -6);
    EXPECT_EQ(message, "no camera Stage"); // the look-up's own text only
    // The two failed calls left no half-built rows behind.
    EXPECT_EQ(model.rootItem()->childCount(), 2);

    // A composite standing for its part takes the part's row out.
    KuiSystemExplorerItems::removePartItem(&model, "Stage");
    EXPECT_EQ(names(model.rootItem()), (QStringList{"Cam"}));
    // Removing the row must also end its connection to the proxy, which lives on in the directory.
    EXPECT_EQ(stage->stateListeners(), 0);
}

TEST_F(CameraTreeTest, WithoutAModelNothingIsLookedUp)
{
    addCamera();
    // "Ghost" is not in the directory, yet the call succeeds: without a model the builder returns
    // before it looks the name up.
    EXPECT_EQ(KuiSystemExplorerItems::addExplorerItem(directory, id("Ghost"), nullptr, &message), 0);
    EXPECT_EQ(KuiSystemExplorerItems::addCameraExplorerItem(directory, id("Cam"), nullptr, &message), 0);
    KuiSystemExplorerItems::removePartItem(nullptr, "Cam");
    EXPECT_EQ(directory.lookups, 0);
    EXPECT_TRUE(message.isEmpty());
}

TEST_F(CameraTreeTest, ACameraThatCannotBeQueriedGetsNoRow)
{
    QSharedPointer<KcProxyCamera> proxy = addCamera();
    cameras.clear(); // the camera goes; the proxy holds it weakly
    // The proxy is still found, so the look-up has nothing to report. The call fails because the
    // camera behind the proxy cannot be queried, so the code is -6 while the message stays empty.
    EXPECT_EQ(KuiSystemExplorerItems::addCameraExplorerItem(directory, id("Cam"), &model, &message), -6);
    EXPECT_EQ(model.rootItem()->childCount(), 0);
    EXPECT_TRUE(message.isEmpty());

    KuiPropertyItemCamera item("Cam", &model, nullptr);
    // A null proxy is refused with -1 instead of being dereferenced.
    EXPECT_EQ(item.setCameraProxy(QSharedPointer<KcProxyCamera>()), -1);
}

} // namespace
