/*
 * Stands in for another filter by handing calls straight to the master it shares ownership of, so
 * the master's state is the only state here. The plain forwards need a non-null master;
 * relayMasterSignals, executeOnMaster and motorStatusWith also accept none. The protected helpers
 * at the end serve subclasses that couple the master to a second moving device. There
 * executeOnMaster runs the operation, waitMotorDoneAfter decides whether to wait, and
 * waitMotorDone polls the virtual getMotorStatus, which a subclass can build with motorStatusWith
 * so that both devices count.
 */
#include "KcProxyFilterDefaultImpl.h"

#include "system/proxy/KcMotionPoll.h"
#include "util/KLog.h"

#include <utility>

// The pointer is moved into a const member, so the master stays the same and stays alive for this
// proxy's whole life. No signal is connected here; that takes a call to relayMasterSignals.
KcProxyFilterDefaultImpl::KcProxyFilterDefaultImpl(const KcComponentId& id, QSharedPointer<IKcProxyFilter> master)
    : IKcProxyFilter(id), m_master(std::move(master))
{
}

KcProxyFilterDefaultImpl::~KcProxyFilterDefaultImpl() = default;

// Initialises the master itself and does not connect its signals. A subclass that overrides this
// decides anew whether the master is initialised through it and when the relaying starts.
int KcProxyFilterDefaultImpl::init()
{
    return m_master->init();
}

// Releases the shared master, so other holders of the same object are affected too.
void KcProxyFilterDefaultImpl::release()
{
    m_master->release();
}

void KcProxyFilterDefaultImpl::updateContextInfo(QMap<QString, QVariant>& info)
{
    m_master->updateContextInfo(info);
}

// No settings group is opened here, so the master starts from whatever group the caller has left
// open.
void KcProxyFilterDefaultImpl::saveSettings(QSettings& settings)
{
    m_master->saveSettings(settings);
}

void KcProxyFilterDefaultImpl::loadSettings(QSettings& settings)
{
    m_master->loadSettings(settings);
}

QList<KcOperation> KcProxyFilterDefaultImpl::operations()
{
    return m_master->operations();
}

// With wait, this covers only what the master itself waits for. A subclass with a second moving
// device goes through executeOnMaster instead.
int KcProxyFilterDefaultImpl::execute(const KcOperation& operation, bool wait)
{
    return m_master->execute(operation, wait);
}

int KcProxyFilterDefaultImpl::getValue(const QString& operation, QVariant& value)
{
    return m_master->getValue(operation, value);
}

int KcProxyFilterDefaultImpl::isAvailable(const QString& operation, bool& available)
{
    return m_master->isAvailable(operation, available);
}

int KcProxyFilterDefaultImpl::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    return m_master->getDoubleRange(operation, range, decimals);
}

// Gives the master's filter id, which is not the same question as this proxy's own componentId().
KcComponentId KcProxyFilterDefaultImpl::filterComponentId()
{
    return m_master->filterComponentId();
}

int KcProxyFilterDefaultImpl::getRealWavelength(double& wavelength)
{
    return m_master->getRealWavelength(wavelength);
}

int KcProxyFilterDefaultImpl::moveToWavelength(double wavelength)
{
    return m_master->moveToWavelength(wavelength);
}

QStringList KcProxyFilterDefaultImpl::filterList()
{
    return m_master->filterList();
}

int KcProxyFilterDefaultImpl::getFilteringMode(QString& mode)
{
    return m_master->getFilteringMode(mode);
}

int KcProxyFilterDefaultImpl::setFilteringMode(const QString& mode)
{
    return m_master->setFilteringMode(mode);
}

QStringList KcProxyFilterDefaultImpl::physicalFilterList()
{
    return m_master->physicalFilterList();
}

int KcProxyFilterDefaultImpl::getCurrentFilter(QString& name)
{
    return m_master->getCurrentFilter(name);
}

bool KcProxyFilterDefaultImpl::hasBroadbandMode()
{
    return m_master->hasBroadbandMode();
}

int KcProxyFilterDefaultImpl::isFiltering(bool& on)
{
    return m_master->isFiltering(on);
}

int KcProxyFilterDefaultImpl::setFiltering(bool on)
{
    return m_master->setFiltering(on);
}

// waitMotorDone asks through this virtual method, so an override that adds a second device also
// lengthens the wait.
int KcProxyFilterDefaultImpl::getMotorStatus(bool& done)
{
    return m_master->getMotorStatus(done);
}

int KcProxyFilterDefaultImpl::getTrajectoryAngle(double& angle)
{
    return m_master->getTrajectoryAngle(angle);
}

int KcProxyFilterDefaultImpl::addTrajectoryPoint(QString filter, double wavelength, double seconds)
{
    return m_master->addTrajectoryPoint(filter, wavelength, seconds);
}

int KcProxyFilterDefaultImpl::clearTrajectory()
{
    return m_master->clearTrajectory();
}

int KcProxyFilterDefaultImpl::getTrigger(bool& on)
{
    return m_master->getTrigger(on);
}

int KcProxyFilterDefaultImpl::setTrigger(bool on)
{
    return m_master->setTrigger(on);
}

bool KcProxyFilterDefaultImpl::hasHarmonicFilter()
{
    return m_master->hasHarmonicFilter();
}

int KcProxyFilterDefaultImpl::isHarmonicFilterAuto(bool& on)
{
    return m_master->isHarmonicFilterAuto(on);
}

int KcProxyFilterDefaultImpl::setHarmonicFilterAuto(bool on)
{
    return m_master->setHarmonicFilterAuto(on);
}

int KcProxyFilterDefaultImpl::angleToWavelength(QString filter, double angle, double& wavelength, bool factory)
{
    return m_master->angleToWavelength(filter, angle, wavelength, factory);
}

QString KcProxyFilterDefaultImpl::filterForWavelength(double wavelength)
{
    return m_master->filterForWavelength(wavelength);
}

int KcProxyFilterDefaultImpl::getRange(QString filter, Range& range)
{
    return m_master->getRange(filter, range);
}

int KcProxyFilterDefaultImpl::getExtendedRange(QString filter, Range& range)
{
    return m_master->getExtendedRange(filter, range);
}

int KcProxyFilterDefaultImpl::getFwhm(QString filter, double& fwhm)
{
    return m_master->getFwhm(filter, fwhm);
}

int KcProxyFilterDefaultImpl::filterInfo(const QString& filter, QMap<QString, QVariant>& info)
{
    return m_master->filterInfo(filter, info);
}

bool KcProxyFilterDefaultImpl::isAutomaticMode(const QString& mode)
{
    return m_master->isAutomaticMode(mode);
}

bool KcProxyFilterDefaultImpl::isTunable(const QString& filter)
{
    return m_master->isTunable(filter);
}

int KcProxyFilterDefaultImpl::getGradientBounds(QString filter, double wavelength, int width, int height, double pixelWidth, double pixelHeight, int left, int top, int right, int bottom, double* lower, double* upper)
{
    return m_master->getGradientBounds(filter, wavelength, width, height, pixelWidth, pixelHeight, left, top, right, bottom, lower, upper);
}

int KcProxyFilterDefaultImpl::calibrationAcquisitionList(QString filter, QList<double>& wavelengths)
{
    return m_master->calibrationAcquisitionList(filter, wavelengths);
}

// The output pointers go on as they came, so the master's rules for null apply. Progress is
// announced by the master and reaches this proxy's listeners only after relayMasterSignals.
int KcProxyFilterDefaultImpl::autoCalibrate(QString filter, const KcCube* cube, int* doubtful, QString* reason)
{
    return m_master->autoCalibrate(filter, cube, doubtful, reason);
}

int KcProxyFilterDefaultImpl::manualCalibrationTargets(QString filter, Targets& targets)
{
    return m_master->manualCalibrationTargets(filter, targets);
}

int KcProxyFilterDefaultImpl::manualCalibrate(QString filter, QList<QPointF> targets, QString& warning)
{
    return m_master->manualCalibrate(filter, targets, warning);
}

int KcProxyFilterDefaultImpl::factoryCalibrate(QString filter)
{
    return m_master->factoryCalibrate(filter);
}

int KcProxyFilterDefaultImpl::applyCalibration(QString filter)
{
    return m_master->applyCalibration(filter);
}

int KcProxyFilterDefaultImpl::getCalibration(QString filter, KcFilterCalibration& calibration)
{
    return m_master->getCalibration(filter, calibration);
}

int KcProxyFilterDefaultImpl::getAngle(double& angle)
{
    return m_master->getAngle(angle);
}

int KcProxyFilterDefaultImpl::setAngle(double angle)
{
    return m_master->setAngle(angle);
}

int KcProxyFilterDefaultImpl::capWavelength(QString filter, double wavelength, double* capped)
{
    return m_master->capWavelength(filter, wavelength, capped);
}

// A plain call, so the master's abort runs in the thread that executes this slot and its result
// comes back at once.
int KcProxyFilterDefaultImpl::slotAbortAutoCalibration()
{
    return m_master->slotAbortAutoCalibration();
}

void KcProxyFilterDefaultImpl::relayMasterSignals()
{
    IKcProxyFilter* master = m_master.data();
    if (!master)
        return;
    // Direct delivery repeats a signal in the emitting thread before the master's emit returns,
    // which keeps the order of announcements. The unique flag makes a second call harmless:
    // without it each announcement would be repeated twice. Combining the two flags yields an
    // integer type, hence the conversion back.
    const auto once = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    connect(master, &KcProxy::sigRessourceDestroyed, this, &KcProxy::sigRessourceDestroyed, once);
    connect(master, &KcProxy::sigAddSystemNode, this, &KcProxy::sigAddSystemNode, once);
    connect(master, &KcProxy::sigAddSystemSetupNode, this, &KcProxy::sigAddSystemSetupNode, once);
    connect(master, &KcProxy::sigStateChanged, this, &KcProxy::sigStateChanged, once);
    connect(master, &KcProxy::sigContextInfoUpdateKey, this, &KcProxy::sigContextInfoUpdateKey, once);
    connect(master, &KcProxy::sigContextInfoRemoveKey, this, &KcProxy::sigContextInfoRemoveKey, once);
    connect(master, &KcProxy::sigUpdateAvailable, this, &KcProxy::sigUpdateAvailable, once);
    // sigUpdateRange exists for double and for int limits. Each overload must be named and
    // connected separately, or the address would be ambiguous and one kind of range would go
    // unannounced.
    connect(master, qOverload<QString, double, double>(&KcProxy::sigUpdateRange), this,
            qOverload<QString, double, double>(&KcProxy::sigUpdateRange), once);
    connect(master, qOverload<QString, int, int>(&KcProxy::sigUpdateRange), this,
            qOverload<QString, int, int>(&KcProxy::sigUpdateRange), once);
    connect(master, &IKcProxyFilter::sigAutoCalibrateProgress, this, &IKcProxyFilter::sigAutoCalibrateProgress, once);
}

int KcProxyFilterDefaultImpl::waitMotorDone()
{
    // The lambda reaches getMotorStatus of the actual subclass. With the present limits it pauses
    // 1 ms between questions and gives up after 60000 ms.
    const int result = kcPollUntilDone([this](bool& done) { return getMotorStatus(done); }, motorWaitMs, motorPollMs);
    // Anything but the time-out code is a final answer: 0 for stopped, or the code of the status
    // query that failed. Only the time-out is logged and turned into -1.
    if (result != kcMotionPollTimedOut)
        return result;
    KLOG_FAILURE(
        QStringLiteral("Filter %1 did not stop within %2 ms").arg(componentId().componentName()).arg(motorWaitMs));
    return -1;
}

int KcProxyFilterDefaultImpl::waitMotorDoneAfter(int result, bool wait)
{
    // The condition groups as (result == 0 && wait). A result of -2 with wait set comes back as -2
    // without polling, and 0 without wait returns immediately while motors may still turn.
    return result == 0 && wait ? waitMotorDone() : result;
}

int KcProxyFilterDefaultImpl::executeOnMaster(const KcOperation& operation, bool wait)
{
    if (!m_master)
        return -1;
    // The master gets the wait flag as well, but its return says nothing about a partner set
    // moving by the master's signals. The second wait covers this proxy's combined motor status.
    return waitMotorDoneAfter(m_master->execute(operation, wait), wait);
}

int KcProxyFilterDefaultImpl::motorStatusWith(const std::function<int(bool&)>& partner, bool& done)
{
    if (!m_master)
        return -1;
    // Both answers go to local flags first, so the caller's done is left untouched when either
    // query fails.
    bool masterDone = false;
    // The master is asked first, and its failure ends the query before the partner is asked.
    int result = m_master->getMotorStatus(masterDone);
    if (result != 0)
        return result;
    bool partnerDone = false;
    result = partner(partnerDone);
    if (result != 0)
        return result;
    // A master at rest with a partner still moving gives done = false and result 0, so a poll goes
    // on rather than stopping with an error.
    done = masterDone && partnerDone;
    return 0;
}
