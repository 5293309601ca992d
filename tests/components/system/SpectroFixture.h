#ifndef SPECTROFIXTURE_H
#define SPECTROFIXTURE_H

#include "devices/KcGalvanometer.h"
#include "devices/KcSpectrographImpl.h"
#include "devices/KcSpectrometerImpl.h"
#include "devices/camera/KcSimulatedCamera.h"

#include "KdGalvanometer.h"
#include "operation/KcComponentId.h"
#include "system/proxy/KcProxy.h"

#include <QDomDocument>
#include <QSharedPointer>
#include <QString>


// The simulated instruments of the spectroscopy proxies' tests.
namespace spectrofixture {

// A spectrograph description: gratings "1200 g/mm" (400..900 nm, a "Front" calibration) and
// "600 g/mm" (range written 1200..300), diverters "Front" (mirror 0) and "Side" (mirror 1),
// focal length 300 mm and the given inclusion angle. extraGrating is inserted into the
// grating list as written.
QString spectrographXml(double inclusion = 30.0, const QString& extraGrating = QString());

// The element of a description text (the document stays alive with the node).
QDomElement parseElement(const QString& xml, QDomDocument& document);

// A simulated spectrograph with those gratings (and "Mirror"), configured from the text and
// initialised; null (result in *result) when either step fails.
QSharedPointer<KcSpectrographImpl> makeSpectrograph(const QString& xml = spectrographXml(), int* result = nullptr);

// A simulated camera whose pixel pitch can be set, named after a diverter position.
class PitchCamera : public KcSimulatedCamera
{
public:
    ~PitchCamera() override { stopThread(); }
    double pitch = 6.5;
    bool failSize = false;
    KError getPixelSize(double& size) override
    {
        size = pitch;
        return 0;
    }
    KError getSensorSize(QSize& size) override
    {
        return failSize ? NotSupported : KcSimulatedCamera::getSensorSize(size);
    }
};

QSharedPointer<PitchCamera> makeCamera(const QString& name, const QSize& size, double pitch = 6.5);

KcComponentId componentId(const QString& name, t_ComponentType type);

// The XY-galvanometer configuration of the worked example: MaxMove 100, Decimals 3, "x" on motor
// 0 (scale 2) and "y" on motor 1 (scale 4), conversions for the objective "10x": x 0 + 1 x,
// y 1 + 0.5 y. axisList replaces the axis list when given.
QString galvanometerXml(const QString& axisList = QString());

// A two-axis scanning-mirror controller that keeps what it is sent: the position of each axis,
// the points pushed per axis, the trigger. Defined here rather than taken from the driver
// library, whose own classes keep their type information to themselves.
class ScanController : public KdGalvanometer
{
public:
    double position[2] = {0.0, 0.0};
    std::vector<double> buffers[2];
    int trigger = -1;
    bool running = false;

    void close() override {}
    int open() override { return 0; }
    int clear() override
    {
        buffers[0].clear();
        buffers[1].clear();
        return 0;
    }
    int pushPositions(const double* values, int count) override
    {
        for (int a = 0; a < count && a < 2; ++a)
            buffers[a].push_back(values[a]);
        return 0;
    }
    int getMode(int* mode) override { return answer(mode, 0); }
    int setMode(int) override { return 0; }
    int start() override
    {
        running = true;
        return 0;
    }
    int stop() override
    {
        running = false;
        return 0;
    }
    int getBufferSize(int* size) override { return answer(size, 256); }
    int getFirmwareVersion(std::string* version) override { return answer(version, std::string("test")); }
    int getSerialNumber(std::string* serial) override { return answer(serial, std::string("SC-1")); }
    int getPosition(int axis, double* value) override
    {
        if (axis < 0 || axis > 1 || !value)
            return -1;
        *value = position[axis];
        return 0;
    }
    int setPosition(int axis, double value) override
    {
        if (axis < 0 || axis > 1)
            return -1;
        position[axis] = value;
        return 0;
    }
    int getRange(int, double*, double*) override { return -1; }
    int getIncrementCount(int, int*) override { return -1; }
    int setIncrementCount(int, int) override { return -1; }
    int getIncrementSize(int, double*) override { return -1; }
    int setIncrementSize(int, double) override { return -1; }
    int getTrigger(int* value) override { return answer(value, trigger); }
    int setTrigger(int value) override
    {
        trigger = value;
        return 0;
    }
    const std::vector<double>& buffer(int axis) const { return buffers[axis]; }

private:
    template <class T>
    static int answer(T* out, const T& value)
    {
        if (out)
            *out = value;
        return 0;
    }
};

// A galvanometer over a ScanController; driver receives the controller (owned by the wrapper).
QSharedPointer<KcGalvanometer> makeGalvanometer(ScanController** driver);

// The objective of a galvanometer: getValue("Objective") answers the current name; execute of
// "Objective" selects a name of its list and signals it. No operation is listed, so that the
// galvanometer's own operations are all that its list shows.
class ObjectiveStub : public KcProxy
{
    Q_OBJECT
public:
    explicit ObjectiveStub(const QStringList& names);

    int init() override { return 0; }
    void release() override {}
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings&) override {}
    void loadSettings(QSettings&) override {}
    QList<KcOperation> operations() override { return QList<KcOperation>(); }
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;

    QStringList names;
    QString current;
    bool gone = false;       // answers -3 as a missing objective does
    bool writesContext = false;
};

} // namespace spectrofixture

#endif // SPECTROFIXTURE_H
