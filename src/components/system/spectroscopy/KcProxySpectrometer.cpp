/*
 * Links a spectrometer with its spectrograph proxy and camera proxies for the spectrum
 * acquisitions. A spectrograph state signal leads to slotSpectrographStateChanged, which has the
 * axes recomputed and then the cameras' context published again; init makes the connection and
 * runs the same path once. Column and position conversions take the geometry of the camera in use,
 * found by name, at every call. Point regions are shared between threads under a mutex, while
 * point offsets go to the spectrometer itself.
 */
#include "KcProxySpectrometer.h"

#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcProxyMenus.h"
#include "KcProxySpectrograph.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <QAction>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

namespace {
const QString spectrometerMissingSpectro = QStringLiteral("Error: Missing spectro resource");
constexpr t_NodeType spectrumAcquisitionNode = 10;
} // namespace

// The spectrometer is held weakly and may disappear while this proxy lives, but the spectrograph
// and camera proxies are held strongly and last at least as long as this object.
struct KcProxySpectrometer::Private
{
    QWeakPointer<IKcSpectrometer> spectrometer;
    QSharedPointer<KcProxySpectrograph> spectrograph;
    QList<QSharedPointer<KcProxyCamera>> cameras;
    // Written by the XY spectrometer's init, read by acquisition threads.
    mutable QMutex regionsMutex;
    // Keyed by grating name first, then by point name.
    QMap<QString, QMap<QString, QRect>> regions;
};

KcProxySpectrometer::KcProxySpectrometer(const KcComponentId& id, QSharedPointer<IKcSpectrometer> spectrometer,
                                         QSharedPointer<KcProxySpectrograph> spectrograph,
                                         QList<QSharedPointer<KcProxyCamera>> cameras)
    : KcProxy(id), d(new Private)
{
    d->spectrometer = spectrometer;
    d->spectrograph = spectrograph;
    d->cameras = cameras;
}

KcProxySpectrometer::~KcProxySpectrometer() = default;

int KcProxySpectrometer::init()
{
    // The unique connection keeps a second init from running the slot twice per change. The direct
    // call below gives the cameras their axes before any move; empty arguments will do, since the
    // slot ignores both.
    if (d->spectrograph) {
        connect(d->spectrograph.data(), &KcProxy::sigStateChanged, this,
                &KcProxySpectrometer::slotSpectrographStateChanged, Qt::UniqueConnection);
    }
    slotSpectrographStateChanged(QString(), QVariant());
    return 0;
}

void KcProxySpectrometer::release()
{
}

void KcProxySpectrometer::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    QAction* action = addAcquisitionAction(menu, componentId(), QStringLiteral("Spectrum Acquisition"),
                                           QStringLiteral("Configure a spectrum acquisition"));
    connect(action, &QAction::triggered, this, &KcProxySpectrometer::slotAcqAction);
    createSetupActions(operations(), menu);
    actions.append(menu->menuAction());
}

void KcProxySpectrometer::updateContextInfo(QMap<QString, QVariant>& info)
{
    Q_UNUSED(info);
}

void KcProxySpectrometer::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxySpectrometer::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxySpectrometer::operations()
{
    return applyOperationFlags(QList<KcOperation>());
}

int KcProxySpectrometer::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(operation);
    Q_UNUSED(wait);
    return KErr::NotSupportedByProxy;
}

QSharedPointer<KcProxySpectrograph> KcProxySpectrometer::spectrograph() const
{
    return d->spectrograph;
}

QList<QSharedPointer<KcProxyCamera>> KcProxySpectrometer::cameras() const
{
    return d->cameras;
}

// Null when the spectrometer is gone, when it cannot tell its camera, or when no proxy's component
// name equals the name given. Nothing is logged here, and null entries in the list are skipped.
QSharedPointer<KcProxyCamera> KcProxySpectrometer::currentCameraProxy()
{
    const QSharedPointer<IKcSpectrometer> spectrometer = d->spectrometer.toStrongRef();
    if (!spectrometer)
        return QSharedPointer<KcProxyCamera>();
    QString name;
    if (spectrometer->getCurrentCameraName(name) != 0)
        return QSharedPointer<KcProxyCamera>();
    for (const QSharedPointer<KcProxyCamera>& camera : d->cameras) {
        if (camera && camera->componentId().componentName() == name)
            return camera;
    }
    return QSharedPointer<KcProxyCamera>();
}

int KcProxySpectrometer::getAcquisitionList(double start, double end, QList<double>& centres)
{
    const QSharedPointer<IKcSpectrometer> spectrometer = d->spectrometer.toStrongRef();
    if (!spectrometer) {
        KLOG_FAILURE(spectrometerMissingSpectro);
        return -2;
    }
    return spectrometer->getAcquisitionList(start, end, centres) == 0 ? 0 : -1;
}

int KcProxySpectrometer::updateCameraAxes()
{
    const QSharedPointer<IKcSpectrometer> spectrometer = d->spectrometer.toStrongRef();
    if (!spectrometer) {
        KLOG_FAILURE(spectrometerMissingSpectro);
        return -2;
    }
    return spectrometer->updateCameraAxes() == 0 ? 0 : -1;
}

// The pitch test is written as a negated "greater than" so that NaN is refused too; a plain "less
// than or equal" would let it through.
int KcProxySpectrometer::geometry(double& width, double& pitch, double& binning, double& left)
{
    const QSharedPointer<KcProxyCamera> camera = currentCameraProxy();
    if (!camera)
        return -1;
    QSize size(1, 1);
    double micrometres = 1.0;
    QSize bin(1, 1);
    QRect roi;
    if (camera->getSensorSize(size) != 0 || camera->getPixelSize(micrometres) != 0 || camera->getBinning(bin) != 0
        || camera->getRoi(roi) != 0)
        return -1;
    // A zero pitch or binning would turn a column into an infinity.
    if (!(micrometres > 0.0) || bin.width() <= 0)
        return -1;
    // The outputs are written only after all checks have passed, so on -1 the caller's values are
    // unchanged.
    width = size.width();
    pitch = micrometres;
    binning = bin.width();
    left = roi.left();
    return 0;
}

int KcProxySpectrometer::pixelToPosition(double column, double& position)
{
    double W = 0.0, p = 0.0, b = 0.0, L = 0.0;
    if (geometry(W, p, b, L) != 0)
        return -1;
    // With W = 1001, p = 10, b = 2 and L = 100, column 200 is detector pixel 500, exactly the
    // centre, so the position is 0; column 201 is pixel 502 and gives 20 micrometres.
    position = ((b * column + L) - (W - 1.0) * 0.5) * p;
    return 0;
}

int KcProxySpectrometer::positionToPixel(double position, double& column)
{
    double W = 0.0, p = 0.0, b = 0.0, L = 0.0;
    if (geometry(W, p, b, L) != 0)
        return -1;
    // The exact inverse: with the same numbers, 20 micrometres give (500 - 100 + 2) / 2 = 201. The
    // result may be fractional and is not limited to the image's columns.
    column = ((W - 1.0) * 0.5 - L + position / p) / b;
    return 0;
}

int KcProxySpectrometer::setPointRois(QMap<QString, QMap<QString, QRect>> regions)
{
    // The new map replaces the old one whole, so gratings or points absent from it lose their
    // regions.
    QMutexLocker lock(&d->regionsMutex);
    d->regions = regions;
    return 0;
}

int KcProxySpectrometer::setPointOffsets(t_PointOffsetMap offsets)
{
    const QSharedPointer<IKcSpectrometer> spectrometer = d->spectrometer.toStrongRef();
    if (!spectrometer) {
        KLOG_FAILURE(spectrometerMissingSpectro);
        return -2;
    }
    if (spectrometer->setPointOffsets(offsets) != 0)
        return -1;
    // Reached only when the offsets were accepted; a refusal publishes nothing.
    republishCameras();
    return 0;
}

int KcProxySpectrometer::getPointRoi(const QString& point, QRect& region)
{
    const QSharedPointer<IKcSpectrometer> spectrometer = d->spectrometer.toStrongRef();
    if (!spectrometer) {
        KLOG_FAILURE(spectrometerMissingSpectro);
        return -2;
    }
    // The grating is read before the lock is taken, so a slow device does not keep setPointRois
    // waiting on the mutex.
    QString grating;
    if (spectrometer->getGrating(grating) != 0)
        return -1;
    QMutexLocker lock(&d->regionsMutex);
    // The iterators point into the shared map and hold only while the lock is kept. constFind adds
    // no entry for an unknown grating or point, and the region is written only when both are
    // found.
    const auto g = d->regions.constFind(grating);
    if (g == d->regions.cend())
        return -1;
    const auto p = g->constFind(point);
    if (p == g->cend())
        return -1;
    region = p.value();
    return 0;
}

void KcProxySpectrometer::slotAcqAction()
{
    emit sigAddSystemNode(spectrumAcquisitionNode, componentId());
}

void KcProxySpectrometer::republishCameras()
{
    for (const QSharedPointer<KcProxyCamera>& camera : d->cameras) {
        if (camera)
            camera->setContextInfo(camera->contextInfo());
    }
}

// Runs for any spectrograph operation, whatever its name. The null test avoids a missing-resource
// line at each signal once the spectrometer is gone; the cameras are published again even then.
void KcProxySpectrometer::slotSpectrographStateChanged(QString name, QVariant value)
{
    Q_UNUSED(name);
    Q_UNUSED(value);
    // A move through the spectrograph's own proxy leaves the cameras' axes where they were.
    if (!d->spectrometer.isNull())
        updateCameraAxes();
    // Has to follow the axis update, or the cameras would publish the axes of the previous
    // position.
    republishCameras();
}
