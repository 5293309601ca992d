#ifndef SPECTROMETERXYRIG_H
#define SPECTROMETERXYRIG_H

#include "SpectroFixture.h"

#include "system/KcProxyCamera.h"
#include "system/KcProxyGalvanometerXY.h"
#include "system/KcProxySpectrograph.h"
#include "system/KcProxySpectrometer.h"

// The simulated devices of an XY spectrometer and their proxies: the test spectrograph, one
// camera named "Front" (the spectrograph's "Front" diverter), the spectrometer, and a recording
// galvanometer controller seen through objective "10x" of a stub objective.
namespace spectrofixture {

template <class Camera = PitchCamera>
struct SpectrometerXYRig
{
    explicit SpectrometerXYRig(QSharedPointer<Camera> frontCamera)
        : camera(std::move(frontCamera))
    {
    }

    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph(spectrographXml(0.0));
    QSharedPointer<Camera> camera;
    QSharedPointer<KcSpectrometerImpl> spectrometer{new KcSpectrometerImpl(spectrograph, {camera}, "Spectrometer")};
    QSharedPointer<KcProxyCamera> cameraProxy{new KcProxyCamera(componentId("Front", ComponentCamera), camera)};
    QSharedPointer<KcProxySpectrograph> spectrographProxy{
        new KcProxySpectrograph(componentId("Spectro", ComponentSpectrograph), spectrometer)};
    QSharedPointer<KcProxySpectrometer> spectrometerProxy{
        new KcProxySpectrometer(componentId("Spectrometer", ComponentSpectrometer), spectrometer, spectrographProxy,
                                {cameraProxy})};
    ScanController* driver = nullptr;
    QSharedPointer<KcGalvanometer> galvanometer = makeGalvanometer(&driver);
    QSharedPointer<ObjectiveStub> objective = QSharedPointer<ObjectiveStub>::create(QStringList{"10x", "40x"});
    QSharedPointer<KcProxyGalvanometerXY> galvanometerProxy{
        new KcProxyGalvanometerXY(componentId("Scan", ComponentXYGalvanometer), objective, galvanometer)};
};

} // namespace spectrofixture

#endif // SPECTROMETERXYRIG_H
