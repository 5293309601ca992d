/*
 * Keeps a microscope's focus in step with a tunable filter by listening to the master's state
 * changes. A change reaches slotStateChanged, which finds the present grating and wavelength and
 * passes them to refocus; that moves the focus by the difference of two polynomial values. The
 * last pair is the shared state, guarded by a mutex because the slot runs in whichever thread the
 * master emits from. init must record a starting pair before changes are followed.
 */
#include "KcProxyFilterMicroscope.h"

#include "system/stage/KcProxyMicroscope.h"
#include "util/KError.h"
#include "util/KLog.h"
#include "util/number/KNumericUtils.h"

#include <QMutexLocker>

#include <cmath>
#include <utility>

namespace {
// The grating cannot be told.
constexpr int microscopeFilterNoGrating = -7;
}

// Also the name under which the microscope is asked for a polynomial while filtering is off, so
// its focus data must use exactly this text.
const QString KcProxyFilterMicroscope::broadbandGrating = QStringLiteral("Broadband");

KcProxyFilterMicroscope::KcProxyFilterMicroscope(const KcComponentId& id, QSharedPointer<IKcProxyFilter> master,
                                                 QSharedPointer<KcProxyMicroscope> microscope)
    : KcProxyFilterDefaultImpl(id, std::move(master)), m_microscope(std::move(microscope))
{
}

KcProxyFilterMicroscope::~KcProxyFilterMicroscope() = default;

QString KcProxyFilterMicroscope::lastGrating() const
{
    QMutexLocker lock(&m_lastMutex);
    return m_lastGrating;
}

double KcProxyFilterMicroscope::lastWavelength() const
{
    QMutexLocker lock(&m_lastMutex);
    return m_lastWavelength;
}

// On failure the output keeps its former value. With filtering off the current filter is not asked
// for at all.
int KcProxyFilterMicroscope::currentGrating(QString& grating)
{
    bool filtering = true;
    if (isFiltering(filtering) != 0)
        return microscopeFilterNoGrating;
    if (!filtering) {
        grating = broadbandGrating;
        return KErr::Ok;
    }
    QString name;
    if (getCurrentFilter(name) != 0)
        return microscopeFilterNoGrating;
    grating = name;
    return KErr::Ok;
}

int KcProxyFilterMicroscope::focusAt(const QString& grating, double wavelength, double& focus)
{
    if (!m_microscope)
        return -2;
    QVector<double> coefficients;
    const int result = m_microscope->getFocusPolynomial(grating, coefficients);
    if (result != 0)
        return result;
    const double value = evaluatePolynomial(coefficients, wavelength);
    if (!std::isfinite(value))
        return KErr::Failure;
    focus = value;
    return KErr::Ok;
}

int KcProxyFilterMicroscope::refocus(const QString& grating, double wavelength)
{
    // Returns success without advancing the last pair, so once the motorised focus is on, the next
    // change is corrected from the last pair recorded.
    if (!m_microscope || !m_microscope->isMotorizedFocus())
        return KErr::Ok;
    const QString oldGrating = lastGrating();
    double oldFocus = 0.0;
    double newFocus = 0.0;
    // The old focus is calculated again instead of remembered, so both values come from the
    // objective now in use. If the old pair gives 12.0 and the new one 12.5, the focus moves by
    // 0.5, wherever it stands.
    int result = focusAt(oldGrating, lastWavelength(), oldFocus);
    if (result == 0)
        result = focusAt(grating, wavelength, newFocus);
    if (result != 0)
        return result;
    const double delta = newFocus - oldFocus;
    if (!std::isfinite(delta))
        return KErr::Failure;
    result = m_microscope->moveFocusBy(delta);
    if (result != 0)
        return result;
    // Locked only after the move, so readers of the pair are not held up by the motor call. A
    // failed move returns earlier and keeps the old pair, and the next change then covers the
    // whole difference.
    QMutexLocker lock(&m_lastMutex);
    m_lastGrating = grating;
    m_lastWavelength = wavelength;
    return KErr::Ok;
}

void KcProxyFilterMicroscope::slotStateChanged(QString key, QVariant value)
{
    if (key == QLatin1String("Wavelength")) {
        bool ok = false;
        // The announced value is used directly; the comparison below is written negated so that
        // NaN is rejected too.
        const double wavelength = value.toDouble(&ok);
        // The master announces -1 when it stands on no grating: no focus belongs to that.
        if (!ok || !(wavelength > 0.0) || !std::isfinite(wavelength))
            return;
        QString grating;
        if (currentGrating(grating) == 0)
            refocus(grating, wavelength);
    } else if (key == QLatin1String("Filter")) {
        QString grating;
        if (currentGrating(grating) != 0)
            return;
        // Without a wavelength the focus would be taken at 0 nm: it stays where it is.
        double wavelength = 0.0;
        if (getRealWavelength(wavelength) == 0 && wavelength > 0.0)
            refocus(grating, wavelength);
    } else if (key == QLatin1String("Filtering Mode")) {
        QString grating;
        // A mode change brings no wavelength, so the last one is kept: switching filtering off at
        // 550 moves from (grating, 550) to ("Broadband", 550).
        if (currentGrating(grating) == 0)
            refocus(grating, lastWavelength());
    }
}

int KcProxyFilterMicroscope::init()
{
    // Must come first, since the inherited queries below go straight to the master.
    if (!master() || !m_microscope) {
        KLOG_FAILURE(QStringLiteral("Cannot create Proxy Filter Microscope with NULL sub-proxy."));
        return KErr::Failure;
    }
    bool filtering = true;
    if (isFiltering(filtering) != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot init Proxy Filter Microscope: fail to get filtering mode."));
        return KErr::Failure;
    }
    QString grating = broadbandGrating;
    // The name is asked for only while filtering; otherwise the broadband name set above stays.
    if (filtering && getCurrentFilter(grating) != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot init Proxy Filter Microscope: fail to get physical grating."));
        return KErr::Failure;
    }
    double wavelength = 0.0;
    if (getRealWavelength(wavelength) != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot init Proxy Filter Microscope: fail to get wavelength."));
        return KErr::Failure;
    }
    {
        QMutexLocker lock(&m_lastMutex);
        m_lastGrating = grating;
        m_lastWavelength = wavelength;
    }
    // The pair is recorded before connecting because a direct signal may call refocus at once.
    // Relaying is connected first, so on a state change this proxy's listeners are told before the
    // focus correction starts.
    relayMasterSignals();
    connect(master().data(), &KcProxy::sigStateChanged, this, &KcProxyFilterMicroscope::slotStateChanged,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    return KErr::Ok;
}

void KcProxyFilterMicroscope::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

QList<KcOperation> KcProxyFilterMicroscope::operations()
{
    return applyOperationFlags(master() ? master()->operations() : QList<KcOperation>());
}

int KcProxyFilterMicroscope::execute(const KcOperation& operation, bool wait)
{
    return executeOnMaster(operation, wait);
}

int KcProxyFilterMicroscope::getMotorStatus(bool& done)
{
    if (!m_microscope)
        return KErr::Failure;
    // The focus is the partner here, so the waiting in execute lasts until it has stopped as well.
    return motorStatusWith([this](bool& focusDone) { return m_microscope->isFocusMotionDone(focusDone); }, done);
}
