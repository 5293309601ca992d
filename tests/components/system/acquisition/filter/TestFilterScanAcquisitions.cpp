// The filter scan and the filter power-meter acquisition on the simulated devices, in virtual
// time: a tunable filter on the Lightbay simulator and the simulated power meter.

#include "components/system/imager/ImagerAcqRig.h"
#include "TestSupport.h"
#include "data/KcSpectrum.h"
#include "devices/KcPowerMeter.h"
#include "drivers/KdClock.h"
#include "drivers/families/KdPowerMeter.h"
#include "system/acquisition/filter/KcFilterPowerMeterAcq.h"
#include "system/acquisition/filter/KcFilterScan.h"
#include "system/filter/KcProxyFilter.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cmath>
#include <functional>

namespace {

// The imager rig's recording filter, which can also never stop.
class ScanTestFilter : public imageracqrig::Filter
{
public:
    using imageracqrig::Filter::Filter;

    // While the flag is set, the status call itself succeeds and only reports the motor as still
    // moving, so an acquisition meets its own wait limit rather than a failed device call.
    int getMotorStatus(bool& done) override
    {
        if (neverStops) {
            done = false;
            return 0;
        }
        return imageracqrig::Filter::getMotorStatus(done);
    }

    bool neverStops = false;
};

// What the creator receives, in its own thread.
struct ScanTestRecord
{
    QStringList events;
    QList<KcSpectrumCPtr> plots;
    QList<double> progress;
    int finished = 0;

    // The context object is the receiver, so the lambdas run in its thread and append in the order
    // received. They hold the address of this record, which must therefore stay in place while the
    // acquisition lives; tests empty it by assignment instead of making another.
    void attach(KcSystemAcq* acq, QObject* context)
    {
        QObject::connect(acq, &KcProcessor::sigDescription, context, [this](QString text) { events << text; });
        QObject::connect(acq, &KcProcessor::sigProgress, context, [this](double value) { progress << value; });
        QObject::connect(acq, &KcSystemAcq::sigNewPlot, context, [this](KcSpectrumCPtr plot) {
            plots << plot;
            QString status;
            plot->getInfoString("Cube/AcqStatus", status, true);
            // Trimming drops the blank left by an empty status: a complete plot of three points
            // gives "plot 3", a partial one "plot 1 Error".
            events << QString("plot %1 %2").arg(plot->getPoints().size()).arg(status).trimmed();
        });
        QObject::connect(acq, &KcSystemAcq::sigSystemInUse, context,
                         [this](const KcComponentId&, bool inUse) { events << QString("inUse %1").arg(inUse); });
        QObject::connect(acq, &KcSystemAcq::sigExecFinished, context, [this](t_ExecState state, QString message) {
            // This count is what ends the wait in the fixture's run.
            ++finished;
            events << QString("finished %1 %2").arg(state).arg(message).trimmed();
        });
    }
};

// The simulated meter's readings with a reading time under a second: one draw each, the
// polar method over the C library's classic generator from seed 1, whose first numbers are
// 16838, 5758, 10113, 17515, 31051, 5627 (rejected: s > 1), 23010, 7419.
double scanTestDraw(int a, int b)
{
    // Maps a generator number from 0..32767 onto -1..1: 16838 gives 0.02774 and 5758 gives
    // -0.64855.
    const double u1 = 2.0 * a / 32767.0 - 1.0;
    const double u2 = 2.0 * b / 32767.0 - 1.0;
    // Callers must pass pairs with s above 0 and at most 1, since the root below has no real value
    // beyond that. For 16838 and 5758, s is 0.42139, the root 2.0253, and the result 100 + 10 *
    // 0.02774 * 2.0253 = 100.5618.
    const double s = u1 * u1 + u2 * u2;
    return 100.0 + 10.0 * u1 * std::sqrt(-2.0 * std::log(s) / s);
}

class FilterScanAcqTest : public ::testing::Test
{
protected:
    FilterScanAcqTest() : scope(&clock)
    {
        filter = QSharedPointer<ScanTestFilter>(new ScanTestFilter(filterrig::filterId(), rig.unit, filterrig::config()));
        EXPECT_EQ(filter->init(), 0);
        KdPowerMeter* driver = nullptr;
        EXPECT_EQ(KdPowerMeterFactory::create("Virtual", {}, &driver), 0);
        meterDevice.reset(new KcPowerMeter(driver));
        EXPECT_EQ(meterDevice->open(), 0);
        meter = QSharedPointer<KcProxyPowerMeter>::create(filterrig::filterId("Meter"), meterDevice);
        // The system shares the filter and meter held by the fixture, so moves made through it are
        // recorded in the same filter the tests inspect.
        system = QSharedPointer<KcProxyFilterPowerMeter>::create(filterrig::filterId("FilterPower"), filter, meter);
        // The state to give back: tuned to 480 nm, then filtering switched off.
        EXPECT_EQ(filter->moveToWavelength(480.0), 0);
        EXPECT_EQ(filter->setFiltering(false), 0);
        // The reference is what the device reports after the set-up move, not a figure worked out
        // from 480 nm.
        EXPECT_EQ(filter->getAngle(angleBefore), 0);
        EXPECT_EQ(filter->getFilteringMode(modeBefore), 0);
        // Without this the set-up move to 480 nm would head the list that the tests compare.
        filter->clearMoves();
    }

    // Connects the record before queuing the start, so that no signal is missed, then waits for
    // the finish; false means the wait ran out. The record must be fresh: a finish left from an
    // earlier run would end the wait at once.
    bool run(KcSystemAcq& acq)
    {
        record.attach(&acq, &context);
        QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
        return testsupport::waitUntil([this] { return record.finished > 0; }, testsupport::kGenerousWaitMs);
    }

    void expectRestored()
    {
        double angle = 0.0;
        EXPECT_EQ(filter->getAngle(angle), 0);
        EXPECT_NEAR(angle, angleBefore, 0.05);
        QString mode;
        EXPECT_EQ(filter->getFilteringMode(mode), 0);
        EXPECT_EQ(mode, modeBefore);
        // Starts as the opposite of the expected value, so a call that left it untouched would
        // fail the check.
        bool filtering = true;
        EXPECT_EQ(filter->isFiltering(filtering), 0);
        EXPECT_FALSE(filtering);
    }

    // Declared before the scope, which takes its address, and before the devices, so it is
    // destroyed after them all.
    KdVirtualClock clock;
    KdClockScope scope;
    filterrig::Rig rig;
    QSharedPointer<ScanTestFilter> filter;
    QSharedPointer<KcPowerMeter> meterDevice;
    QSharedPointer<KcProxyPowerMeter> meter;
    QSharedPointer<KcProxyFilterPowerMeter> system;
    double angleBefore = 0.0;
    QString modeBefore;
    QObject context;
    ScanTestRecord record;
};

// One point per wavelength: x the wavelength, y the simulated meter's reading; the filter
// visits each wavelength in order and gets its state back.
TEST_F(FilterScanAcqTest, PowerSpectrumMatchesTheSimulatedMeter)
{
    KcFilterPowerMeterAcq acq(system);
    acq.setName("power");
    acq.setScanParameters({500.0, 510.0, 520.0}, 0.5);
    ASSERT_TRUE(run(acq));
    // The plot must arrive before the finish, and the text counts the points already done, hence
    // no "3 of 3".
    EXPECT_EQ(record.events, QStringList({"Acquiring (0 of 3)", "Acquiring (1 of 3)", "Acquiring (2 of 3)",
                                          "plot 3", "finished 3"}));
    EXPECT_EQ(record.progress, QList<double>({0.0, 1.0 / 3.0, 2.0 / 3.0}));
    EXPECT_EQ(filter->moved(), QList<double>({500.0, 510.0, 520.0})) << "the angle is put back, not a wavelength";
    ASSERT_EQ(record.plots.size(), 1);
    const KcSpectrumCPtr plot = record.plots.first();
    EXPECT_EQ(plot->getName(), "power");
    const QVector<QPointF> points = plot->getPoints();
    ASSERT_EQ(points.size(), 3);
    // The fifth and sixth numbers are the rejected pair, so the third reading comes from the
    // seventh and eighth.
    const double expected[3] = {scanTestDraw(16838, 5758), scanTestDraw(10113, 17515), scanTestDraw(23010, 7419)};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(points.at(k).x(), 500.0 + 10.0 * k);
        EXPECT_DOUBLE_EQ(points.at(k).y(), expected[k]) << k;
    }
    // A fixed figure beside the computed ones, so that a mistake in the helper's formula cannot go
    // unnoticed.
    EXPECT_NEAR(points.at(0).y(), 100.5618, 1e-4);
    QString unit;
    EXPECT_EQ(plot->getInfoString("Plot/XAxis/Unit", unit), 0);
    EXPECT_EQ(unit, "nm");
    expectRestored();
}

// The scan visits each wavelength in order, staying the dwell (truncated to whole ms) at
// each, and moves back to the wavelength it found.
TEST_F(FilterScanAcqTest, ScanVisitsEveryWavelengthAndDwells)
{
    KcFilterScan acq(filter);
    acq.setScanParameters({500.0, 520.0, 540.0, 560.0}, 202.9);
    const std::int64_t before = clock.elapsed();
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(record.events, QStringList({"Scanning (0 of 4)", "Scanning (1 of 4)", "Scanning (2 of 4)",
                                          "Scanning (3 of 4)", "finished 3"}));
    // The fifth move is the return to 480 nm; the power acquisition makes no such move.
    EXPECT_EQ(filter->moved(), QList<double>({500.0, 520.0, 540.0, 560.0, 480.0}));
    // Four dwells of 202 ms make 808 ms of virtual time; the upper bound leaves under 1000 ms more
    // for the five moves.
    EXPECT_GE(clock.elapsed() - before, 4 * 202);
    EXPECT_LT(clock.elapsed() - before, 4 * 202 + 1000);
    double wavelength = 0.0;
    EXPECT_EQ(filter->getRealWavelength(wavelength), 0);
    EXPECT_NEAR(wavelength, 480.0, 0.5);
    expectRestored();
}

// Plans refused at the start touch nothing; failures and aborts mid-run end in state 4 or 6
// with the first failure's message, hand over the points read so far marked, and restore
// the filter.
TEST_F(FilterScanAcqTest, RefusalsFailuresAndAborts)
{
    struct Case
    {
        const char* what;
        bool scan;
        QList<double> wavelengths;
        // For a scan the dwell in milliseconds; for the power acquisition the reading time.
        double dwell;
        // Both move numbers count from 1 within the case, and -1 means never.
        int failMoveAt;
        int abortAtMove;
        bool neverStops;
        QStringList events;
        // Moves asked of the filter, a refused one included: refusing the second of three
        // wavelengths gives 2. The scan whose motor never stops also gives 2, its first wavelength
        // and the move back.
        int moves;
    };
    const QList<Case> cases = {
        {"empty list (power)", false, {}, 0.1, -1, -1, false, {"finished 4 Acquisition list is empty."}, 0},
        {"empty list (scan)", true, {}, 1.0, -1, -1, false, {"finished 4 Acquisition list is empty."}, 0},
        {"not a number", true, {500.0, std::nan("")}, 1.0, -1, -1, false,
         {"finished 4 Invalid wavelength in the acquisition list (nan nm)."}, 0},
        {"negative dwell", true, {500.0}, -5.0, -1, -1, false, {"finished 4 Invalid dwell time (-5 ms)."}, 0},
        {"move refused at the second wavelength", false, {500.0, 510.0, 520.0}, 0.1, 2, -1, false,
         {"Acquiring (0 of 3)", "Acquiring (1 of 3)", "plot 1 Error", "finished 4 Filter failure"}, 2},
        {"motor never stops", true, {500.0, 510.0}, 1.0, -1, -1, true,
         {"Scanning (0 of 2)", "finished 4 Filter failure"}, 2},
        {"abort at the third move", false, {500.0, 510.0, 520.0, 530.0, 540.0}, 0.1, -1, 3, false,
         {"Acquiring (0 of 5)", "Acquiring (1 of 5)", "Acquiring (2 of 5)", "plot 2 Aborted",
          "finished 6 Acquisition aborted by user."},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = ScanTestRecord();
        // Restarts the count, so that each case's expected number covers its own run only.
        filter->moves = 0;
        filter->failMoveAt = c.failMoveAt;
        filter->neverStops = c.neverStops;
        std::unique_ptr<KcSystemAcq> acq;
        if (c.scan) {
            auto scan = std::make_unique<KcFilterScan>(filter);
            scan->setScanParameters(c.wavelengths, c.dwell);
            acq = std::move(scan);
        } else {
            auto power = std::make_unique<KcFilterPowerMeterAcq>(system);
            power->setScanParameters(c.wavelengths, c.dwell);
            acq = std::move(power);
        }
        KcSystemAcq* raw = acq.get();
        // Calls the abort directly from inside the chosen move, so it takes effect at a known
        // point: at the third move two readings exist, and the plot holds two points.
        filter->onMove = [&c, raw](int call) {
            if (call == c.abortAtMove)
                raw->slotAbort();
        };
        const std::int64_t before = clock.elapsed();
        ASSERT_TRUE(run(*acq));
        // The hook holds a bare pointer to this acquisition, which is destroyed at the end of the
        // pass, so it must not stay on the shared filter.
        filter->onMove = nullptr;
        filter->neverStops = false;
        EXPECT_EQ(record.events, c.events);
        EXPECT_EQ(record.finished, 1);
        EXPECT_EQ(int(filter->moves), c.moves);
        if (c.neverStops) {
            // Shows that the failure came only after the full wait for the motor.
            EXPECT_GE(clock.elapsed() - before, KcFilterScan::kFilterWaitMs);
        }
        expectRestored();
    }
    filter->failMoveAt = -1;

    // A system without a filter: nothing is moved or restored.
    record = ScanTestRecord();
    // Braces are needed here: with parentheses the line would declare a function. The null filter
    // is refused before any progress text or plot.
    KcFilterScan none{QSharedPointer<IKcProxyFilter>()};
    none.setScanParameters({500.0}, 1.0);
    ASSERT_TRUE(run(none));
    EXPECT_EQ(record.events, QStringList({"finished 4 System not defined."}));
}

} // namespace
