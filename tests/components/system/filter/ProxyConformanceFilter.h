#ifndef PROXYCONFORMANCEFILTER_H
#define PROXYCONFORMANCEFILTER_H

// The tunable filter's conformance kind, shared by the filters coupled to it: the operation
// cases of a filter with a broadband position (so it starts with filtering off) and a harmonic
// line on the Lightbay simulator, with the proxy each kind makes over it.
#include "components/system/FilterProxyRig.h"
#include "components/system/ProxyConformance.h"

#include <QSharedPointer>

#include <functional>

namespace filterconformance {

// The tunable filter of the cases over the rig's unit, not initialised.
QSharedPointer<KcProxyFilter> makeMaster(filterrig::Rig& rig);

// The filter's cases ("Filtering Mode", "Filter", "Wavelength", "Harmonic Filter"), its
// context keys and settings, with make building the proxy under test.
proxyconformance::ProxyKind filterKind(const QString& name, std::function<proxyconformance::ProxyUnderTest()> make);

} // namespace filterconformance

#endif // PROXYCONFORMANCEFILTER_H
