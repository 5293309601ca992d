#ifndef SPECTROMETERXYRIG_H
#define SPECTROMETERXYRIG_H

#include "SpectroFixture.h"

#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"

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

// The description element of an XY spectrometer whose grating "1200 g/mm" has the points given.
inline QString multipointSystemXml(const QString& points)
{
    return QStringLiteral("<System Id=\"XY\"><Configuration><Multipoint Grating=\"1200 g/mm\">%1</Multipoint>"
                          "</Configuration></System>")
        .arg(points);
}

// One point: its kind ("Scan", "Probe"), its galvanometer offset (dx, dy) through objective
// "10x" and its camera region (left, top, width, height).
inline QString multipointPointXml(const QString& name, const QString& type, int left, double dx, double dy,
                                  int top = 0, int width = 2, int height = 2)
{
    return QStringLiteral("<Point name=\"%1\" Type=\"%2\"><XY_Position>"
                          "<Offset Objective=\"10x\" Axis=\"x\" Type=\"Double\">%4</Offset>"
                          "<Offset Objective=\"10x\" Axis=\"y\" Type=\"Double\">%5</Offset></XY_Position>"
                          "<ROI><xStart>%3</xStart><yStart>%6</yStart><Width>%7</Width><Height>%8</Height></ROI>"
                          "</Point>")
        .arg(name, type)
        .arg(left)
        .arg(dx)
        .arg(dy)
        .arg(top)
        .arg(width)
        .arg(height);
}

} // namespace spectrofixture

#endif // SPECTROMETERXYRIG_H
