/*
 * Turns per-objective polynomial coefficients from the configuration into the axis descriptions
 * held in a camera's context information. readConfiguration fills a map keyed by objective and
 * axis, init then subscribes to both proxies and publishes once, and later state changes reach
 * updateCamera through the two slots. updateCamera takes nothing from the signals: it asks the
 * objective proxy for its current name and looks up both axes anew. The configuration therefore
 * has to be read before init for the first publication to find its conversions.
 */
#include "KcProxyCameraAxis.h"

#include "KcProxyCamera.h"
#include "description/KcDataConverter.h"
#include "system/stage/KcProxyObjective.h"
#include "data/KcDataUtils.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <QDomElement>

KcProxyCameraAxis::KcProxyCameraAxis(const KcComponentId& id, const QSharedPointer<KcProxyCamera>& camera,
                                     const QSharedPointer<KcProxyObjective>& objective)
    : KcProxy(id), m_camera(camera), m_objective(objective)
{
}

KcProxyCameraAxis::~KcProxyCameraAxis() = default;

int KcProxyCameraAxis::readConfiguration(const QDomNode& component, KcProxyCameraAxis* proxy)
{
    if (!proxy)
        return -3;
    const QDomNode configuration = component.namedItem(QStringLiteral("Configuration"));
    if (configuration.isNull())
        return KErr::Failure;
    // Elements are applied in document order straight to the proxy's members. A missing "Unit" or
    // "Decimals" keeps the defaults "um" and 2, and a repeated one overrides the earlier.
    for (QDomElement element = configuration.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        if (tag == QLatin1String("Unit")) {
            proxy->m_unit = element.text();
        } else if (tag == QLatin1String("Decimals")) {
            // Text that is not a number gives 0.
            proxy->m_decimals = element.text().trimmed().toInt();
        } else if (tag == QLatin1String("ConversionList")) {
            for (QDomElement conversion = element.firstChildElement(QStringLiteral("Conversion"));
                 !conversion.isNull(); conversion = conversion.nextSiblingElement(QStringLiteral("Conversion"))) {
                const QString axis = conversion.attribute(QStringLiteral("Axis"));
                // A missing "Objective" does not invalidate the entry, which is then stored under
                // an empty objective name.
                bool valid = !axis.isEmpty() && conversion.attribute(QStringLiteral("Type")) == QLatin1String("Polynomial");
                QList<double> coefficients;
                for (QDomElement coef = conversion.firstChildElement(QStringLiteral("coef")); valid && !coef.isNull();
                     coef = coef.nextSiblingElement(QStringLiteral("coef"))) {
                    // Its whole text; empty or not a number gives 0.
                    coefficients.append(KcDataConverter::fieldText(coef).trimmed().toDouble());
                    // The check runs after the append, so 64 coefficients pass, while a 65th
                    // clears the flag and ends the loop, which bounds the list whatever the length
                    // of the input.
                    valid = coefficients.size() <= maxCoefficients;
                }
                if (!valid) {
                    KLOG_FAILURE(QString("Cannot parse conversion list (%1).").arg(conversion.tagName()));
                    continue;
                }
                // A later conversion for the same objective and axis replaces the earlier one. The
                // axis is stored as written and the lookup in updateCamera is case-sensitive, so
                // only "x" and "y" are ever found.
                proxy->m_conversions.insert(qMakePair(conversion.attribute(QStringLiteral("Objective")), axis),
                                            coefficients);
            }
        }
    }
    return KErr::Ok;
}

int KcProxyCameraAxis::init()
{
    if (!m_camera || !m_objective) {
        KLOG_FAILURE(QStringLiteral("Camera Axis init failure, cannot get the camera and the objective"));
        return -3;
    }
    // Made once, however often the proxy is initialised.
    const auto unique = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    connect(m_camera.data(), &KcProxy::sigStateChanged, this, &KcProxyCameraAxis::slotCameraStateChanged, unique);
    connect(m_objective.data(), &KcProxy::sigStateChanged, this, &KcProxyCameraAxis::slotObjectiveStateChanged,
            unique);
    // The result is ignored, so init still returns 0 when the objective has no name or conversion
    // yet; the connections made above let a later change publish the axes.
    updateCamera();
    return KErr::Ok;
}

// The connections and both shared pointers stay in place, so state changes still lead to
// updateCamera after this call.
void KcProxyCameraAxis::release()
{
}

void KcProxyCameraAxis::menus(QList<QAction*>& actions)
{
    Q_UNUSED(actions);
}

void KcProxyCameraAxis::updateContextInfo(QMap<QString, QVariant>& info)
{
    Q_UNUSED(info);
}

void KcProxyCameraAxis::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyCameraAxis::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyCameraAxis::operations()
{
    return applyOperationFlags(QList<KcOperation>());
}

int KcProxyCameraAxis::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(operation);
    Q_UNUSED(wait);
    return KErr::NotSupportedByProxy;
}

int KcProxyCameraAxis::updateCamera()
{
    if (!m_camera || !m_objective) {
        KLOG_FAILURE(QStringLiteral("Camera Axis updataCamera failure, cannot get the camera and the objective"));
        return -3;
    }
    QString objective;
    if (m_objective->currentObjective(objective) != 0)
        return KErr::Failure;
    // Both axes are collected before the context is touched: if "x" is found but "y" is not, the
    // return below leaves neither written.
    QVariantList axes[2];
    const QString axisNames[2] = {QStringLiteral("x"), QStringLiteral("y")};
    for (int i = 0; i < 2; ++i) {
        const auto found = m_conversions.constFind(qMakePair(objective, axisNames[i]));
        if (found == m_conversions.cend()) {
            KLOG_FAILURE(QString("Camera Axis updataCamera failure, cannot get the convertion for axis %1 and objective %2")
                             .arg(axisNames[i], objective));
            return KErr::NotSupportedByProxy;
        }
        for (double coefficient : found.value())
            axes[i].append(coefficient);
    }
    // The map is returned by value, so the edits reach the camera only through setContextInfo.
    // Starting from the current map carries its other keys along.
    QMap<QString, QVariant> info = m_camera->contextInfo();
    KcDataUtils::updateAxisList(info, QStringLiteral("XAxis"), m_xAxisName, m_unit, m_decimals, axes[0]);
    KcDataUtils::updateAxisList(info, QStringLiteral("YAxis"), m_yAxisName, m_unit, m_decimals, axes[1]);
    m_camera->setContextInfo(info);
    return KErr::Ok;
}

void KcProxyCameraAxis::slotCameraStateChanged(QString operation, QVariant value)
{
    Q_UNUSED(value);
    if (operation == QLatin1String("Detector Mode") || operation == QLatin1String("@Rotation")
        || operation == QLatin1String("@Vertical Flip"))
        updateCamera();
}

void KcProxyCameraAxis::slotObjectiveStateChanged(QString operation, QVariant value)
{
    // Neither argument is examined, so any state change of the objective proxy republishes the
    // axes.
    Q_UNUSED(operation);
    Q_UNUSED(value);
    updateCamera();
}
