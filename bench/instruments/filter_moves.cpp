// What a wavelength move costs besides the instrument's own time: the grating conversion and
// the motor exchange of KcProxyFilter::moveToWavelength over the fake FTDI backend, the
// conversion alone, and the upload of a 1,000-point trajectory as a fast acquisition makes it.
#include "devices/KcLightbay.h"
#include "devices/filter/KcGratingReflexion.h"
#include "devices/filter/KcGratingTransmission.h"
#include "system/filter/KcProxyFilter.h"

#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

KcGratingDescription description(const QString& name, double lower, double upper, double stageOffset)
{
    KcGratingDescription d;
    d.generalInfo.gratingName = name;
    d.generalInfo.fwhm = 2.5;
    d.generalInfo.stageOffset = stageOffset;
    d.generalInfo.calibStep = 5.0;
    d.ranges = KcGratingRanges{lower, upper, lower - 10.0, upper + 10.0};
    return d;
}

// A unit with a transmission grating for 400-500 nm and a cubic reflection grating for
// 500-600 nm, which takes Newton's method a few steps to invert.
struct Bench
{
    Bench()
    {
        backend.addDevice(sim->serialNumber, "Lightbay", sim);
        unit = QSharedPointer<KcLightbay>::create(&backend);
        ok = unit->open(QString::fromStdString(sim->serialNumber)) == 0;
        unit->setFilters({QSharedPointer<KcGratingTransmission>::create(description("G400", 400, 500, 0.0), 500.0),
                          QSharedPointer<KcGratingReflexion>::create(description("G500", 500, 600, 90.0),
                                                                     QVector<double>{180.0, 10.5, 0.004, 1e-5})});
        KcLightbayFilterConfig config;
        config.manualGrating = true;
        proxy = std::make_unique<KcProxyFilter>(
            KcComponentId("bench.xml", "Bench", "Tunable", static_cast<t_ComponentType>(4), QString()), unit, config);
        ok = ok && proxy->init() == 0;
    }
    KdFtdiFakeBackend backend;
    std::shared_ptr<KdLightbaySim> sim = std::make_shared<KdLightbaySim>(2);
    QSharedPointer<KcLightbay> unit;
    std::unique_ptr<KcProxyFilter> proxy;
    bool ok = false;
};

void BM_MoveToWavelength(benchmark::State& state)
{
    Bench bench;
    if (!bench.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Alternating gratings, so that every move converts and sends a new angle.
    const double wavelengths[4] = {450.0, 550.0, 480.5, 575.25};
    int i = 0;
    for (auto _ : state) {
        if (bench.proxy->moveToWavelength(wavelengths[i++ & 3]) != 0) {
            state.SkipWithError("move failed");
            break;
        }
        bench.sim->clearRequests();
    }
}
BENCHMARK(BM_MoveToWavelength);

void BM_WavelengthToAngle(benchmark::State& state)
{
    Bench bench;
    double angle = 0.0;
    const double wavelengths[4] = {450.0, 550.0, 480.5, 575.25};
    int i = 0;
    for (auto _ : state) {
        const double w = wavelengths[i++ & 3];
        bench.unit->wavelengthToAngle(w < 500.0 ? "G400" : "G500", w, &angle);
        benchmark::DoNotOptimize(angle);
    }
}
BENCHMARK(BM_WavelengthToAngle);

void BM_TrajectoryUpload1000(benchmark::State& state)
{
    Bench bench;
    if (!bench.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        bench.proxy->clearTrajectory();
        for (int k = 0; k < 1000; ++k) {
            if (bench.proxy->addTrajectoryPoint("G500", 500.0 + k * 0.1, 0.01) != 0) {
                state.SkipWithError("upload failed");
                return;
            }
        }
        bench.sim->clearRequests();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TrajectoryUpload1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
