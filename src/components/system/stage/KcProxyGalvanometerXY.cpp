/*
 * Steers two galvanometer mirrors from x and y coordinates: each coordinate goes through a
 * polynomial chosen by the current objective, and a 2x2 matrix then mixes the two results into the
 * raw values of the motors. loadConfiguration has readConfig check the XML and build the matrix,
 * then publishes the result as a snapshot that is replaced whole; until then no conversion exists
 * and moves fail. Single moves set both motors and remember the requested coordinates in m_x and
 * m_y, while pushPoint hands points to the controller's buffer and leaves these two alone.
 * execute, getValue and isAvailable pass names other than X and Y to the objective proxy, and a
 * state change there repeats both moves.
 */
#include "KcProxyGalvanometerXY.h"

#include "devices/KcGalvanometer.h"
#include "util/KError.h"
#include "util/KLog.h"
#include "util/KThreadOwned.h"
#include "util/number/KNumericUtils.h"
#include "util/number/KStrictNumber.h"
#include "util/number/KcMatrix.h"

#include <QAction>
#include <QDomElement>
#include <QMenu>
#include <QMutexLocker>
#include <QVector>

#include <cmath>
#include <stdexcept>

namespace {
// Upper case names the operations, lower case below the axis keys of the configuration.
// Comparisons respect case, so the two pairs cannot stand in for each other.
const QString xName = QStringLiteral("X");
const QString yName = QStringLiteral("Y");
const QString objectiveOperation = QStringLiteral("Objective");
const QString xAxis = QStringLiteral("x");
const QString yAxis = QStringLiteral("y");
constexpr t_NodeType waitTtlNode = 34;
constexpr t_NodeType sendTtlNode = 35;
// Pi / 180: the configuration gives rotations in degrees, std::cos and std::sin take radians.
constexpr double degreesToRadians = 0.017453292519943295;

// An Axis element that leaves out a child keeps the default here; a rotation of 0 and a scale of 1
// leave the matrix without effect on that axis.
struct AxisEntry
{
    int motor = 0;
    double rotation = 0.0;
    double scale = 1.0;
};
} // namespace

// Filled by readConfig and then shared as a pointer to const. A new configuration is a new object,
// so a thread that still holds the old one goes on with values that belong together.
struct KcProxyGalvanometerXY::Config
{
    // The greatest absolute x or y that rawPoint accepts, compared before any conversion. The
    // default of 0 lets only the point (0, 0) through.
    double maxMove = 0.0;
    int decimals = 0;
    QMap<QPair<QString, QString>, QVector<double>> conversions;
    QMap<QString, int> triggers;
    QMap<QString, int> motorIndices;
    // The inverted matrix, from converted coordinates to raw motor values. All zeros means that no
    // axis list has been read, which readConfig tests at its end.
    double rotation[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
};

// Takes the children in document order and ignores unknown tags. The axis list is the one
// mandatory part; the others keep their defaults when absent. On false, problem holds the reason
// and config may be partly filled, so the caller has to discard it.
bool KcProxyGalvanometerXY::readConfig(const QDomElement& configuration, Config& config, QString* problem)
{
    auto number = [&](const QDomElement& e, double* value) {
        if (parseFiniteDouble(e.text(), value))
            return true;
        *problem = QStringLiteral("%1 is not a number (%2)").arg(e.tagName(), e.text());
        return false;
    };
    auto integer = [&](const QDomElement& e, int* value) {
        if (parseStrictInt(e.text(), value))
            return true;
        *problem = QStringLiteral("%1 is not an integer (%2)").arg(e.tagName(), e.text());
        return false;
    };
    for (QDomElement child = configuration.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("MaxMove")) {
            if (!number(child, &config.maxMove))
                return false;
        } else if (tag == QLatin1String("Decimals")) {
            if (!integer(child, &config.decimals))
                return false;
        } else if (tag == QLatin1String("TriggerList")) {
            for (QDomElement t = child.firstChildElement(QStringLiteral("Trigger")); !t.isNull();
                 t = t.nextSiblingElement(QStringLiteral("Trigger"))) {
                const QString name = t.attribute(QStringLiteral("name"));
                int value = 0;
                // Skipped before its text is parsed, so a trigger without a name cannot refuse the
                // configuration.
                if (name.isEmpty())
                    continue;
                if (!integer(t, &value))
                    return false;
                config.triggers.insert(name, value);
            }
        } else if (tag == QLatin1String("AxisList")) {
            QMap<QString, AxisEntry> axes;
            for (QDomElement a = child.firstChildElement(QStringLiteral("Axis")); !a.isNull();
                 a = a.nextSiblingElement(QStringLiteral("Axis"))) {
                AxisEntry axis;
                const QDomElement motor = a.firstChildElement(QStringLiteral("MotorIndex"));
                const QDomElement rotation = a.firstChildElement(QStringLiteral("Rotation"));
                const QDomElement scale = a.firstChildElement(QStringLiteral("Scale"));
                // An absent child is fine and keeps its default; one that is present but malformed
                // refuses the whole configuration.
                if ((!motor.isNull() && !integer(motor, &axis.motor))
                    || (!rotation.isNull() && !number(rotation, &axis.rotation))
                    || (!scale.isNull() && !number(scale, &axis.scale)))
                    return false;
                const QString name = a.attribute(QStringLiteral("name"));
                // Axes with other names are accepted and their motor index is stored, but only "x"
                // and "y" enter the matrix.
                axes.insert(name, axis);
                config.motorIndices.insert(name, axis.motor);
            }
            // Without both axes, or with a scale of 0, the matrix would send every point to 0.
            if (!axes.contains(xAxis) || !axes.contains(yAxis)) {
                *problem = QStringLiteral("the axis list needs the axes \"x\" and \"y\"");
                return false;
            }
            const AxisEntry ax = axes.value(xAxis), ay = axes.value(yAxis);
            if (ax.scale == 0.0 || ay.scale == 0.0) {
                *problem = QStringLiteral("an axis scale of 0");
                return false;
            }
            const double rx = ax.rotation * degreesToRadians, ry = ay.rotation * degreesToRadians;
            // The matrix runs from raw motor values to converted coordinates, while moves need the
            // opposite direction, hence the inverse below. With no rotation and scales 2 and 4 it
            // is diag(0.5, 0.25) and the inverse diag(2, 4), so a raw value is then the scale
            // times the converted coordinate.
            KcMatrix m(2, 2);
            m(0, 0) = std::cos(rx) / ax.scale;
            m(0, 1) = -std::sin(ry) / ax.scale;
            m(1, 0) = std::sin(rx) / ay.scale;
            m(1, 1) = std::cos(ry) / ay.scale;
            // det M = cos(rx - ry) / (sx sy): rotations 90 degrees apart make both mirrors move the
            // spot along one line, the matrix singular up to rounding and its inverse noise.
            if (!(std::fabs(std::cos(rx - ry)) > 1e-9)) {
                KLOG_FAILURE_AT(2, QStringLiteral("Cannot invert matrix"));
                *problem = QStringLiteral("the axis rotations give no invertible matrix");
                return false;
            }
            try {
                const KcMatrix inverse = m.inverse();
                for (int r = 0; r < 2; ++r)
                    for (int c = 0; c < 2; ++c)
                        config.rotation[r][c] = inverse(r, c);
            } catch (const std::runtime_error&) {
                KLOG_FAILURE_AT(2, QStringLiteral("Cannot invert matrix"));
                *problem = QStringLiteral("the axis rotations give no invertible matrix");
                return false;
            }
            // Scales near the limits of double can pass the angle test and still overflow in the
            // division or the inversion; one infinite or NaN entry would spoil the raw values of
            // every point.
            for (const auto& row : config.rotation) {
                if (!std::isfinite(row[0]) || !std::isfinite(row[1])) {
                    *problem = QStringLiteral("the axis rotations give no invertible matrix");
                    return false;
                }
            }
        } else if (tag == QLatin1String("ConversionList")) {
            for (QDomElement c = child.firstChildElement(QStringLiteral("Conversion")); !c.isNull();
                 c = c.nextSiblingElement(QStringLiteral("Conversion"))) {
                const QString axis = c.attribute(QStringLiteral("Axis"));
                // Unlike a bad number, an unusable Conversion is logged and passed over, and the
                // rest still loads. If the pair gets no other entry, toRawPosition answers -4 for
                // that objective.
                if (axis.isEmpty() || c.attribute(QStringLiteral("Type")) != QLatin1String("Polynomial")) {
                    KLOG_FAILURE(QStringLiteral("Cannot parse conversion list (%1).").arg(c.tagName()));
                    continue;
                }
                QVector<double> coefficients;
                for (QDomElement k = c.firstChildElement(QStringLiteral("coef")); !k.isNull();
                     k = k.nextSiblingElement(QStringLiteral("coef"))) {
                    double value = 0.0;
                    if (!number(k, &value))
                        return false;
                    coefficients.append(value);
                }
                // A later Conversion for the same objective and axis replaces the earlier one.
                config.conversions.insert(qMakePair(c.attribute(QStringLiteral("Objective")), axis), coefficients);
            }
        }
    }
    bool rotates = false;
    for (const auto& row : config.rotation)
        rotates = rotates || row[0] != 0.0 || row[1] != 0.0;
    if (!rotates) {
        *problem = QStringLiteral("no axis list");
        return false;
    }
    return true;
}

// Starting with a default Config means config() has an object to return before anything is loaded.
// The controller is held weakly, so this proxy does not keep it alive.
KcProxyGalvanometerXY::KcProxyGalvanometerXY(const KcComponentId& id, QSharedPointer<KcProxy> objective,
                                             QSharedPointer<KcGalvanometer> galvanometer)
    : KcProxy(id), m_objective(objective), m_galvanometer(galvanometer), m_config(new Config)
{
}

KcProxyGalvanometerXY::~KcProxyGalvanometerXY() = default;

// Reads into a fresh Config without the lock and swaps it in only on success, so a refused
// configuration (-2) leaves the old one working. A null proxy or a missing Configuration element
// gives -1.
int KcProxyGalvanometerXY::loadConfiguration(const QDomNode& systemElement, KcProxyGalvanometerXY* proxy)
{
    if (!proxy)
        return -1;
    const QDomElement configuration = systemElement.firstChildElement(QStringLiteral("Configuration"));
    if (configuration.isNull())
        return -1;
    QSharedPointer<Config> config(new Config);
    QString problem;
    if (!readConfig(configuration, *config, &problem)) {
        KLOG_FAILURE(QStringLiteral("Galvanometer configuration refused: %1").arg(problem));
        return -2;
    }
    QMutexLocker lock(&proxy->m_configMutex);
    proxy->m_config = config;
    return 0;
}

// The lock covers only the copying of the pointer. The caller's copy keeps the snapshot alive even
// if a new configuration is stored meanwhile.
QSharedPointer<const KcProxyGalvanometerXY::Config> KcProxyGalvanometerXY::config() const
{
    QMutexLocker lock(&m_configMutex);
    return m_config;
}

// The strong reference returned keeps the controller alive for as long as the caller holds it; it
// is null once the owner has let the controller go.
QSharedPointer<KcGalvanometer> KcProxyGalvanometerXY::galvanometerOrLog() const
{
    QSharedPointer<KcGalvanometer> galvanometer = m_galvanometer.toStrongRef();
    if (!galvanometer)
        KLOG_FAILURE(QStringLiteral("Error: Missing galvanometer resource"));
    return galvanometer;
}

int KcProxyGalvanometerXY::init()
{
    if (m_objective) {
        // Unique: a second init does not relay every signal twice.
        KcProxy* objective = m_objective.data();
        // Qt can recognise a duplicate only when the slot is a member function; a lambda in its
        // place would be connected again by each init.
        const Qt::ConnectionType unique = Qt::UniqueConnection;
        connect(objective, &KcProxy::sigAddSystemNode, this, &KcProxy::sigAddSystemNode, unique);
        connect(objective, &KcProxy::sigAddSystemSetupNode, this, &KcProxy::sigAddSystemSetupNode, unique);
        connect(objective, &KcProxy::sigStateChanged, this, &KcProxy::sigStateChanged, unique);
        connect(objective, &KcProxy::sigUpdateAvailable, this, &KcProxy::sigUpdateAvailable, unique);
        connect(objective, qOverload<QString, double, double>(&KcProxy::sigUpdateRange), this,
                qOverload<QString, double, double>(&KcProxy::sigUpdateRange), unique);
        connect(objective, qOverload<QString, int, int>(&KcProxy::sigUpdateRange), this,
                qOverload<QString, int, int>(&KcProxy::sigUpdateRange), unique);
        // A second connection on the same signal: the one above relays it, this one moves the
        // mirrors again for the new objective.
        connect(objective, &KcProxy::sigStateChanged, this, &KcProxyGalvanometerXY::slotObjectiveStateChanged,
                unique);
    }
    // Brings the mirrors to (0, 0) in two steps, the first still using the remembered y. The
    // results are not passed on, so init returns 0 without a controller or a configuration too.
    moveX(0.0);
    moveY(0.0);
    return 0;
}

void KcProxyGalvanometerXY::release()
{
}

void KcProxyGalvanometerXY::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    createSetupActions(operations(), menu);
    actions.append(menu->menuAction());
}

void KcProxyGalvanometerXY::updateContextInfo(QMap<QString, QVariant>& info)
{
    if (m_objective)
        m_objective->updateContextInfo(info);
}

void KcProxyGalvanometerXY::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyGalvanometerXY::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyGalvanometerXY::operations()
{
    QList<KcOperation> list;
    if (m_objective)
        list = m_objective->operations();
    // The rows show where the mirrors are.
    list.append(KcOperation(xName, m_x.load()));
    list.append(KcOperation(yName, m_y.load()));
    return applyOperationFlags(list);
}

// wait reaches the objective only; moves of the mirrors do not use it.
int KcProxyGalvanometerXY::execute(const KcOperation& operation, bool wait)
{
    const QString name = operation.name();
    if (name != xName && name != yName)
        return m_objective ? m_objective->execute(operation, wait) : KErr::NotSupportedByProxy;
    double value = 0.0;
    // Tested ahead of the value, so a missing controller is logged even when the value is no
    // finite number; both cases return -2.
    if (!m_galvanometer.toStrongRef()) {
        KLOG_FAILURE(QStringLiteral("Error: Missing galvanometer resource"));
        return -2;
    }
    if (!variantToFiniteDouble(operation.value(), &value))
        return -2;
    return name == xName ? moveX(value) : moveY(value);
}

int KcProxyGalvanometerXY::getValue(const QString& operation, QVariant& value)
{
    if (operation != xName && operation != yName)
        return m_objective ? m_objective->getValue(operation, value) : KErr::NotSupportedByProxy;
    // The value comes from memory, not from the device, yet it is given out only while the
    // controller exists.
    if (!galvanometerOrLog())
        return -2;
    value = operation == xName ? m_x.load() : m_y.load();
    return 0;
}

int KcProxyGalvanometerXY::isAvailable(const QString& operation, bool& available)
{
    // The mirrors' editors stay enabled without the controller too: a move then fails by
    // itself with the missing-resource code.
    if (operation == xName || operation == yName) {
        available = true;
        return 0;
    }
    return m_objective ? m_objective->isAvailable(operation, available) : KErr::NotSupportedByProxy;
}

int KcProxyGalvanometerXY::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    // Only the mirrors have a range here; the objective is not asked for one of its own.
    if (operation != xName && operation != yName)
        return -4;
    if (!galvanometerOrLog())
        return -2;
    const QSharedPointer<const Config> c = config();
    // Symmetric around 0: a MaxMove of 5 gives the range -5 to 5.
    range = qMakePair(-std::fabs(c->maxMove), std::fabs(c->maxMove));
    decimals = c->decimals;
    return 0;
}

// Gives the coordinates stored by the last successful moves, so it needs no controller; points
// sent by pushPoint do not show here.
int KcProxyGalvanometerXY::getPosition(QPointF& position) const
{
    position = QPointF(m_x.load(), m_y.load());
    return 0;
}

// Passes on the objective proxy's own code on failure and then leaves name unchanged.
int KcProxyGalvanometerXY::currentObjective(QString& name)
{
    if (!m_objective)
        return -2;
    QVariant value;
    const int result = m_objective->getValue(objectiveOperation, value);
    if (result != 0)
        return result;
    name = value.toString();
    return 0;
}

// The polynomials here give the converted value itself, not an offset to add. With Px(x) = 2x,
// Py(y) = 3y and the matrix diag(2, 4), the point (1, 1) becomes u = 2 and v = 3, and raw is (4,
// 12). Any failure to read the objective becomes -1.
int KcProxyGalvanometerXY::toRawPosition(double x, double y, double raw[2])
{
    QString objective;
    if (currentObjective(objective) != 0)
        return -1;
    const QSharedPointer<const Config> c = config();
    const auto px = c->conversions.constFind(qMakePair(objective, xAxis));
    const auto py = c->conversions.constFind(qMakePair(objective, yAxis));
    // Both axes need a conversion even if only one is moved, since the matrix combines them.
    if (px == c->conversions.cend() || py == c->conversions.cend())
        return -4;
    const double u = evaluatePolynomial(px.value(), x);
    const double v = evaluatePolynomial(py.value(), y);
    const double r0 = c->rotation[0][0] * u + c->rotation[0][1] * v;
    const double r1 = c->rotation[1][0] * u + c->rotation[1][1] * v;
    // Large coefficients can overflow; testing before the assignment leaves raw untouched on
    // failure and keeps infinite or NaN values from the motors.
    if (!std::isfinite(r0) || !std::isfinite(r1))
        return -4;
    raw[0] = r0;
    raw[1] = r1;
    return 0;
}

int KcProxyGalvanometerXY::motorIndex(bool x) const
{
    const QSharedPointer<const Config> c = config();
    return c ? c->motorIndices.value(x ? xAxis : yAxis, -1) : -1;
}

// The common first half of moveAxis and pushPoint: limits, then controller, then conversion. On
// success galvanometer holds the strong reference the caller goes on to use.
int KcProxyGalvanometerXY::rawPoint(double x, double y, const Config& config,
                                    QSharedPointer<KcGalvanometer>& galvanometer, double raw[2])
{
    // The negated form also refuses NaN, for which every comparison is false. The limit itself is
    // allowed.
    if (!(std::fabs(x) <= config.maxMove) || !(std::fabs(y) <= config.maxMove))
        return -4;
    galvanometer = galvanometerOrLog();
    if (!galvanometer)
        return -2;
    return toRawPosition(x, y, raw);
}

int KcProxyGalvanometerXY::moveAxis(bool isX, double value)
{
    // Held from reading the other coordinate until the new one is stored. Otherwise moves of x and
    // y from two threads could each start from the other's old value, and the later one would undo
    // the earlier.
    QMutexLocker lock(&m_moveMutex);
    // The axis that is not moved keeps its remembered coordinate: from (1, 2), moveX(5) aims at
    // (5, 2).
    const double x = isX ? value : m_x.load();
    const double y = isX ? m_y.load() : value;
    const QSharedPointer<const Config> c = config();
    QSharedPointer<KcGalvanometer> galvanometer;
    double raw[2];
    const int result = rawPoint(x, y, *c, galvanometer, raw);
    if (result != 0)
        return result;
    // Both motors, always: the rotation mixes the axes.
    if (galvanometer->setPosition(c->motorIndices.value(xAxis, -1), raw[0]) != 0
        || galvanometer->setPosition(c->motorIndices.value(yAxis, -1), raw[1]) != 0)
        return -1;
    (isX ? m_x : m_y).store(value);
    // Released before the signal, so that a directly connected slot can call moveX or moveY
    // without meeting the mutex still held by this move.
    lock.unlock();
    emit sigStateChanged(isX ? xName : yName, value);
    return 0;
}

int KcProxyGalvanometerXY::moveX(double x)
{
    return moveAxis(true, x);
}

int KcProxyGalvanometerXY::moveY(double y)
{
    return moveAxis(false, y);
}

// Leaves m_x, m_y and the move mutex alone and emits no signal, so pushing points neither waits
// for single moves nor changes the position reported.
int KcProxyGalvanometerXY::pushPoint(double x, double y)
{
    const QSharedPointer<const Config> c = config();
    QSharedPointer<KcGalvanometer> galvanometer;
    double raw[2];
    const int result = rawPoint(x, y, *c, galvanometer, raw);
    if (result != 0)
        return result;
    // Looked up, never inserted: acquisition threads share this map.
    const int motorX = c->motorIndices.value(xAxis, 0);
    const int motorY = c->motorIndices.value(yAxis, 0);
    // One buffer per thread: no allocation per point.
    thread_local KThreadOwned::Slot<QVector<double>> pointSlot;
    QVector<double>* point = nullptr;
    // The first use on a thread can allocate. Running out of memory is turned into a return code
    // here, so the exception does not travel on into the calling thread.
    try {
        point = &KThreadOwned::get(pointSlot);
        if (point->size() != 2)
            point->resize(2);
    } catch (const std::bad_alloc&) {
        KLOG_FAILURE(QStringLiteral("Galvanometer: not enough memory for a point"));
        return -1;
    }
    // The values go out in ascending order of motor index, not as x before y. With x on motor 1, y
    // on motor 0 and raw (4, 12), the buffer holds {12, 4}.
    if (motorX < motorY) {
        (*point)[0] = raw[0];
        (*point)[1] = raw[1];
    } else {
        (*point)[0] = raw[1];
        (*point)[1] = raw[0];
    }
    return galvanometer->pushPositions(*point) == 0 ? 0 : -1;
}

// Like the three methods after it, returns -2 without a controller and reduces every error code of
// the controller to -1.
int KcProxyGalvanometerXY::getBufferSize(int& size)
{
    const QSharedPointer<KcGalvanometer> galvanometer = galvanometerOrLog();
    if (!galvanometer)
        return -2;
    return galvanometer->getBufferSize(&size) == 0 ? 0 : -1;
}

int KcProxyGalvanometerXY::clearPoints()
{
    const QSharedPointer<KcGalvanometer> galvanometer = galvanometerOrLog();
    if (!galvanometer)
        return -2;
    return galvanometer->clear() == 0 ? 0 : -1;
}

int KcProxyGalvanometerXY::start(const QString& trigger)
{
    const QSharedPointer<KcGalvanometer> galvanometer = galvanometerOrLog();
    if (!galvanometer)
        return -2;
    // A trigger name that is not configured, the empty one included, selects 0 without an error
    // unless a trigger of that name exists. The trigger is set first, and if that fails the
    // controller is not started.
    if (galvanometer->setTrigger(config()->triggers.value(trigger, 0)) != 0)
        return -1;
    return galvanometer->start() == 0 ? 0 : -1;
}

int KcProxyGalvanometerXY::stop()
{
    const QSharedPointer<KcGalvanometer> galvanometer = galvanometerOrLog();
    if (!galvanometer)
        return -2;
    return galvanometer->stop() == 0 ? 0 : -1;
}

// The coordinates stay the same, but the conversion depends on the objective, so the raw values
// have to be computed and sent again. This runs for every state change of the objective proxy,
// whatever the key. If the new objective has no conversion, the moves fail and the mirrors stay
// where they are.
void KcProxyGalvanometerXY::slotObjectiveStateChanged(QString key, QVariant value)
{
    Q_UNUSED(key);
    Q_UNUSED(value);
    moveX(m_x.load());
    moveY(m_y.load());
}

// Moves nothing and sets no trigger; like the slot after it, it only sends a node type together
// with this component's id.
void KcProxyGalvanometerXY::slotWaitTTLSetup()
{
    emit sigAddSystemNode(waitTtlNode, componentId());
}

void KcProxyGalvanometerXY::slotSendTTLSetup()
{
    emit sigAddSystemNode(sendTtlNode, componentId());
}
