/*
 * Builds a flat field from per-pixel straight-line coefficients and keeps it in step with the
 * exposure time. init() loads the coefficients, computes the maps and registers the entry under
 * factoryName; later calls fetch that entry by name and rewrite its maps in place. m_stale links
 * setExposureTime(), which raises it, to computeFactoryFlatField(), which lowers it on success.
 * The coefficients must be loaded before any computation.
 */
#include "KcProxyCameraQuarvo.h"

#include "KcCameraFlatField.h"
#include "util/KLog.h"

#include <algorithm>
#include <limits>

namespace {
const QString factoryName = QStringLiteral("Factory");
}

KcProxyCameraQuarvo::KcProxyCameraQuarvo(const KcComponentId& id, QSharedPointer<KcCamera> camera)
    : KcProxyCamera(id, camera)
{
}

KcProxyCameraQuarvo::~KcProxyCameraQuarvo() = default;

int KcProxyCameraQuarvo::init()
{
    const int result = KcProxyCamera::init();
    if (result != 0)
        return result;
    // Without this context value the camera initialises normally, just with no factory entry.
    const QVariant file = KcProxy::contextInfo().value(QStringLiteral("FlatField"));
    if (file.isNull())
        return 0;
    auto entry = std::make_unique<KcCameraFlatField>();
    int code = loadFactoryFlatField(file.toString(), *entry);
    if (code != 0)
        return code;
    double exposure = 0.0;
    code = getExposureTime(exposure);
    if (code != 0)
        return code;
    m_factoryExposure = exposure;
    // The maps must be filled before the move below, which leaves entry empty.
    computeFactoryFlatField(m_factoryExposure, *entry);
    addFlatField(factoryName, std::move(entry));
    return setFlatField(factoryName);
}

void KcProxyCameraQuarvo::release()
{
    KcProxyCamera::release();
    m_gainCoefficients.clear();
    m_offsetCoefficients.clear();
}

KError KcProxyCameraQuarvo::setExposureTime(double seconds)
{
    const KError result = KcProxyCamera::setExposureTime(seconds);
    if (result != 0)
        return result;
    m_factoryExposure = seconds;
    // Raised before the queries below can return early, so a later selection of the factory entry
    // still recomputes it.
    m_stale = true;
    bool active = false;
    const KError code = isFlatFieldActive(active);
    if (code != 0)
        return code;
    QString name;
    if (active)
        currentFlatField(name);
    // name stays empty when no flat field is active, so the comparison below fails and the work
    // waits for setFlatField().
    KcCameraFlatField* factory = editableFlatField(factoryName);
    if (name == factoryName && factory) {
        computeFactoryFlatField(seconds, *factory);
        return setFlatField(factoryName);
    }
    return 0;
}

int KcProxyCameraQuarvo::setFlatField(const QString& name)
{
    if (name == factoryName && m_stale) {
        KcCameraFlatField* factory = editableFlatField(factoryName);
        if (factory)
            computeFactoryFlatField(m_factoryExposure, *factory);
    }
    return KcProxyCamera::setFlatField(name);
}

int KcProxyCameraQuarvo::loadFactoryFlatField(const QString& path, KcCameraFlatField& entry)
{
    QSize sensor(-1, -1);
    const KError code = getSensorSize(sensor);
    if (code != 0)
        return code;
    entry.setSize(sensor);
    // Multiplied in 64 bits because an int product could overflow: 50000 x 50000 gives 2500000000,
    // above the int maximum of 2147483647, and is refused.
    const qint64 pixels = qint64(sensor.width()) * qint64(sensor.height());
    if (sensor.width() < 1 || sensor.height() < 1 || pixels > std::numeric_limits<int>::max()) {
        KLOG_FAILURE(QString("Invalid detector size %1 x %2 for the factory flat field")
                         .arg(sensor.width())
                         .arg(sensor.height()));
        return -1;
    }
    if (importFactoryFlatField(path, int(pixels), m_offsetCoefficients, m_gainCoefficients, entry.badPixels()) != 0)
        return -1;
    return 0;
}

int KcProxyCameraQuarvo::computeFactoryFlatField(double seconds, KcCameraFlatField& entry)
{
    const QSize size = entry.size();
    // Negative sides are clamped to 0; otherwise a default QSize of -1 x -1 would count as one
    // pixel.
    const qint64 pixels = qint64(std::max(size.width(), 0)) * qint64(std::max(size.height(), 0));
    // After a release the coefficients are gone: the maps stay as last computed.
    if (m_gainCoefficients.size() != pixels || m_offsetCoefficients.size() != pixels) {
        KLOG_FAILURE(QStringLiteral("Factory flat field: no coefficients for the detector"));
        return -1;
    }
    entry.gain().resize(int(pixels));
    entry.offset().resize(int(pixels));
    for (int i = 0; i < int(pixels); ++i) {
        const KcFlatFieldCoefficient& g = m_gainCoefficients[i];
        const KcFlatFieldCoefficient& o = m_offsetCoefficients[i];
        // With slope 0.5, intercept 1 and 2 seconds the gain is 2. The sum is done in double and
        // rounded to float once.
        entry.gain()[i] = float(double(g.slope) * seconds + double(g.intercept));
        entry.offset()[i] = float(double(o.slope) * seconds + double(o.intercept));
    }
    m_stale = false;
    return 0;
}
