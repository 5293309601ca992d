#ifndef FILTERPROXYRIG_H
#define FILTERPROXYRIG_H

// A Lightbay unit on the fake FTDI backend carrying two gratings on motor 0 (100 steps per
// degree): G400, a transmission grating for 400-500 nm at 146-161 degrees, and G500, a
// reflection grating for 500-600 nm at 45-65 degrees (550 nm at exactly 55 degrees).
#include "components/devices/filter/GratingFixtures.h"
#include "devices/KcLightbay.h"
#include "system/filter/KcProxyFilter.h"

#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"

#include <memory>

namespace filterrig {

struct Rig
{
    Rig() : Rig({gratingfixtures::blueGrating(), gratingfixtures::redGrating()}) {}
    explicit Rig(const QList<QSharedPointer<KcAbstractFilter>>& filters)
    {
        sim->motors[0].numerator = 1;
        sim->motors[0].denominator = 100;
        backend.addDevice(sim->serialNumber, "Lightbay", sim);
        unit = QSharedPointer<KcLightbay>::create(&backend);
        unit->open(QString::fromStdString(sim->serialNumber));
        unit->setFilters(filters);
        sim->clearRequests();
    }

    // Requests the unit received since the last call, without the framing CR.
    std::vector<std::string> takeRequests()
    {
        std::vector<std::string> out = sim->requests();
        sim->clearRequests();
        return out;
    }

    KdFtdiFakeBackend backend;
    std::shared_ptr<KdLightbaySim> sim = std::make_shared<KdLightbaySim>(2);
    QSharedPointer<KcLightbay> unit; // goes before the backend it talks through
};

inline KcComponentId filterId(const QString& name = QStringLiteral("Tunable"))
{
    return KcComponentId(QStringLiteral("/tmp/Devices/imager.xml"), QStringLiteral("Imager"), name, static_cast<t_ComponentType>(4), QString());
}

// A broadband position at 10 degrees and a harmonic filter on line 3 when asked.
inline KcLightbayFilterConfig config(bool broadband = false, int harmonicGpio = -1)
{
    KcLightbayFilterConfig c;
    c.name = QStringLiteral("Tunable");
    c.serialNumber = QStringLiteral("LB0042");
    c.filterMotorId = 0;
    c.hasBroadBand = broadband;
    c.broadBandPosition = 10.0;
    c.harmonicFilterGpio = harmonicGpio;
    c.manualGrating = true;
    return c;
}

} // namespace filterrig

#endif // FILTERPROXYRIG_H
