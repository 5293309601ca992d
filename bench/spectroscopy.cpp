// Spectroscopy hot paths: the wavelength of every column of a 2048-pixel camera row from the
// spectrometer's axis polynomial (alone, and with the whole axis update of a simulated camera
// through the simulated spectrograph), and the XY spectrometer's galvanometer positions of a
// 10,000-point list (computed as a list, and pushed point by point into the simulated
// controller's buffer).
//
// With CORVANE_SPECTROSCOPY_DUMP naming a file, the program writes there, after the benchmarks,
// the 2048 row wavelengths and then the 10,000 points (x, y) as native doubles, which
// bench/compare/spectroscopy_compare.py checks against numpy.
//
// Every benchmark reports "allocs": heap allocations per iteration, counted by the global
// operator new of this program. The per-column and per-point work must not allocate: the
// counts stay the same whatever the row or list length (the axis update allocates for its
// context map entries, a fixed number per axis).

#include "devices/KcGalvanometer.h"
#include "devices/KcSpectrographImpl.h"
#include "devices/KcSpectrometerImpl.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"

#include "KdGalvanometer.h"
#include "KdSpectrographPrinceton.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QPointF>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
// Shared by the whole program, so work done on any thread is counted. Relaxed order is enough
// because nothing is synchronised through this number; the benchmarks use just the difference
// between two readings.
std::atomic<long long> allocations{0};
} // namespace

// Replaces the global allocation function. The standard array and nothrow forms forward here by
// default, so they are counted too, while memory taken straight from malloc is not.
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here; asking for one byte
    // keeps a zero-sized new valid.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Must stay paired with the operator new above: that memory comes from malloc, so it has to go
// back through free. A null pointer is fine, as free ignores it.
void operator delete(void* p) noexcept
{
    std::free(p);
}

// The sized form the compiler may choose when it knows the object's size. free does not need the
// size, so both forms do the same.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

constexpr int kRow = 2048;
constexpr int kPoints = 10000;

const char* const spectrographXml =
    "<Component Id=\"Spectro\"><Configuration><FocalLength>300</FocalLength><Inclusion>30</Inclusion>"
    "<GratingList><Grating name=\"1200 g/mm\"><WavelengthMinimum>400</WavelengthMinimum>"
    "<WavelengthMaximum>900</WavelengthMaximum></Grating></GratingList>"
    "<DiverterList><Diverter name=\"Front\">0</Diverter></DiverterList></Configuration></Component>";

// The conversions are keyed by objective "10x", the name that Objective::getValue below reports;
// change one and the other must follow.
const char* const galvanometerXml =
    "<System Id=\"Scan\"><Configuration><MaxMove>1000</MaxMove><Decimals>3</Decimals><AxisList>"
    "<Axis name=\"x\"><MotorIndex>0</MotorIndex><Rotation>1</Rotation><Scale>2</Scale></Axis>"
    "<Axis name=\"y\"><MotorIndex>1</MotorIndex><Rotation>-1</Rotation><Scale>4</Scale></Axis></AxisList>"
    "<ConversionList><Conversion Objective=\"10x\" Axis=\"x\" Type=\"Polynomial\"><coef>0</coef><coef>1</coef>"
    "<coef>0.001</coef></Conversion><Conversion Objective=\"10x\" Axis=\"y\" Type=\"Polynomial\"><coef>1</coef>"
    "<coef>0.5</coef></Conversion></ConversionList></Configuration></System>";

// The grating name repeats the one in spectrographXml and in the driver's settings, and "P" is the
// point name that the benchmarks and the dump pass to pointPositions.
const char* const multipointXml =
    "<System Id=\"XY\"><Configuration><Multipoint Grating=\"1200 g/mm\"><Point name=\"P\" Type=\"Scan\">"
    "<XY_Position><Offset Objective=\"10x\" Axis=\"x\" Type=\"Polynomial\"><coef>1</coef><coef>0.01</coef>"
    "<coef>0.0001</coef></Offset><Offset Objective=\"10x\" Axis=\"y\" Type=\"Double\">-3</Offset></XY_Position>"
    "</Point></Multipoint></Configuration></System>";

// The caller supplies the document because the returned element is a handle into its tree; a
// document local to this function would be gone before the element was used.
QDomElement element(const char* xml, QDomDocument& document)
{
    document.setContent(QString::fromLatin1(xml));
    return document.documentElement();
}

// The objective in use, as the galvanometer asks for it.
class Objective : public KcProxy
{
public:
    Objective() : KcProxy(KcComponentId("bench.xml", "Bench", "Objective", ComponentObjective, "")) {}
    int init() override { return 0; }
    void release() override {}
    void menus(QList<QAction*>&) override {}
    void updateContextInfo(QMap<QString, QVariant>&) override {}
    void saveSettings(QSettings&) override {}
    void loadSettings(QSettings&) override {}
    QList<KcOperation> operations() override { return QList<KcOperation>(); }
    int execute(const KcOperation&, bool) override { return -101; }
    // Answers a single question, "Objective", with the fixed name; another operation gets -101,
    // the same code execute returns, and leaves value untouched.
    int getValue(const QString& operation, QVariant& value) override
    {
        if (operation != QLatin1String("Objective"))
            return -101;
        value = m_name;
        return 0;
    }

private:
    QString m_name = QStringLiteral("10x");
};

// The simulated instruments of a spectrometer with an XY galvanometer.
struct Rig
{
    QSharedPointer<KcSpectrographImpl> spectrograph;
    QSharedPointer<KcSimulatedCamera> camera;
    QSharedPointer<KcSpectrometerImpl> spectrometer;
    QSharedPointer<KcGalvanometer> galvanometer;
    QSharedPointer<KcProxySpectrometerXY> xy;
    QSharedPointer<KcProxyGalvanometerXY> galvanometerProxy;

    // Builds from the devices up to the proxies: the spectrograph and camera must exist before the
    // spectrometer that takes them, and the two device stacks before the XY proxy that joins them.
    // The shared pointers kept as members let the benchmarks call a layer directly, while the
    // intermediate camera, spectrograph and spectrometer proxies are handed on as local pointers.
    Rig()
    {
        KdSpectrographPrinceton* driver = nullptr;
        KdSpectrographPrincetonFactory::create("Virtual", {"SerialNumber=\"B\"", "GratingName=\"1200 g/mm\""}, &driver);
        spectrograph.reset(new KcSpectrographImpl(driver, "Spectro"));
        // One document per configuration, all living until the constructor ends, so the elements
        // passed to the loaders stay valid during the calls.
        QDomDocument d1, d2, d3;
        KcSpectrographImpl::readConfiguration(element(spectrographXml, d1), spectrograph.data());
        spectrograph->initialize();
        // The same 632.8 that BM_RowWavelengths and dumpResults pass to getDispersion and
        // axisCoefficients.
        spectrograph->setWavelength(632.8, true);
        camera.reset(new KcSimulatedCamera);
        // The sensor is as wide as the benchmarked row, but just 16 lines high, which keeps the
        // simulated frame small.
        camera->setSensorSize(QSize(kRow, 16));
        QString serial = "VC-B";
        camera->initialize(serial);
        // "Front" is also the diverter name in spectrographXml and the name in the camera proxy's
        // id below.
        camera->setConfigName("Front");
        spectrometer.reset(new KcSpectrometerImpl(spectrograph, {camera}, "Spectrometer"));
        KdGalvanometer* galvo = nullptr;
        KdGalvanometerFactory::create("Virtual", {"SerialNumber=\"G\""}, &galvo);
        galvanometer.reset(new KcGalvanometer(galvo, "Galvo"));
        galvanometer->open();
        const KcComponentId id("bench.xml", "Bench", "Scan", ComponentXYGalvanometer, "");
        galvanometerProxy.reset(new KcProxyGalvanometerXY(id, QSharedPointer<KcProxy>(new Objective), galvanometer));
        KcProxyGalvanometerXY::loadConfiguration(element(galvanometerXml, d2), galvanometerProxy.data());
        QSharedPointer<KcProxyCamera> cameraProxy(
            new KcProxyCamera(KcComponentId("bench.xml", "Bench", "Front", ComponentCamera, ""), camera));
        QSharedPointer<KcProxySpectrograph> spectrographProxy(new KcProxySpectrograph(
            KcComponentId("bench.xml", "Bench", "Spectro", ComponentSpectrograph, ""), spectrometer));
        QSharedPointer<KcProxySpectrometer> spectrometerProxy(
            new KcProxySpectrometer(KcComponentId("bench.xml", "Bench", "Spm", ComponentSpectrometer, ""),
                                    spectrometer, spectrographProxy, {cameraProxy}));
        // The last argument is a null camera pointer: this rig gives the XY proxy no camera of its
        // own.
        xy.reset(new KcProxySpectrometerXY(KcComponentId("bench.xml", "Bench", "XY", ComponentXYSpectrometer, ""),
                                           spectrometerProxy, galvanometerProxy, QSharedPointer<KcProxyCamera>()));
        KcProxySpectrometerXY::loadConfiguration(element(multipointXml, d3), xy.data());
    }
};

// Built on the first call and then shared, so state left by one benchmark is seen by the next. The
// benchmarks call it before their first reading of the counter and outside the timed loop, which
// keeps the set-up out of both results.
Rig& rig()
{
    static Rig instance;
    return instance;
}

// Times the coefficients and the evaluation over the columns together, since both are redone in
// each iteration. The row buffer and the dispersion are prepared beforehand.
void BM_RowWavelengths(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    std::vector<double> row(static_cast<size_t>(width));
    double D = 0.0;
    rig().spectrograph->getDispersion("1200 g/mm", 632.8, D);
    const long long before = allocations.load();
    for (auto _ : state) {
        double c[3];
        KcSpectrometerImpl::axisCoefficients(632.8, D, 1.0e-8, width, 6.5, c);
        KcSpectrometerImpl::columnWavelengths(c, width, row.data());
        // Nothing reads the row afterwards, so these two calls are what keep the compiler from
        // dropping the stores into it.
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * width);
    state.SetBytesProcessed(state.iterations() * width * static_cast<long long>(sizeof(double)));
}
// Widths 2048 and 8192: an "allocs" value that differs between the two would reveal an allocation
// that depends on the row length.
BENCHMARK(BM_RowWavelengths)->Arg(kRow)->Arg(4 * kRow);

void BM_CameraAxisUpdate(benchmark::State& state)
{
    Rig& r = rig();
    const long long before = allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(r.spectrometer->updataCamera(r.camera));
    state.counters["allocs"] = benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
}
BENCHMARK(BM_CameraAxisUpdate);

// A grid 100 points wide with a step of 2, filled row by row from (-100, -100). Point 9999 is (98,
// 98); with 40,000 points the grid grows in y alone, and the last point is (98, 698).
std::vector<QPointF> bases(int count)
{
    std::vector<QPointF> points;
    // The integer division k / 100 gives the grid row: k = 250 has column 50 and row 2, hence (0,
    // -96).
    for (int k = 0; k < count; ++k)
        points.emplace_back((k % 100) * 2.0 - 100.0, (k / 100) * 2.0 - 100.0);
    return points;
}

void BM_PointList(benchmark::State& state)
{
    Rig& r = rig();
    const std::vector<QPointF> grid = bases(static_cast<int>(state.range(0)));
    const QVector<QPointF> in(grid.begin(), grid.end());
    // Sized before the counter is read, so the output's first allocation stays out of the loop.
    QVector<QPointF> out(in.size());
    const long long before = allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.xy->pointPositions("P", in, out));
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * in.size());
    // Counts input and output, hence the factor 2: with 16-byte points, a list of 10,000 makes
    // 320,000 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * in.size() * 2 * static_cast<long long>(sizeof(QPointF)));
}
BENCHMARK(BM_PointList)->Arg(kPoints)->Arg(4 * kPoints);

void BM_PushPointList(benchmark::State& state)
{
    Rig& r = rig();
    const std::vector<QPointF> grid = bases(static_cast<int>(state.range(0)));
    long long allocs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Done with the clock stopped, and before the counter is read, so emptying the buffer
        // enters neither the time nor "allocs".
        r.galvanometerProxy->clearPoints(); // the simulated buffer keeps every point
        state.ResumeTiming();
        const long long before = allocations.load();
        for (const QPointF& p : grid)
            benchmark::DoNotOptimize(r.galvanometerProxy->pushPoint(p.x(), p.y()));
        // Summed per iteration instead of taken once around the loop, because the clearing between
        // the lists must be left out.
        allocs += allocations.load() - before;
    }
    // The simulated controller's own buffer grows by doubling: a few allocations per list.
    state.counters["allocs"] = benchmark::Counter(double(allocs) / double(state.iterations()));
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(grid.size()));
}
BENCHMARK(BM_PushPointList)->Arg(kPoints)->Arg(4 * kPoints)->Unit(benchmark::kMicrosecond);

// The results the comparison script checks: the row, then the points.
bool dumpResults(const QString& path)
{
    std::vector<double> row(kRow);
    double D = 0.0;
    rig().spectrograph->getDispersion("1200 g/mm", 632.8, D);
    double c[3];
    // The same arguments as in BM_RowWavelengths at width kRow, so that the dumped row is the one
    // that was timed; change them together.
    KcSpectrometerImpl::axisCoefficients(632.8, D, 1.0e-8, kRow, 6.5, c);
    KcSpectrometerImpl::columnWavelengths(c, kRow, row.data());
    const std::vector<QPointF> grid = bases(kPoints);
    // Starts empty here, unlike in BM_PointList, so pointPositions has to size it.
    QVector<QPointF> out;
    if (rig().xy->pointPositions("P", QVector<QPointF>(grid.begin(), grid.end()), out) != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(reinterpret_cast<const char*>(row.data()), static_cast<qint64>(row.size() * sizeof(double)));
    for (const QPointF& p : out) {
        // Copying into a plain pair fixes the order x, y and the type double in the file, whatever
        // the layout of QPointF. The row before it takes 2048 * 8 = 16,384 bytes, which is where
        // the points begin.
        const double xy[2] = {p.x(), p.y()};
        file.write(reinterpret_cast<const char*>(xy), sizeof(xy));
    }
    return file.error() == QFileDevice::NoError;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows; anything left over ends the program with 1 before
    // a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Unset and empty are treated alike: no dump and exit code 0. A dump that reports failure
    // turns the exit code into 1, so a calling script can notice it.
    const QByteArray dump = qgetenv("CORVANE_SPECTROSCOPY_DUMP");
    if (!dump.isEmpty() && !dumpResults(QString::fromLocal8Bit(dump)))
        return 1;
    return 0;
}
