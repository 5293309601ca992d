#include "KuiSystem.h"

#include "devices/KcSimulatedBench.h"

#include "KuiSystemExplorerItems.h"

#include "KdGalvanometer.h"
#include "KdOpticSpectrumAnalyzer.h"
#include "KdPowerMeter.h"
#include "KdSpectrographPrinceton.h"
#include "devices/KcGalvanometer.h"
#include "devices/KcOpticSpectrumAnalyzer.h"
#include "devices/KcPowerMeter.h"
#include "devices/KcSpectrographImpl.h"
#include "devices/KcSpectrometerImpl.h"
#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcCamera.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "system/camera/KcProxyCamera.h"
#include "system/camera/KcProxyCameraQuarvo.h"
#include "system/spectroscopy/KcProxyOpticSpectrumAnalyzer.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "util/KFailureCapture.h"
#include "util/KPoolTask.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMetaType>
#include <QMutexLocker>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QThreadPool>

#include <memory>

namespace {

// The maker's own camera line, driven through its own proxy class.
constexpr int quarvoVendorId = 3;

// GUI thread only: a system is being initialised.
bool building = false;

// GUI thread only: why the initialisation under way refused what it refused (a plug-in that
// others could change or that failed to load, a system too large). The user is told, beside
// the general failure text: a loader's own words would not say it.
QStringList refusals;

// A system of more components than any bench holds is refused before anything is built: each
// component costs a device, a proxy and its initialisation on the pool (about 0.2 ms for the
// simplest), so a description of tens of thousands would hold the GUI thread for seconds.
constexpr int maxSystemComponents = 1000;

// Components nest a few levels (a system, its imager, the imager's filter, the filter's
// wheel); a chain deeper than this is a mistake in the description, refused with its depth
// rather than built part by part until its end fails somewhere below.
constexpr int maxComponentNesting = 32;

// Sets the building flag for the life of one initialisation.
class BuildingScope
{
public:
    BuildingScope() { building = true; }
    ~BuildingScope() { building = false; }
    BuildingScope(const BuildingScope&) = delete;
    BuildingScope& operator=(const BuildingScope&) = delete;
};

// The busy dialog shown while a system initialises. Application-modal although shown
// without exec: the event loop keeps turning (repaints, timers, queued signals) but no user
// input reaches another window, so nothing can start a second connection or close the main
// window meanwhile.
std::unique_ptr<QDialog> showBusyDialog()
{
    auto dialog = std::make_unique<QDialog>(KuiCorvaneApp::instance());
    dialog->setWindowTitle(QStringLiteral("Initialize System"));
    dialog->resize(288, 58);
    auto* layout = new QVBoxLayout(dialog.get());
    layout->addWidget(new QLabel(QStringLiteral("Initializing system..."), dialog.get()));
    auto* bar = new QProgressBar(dialog.get());
    bar->setMaximum(0);
    bar->setValue(-1);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    return dialog;
}

void setMessage(QString* message, const QString& text)
{
    if (message)
        *message = text;
}

} // namespace

KuiSystem::KuiSystem(KcDataConverter description)
    : QObject(nullptr), m_description(description), m_bench(KcSimulatedBench::create())
{
    // Queued signals of the proxies carry these aliases.
    QMetaType::registerTypedef("KLambda", QMetaType::Double);
    QMetaType::registerTypedef("KTheta", QMetaType::Double);
    QMetaType::registerTypedef("KFloat64", QMetaType::Double);
    QMetaType::registerTypedef("KInt32", QMetaType::Int);
}

KuiSystem::~KuiSystem()
{
    release();
}

bool KuiSystem::isBuilding()
{
    return building;
}

int KuiSystem::initialize(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    if (building) {
        // Reached only through the event loop of a running initialisation.
        const QString text = QStringLiteral("System %1 is not currently available.").arg(id.componentName());
        KLOG_FAILURE(QStringLiteral("A system is already being initialized"));
        setMessage(message, text);
        return -2;
    }
    const BuildingScope scope;
    std::unique_ptr<QDialog> busy = showBusyDialog();
    m_description.resetCurrentNode();
    refusals.clear();
    m_unbuilt.clear();
    m_buildChain.clear();
    QSharedPointer<KcProxy> proxy;
    const int result = buildComponent(id, model, message, &proxy);
    proxy.reset();
    if (result != 0 && result != -5)
        setMessage(message, QStringLiteral("System %1 is not currently available.").arg(id.componentName()));
    if (result != 0 && message && !refusals.isEmpty()) {
        refusals.removeDuplicates();
        if (!message->isEmpty() && !message->endsWith(QLatin1Char('\n')))
            message->append(QLatin1Char('\n'));
        message->append(refusals.join(QLatin1Char('\n')));
    }
    refusals.clear();
    {
        QMutexLocker lock(&m_listMutex);
        m_id = id;
    }
    return result;
}

int KuiSystem::buildComponent(const KcComponentId& id, KuiSystemModel* model, QString* message,
                              QSharedPointer<KcProxy>* out)
{
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    // A part named as a component it is listed in would be taken for it (proxies, explorer
    // rows and look-ups go by name), and a chain of parts is cut at a depth no bench needs.
    // Either is refused with the chain, so that the user learns where the description is wrong.
    if (m_buildChain.contains(name)) {
        const QString text = QStringLiteral("Component %1 is listed inside itself (%2 > %1)")
                                 .arg(name, m_buildChain.mid(m_buildChain.indexOf(name)).join(QStringLiteral(" > ")));
        KLOG_FAILURE(text);
        setMessage(message, text);
        if (out)
            out->reset();
        return -2;
    }
    if (m_buildChain.size() >= maxComponentNesting) {
        const QString text =
            QStringLiteral("Component %1 is nested %2 levels deep in %3, more than the %4 a description may nest")
                .arg(name, QString::number(m_buildChain.size() + 1), m_buildChain.first(),
                     QString::number(maxComponentNesting));
        KLOG_FAILURE(text);
        setMessage(message, text);
        if (out)
            out->reset();
        return -2;
    }
    if (const QSharedPointer<KcProxy> proxy = builtProxy(name)) {
        // Built already (a part shared by several composites): reused as it is.
        const QDomNode element = m_description.findNodeById(name);
        bool hasParameters = false;
        for (QDomNode child = element.firstChild(); !child.isNull() && !hasParameters; child = child.nextSibling())
            hasParameters = child.isElement();
        if (message && hasParameters) {
            *message = QStringLiteral("System created, but component '%1' have more than one set of parameters in "
                                      "the system file: possible inconsistencies.")
                           .arg(name);
        }
        if (out)
            *out = proxy;
        return 0;
    }

    // The list's length and last proxy before the load: not the whole list, which a system of
    // thousands of components would copy once per component.
    const auto listEnd = [this]() {
        QMutexLocker lock(&m_listMutex);
        return qMakePair(m_proxies.size(), m_proxies.isEmpty() ? QSharedPointer<KcProxy>() : m_proxies.last());
    };
    const QPair<int, QSharedPointer<KcProxy>> before = listEnd();
    m_buildChain.append(name);
    const int result = loadComponent(id, model, message);
    m_buildChain.removeLast();
    // A component built in part (-5) is there; an objective is only named by its selector.
    if (result != 0 && result != -5 && id.type() != ComponentObjective)
        noteUnbuilt(name);
    if (result != 0)
        return result;
    m_parentElement.insert(name, parent);
    if (out) {
        // Only a proxy this load added is the component's: a loader that built nothing (a
        // second element naming a camera already open) hands out none. A loader may take
        // parts it built out of the list again (a composite keeps them), never one of before.
        const QPair<int, QSharedPointer<KcProxy>> after = listEnd();
        out->reset();
        if (after.second && after.first >= before.first && after.second != before.second)
            *out = after.second;
    }
    return result;
}

QStringList KuiSystem::unbuiltComponents() const
{
    return m_unbuilt;
}

void KuiSystem::noteUnbuilt(const QString& name)
{
    if (!m_unbuilt.contains(name))
        m_unbuilt.append(name);
}

QSharedPointer<KcProxy> KuiSystem::builtProxy(const QString& name)
{
    // The index follows the list as it grows. A composite takes the parts it built out of the
    // list again before it appends itself, so the list can also change near its end: the
    // indexed places that no longer hold the proxy they held are indexed anew (a proxy is in
    // the list once, so the first place from the end that still holds its proxy ends the
    // change). The proxies are asked their names outside the list's lock.
    QList<QSharedPointer<KcProxy>> added;
    {
        QMutexLocker lock(&m_listMutex);
        int kept = qMin(m_indexedProxies.size(), m_proxies.size());
        for (; kept > 0; --kept) {
            ++m_listEntriesWalked;
            if (m_proxies.at(kept - 1).data() == m_indexedProxies.at(kept - 1))
                break;
        }
        for (int i = kept; i < m_indexedProxies.size(); ++i) {
            const auto entry = m_proxyNames.find(m_indexedNames.at(i));
            if (entry != m_proxyNames.end() && *entry == i)
                m_proxyNames.erase(entry);
        }
        m_listEntriesWalked += m_indexedProxies.size() - kept;
        m_indexedProxies.resize(kept);
        m_indexedNames = m_indexedNames.mid(0, kept);
        added = m_proxies.mid(kept);
    }
    m_listEntriesWalked += added.size();
    for (const QSharedPointer<KcProxy>& proxy : added) {
        const QString proxyName = proxy ? proxy->componentId().componentName() : QString();
        if (proxy && !m_proxyNames.contains(proxyName))
            m_proxyNames.insert(proxyName, m_indexedProxies.size());
        m_indexedProxies.append(proxy.data());
        m_indexedNames.append(proxyName);
    }
    const auto found = m_proxyNames.constFind(name);
    if (found == m_proxyNames.constEnd())
        return {};
    ++m_listEntriesWalked;
    QSharedPointer<KcProxy> proxy;
    {
        QMutexLocker lock(&m_listMutex);
        if (*found < m_proxies.size())
            proxy = m_proxies.at(*found);
    }
    if (proxy && proxy->componentId().componentName() == name)
        return proxy;
    // Not what the index says (a proxy renamed, or a new one where a gone one was): the list
    // is searched, and indexed again at the next look-up.
    m_proxyNames.clear();
    m_indexedProxies.clear();
    m_indexedNames.clear();
    QList<QSharedPointer<KcProxy>> all;
    {
        QMutexLocker lock(&m_listMutex);
        all = m_proxies;
    }
    for (const QSharedPointer<KcProxy>& candidate : all) {
        ++m_listEntriesWalked;
        if (candidate && candidate->componentId().componentName() == name)
            return candidate;
    }
    return {};
}

int KuiSystem::loadComponent(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    switch (id.type()) {
    case ComponentSystem:
        return loadSystem(id, model, message);
    case ComponentCamera:
        return loadCamera(id, model, message);
    case ComponentOsa:
        return loadOpticSpectrumAnalyzer(id, model, message);
    case ComponentPowerMeter:
        return loadPowerMeter(id, model, message);
    case ComponentSpectrograph:
        return loadSpectrograph(id, model, message);
    case ComponentSpectrometer:
        return loadSpectrometer(id, model, message);
    case ComponentZStage:
        return loadZStage(id, model, message);
    case ComponentXYStage:
        return loadXYStage(id, model, message);
    case ComponentXYZStage:
        return loadXYZStage(id, model, message);
    case ComponentFilterTurret:
        return loadFilterTurret(id, model, message);
    case ComponentStaticFilterWheel:
        return loadStaticFilterWheel(id, model, message);
    case ComponentObjectiveSelector:
        return loadObjectiveSelector(id, model, message);
    case ComponentXYGalvanometer:
        return loadGalvanometerXY(id, model, message);
    case ComponentXYSpectrometer:
        return loadSpectrometerXY(id, model, message);
    case ComponentFilter:
        return loadFilter(id, model, message);
    case ComponentShutters:
        return loadShutterArray(id, model, message);
    case ComponentMicroscope:
        return loadMicroscope(id, model, message);
    case ComponentMicroscopeFilter:
        return loadMicroscopeFilter(id, model, message);
    case ComponentAchromaticFilter:
        return loadAchromaticFilter(id, model, message);
    case ComponentRamanFilter:
        return loadRamanFilter(id, model, message);
    case ComponentFilterPowerMeter:
        return loadFilterPowerMeter(id, model, message);
    case ComponentIlluminationSelector:
        return loadIlluminationSelector(id, model, message);
    case ComponentImager:
        return loadImager(id, model, message);
    case ComponentImagerPowerMeter:
        return loadImagerPowerMeter(id, model, message);
    case ComponentFilterCombo:
        return loadFilterCombo(id, model, message);
    case ComponentCameraAxis:
        return loadCameraAxis(id, model, message);
    default:
        // An objective is only named by its selector; any other code is no component kind.
        return -6;
    }
}

int KuiSystem::loadSystem(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode element = m_description.findNodeById(id.componentName());
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();
    if (parts.size() > maxSystemComponents) {
        const QString text = QStringLiteral("System %1 lists %2 components, more than the %3 a system may hold.")
                                 .arg(id.componentName())
                                 .arg(parts.size())
                                 .arg(maxSystemComponents);
        KLOG_FAILURE(text);
        refusals.append(text);
        setMessage(message, text);
        return -2;
    }
    if (parts.isEmpty()) {
        // Nothing would fail on its own: the user is told why nothing was built.
        KLOG_FAILURE(QStringLiteral("System %1 lists no component").arg(id.componentName()));
    }
    QString collected;
    QString lastMessage;
    int failed = 0;
    for (const KcComponentId& part : parts) {
        // A composite part leaves the reader on its own element.
        m_description.setCurrentNode(element);
        QString partMessage;
        QSharedPointer<KcProxy> proxy;
        const int result = buildComponent(part, model, &partMessage, &proxy);
        lastMessage = partMessage;
        if (result == 0)
            continue;
        ++failed;
        if (result == -5) {
            collected += QStringLiteral("Cannot fully instantiate component %1 (%2)\n")
                             .arg(part.componentName(), partMessage);
        } else {
            collected += QStringLiteral("Cannot instantiate component %1\n").arg(part.componentName());
        }
    }
    if (parts.isEmpty() || failed == parts.size()) {
        setMessage(message, collected);
        return -2;
    }
    if (failed > 0) {
        setMessage(message, collected);
        return -5;
    }
    // Every part built: what the last one said stays (a reused part's warning about a second
    // set of parameters, for instance).
    setMessage(message, lastMessage);
    return 0;
}

int KuiSystem::loadCamera(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    KcCameraConfig config;
    if (m_description.readCamera(name, &config, [](const QString& vendor) { return KcCamFactory::vendorId(vendor); })
        != 0) {
        const QString text =
            QStringLiteral("Unable to unserialize camera %1 information. Configuration file may be corrupted.").arg(name);
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -2;
    }

    for (const QSharedPointer<KcCamera>& open : cameras()) {
        QString serial;
        if (open && open->getSerialNumber(serial) == 0 && serial == config.serialNumber) {
            // The same camera described twice: the first description's camera and proxy serve.
            setMessage(message, QString());
            return addCameraExplorerItem(id, model, message);
        }
    }

    QString pluginFailure;
    KcCamera* created = KcCamFactory::createCamera(config.vendorId, &pluginFailure);
    if (!pluginFailure.isEmpty())
        refusals.append(pluginFailure);
    if (!created) {
        const QString text = QStringLiteral("Failure to create camera %1").arg(KcCamFactory::vendorName(config.vendorId));
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -2;
    }
    const QSharedPointer<KcCamera> camera(created);
    simulateCamera(created);
    QString serial = config.serialNumber;
    const int initialised = runOnPool([camera, &serial] { return camera->initialize(serial); });
    if (initialised != 0) {
        const QString text = QStringLiteral("Failure to initialize camera %1").arg(config.serialNumber);
        KLOG_FAILURE(text);
        setMessage(message, text);
        QString error;
        camera->errorText(initialised, error);
        KLOG_FAILURE(QStringLiteral("Camera Failure: %1 (%2)").arg(error).arg(initialised));
        return -2;
    }
    camera->setTransformation(config.rotation, config.verticalFlip);
    camera->setGradientOrientation(config.gradientOrientation);
    camera->setContextInfo(config.contextInfo);
    {
        QMutexLocker lock(&m_listMutex);
        m_cameras.append(camera);
    }

    QSharedPointer<KcProxy> proxy;
    if (config.vendorId == quarvoVendorId)
        proxy.reset(new KcProxyCameraQuarvo(id, camera));
    else
        proxy.reset(new KcProxyCamera(id, camera));
    if (initProxy(proxy, parent) != 0) {
        const QString text = QStringLiteral("Camera proxy %1 initialization failure").arg(name);
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -2;
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    camera->setConfigName(name);
    setMessage(message, QString());
    return addCameraExplorerItem(id, model, message);
}

std::list<std::string> KuiSystem::driverParameters(const QHash<QString, QString>& properties)
{
    std::list<std::string> parameters;
    for (auto entry = properties.constBegin(); entry != properties.constEnd(); ++entry)
        parameters.push_back(QStringLiteral("%1=\"%2\"").arg(entry.key(), entry.value()).toStdString());
    return parameters;
}

int KuiSystem::readDriverParameters(const QString& name, const QString& device, std::list<std::string>* parameters,
                                    QString* message) const
{
    QHash<QString, QString> properties;
    if (m_description.readDeviceProperties(name, &properties) != 0) {
        const QString text =
            QStringLiteral("Unable to unserialize %1 %2 information. Configuration file may be corrupted.")
                .arg(device, name);
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -2;
    }
    *parameters = driverParameters(properties);
    return 0;
}

int KuiSystem::createSpectrograph(const KcComponentId& id, QSharedPointer<IKcSpectrograph>* out, QString* message)
{
    const QString name = id.componentName();
    auto fail = [message](const QString& text) {
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -2;
    };
    if (!out)
        return fail(QStringLiteral("Unable to create spectrograph %1.").arg(name));
    const QSharedPointer<IKcSpectrograph> opened = m_spectrographs.value(name);
    if (opened) {
        *out = opened;
        return 0;
    }
    std::list<std::string> parameters;
    if (readDriverParameters(name, QStringLiteral("spectrograph"), &parameters, message) != 0)
        return -2;
    KdSpectrographPrinceton* driver = nullptr;
    if (KdSpectrographPrincetonFactory::create(id.kind().toStdString(), parameters, &driver) != 0 || !driver)
        return fail(QStringLiteral("Unable to create spectrograph %1.").arg(name));
    QSharedPointer<KcSpectrographImpl> spectrograph(new KcSpectrographImpl(driver, name));
    const QDomNode element = m_description.findNodeById(name);
    if (KcSpectrographImpl::readConfiguration(element, spectrograph.data()) != 0 || spectrograph->initialize() != 0)
        return fail(QStringLiteral("Unable to init spectrograph %1.").arg(name));
    m_spectrographs.insert(name, spectrograph);
    *out = spectrograph;
    return 0;
}

int KuiSystem::createGalvanometer(const KcComponentId& id, QSharedPointer<KcGalvanometer>* out, QString* message)
{
    const QString name = id.componentName();
    auto fail = [message](const QString& text) {
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -2;
    };
    if (!out)
        return fail(QStringLiteral("Unable to create galvanometer %1.").arg(name));
    std::list<std::string> parameters;
    if (readDriverParameters(name, QStringLiteral("galvanometer"), &parameters, message) != 0)
        return -2;
    KdGalvanometer* driver = nullptr;
    if (KdGalvanometerFactory::create(id.kind().toStdString(), parameters, &driver) != 0 || !driver)
        return fail(QStringLiteral("Unable to create galvanometer %1.").arg(name));
    QSharedPointer<KcGalvanometer> galvanometer(new KcGalvanometer(driver, name));
    if (galvanometer->open() != 0)
        return fail(QStringLiteral("Unable to init galvanometer %1.").arg(name));
    *out = galvanometer;
    return 0;
}

int KuiSystem::loadSpectrograph(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    QSharedPointer<IKcSpectrograph> spectrograph;
    const int created = createSpectrograph(id, &spectrograph, message);
    if (created != 0)
        return created;
    m_spectrograph = spectrograph;
    const QSharedPointer<KcProxy> proxy(new KcProxySpectrograph(id, m_spectrograph));
    if (initProxy(proxy, parent) != 0) {
        // Built in part: the device stays open in its slot; the failed proxy is not driven.
        setMessage(message, QStringLiteral("Cannot init spectrograph."));
        return -5;
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    return addExplorerItem(id, model, message);
}

int KuiSystem::loadOpticSpectrumAnalyzer(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    Q_UNUSED(message);
    const QString name = id.componentName();
    const QString prefix = QStringLiteral("KuiSystem::loadOpticSpectrumAnalyzer : ");
    const bool ando = id.kind() == QLatin1String("OSA_ANDO");
    std::list<std::string> parameters;
    QString parameterText;
    if (ando) {
        const QDomElement element = m_description.findNodeById(name).toElement();
        const QDomElement serial = element.firstChildElement(QStringLiteral("Sn"));
        if (element.isNull() || serial.isNull()) {
            KLOG_FAILURE(prefix
                         + QStringLiteral("Unable to unserialize OSA %1 information. Configuration file may be corrupted")
                               .arg(name));
            return -2;
        }
        parameterText = QStringLiteral("SerialNumber=") + serial.text().trimmed();
        parameters.push_back(parameterText.toStdString());
    }
    KdOpticSpectrumAnalyzer* driver = nullptr;
    const int created = KdOpticSpectrumAnalyzerFactory::create(ando ? "OSA_ANDO" : "OSA_VIRTUAL", parameters, &driver);
    if (created != 0 || !driver) {
        // A refused serial number leaves no driver to wrap.
        KLOG_FAILURE(prefix
                     + QStringLiteral("Unable to initialize OSA %1:[%2] information. Serial Number may be invalid or "
                                      "Device is not connected")
                           .arg(name, parameterText));
        return -2;
    }
    m_analyzer.reset(new KcOpticSpectrumAnalyzer(driver));
    if (ando && m_analyzer->open() != 0) {
        KLOG_FAILURE(prefix
                     + QStringLiteral("Unable to initialize OSA %1:[%2] information. Serial Number may be invalid or "
                                      "Device is not connected")
                           .arg(name, parameterText));
        return -2;
    }
    const QSharedPointer<KcProxy> proxy(new KcProxyOpticSpectrumAnalyzer(id, m_analyzer));
    if (proxy->init() != 0) {
        KLOG_FAILURE(prefix
                     + QStringLiteral("Unable to initialize Proxy OSA %1:[%2] information. Serial Number may be "
                                      "invalid or Device is not connected")
                           .arg(name, QString()));
        m_analyzer.reset();
        return -2;
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    addExplorerItem(id, model, nullptr);
    return 0;
}

int KuiSystem::loadPowerMeter(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    Q_UNUSED(model);
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    auto fail = [message](const QString& text) {
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -2;
    };
    QHash<QString, QString> properties;
    if (m_description.readDeviceProperties(name, &properties) != 0) {
        return fail(QStringLiteral("Incorrect or malformed information is written in configuration file. ")
                    + QStringLiteral("Power meter %1 cannot operate properly.").arg(name));
    }
    KdPowerMeter* driver = nullptr;
    if (KdPowerMeterFactory::create(id.kind().toStdString(), driverParameters(properties), &driver) != 0 || !driver)
        return fail(QStringLiteral("Power meter %1 creation failed.").arg(name));
    QSharedPointer<KcPowerMeter> meter(new KcPowerMeter(driver));
    if (meter->open() != 0)
        return fail(QStringLiteral("Power meter %1 initialization failed.").arg(name));
    m_powerMeter = meter;
    const QSharedPointer<KcProxy> proxy(new KcProxyPowerMeter(id, m_powerMeter));
    if (initProxy(proxy, parent) != 0) {
        m_powerMeter.reset();
        return fail(QStringLiteral("Power meter %1 system initialization failed.").arg(name));
    }
    QMutexLocker lock(&m_listMutex);
    m_proxies.append(proxy);
    return 0;
}

int KuiSystem::loadSpectrometer(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    const QDomNode element = m_description.findNodeById(name);
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();

    KcComponentId spectrographId;
    QSharedPointer<IKcSpectrograph> spectrograph;
    QList<QSharedPointer<KcCamera>> cameras;
    QList<QSharedPointer<KcProxyCamera>> cameraProxies;
    const auto buildPart = [&](const KcComponentId& part, QSharedPointer<KcProxy>* proxy) {
        if (part.type() == ComponentSpectrograph && !spectrograph) {
            const int created = createSpectrograph(part, &spectrograph, message);
            if (created != 0) {
                noteUnbuilt(part.componentName());
                return created;
            }
            spectrographId = part;
            m_parentElement.insert(part.componentName(), element);
            return 0;
        }
        // A part that builds clears its message: the text of an earlier failed part must stay.
        QString partMessage;
        const int result = buildComponent(part, model, &partMessage, proxy);
        if (result != 0 || !partMessage.isEmpty())
            setMessage(message, partMessage);
        if (result != 0)
            return result;
        const QSharedPointer<KcProxyCamera> cameraProxy = proxy->dynamicCast<KcProxyCamera>();
        if (!cameraProxy)
            return 0;
        // The camera device of this part's own proxy, not whichever camera was opened last.
        const QString cameraName = cameraProxy->componentId().componentName();
        for (const QSharedPointer<KcCamera>& camera : this->cameras()) {
            if (camera && camera->configName() == cameraName) {
                cameras.append(camera);
                cameraProxies.append(cameraProxy);
                break;
            }
        }
        return 0;
    };
    // What the spectrometer lacks is logged, and is the cause the user is told unless a part
    // failed on its device. Its status is its own: a part that failed beside a spectrograph
    // and a camera that work does not make it partial.
    const QString lacks =
        QStringLiteral("Cannot create system: need at least a spectrograph and a camera for an spectrometer");
    QList<QSharedPointer<KcProxy>> built;
    buildCompositeParts(element, parts, buildPart, message, &built,
                        [&spectrograph, &cameras, &lacks](const QList<QSharedPointer<KcProxy>>&) {
                            return spectrograph && !cameras.isEmpty() ? QString() : lacks;
                        });
    if (!spectrograph || cameras.isEmpty())
        return -5;

    m_spectrograph = spectrograph;
    m_spectrometer.reset(new KcSpectrometerImpl(m_spectrograph, cameras, name));
    if (m_spectrometer->initialize() != 0) {
        const QString text = QStringLiteral("Unable to init spectrometer %1.").arg(name);
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -5;
    }
    if (spectrographId.kind() == QLatin1String("Virtual"))
        simulateSpectrometer(m_description.findNodeById(spectrographId.componentName()));

    // The spectrograph's proxy: the one built already under its name (the spectrograph also
    // listed on its own), else a new one whose element lies inside the spectrometer's.
    QSharedPointer<KcProxySpectrograph> spectrographProxy;
    for (const QSharedPointer<KcProxy>& proxy : proxies()) {
        if (proxy && proxy->componentId().componentName() == spectrographId.componentName()) {
            spectrographProxy = proxy.dynamicCast<KcProxySpectrograph>();
            break;
        }
    }
    if (!spectrographProxy) {
        spectrographProxy.reset(new KcProxySpectrograph(spectrographId, m_spectrograph));
        if (initProxy(spectrographProxy, element) != 0) {
            setMessage(message, QStringLiteral("Cannot init spectrograph."));
            return -5;
        }
        {
            QMutexLocker lock(&m_listMutex);
            m_proxies.append(spectrographProxy);
        }
        if (addExplorerItem(spectrographId, model, message) != 0)
            return -5;
    }

    const QSharedPointer<KcProxy> proxy(
        new KcProxySpectrometer(id, m_spectrometer, spectrographProxy, cameraProxies));
    if (initProxy(proxy, parent) != 0) {
        setMessage(message, QStringLiteral("Cannot init spectrometer."));
        return -5;
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    return addExplorerItem(id, model, message);
}

int KuiSystem::initProxy(QSharedPointer<KcProxy> proxy, QDomNode parentElement)
{
    if (!proxy)
        return -2;
    const auto done = m_initialised.constFind(proxy.data());
    if (done != m_initialised.constEnd() && done.value().first.toStrongRef() == proxy)
        return done.value().second;

    QList<KcOperation> overrides;
    if (!parentElement.isNull()) {
        const QDomNode current = m_description.currentNode();
        m_description.setCurrentNode(parentElement);
        const QString name = proxy->componentId().componentName();
        QMap<QString, QVariant> context;
        m_description.readContextInfo(name, &context);
        proxy->setContextInfo(context);
        m_description.readDefaultOverrides(name, &overrides);
        m_description.setCurrentNode(current);
    }
    const int result = runOnPool([proxy] { return proxy->init(); });
    m_initialised.insert(proxy.data(), qMakePair(proxy.toWeakRef(), result));
    // Overrides are settings of a working device: a proxy whose initialisation failed is
    // dropped by its loader and is not driven any further.
    if (result == 0)
        proxy->applyConfiguredOperations(overrides);
    return result;
}

int KuiSystem::runOnPool(const std::function<int()>& call)
{
    // The pool runs a reference to the call, not a copy: a copy would be destroyed in the pool
    // thread after the result is in, and the last reference to what the call holds (a proxy, a
    // QObject of this thread) would go there, while this thread goes on with it.
    // What fails there is told to this thread's sink, as if it had failed here: the command
    // that connects names the cause. A pool that cannot take the call (the system refused its
    // thread) leaves it to this thread, which then waits for the device.
    const KFailureCapture::Sink sink = KFailureCapture::currentThreadSink();
    int result = -1;
    KPoolTask::run(QThreadPool::globalInstance(), [&call, &result, &sink] {
        const KFailureCapture::ScopedThreadSink told(sink);
        result = call();
    }).waitWithEvents();
    return result;
}

int KuiSystem::addExplorerItem(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    return KuiSystemExplorerItems::addExplorerItem(*this, id, model, message);
}

int KuiSystem::addCameraExplorerItem(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    return KuiSystemExplorerItems::addCameraExplorerItem(*this, id, model, message);
}

QSharedPointer<KcProxy> KuiSystem::systemProxy(const QString& componentName)
{
    QSharedPointer<KcProxy> proxy;
    getProxy<KcProxy>(componentName, &proxy, nullptr);
    return proxy;
}

QSharedPointer<KcProxyCamera> KuiSystem::systemCameraProxy(const QString& componentName, QString* message)
{
    QSharedPointer<KcProxyCamera> camera;
    if (getProxy<KcProxyCamera>(componentName, &camera, message) != 0)
        return {};
    return camera;
}

QList<QSharedPointer<KcProxy>> KuiSystem::proxies() const
{
    QMutexLocker lock(&m_listMutex);
    m_listEntriesWalked += m_proxies.size();
    return m_proxies;
}

QList<QSharedPointer<KcCamera>> KuiSystem::cameras() const
{
    QMutexLocker lock(&m_listMutex);
    m_listEntriesWalked += m_cameras.size();
    return m_cameras;
}

int KuiSystem::release()
{
    emit sigRessourceDestroyed();
    QList<QSharedPointer<KcProxy>> proxies;
    QList<QSharedPointer<KcCamera>> cameras;
    {
        QMutexLocker lock(&m_listMutex);
        proxies.swap(m_proxies);
        cameras.swap(m_cameras);
    }
    for (const QSharedPointer<KcProxy>& proxy : proxies) {
        if (proxy)
            proxy->release();
    }
    m_parentElement.clear();
    m_initialised.clear();
    m_spectrometer.reset();
    m_spectrograph.reset();
    m_spectrographs.clear();
    m_galvanometer.reset();
    m_objective.reset();
    m_lightbayUnits.clear();
    m_analyzer.reset();
    m_powerMeter.reset();
    m_zStage.reset();
    m_xyStage.reset();
    m_xyzStage.reset();
    m_staticFilterWheel.reset();
    m_filterTurret.reset();
    m_olympusProtocol.reset();
    m_illuminationSelector.reset();
    m_filterWheel.reset();
    m_sutterController.reset();
    // The devices go with their last reference, after every proxy has let them go.
    proxies.clear();
    cameras.clear();
    return 0;
}

KcComponentId KuiSystem::componentId() const
{
    QMutexLocker lock(&m_listMutex);
    return m_id;
}

QString KuiSystem::configurationLocation() const
{
    return componentId().configurationLocation();
}

QMap<QString, QVariant> KuiSystem::contextInfo() const
{
    const KcComponentId id = componentId();
    QMap<QString, QVariant> info;
    info.insert(QStringLiteral("System/SoftwareVersion"), QString::fromLatin1(corvaneVersion));
    info.insert(QStringLiteral("System/SN"), id.componentName());
    info.insert(QStringLiteral("System/Type"), componentTypeName(id.type()));
    for (const QSharedPointer<KcProxy>& proxy : proxies()) {
        if (proxy)
            proxy->updateContextInfo(info);
    }
    return info;
}

QList<QMenu*> KuiSystem::menus() const
{
    QList<QMenu*> menus;
    for (const QSharedPointer<KcProxy>& proxy : proxies()) {
        if (!proxy)
            continue;
        QList<QAction*> actions;
        proxy->menus(actions);
        for (QAction* action : actions) {
            if (!action)
                continue;
            if (QMenu* menu = action->menu()) {
                menus.append(menu);
                continue;
            }
            // A bare command is given a menu of its component, which then owns it.
            auto* menu = new QMenu(proxy->componentId().componentName());
            menu->menuAction()->setData(QVariant::fromValue(proxy->componentId()));
            action->setParent(menu);
            menu->addAction(action);
            menus.append(menu);
        }
    }
    return menus;
}
