// Every acquisition kind counts, at its start, all that its run will hold (the planes of its
// working plan as it will really run, the camera's frames in flight, its working memory) and is
// refused at once, naming both sizes, when that and the margin left free beside it do not fit
// the memory available: no frame asked of any camera, no device moved or set, no result, the
// system free again. Each kind runs on the simulated devices in virtual time, with the memory
// reading held just below what the test knows its run holds at the least, or, where the
// working plan makes more planes than the plan has steps (a filter's gradient to cover, a
// sweep's band edges), at what the plan's steps alone would hold.

#include "components/system/ConstantPowerMeter.h"
#include "components/system/SpectrometerXYRig.h"
#include "components/system/imager/ImagerAcqRig.h"
#include "components/system/imager/StaticWheelRig.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "data/KcSpectrum.h"
#include "devices/KcPowerMeter.h"
#include "devices/camera/KcFrameBufferPool.h"
#include "devices/KcZStage.h"
#include "system/acquisition/camera/KcCameraAcq.h"
#include "system/acquisition/camera/KcCameraAcqVariable.h"
#include "system/acquisition/camera/KcCameraPropertyAcq.h"
#include "system/acquisition/filter/KcFilterPowerMeterAcq.h"
#include "system/acquisition/spectroscopy/KcPowerMeterTemporalAcq.h"
#include "system/acquisition/spectroscopy/KcSpectrometerAcq.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcq.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqMultipoint.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqMultipointStep.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqStep.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/imager/KcImagerAcqFocus.h"
#include "system/imager/KcImagerAcqMhrcNoStep.h"
#include "system/imager/KcImagerAcqMhrcStep.h"
#include "system/imager/KcImagerAcqNoStep.h"
#include "system/imager/KcImagerAcqStep.h"
#include "system/imager/KcImagerStaticFilterAcq.h"
#include "system/imager/KcProxyImagerMhrc.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/proxy/KcSystemClaim.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "system/stage/KcProxyZStage.h"
#include "util/KSystemMemory.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

using namespace spectrofixture;

namespace {

constexpr const char* kStartMemoryLead = "Not enough memory for the acquisition";
constexpr const char* kStartMemoryCubeNeeds = "the cube and the camera's frames in flight need";

// A claim for every proxy a run claims, so that a test sees that the run gave it back.
class StartMemoryRegistry : public IKcSystemRegistry
{
public:
    int saveComponentConfiguration(const KcComponentId&) override { return 0; }
    QSharedPointer<KcSystemClaim> systemClaim(const KcProxy* proxy) const override
    {
        QMutexLocker lock(&mutex);
        QSharedPointer<KcSystemClaim>& claim = claims[proxy];
        if (!claim)
            claim = QSharedPointer<KcSystemClaim>::create();
        ++asked;
        return claim;
    }
    // Whether a run holds any claim now.
    bool anyInUse() const
    {
        QMutexLocker lock(&mutex);
        for (const auto& entry : claims)
            if (entry.second->isInUse())
                return true;
        return false;
    }
    mutable std::atomic<int> asked{0};

private:
    mutable QMutex mutex;
    mutable std::map<const KcProxy*, QSharedPointer<KcSystemClaim>> claims;
};

// The virtual focus stage, counting its moves.
class StartMemoryStage : public KcZStageVirtual
{
public:
    int moveTo(double position) override
    {
        ++moves;
        return KcZStageVirtual::moveTo(position);
    }
    std::atomic<int> moves{0};
};

// The XY spectrometer's camera, counting the snapshots and videos asked of it.
class StartMemoryXYCamera : public PitchCamera
{
public:
    KError snapShot() override
    {
        ++snaps;
        return PitchCamera::snapShot();
    }
    KError launchVideo() override
    {
        ++launches;
        return PitchCamera::launchVideo();
    }
    std::atomic<int> snaps{0};
    std::atomic<int> launches{0};
};

class AcquisitionStartMemoryTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    AcquisitionStartMemoryTest() : limitBefore(KPixelBuffer::setKeptBlockLimit(0))
    {
        KcProxyRelay::instance()->setRegistry(&registry);
        setDevices("G500", 550.0, 0.1);
        // The imager with power meter.
        mhrc = QSharedPointer<KcProxyImagerMhrc>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "MhrcImager", ComponentImagerPowerMeter, ""), meters.pair,
            cameraProxy);
        // The imager whose filter is a tunable filter with a static filter wheel.
        wheel = imageracqrig::staticFilterWheel();
        combo = imageracqrig::filterCombo(rig, wheel);
        comboImager = QSharedPointer<KcProxyImager>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "ComboImager", ComponentImager, ""), combo, cameraProxy);
        // The focus stage.
        stageDevice = new StartMemoryStage;
        stageDevice->readProperties({{"Resolution", "0.1"}});
        stageHolder = QSharedPointer<KcZStage>(stageDevice);
        stage = QSharedPointer<KcProxyZStage>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Focus", ComponentZStage, ""), stageHolder);
        EXPECT_EQ(stage->init(), 0);
        // The XY spectrometer, with a preview camera of its own.
        xy.camera->setSensorSize(QSize(4, 3));
        QString serial = "VC-Front";
        xy.camera->initialize(serial);
        xy.camera->setConfigName("Front");
        EXPECT_EQ(xy.cameraProxy->init(), 0);
        previewCamera->setSensorSize(QSize(2, 2));
        serial = "VC-Preview";
        previewCamera->initialize(serial);
        EXPECT_EQ(previewProxy->init(), 0);
        QDomDocument document;
        EXPECT_EQ(KcProxyGalvanometerXY::loadConfiguration(parseElement(galvanometerXml(), document),
                                                           xy.galvanometerProxy.data()),
                  0);
        EXPECT_EQ(xy.galvanometerProxy->moveX(10.0), 0);
        EXPECT_EQ(xy.galvanometerProxy->moveY(20.0), 0);
        xySystem = QSharedPointer<KcProxySpectrometerXY>::create(componentId("XY", ComponentXYSpectrometer),
                                                                 xy.spectrometerProxy, xy.galvanometerProxy,
                                                                 previewProxy);
        QDomDocument points;
        EXPECT_EQ(KcProxySpectrometerXY::loadConfiguration(
                      parseElement(multipointSystemXml(multipointPointXml("A", "Scan", 0, -1, -1, 0, 1, 3)
                                                       + multipointPointXml("B", "Scan", 1, -1, 1, 0, 1, 3)
                                                       + multipointPointXml("C", "Scan", 2, 1, -1, 0, 1, 3)
                                                       + multipointPointXml("D", "Scan", 3, 1, 1, 0, 1, 3)),
                                   points),
                      xySystem.data()),
                  0);
        EXPECT_EQ(xySystem->init(), 0);
        EXPECT_EQ(xy.spectrometerProxy->init(), 0);
        // What the cameras make.
        for (const QSharedPointer<KcCamera>& source :
             {QSharedPointer<KcCamera>(camera), QSharedPointer<KcCamera>(xy.camera),
              QSharedPointer<KcCamera>(previewCamera)})
            QObject::connect(source.data(), &KcCamera::sigInternalImg, &context,
                             [this](KError, QVector<KCamData>, QSize) { ++frames; }, Qt::DirectConnection);
    }
    ~AcquisitionStartMemoryTest() override
    {
        setAutomaticModeName(QStringLiteral("Automatic"));
        KcProxyRelay::instance()->setRegistry(nullptr);
        KPixelBuffer::setKeptBlockLimit(limitBefore);
    }

    // The state of every device, and what was asked of it: the same before and after a refused
    // run.
    QString devices()
    {
        QStringList state;
        double angle = 0.0, wavelength = 0.0, exposure = 0.0, position = 0.0;
        QString mode;
        bool filtering = false;
        bool trigger = true;
        filter->getAngle(angle);
        filter->getFilteringMode(mode);
        filter->isFiltering(filtering);
        filter->getTrigger(trigger);
        cameraProxy->getExposureTime(exposure);
        state << QString("filter: %1 moves, %2 trajectory points, angle %3, %4, filtering %5, trigger %6")
                     .arg(filter->moves.load())
                     .arg(filter->trajectoryPoints().size())
                     .arg(angle, 0, 'g', 12)
                     .arg(mode)
                     .arg(filtering)
                     .arg(trigger);
        state << QString("camera: %1 snapshots, %2 exposures set, exposure %3")
                     .arg(camera->snaps.load())
                     .arg(camera->exposuresSet().size())
                     .arg(exposure);
        combo->getRealWavelength(wavelength);
        combo->getFilteringMode(mode);
        state << QString("combination: %1 nm, %2").arg(wavelength, 0, 'g', 12).arg(mode);
        stageDevice->getPosition(&position);
        state << QString("stage: %1 moves, at %2").arg(stageDevice->moves.load()).arg(position);
        state << QString("meter: %1 readings, %2 settings")
                     .arg(meters.meter->readings.load())
                     .arg(meters.meter->settings.load());
        xy.spectrographProxy->getCurrentWavelength(wavelength);
        state << QString("spectrograph: %1 nm").arg(wavelength, 0, 'g', 12);
        state << QString("spectrometer camera: %1 snapshots, %2 videos")
                     .arg(xy.camera->snaps.load())
                     .arg(xy.camera->launches.load());
        state << QString("galvanometer: at %1, %2, %3 and %4 points, running %5")
                     .arg(xy.driver->position[0])
                     .arg(xy.driver->position[1])
                     .arg(xy.driver->buffer(0).size())
                     .arg(xy.driver->buffer(1).size())
                     .arg(xy.driver->running);
        state << QString("frames made: %1").arg(frames.load());
        return state.join("\n");
    }

    // What a run keeps of the camera's frames as its cube's planes, with their records, and
    // the frames its camera holds in flight besides.
    static qint64 framesHeld(int planes, qint64 frame)
    {
        return qint64(planes) * (frame + KcProcessor::kPlaneRecordBytes)
               + qint64(KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares) * frame;
    }

    // The number of working wavelengths the imager makes of `wavelengths` by `step` (its
    // gradient covered) in the filter's present mode.
    int covered(QList<double> wavelengths, double step)
    {
        QList<double> exposures;
        for (int i = 0; i < wavelengths.size(); ++i)
            exposures << 0.1;
        QList<QString> filters;
        QString mode;
        EXPECT_EQ(filter->getFilteringMode(mode), 0);
        EXPECT_EQ(imager->wavelengthsToCoverGradient(mode, step, wavelengths, exposures, filters), 0);
        return wavelengths.size();
    }

    static QList<double> wavelengthsOf(const QList<QPointF>& plan)
    {
        QList<double> wavelengths;
        for (const QPointF& point : plan)
            wavelengths << point.x();
        return wavelengths;
    }

    size_t limitBefore;
    imageracqrig::PacedClock clock;
    KdClockScope scope{&clock};
    StartMemoryRegistry registry;
    testsupport::ConstantMeterPair meters{filter};
    QSharedPointer<KcProxyImagerMhrc> mhrc;
    QSharedPointer<KcStaticFilterWheel> wheel;
    QSharedPointer<KcProxyFilterCombo> combo;
    QSharedPointer<KcProxyImager> comboImager;
    StartMemoryStage* stageDevice = nullptr; // owned by stageHolder
    QSharedPointer<KcZStage> stageHolder;
    QSharedPointer<KcProxyZStage> stage;
    SpectrometerXYRig<StartMemoryXYCamera> xy{QSharedPointer<StartMemoryXYCamera>::create()};
    QSharedPointer<PitchCamera> previewCamera = QSharedPointer<PitchCamera>::create();
    QSharedPointer<KcProxyCamera> previewProxy{
        new KcProxyCamera(componentId("Preview", ComponentCamera), previewCamera)};
    QSharedPointer<KcProxySpectrometerXY> xySystem;
    std::atomic<int> frames{0};
};

// One row per acquisition kind, with a plan whose data grows with it; the reading held at
// `reading` (-1: one byte short of `held` and its margin). held is what the test knows the run
// holds at the least; where it is all that the run counts (exact), the refusal names it.
struct StartMemoryRow
{
    QString kind;
    std::function<std::unique_ptr<KcSystemAcq>()> make;
    qint64 held;
    bool exact;
    QString needs;
    qint64 reading = -1;
};

TEST_F(AcquisitionStartMemoryTest, EveryKindIsRefusedAtOnceWhenItsRunCannotFit)
{
    const qint64 frame = 8 * 4 * qint64(sizeof(KCamData));        // the imager's camera
    const qint64 xyFrame = 4 * 3 * qint64(sizeof(KCamData));      // the spectrometer's camera
    const qint64 previewFrame = 2 * 2 * qint64(sizeof(KCamData)); // the preview camera
    const qint64 inFlight = KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares;
    const qint64 point = qint64(sizeof(QPointF));
    const auto margin = [](qint64 bytes) { return bytes + KMemoryBudget::marginFor(bytes); };

    // A gradient of 3.3 nm at 0.1 nm steps adds steps at both ends of the stepped plan's 601
    // (667 planes); the fast sweep's 2001 bands at 0.03 nm have 2002 edges, and its gradient of
    // 3.235 nm adds to them (2218 edges, 2217 planes).
    filter->gradient = 3.3;
    const QList<QPointF> stepped = KcImagerAcq::makePlan(520.0, 580.0, 0.1, 0.1);
    ASSERT_EQ(stepped.size(), 601);
    const int steppedPlanes = covered(wavelengthsOf(stepped), 0.1);
    const QList<QPointF> swept = KcImagerAcq::makePlan(520.0, 580.0, 0.03, 0.1);
    ASSERT_EQ(swept.size(), 2001);
    QList<double> edges;
    for (int j = 0; j <= swept.size(); ++j)
        edges << 520.0 - 0.03 / 2.0 + double(j) * 0.03;
    filter->gradient = 3.235;
    const int sweptPlanes = covered(edges, 0.03) - 1;
    filter->gradient = 0.0;
    EXPECT_GT(steppedPlanes, 601);
    EXPECT_GT(sweptPlanes, 2001);

    QList<double> centres;
    ASSERT_EQ(xy.spectrometerProxy->getAcquisitionList(650.0, 700.0, centres), 0);
    ASSERT_FALSE(centres.isEmpty());
    QList<double> scan;
    for (int i = 0; i < 40; ++i)
        scan << 520.0 + i;

    const QList<QPointF> metered = KcImagerAcq::makePlan(520.0, 540.0, 1.0, 0.1);
    const auto imagerRun = [](std::unique_ptr<KcImagerAcq> acq, const QList<QPointF>& plan, double step) {
        acq->setAcquisitionPoints(plan, step);
        return std::unique_ptr<KcSystemAcq>(std::move(acq));
    };
    const auto withGradient = [this](double gradient, std::unique_ptr<KcSystemAcq> acq) {
        filter->gradient = gradient;
        return acq;
    };
    // The spectra cube of an XY map: one 16-bit plane per camera column, one pixel per grid
    // point, each plane with its record; a multipoint map's is of floats, one block of the scan
    // points per grid point, beside the preview's image and its own camera's frames in flight.
    const qint64 xySpectra = 4 * (3 * 2 * qint64(sizeof(quint16)) + KcProcessor::kPlaneRecordBytes);
    const qint64 multipointSpectra = 4 * (2 * 2 * 4 * qint64(sizeof(float)) + KcProcessor::kPlaneRecordBytes)
                                     + (1 + inFlight) * previewFrame;
    const QList<StartMemoryRow> rows = {
        {"stepped, below its working plan",
         [&] { return withGradient(3.3, imagerRun(std::make_unique<KcImagerAcqStep>(imager), stepped, 0.1)); },
         framesHeld(steppedPlanes, frame), true, kStartMemoryCubeNeeds},
        {"stepped, room for the plan's steps but not for its gradient",
         [&] { return withGradient(3.3, imagerRun(std::make_unique<KcImagerAcqStep>(imager), stepped, 0.1)); },
         framesHeld(steppedPlanes, frame), true, kStartMemoryCubeNeeds, margin(framesHeld(601, frame))},
        {"fast, below its working plan",
         [&] { return withGradient(3.235, imagerRun(std::make_unique<KcImagerAcqNoStep>(imager), swept, 0.03)); },
         framesHeld(sweptPlanes, frame), true, kStartMemoryCubeNeeds},
        {"fast, room for the plan's steps but not for its gradient",
         [&] { return withGradient(3.235, imagerRun(std::make_unique<KcImagerAcqNoStep>(imager), swept, 0.03)); },
         framesHeld(sweptPlanes, frame), true, kStartMemoryCubeNeeds, margin(framesHeld(2001, frame))},
        {"stepped with power meter",
         [&] { return imagerRun(std::make_unique<KcImagerAcqMhrcStep>(mhrc), metered, 1.0); },
         framesHeld(21, frame), true, kStartMemoryCubeNeeds},
        {"fast with power meter",
         [&] { return imagerRun(std::make_unique<KcImagerAcqMhrcNoStep>(mhrc), metered, 1.0); },
         framesHeld(21, frame), true, kStartMemoryCubeNeeds},
        {"static filters",
         [&] {
             auto acq = std::make_unique<KcImagerStaticFilterAcq>(comboImager);
             acq->setAcquisitionList({"Red", "Green", "Blue"});
             return std::unique_ptr<KcSystemAcq>(std::move(acq));
         },
         framesHeld(3, frame), true, kStartMemoryCubeNeeds},
        {"focus series",
         [&] { return std::unique_ptr<KcSystemAcq>(std::make_unique<KcImagerAcqFocus>(imager, stage, 11, 1.0)); },
         // and the focus measure's copy of an image in doubles, and the curve's points
         framesHeld(11, frame) + 8 * 4 * qint64(sizeof(double)) + 11 * point, false, kStartMemoryCubeNeeds},
        {"video record",
         [&] {
             auto acq = std::make_unique<KcCameraAcq>(cameraProxy);
             acq->setImageCount(5);
             return std::unique_ptr<KcSystemAcq>(std::move(acq));
         },
         framesHeld(5, frame), true, kStartMemoryCubeNeeds},
        {"video record by exposure times",
         [&] {
             auto acq = std::make_unique<KcCameraAcqVariable>(cameraProxy);
             acq->setExposureTimes({0.1, 0.2, 0.3, 0.4});
             return std::unique_ptr<KcSystemAcq>(std::move(acq));
         },
         framesHeld(4, frame), true, kStartMemoryCubeNeeds},
        {"camera property series",
         [&] {
             auto acq = std::make_unique<KcCameraPropertyAcq>(cameraProxy);
             acq->setPropertyName("Temperature");
             acq->setDuration(10.0);
             acq->setInterval(0.5);
             return std::unique_ptr<KcSystemAcq>(std::move(acq));
         },
         // a reading at the start and one per interval
         21 * point, false, "the series needs"},
        {"power meter series",
         [&] {
             auto acq = std::make_unique<KcPowerMeterTemporalAcq>(meters.proxy);
             acq->setDuration(10.0);
             acq->setInterval(0.5);
             acq->setWavelength(550.0);
             return std::unique_ptr<KcSystemAcq>(std::move(acq));
         },
         21 * point, false, "the series needs"},
        {"spectral power scan",
         [&] {
             auto acq = std::make_unique<KcFilterPowerMeterAcq>(meters.pair);
             acq->setScanParameters(scan, 0.1);
             return std::unique_ptr<KcSystemAcq>(std::move(acq));
         },
         scan.size() * point, false, "the spectrum needs"},
        {"spectrometer",
         [&] {
             auto acq = std::make_unique<KcSpectrometerAcq>(xy.spectrometerProxy);
             acq->setWavelengthRange(650.0, 700.0);
             return std::unique_ptr<KcSystemAcq>(std::move(acq));
         },
         // the camera's frames in flight and a point per camera column at each position
         inFlight * xyFrame + centres.size() * 4 * point, false,
         "the spectrum and the camera's frames in flight need"},
        {"XY map point by point",
         [&] {
             return std::unique_ptr<KcSystemAcq>(
                 std::make_unique<KcSpectrometerXYAcqStep>(xySystem, "map", 0.5, QSize(3, 2)));
         },
         framesHeld(6, xyFrame) + xySpectra, true, kStartMemoryCubeNeeds},
        {"XY map on the fly",
         [&] {
             return std::unique_ptr<KcSystemAcq>(
                 std::make_unique<KcSpectrometerXYAcq>(xySystem, "map", 0.5, QSize(3, 2)));
         },
         framesHeld(6, xyFrame) + xySpectra, true, kStartMemoryCubeNeeds},
        {"multipoint map point by point",
         [&] {
             return std::unique_ptr<KcSystemAcq>(std::make_unique<KcSpectrometerXYAcqMultipointStep>(
                 xySystem, "map", QRectF(0, 0, 10, 6), QSize(2, 2), QSharedPointer<const KcCube>()));
         },
         framesHeld(4, xyFrame) + multipointSpectra, true, kStartMemoryCubeNeeds},
        {"multipoint map on the fly",
         [&] {
             return std::unique_ptr<KcSystemAcq>(std::make_unique<KcSpectrometerXYAcqMultipoint>(
                 xySystem, "map", QRectF(0, 0, 10, 6), QSize(2, 2), QSharedPointer<const KcCube>()));
         },
         framesHeld(4, xyFrame) + multipointSpectra, true, kStartMemoryCubeNeeds},
    };

    for (const StartMemoryRow& row : rows) {
        SCOPED_TRACE(row.kind.toStdString());
        ASSERT_EQ(KPixelBuffer::keptBytes(), 0u) << "no kept block beside the reading";
        const qint64 reading = row.reading >= 0 ? row.reading : margin(row.held) - 1;
        std::unique_ptr<KcSystemAcq> acq = row.make();
        const QString before = devices();
        const int claimsAsked = registry.asked.load();
        QStringList events;
        int results = 0;
        QObject::connect(acq.get(), &KcSystemAcq::sigSystemInUse, &context,
                         [&events](const KcComponentId&, bool inUse) { events << QString("inUse %1").arg(inUse); });
        QObject::connect(acq.get(), &KcSystemAcq::sigNewCube, &context, [&results](KcCubeCPtr) { ++results; });
        QObject::connect(acq.get(), &KcSystemAcq::sigNewPlot, &context, [&results](KcSpectrumCPtr) { ++results; });
        if (auto* spectrometer = qobject_cast<KcSpectrometerAcq*>(acq.get()))
            QObject::connect(spectrometer, &KcSpectrometerAcq::sigNewSpectrum, &context,
                             [&results](KcSpectrumCPtr) { ++results; });
        if (auto* focus = qobject_cast<KcImagerAcqFocus*>(acq.get()))
            QObject::connect(focus, &KcImagerAcqFocus::sigNewSpectrum, &context,
                             [&results](KcSpectrumCPtr) { ++results; });
        std::atomic<bool> freeAtTheEnd{false};
        QObject::connect(acq.get(), &KcSystemAcq::sigExecFinished, acq.get(),
                         [&] { freeAtTheEnd = !registry.anyInUse(); }, Qt::DirectConnection);
        QObject::connect(acq.get(), &KcSystemAcq::sigExecFinished, &context,
                         [&events](t_ExecState state, QString message) {
                             events << QString("finished %1 %2").arg(state).arg(message);
                         });
        {
            const KSystemMemory::AvailableOverride memory(reading);
            QMetaObject::invokeMethod(acq.get(), "slotStart", Qt::QueuedConnection);
            ASSERT_TRUE(testsupport::waitForRunEnd(*acq, [&] { return !events.filter("finished").isEmpty(); }))
                << events.join(" / ").toStdString();
        }
        acq.reset();
        filter->gradient = 0.0;
        const QString finished = events.filter("finished").join("");
        const QString message = finished.section(' ', 2);
        EXPECT_EQ(finished.section(' ', 1, 1).toInt(), KExecState::Error) << finished.toStdString();
        const QString expected = KMemoryBudget::refusal(kStartMemoryLead, row.needs, row.held, reading);
        if (row.exact) {
            EXPECT_EQ(message.toStdString(), expected.toStdString());
        } else {
            EXPECT_TRUE(message.startsWith(QString("%1: %2 ").arg(kStartMemoryLead, row.needs)))
                << message.toStdString();
            EXPECT_TRUE(message.endsWith(" are available. " + KSystemMemory::whatToDoText())) << message.toStdString();
        }
        EXPECT_EQ(events.filter("inUse 1").size(), events.filter("inUse 0").size()) << events.join(" / ").toStdString();
        EXPECT_GT(registry.asked.load(), claimsAsked) << "the run claimed its system";
        EXPECT_TRUE(freeAtTheEnd.load()) << "the system given back before the end is told";
        EXPECT_FALSE(registry.anyInUse());
        EXPECT_EQ(results, 0) << "no cube, spectrum or plot";
        EXPECT_EQ(devices().toStdString(), before.toStdString());
    }
}

} // namespace
