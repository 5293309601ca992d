/*
 * Converts between wavelengths and grating angles for a spectrograph with several gratings and
 * exit ports (diverters), and drives it through a KdSpectrographPrinceton. The driver is given and
 * asked the wavelength of the ideal grating equation; an offset and a gain, kept per grating and
 * diverter, correct it here. The lists come from the XML configuration, so readConfiguration runs
 * before initialize, which opens the driver and completes them. Later calls ask the driver which
 * diverter is in use to pick the calibration. Results are 0 for done, -1 for a driver failure or
 * nothing to work on, -2 for a refused name or value.
 */
#include "KcSpectrographImpl.h"

#include "KdSerialSearch.h"
#include "KdSpectrographPrinceton.h"
#include "util/KLog.h"
#include "util/number/KStrictNumber.h"

#include <QDomElement>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <climits>
#include <cmath>

namespace {
// The factor 2 of the grating equation times 1000000 nanometres per millimetre, so that a density
// G in lines per millimetre gives nanometres: wavelength = cos(inclusion) x sin(angle) x K / G.
// With inclusion 0, G = 1200 and 30 degrees that is 0.5 x 2000000 / 1200 = 833.3 nm.
constexpr double K = 2000000.0;
constexpr double pi = 3.14159265358979323846;

double rad(double degrees)
{
    return degrees * pi / 180.0;
}

double deg(double radians)
{
    return radians * 180.0 / pi;
}

// The sine of the grating equation, or false when it is out of reach (NaN included).
bool reachable(double sine)
{
    return std::fabs(sine) <= 1.0;
}

// Folds any driver error code into -1, so that a driver's own numbers cannot be mistaken for the
// -2 of a value refused here.
int driverResult(int result)
{
    return result == 0 ? 0 : -1;
}

// A number child of the element; a missing child keeps the value. False (and the tag in bad)
// for a text that is no finite number.
bool readNumberChild(const QDomElement& parent, const QString& tag, double* value, QString* bad)
{
    const QDomElement child = parent.firstChildElement(tag);
    if (child.isNull())
        return true;
    if (parseFiniteDouble(child.text(), value))
        return true;
    *bad = tag + QStringLiteral(" (") + child.text() + QStringLiteral(")");
    return false;
}
} // namespace

// Corrects the ideal grating equation for one grating seen through one diverter: wavelength = gain
// x ideal wavelength at (angle + offset), angles in degrees. The defaults 0 and 1 correct nothing.
struct KcSpectrographImpl::Calibration
{
    QString name; // the diverter it belongs to
    double offset = 0.0;
    double gain = 1.0;
    // In millimetres; 0 counts as not given, and readConfiguration then puts the spectrograph's
    // own focal length here.
    double focalLength = 0.0;
    // Multiplies the square of a position in micrometres, on top of the linear dispersion.
    double secondOrder = 0.0;
    // Kept in memory only: the configuration methods neither read nor write them.
    QList<t_CalibrationTarget> targets;
};

struct KcSpectrographImpl::Grating
{
    QString name;
    double wavelengthMin = 0.0;
    double wavelengthMax = 0.0;
    QList<Calibration> calibrations;
};

namespace {
struct SpectroDiverter
{
    QString name;
    int position = -1;
};
} // namespace

struct KcSpectrographImpl::Private
{
    // Owned: the destructor closes it and hands it back to its factory.
    KdSpectrographPrinceton* driver = nullptr;
    QString name;
    double focalLength = 0.0;
    double inclusion = 0.0;
    QList<Grating> gratings;
    QList<SpectroDiverter> diverters;
    // From grating name to point name to an offset in degrees from the grating's angle.
    t_PointOffsetMap points;
    // Recursive because locked methods call each other: getCurrentWavelength holds it while
    // angleToWavelength locks it again, which would deadlock on a plain mutex.
    QRecursiveMutex mutex;
};

KcSpectrographImpl::KcSpectrographImpl(KdSpectrographPrinceton* driver, const QString& name) : d(new Private)
{
    d->driver = driver;
    d->name = name;
}

KcSpectrographImpl::~KcSpectrographImpl()
{
    if (d->driver) {
        // Closing comes first, as the pointer is gone once the factory has destroyed the driver.
        d->driver->close();
        KdSpectrographPrincetonFactory::destroy(d->driver);
    }
}

int KcSpectrographImpl::readConfiguration(const QDomNode& component, KcSpectrographImpl* spectrograph)
{
    if (!spectrograph)
        return -1;
    const QDomElement configuration = component.firstChildElement(QStringLiteral("Configuration"));
    if (configuration.isNull())
        return -1;
    // Read into copies: a refused configuration leaves the spectrograph as it was.
    double focalLength = spectrograph->d->focalLength;
    double inclusion = spectrograph->d->inclusion;
    // The lists start from what is already held, so gratings and diverters of a second
    // configuration are added to those of the first.
    QList<Grating> gratings = spectrograph->d->gratings;
    QList<SpectroDiverter> diverters = spectrograph->d->diverters;
    QString bad;
    bool ok = true;
    // The elements may come in any order, and the ok in each loop condition stops the reading at
    // the first bad number, so that bad still names it afterwards.
    for (QDomElement child = configuration.firstChildElement(); ok && !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("GratingList")) {
            for (QDomElement g = child.firstChildElement(QStringLiteral("Grating")); ok && !g.isNull();
                 g = g.nextSiblingElement(QStringLiteral("Grating"))) {
                Grating grating;
                grating.name = g.attribute(QStringLiteral("name"));
                ok = readNumberChild(g, QStringLiteral("WavelengthMinimum"), &grating.wavelengthMin, &bad)
                    && readNumberChild(g, QStringLiteral("WavelengthMaximum"), &grating.wavelengthMax, &bad);
                // Without a CalibrationList this is a null element, the loop below runs zero
                // times, and initialize later gives the grating a default calibration per
                // diverter.
                const QDomElement list = g.firstChildElement(QStringLiteral("CalibrationList"));
                for (QDomElement c = list.firstChildElement(QStringLiteral("Calibration")); ok && !c.isNull();
                     c = c.nextSiblingElement(QStringLiteral("Calibration"))) {
                    Calibration calibration;
                    calibration.name = c.attribute(QStringLiteral("name"));
                    ok = readNumberChild(c, QStringLiteral("Offset"), &calibration.offset, &bad)
                        && readNumberChild(c, QStringLiteral("Gain"), &calibration.gain, &bad)
                        && readNumberChild(c, QStringLiteral("FocalLength"), &calibration.focalLength, &bad)
                        && readNumberChild(c, QStringLiteral("Dispersion2ndOrder"), &calibration.secondOrder, &bad);
                    grating.calibrations.append(calibration);
                }
                gratings.append(grating);
            }
        } else if (tag == QLatin1String("DiverterList")) {
            for (QDomElement e = child.firstChildElement(QStringLiteral("Diverter")); ok && !e.isNull();
                 e = e.nextSiblingElement(QStringLiteral("Diverter"))) {
                SpectroDiverter diverter;
                diverter.name = e.attribute(QStringLiteral("name"));
                if (!parseStrictInt(e.text(), &diverter.position)) {
                    bad = QStringLiteral("Diverter (") + e.text() + QStringLiteral(")");
                    ok = false;
                }
                diverters.append(diverter);
            }
        } else if (tag == QLatin1String("FocalLength")) {
            // The tag is looked up again from the configuration, so of two FocalLength elements
            // the first one counts.
            ok = readNumberChild(configuration, tag, &focalLength, &bad);
        } else if (tag == QLatin1String("Inclusion")) {
            ok = readNumberChild(configuration, tag, &inclusion, &bad);
        }
    }
    if (!ok) {
        KLOG_FAILURE(QStringLiteral("Spectrograph configuration refused, not a number: %1").arg(bad));
        return -2;
    }
    // Done after the whole document is read, since FocalLength may stand after GratingList. A
    // calibration that states 0 is treated like one that states nothing.
    for (auto& grating : gratings) {
        for (Calibration& calibration : grating.calibrations) {
            if (calibration.focalLength == 0.0)
                calibration.focalLength = focalLength;
        }
    }
    // The four values change under one lock, so that a locked call cannot see new gratings beside
    // old diverters.
    QMutexLocker lock(&spectrograph->d->mutex);
    spectrograph->d->focalLength = focalLength;
    spectrograph->d->inclusion = inclusion;
    spectrograph->d->gratings = gratings;
    spectrograph->d->diverters = diverters;
    return 0;
}

// Updates the calibrations inside an existing Configuration element; QDom nodes share their data,
// so the caller's document changes. Only gratings already in the document, matched by name, are
// touched: wavelength ranges, diverters, focal length and inclusion stay as they stand there.
int KcSpectrographImpl::writeConfiguration(const QDomNode& component, KcSpectrographImpl* spectrograph)
{
    if (!spectrograph)
        return -1;
    QDomElement configuration = component.firstChildElement(QStringLiteral("Configuration"));
    if (configuration.isNull())
        return -1;
    // New elements have to be created by the document that will hold them.
    QDomDocument document = configuration.ownerDocument();
    QMutexLocker lock(&spectrograph->d->mutex);
    auto number = [&](const QString& tag, double value) {
        QDomElement e = document.createElement(tag);
        // Sixteen significant digits keep short decimals short: 0.1 is written as 0.1, where
        // seventeen digits would give 0.10000000000000001.
        e.appendChild(document.createTextNode(QString::number(value, 'g', 16)));
        return e;
    };
    for (QDomElement list = configuration.firstChildElement(QStringLiteral("GratingList")); !list.isNull();
         list = list.nextSiblingElement(QStringLiteral("GratingList"))) {
        for (QDomElement g = list.firstChildElement(QStringLiteral("Grating")); !g.isNull();
             g = g.nextSiblingElement(QStringLiteral("Grating"))) {
            for (const auto& grating : spectrograph->d->gratings) {
                if (grating.name != g.attribute(QStringLiteral("name")))
                    continue;
                // The list is built anew from memory, so calibrations that initialize added for
                // further diverters are written too.
                QDomElement calibrations = document.createElement(QStringLiteral("CalibrationList"));
                for (const Calibration& c : grating.calibrations) {
                    QDomElement e = document.createElement(QStringLiteral("Calibration"));
                    e.setAttribute(QStringLiteral("name"), c.name);
                    e.appendChild(number(QStringLiteral("Offset"), c.offset));
                    e.appendChild(number(QStringLiteral("Gain"), c.gain));
                    // A focal length filled in from the spectrograph's is written as the
                    // calibration's own; when read back it is not 0 and no longer follows the
                    // general value.
                    e.appendChild(number(QStringLiteral("FocalLength"), c.focalLength));
                    e.appendChild(number(QStringLiteral("Dispersion2ndOrder"), c.secondOrder));
                    calibrations.appendChild(e);
                }
                const QDomElement old = g.firstChildElement(QStringLiteral("CalibrationList"));
                if (old.isNull())
                    g.appendChild(calibrations);
                else
                    g.replaceChild(calibrations, old);
            }
        }
    }
    return 0;
}

int KcSpectrographImpl::initialize()
{
    QMutexLocker lock(&d->mutex);
    // Clears the text of an earlier search, so that a reason reported below belongs to this
    // attempt.
    kdClearSerialSearchFailure();
    if (!d->driver || d->driver->open() != 0) {
        // A spectrograph found on the serial ports says which it tried.
        const std::string why = kdSerialSearchFailure();
        if (!why.empty())
            KLOG_FAILURE(QStringLiteral("Spectrograph not found: ") + QString::fromStdString(why));
        return -1;
    }
    // Gives each grating a calibration for each diverter. Without this, findCalibration would
    // answer -2 for a diverter the configuration gave no calibration for, and no angle could be
    // computed there.
    for (auto& grating : d->gratings) {
        for (const SpectroDiverter& diverter : d->diverters) {
            bool found = false;
            for (const Calibration& c : grating.calibrations)
                found = found || c.name == diverter.name;
            if (!found) {
                Calibration c;
                c.name = diverter.name;
                c.focalLength = d->focalLength;
                grating.calibrations.append(c);
            }
        }
    }
    for (auto& grating : d->gratings) {
        double G = 0.0;
        // Only -2, a density that is zero, negative or no number, skips the grating. A driver
        // failure (-1) goes on to wavelengthToAngle, which asks for the density again and passes a
        // repeated failure on.
        if (getGrooveDensity(grating.name, G) == -2) {
            // A mirror position or a grating the driver cannot measure: nothing to aim with.
            continue;
        }
        double angle = 0.0;
        // A maximum wavelength beyond the grating's reach ends here with -2, and initialize fails
        // as a whole. With inclusion 0 and G = 1200 the reach is 2000000 / 1200 = 1666.7 nm at
        // gain 1.
        const int result = wavelengthToAngle(grating.name, grating.wavelengthMax, angle);
        if (result != 0)
            return result;
        for (Calibration& c : grating.calibrations) {
            // Starting targets in the form calibrate takes: wavelength 0 at angle 0, then the
            // longest wavelength at the angle just computed, both at position 0.
            c.targets.append(t_CalibrationTarget{0.0, 0.0, 0.0});
            c.targets.append(t_CalibrationTarget{grating.wavelengthMax, angle, 0.0});
        }
    }
    return 0;
}

// The driver stays open after this call; the destructor closes it.
void KcSpectrographImpl::release()
{
}

QString KcSpectrographImpl::name() const
{
    return d->name;
}

QStringList KcSpectrographImpl::diverters()
{
    QMutexLocker lock(&d->mutex);
    QStringList names;
    for (const SpectroDiverter& diverter : d->diverters)
        names << diverter.name;
    return names;
}

int KcSpectrographImpl::setDiverter(const QString& name, bool wait)
{
    Q_UNUSED(wait);
    QMutexLocker lock(&d->mutex);
    // The name is matched before the number of diverters is looked at, so a spectrograph with a
    // single port still refuses a name it does not have.
    for (const SpectroDiverter& diverter : d->diverters) {
        if (diverter.name != name)
            continue;
        // A single exit port has no mirror to move.
        if (d->diverters.size() < 2)
            return 0;
        return driverResult(d->driver->setExitMirror(diverter.position));
    }
    // An exit port the spectrograph does not have is refused, not taken as done.
    return -2;
}

int KcSpectrographImpl::getDiverter(QString& name)
{
    QMutexLocker lock(&d->mutex);
    // With one port the answer is known without the driver, just as setDiverter moves nothing
    // then.
    if (d->diverters.size() == 1) {
        name = d->diverters.first().name;
        return 0;
    }
    int position = -1;
    if (d->driver->getExitMirror(&position) != 0)
        return -1;
    // A mirror position that no entry has leaves name as the caller passed it, still with result
    // 0.
    for (const SpectroDiverter& diverter : d->diverters) {
        if (diverter.position == position)
            name = diverter.name;
    }
    return 0;
}

QStringList KcSpectrographImpl::gratings()
{
    QMutexLocker lock(&d->mutex);
    QStringList names;
    for (const auto& grating : d->gratings)
        names << grating.name;
    return names;
}

int KcSpectrographImpl::setGrating(const QString& name, bool wait)
{
    Q_UNUSED(wait);
    QMutexLocker lock(&d->mutex);
    // The name is not compared with the configured gratings; accepting or refusing it is left to
    // the driver.
    return driverResult(d->driver->setGrating(name.toStdString()));
}

int KcSpectrographImpl::getGrating(QString& name)
{
    QMutexLocker lock(&d->mutex);
    std::string text;
    const int result = d->driver->getGrating(&text);
    // Assigned even when the driver failed, so the result has to be checked before name is used.
    name = QString::fromStdString(text);
    return driverResult(result);
}

// Finds the calibration of a grating for the diverter in use now, so the same grating can give
// another calibration after setDiverter. Takes no lock of its own for the lists: the caller holds
// the mutex, and for as long as it uses the pointer, which points into the grating list and dies
// when that list is replaced.
int KcSpectrographImpl::findCalibration(const QString& grating, Calibration** calibration)
{
    QString diverter;
    const int result = getDiverter(diverter);
    if (result != 0)
        return result;
    for (auto& g : d->gratings) {
        if (g.name != grating)
            continue;
        for (Calibration& c : g.calibrations) {
            if (c.name == diverter) {
                *calibration = &c;
                return 0;
            }
        }
    }
    return -2;
}

int KcSpectrographImpl::calibrationAndGeometry(const QString& grating, Calibration** calibration,
                                               double& cosInclusion, double& grooveDensity)
{
    const int result = findCalibration(grating, calibration);
    return result != 0 ? result : geometry(grating, cosInclusion, grooveDensity);
}

// Copies one field, chosen by a pointer to member, of the calibration in use; value stays as it
// was on failure.
int KcSpectrographImpl::calibrationValue(const QString& grating, double Calibration::*field, double& value)
{
    QMutexLocker lock(&d->mutex);
    Calibration* c = nullptr;
    const int result = findCalibration(grating, &c);
    if (result == 0)
        value = c->*field;
    return result;
}

// The two constants of the grating equation. The caller holds the mutex, as the inclusion is read
// here without locking.
int KcSpectrographImpl::geometry(const QString& grating, double& cosInclusion, double& grooveDensity)
{
    const int result = getGrooveDensity(grating, grooveDensity);
    if (result != 0)
        return result;
    cosInclusion = std::cos(rad(d->inclusion));
    return 0;
}

// Turns the driver's ideal wavelength back into the grating's angle, then reads that angle with
// the calibration. With inclusion 0, G = 1200, offset 0 and gain 1.001, a driver value of 500
// gives the sine 0.3, 17.458 degrees and 500.5 nm.
int KcSpectrographImpl::getCurrentWavelength(double& nm)
{
    QMutexLocker lock(&d->mutex);
    double driverNm = 0.0;
    if (d->driver->getWavelength(&driverNm) != 0)
        return -1;
    QString grating;
    int result = getGrating(grating);
    double cosI = 0.0, G = 0.0;
    if (result == 0)
        result = geometry(grating, cosI, G);
    if (result != 0)
        return result;
    const double s = G * driverNm / (K * cosI);
    if (!reachable(s))
        return -2;
    return angleToWavelength(grating, deg(std::asin(s)), nm);
}

// The reverse of getCurrentWavelength. The limit is what the grating can reach; the configured
// wavelength range is not consulted.
int KcSpectrographImpl::setWavelength(double nm, bool wait)
{
    Q_UNUSED(wait);
    if (!std::isfinite(nm))
        return -2;
    QMutexLocker lock(&d->mutex);
    QString grating;
    int result = getGrating(grating);
    double cosI = 0.0, G = 0.0, theta = 0.0;
    if (result == 0)
        result = geometry(grating, cosI, G);
    if (result == 0)
        result = wavelengthToAngle(grating, nm, theta);
    if (result != 0)
        return result;
    // The ideal equation without gain and offset, since theta already contains both corrections.
    // In the example of getCurrentWavelength, 500.5 nm gives 17.458 degrees and the driver is sent
    // 500.
    const double driverNm = cosI * std::sin(rad(theta)) * K / G;
    if (!std::isfinite(driverNm))
        return -2;
    return driverResult(d->driver->setWavelength(driverNm));
}

int KcSpectrographImpl::getCalibrationGain(const QString& grating, double& gain)
{
    return calibrationValue(grating, &Calibration::gain, gain);
}

int KcSpectrographImpl::setGratingAdjust(const QString& grating, double value)
{
    // Checked before the cast, because converting a double that does not fit an int is undefined
    // behaviour. The cast drops the fraction: 12.9 becomes 12 and -12.9 becomes -12.
    if (!std::isfinite(value) || std::fabs(value) >= static_cast<double>(INT_MAX))
        return -2;
    QMutexLocker lock(&d->mutex);
    return driverResult(d->driver->setGratingAdjust(grating.toStdString(), static_cast<int>(value)));
}

int KcSpectrographImpl::deviceRequest(const QString& request)
{
    Q_UNUSED(request);
    return 0;
}

int KcSpectrographImpl::setGratingOffset(const QString& grating, double value)
{
    // The same guard for the cast as in setGratingAdjust.
    if (!std::isfinite(value) || std::fabs(value) >= static_cast<double>(INT_MAX))
        return -2;
    QMutexLocker lock(&d->mutex);
    return driverResult(d->driver->setGratingOffset(grating.toStdString(), static_cast<int>(value)));
}

int KcSpectrographImpl::getFocalLength(const QString& grating, double& mm)
{
    return calibrationValue(grating, &Calibration::focalLength, mm);
}

int KcSpectrographImpl::getDispersion2ndOrder(const QString& grating, double& coefficient)
{
    return calibrationValue(grating, &Calibration::secondOrder, coefficient);
}

int KcSpectrographImpl::getInclusionAngle(double& degrees)
{
    QMutexLocker lock(&d->mutex);
    degrees = d->inclusion;
    return 0;
}

// Gives a density only when it is positive and finite, so the methods that divide by it need no
// check of their own; linesPerMm is untouched otherwise.
int KcSpectrographImpl::getGrooveDensity(const QString& grating, double& linesPerMm)
{
    QMutexLocker lock(&d->mutex);
    double density = 0.0;
    if (d->driver->getGrooveDensity(grating.toStdString(), &density) != 0)
        return -1;
    // Written as a negation so that NaN, which fails any comparison, is refused too.
    if (!(density > 0.0) || !std::isfinite(density)) {
        KLOG_FAILURE(QStringLiteral("Grating without groove density: %1").arg(grating));
        return -2;
    }
    linesPerMm = density;
    return 0;
}

int KcSpectrographImpl::getWavelengthRange(const QString& grating, double& minimum, double& maximum)
{
    QMutexLocker lock(&d->mutex);
    // Searched from the end: of two entries with one name, the one read later answers.
    for (auto it = d->gratings.crbegin(); it != d->gratings.crend(); ++it) {
        if (it->name == grating) {
            minimum = it->wavelengthMin;
            maximum = it->wavelengthMax;
            return 0;
        }
    }
    return -2;
}

// Linear dispersion at the detector for a centre wavelength, from the ideal grating equation; of
// the calibration only the focal length enters, not the offset or gain.
int KcSpectrographImpl::getDispersion(const QString& grating, double nm, double& nmPerMicrometre)
{
    QMutexLocker lock(&d->mutex);
    double cosI = 0.0, G = 0.0, F = 0.0;
    int result = geometry(grating, cosI, G);
    if (result == 0)
        result = getFocalLength(grating, F);
    if (result != 0)
        return result;
    if (!(F > 0.0) || !std::isfinite(F)) {
        KLOG_FAILURE(QStringLiteral("Grating without focal length: %1").arg(grating));
        return -2;
    }
    const double s = G * nm / (K * cosI);
    if (!reachable(s))
        return -2;
    // The 1000 is 1000000 nm per millimetre times 0.001 millimetre per micrometre. With inclusion
    // 0, G = 1200, F = 300 and 500 nm the sine is 0.3, its cosine 0.954, and the result 954 /
    // 360000 = 0.00265 nm per micrometre.
    const double dispersion = std::cos(std::asin(s) + rad(d->inclusion)) * 1000.0 / (F * G);
    if (!std::isfinite(dispersion))
        return -2;
    nmPerMicrometre = dispersion;
    return 0;
}

// The inverse of angleToWavelength: gain is divided out first and offset subtracted last, so the
// two must be changed together. degrees is written only on success.
int KcSpectrographImpl::wavelengthToAngle(const QString& grating, double nm, double& degrees)
{
    QMutexLocker lock(&d->mutex);
    Calibration* c = nullptr;
    double cosI = 0.0, G = 0.0;
    const int result = calibrationAndGeometry(grating, &c, cosI, G);
    if (result != 0)
        return result;
    // A gain of 0 makes this infinite or NaN, which reachable refuses.
    const double s = (nm / c->gain) * G / (K * cosI);
    if (!reachable(s))
        return -2;
    // With G = 1200, inclusion 0, gain 1.001 and offset 0.1, a wavelength of 500.5 nm gives the
    // sine 0.3 and 17.458 - 0.1 = 17.358 degrees.
    const double angle = deg(std::asin(s)) - c->offset;
    if (!std::isfinite(angle))
        return -2;
    degrees = angle;
    return 0;
}

int KcSpectrographImpl::angleToWavelength(const QString& grating, double degrees, double& nm)
{
    QMutexLocker lock(&d->mutex);
    Calibration* c = nullptr;
    double cosI = 0.0, G = 0.0;
    const int result = calibrationAndGeometry(grating, &c, cosI, G);
    if (result != 0)
        return result;
    // A sine needs no reach check in this direction. Angles below -offset, down to half a turn,
    // give negative wavelengths at a positive gain.
    const double wavelength = cosI * c->gain * std::sin(rad(degrees + c->offset)) * K / G;
    if (!std::isfinite(wavelength))
        return -2;
    nm = wavelength;
    return 0;
}

int KcSpectrographImpl::getCalibrationTargets(const QString& grating, QList<t_CalibrationTarget>& targets)
{
    QMutexLocker lock(&d->mutex);
    Calibration* c = nullptr;
    const int result = findCalibration(grating, &c);
    if (result == 0)
        targets = c->targets;
    return result;
}

// Stores the targets only; offset and gain change in calibrate, which for its part does not store
// the targets it is given.
int KcSpectrographImpl::setCalibrationTargets(const QString& grating, QList<t_CalibrationTarget> targets)
{
    QMutexLocker lock(&d->mutex);
    Calibration* c = nullptr;
    const int result = findCalibration(grating, &c);
    if (result == 0)
        c->targets = targets;
    return result;
}

// Computes offset and gain from two measured targets. The first, at the detector's centre, gives
// the angle where the sine must be 0; the second gives the angle at which a known wavelength was
// seen at a position. Example with inclusion 0 and G = 1200: angles 0.1 and 17.558 with 501 nm at
// position 0 give offset -0.1, an ideal wavelength of 500 nm and gain 501 / 500 = 1.002.
int KcSpectrographImpl::calibrate(const QString& grating, QList<t_CalibrationTarget> targets)
{
    // The negated comparison also refuses a position that is NaN.
    if (targets.size() != 2 || !(std::fabs(targets.at(0).position) <= 0.001))
        return -2;
    for (const t_CalibrationTarget& t : targets) {
        if (!std::isfinite(t.wavelength) || !std::isfinite(t.angle) || !std::isfinite(t.position))
            return -2;
    }
    QMutexLocker lock(&d->mutex);
    Calibration* c = nullptr;
    double cosI = 0.0, G = 0.0, theta = 0.0, centre = 0.0;
    // The next two calls bring the second target to the detector's centre: to the angle that puts
    // its wavelength at its position, then back to the wavelength at the centre. The present gain
    // and offset go in and come out again, so they cancel in centre.
    int result = calibrationAndGeometry(grating, &c, cosI, G);
    if (result == 0)
        result = angleForPositionWavelength(grating, targets.at(1).wavelength, targets.at(1).position, theta);
    if (result == 0)
        result = angleToWavelength(grating, theta, centre);
    if (result != 0)
        return result;
    const double offset = -targets.at(0).angle;
    // Measured over ideal wavelength, with the new offset already applied. Equal angles make the
    // sine 0 and the quotient infinite or NaN; a centre of 0 makes the gain 0, by which
    // wavelengthToAngle would divide.
    const double gain = centre / (cosI * std::sin(rad(targets.at(1).angle + offset)) * K / G);
    // Two targets at one angle (or a gain that is no usable number) define no calibration.
    if (!std::isfinite(gain) || gain == 0.0) {
        KLOG_FAILURE(QStringLiteral("Calibration refused: the targets give no gain (%1)").arg(grating));
        return -2;
    }
    // Both are set only after the checks, so a refused calibration leaves the old pair in force.
    c->offset = offset;
    c->gain = gain;
    return 0;
}

int KcSpectrographImpl::factoryCalibration(const QString& grating)
{
    QMutexLocker lock(&d->mutex);
    Calibration* c = nullptr;
    const int result = findCalibration(grating, &c);
    if (result == 0) {
        // Focal length, second order term and targets keep their values.
        c->offset = 0.0;
        c->gain = 1.0;
    }
    return result;
}

// Finds the angle that puts nm at a position (micrometres from the centre). The dispersion depends
// on the centre wavelength being sought, so it is approached step by step.
int KcSpectrographImpl::angleForPositionWavelength(const QString& grating, double nm, double position,
                                                   double& degrees)
{
    QMutexLocker lock(&d->mutex);
    double centre = nm;
    double previous = 0.0;
    for (int round = 0; round < 100 && std::fabs(centre - previous) > 0.0001; ++round) {
        double D = 0.0, S = 0.0;
        int result = getDispersion(grating, centre, D);
        if (result == 0)
            result = getDispersion2ndOrder(grating, S);
        if (result != 0)
            return result;
        previous = centre;
        // With G = 1200, F = 300, inclusion 0, no second order term, 500 nm and position 1000: the
        // first round gives 497.3502, the second, with the dispersion taken there, 497.3488, and
        // the third changes less than 0.0001 and ends the loop.
        centre = nm - D * position - S * position * position;
    }
    // Looser than the loop's limit, so a search that used up its 100 rounds still counts when its
    // last step was within 0.001 nm. NaN fails the comparison and is refused.
    if (!(std::fabs(centre - previous) <= 0.001))
        return -2;
    return wavelengthToAngle(grating, centre, degrees);
}

// The direct counterpart of angleForPositionWavelength: the angle fixes the centre wavelength, so
// no rounds are needed.
int KcSpectrographImpl::positionWavelength(const QString& grating, double degrees, double position, double& nm)
{
    QMutexLocker lock(&d->mutex);
    double centre = 0.0, D = 0.0, S = 0.0;
    int result = angleToWavelength(grating, degrees, centre);
    if (result == 0)
        result = getDispersion(grating, centre, D);
    if (result == 0)
        result = getDispersion2ndOrder(grating, S);
    if (result != 0)
        return result;
    nm = centre + D * position + S * position * position;
    return 0;
}

int KcSpectrographImpl::setPointOffsets(t_PointOffsetMap offsets)
{
    QMutexLocker lock(&d->mutex);
    // Replaces the whole map; points of gratings not in the new one are gone.
    d->points = offsets;
    return 0;
}

QStringList KcSpectrographImpl::pointNames()
{
    QMutexLocker lock(&d->mutex);
    QString grating;
    if (getGrating(grating) != 0)
        return QStringList();
    // A grating without points gives an empty list, the same answer as a driver failure above.
    return d->points.value(grating).keys();
}

// Looks the point up under the grating in place now. Called with the mutex held.
int KcSpectrographImpl::offsetOf(const QString& point, double& degrees)
{
    QString grating;
    const int result = getGrating(grating);
    if (result != 0)
        return result;
    // constFind tells a missing entry (-2) from an offset of 0 and adds nothing to the map.
    const auto g = d->points.constFind(grating);
    if (g == d->points.cend())
        return -2;
    const auto p = g->constFind(point);
    if (p == g->cend())
        return -2;
    degrees = p.value();
    return 0;
}

int KcSpectrographImpl::getPointOffset(const QString& point, double& degrees)
{
    QMutexLocker lock(&d->mutex);
    return offsetOf(point, degrees);
}

int KcSpectrographImpl::getPointWavelength(const QString& point, double& nm)
{
    // Held across all the steps, so that another thread cannot change the grating between reading
    // the wavelength and looking up the point.
    QMutexLocker lock(&d->mutex);
    double centre = 0.0, theta = 0.0;
    QString grating;
    int result = getCurrentWavelength(centre);
    if (result == 0)
        result = getGrating(grating);
    if (result == 0)
        result = wavelengthToAngle(grating, centre, theta);
    if (result != 0)
        return result;
    return pointWavelength(grating, point, theta, nm);
}

// The point's offset is looked up for the grating in place, so the grating named here has to be
// that one for the two to belong together.
int KcSpectrographImpl::pointWavelength(const QString& grating, const QString& point, double degrees, double& nm)
{
    QMutexLocker lock(&d->mutex);
    double offset = 0.0;
    const int result = offsetOf(point, offset);
    if (result != 0)
        return result;
    // The offset is added to the angle, not to the wavelength. With G = 1200, inclusion 0, gain
    // 1.001 and calibration offset 0.1, an angle of 17.358 and a point offset of 0.5 give the sine
    // of 17.958 degrees, about 514.4 nm against 500.5 at the centre.
    return angleToWavelength(grating, degrees + offset, nm);
}
