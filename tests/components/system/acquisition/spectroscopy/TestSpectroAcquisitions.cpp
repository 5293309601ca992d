// The spectrometer's joined spectra, the spectrum analyser's traces and the power meter's time
// series, against the simulated instruments on the virtual clock.
#include "components/system/SpectroFixture.h"
#include "TestSupport.h"

#include "KdFtdiFakeBackend.h"
#include "KdFtdiFamilySims.h"
#include "KdOpticSpectrumAnalyzer.h"
#include "KdPowerMeter.h"
#include "data/KcSpectrum.h"
#include "devices/KcOpticSpectrumAnalyzer.h"
#include "devices/KcPowerMeter.h"
#include "SimulatedScenePixel.h"
#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/acquisition/spectroscopy/KcOpticSpectrumAnalyzerAcq.h"
#include "system/acquisition/spectroscopy/KcPowerMeterTemporalAcq.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxyOpticSpectrumAnalyzer.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/acquisition/spectroscopy/KcSpectrometerAcq.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <functional>

using namespace spectrofixture;

namespace {

// Stands in for the application's registry behind the relay. Its context info mixes one entry a
// finished plot must carry, "System/SN", with two it must not, "Spectro/CenterWavelength" and
// "Camera/Stale". The one-position spectrometer test checks both sides, so changing a key here
// changes what that test proves.
class SpectroAcqRegistry : public IKcSystemRegistry
{
public:
    int saveComponentConfiguration(const KcComponentId&) override { return 0; }
    QMap<QString, QVariant> contextInfo(const KcComponentId& id) const override
    {
        return {{"System/SN", id.systemName()}, {"Spectro/CenterWavelength", 1.0}, {"Camera/Stale", 1}};
    }
};

// Joining the list makes one comparison cover the content, the count and the order of the events,
// and a failure prints the whole sequence.
std::string spectroAcqText(const QStringList& events)
{
    return events.join(" | ").toStdString();
}

// What reaches the creator, in its thread and in order.
struct SpectroAcqRecord
{
    QStringList events;
    KcSpectrumCPtr plot;
    QList<double> progress;

    // The connections go through `context`, so events raised in the run's thread are queued and
    // handled in the thread `context` lives in, and the lists need no lock. The lambdas hold
    // `this`: the record must stay at its address while events can arrive, which is why tests
    // empty it by assignment rather than replacing the object.
    void attach(KcSystemAcq* acq, QObject* context)
    {
        QObject::connect(acq, &KcSystemAcq::sigSystemInUse, context, [this](const KcComponentId& id, bool inUse) {
            events << QString("inUse %1 %2").arg(id.componentName()).arg(inUse);
        });
        QObject::connect(acq, &KcSystemAcq::sigNewPlot, context, [this](KcSpectrumCPtr made) { take(made); });
        // `sigNewSpectrum` exists only on the spectrometer's acquisition, hence the cast. Both
        // signals end in `take()`, so a result announced through both would show as two "plot"
        // events and break the expected sequence.
        if (auto* spectrometer = qobject_cast<KcSpectrometerAcq*>(acq))
            QObject::connect(spectrometer, &KcSpectrometerAcq::sigNewSpectrum, context,
                             [this](KcSpectrumCPtr made) { take(made); });
        QObject::connect(acq, &KcSystemAcq::sigProgress, context, [this](double p) { progress << p; });
        QObject::connect(acq, &KcSystemAcq::sigExecFinished, context, [this](t_ExecState state, QString message) {
            // The state is written as its number: in these tests 3 ends a completed run, 4 a
            // failed one and 6 an aborted one. Trimming removes the blank left by an empty
            // message, giving "finished 3".
            events << QString("finished %1 %2").arg(state).arg(message).trimmed();
        });
    }
    // Keeps the latest plot and logs its point count with the status stored in its info. A plot
    // without a status reads "plot 4", while a series cut short reads "plot 2 Error" or "plot 3
    // Aborted".
    void take(const KcSpectrumCPtr& made)
    {
        plot = made;
        QString status;
        made->getInfoString("Cube/AcqStatus", status, true);
        events << QString("plot %1 %2").arg(made->getPoints().size()).arg(status).trimmed();
    }
    bool finished() const { return events.join(",").contains("finished"); }
};

// Base of the fixtures here: it resets the shared simulated bench, puts the virtual clock in place
// and lends the relay its registry for the length of one test.
class SpectroAcqTest : public ::testing::Test
{
protected:
    SpectroAcqTest() : scope(&clock)
    {
        KcSimulatedBench::instance().reset();
        KcProxyRelay::instance()->setRegistry(&registry);
    }
    // The relay is a shared instance that outlives the test, while the registry is a member of it.
    // The pointer has to be withdrawn before the members are destroyed.
    ~SpectroAcqTest() override { KcProxyRelay::instance()->setRegistry(nullptr); }

    // Connects before starting, so the first "inUse" event cannot be missed. The start is queued
    // to the thread the acquisition belongs to, so this returns without waiting for the run;
    // callers must wait for an event before relying on its progress.
    void start(KcSystemAcq& acq)
    {
        record.attach(&acq, &context);
        QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
    }
    // Starts the acquisition and waits (bounded) for its end; a run that does not tell it fails
    // the caller, which stops there (ASSERT_TRUE(run(...))).
    [[nodiscard]] ::testing::AssertionResult run(KcSystemAcq& acq)
    {
        start(acq);
        return testsupport::waitForRunEnd(acq, [this] { return record.finished(); })
               << " (events: " << spectroAcqText(record.events) << ")";
    }

    // Declared before `scope`, which takes its address: members are built in this order and
    // destroyed in reverse, so the clock exists for as long as the scope refers to it.
    KdVirtualClock clock;
    KdClockScope scope;
    SpectroAcqRegistry registry;
    QObject context;
    SpectroAcqRecord record;
};

// A camera that refuses its snapshots when told.
class SpectroAcqCamera : public PitchCamera
{
public:
    // Atomic because the test's thread sets it while the snapshots can be requested from the
    // acquisition's thread.
    std::atomic<bool> refuseSnapshots{false};
    KError snapShot() override { return refuseSnapshots ? KError(Busy) : PitchCamera::snapShot(); }
};

// The spectrometer of the proxies' tests: a 1024 x 8 camera of 13 um pixels at the exit port.
class SpectrometerAcqTest : public SpectroAcqTest
{
protected:
    SpectrometerAcqTest()
    {
        // `sceneColumnMean()` repeats this size, 1024 columns by 8 rows, and the joining test
        // counts windows in steps of 1024. They have to change together.
        camera->setSensorSize(QSize(1024, 8));
        camera->pitch = 13.0;
        QString serial = "VC-Front";
        camera->initialize(serial);
        camera->setConfigName("Front");
        spectrometer.reset(new KcSpectrometerImpl(spectrograph, {camera}, "Spectrometer"));
        cameraProxy.reset(new KcProxyCamera(componentId("Front", ComponentCamera), camera));
        EXPECT_EQ(cameraProxy->init(), 0);
        spectrographProxy.reset(new KcProxySpectrograph(componentId("Spectro", ComponentSpectrograph), spectrometer));
        proxy.reset(new KcProxySpectrometer(componentId("Spectrometer", ComponentSpectrometer), spectrometer,
                                            spectrographProxy, {cameraProxy}));
        EXPECT_EQ(proxy->init(), 0);
        // Parks the spectrograph at 600 nm, outside each range the tests ask for. Finding it there
        // again after a run therefore shows that it was put back, not merely left at the last
        // position measured.
        EXPECT_EQ(spectrographProxy->setWavelength(600.0), 0);
    }
    // A test that stops early on a failed assertion can leave the camera waiting for an external
    // trigger, so the wait is ended before the members are destroyed.
    ~SpectrometerAcqTest() override { camera->abort(); }

    double spectrographWavelength()
    {
        double nm = 0.0;
        EXPECT_EQ(spectrographProxy->getCurrentWavelength(nm), 0);
        return nm;
    }
    // The row mean of column x of the simulated scene at 100 ms (the camera's default) and the
    // bench's 550 nm.
    static double sceneColumnMean(int x)
    {
        double sum = 0.0;
        for (int y = 0; y < 8; ++y)
            sum += testsupport::simulatedScenePixel(x, y, 1024, 8, 100.0, 550.0);
        return sum / 8.0;
    }

    // This member and the camera are made by their initialisers, before the constructor's body
    // runs, because the body builds the spectrometer from both.
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph(spectrographXml(0.0));
    QSharedPointer<SpectroAcqCamera> camera = QSharedPointer<SpectroAcqCamera>::create();
    QSharedPointer<KcSpectrometerImpl> spectrometer;
    QSharedPointer<KcProxyCamera> cameraProxy;
    QSharedPointer<KcProxySpectrograph> spectrographProxy;
    QSharedPointer<KcProxySpectrometer> proxy;
};

TEST_F(SpectrometerAcqTest, OnePositionGivesTheSceneProfileTrimmedAtTheUpperEnd)
{
    QList<double> centres;
    // Asks the proxy for the positions of the same range first, so the expectations below rest on
    // a single window. A different grating or sensor could need more and would stop the test here.
    ASSERT_EQ(proxy->getAcquisitionList(650.0, 655.0, centres), 0);
    ASSERT_EQ(centres.size(), 1);
    KcSpectrometerAcq acq(proxy);
    acq.setSpectrumName("spectrum");
    acq.setWavelengthRange(650.0, 655.0);
    ASSERT_TRUE(run(acq));
    ASSERT_TRUE(record.plot);
    const QVector<QPointF> points = record.plot->getPoints();
    EXPECT_EQ(spectroAcqText(record.events),
              spectroAcqText({"inUse Spectrometer 1", QString("plot %1").arg(points.size()), "inUse Spectrometer 0",
                              "finished 3"}));
    // Progress is the number of positions done over their total: with one position that is 0/1,
    // then 1/1.
    EXPECT_EQ(record.progress, QList<double>({0.0, 1.0}));
    ASSERT_GE(points.size(), 3);
    EXPECT_NEAR(points.first().x(), 650.0, 0.1) << "the window starts at the lower end";
    // The last point is exempt from the upper limit, since the trim keeps the first point past 655
    // nm. Matching point i with detector column i also shows that nothing was cut at the lower
    // end: point 0 is column 0.
    for (int i = 0; i < points.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(points[i].x(), points[i - 1].x());
        }
        if (i + 1 < points.size()) {
            EXPECT_LE(points[i].x(), 655.0) << i;
        }
        EXPECT_DOUBLE_EQ(points[i].y(), sceneColumnMean(i)) << i;
    }
    EXPECT_GT(points.last().x(), 655.0) << "the first point past the upper end stays";
    const QMap<QString, QVariant> info = record.plot->getInfoMap();
    EXPECT_EQ(record.plot->getName(), "spectrum");
    EXPECT_EQ(info.value("Cube/AcqMode").toString(), "Spectrometer Acquisition");
    EXPECT_EQ(info.value("Plot/Info").toString(), "Acquisition");
    // In seconds: 0.1 is the 100 ms exposure that `sceneColumnMean()` uses in milliseconds.
    EXPECT_DOUBLE_EQ(info.value("Camera/ExposureTime").toDouble(), 0.1);
    EXPECT_DOUBLE_EQ(info.value("Cube/LowerWavelength").toDouble(), 650.0);
    EXPECT_DOUBLE_EQ(info.value("Cube/UpperWavelength").toDouble(), 655.0);
    EXPECT_EQ(info.value("System/SN").toString(), "Spectroscopy");
    // The registry offers this entry and the next one with every request for context, so their
    // absence shows that they were left out of the plot while "System/SN" was kept.
    EXPECT_FALSE(info.contains("Spectro/CenterWavelength"));
    EXPECT_FALSE(info.contains("Camera/Stale"));
    EXPECT_DOUBLE_EQ(spectrographWavelength(), 600.0) << "the spectrograph goes back where it was";
}

TEST_F(SpectrometerAcqTest, SeveralPositionsAreJoinedInOrder)
{
    QList<double> centres;
    ASSERT_EQ(proxy->getAcquisitionList(650.0, 720.0, centres), 0);
    ASSERT_GE(centres.size(), 2);
    KcSpectrometerAcq acq(proxy);
    acq.setWavelengthRange(650.0, 720.0);
    ASSERT_TRUE(run(acq));
    ASSERT_TRUE(record.plot);
    QList<double> expectedProgress;
    // The bound is inclusive because progress is told once before the first position and once
    // after each: two positions give 0, 0.5 and 1.
    for (int i = 0; i <= centres.size(); ++i)
        expectedProgress << double(i) / centres.size();
    EXPECT_EQ(record.progress, expectedProgress);
    const QVector<QPointF> points = record.plot->getPoints();
    // Every full window brings the whole detector row.
    EXPECT_GT(points.size(), 1024 * (centres.size() - 1));
    EXPECT_NEAR(points.first().x(), 650.0, 0.1);
    EXPECT_GT(points.last().x(), 720.0);
    // Each window is the camera's axis at its own position: it starts where the previous
    // window's centre plus half its span lies, never at a stale position.
    for (int w = 1; w < centres.size(); ++w) {
        EXPECT_GT(points[1024 * w].x(), centres[w - 1]) << w;
        EXPECT_LT(points[1024 * w].x(), centres[w]) << w;
    }
    // Only the very last point may lie past the upper end, so the one before it must still be
    // within 720 nm.
    EXPECT_LE(points[points.size() - 2].x(), 720.0);
    // The simulated scene does not follow the spectrograph, so each window repeats the same column
    // profile. Index 1024 is the first point after one full row and must therefore have the value
    // of column 0 again.
    EXPECT_DOUBLE_EQ(points[1024].y(), sceneColumnMean(0)) << "the second window starts with column 0";
    EXPECT_DOUBLE_EQ(spectrographWavelength(), 600.0);
}

// The abort is seen by the run's watch (KcAcqWatchdog), which ticks with its timer's own
// event, not the run's: when the end it makes runs out of memory (the first news of it given
// up), the run still ends once, the same, and says so; an exception leaving the timer's event
// would end the run's thread with the run and its system held (in the program, the event lost
// with them). The next run completes.
TEST_F(SpectrometerAcqTest, AbortAndFailuresPublishNothingAndPutTheSpectrographBack)
{
    for (bool outOfMemory : {false, true}) {
        SCOPED_TRACE(outOfMemory ? "abort while the camera waits for a trigger, the end out of memory"
                                 : "abort while the camera waits for a trigger");
        testsupport::LogCapture log;
        record = SpectroAcqRecord();
        // With an external trigger that never comes, the run stays waiting at its first position,
        // which gives the abort a steady moment to arrive.
        ASSERT_EQ(camera->setTrigger("External"), 0);
        {
            KcSpectrometerAcq acq(proxy);
            acq.setWavelengthRange(650.0, 720.0);
            // Set up before the start so that it covers the whole run. In the second pass one
            // announcement of the end is refused, and `refused()` later confirms that this really
            // happened.
            KcSystemAcq::RefusedEndNews noNews(0, outOfMemory ? 1 : 0);
            start(acq);
            // The first progress value shows that the run has begun measuring; aborting sooner
            // would test a run that had not reached the camera.
            ASSERT_TRUE(
                testsupport::waitUntil([this] { return !record.progress.isEmpty(); }, testsupport::kGenerousWaitMs));
            acq.slotAbort();
            ASSERT_TRUE(testsupport::waitForRunEnd(acq, [this] { return record.finished(); }))
                << spectroAcqText(record.events);
            EXPECT_EQ(noNews.refused(), outOfMemory ? 1 : 0);
        }
        // The acquisition is destroyed by now, but events it queued for `context` may still be
        // pending. Delivering them before the comparison makes a second "finished" visible.
        QCoreApplication::processEvents();
        EXPECT_EQ(spectroAcqText(record.events),
                  spectroAcqText({"inUse Spectrometer 1", "inUse Spectrometer 0",
                                  "finished 6 Acquisition aborted by user."}));
        EXPECT_EQ(log.takeFailures().filter("Not enough memory for the acquisition").size(), outOfMemory ? 1 : 0);
        EXPECT_DOUBLE_EQ(spectrographWavelength(), 600.0);
        // Ends the camera's wait and restores the internal trigger, without which the follow-up
        // run would wait as well. That run then shows that the aborted one released the
        // spectrometer.
        camera->abort();
        ASSERT_EQ(camera->setTrigger("Internal"), 0);

        record = SpectroAcqRecord();
        KcSpectrometerAcq next(proxy);
        next.setWavelengthRange(650.0, 655.0);
        ASSERT_TRUE(run(next));
        ASSERT_TRUE(record.plot);
        EXPECT_EQ(spectroAcqText(record.events),
                  spectroAcqText({"inUse Spectrometer 1", QString("plot %1").arg(record.plot->getPoints().size()),
                                  "inUse Spectrometer 0", "finished 3"}));
    }
    {
        SCOPED_TRACE("the snapshot is refused");
        record = SpectroAcqRecord();
        camera->refuseSnapshots = true;
        KcSpectrometerAcq acq(proxy);
        acq.setWavelengthRange(650.0, 655.0);
        // `run()` succeeds when the run tells its end, whatever the outcome, so failures are
        // judged from the events.
        ASSERT_TRUE(run(acq));
        ASSERT_EQ(record.events.size(), 3);
        // Only the leading 6 of the wavelength is compared, since the exact centre chosen for 650
        // to 655 nm comes from the spectrograph's geometry.
        EXPECT_TRUE(record.events[2].startsWith("finished 4 Camera error: cannot request image (wavelength = 6"))
            << record.events[2].toStdString();
        EXPECT_DOUBLE_EQ(spectrographWavelength(), 600.0);
        camera->refuseSnapshots = false;
    }
    {
        SCOPED_TRACE("a range the grating cannot reach");
        record = SpectroAcqRecord();
        KcSpectrometerAcq acq(proxy);
        acq.setWavelengthRange(5000.0, 5100.0);
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(spectroAcqText(record.events),
                  spectroAcqText({"inUse Spectrometer 1", "inUse Spectrometer 0",
                                  "finished 4 Cannot get acquisition list."}));
        EXPECT_DOUBLE_EQ(spectrographWavelength(), 600.0);
    }
    {
        SCOPED_TRACE("no spectrometer");
        record = SpectroAcqRecord();
        KcSpectrometerAcq acq{QSharedPointer<KcProxySpectrometer>()};
        ASSERT_TRUE(run(acq));
        // A null proxy has no component name, so the "inUse" events carry two blanks in a row. The
        // claim and the release are still told as a pair.
        EXPECT_EQ(spectroAcqText(record.events),
                  spectroAcqText({"inUse  1", "inUse  0", "finished 4 System not defined."}));
    }
}

TEST_F(SpectroAcqTest, AnalyserTraceIsPublishedWithItsScale)
{
    KdOpticSpectrumAnalyzer* driver = nullptr;
    ASSERT_EQ(KdOpticSpectrumAnalyzerFactory::create("OSA_VIRTUAL", {}, &driver), 0);
    QSharedPointer<KcOpticSpectrumAnalyzer> analyzer(new KcOpticSpectrumAnalyzer(driver));
    ASSERT_EQ(analyzer->open(), 0);
    auto proxy = QSharedPointer<KcProxyOpticSpectrumAnalyzer>::create(componentId("Osa", ComponentOsa), analyzer);
    ASSERT_EQ(proxy->setCenterWavelength(800.0), 0);
    for (const QString& scale : proxy->levelScaleNames()) {
        SCOPED_TRACE(scale.toStdString());
        record = SpectroAcqRecord();
        ASSERT_EQ(proxy->setLevelScale(scale), 0);
        KcOpticSpectrumAnalyzerAcq acq(proxy);
        acq.setName("trace");
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(spectroAcqText(record.events),
                  spectroAcqText({"inUse Osa 1", "plot 100", "inUse Osa 0", "finished 3"}));
        ASSERT_TRUE(record.plot);
        // The trace begins 50 nm below the 800 nm centre set above, which ties the published axis
        // to the proxy's setting.
        EXPECT_EQ(record.plot->getPoints().first(), QPointF(750.0, 0.0));
        const QMap<QString, QVariant> info = record.plot->getInfoMap();
        EXPECT_EQ(info.value("Plot/XAxis/Name").toString(), "wavelenght");
        EXPECT_EQ(info.value("Plot/XAxis/Unit").toString(), "nm");
        EXPECT_EQ(info.value("Plot/YAxis/Name").toString(), "Puissance");
        EXPECT_EQ(info.value("Plot/YAxis/Unit").toString(), scale == "Linear" ? "uW" : "dbm");
        EXPECT_FALSE(info.contains("Wavelength")) << "no filter in this system";
        EXPECT_FALSE(info.contains("Angle"));
        EXPECT_EQ(record.plot->getName(), "trace");
    }

    record = SpectroAcqRecord();
    KcOpticSpectrumAnalyzerAcq missing{QSharedPointer<KcProxyOpticSpectrumAnalyzer>()};
    ASSERT_TRUE(run(missing));
    EXPECT_EQ(spectroAcqText(record.events),
              spectroAcqText({"inUse  1", "inUse  0", "finished 4 System not defined."}));

    record = SpectroAcqRecord();
    // Drops the test's hold on the device while the proxy stays. The run still names "Osa" as in
    // use, then fails at reading the data, unlike the null proxy above, which fails as an
    // undefined system.
    analyzer.reset();
    KcOpticSpectrumAnalyzerAcq gone(proxy);
    ASSERT_TRUE(run(gone));
    EXPECT_EQ(spectroAcqText(record.events),
              spectroAcqText({"inUse Osa 1", "inUse Osa 0", "finished 4 OSA error : data aquisition failed."}));
}

// The Ando analyser on the fake FTDI bus: the trace it lists after its sweep is the plot.
TEST_F(SpectroAcqTest, AndoTraceAfterItsSweepIsThePlot)
{
    KdFtdiFakeBackend backend;
    KdFtdiBackendScope backendScope(&backend);
    auto sim = std::make_shared<KdAndoSim>();
    sim->sweepPolls = 3;
    backend.addDevice("FT2", "AQ6317B", sim);
    KdOpticSpectrumAnalyzer* driver = nullptr;
    // The serial number in the options must match the one given to `addDevice()`, as it selects
    // the simulated device on the bus.
    ASSERT_EQ(KdOpticSpectrumAnalyzerFactory::create("OSA_ANDO", {"SerialNumber=AQ6317B"}, &driver), 0);
    QSharedPointer<KcOpticSpectrumAnalyzer> analyzer(new KcOpticSpectrumAnalyzer(driver));
    ASSERT_EQ(analyzer->open(), 0);
    auto proxy = QSharedPointer<KcProxyOpticSpectrumAnalyzer>::create(componentId("Ando", ComponentOsa), analyzer);
    KcOpticSpectrumAnalyzerAcq acq(proxy);
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(spectroAcqText(record.events),
              spectroAcqText({"inUse Ando 1", "plot 3", "inUse Ando 0", "finished 3"}));
    ASSERT_TRUE(record.plot);
    EXPECT_EQ(record.plot->getPoints(),
              QVector<QPointF>({{700.0, -40.0}, {700.5, -20.5}, {701.0, -41.0}}));
}

// A power meter whose readings are scripted: each call gives the next power or, at failAt, an
// error; onReading runs in the acquisition's thread as each reading is taken.
class SpectroAcqMeter : public KdPowerMeter
{
public:
    int readings = 0;
    // Readings count from 0, so -1 matches none and the script never fails.
    int failAt = -1;
    double wavelength = 0.0;
    std::function<void(int)> onReading;

    int close() override { return 0; }
    int open() override { return 0; }
    int getSensorInfo(std::string* model, std::string* serial) override
    {
        *model = "Scripted";
        *serial = "S-1";
        return 0;
    }
    int getReadingTime(int* value) override
    {
        *value = 0;
        return 0;
    }
    int setReadingTime(double) override { return 0; }
    int getPower(double* power) override
    {
        // The index is taken and counted before the callback and the failure check, so a failed
        // reading counts too. Reading 0 gives 1e-3 W, reading 1 gives 2e-3 W, and so on.
        const int k = readings++;
        if (onReading)
            onReading(k);
        if (k == failAt)
            return -7;
        *power = 1e-3 * (k + 1);
        return 0;
    }
    int setWavelength(double nm) override
    {
        wavelength = nm;
        return 0;
    }
    int getWavelength(double* nm) override
    {
        *nm = wavelength;
        return 0;
    }
};

class PowerMeterAcqTest : public SpectroAcqTest
{
protected:
    PowerMeterAcqTest()
    {
        meter = new SpectroAcqMeter;
        device.reset(new KcPowerMeter(meter));
        EXPECT_EQ(device->open(), 0);
        proxy = QSharedPointer<KcProxyPowerMeter>::create(componentId("Meter", ComponentPowerMeter), device);
    }

    std::unique_ptr<KcPowerMeterTemporalAcq> make(double duration, double interval, double wavelength)
    {
        auto acq = std::make_unique<KcPowerMeterTemporalAcq>(proxy);
        acq->setName("power");
        acq->setDuration(duration);
        acq->setInterval(interval);
        acq->setWavelength(wavelength);
        return acq;
    }

    SpectroAcqMeter* meter = nullptr; // owned by the device
    QSharedPointer<KcPowerMeter> device;
    QSharedPointer<KcProxyPowerMeter> proxy;
};

TEST_F(PowerMeterAcqTest, ReadingsFollowTheIntervalOverTheDuration)
{
    struct Case
    {
        const char* what;
        double duration, interval;
        QVector<QPointF> points;
    };
    // Readings number duration / interval + 1, and their times are cut to whole seconds. In the
    // second case 1.0 / 0.5 + 1 gives three readings, at 0, 0.5 and 1 s, stored as 0, 0 and 1.
    const QList<Case> cases{
        {"three seconds at one a second", 3.0, 1.0, {{0, 1e-3}, {1, 2e-3}, {2, 3e-3}, {3, 4e-3}}},
        {"whole seconds only", 1.0, 0.5, {{0, 1e-3}, {0, 2e-3}, {1, 3e-3}}},
        {"duration 0: one reading", 0.0, 1.0, {{0, 1e-3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = SpectroAcqRecord();
        // The scripted power depends on this count, so it has to restart for each case to begin at
        // 1e-3 again.
        meter->readings = 0;
        const std::int64_t before = clock.nowMs();
        auto acq = make(c.duration, c.interval, 532.0);
        ASSERT_TRUE(run(*acq));
        EXPECT_EQ(spectroAcqText(record.events),
                  spectroAcqText({QString("plot %1").arg(c.points.size()), "finished 3"}));
        ASSERT_TRUE(record.plot);
        EXPECT_EQ(record.plot->getPoints(), c.points);
        EXPECT_EQ(meter->wavelength, 532.0);
        // A pause follows each reading, the last included: three readings at 0.5 s take 1500 ms of
        // virtual time, not 1000.
        EXPECT_EQ(clock.nowMs() - before, std::int64_t(c.points.size() * c.interval * 1000));
        const QMap<QString, QVariant> info = record.plot->getInfoMap();
        EXPECT_EQ(info.value("Plot/XAxis/Name").toString(), "Elapsed Time");
        EXPECT_EQ(info.value("Plot/XAxis/Key").toString(), "Elapsed Time");
        EXPECT_EQ(info.value("Plot/XAxis/Unit").toString(), "s");
        EXPECT_EQ(info.value("Plot/YAxis/Name").toString(), "Power");
        EXPECT_EQ(info.value("Plot/YAxis/Key").toString(), "Power");
        EXPECT_EQ(info.value("Plot/YAxis/Unit").toString(), "W");
        EXPECT_FALSE(info.value("Start Time").toString().isEmpty());
        EXPECT_EQ(record.plot->getName(), "power");
    }
}

TEST_F(PowerMeterAcqTest, FailuresAndAbortsHandOverAMarkedSeries)
{
    {
        SCOPED_TRACE("the third reading fails");
        // Index 2 is the third reading, so two points are already taken. Unlike the spectrometer,
        // this acquisition hands over what it has, marked "Error", before telling the failure. The
        // message carries -1, not the -7 the scripted driver returned.
        meter->failAt = 2;
        auto acq = make(10.0, 1.0, 532.0);
        ASSERT_TRUE(run(*acq));
        EXPECT_EQ(spectroAcqText(record.events),
                  spectroAcqText({"plot 2 Error",
                                  "finished 4 Photodetector fail to retrieve power with error_code : -1"}));
        meter->failAt = -1;
    }
    {
        SCOPED_TRACE("abort during the third reading");
        record = SpectroAcqRecord();
        meter->readings = 0;
        auto acq = make(1000.0, 1.0, 532.0);
        KcPowerMeterTemporalAcq* raw = acq.get();
        // Runs in the acquisition's thread, inside the reading itself. That reading still returns
        // a value, so the aborted series holds three points, not two.
        meter->onReading = [raw](int k) {
            if (k == 2)
                raw->slotAbort();
        };
        const std::int64_t before = clock.nowMs();
        ASSERT_TRUE(run(*acq));
        // The callback holds a bare pointer to this acquisition, so it is cleared before the block
        // ends and destroys it.
        meter->onReading = nullptr;
        EXPECT_EQ(spectroAcqText(record.events), spectroAcqText({"plot 3 Aborted", "finished 6"}));
        // The third reading comes after two pauses, at 2000 ms. A full third pause would bring the
        // clock to 3000 ms, so staying under 2500 shows that the abort interrupted it.
        EXPECT_LT(clock.nowMs() - before, 2500) << "the pause after the aborted reading is cut short";
    }
    {
        SCOPED_TRACE("no wavelength is no reading");
        record = SpectroAcqRecord();
        meter->readings = 0;
        auto acq = make(1.0, 1.0, 0.0);
        ASSERT_TRUE(run(*acq));
        EXPECT_EQ(spectroAcqText(record.events),
                  spectroAcqText({"finished 4 No wavelength given for the power meter (0 nm)"}));
        // The refusal comes before the meter is touched: no reading is counted, and no empty plot
        // is published either.
        EXPECT_EQ(meter->readings, 0);
    }
    {
        SCOPED_TRACE("no power meter");
        record = SpectroAcqRecord();
        KcPowerMeterTemporalAcq acq{QSharedPointer<KcProxyPowerMeter>()};
        // A valid wavelength is given so that the run fails for its missing meter and not for the
        // 0 nm refused in the previous block.
        acq.setWavelength(532.0);
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(spectroAcqText(record.events), spectroAcqText({"finished 4 System not defined"}));
    }
}

} // namespace
