// The imager proxy in the conformance suite: it has no operations of its own (its camera and
// filter are rows of their own), but it answers the suite's questions, offers its acquisition
// menu, and stays usable once its parts have lost their devices.
#include "ImagerAcqRig.h"
#include "../ProxyConformance.h"

#include <memory>

namespace {

std::vector<proxyconformance::ProxyKind> imagerConformanceKinds()
{
    proxyconformance::ProxyKind kind;
    kind.name = QStringLiteral("ImagerProxy");
    kind.make = [] {
        auto parts = std::make_shared<imageracqrig::Fixture>();
        proxyconformance::ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyImager>(
            KcComponentId("/tmp/bench.xml", "Bench", "ConformanceImager", ComponentImager, ""), parts->filter,
            parts->cameraProxy);
        // The parts lose their devices as a disconnected system's do.
        made.dropDevice = [parts]() mutable {
            parts->cameraProxy->release();
            parts->filter->release();
            parts.reset();
        };
        return made;
    };
    return {kind};
}

const proxyconformance::Registrar imagerConformanceRegistrar(imagerConformanceKinds);

} // namespace
