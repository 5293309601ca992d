// The base proxy's pattern, through the fake proxy, in the conformance suite.
#include "components/system/FakeProxy.h"
#include "components/system/ProxyConformance.h"

#include <limits>

namespace {

// Describes FakeProxy to the suite as one kind. The number beside each operation name agrees with
// the entry types: 2 double, 3 int, 0 bool, 1 choice.
std::vector<proxyconformance::ProxyKind> fakeKinds()
{
    using proxyconformance::OperationCase;
    proxyconformance::ProxyKind kind;
    kind.name = "FakeProxy";
    kind.make = [] {
        auto device = QSharedPointer<FakeDevice>::create();
        proxyconformance::ProxyUnderTest made;
        made.proxy = std::make_unique<FakeProxy>(
            KcComponentId("/tmp/bench.xml", "Bench", "Fake", ComponentXYStage, "Virtual"), device);
        // The lambda holds the only strong reference, as the system does for its devices.
        made.dropDevice = [device]() mutable { device.reset(); };
        // Returning ends the local device pointer, which leaves the copy captured by dropDevice;
        // the lambda is mutable because it resets that copy.
        return made;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // The good values take both ends of the range and a point between; the bad ones lie 0.5
    // outside each end or are not finite.
    OperationCase position{"Position", 2};
    position.goodValues = {0.0, 55.25, 100.0};
    position.badValues = {-0.5, 100.5, nan, inf, -inf};
    position.doubleRange = qMakePair(0.0, 100.0);
    position.decimals = 2;

    OperationCase gain{"Gain", 3};
    gain.goodValues = {8, 1, 4};
    gain.badValues = {0, 9, -1};
    gain.intRange = qMakePair(1, 8);

    OperationCase shutter{"Shutter", 0};
    shutter.goodValues = {true, false, true};

    // Good values are texts, bad ones positions: with three texts, -1 and 3 fall just outside 0 to
    // 2.
    OperationCase mode{"Mode", 1};
    mode.goodValues = {QStringLiteral("Turbo"), QStringLiteral("Fast"), QStringLiteral("Slow")};
    mode.badValues = {-1, 3};

    kind.operations = {position, gain, shutter, mode};
    kind.contextKeys = QStringList{"Test/Mode", "Test/Position"};
    kind.settingsOperations = QStringList{"Position", "Gain"};
    kind.missingResourceCode = FakeProxy::missingResource;
    kind.missingResourceMessage = "Error: Missing test resource";
    return {kind};
}

// Nothing reads this object; it exists for its constructor, which receives the function, not a
// finished list.
const proxyconformance::Registrar fakeRegistrar(fakeKinds);

} // namespace
