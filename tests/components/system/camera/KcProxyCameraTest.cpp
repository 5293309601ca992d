#include "components/system/CameraProxyFixture.h"
#include "components/system/ProxyConformance.h"
#include "TestSupport.h"
#include "SimulatedScenePixel.h"
#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "system/camera/KcCameraFlatField.h"
#include "processor/KcFlatFieldFileHandler.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct Frame
{
    KError code;
    QVector<KCamData> image;
    QSize size;
};

// The simulated camera's documented scene, unbinned pixel (x, y) of the 8 x 4 sensor, at the
// shared bench's wavelength and focus.
int scenePixel(int x, int y, int w, double exposureMs)
{
    const KcSimulatedBench& bench = KcSimulatedBench::instance();
    return testsupport::simulatedScenePixel(x, y, w, 4, exposureMs, bench.wavelength(), bench.defocus(),
                                            bench.lightLevel());
}

// The frame of the region (edges inclusive) binned by (bw, bh) on the 8 x 4 sensor.
QVector<KCamData> expectedFrame(const QRect& roi, QSize binning, double exposureMs)
{
    QVector<KCamData> out;
    for (int j = 0; j < roi.height() / binning.height(); ++j) {
        for (int i = 0; i < roi.width() / binning.width(); ++i) {
            int sum = 0;
            for (int y = 0; y < binning.height(); ++y)
                for (int x = 0; x < binning.width(); ++x)
                    sum += scenePixel(roi.left() + i * binning.width() + x, roi.top() + j * binning.height() + y, 8,
                                      exposureMs);
            out.push_back(KCamData(std::min(sum, 65535)));
        }
    }
    return out;
}

// A camera proxy over a simulated 8 x 4 camera on a virtual clock; the frames the proxy
// relays are recorded as they pass (in the camera's thread).
template <class Camera>
class CameraProxyTestBase : public ::testing::Test
{
protected:
    CameraProxyTestBase() : scope(&clock), camera(QSharedPointer<Camera>::create())
    {
        KcSimulatedBench::instance().reset();
        EXPECT_EQ(camera->setSensorSize(QSize(8, 4)), 0);
        QString serial = "VC-77";
        EXPECT_EQ(camera->initialize(serial), 0);
        proxy = std::make_unique<KcProxyCamera>(cameraId(), camera);
        QObject::connect(proxy.get(), &KcProxyCamera::sigImage,
                         [this](KError code, QVector<KCamData> image, QSize size) {
                             QMutexLocker lock(&mutex);
                             frames.push_back({code, image, size});
                         });
    }
    ~CameraProxyTestBase() override
    {
        proxy.reset();
        KcSimulatedBench::instance().reset();
    }

    int frameCount()
    {
        QMutexLocker lock(&mutex);
        return int(frames.size());
    }
    bool idle()
    {
        bool busy = true;
        return proxy->isBusy(busy) == 0 && !busy;
    }
    void snap()
    {
        ASSERT_EQ(proxy->snapShot(), 0);
        ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, testsupport::kGenerousWaitMs));
    }
    // Executes the listed operation of that name with the value (a choice by its text).
    int run(const QString& name, const QVariant& value)
    {
        for (const KcOperation& op : proxy->operations()) {
            if (op.name() == name)
                return proxy->execute(proxyconformance::withValue(op, value), true);
        }
        ADD_FAILURE() << "no operation " << name.toStdString();
        return 0;
    }
    QVariant value(const QString& name)
    {
        QVariant v;
        EXPECT_EQ(proxy->getValue(name, v), 0) << name.toStdString();
        return v;
    }

    KdVirtualClock clock;
    KdClockScope scope;
    QSharedPointer<Camera> camera;
    std::unique_ptr<KcProxyCamera> proxy;
    QMutex mutex;
    std::vector<Frame> frames;
};

using CameraProxyTest = CameraProxyTestBase<KcSimulatedCamera>;
using CameraProxyFlatFieldTest = CameraProxyTestBase<FlatFieldCamera>;

QStringList stateNames(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& signal : spy)
        out << signal.at(0).toString() + "=" + signal.at(1).toString();
    return out;
}

TEST_F(CameraProxyTest, RelaysEachFrameOnceEvenAfterASecondInit)
{
    ASSERT_EQ(proxy->init(), 0);
    ASSERT_EQ(proxy->init(), 0);
    snap();
    ASSERT_EQ(frameCount(), 1);
    EXPECT_EQ(frames[0].code, 0);
    EXPECT_EQ(frames[0].size, QSize(8, 4));
    EXPECT_EQ(frames[0].image, expectedFrame(QRect(0, 0, 8, 4), QSize(1, 1), 100.0));

    // A binned region (edges inclusive) at another exposure, set through the operations.
    ASSERT_EQ(run("Exposure Time", 0.25), 0);
    ASSERT_EQ(run("Binning", "2 x 2"), 0);
    ASSERT_EQ(proxy->setRoi(QRect(QPoint(2, 0), QPoint(7, 3))), 0);
    snap();
    ASSERT_EQ(frameCount(), 2);
    EXPECT_EQ(frames[1].size, QSize(3, 2));
    EXPECT_EQ(frames[1].image, expectedFrame(QRect(QPoint(2, 0), QPoint(7, 3)), QSize(2, 2), 250.0));

    // Video: every relayed frame is a whole, exact frame.
    ASSERT_EQ(proxy->launchVideo(), 0);
    ASSERT_TRUE(testsupport::waitUntil([this] { return frameCount() >= 5; }, testsupport::kGenerousWaitMs));
    ASSERT_EQ(proxy->abort(), 0);
    ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, testsupport::kGenerousWaitMs));
    QMutexLocker lock(&mutex);
    for (size_t i = 2; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size, QSize(3, 2));
        EXPECT_EQ(frames[i].image, frames[1].image) << i;
    }
}

TEST_F(CameraProxyTest, SettersRoundTripAndAnnounceTheirValues)
{
    ASSERT_EQ(proxy->init(), 0);
    QSignalSpy states(proxy.get(), &KcProxy::sigStateChanged);
    QSignalSpy rois(proxy.get(), &KcProxyCamera::sigRoiChanged);

    ASSERT_EQ(run("Exposure Time", 0.5), 0);
    EXPECT_EQ(value("Exposure Time").toDouble(), 0.5);
    ASSERT_EQ(run("Binning", "4 x 4"), 0);
    EXPECT_EQ(value("Binning").toString(), "4 x 4");
    ASSERT_EQ(run("Averaging Mode", "Mean"), 0);
    EXPECT_EQ(value("Averaging Mode").toString(), "Mean");
    // The camera relays its own change first; the proxy's announcement comes last.
    EXPECT_EQ(stateNames(states).filter("Exposure Time").last(), "Exposure Time=0.5");
    EXPECT_EQ(stateNames(states).filter("Binning").last(), "Binning=4 x 4");
    EXPECT_EQ(stateNames(states).filter("Averaging Mode").last(), "Averaging Mode=Mean");

    states.clear();
    ASSERT_EQ(proxy->setRoi(QRect(QPoint(1, 1), QPoint(6, 2))), 0);
    QStringList own = stateNames(states).mid(4); // after the camera's own four
    EXPECT_EQ(own, (QStringList{"Roi Left=1", "Roi Top=1", "Roi Width=6", "Roi Height=2"}));
    ASSERT_EQ(rois.size(), 1);
    EXPECT_EQ(rois.at(0).at(0).toRect(), QRect(QPoint(1, 1), QPoint(6, 2)));
    EXPECT_EQ(value("Roi Width").toInt(), 6);
    EXPECT_EQ(value("Roi Height").toInt(), 2);

    // Part setters keep the region on the 8 x 4 sensor.
    struct RoiCase
    {
        const char* name;
        int value;
        QRect expected;
    };
    const std::vector<RoiCase> cases = {
        {"Roi Left", 6, QRect(QPoint(6, 1), QPoint(7, 2))},   // width shrinks at the edge
        {"Roi Width", 4, QRect(QPoint(4, 1), QPoint(7, 2))},  // moves left to keep the width
        {"Roi Top", 3, QRect(QPoint(4, 3), QPoint(7, 3))},    // height shrinks at the edge
        {"Roi Height", 4, QRect(QPoint(4, 0), QPoint(7, 3))}, // moves up to keep the height
    };
    for (const RoiCase& c : cases) {
        ASSERT_EQ(run(c.name, c.value), 0) << c.name;
        QRect roi;
        ASSERT_EQ(proxy->getRoi(roi), 0);
        EXPECT_EQ(roi, c.expected) << c.name;
    }
    // A region the camera refuses changes nothing and announces nothing.
    states.clear();
    EXPECT_EQ(run("Roi Width", 9), -1);
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(CameraProxyTest, UnknownNamesAnswerUnsupportedWithOrWithoutTheCamera)
{
    ASSERT_EQ(proxy->init(), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(proxy->execute(KcOperation("No Such", 1), true), -101);
        // A table name with a value of the wrong kind is no table operation either.
        EXPECT_EQ(proxy->execute(KcOperation("Roi Left", QStringList{}, -1), true), -101);
        QVariant v("untouched");
        EXPECT_EQ(proxy->getValue("exposure time", v), -101);
        EXPECT_EQ(v, QVariant("untouched"));
        camera.reset(); // the second round without the camera
    }
}

TEST_F(CameraProxyTest, WithoutTheCameraEveryCallAnswersMissingResource)
{
    testsupport::LogCapture log;
    camera.reset();
    EXPECT_EQ(proxy->snapShot(), -2);
    EXPECT_EQ(log.takeFailures(), QStringList{"Error: Missing camera resource"});
    EXPECT_EQ(proxy->init(), 0);
    QRect roi(1, 2, 3, 4);
    EXPECT_EQ(proxy->setRoiLeft(3), -2);
    EXPECT_EQ(proxy->getRoi(roi), -2);
    EXPECT_EQ(roi, QRect(1, 2, 3, 4));
}

TEST_F(CameraProxyTest, WithoutTheCameraTheContextStillDescribesTheComponent)
{
    camera->setContextInfo({{"XAxis", 3}});
    ASSERT_EQ(proxy->init(), 0);
    camera.reset();
    testsupport::LogCapture log;
    // A key no read writes any more stays as the map held it.
    QMap<QString, QVariant> info{{"Camera/Model", "earlier"}};
    proxy->updateContextInfo(info);
    const QMap<QString, QVariant> expected{
        {"Camera/Name", "Cam"},       {"Camera/Model", "earlier"},       {"Camera/CoolerSetPoint", "-"},
        {"Camera/Temperature", "-"},  {"Camera/ReadoutSpeed", "-1MHz"},  {"Camera/Orientation", 0},
        {"Camera/VerticalFlip", 0},   {"Camera/GradientOrientation", 0}, {"Camera/XAxis", 3}};
    EXPECT_EQ(info, expected);
    // Each read that failed said why, and only that.
    const QStringList failures = log.takeFailures();
    EXPECT_FALSE(failures.isEmpty());
    EXPECT_EQ(failures.count("Error: Missing camera resource"), failures.size()) << failures.join('\n').toStdString();

    // Every editor stays enabled, the proxy's own and any other name alike, without a log line;
    // the operation itself still fails.
    for (const char* name : {"Exposure Time", "Binning", "Fan Speed"}) {
        bool available = false;
        EXPECT_EQ(proxy->isAvailable(name, available), 0) << name;
        EXPECT_TRUE(available) << name;
    }
    EXPECT_EQ(log.takeFailures(), QStringList());
    EXPECT_EQ(proxy->setExposureTime(0.5), -2);
}

TEST_F(CameraProxyTest, DescribesTheCameraInContextKeys)
{
    // Keys of the camera's own map get the prefix once, also when they already carry it.
    camera->setContextInfo({{"XAxis", 3}, {"Camera/Lens", "L50"}});
    ASSERT_EQ(proxy->init(), 0);
    ASSERT_EQ(proxy->setAveragingMode(1), 0);
    ASSERT_EQ(proxy->setAveragingCount(4), 0);
    QMap<QString, QVariant> info;
    proxy->updateContextInfo(info);
    EXPECT_EQ(info.value("Camera/Name"), QVariant("Cam"));
    EXPECT_EQ(info.value("Camera/Model"), QVariant("VirtualCam"));
    EXPECT_EQ(info.value("Camera/PixelSizeNm").toDouble(), 6500.0);
    EXPECT_EQ(info.value("Camera/CaptorSize"), QVariant(QVariantList{8, 4}));
    EXPECT_EQ(info.value("Camera/SN"), QVariant("VC-77"));
    EXPECT_EQ(info.value("Camera/RoiSize"), QVariant(QVariantList{8, 4}));
    EXPECT_EQ(info.value("Camera/RoiStart"), QVariant(QVariantList{0, 0}));
    EXPECT_EQ(info.value("Camera/ReadoutSpeed"), QVariant("10MHz"));
    EXPECT_EQ(info.value("Camera/AveragingMode"), QVariant("Mean: 4 images"));
    EXPECT_EQ(info.value("Camera/CoolerSetPoint"), QVariant("-"));
    EXPECT_EQ(info.value("Camera/Temperature"), QVariant("20.00"));
    EXPECT_EQ(info.value("Camera/XAxis"), QVariant(3));
    EXPECT_EQ(info.value("Camera/Lens"), QVariant("L50"));
    EXPECT_FALSE(info.contains("Camera/Camera/Lens"));

    // A refresh rewrites only what its operation affects.
    ASSERT_EQ(proxy->setCoolerTarget(-20.0), 0);
    ASSERT_EQ(proxy->setCoolerState(true), 0);
    ASSERT_EQ(proxy->setRoi(QRect(QPoint(2, 1), QPoint(5, 2))), 0);
    proxy->refreshContextInfo(info, "Cooler Status", QVariant());
    EXPECT_EQ(info.value("Camera/CoolerSetPoint"), QVariant("-20.00"));
    EXPECT_EQ(info.value("Camera/RoiSize"), QVariant(QVariantList{8, 4}));
    proxy->refreshContextInfo(info, "Roi Left", QVariant());
    EXPECT_EQ(info.value("Camera/RoiSize"), QVariant(QVariantList{4, 2}));
    EXPECT_EQ(info.value("Camera/RoiStart"), QVariant(QVariantList{2, 1}));
    proxy->refreshContextInfo(info, "Temperature", -19.987);
    EXPECT_EQ(info.value("Camera/Temperature"), QVariant("-19.99"));
    proxy->refreshContextInfo(info, "Temperature", "warm");
    EXPECT_EQ(info.value("Camera/Temperature"), QVariant("-19.99"));
}

TEST_F(CameraProxyTest, PollsTemperatureAndCoolerLock)
{
    QSignalSpy start(proxy.get(), &KcProxyCamera::sigStartTemperatureTimer);
    ASSERT_EQ(proxy->init(), 0);
    ASSERT_EQ(start.size(), 1);
    EXPECT_EQ(start.at(0).at(0).toInt(), 3000);
    QSignalSpy states(proxy.get(), &KcProxy::sigStateChanged);
    proxy->slotTemperature();
    EXPECT_EQ(stateNames(states), (QStringList{"Temperature=20", "Cooler Locked=false"}));
}

TEST_F(CameraProxyTest, CameraFailuresAreLoggedWithTheCameraTextAndAnswerMinusOne)
{
    ASSERT_EQ(proxy->init(), 0);
    testsupport::LogCapture log;
    QSignalSpy states(proxy.get(), &KcProxy::sigStateChanged);
    // The simulated camera refuses 12 bits with its code -2, which is not passed on.
    EXPECT_EQ(proxy->setBitDepth(12), -1);
    EXPECT_EQ(run("Bit Depth", "16-bits"), 0);
    EXPECT_EQ(log.takeFailures(), QStringList{"Camera failure [-2: Invalid argument]"});
    EXPECT_EQ(stateNames(states), QStringList{"Bit Depth=16-bits"});
    // A camera that cannot switch its correction: nothing to do, and no failure.
    auto fixed = QSharedPointer<NoCorrectionCamera>::create();
    QString serial = "VC-78";
    ASSERT_EQ(fixed->initialize(serial), 0);
    KcProxyCamera fixedProxy(cameraId("Fixed"), fixed);
    EXPECT_EQ(fixedProxy.setFlatFieldActive(true), 0);
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(CameraProxyTest, RefreshSlotsAnnounceTheCameraState)
{
    ASSERT_EQ(proxy->init(), 0);
    ASSERT_EQ(proxy->setRoi(QRect(QPoint(1, 1), QPoint(6, 2))), 0);
    QSignalSpy states(proxy.get(), &KcProxy::sigStateChanged);
    QSignalSpy lists(proxy.get(), &KcProxy::sigUpdateList);
    QSignalSpy intRanges(proxy.get(), QOverload<QString, int, int>::of(&KcProxy::sigUpdateRange));
    QSignalSpy rois(proxy.get(), &KcProxyCamera::sigRoiChanged);
    proxy->slotAllStatesChanged();
    EXPECT_EQ(stateNames(states).mid(states.size() - 4),
              (QStringList{"Roi Left=1", "Roi Top=1", "Roi Width=6", "Roi Height=2"}));
    ASSERT_EQ(intRanges.size(), 2);
    EXPECT_EQ(intRanges.at(0), (QList<QVariant>{"Roi Width", 1, 8}));
    EXPECT_EQ(intRanges.at(1), (QList<QVariant>{"Roi Height", 1, 4}));
    ASSERT_EQ(rois.size(), 1);
    EXPECT_EQ(rois.at(0).at(0).toRect(), QRect(QPoint(1, 1), QPoint(6, 2)));
    EXPECT_TRUE(stateNames(states).contains("Exposure Time=0.1"));

    states.clear();
    lists.clear();
    proxy->slotUpdateList_Binning();
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists.at(0).at(0).toString(), "Binning");
    EXPECT_EQ(lists.at(0).at(1).toStringList(), (QStringList{"1 x 1", "2 x 2", "4 x 4", "1 x 2", "2 x 1"}));
    EXPECT_EQ(stateNames(states), QStringList{"Binning=1 x 1"});
}

TEST_F(CameraProxyTest, SettingsUseTheComponentNameAndTheCoolerCapabilities)
{
    ASSERT_EQ(proxy->init(), 0);
    ASSERT_EQ(proxy->setExposureTime(0.1), 0);
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    proxy->saveSettings(settings);
    KcProxyCamera other(cameraId("CamB"), camera);
    other.saveSettings(settings);
    EXPECT_TRUE(settings.contains("Cam/ExposureTime"));
    EXPECT_TRUE(settings.contains("CamB/ExposureTime"));
    EXPECT_TRUE(settings.contains("Cam/CoolerSetPoint"));
    EXPECT_TRUE(settings.contains("Cam/CoolerState"));
    EXPECT_TRUE(settings.contains("Cam/Roi"));
    // Restored at single precision.
    ASSERT_EQ(proxy->setExposureTime(2.0), 0);
    proxy->loadSettings(settings);
    EXPECT_EQ(value("Exposure Time").toDouble(), double(0.1f));
}

class RunLevelScope
{
public:
    explicit RunLevelScope(const char* level) { qApp->setProperty("runlevel", level); }
    ~RunLevelScope() { qApp->setProperty("runlevel", QVariant()); }
};

TEST_F(CameraProxyTest, MenuAndRotationFollowTheRunLevel)
{
    ASSERT_EQ(proxy->init(), 0);
    struct LevelCase
    {
        const char* level;
        QStringList entries;
        QList<int> nodes;
    };
    const std::vector<LevelCase> cases = {
        {"", {"Video record"}, {8}},
        {"kyrno", {"Video record", "@Variable time video record", "@Property Acquisition"}, {8, 9, 37}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.level);
        RunLevelScope level(c.level);
        QList<QAction*> actions;
        proxy->menus(actions);
        ASSERT_EQ(actions.size(), 1);
        std::unique_ptr<QMenu> menu(actions[0]->menu());
        QSignalSpy nodes(proxy.get(), &KcProxy::sigAddSystemNode);
        const QList<QAction*> entries = menu->actions();
        ASSERT_GT(entries.size(), c.entries.size());
        for (int i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(entries[i]->text(), c.entries[i]);
            EXPECT_EQ(entries[i]->data().value<KcComponentId>(), proxy->componentId());
            entries[i]->trigger();
        }
        EXPECT_TRUE(entries[c.entries.size()]->isSeparator());
        ASSERT_EQ(nodes.size(), c.nodes.size());
        for (int i = 0; i < c.nodes.size(); ++i)
            EXPECT_EQ(nodes.at(i).at(0).toInt(), c.nodes[i]);
    }

    // The developer level lists the orientation; frames still come whole after a quarter turn.
    RunLevelScope level("kyrno");
    ASSERT_EQ(run("@Rotation", QString::fromUtf8("90\u00b0")), 0);
    EXPECT_EQ(value("@Rotation").toString(), QString::fromUtf8("90\u00b0"));
    ASSERT_EQ(run("@Vertical Flip", true), 0);
    EXPECT_TRUE(value("@Vertical Flip").toBool());
    snap();
    ASSERT_EQ(frameCount(), 1);
    EXPECT_EQ(frames[0].code, 0);
    EXPECT_EQ(frames[0].image.size(), 32);
}

TEST(CameraProxyTexts, ParseAndFormatValueTexts)
{
    testsupport::LogCapture log;
    EXPECT_EQ(KcProxyCamera::binningFromText("2 x 4"), QSize(2, 4));
    EXPECT_EQ(KcProxyCamera::binningFromText("2x2"), QSize(1, 1));
    EXPECT_EQ(log.takeFailures(), QStringList{"Invalid binning string: 2x2"});
    EXPECT_EQ(KcProxyCamera::readoutSpeedFromText("Hor: 10 MHZ Ver: 0.5 MHz"), QSizeF(10, 0.5));
    EXPECT_EQ(KcProxyCamera::readoutSpeedFromText("20 MHz"), QSizeF(20, 0));
    EXPECT_EQ(KcProxyCamera::readoutSpeedFromText("Hor: 10"), QSizeF(-1, -1));
    EXPECT_EQ(log.takeFailures(), QStringList{"Invalid readout speed string"});
    EXPECT_EQ(KcProxyCamera::bitDepthFromText("12-bits"), 12);
    EXPECT_EQ(KcProxyCamera::bitDepthFromText("many"), 0);
    EXPECT_EQ(KcProxyCamera::rotationText(45), QString::fromUtf8("0\u00b0"));
    EXPECT_EQ(KcProxyCamera::shutterText(5), "Auto/None");
}

// ---------------------------------------------------------------------------------------
// Flat fields

std::unique_ptr<KcCameraFlatField> flatFieldOf(QSize size, int pixels, float gain)
{
    auto entry = std::make_unique<KcCameraFlatField>();
    entry->setSize(size);
    entry->gain().fill(gain, pixels);
    entry->offset().fill(1.0f, pixels);
    entry->badPixels().resize(pixels);
    for (int i = 0; i < pixels; ++i)
        entry->badPixels()[i] = i;
    return entry;
}

TEST_F(CameraProxyFlatFieldTest, SelectionAndCameraMapsNeverDisagree)
{
    ASSERT_EQ(proxy->init(), 0);
    QString selected;
    proxy->currentFlatField(selected);
    EXPECT_EQ(selected, "None");
    EXPECT_EQ(proxy->flatFieldNames(), QStringList{"None"});
    EXPECT_FALSE(camera->active);

    // Maps shorter than the detector never reach the camera.
    testsupport::LogCapture log;
    proxy->addFlatField("Short", flatFieldOf(QSize(8, 4), 31, 2.0f));
    EXPECT_EQ(proxy->setFlatField("Short"), -1);
    EXPECT_EQ(camera->mapLoads, 0);
    EXPECT_EQ(log.takeFailures().size(), 1);
    EXPECT_EQ(proxy->setFlatField("Nowhere"), -1);

    proxy->addFlatField("Good", flatFieldOf(QSize(8, 4), 32, 2.0f));
    ASSERT_EQ(run("Flat-field", "Good"), 0);
    EXPECT_EQ(value("Flat-field").toString(), "Good");
    EXPECT_EQ(camera->heldGain, QVector<float>(32, 2.0f));
    EXPECT_TRUE(camera->active);

    // The camera refuses the bad pixels of the next one once: it gets the selected maps back.
    proxy->addFlatField("Other", flatFieldOf(QSize(8, 4), 32, 3.0f));
    camera->badPixelRefusals = 1;
    EXPECT_EQ(proxy->setFlatField("Other"), -1);
    proxy->currentFlatField(selected);
    EXPECT_EQ(selected, "Good");
    EXPECT_EQ(camera->heldGain, QVector<float>(32, 2.0f));
    EXPECT_TRUE(camera->active);

    // The correction switch fails and the selected maps cannot go back either: the camera
    // ends without correction and the selection says so.
    QSignalSpy states(proxy.get(), &KcProxy::sigStateChanged);
    camera->refuseSwitchOn = true;
    EXPECT_EQ(proxy->setFlatField("Other"), -1);
    proxy->currentFlatField(selected);
    EXPECT_EQ(selected, "None");
    EXPECT_TRUE(camera->heldGain.isEmpty());
    EXPECT_FALSE(camera->active);
    EXPECT_EQ(stateNames(states), QStringList{"Flat-field=None"});
}

// A NaN or an infinity in a map would turn its pixel into 0 or garbage on every frame: such
// maps never reach the camera, whether selected from the table or imported from a file.
TEST_F(CameraProxyFlatFieldTest, MapsThatAreNotFiniteAreRefused)
{
    ASSERT_EQ(proxy->init(), 0);
    proxy->addFlatField("Good", flatFieldOf(QSize(8, 4), 32, 2.0f));
    ASSERT_EQ(proxy->setFlatField("Good"), 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        bool inGain;
        int pixel;
        float value;
        const char* where;
    } cases[] = {
        {"NanGain", true, 0, nan, "(0, 0)"},
        {"InfiniteGain", true, 31, inf, "(7, 3)"},
        {"NegInfiniteOffset", false, 9, -inf, "(1, 1)"},
        {"NanOffset", false, 17, nan, "(1, 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        auto entry = flatFieldOf(QSize(8, 4), 32, 2.0f);
        (c.inGain ? entry->gain() : entry->offset())[c.pixel] = c.value;
        QVector<float> gain = entry->gain(), offset = entry->offset();
        QVector<int> bad = entry->badPixels();
        proxy->addFlatField(c.name, std::move(entry));
        EXPECT_EQ(proxy->setFlatField(c.name), -1);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + "File.bin");
        ASSERT_EQ(exportFlatField(path, offset, gain, bad), 0);
        EXPECT_EQ(proxy->importFlatField(path), -1);
        const QStringList failures = log.takeFailures();
        ASSERT_EQ(failures.size(), 2);
        EXPECT_TRUE(failures[0].contains(QLatin1String(c.where))) << failures[0].toStdString();
        EXPECT_TRUE(failures[1].contains(QLatin1String(c.where))) << failures[1].toStdString();
        // The camera keeps the maps of the selection, which stays.
        EXPECT_FALSE(camera->receivedNonFinite);
        EXPECT_EQ(camera->heldGain, QVector<float>(32, 2.0f));
        EXPECT_EQ(value("Flat-field").toString(), "Good");
        EXPECT_TRUE(camera->active);
    }
    // Imports refused before they reach the table: only the flat fields added by hand are there.
    QStringList names = proxy->flatFieldNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{"Good", "InfiniteGain", "NanGain", "NanOffset", "NegInfiniteOffset"}));
}

TEST_F(CameraProxyFlatFieldTest, ImportsAndExportsTheUserFlatField)
{
    ASSERT_EQ(proxy->init(), 0);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QVector<float> gain(32), offset(32, 0.5f);
    QVector<int> bad(32);
    for (int i = 0; i < 32; ++i) {
        gain[i] = 1.0f + float(i) / 8.0f;
        bad[i] = i;
    }
    ASSERT_EQ(exportFlatField(dir.filePath("MyField.bin"), offset, gain, bad), 0);
    ASSERT_EQ(exportFlatField(dir.filePath("Small.bin"), offset.mid(0, 31), gain.mid(0, 31), bad.mid(0, 31)), 0);

    ASSERT_EQ(proxy->importFlatField(dir.filePath("MyField.bin")), 0);
    EXPECT_EQ(proxy->flatFieldNames(), QStringList{"MyField"});
    EXPECT_EQ(value("Flat-field").toString(), "MyField");
    EXPECT_EQ(camera->heldGain, gain);
    EXPECT_EQ(camera->heldOffset, offset);

    // A file of another detector is refused; nothing changes.
    testsupport::LogCapture log;
    EXPECT_EQ(proxy->importFlatField(dir.filePath("Small.bin")), -1);
    EXPECT_EQ(proxy->flatFieldNames(), QStringList{"MyField"});
    EXPECT_EQ(value("Flat-field").toString(), "MyField");

    // Exporting the user flat field renames it after the file.
    QSignalSpy states(proxy.get(), &KcProxy::sigStateChanged);
    ASSERT_EQ(proxy->exportFlatField(dir.filePath("Dark2.bin")), 0);
    EXPECT_EQ(stateNames(states), QStringList{"Flat-field=Dark2"});
    EXPECT_EQ(proxy->flatFieldNames(), QStringList{"Dark2"});
    QVector<float> g, o;
    QVector<int> b;
    ASSERT_EQ(importFlatField(dir.filePath("Dark2.bin"), 32, o, g, b), 0);
    EXPECT_EQ(g, gain);

    ASSERT_EQ(proxy->setFlatField("None"), 0);
    EXPECT_FALSE(camera->active);
    EXPECT_EQ(proxy->exportFlatField(dir.filePath("Nothing.bin")), -1);
    EXPECT_FALSE(QFile::exists(dir.filePath("Nothing.bin")));
}

// A turned frame large enough to be turned off the camera's thread keeps the camera busy until
// it has reached the receivers, even once the camera's own thread is idle: a run that waits
// for an idle camera gets none of the frames of the run before.
TEST(CameraProxyTurnedFrames, TheCameraIsBusyUntilItsTurnedFrameIsOut)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    const auto camera = QSharedPointer<KcSimulatedCamera>::create();
    ASSERT_EQ(camera->setSensorSize(QSize(1024, 512)), 0);
    QString serial = "VC-78";
    ASSERT_EQ(camera->initialize(serial), 0);
    KcProxyCamera proxy(cameraId(), camera);
    ASSERT_EQ(proxy.init(), 0);
    ASSERT_EQ(proxy.setOrientation(90, false), 0);
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> delivered{0};
    QSize size;
    QObject::connect(&proxy, &KcProxyCamera::sigImage, [&](KError code, QVector<KCamData>, QSize frameSize) {
        std::unique_lock<std::mutex> lock(gate);
        // Bounded, so that a fault cannot hang the test.
        opened.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
        if (code == 0)
            size = frameSize;
        ++delivered;
    });
    ASSERT_EQ(proxy.snapShot(), 0);
    // The camera's thread hands the frame over and is done with it.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        bool busy = true;
        return camera->isBusy(busy) == 0 && !busy;
    }));
    bool busy = false;
    EXPECT_EQ(proxy.isBusy(busy), 0);
    EXPECT_TRUE(busy);
    EXPECT_EQ(delivered.load(), 0);
    {
        std::lock_guard<std::mutex> lock(gate);
        open = true;
    }
    opened.notify_all();
    EXPECT_TRUE(testsupport::waitUntil([&] { return proxy.isBusy(busy) == 0 && !busy; }));
    EXPECT_EQ(delivered.load(), 1);
    std::lock_guard<std::mutex> lock(gate);
    EXPECT_EQ(size, QSize(1024, 512));
}

// A simulated camera of the given size whose video runs at the shortest exposure.
QSharedPointer<KcSimulatedCamera> fastCamera(QSize sensor)
{
    const auto camera = QSharedPointer<KcSimulatedCamera>::create();
    EXPECT_EQ(camera->setSensorSize(sensor), 0);
    QString serial = "VC-80";
    EXPECT_EQ(camera->initialize(serial), 0);
    EXPECT_EQ(camera->setExposureTime(0.0), 0);
    return camera;
}

// A proxy destroyed while its camera's video runs as fast as it can, then the camera: the
// order of a system's release and of the tests' fixtures. No frame reaches the proxy once its
// end has begun, whether the frames come from the camera's thread (small ones) or from its
// frame turner's (large turned ones). Each round lets a few frames through first, so that one
// is most likely passing when the proxy goes (run under the address sanitizer to see a frame
// reach a proxy half destroyed).
TEST(CameraProxyEnd, AProxyDestroyedDuringFastVideoLetsNoFrameThroughItsEnd)
{
    struct Case
    {
        const char* sender;
        QSize sensor;
        int rotation;
        int rounds;
    };
    const Case cases[] = {
        {"the camera's thread", QSize(8, 4), 0, 150},
        {"the frame turner's thread", QSize(512, 512), 90, 15},
    };
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    testsupport::TableWaits waits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        for (int round = 0; round < c.rounds && !waits.ranOut(); ++round) {
            QSharedPointer<KcSimulatedCamera> camera = fastCamera(c.sensor);
            auto proxy = std::make_unique<KcProxyCamera>(cameraId(), camera);
            ASSERT_EQ(proxy->init(), 0);
            ASSERT_EQ(proxy->setOrientation(c.rotation, false), 0);
            const auto frames = std::make_shared<std::atomic<int>>(0);
            QObject::connect(proxy.get(), &KcProxyCamera::sigImage, [frames](KError code, QVector<KCamData>, QSize) {
                if (code == 0)
                    ++*frames;
            });
            ASSERT_EQ(proxy->launchVideo(), 0);
            ASSERT_TRUE(waits.until([&] { return frames->load() >= 3; })) << "round " << round;
            proxy.reset();
            const int passed = frames->load();
            camera.reset();
            EXPECT_EQ(frames->load(), passed) << "a frame passed after the proxy's end, round " << round;
        }
    }
    KcSimulatedBench::instance().reset();
}

// A receiver of a frame lets the proxy go in the thread that sends the frame (the camera's):
// the proxy's end does not wait for the frame it is itself part of, so it neither hangs nor
// reports a frame still passing.
TEST(CameraProxyEnd, AProxyLetGoByAReceiverOfItsFrameEndsAtOnceInTheCamerasThread)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    testsupport::LogCapture log("WRN");
    struct Held
    {
        QMutex mutex;
        QSharedPointer<KcProxyCamera> proxy;
    } held;
    std::atomic<bool> ended{false};
    std::atomic<bool> endedInCameraThread{false};
    // Declared after what its frames reach: the camera's thread stops first.
    QSharedPointer<KcSimulatedCamera> camera = fastCamera(QSize(8, 4));
    held.proxy = QSharedPointer<KcProxyCamera>::create(cameraId(), camera);
    ASSERT_EQ(held.proxy->init(), 0);
    // As a system does before it lets its proxies go; the temperature timer stops here.
    held.proxy->release();
    QObject::connect(held.proxy.data(), &QObject::destroyed, [&] {
        endedInCameraThread = QThread::currentThread() == camera.data();
        ended = true;
    });
    QObject::connect(held.proxy.data(), &KcProxyCamera::sigImage, [&held](KError, QVector<KCamData>, QSize) {
        QSharedPointer<KcProxyCamera> last;
        {
            QMutexLocker lock(&held.mutex);
            last.swap(held.proxy);
        }
        // The last reference goes here, while this frame passes through the proxy.
    });
    ASSERT_EQ(camera->launchVideo(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return ended.load(); }, testsupport::kPromptWaitMs));
    EXPECT_TRUE(endedInCameraThread.load());
    camera.reset();
    // The proxy's timer, handed back to this thread to be deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(log.takeFailures().join('\n').toStdString(), "");
    KcSimulatedBench::instance().reset();
}

// A receiver that holds its frame until the proxy has gone, as one waiting on the thread that
// destroys the proxy would: the proxy's end waits for the frame a bounded time only, and says
// that it ended with a frame still passing.
TEST(CameraProxyEnd, AFrameHeldByItsReceiverHoldsTheProxysEndABoundedTime)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    std::mutex gate;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    QSharedPointer<KcSimulatedCamera> camera = fastCamera(QSize(8, 4));
    auto proxy = std::make_unique<KcProxyCamera>(cameraId(), camera);
    ASSERT_EQ(proxy->init(), 0);
    QObject::connect(proxy.get(), &KcProxyCamera::sigImage, [&](KError, QVector<KCamData>, QSize) {
        std::unique_lock<std::mutex> lock(gate);
        entered = true;
        changed.notify_all();
        // Bounded, so that an end waiting for this frame for ever cannot hang the test.
        changed.wait_for(lock, std::chrono::milliseconds(testsupport::kPromptWaitMs), [&] { return released; });
    });
    testsupport::LogCapture log("WRN");
    ASSERT_EQ(proxy->launchVideo(), 0);
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(testsupport::kPromptWaitMs),
                                     [&] { return entered; }));
    }
    proxy.reset();
    {
        std::lock_guard<std::mutex> lock(gate);
        released = true;
    }
    changed.notify_all();
    camera.reset();
    EXPECT_EQ(log.takeFailures().join('\n').toStdString(),
              "Camera Cam: a frame was still passing through its proxy after 5000 ms");
    KcSimulatedBench::instance().reset();
}

} // namespace
