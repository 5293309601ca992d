/*
 * Runs the Kc device wrappers on top of Kd drivers, which are either virtual ones from the
 * factories or scripted subclasses that answer with chosen codes. Each test hands a driver to a
 * wrapper, calls the wrapper and checks how the driver's code is folded into the wrapper's smaller
 * set, and which values survive a failure. Drivers made with new are handed over and not deleted
 * here; the galvanometer test shows its wrapper closing and deleting one. Tests that measure
 * waiting install a virtual clock first, so the wrapper has to be created and used inside that
 * clock's scope.
 */
#include "TestSupport.h"
#include "devices/KcFilterWheel.h"
#include "devices/KcGalvanometer.h"
#include "devices/KcOpticSpectrumAnalyzer.h"
#include "devices/KcPowerMeter.h"
#include "devices/KcXYStage.h"

#include "KdFilterWheel.h"
#include "KdGalvanometer.h"
#include "KdOpticSpectrumAnalyzer.h"
#include "KdPowerMeter.h"
#include "KdXYStage.h"
#include "KdFtdiFakeBackend.h"
#include "drivers/KdClock.h"

#include <gtest/gtest.h>

#include <QSharedPointer>

namespace {

// The pointer starts as null so that a failed creation does not hand back an uninitialised one.
// The caller passes the result straight to a wrapper.
KdOpticSpectrumAnalyzer* virtualAnalyzer()
{
    KdOpticSpectrumAnalyzer* driver = nullptr;
    EXPECT_EQ(KdOpticSpectrumAnalyzerFactory::create("OSA_VIRTUAL", {}, &driver), 0);
    return driver;
}

// A driver whose every call fails with a chosen code.
class RefusingAnalyzer : public KdOpticSpectrumAnalyzer
{
public:
    // Code 0 turns this into a driver that accepts everything, which the mapping test uses. The
    // getters leave their output arguments untouched whatever the code, so a value seen in a test
    // cannot have come from here.
    explicit RefusingAnalyzer(int code) : m_code(code) {}
    int open() override { return m_code; }
    int close() override { return 0; }
    int acquire(KdOpticSpectrumTrace& trace) override
    {
        // A point is added even when the call is about to fail, so that a test can tell whether
        // the wrapper lets a partial trace through to its caller.
        trace.emplace_back(1.0, 2.0);
        return m_code;
    }
    void abort() override {}
    int startSweep() override { return m_code; }
    int isSweepDone(bool&) override { return m_code; }
    int readTrace(KdOpticSpectrumTrace&) override { return m_code; }
    int getCenterWavelength(double&) override { return m_code; }
    int setCenterWavelength(double) override { return m_code; }
    int getCenterWavelengthMin(double&) override { return m_code; }
    int getCenterWavelengthMax(double&) override { return m_code; }
    int getSpan(double&) override { return m_code; }
    int setSpan(double) override { return m_code; }
    int getSpanMin(double&) override { return m_code; }
    int getSpanMax(double&) override { return m_code; }
    int getLevelScale(int&) override { return m_code; }
    int setLevelScale(int) override { return m_code; }
    int getResolution(int&) override { return m_code; }
    int setResolution(int) override { return m_code; }
    int getSampling(int&) override { return m_code; }
    int setSampling(int) override { return m_code; }
    int getSamplingMin(int&) override { return m_code; }
    int getSamplingMax(int&) override { return m_code; }
    int getSensitivity(int&) override { return m_code; }
    int setSensitivity(int) override { return m_code; }
    int getAveraging(int&) override { return m_code; }
    int setAveraging(int) override { return m_code; }
    int getAveragingMin(int&) override { return m_code; }
    int getAveragingMax(int&) override { return m_code; }

private:
    int m_code;
};

TEST(OpticSpectrumAnalyzerComponent, StartsWithItsOwnValues)
{
    // Every getter of this driver would fail with -1. The zero results below therefore mean that
    // these seven values come from the wrapper itself, without the driver being asked.
    KcOpticSpectrumAnalyzer osa(new RefusingAnalyzer(-1));
    double centre = 0.0;
    double span = 0.0;
    int sampling = 0;
    int averaging = 0;
    QString scale;
    QString resolution;
    QString sensitivity;
    // Joining the results with a bitwise or gives 0 only if each of them is 0, since a negative
    // code leaves bits set.
    EXPECT_EQ(osa.getCenterWavelength(centre) | osa.getSpan(span) | osa.getSampling(sampling)
                  | osa.getAveraging(averaging) | osa.getLevelScale(scale) | osa.getResolution(resolution)
                  | osa.getSensitivity(sensitivity),
              0);
    EXPECT_EQ(centre, 350.0);
    EXPECT_EQ(span, 5.0);
    EXPECT_EQ(sampling, 500);
    EXPECT_EQ(averaging, 10);
    EXPECT_EQ(scale, "Logarithmic");
    EXPECT_EQ(resolution, "00.05");
    EXPECT_EQ(sensitivity, "High 1");
}

TEST(OpticSpectrumAnalyzerComponent, ResultCodesAreMapped)
{
    // Pairs of driver code and expected wrapper code. Only -6 and -5 keep a meaning of their own,
    // as -3 and -2; the other failures listed become -1.
    const std::vector<std::pair<int, int>> codes = {{0, 0}, {-6, -3}, {-5, -2}, {-1, -1}, {-7, -1}, {-4, -1}};
    for (const auto& code : codes) {
        KcOpticSpectrumAnalyzer osa(new RefusingAnalyzer(code.first));
        EXPECT_EQ(osa.open(), code.second) << code.first;
        EXPECT_EQ(osa.setSpan(10.0), code.second) << code.first;
        double span = 0.0;
        osa.getSpan(span);
        // The wrapper takes over a new span only after the driver has accepted it: code 0 gives
        // 10.0, and any failure leaves the initial 5.0.
        EXPECT_EQ(span, code.first == 0 ? 10.0 : 5.0) << code.first;
        int minimum = 0;
        // Unlike the span itself, the sampling limit is asked of the driver, so its failure
        // reaches the caller.
        EXPECT_EQ(osa.getSamplingMin(minimum), code.second) << code.first;
    }
}

TEST(OpticSpectrumAnalyzerComponent, TextsBecomeCodes)
{
    KcOpticSpectrumAnalyzer osa(virtualAnalyzer());
    QString text;
    // Unknown texts get the code past the table, which the simulated driver stores.
    EXPECT_EQ(osa.setResolution("0.05"), 0);
    osa.getResolution(text);
    EXPECT_EQ(text, "Invalid");
    // The match is on the exact text, including case: linear is unknown while Linear is found. In
    // the same way, the resolution 0.05 above is not the entry 00.05.
    EXPECT_EQ(osa.setLevelScale("linear"), 0);
    osa.getLevelScale(text);
    EXPECT_EQ(text, "Invalid");
    EXPECT_EQ(osa.setLevelScale("Linear"), 0);
    osa.getLevelScale(text);
    EXPECT_EQ(text, "Linear");
    EXPECT_EQ(osa.setSensitivity("Auto"), 0);
    osa.getSensitivity(text);
    EXPECT_EQ(text, "Auto");
    // The centre is refused with -2, and the wrapper goes on reporting the 350.0 it held before.
    EXPECT_EQ(osa.setCenterWavelength(2000.0), -2);
    double centre = 0.0;
    osa.getCenterWavelength(centre);
    EXPECT_EQ(centre, 350.0);
    EXPECT_EQ(KcOpticSpectrumAnalyzer::sensitivityNames(),
              QStringList({"Auto", "Hold", "High 1", "High 2", "High 3"}));
    EXPECT_EQ(KcOpticSpectrumAnalyzer::resolutionNames().size(), 8);
}

TEST(OpticSpectrumAnalyzerComponent, AcquireGivesPointsOrLogsTheFailure)
{
    KcOpticSpectrumAnalyzer osa(virtualAnalyzer());
    ASSERT_EQ(osa.setCenterWavelength(350.0), 0);
    QList<QPointF> points;
    ASSERT_EQ(osa.acquire(points), 0);
    // A hundred points from 300 to 399 fit a step of 1, with the first one 50 below the centre set
    // above.
    ASSERT_EQ(points.size(), 100);
    EXPECT_EQ(points.first(), QPointF(300.0, 0.0));
    EXPECT_EQ(points.last(), QPointF(399.0, 99.0));

    // The default log level is the warning level.
    testsupport::LogCapture log("WRN");
    // Code -6 is mapped to -3 by the other calls, but acquire reports -1. The list passed in keeps
    // its single point although the driver added one to its own trace before failing.
    KcOpticSpectrumAnalyzer failing(new RefusingAnalyzer(-6));
    QList<QPointF> kept = {QPointF(1, 1)};
    EXPECT_EQ(failing.acquire(kept), -1);
    EXPECT_EQ(kept, QList<QPointF>({QPointF(1, 1)}));
    const QStringList lines = log.allLines();
    ASSERT_EQ(lines.size(), 2);
    // Only the end of the second line is compared, which leaves its beginning free to vary. The
    // message has to match the wrapper's text letter for letter, spelling included.
    EXPECT_TRUE(lines[1].endsWith("] WRN - ERROR KcOSA Aquire.|104|components/devices/KcOpticSpectrumAnalyzer"))
        << lines[1].toStdString();
}

// A galvanometer that records its calls and fails open with a chosen code.
class LoggingGalvo : public KdGalvanometer
{
public:
    // The log belongs to the test and has to outlive this object, because the destructor still
    // writes to it.
    LoggingGalvo(std::vector<std::string>* log, int openResult) : m_log(log), m_open(openResult) {}
    ~LoggingGalvo() override { m_log->push_back("deleted"); }
    void close() override { m_log->push_back("close"); }
    int open() override { m_log->push_back("open"); return m_open; }
    // This returns -3 and start returns -2, two different failures, so that the test can show both
    // being folded to -1. Neither writes to the log.
    int clear() override { return -3; }
    int pushPositions(const double*, int count) override
    {
        m_log->push_back("push " + std::to_string(count));
        return 0;
    }
    int getMode(int*) override { return 0; }
    int setMode(int mode) override { m_log->push_back("mode " + std::to_string(mode)); return 0; }
    int start() override { return -2; }
    int stop() override { return 0; }
    int getBufferSize(int* size) override { *size = 64; return 0; }
    int getFirmwareVersion(std::string*) override { return 0; }
    int getSerialNumber(std::string*) override { return 0; }
    int getPosition(int, double*) override { return 0; }
    int setPosition(int, double) override { return 0; }
    int getRange(int, double*, double*) override { return 0; }
    int getIncrementCount(int, int*) override { return 0; }
    int setIncrementCount(int, int) override { return 0; }
    int getIncrementSize(int, double*) override { return 0; }
    int setIncrementSize(int, double) override { return 0; }
    int getTrigger(int*) override { return 0; }
    int setTrigger(int) override { return 0; }

private:
    std::vector<std::string>* m_log;
    int m_open;
};

TEST(GalvanometerWrapper, OpenSetsModeZeroOnlyAfterSuccessAndResultsFold)
{
    std::vector<std::string> log;
    {
        // The inner block destroys the wrapper before the log is compared; otherwise the close and
        // deleted entries would not be there yet. After a failed open no mode is set, but the
        // driver is still closed and then deleted.
        KcGalvanometer galvo(new LoggingGalvo(&log, -2), "Galvo");
        EXPECT_EQ(galvo.open(), -1);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"open", "close", "deleted"}));
    log.clear();
    {
        KcGalvanometer galvo(new LoggingGalvo(&log, 0), "Galvo");
        EXPECT_EQ(galvo.open(), 0);
        EXPECT_EQ(galvo.clear(), -1);
        EXPECT_EQ(galvo.start(), -1);
        EXPECT_EQ(galvo.pushPositions({0.1, 0.2}), 0);
        int size = 0;
        EXPECT_EQ(galvo.getBufferSize(&size), 0);
        EXPECT_EQ(size, 64);
    }
    // Mode 0 follows directly on the successful open, and push 2 carries the length of the
    // two-element list.
    EXPECT_EQ(log, (std::vector<std::string>{"open", "mode 0", "push 2", "close", "deleted"}));
}

TEST(FilterWheelWrapper, ForwardsAndFolds)
{
    KdFilterWheel* driver = nullptr;
    ASSERT_EQ(KdFilterWheelFactory::create("Virtual", {}, &driver), 0);
    KcFilterWheel wheel{QSharedPointer<KdFilterWheel>(driver)};
    EXPECT_EQ(wheel.init(), 0);
    EXPECT_EQ(wheel.setPosition(3), 0);
    // Position 3 is accepted just above and 9 is refused, which the wrapper reports as -1.
    EXPECT_EQ(wheel.setPosition(9), -1);
    // A wrapper without a driver has to answer init with a failure code instead of using a null
    // pointer.
    KcFilterWheel none;
    EXPECT_EQ(none.init(), -1);
}

TEST(FilterWheelWrapper, AnAbsentThorlabsWheelFailsToInitialise)
{
    // The order of declarations matters: the scope refers to the backend and has to be gone before
    // it, and the wheel created last is destroyed first, while the fake backend is still in place.
    KdFtdiFakeBackend backend;
    KdFtdiBackendScope scope(&backend);
    KdFilterWheel* driver = nullptr;
    // Creation succeeds even for a serial number that no device has. The absence only shows when
    // the wheel is initialised.
    ASSERT_EQ(KdFilterWheelFactory::create("Thorlabs", {"SerialNumber=NOPE"}, &driver), 0);
    KcFilterWheel wheel{QSharedPointer<KdFilterWheel>(driver)};
    EXPECT_EQ(wheel.init(), -1);
}

// A stage axis scripted by its move result and status answers.
class ScriptedStage : public KdXYStage
{
public:
    int moveResult = 0;
    int statusResult = 0;
    int movingPolls = 0; // -1: for ever
    int polls = 0;
    int close() override { return 0; }
    int open() override { return 0; }
    int moveX(double) override { return moveResult; }
    // With movingPolls at 3, polls 1 to 3 report a moving axis and the fourth reports rest. The
    // counter is shared by both axes and is not reset between moves, so each case needs a new
    // object.
    int getXStatus(bool* moving) override
    {
        ++polls;
        *moving = movingPolls < 0 || polls <= movingPolls;
        return statusResult;
    }
    int moveY(double) override { return moveResult; }
    int getYStatus(bool* moving) override { return getXStatus(moving); }
};

// The first three numbers script the driver, wait is passed to the wrapper, and result is what the
// wrapper should return.
struct StageWaitCase
{
    const char* what;
    int moveResult;
    int statusResult;
    int movingPolls;
    bool wait;
    int result;
};

TEST(StageWrappers, MovesWaitBoundedAndMapResults)
{
    // The case without waiting uses an axis that never stops, so it would end in a timeout if the
    // wrapper polled anyway. The failing status also reports endless movement, yet -1 is expected,
    // so a status error has to end the wait early.
    const std::vector<StageWaitCase> cases = {
        {"no wait", 0, 0, -1, false, 0},
        {"arrives", 0, 0, 3, true, 0},
        {"refused", -3, 0, 0, true, -2},
        {"timed out reply", -2, 0, 0, true, -1},
        {"status fails", 0, -1, -1, true, -1},
        {"never stops", 0, 0, -1, true, KcStageMove::waitTimedOut},
    };
    for (const StageWaitCase& c : cases) {
        // A new clock for each case makes the elapsed time start afresh, so the checks below
        // measure this move alone.
        KdVirtualClock clock;
        KdClockScope scope(&clock);
        auto* driver = new ScriptedStage;
        driver->moveResult = c.moveResult;
        driver->statusResult = c.statusResult;
        driver->movingPolls = c.movingPolls;
        KcXYStage stage(driver);
        EXPECT_EQ(stage.moveX(1.0, c.wait), c.result) << c.what;
        // A wait that runs out may pass the limit by one pause at most. The failing status is left
        // out because it ends before the limit matters.
        if (c.movingPolls < 0 && c.wait && c.statusResult == 0) {
            EXPECT_GE(clock.elapsed(), KcStageMove::waitLimitMs) << c.what;
            EXPECT_LE(clock.elapsed(), KcStageMove::waitLimitMs + KcStageMove::pollPauseMs) << c.what;
        }
        if (c.movingPolls > 0) {
            // There is one pause for each poll that saw movement and none after the poll that saw
            // rest: 3 moving polls give exactly 3 pauses.
            EXPECT_EQ(clock.elapsed(), c.movingPolls * KcStageMove::pollPauseMs) << c.what;
        }
    }
}

TEST(StageWrappers, VirtualStageMoveWaitsInVirtualTime)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KdXYZStage* driver = nullptr;
    ASSERT_EQ(KdXYZStageFactory::create("Virtual", {}, &driver), 0);
    KcXYZStage stage(driver);
    EXPECT_EQ(stage.moveZ(8000.0, true), 0);
    // The lower bound shows that the move really waited, and the upper one that it stopped soon
    // after arrival instead of running to a limit.
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_LE(clock.elapsed(), 2000);
}

class ScriptedMeter : public KdPowerMeter
{
public:
    int wavelengthResult = 0;
    int powerCalls = 0;
    int close() override { return 0; }
    int open() override { return -2; }
    // Fills both texts and then fails, so the test can see whether the wrapper still passes them
    // on.
    int getSensorInfo(std::string* model, std::string* serial) override
    {
        *model = "M";
        *serial = "S";
        return -2;
    }
    int getReadingTime(int* value) override { *value = 7; return 0; }
    int setReadingTime(double) override { return 0; }
    int getPower(double* power) override
    {
        ++powerCalls;
        *power = 3.0;
        return 0;
    }
    int setWavelength(double) override { return wavelengthResult; }
    int getWavelength(double*) override { return 0; }
};

TEST(PowerMeterWrapper, ReadingSetsTheWavelengthFirst)
{
    // The raw pointer is kept so that the script can be changed after the handover. It may be used
    // only while the wrapper lives.
    auto* driver = new ScriptedMeter;
    KcPowerMeter meter(driver);
    EXPECT_EQ(meter.open(), -1);
    QString model;
    QString serial;
    EXPECT_EQ(meter.getSensorInfo(model, serial), -1);
    // The texts reach the caller despite the -1, in contrast to the analyzer's acquire, which
    // leaves its output alone on failure.
    EXPECT_EQ(model, "M");
    EXPECT_EQ(serial, "S");
    double power = 0.0;
    EXPECT_EQ(meter.readPower(500.0, &power), 0);
    EXPECT_EQ(power, 3.0);
    driver->wavelengthResult = -2;
    EXPECT_EQ(meter.readPower(500.0, &power), -1);
    // Still one call after two readings: the second stopped when the wavelength was refused, so no
    // power is measured at a wrong wavelength.
    EXPECT_EQ(driver->powerCalls, 1);
}

} // namespace
