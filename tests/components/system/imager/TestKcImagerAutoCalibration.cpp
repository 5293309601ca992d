// The automatic filter calibration on the simulated bench, in virtual time: the stepped
// acquisition of the plan, the filter's computation and verdict, the question on a suspect
// result, and every way a run ends.

#include "ImagerAcqRig.h"
#include "devices/filter/KcGratingReflexion.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/imager/KcImagerAutoCalibration.h"
#include "system/proxy/KcSystemClaim.h"
#include "util/KThreadStart.h"
#include "description/KcFilterCalibration.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <cmath>
#include <memory>

namespace {

// A filter whose calibration answers as a test says, and which records what it was given.
class AutoCalFilter : public imageracqrig::Filter
{
public:
    using imageracqrig::Filter::Filter;

    int autoCalibrate(QString grating, const KcCube* cube, int* doubtful, QString* reason) override
    {
        ++calibrations;
        calibratedGrating = grating;
        cubePlanes = cube ? cube->getImageCount() : -1;
        if (onCalibrate)
            onCalibrate();
        if (doubtful)
            *doubtful = suspect ? -1 : 0;
        if (reason)
            *reason = suspect ? QStringLiteral("the fit is poor") : QString();
        return calibrateCode;
    }
    int applyCalibration(QString grating) override
    {
        applied << grating;
        return 0;
    }

    std::atomic<int> calibrations{0};
    QString calibratedGrating;
    int cubePlanes = 0;
    int calibrateCode = 0;
    bool suspect = false;
    std::function<void()> onCalibrate;
    QStringList applied;
};

class ImagerAutoCalibrationTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    ImagerAutoCalibrationTest() : scope(&clock)
    {
        autoFilter = QSharedPointer<AutoCalFilter>(new AutoCalFilter(filterrig::filterId(), rig.unit, filterrig::config()));
        autoFilter->init();
        autoImager = QSharedPointer<KcProxyImager>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Imager", ComponentImager, ""), autoFilter, cameraProxy);
        EXPECT_EQ(cameraProxy->setExposureTime(0.05), 0);
    }

    // Starts the calibration of G500 over 510..590 nm and waits for its end.
    std::unique_ptr<KcImagerAutoCalibration> start(bool answer = true)
    {
        QList<QPointF> plan;
        for (double w = 510.0; w <= 590.0; w += 20.0)
            plan << QPointF(w, 0.05);
        auto calibration = std::make_unique<KcImagerAutoCalibration>(autoImager, "G500", plan);
        calibration->setPrompter([this, answer](const QString& title, const QString& text, bool question) {
            prompts << title + " | " + text + (question ? " ?" : "");
            return answer;
        });
        done.reset(new QSignalSpy(calibration.get(), &KcImagerAutoCalibration::sigDone));
        cubes.reset(new QSignalSpy(calibration.get(), &KcImagerAutoCalibration::sigNewCube));
        calibration->start();
        started = calibration.get();
        return calibration;
    }

    // The spies record in the thread that emits, the run's own: they are read once that thread
    // has finished (the end is the run's last signal).
    bool waitForEnd()
    {
        return testsupport::waitUntil([this] { return started && started->isFinished(); }, testsupport::kGenerousWaitMs) && done->count() > 0;
    }
    int code() const { return done->at(0).at(1).toInt(); }

    KdVirtualClock clock;
    KdClockScope scope;
    QSharedPointer<AutoCalFilter> autoFilter;
    QSharedPointer<KcProxyImager> autoImager;
    std::unique_ptr<QSignalSpy> done;
    std::unique_ptr<QSignalSpy> cubes;
    const KcImagerAutoCalibration* started = nullptr;
    QStringList prompts;
};

} // namespace

TEST(ImagerAutoCalibrationPlan, StepIsTheMeanSpacingOfThePlan)
{
    const struct {
        QList<QPointF> points;
        double step;
    } cases[] = {
        {{QPointF(500, 0.1), QPointF(900, 0.1)}, 400.0},
        {{QPointF(500, 0.1)}, 1.0},
        {{}, 1.0},
        {{QPointF(900, 0.1), QPointF(700, 0.1), QPointF(500, 0.1)}, 200.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(KcImagerAutoCalibration::planStep(c.points), c.step) << c.points.size();
}

// The plan is acquired with the grating, the cube is published under the grating's number and
// a plausible result is applied without a question.
TEST_F(ImagerAutoCalibrationTest, PlausibleCalibrationIsApplied)
{
    auto calibration = start();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(done->at(0).at(0).value<KcComponentId>(), autoImager->componentId());
    EXPECT_EQ(autoFilter->calibratedGrating, "G500");
    EXPECT_EQ(autoFilter->cubePlanes, 5);
    EXPECT_EQ(autoFilter->applied, QStringList{"G500"});
    EXPECT_TRUE(prompts.isEmpty());
    ASSERT_EQ(cubes->count(), 1);
    const KcCubeCPtr cube = cubes->at(0).at(0).value<KcCubeCPtr>();
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getName(), "Grating 2 Calibration");
    ASSERT_EQ(cube->getImageCount(), 5);
    double wavelength = 0.0;
    ASSERT_EQ(cube->getImageInfoDouble(4, "Wavelength", wavelength), 0);
    EXPECT_NEAR(wavelength, 590.0, 0.05);
    // The grating stays the filtering mode after the run.
    QString mode;
    EXPECT_EQ(autoFilter->getFilteringMode(mode), 0);
    EXPECT_EQ(mode, "G500");
}

// A suspect result is put to the user: applied on Yes, refused (-1000, nothing applied) on No.
TEST_F(ImagerAutoCalibrationTest, SuspectCalibrationIsAppliedOnlyWhenAccepted)
{
    autoFilter->suspect = true;
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        autoFilter->applied.clear();
        prompts.clear();
        auto calibration = start(answer);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(code(), answer ? 0 : KErr::Aborted);
        EXPECT_EQ(autoFilter->applied, answer ? QStringList{"G500"} : QStringList());
        EXPECT_EQ(prompts, QStringList{"Suspect Calibration | The calibration may be wrong: the fit is poor. Do you "
                                       "want to apply this calibration anyway? ?"});
    }
}

// The filter's own outcome: its failure code is the result; its abort (-10) is -1000.
TEST_F(ImagerAutoCalibrationTest, FilterFailuresAndAbortsAreReported)
{
    const struct {
        int filterCode;
        int expected;
    } cases[] = {{-2, -2}, {-10, KErr::Aborted}, {-7, -7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filterCode);
        autoFilter->calibrateCode = c.filterCode;
        autoFilter->applied.clear();
        auto calibration = start();
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(code(), c.expected);
        EXPECT_TRUE(autoFilter->applied.isEmpty());
    }
}

// A failed acquisition is said with its own message and ends with -1; an abort during the
// acquisition ends with -1000; in neither case is the filter asked to calibrate.
TEST_F(ImagerAutoCalibrationTest, AcquisitionFailureOrAbortSkipsTheComputation)
{
    camera->failSnapAt = 2;
    {
        auto calibration = start();
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(code(), -1);
        ASSERT_TRUE(testsupport::waitUntil([this] { return !prompts.isEmpty(); }, testsupport::kGenerousWaitMs));
        EXPECT_TRUE(prompts.first().startsWith("Calibration acquisition error | ")) << prompts.first().toStdString();
        EXPECT_GT(prompts.first().size(), int(qstrlen("Calibration acquisition error | ")));
        EXPECT_EQ(cubes->count(), 0);
    }
    camera->failSnapAt = -1;
    prompts.clear();
    KcImagerAutoCalibration* running = nullptr;
    camera->snaps = 0;
    camera->onSnap = [&running](int call) {
        if (call == 2 && running)
            running->slotAbort();
    };
    {
        QList<QPointF> plan;
        for (double w = 510.0; w <= 590.0; w += 20.0)
            plan << QPointF(w, 0.05);
        KcImagerAutoCalibration calibration(autoImager, "G500", plan);
        running = &calibration;
        QSignalSpy ended(&calibration, &KcImagerAutoCalibration::sigDone);
        calibration.start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return calibration.isFinished(); }, testsupport::kGenerousWaitMs));
        ASSERT_EQ(ended.count(), 1);
        EXPECT_EQ(ended.at(0).at(1).toInt(), KErr::Aborted);
        camera->onSnap = nullptr;
    }
    EXPECT_EQ(autoFilter->calibrations.load(), 0);
    EXPECT_TRUE(prompts.isEmpty());
}

// Threads the system refuses (its memory or threads exhausted): the calibration's own, which
// ends it at once, or its acquisition's, which its run (a thread that runs no event loop)
// learns at once. Either ends with -1, the refused thread named as the cause, the system given
// back and the filter never asked; the next calibration is applied.
TEST_F(ImagerAutoCalibrationTest, ThreadsTheSystemRefusesEndTheCalibrationWithTheirCause)
{
    const struct {
        const char* thread;
        const char* cause;
    } cases[] = {
        {"KcImagerAutoCalibration",
         "The calibration cannot start: the system could not start a thread for it (Invalid argument)."},
        {"KcSystemAcq", "The acquisition cannot start: the system could not start a thread for it (Invalid argument)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thread);
        prompts.clear();
        QList<QPointF> plan;
        for (double w = 510.0; w <= 590.0; w += 20.0)
            plan << QPointF(w, 0.05);
        const auto claim = QSharedPointer<KcSystemClaim>::create();
        KcImagerAutoCalibration calibration(autoImager, "G500", plan);
        calibration.setLease(claim->tryClaim("Calibration"));
        ASSERT_TRUE(claim->isInUse());
        QSignalSpy ended(&calibration, &KcImagerAutoCalibration::sigDone);
        {
            const QString name = c.thread;
            KThreadStart::RefusedStarts refused([name](const QString& thread) { return thread == name; });
            EXPECT_EQ(calibration.startRun(), name == "KcSystemAcq");
            ASSERT_TRUE(testsupport::waitUntil([&] { return ended.count() == 1; }, testsupport::kGenerousWaitMs));
            EXPECT_EQ(refused.refused(), 1);
        }
        ASSERT_TRUE(calibration.wait(testsupport::kGenerousWaitMs));
        EXPECT_EQ(ended.at(0).at(1).toInt(), -1);
        EXPECT_EQ(calibration.failureCause().toStdString(), c.cause);
        EXPECT_FALSE(claim->isInUse()) << "the system is given back";
        EXPECT_EQ(autoFilter->calibrations.load(), 0);
    }
    prompts.clear();
    auto calibration = start();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(autoFilter->applied, QStringList{"G500"});
}

// Deleting the object while its run waits for the user's answer ends the run at once: the
// question never comes, because this thread handles no events while it deletes.
TEST_F(ImagerAutoCalibrationTest, DeletionWhileAskingEndsPromptly)
{
    autoFilter->suspect = true;
    std::atomic<bool> computing{false};
    std::atomic<bool> release{false};
    autoFilter->onCalibrate = [&] {
        computing = true;
        while (!release.load())
            QThread::msleep(1);
    };
    auto calibration = start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return computing.load(); }, testsupport::kGenerousWaitMs));
    release = true;
    calibration.reset(); // a run that waited for the answer would never end
    EXPECT_TRUE(autoFilter->applied.isEmpty());
    EXPECT_TRUE(prompts.isEmpty());
}

namespace {

// A filter that tells the bench where its stage stands, so that each detector column sees the
// wavelength the grating's true calibration gives there.
class BenchFilter : public imageracqrig::Filter
{
public:
    using imageracqrig::Filter::Filter;

    int moveToWavelength(double wavelength) override
    {
        const int code = imageracqrig::Filter::moveToWavelength(wavelength);
        double angle = 0.0;
        if (code == 0 && getAngle(angle) == 0)
            stageAngle.store(angle);
        return code;
    }

    std::atomic<double> stageAngle{0.0};
};

// The registry the filter writes its new calibration through; the context of the camera.
class BenchRegistry : public IKcSystemRegistry
{
public:
    int saveComponentConfiguration(const KcComponentId& id) override
    {
        saved << id.componentName();
        return 0;
    }
    QMap<QString, QVariant> contextInfo(const KcComponentId&) const override
    {
        return {{QStringLiteral("Camera/PixelSizeNm"), 6500}};
    }
    QStringList saved;
};

// The bench: a reflection grating (wavelength 200 + 10 t, t = 90 - angle - offset, 20 mm
// optics) whose optics truly follow factor 1.002 and offset 0.3 degrees while the filter
// believes factor 1 and offset 0, a 200 x 64 simulated camera (6.5 um pixels) and a line lamp.
class ImagerAutoCalibrationBenchTest : public ::testing::Test
{
protected:
    static constexpr double trueFactor = 1.002;
    static constexpr double trueOffset = 0.3;
    static constexpr double focalLengthUm = 20000.0;

    ImagerAutoCalibrationBenchTest()
        : scope(&clock), grating(makeGrating()), rig(QList<QSharedPointer<KcAbstractFilter>>{grating}),
          camera(QSharedPointer<KcSimulatedCamera>::create())
    {
        KcSimulatedBench::instance().reset();
        KcProxyRelay::instance()->setRegistry(&registry);
        camera->setSensorSize(QSize(200, 64));
        QString serial = "VC-B";
        camera->initialize(serial);
        cameraProxy = QSharedPointer<KcProxyCamera>::create(cameraId("BenchCam"), camera);
        cameraProxy->init();
        EXPECT_EQ(cameraProxy->setExposureTime(0.1), 0);
        filter = QSharedPointer<BenchFilter>(new BenchFilter(filterrig::filterId(), rig.unit, filterrig::config()));
        filter->init();
        imager = QSharedPointer<KcProxyImager>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Imager", ComponentImager, ""), filter, cameraProxy);
        std::vector<KcSimulatedBench::LampLine> lines;
        for (const QPointF& ray : grating->getCalibrationSource().points)
            lines.emplace_back(ray.x(), ray.y());
        KcSimulatedBench::instance().setCalibrationLamp(lines, 0.5);
        KcSimulatedBench::instance().setLightLevel(30.0);
        const QSharedPointer<KcGrating> model = grating;
        BenchFilter* stage = filter.data();
        KcSimulatedBench::instance().setColumnWavelength([model, stage](int column, int width) {
            const double u = (column - (width - 1) * 0.5) * 6500.0 / (focalLengthUm * 1000.0);
            const double alpha = stage->stageAngle.load() - std::atan(u) * 57.29577951308232;
            return model->wavelengthFromCalibration(alpha, trueFactor, trueOffset);
        });
    }
    ~ImagerAutoCalibrationBenchTest() override
    {
        KcProxyRelay::instance()->setRegistry(nullptr);
        KcSimulatedBench::instance().reset();
    }

    static QSharedPointer<KcGratingReflexion> makeGrating()
    {
        KcGratingDescription d = gratingfixtures::description("R", 500, 600, 490, 610, BeamSideLeft, 90.0);
        d.generalInfo.fwhm = 0.5;
        d.generalInfo.calibStep = 2.5;
        d.currentCalibration.focalLength = focalLengthUm;
        d.currentCalibration.slope = {};
        d.rays.points = {QPointF(507.0, 1.0), QPointF(519.5, 0.5), QPointF(536.0, 0.8), QPointF(548.5, 0.35),
                         QPointF(566.0, 1.0), QPointF(583.5, 0.6), QPointF(597.0, 0.7)};
        return QSharedPointer<KcGratingReflexion>::create(d, QVector<double>{200.0, 10.0});
    }

    KdVirtualClock clock;
    KdClockScope scope;
    BenchRegistry registry;
    QSharedPointer<KcGratingReflexion> grating;
    filterrig::Rig rig;
    QSharedPointer<KcSimulatedCamera> camera;
    QSharedPointer<KcProxyCamera> cameraProxy;
    QSharedPointer<BenchFilter> filter;
    QSharedPointer<KcProxyImager> imager;
};

} // namespace

// The calibration computed from the acquired lamp cube is the optics' own: factor within
// 2e-4 and offset within 0.01 degrees of the truth (the filter started from factor 1 and
// offset 0), applied to the filter and written back.
TEST_F(ImagerAutoCalibrationBenchTest, RecoversTheGratingsTrueCalibration)
{
    QList<double> wavelengths;
    ASSERT_EQ(filter->calibrationAcquisitionList("R", wavelengths), 0);
    ASSERT_GT(wavelengths.size(), 10);
    QList<QPointF> plan;
    for (double w : wavelengths)
        plan << QPointF(w, 0.1);
    KcImagerAutoCalibration calibration(imager, "R", plan);
    QStringList prompts;
    calibration.setPrompter([&prompts](const QString& title, const QString& text, bool) {
        prompts << title + " | " + text;
        return false;
    });
    QSignalSpy done(&calibration, &KcImagerAutoCalibration::sigDone);
    calibration.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return calibration.isFinished(); }, testsupport::kGenerousWaitMs));
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(1).toInt(), 0) << prompts.join("; ").toStdString();
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join("; ").toStdString();
    KcFilterCalibration found;
    ASSERT_EQ(filter->getCalibration("R", found), 0);
    EXPECT_NEAR(found.factor, trueFactor, 2e-4);
    EXPECT_NEAR(found.offset, trueOffset, 0.01);
    EXPECT_EQ(registry.saved, QStringList{filterrig::filterId().componentName()}) << "written back once";
}
