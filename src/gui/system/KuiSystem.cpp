#include "KuiSystem.h"

#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcCamera.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "system/KcProxyCamera.h"
#include "system/KcProxyCameraQuarvo.h"

#include <QAction>
#include <QDialog>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QMetaType>
#include <QMutexLocker>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <memory>

namespace {

// The maker's own camera line, driven through its own proxy class.
constexpr int quarvoVendorId = 3;

// GUI thread only: a system is being initialised.
bool building = false;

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

KuiSystem::KuiSystem(KcDataConverter description) : QObject(nullptr), m_description(description)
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
    QSharedPointer<KcProxy> proxy;
    const int result = buildComponent(id, model, message, &proxy);
    proxy.reset();
    if (result != 0 && result != -5)
        setMessage(message, QStringLiteral("System %1 is not currently available.").arg(id.componentName()));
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
    const QList<QSharedPointer<KcProxy>> before = proxies();
    for (const QSharedPointer<KcProxy>& proxy : before) {
        if (!proxy || proxy->componentId().componentName() != name)
            continue;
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

    const int result = loadComponent(id, model, message);
    if (result != 0)
        return result;
    m_parentElement.insert(name, parent);
    if (out) {
        // Only a proxy this load added is the component's: a loader that built nothing (a
        // second element naming a camera already open) hands out none.
        const QList<QSharedPointer<KcProxy>> after = proxies();
        out->reset();
        if (!after.isEmpty() && !before.contains(after.last()))
            *out = after.last();
    }
    return result;
}

int KuiSystem::loadComponent(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    switch (id.type()) {
    case ComponentSystem:
        return loadSystem(id, model, message);
    case ComponentCamera:
        return loadCamera(id, model, message);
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
    default:
        // Every other kind (tunable filters, spectrographs, composites...) has no loader in
        // this program yet.
        return -6;
    }
}

int KuiSystem::loadSystem(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode element = m_description.findNodeById(id.componentName());
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();
    QString collected;
    int failed = 0;
    for (const KcComponentId& part : parts) {
        // A composite part leaves the reader on its own element.
        m_description.setCurrentNode(element);
        QString partMessage;
        QSharedPointer<KcProxy> proxy;
        const int result = buildComponent(part, model, &partMessage, &proxy);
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
    setMessage(message, QString());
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

    KcCamera* created = KcCamFactory::createCamera(config.vendorId);
    if (!created) {
        const QString text = QStringLiteral("Failure to create camera %1").arg(KcCamFactory::vendorName(config.vendorId));
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -2;
    }
    const QSharedPointer<KcCamera> camera(created);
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
    QFutureWatcher<int> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<int>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(call));
    if (!watcher.isFinished())
        loop.exec();
    watcher.waitForFinished();
    return watcher.result();
}

int KuiSystem::addExplorerItem(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    if (!model)
        return 0;
    QSharedPointer<KcProxy> proxy;
    if (getProxy<KcProxy>(id.componentName(), &proxy, message) != 0) {
        const QString text = QStringLiteral("Failure to get proxy model for id:[%1]").arg(id.componentName());
        KLOG_FAILURE(text);
        setMessage(message, text);
        return -6;
    }
    // The row itself (an item over the proxy) is added by the explorer tree that owns the model.
    return 0;
}

int KuiSystem::addCameraExplorerItem(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    if (!model)
        return 0;
    QSharedPointer<KcProxyCamera> camera;
    if (getProxy<KcProxyCamera>(id.componentName(), &camera, message) != 0 || !camera) {
        KLOG_FAILURE(QStringLiteral("Failure to create camera model for %1").arg(id.componentName()));
        return -6;
    }
    // The camera row is added by the explorer tree that owns the model.
    return 0;
}

QList<QSharedPointer<KcProxy>> KuiSystem::proxies() const
{
    QMutexLocker lock(&m_listMutex);
    return m_proxies;
}

QList<QSharedPointer<KcCamera>> KuiSystem::cameras() const
{
    QMutexLocker lock(&m_listMutex);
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
    m_zStage.reset();
    m_xyStage.reset();
    m_xyzStage.reset();
    m_staticFilterWheel.reset();
    m_filterTurret.reset();
    m_olympusProtocol.reset();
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
