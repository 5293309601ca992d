// The tunable filter proxy and a forwarding filter over it, on the Lightbay simulator, in the
// conformance suite.
#include "ProxyConformanceFilter.h"

#include "system/filter/KcProxyFilterDefaultImpl.h"

#include <QMenu>

namespace {

// The smallest coupled filter: its own menu, the master's state announcements relayed as the
// coupled filters relay them, every other answer its master's.
class ForwardingFilter : public KcProxyFilterDefaultImpl
{
public:
    ForwardingFilter(const KcComponentId& id, QSharedPointer<IKcProxyFilter> master)
        : KcProxyFilterDefaultImpl(id, master)
    {
        // Signal to signal, so the name and value the master announces leave this proxy unchanged,
        // and Qt drops the connection when either object is destroyed.
        connect(master.data(), &KcProxy::sigStateChanged, this, &KcProxy::sigStateChanged);
    }
    void menus(QList<QAction*>& actions) override
    {
        QMenu* menu = createComponentMenu();
        createSetupActions(operations(), menu);
        actions.append(menu->menuAction());
    }
};

// Builds a fresh rig for each call, so two proxies under test never share a simulated unit. Both
// branches use the same configuration, because filterKind gives both kinds the same cases.
proxyconformance::ProxyUnderTest makeConformanceFilter(bool forwarding)
{
    auto rig = std::make_shared<filterrig::Rig>();
    proxyconformance::ProxyUnderTest made;
    if (forwarding) {
        made.proxy = std::make_unique<ForwardingFilter>(filterrig::filterId("Coupled"),
                                                        filterconformance::makeMaster(*rig));
    } else {
        made.proxy = std::make_unique<KcProxyFilter>(filterrig::filterId(), rig->unit, filterrig::config(true, 3));
    }
    // The lambda holds the rig by shared pointer, which keeps the simulator alive after this
    // function returns. Calling it drops only the rig's own reference to the unit; the rig itself
    // stays.
    made.dropDevice = [rig] { rig->unit.reset(); };
    return made;
}

} // namespace

QSharedPointer<KcProxyFilter> filterconformance::makeMaster(filterrig::Rig& rig)
{
    // The arguments must stay equal to those of the direct proxy in makeConformanceFilter, or the
    // shared cases would no longer fit both kinds.
    return QSharedPointer<KcProxyFilter>::create(filterrig::filterId(), rig.unit, filterrig::config(true, 3));
}

proxyconformance::ProxyKind filterconformance::filterKind(const QString& name,
                                                          std::function<proxyconformance::ProxyUnderTest()> make)
{
    using proxyconformance::OperationCase;
    proxyconformance::ProxyKind kind;
    kind.name = name;
    kind.make = std::move(make);

    OperationCase mode{"Filtering Mode", 1};
    mode.goodValues = {QStringLiteral("Band-pass"), QStringLiteral("Broadband")};
    // Good values are names, bad ones are positions just outside the list: two names take 0 and 1,
    // so -1 and 2 must be refused. The filter's three names make that -1 and 3.
    mode.badValues = {-1, 2};
    mode.signalsChange = false; // the angle and wavelength announcements follow it

    OperationCase filter{"Filter", 1};
    filter.goodValues = {QStringLiteral("G500"), QStringLiteral("G400"), QStringLiteral("Automatic")};
    filter.badValues = {-1, 3};
    filter.signalsChange = false; // the wavelength is announced last
    filter.available = false;     // not while filtering is off

    OperationCase wavelength{"Wavelength", 2};
    wavelength.goodValues = {450.0, 550.0, 512.5};
    // Both lie above the upper limit of 610 given below, while the good values 450, 550 and 512.5
    // lie inside the range.
    wavelength.badValues = {700.0, 2000.0};
    wavelength.doubleRange = qMakePair(390.0, 610.0); // the automatic selection's extended range
    wavelength.decimals = 2;
    wavelength.available = false;

    OperationCase harmonic{"Harmonic Filter", 0};
    harmonic.goodValues = {false, true};
    harmonic.available = false;

    kind.operations = {mode, filter, wavelength, harmonic};
    // Each of the two gratings adds 19 common keys and one of its own, 40 in all, such as
    // "Grating/0/Name".
    for (int i = 0; i < 2; ++i) {
        const QString prefix = QStringLiteral("Grating/%1/").arg(i);
        for (const char* key : {"Name", "BeamSide", "MaxWavelength", "MinWavelength", "FWHM", "Type",
                                "Calibration/Factor", "Calibration/FocalLengthCoef", "Calibration/FocalLengthUm",
                                "Calibration/Offset", "Calibration/Slope", "Calibration/Curve",
                                "Calibration/StageOffset", "Calibration/Temperature", "Calibration/User",
                                "Registration/Translation_X", "Registration/Translation_Y",
                                "Registration/Scaling_X", "Registration/Scaling_Y"})
            kind.contextKeys << prefix + key;
        // The one key that differs: grating 0 reports a period, grating 1 Bragg coefficients.
        kind.contextKeys << prefix + (i == 0 ? "Calibration/Period" : "Calibration/BraggCoefficients");
    }
    // The harmonic filter is an operation but is not among the settings.
    kind.settingsOperations = QStringList{"Wavelength", "Filter", "Filtering Mode"};
    kind.missingResourceCode = -1;
    return kind;
}

namespace {

// A namespace-scope object, so its constructor runs during static initialisation and no test has
// to name the two kinds.
const proxyconformance::Registrar filterRegistrar([] {
    return std::vector<proxyconformance::ProxyKind>{
        filterconformance::filterKind("TunableFilter", [] { return makeConformanceFilter(false); }),
        filterconformance::filterKind("ForwardingFilter", [] { return makeConformanceFilter(true); })};
});

} // namespace
