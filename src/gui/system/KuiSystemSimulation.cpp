// The simulated bench of a connected system: each system gets its own, and its simulated
// devices are tied to it here as they load, so that the simulated camera's frames show the
// scene through the system's own filter, focus, lamp and scanner, whatever other system is
// connected beside it.

#include "KuiSystem.h"

#include "KdGalvanometer.h"
#include "KdLightbaySim.h"
#include "devices/KcSimulatedBench.h"
#include "devices/KcSpectrometerImpl.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "devices/filter/KcGrating.h"
#include "devices/filter/KcGratingFactory.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "description/KcLightbayFilterConfig.h"

#include <QDomElement>
#include <QSet>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The wavelength (nm) a grating truly passes at a motor angle: the first grating whose factory
// calibration gives one there; NaN where none does (the broadband position).
double trueWavelength(const QList<QSharedPointer<KcAbstractFilter>>& gratings, double angle)
{
    for (const QSharedPointer<KcAbstractFilter>& filter : gratings) {
        const auto* grating = dynamic_cast<const KcGrating*>(filter.data());
        double nm = 0.0;
        if (grating && grating->angleToWavelength(angle, &nm, true) == 0)
            return nm;
    }
    return kNaN;
}

// Below a millimetre a focal length is no optics (descriptions without optics data write 1):
// such a filter spreads nothing across the detector.
constexpr double kShortestFocalLengthUm = 1000.0;

// The physical point (micrometres) of the raw mirror positions of an XY galvanometer, from
// the affine map its proxy applies the other way for the current objective.
struct SampleMap
{
    std::mutex mutex;
    int xMotor = 0;
    int yMotor = 1;
    double origin[2] = {0.0, 0.0};
    double inverse[2][2] = {{1.0, 0.0}, {0.0, 1.0}};

    // From the proxy's raw positions of (0, 0), (1, 0) and (0, 1); kept as it was when the
    // proxy cannot answer or the map is singular.
    void update(KcProxyGalvanometerXY& proxy)
    {
        double o[2], ex[2], ey[2];
        if (proxy.toRawPosition(0.0, 0.0, o) != 0 || proxy.toRawPosition(1.0, 0.0, ex) != 0
            || proxy.toRawPosition(0.0, 1.0, ey) != 0)
            return;
        const double a = ex[0] - o[0], b = ey[0] - o[0];
        const double c = ex[1] - o[1], d = ey[1] - o[1];
        const double det = a * d - b * c;
        if (!std::isfinite(det) || det == 0.0)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        xMotor = proxy.motorIndex(true);
        yMotor = proxy.motorIndex(false);
        origin[0] = o[0];
        origin[1] = o[1];
        inverse[0][0] = d / det;
        inverse[0][1] = -b / det;
        inverse[1][0] = -c / det;
        inverse[1][1] = a / det;
    }

    std::pair<double, double> physical(double motor0, double motor1)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const double motors[2] = {motor0, motor1};
        const double rx = (xMotor == 1 ? motors[1] : motors[0]) - origin[0];
        const double ry = (yMotor == 0 ? motors[0] : motors[1]) - origin[1];
        return {inverse[0][0] * rx + inverse[0][1] * ry, inverse[1][0] * rx + inverse[1][1] * ry};
    }
};

} // namespace

std::shared_ptr<KcSimulatedBench> KuiSystem::simulatedBench() const
{
    return m_bench;
}

void KuiSystem::simulateCamera(KcCamera* camera)
{
    if (auto* simulated = qobject_cast<KcSimulatedCamera*>(camera))
        simulated->setBench(m_bench);
}

void KuiSystem::simulateFilter(const QString& name, const KcLightbayFilterConfig& config)
{
    const std::shared_ptr<KdLightbaySim> sim = m_lightbaySims.value(config.serialNumber);
    if (!sim)
        return;
    // The truth: gratings of their own, at their factory calibration, whatever calibration
    // the program later computes and applies to its copies.
    KcLightbayFilterConfig truth;
    if (m_description.readFilterConfig(name, &truth, &makeGrating) != 0 || truth.gratings.isEmpty())
        return;
    const QList<QSharedPointer<KcAbstractFilter>> gratings = truth.gratings;
    double focalLength = 0.0;
    double fwhm = 1.0;
    if (const auto* grating = dynamic_cast<const KcGrating*>(gratings.first().data())) {
        focalLength = grating->getFactoryCalibration().focalLength;
        fwhm = grating->getFwhm();
    }
    if (!(focalLength >= kShortestFocalLengthUm))
        focalLength = 0.0;
    m_bench->setFilterOptics([gratings](double angle) { return trueWavelength(gratings, angle); }, focalLength);
    m_bench->setPassband(fwhm);
    const int motor = config.filterMotorId;
    const std::weak_ptr<KcSimulatedBench> weakBench = m_bench;
    sim->setMoveListener([weakBench, sim = sim.get(), motor](int moved, int from, int to) {
        const std::shared_ptr<KcSimulatedBench> bench = weakBench.lock();
        if (!bench || moved != motor || moved < 0 || std::size_t(moved) >= sim->motors.size())
            return;
        const KdLightbaySim::Motor& m = sim->motors[std::size_t(moved)];
        const double scale = m.denominator != 0 ? double(m.numerator) / m.denominator : 0.0;
        bench->setFilterAngle(from * scale, to * scale);
    });
    // The unit's trajectory advances with the camera's exposures.
    const std::weak_ptr<KdLightbaySim> weakSim = sim;
    m_bench->addExposureListener(
        [weakSim] {
            if (const std::shared_ptr<KdLightbaySim> unit = weakSim.lock())
                unit->trigger();
        },
        nullptr);
    // Where the motor stands comes with its first move: the filter's initialisation homes it.
}

void KuiSystem::simulateIllumination(const QDomElement& selector, KcProxy* proxy)
{
    // The modes that are the simulated line lamp; every other mode is the broadband lamp.
    QSet<QString> lamps;
    const QDomElement list = selector.firstChildElement(QStringLiteral("IlluminationList"));
    for (QDomElement mode = list.firstChildElement(QStringLiteral("Component")); !mode.isNull();
         mode = mode.nextSiblingElement(QStringLiteral("Component"))) {
        if (mode.attribute(QStringLiteral("Kind")) == QLatin1String("Fake")
            && mode.firstChildElement(QStringLiteral("SimulatedSource")).text().trimmed() == QLatin1String("LineLamp"))
            lamps.insert(mode.attribute(QStringLiteral("Id")));
    }
    if (lamps.isEmpty() || !proxy)
        return;
    const std::weak_ptr<KcSimulatedBench> weakBench = m_bench;
    QObject::connect(
        proxy, &KcProxy::sigStateChanged, proxy,
        [weakBench, lamps](const QString& operation, const QVariant& value) {
            const std::shared_ptr<KcSimulatedBench> bench = weakBench.lock();
            if (!bench || operation != QLatin1String("Mode"))
                return;
            if (lamps.contains(value.toString()))
                bench->setLineLamp(bench->passband());
            else
                bench->setCalibrationLamp({}, 1.0);
        },
        Qt::DirectConnection);
}

void KuiSystem::simulateSpectrometer(const QDomNode& spectrograph)
{
    const QSharedPointer<IKcSpectrometer> spectrometer = m_spectrometer;
    if (!spectrometer)
        return;
    const QDomElement device = spectrograph.toElement().firstChildElement(QStringLiteral("Device"));
    bool lineLamp = false;
    for (QDomElement p = device.firstChildElement(QStringLiteral("property")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("property"))) {
        if (p.attribute(QStringLiteral("name")) == QLatin1String("SimulatedSource"))
            lineLamp = p.text().trimmed() == QLatin1String("LineLamp");
    }
    // Each column sees the wavelength the spectrograph's dispersion puts there.
    const QWeakPointer<IKcSpectrometer> weak = spectrometer;
    m_bench->setColumnWavelength([weak](int column, int width) {
        const QSharedPointer<IKcSpectrometer> s = weak.toStrongRef();
        QString grating;
        double centre = 0.0, dispersion = 0.0, second = 0.0;
        if (!s || s->getGrating(grating) != 0 || s->getCurrentWavelength(centre) != 0
            || s->getDispersion(grating, centre, dispersion) != 0 || s->getDispersion2ndOrder(grating, second) != 0)
            return kNaN;
        double c[3];
        KcSpectrometerImpl::axisCoefficients(centre, dispersion, second, width, KcSimulatedCamera::pixelPitchUm, c);
        return c[0] + c[1] * column + c[2] * double(column) * column;
    });
    // A spectrograph resolves lines about three pixels wide.
    m_bench->setPassband(0.05);
    if (lineLamp)
        m_bench->setLineLamp(0.05);
}

void KuiSystem::simulateGalvanometer(KdGalvanometer* driver, const QSharedPointer<KcProxyGalvanometerXY>& proxy)
{
    if (!driver || !proxy)
        return;
    auto map = std::make_shared<SampleMap>();
    map->update(*proxy);
    // The objective changes the map: taken again at each announcement (in the proxy's thread,
    // not under the controller's lock).
    QObject::connect(proxy.data(), &KcProxy::sigStateChanged, proxy.data(),
                     [map, weakProxy = proxy.toWeakRef()](const QString&, const QVariant&) {
                         if (const QSharedPointer<KcProxyGalvanometerXY> p = weakProxy.toStrongRef())
                             map->update(*p);
                     });
    const std::weak_ptr<KcSimulatedBench> weakBench = m_bench;
    driver->setMoveListener([weakBench, map](double motor0, double motor1) {
        if (const std::shared_ptr<KcSimulatedBench> bench = weakBench.lock()) {
            const std::pair<double, double> point = map->physical(motor0, motor1);
            bench->setSamplePosition(point.first, point.second);
        }
    });
    // Each frame, once taken, lets the scan go on to its next point.
    const QSharedPointer<KcGalvanometer> held = m_galvanometer;
    m_bench->addExposureListener(nullptr, [driver, weak = held.toWeakRef()] {
        // The driver lives as long as its galvanometer.
        if (const QSharedPointer<KcGalvanometer> alive = weak.toStrongRef())
            driver->pulseTrigger();
    });
    double x = 0.0, y = 0.0;
    if (driver->getPosition(0, &x) == 0 && driver->getPosition(1, &y) == 0) {
        const std::pair<double, double> point = map->physical(x, y);
        m_bench->setSamplePosition(point.first, point.second);
    }
}
