/*
 * Joins an objective and a Z stage into one proxy. Requests that do not concern the motorized
 * focus switch go on to the objective proxy, and its signals come out of this one once init() has
 * connected them. loadConfiguration() fills the focus list, which getFocusPolynomial() later
 * searches with the objective in use as half of the key. Focus moves do not pass through the
 * operations but go directly to the Z stage.
 */
#include "KcProxyMicroscope.h"

#include "KcProxyObjective.h"
#include "KcProxyZStage.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <QDomElement>

namespace {
const QString motorizedFocusName = QStringLiteral("Motorized Focus");
}

KcProxyMicroscope::KcProxyMicroscope(const KcComponentId& id, const QSharedPointer<KcProxyObjective>& objective,
                                     const QSharedPointer<KcProxyZStage>& zStage)
    : KcProxy(id), m_objective(objective), m_zStage(zStage)
{
}

KcProxyMicroscope::~KcProxyMicroscope() = default;

int KcProxyMicroscope::loadConfiguration(const QDomNode& systemElement, KcProxyMicroscope* proxy)
{
    // Without a proxy there is nothing to fill, which counts as success.
    if (!proxy)
        return KErr::Ok;
    // Entries are added to what the focus list already holds. Nothing is cleared, so a second load
    // merges over the first.
    for (QDomElement list = systemElement.firstChildElement(QStringLiteral("FocusList")); !list.isNull();
         list = list.nextSiblingElement(QStringLiteral("FocusList"))) {
        for (QDomElement focus = list.firstChildElement(QStringLiteral("Focus")); !focus.isNull();
             focus = focus.nextSiblingElement(QStringLiteral("Focus"))) {
            const QString grating = focus.attribute(QStringLiteral("Grating"));
            QVector<double> coefficients;
            // An entry without a "coef" child stays valid and is stored with an empty polynomial,
            // so users of the list must cope with zero coefficients.
            bool valid = !grating.isEmpty() && focus.attribute(QStringLiteral("Type")) == QLatin1String("Polynomial");
            for (QDomElement coef = focus.firstChildElement(QStringLiteral("coef")); valid && !coef.isNull();
                 coef = coef.nextSiblingElement(QStringLiteral("coef"))) {
                // A text that is not a number reads as 0.
                coefficients.append(coef.text().toDouble());
                // Tested after the append: the 64th coefficient still passes, the 65th makes the
                // entry invalid and ends the loop.
                valid = coefficients.size() <= maxCoefficients;
            }
            if (!valid) {
                KLOG_FAILURE(QString("Cannot parse focus list (%1).").arg(focus.tagName()));
                continue;
            }
            proxy->m_focusList.insert(qMakePair(focus.attribute(QStringLiteral("Objective")), grating), coefficients);
        }
    }
    return KErr::Ok;
}

int KcProxyMicroscope::init()
{
    // A microscope without an objective is allowed: it has no signals to relay and still offers
    // its own switch.
    if (!m_objective)
        return KErr::Ok;
    KcProxyObjective* objective = m_objective.data();
    // Each connection is made once, however often the proxy is initialised.
    const auto unique = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    connect(objective, &KcProxy::sigAddSystemNode, this, &KcProxy::sigAddSystemNode, unique);
    connect(objective, &KcProxy::sigAddSystemSetupNode, this, &KcProxy::sigAddSystemSetupNode, unique);
    connect(objective, &KcProxy::sigStateChanged, this, &KcProxy::sigStateChanged, unique);
    connect(objective, &KcProxy::sigUpdateAvailable, this, &KcProxy::sigUpdateAvailable, unique);
    // The range signal exists in a double and an int form. qOverload selects one, so both need a
    // connection for either kind of range to get through.
    connect(objective, qOverload<QString, double, double>(&KcProxy::sigUpdateRange), this,
            qOverload<QString, double, double>(&KcProxy::sigUpdateRange), unique);
    connect(objective, qOverload<QString, int, int>(&KcProxy::sigUpdateRange), this,
            qOverload<QString, int, int>(&KcProxy::sigUpdateRange), unique);
    return KErr::Ok;
}

void KcProxyMicroscope::release()
{
}

void KcProxyMicroscope::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

void KcProxyMicroscope::updateContextInfo(QMap<QString, QVariant>& info)
{
    if (m_objective)
        m_objective->updateContextInfo(info);
    QVariant value;
    if (getValue(motorizedFocusName, value) == 0)
        info.insert(QStringLiteral("Optics/FocusStatus"), value.toBool() ? 1 : 0);
}

void KcProxyMicroscope::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyMicroscope::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyMicroscope::operations()
{
    QList<KcOperation> list;
    // The objective's entries come first, with that proxy's own flags already applied. The flags
    // of this proxy are then applied to the combined list.
    if (m_objective)
        list = m_objective->operations();
    list.append(KcOperation(motorizedFocusName, QStringLiteral("Enabled"), QStringLiteral("Disabled"), m_motorizedFocus));
    return applyOperationFlags(list);
}

int KcProxyMicroscope::execute(const KcOperation& operation, bool wait)
{
    // The switch belongs to this proxy alone: the objective is not asked about it.
    if (operation.name() == motorizedFocusName) {
        const QVariant value = operation.value();
        // This asks whether the type converts, not what it contains: a text passes, and toBool()
        // then reads "0", "false" and an empty text as false and other texts as true.
        if (!value.canConvert<bool>())
            return KErr::NotSupportedByProxy;
        m_motorizedFocus = value.toBool();
        // Sent on every accepted set, even when the switch already had this value.
        emit sigStateChanged(motorizedFocusName, m_motorizedFocus);
        return KErr::Ok;
    }
    return m_objective ? m_objective->execute(operation, wait) : KErr::NotSupportedByProxy;
}

int KcProxyMicroscope::getValue(const QString& operation, QVariant& value)
{
    if (operation == motorizedFocusName) {
        value = m_motorizedFocus;
        return KErr::Ok;
    }
    return m_objective ? m_objective->getValue(operation, value) : KErr::NotSupportedByProxy;
}

int KcProxyMicroscope::isAvailable(const QString& operation, bool& available)
{
    if (operation == motorizedFocusName || !m_objective)
        return KcProxy::isAvailable(operation, available);
    return m_objective->isAvailable(operation, available);
}

int KcProxyMicroscope::getFocusPolynomial(const QString& grating, QVector<double>& coefficients)
{
    QString objective;
    // A failure code of the objective proxy is not passed on: its -3 for a missing objective
    // becomes -2 here.
    if (!m_objective || m_objective->currentObjective(objective) != 0)
        return -2;
    // Both halves of the key must match exactly, case included. With "20x" in use and the grating
    // "G1", only an entry stored under ("20x", "G1") is found; its coefficients 2 and 0.5 would
    // give 2 + 0.5 * 4 = 4 at wavelength 4.
    const auto found = m_focusList.constFind(qMakePair(objective, grating));
    if (found == m_focusList.cend())
        return KErr::NotSupportedByProxy;
    coefficients = found.value();
    return KErr::Ok;
}

int KcProxyMicroscope::moveFocusBy(double delta)
{
    // The motorized focus switch is not consulted here; a caller that has to respect it asks
    // isMotorizedFocus() first.
    return m_zStage ? m_zStage->moveBy(delta) : -2;
}

int KcProxyMicroscope::isFocusMotionDone(bool& done)
{
    return m_zStage ? m_zStage->isMotionDone(done) : -2;
}
