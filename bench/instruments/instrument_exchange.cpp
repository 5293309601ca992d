// Round trip of one request and reply: a Lightbay exchange over the fake FTDI backend
// (the cost of framing, parsing, locking and the one-byte-per-call line reader) and a
// serial exchange over a pseudo-terminal with a simulated instrument on the other end.
#include "devices/KcLightbay.h"
#include "drivers/KcSerialPort.h"

#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"
#include "KdPtySim.h"

#include <benchmark/benchmark.h>

namespace {

class Echo : public KdSerialLineSim
{
public:
    Echo() : KdSerialLineSim('\r') {}

protected:
    std::string onLine(const std::string& line, const termios&) override { return line + "\r"; }
};

void BM_LightbayExchange(benchmark::State& state)
{
    KdFtdiFakeBackend backend;
    auto sim = std::make_shared<KdLightbaySim>(2);
    backend.addDevice("LB0042", "Lightbay", sim);
    KcLightbay unit(&backend);
    if (unit.open("LB0042") != 0) {
        state.SkipWithError("open failed");
        return;
    }
    int count = 0;
    for (auto _ : state) {
        if (unit.getPulseCount(1, &count) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        sim->clearRequests();
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_LightbayExchange);

void BM_SerialExchange(benchmark::State& state)
{
    KdPortFolder folder;
    KdPtyPort pty(folder.path(), 1, std::make_shared<Echo>());
    KcSerialPort port;
    port.open(1);
    if (!port.isOpen() || port.setBaudRate(19200) != 0 || port.setTimeouts(1000, 1000) != 0) {
        state.SkipWithError("port set-up failed");
        return;
    }
    const std::string request = "PZ\r";
    for (auto _ : state) {
        std::string reply;
        if (port.write(request) != 3 || port.readUntil(reply, '\r') != 2) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_SerialExchange)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
