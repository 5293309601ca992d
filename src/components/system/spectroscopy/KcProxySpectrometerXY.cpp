/*
 * Reads the measurement points of each grating from the system XML, gives their regions and angle
 * offsets to the spectrometer, and works out where the galvanometer has to go for a point.
 * loadConfiguration has to run before init, which passes the points on, and before menus, which
 * picks its entries by whether there are points. The point queries ask the spectrograph for the
 * grating and, for positions, the galvanometer for the objective, and then look the point up by
 * name. The map of points is the state shared between threads: it is replaced whole and read under
 * one mutex, which is taken only after the devices have answered.
 */
#include "KcProxySpectrometerXY.h"

#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/proxy/KcProxyMenus.h"
#include "KcProxySpectrograph.h"
#include "KcProxySpectrometer.h"
#include "util/KError.h"
#include "util/KLog.h"
#include "util/number/KNumericUtils.h"
#include "util/number/KStrictNumber.h"

#include <QAction>
#include <QDomElement>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

namespace {
// The three acquisition slots at the end differ only in which of these they send.
constexpr t_NodeType gridAcquisitionNode = 11;
constexpr t_NodeType multipointANode = 12;
constexpr t_NodeType multipointBNode = 13;

typedef QMap<QString, QMap<QString, t_MultipointPoint>> MultipointMap;

class ConfigReader
{
public:
    // Written only when a read fails, so it has a meaning only after a method has returned false.
    QString problem;

    bool number(const QDomElement& e, double* value)
    {
        if (parseFiniteDouble(e.text(), value))
            return true;
        problem = QStringLiteral("%1 is not a number (%2)").arg(e.tagName(), e.text());
        return false;
    }

    // The integer part (toward zero) of a number that fits an int.
    bool integerPart(const QDomElement& e, int* value)
    {
        double number = 0.0;
        if (!this->number(e, &number))
            return false;
        // Tested before the cast, because converting a double outside the range of int is
        // undefined. The limit itself is refused too; 12.9 gives 12 and -12.9 gives -12.
        if (std::fabs(number) >= 2147483647.0) {
            problem = QStringLiteral("%1 is out of range (%2)").arg(e.tagName(), e.text());
            return false;
        }
        *value = static_cast<int>(number);
        return true;
    }

    // Each Offset becomes one coefficient list under its (Objective, Axis) pair, and a later
    // Offset with the same pair replaces the earlier one. "Double" gives a list of one, a constant
    // offset; "Polynomial" takes its coef children in document order, so the constant term has to
    // come first.
    bool positionOffsets(const QDomElement& xy, t_MultipointPoint& point)
    {
        // A second XY_Position in the same point replaces the offsets of the first instead of
        // adding to them.
        point.positionOffsets.clear();
        for (QDomElement o = xy.firstChildElement(QStringLiteral("Offset")); !o.isNull();
             o = o.nextSiblingElement(QStringLiteral("Offset"))) {
            QVector<double> coefficients;
            const QString type = o.attribute(QStringLiteral("Type"));
            if (type == QLatin1String("Double")) {
                double value = 0.0;
                if (!number(o, &value))
                    return false;
                coefficients.append(value);
            } else if (type == QLatin1String("Polynomial")) {
                for (QDomElement c = o.firstChildElement(QStringLiteral("coef")); !c.isNull();
                     c = c.nextSiblingElement(QStringLiteral("coef"))) {
                    double value = 0.0;
                    if (!number(c, &value))
                        return false;
                    coefficients.append(value);
                }
            } else {
                // An unknown Type is logged but does not refuse the configuration; the pair is
                // still inserted below, with an empty list.
                KLOG_FAILURE(QStringLiteral("Cannot parse list (%1).").arg(xy.tagName()));
            }
            point.positionOffsets.insert(
                qMakePair(o.attribute(QStringLiteral("Objective")), o.attribute(QStringLiteral("Axis"))), coefficients);
        }
        return true;
    }

    // The edges are set in document order, and Width and Height count from the left and top edges
    // known at that moment, so xStart and yStart have to come before them.
    bool region(const QDomElement& roi, t_MultipointPoint& point)
    {
        for (QDomElement e = roi.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            const QString tag = e.tagName();
            // Skipped before the text is parsed, so an unknown element with any content does not
            // refuse the configuration.
            if (tag != QLatin1String("xStart") && tag != QLatin1String("yStart") && tag != QLatin1String("Width")
                && tag != QLatin1String("Height"))
                continue;
            int value = 0;
            if (!integerPart(e, &value))
                return false;
            // setLeft and setTop move one edge and leave the opposite one in place. QRect counts
            // its right and bottom edges as inside, hence the - 1 below: xStart 100 and then Width
            // 50 give left 100 and right 149.
            QRect& r = point.region;
            if (tag == QLatin1String("xStart"))
                r.setLeft(value);
            else if (tag == QLatin1String("yStart"))
                r.setTop(value);
            else if (tag == QLatin1String("Width"))
                r.setRight(r.left() + value - 1);
            else
                r.setBottom(r.top() + value - 1);
        }
        return true;
    }

    // Stops at the first bad number and may leave the point half filled; loadConfiguration then
    // drops it together with the whole new map.
    bool point(const QDomElement& e, t_MultipointPoint& point)
    {
        point.name = e.attribute(QStringLiteral("name"));
        const QString type = e.attribute(QStringLiteral("Type"));
        // A missing or unknown Type is no error and gives kind 0.
        point.kind = type == QLatin1String("Scan") ? 1 : type == QLatin1String("Probe") ? 2 : 0;
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
            const QString tag = c.tagName();
            bool ok = true;
            if (tag == QLatin1String("CalibrationOffset"))
                ok = number(c, &point.angleOffset);
            else if (tag == QLatin1String("XY_Position"))
                ok = positionOffsets(c, point);
            else if (tag == QLatin1String("ROI"))
                ok = region(c, point);
            if (!ok)
                return false;
        }
        return true;
    }
};
} // namespace

// The three proxies are set in the constructor and not changed afterwards, so they are read
// without a lock; the mutex guards multipoints alone.
struct KcProxySpectrometerXY::Private
{
    QSharedPointer<KcProxySpectrometer> spectrometer;
    QSharedPointer<KcProxyGalvanometerXY> galvanometer;
    QSharedPointer<KcProxyCamera> camera;
    mutable QMutex mutex;
    MultipointMap multipoints;
};

KcProxySpectrometerXY::KcProxySpectrometerXY(const KcComponentId& id, QSharedPointer<KcProxySpectrometer> spectrometer,
                                             QSharedPointer<KcProxyGalvanometerXY> galvanometer,
                                             QSharedPointer<KcProxyCamera> camera)
    : KcProxy(id), d(new Private)
{
    d->spectrometer = spectrometer;
    d->galvanometer = galvanometer;
    d->camera = camera;
}

KcProxySpectrometerXY::~KcProxySpectrometerXY() = default;

// The new map is built aside and stored in one assignment once all points have been read, so other
// threads see either the old set or the new one, not a mixture. A null proxy gives -1.
int KcProxySpectrometerXY::loadConfiguration(const QDomNode& systemElement, KcProxySpectrometerXY* proxy)
{
    if (!proxy)
        return -1;
    const QDomElement configuration = systemElement.firstChildElement(QStringLiteral("Configuration"));
    // Returns before anything is stored, so points loaded earlier stay in force.
    if (configuration.isNull())
        return 0;
    MultipointMap multipoints;
    ConfigReader reader;
    for (QDomElement m = configuration.firstChildElement(QStringLiteral("Multipoint")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("Multipoint"))) {
        QMap<QString, t_MultipointPoint> points;
        for (QDomElement p = m.firstChildElement(QStringLiteral("Point")); !p.isNull();
             p = p.nextSiblingElement(QStringLiteral("Point"))) {
            t_MultipointPoint point;
            if (!reader.point(p, point)) {
                KLOG_FAILURE(QStringLiteral("Multipoint configuration refused: %1").arg(reader.problem));
                return -2;
            }
            // The name is the key: of two points with the same name in one Multipoint, the later
            // wins.
            points.insert(point.name, point);
        }
        // A second Multipoint for the same grating replaces the first one's points; the two are
        // not merged.
        multipoints.insert(m.attribute(QStringLiteral("Grating")), points);
    }
    // Held for the assignment only; parsing above needs no lock because it works on local data.
    QMutexLocker lock(&proxy->d->mutex);
    proxy->d->multipoints = multipoints;
    return 0;
}

// Splits the points into two maps with the same grating and point keys, one for regions and one
// for angle offsets. Without a spectrometer there is nothing to hand over, and that still counts
// as success.
int KcProxySpectrometerXY::init()
{
    if (!d->spectrometer)
        return 0;
    QMap<QString, QMap<QString, QRect>> regions;
    t_PointOffsetMap offsets;
    // A copy, so the loop and the calls to the spectrometer below run without the mutex, and a
    // reload meanwhile cannot invalidate the iterators.
    const MultipointMap configured = multipoints();
    for (auto g = configured.cbegin(); g != configured.cend(); ++g) {
        for (const t_MultipointPoint& point : g.value()) {
            regions[g.key()][point.name] = point.region;
            offsets[g.key()][point.name] = point.angleOffset;
        }
    }
    d->spectrometer->setPointRois(regions);
    d->spectrometer->setPointOffsets(offsets);
    return 0;
}

void KcProxySpectrometerXY::release()
{
}

// The entries are chosen when the menu is built; points loaded later do not change a menu that
// already exists.
void KcProxySpectrometerXY::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    const QString multipointTip = QStringLiteral("Configure a multipoint spectrum acquisition");
    if (!multipoints().isEmpty()) {
        QAction* a = addAcquisitionAction(menu, componentId(),
                                          QStringLiteral("Multipoint Spectrum Acquisition - Mode A"), multipointTip);
        connect(a, &QAction::triggered, this, &KcProxySpectrometerXY::slotMultipointAAcqAction);
        QAction* b = addAcquisitionAction(menu, componentId(),
                                          QStringLiteral("Multipoint Spectrum Acquisition - Mode B"), multipointTip);
        connect(b, &QAction::triggered, this, &KcProxySpectrometerXY::slotMultipointBAcqAction);
    } else {
        QAction* a = addAcquisitionAction(menu, componentId(), QStringLiteral("Multi-Spectrum Acquisition"),
                                          QStringLiteral("Configure a multi-spectrum acquisition"));
        connect(a, &QAction::triggered, this, &KcProxySpectrometerXY::slotAcqAction);
    }
    actions.append(menu->menuAction());
}

void KcProxySpectrometerXY::updateContextInfo(QMap<QString, QVariant>& info)
{
    Q_UNUSED(info);
}

void KcProxySpectrometerXY::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxySpectrometerXY::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxySpectrometerXY::operations()
{
    return QList<KcOperation>();
}

int KcProxySpectrometerXY::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(operation);
    Q_UNUSED(wait);
    return KErr::NotSupportedByProxy;
}

QSharedPointer<KcProxySpectrometer> KcProxySpectrometerXY::spectrometer() const
{
    return d->spectrometer;
}

QSharedPointer<KcProxyGalvanometerXY> KcProxySpectrometerXY::galvanometer() const
{
    return d->galvanometer;
}

QSharedPointer<KcProxyCamera> KcProxySpectrometerXY::camera() const
{
    return d->camera;
}

// The copy is made under the lock and belongs to the caller, who can iterate over it while a new
// map is stored. Qt shares the data until one side changes it, so the copy is cheap.
QMap<QString, QMap<QString, t_MultipointPoint>> KcProxySpectrometerXY::multipoints() const
{
    QMutexLocker lock(&d->mutex);
    return d->multipoints;
}

QStringList KcProxySpectrometerXY::pointNames()
{
    if (!d->spectrometer) {
        KLOG_FAILURE(QStringLiteral("Null Spectrometer."));
        return QStringList();
    }
    const QSharedPointer<KcProxySpectrograph> spectrograph = d->spectrometer->spectrograph();
    if (!spectrograph) {
        KLOG_FAILURE(QStringLiteral("Null Spectrograph."));
        return QStringList();
    }
    QString grating;
    // A failed query and a grating without configured points both fall through to the log entry
    // and the empty list below.
    if (spectrograph->getCurrentGrating(grating) == 0) {
        QMutexLocker lock(&d->mutex);
        // The iterator is valid only under the lock; keys() copies the names before the lock is
        // released.
        const auto g = d->multipoints.constFind(grating);
        if (g != d->multipoints.cend())
            return g->keys();
    }
    KLOG_FAILURE(QStringLiteral("Cannot get grating from the spectrograph."));
    return QStringList();
}

// A null objective also switches the galvanometer off: pointType passes null and works without
// one, while pointPolynomials needs the objective and fails with -2 if the galvanometer is
// missing.
int KcProxySpectrometerXY::currentPoint(const QString& point, QString* objective, t_MultipointPoint& found)
{
    if (objective && !d->galvanometer) {
        KLOG_FAILURE(QStringLiteral("Null GalvanometerXY."));
        return -2;
    }
    if (!d->spectrometer) {
        KLOG_FAILURE(QStringLiteral("Null Spectrometer."));
        return -2;
    }
    const QSharedPointer<KcProxySpectrograph> spectrograph = d->spectrometer->spectrograph();
    if (!spectrograph) {
        KLOG_FAILURE(QStringLiteral("Null Spectrograph."));
        return -2;
    }
    QString grating;
    // The galvanometer is asked only once the grating is known, and the first code that is not 0
    // goes back to the caller unchanged.
    int result = spectrograph->getCurrentGrating(grating);
    if (result == 0 && objective)
        result = d->galvanometer->currentObjective(*objective);
    if (result != 0)
        return result;
    QMutexLocker lock(&d->mutex);
    const auto g = d->multipoints.constFind(grating);
    if (g == d->multipoints.cend()) {
        KLOG_FAILURE(QStringLiteral("Unknown grating in the multipoint info (%1).").arg(grating));
        return KErr::NotSupportedByProxy;
    }
    const auto p = g->constFind(point);
    if (p == g->cend()) {
        KLOG_FAILURE(QStringLiteral("Unknown point name (%1).").arg(point));
        return KErr::NotSupportedByProxy;
    }
    // Copied while the lock is held, so the result stays usable after a reload.
    found = p.value();
    return 0;
}

// On failure kind keeps the value the caller gave it.
int KcProxySpectrometerXY::pointType(const QString& point, int& kind)
{
    t_MultipointPoint found;
    const int result = currentPoint(point, nullptr, found);
    if (result == 0)
        kind = found.kind;
    return result;
}

int KcProxySpectrometerXY::pointPolynomials(const QString& point, QVector<double>& px, QVector<double>& py)
{
    QString objective;
    t_MultipointPoint found;
    const int result = currentPoint(point, &objective, found);
    if (result != 0)
        return result;
    // The Axis attribute has to be exactly "x" or "y" in lower case, and Objective has to equal
    // the name the galvanometer reports, since the keys are compared with case.
    const auto x = found.positionOffsets.constFind(qMakePair(objective, QStringLiteral("x")));
    const auto y = found.positionOffsets.constFind(qMakePair(objective, QStringLiteral("y")));
    if (x == found.positionOffsets.cend() || y == found.positionOffsets.cend()) {
        KLOG_FAILURE(QStringLiteral("Incomplete multipoint info (%1).").arg(point));
        return KErr::NotSupportedByProxy;
    }
    // Written only when both axes are present, so the caller gets both polynomials or neither.
    px = x.value();
    py = y.value();
    return 0;
}

int KcProxySpectrometerXY::pointPosition(const QString& point, double x, double y, double position[2])
{
    QVector<double> px, py;
    const int result = pointPolynomials(point, px, py);
    if (result != 0)
        return result;
    // The polynomial gives an offset to add to the base, and each axis depends on its own
    // coordinate only. With coefficients {1, 0.5} and x = 2 the offset is 1 + 0.5 * 2 = 2 and the
    // position 4.
    position[0] = x + evaluatePolynomial(px, x);
    position[1] = y + evaluatePolynomial(py, y);
    return 0;
}

int KcProxySpectrometerXY::pointPositions(const QString& point, const QVector<QPointF>& bases,
                                          QVector<QPointF>& positions)
{
    QVector<double> px, py;
    const int result = pointPolynomials(point, px, py);
    if (result != 0)
        return result;
    // A caller that reuses a vector of the right size keeps its memory. The resize has to come
    // before data() is taken below, since it can move the elements.
    if (positions.size() != bases.size())
        positions.resize(bases.size());
    addPolynomialOffsets(px, py, bases.constData(), positions.data(), bases.size());
    return 0;
}

void KcProxySpectrometerXY::slotAcqAction()
{
    emit sigAddSystemNode(gridAcquisitionNode, componentId());
}

void KcProxySpectrometerXY::slotMultipointAAcqAction()
{
    emit sigAddSystemNode(multipointANode, componentId());
}

void KcProxySpectrometerXY::slotMultipointBAcqAction()
{
    emit sigAddSystemNode(multipointBNode, componentId());
}
