// Loader of the imager composite of a connected system: a camera looking through a tunable
// filter, both built from the composite's own parts; and the building of a composite's parts
// that tells what the composite lacks, which every composite's loader shares.

#include "KuiSystem.h"

#include "system/filter/IKcProxyFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "system/imager/KcProxyImager.h"

#include "util/KFailureCapture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <functional>
#include <memory>

namespace {

// The failures logged while a composite's parts are built, held back from the thread's cause
// (the log has them all the same) until the composite knows why it fails: then they are
// passed on, after or before its own reason. Fed from the pool threads the parts use too.
class KuiHeldPartFailures
{
public:
    KuiHeldPartFailures() : m_record(std::make_shared<Record>())
    {
        const std::weak_ptr<Record> weak = m_record;
        m_previous = KFailureCapture::setThreadSink([weak](const QString& failure) {
            if (const std::shared_ptr<Record> record = weak.lock()) {
                QMutexLocker lock(&record->mutex);
                record->failures << failure;
            }
        });
    }
    ~KuiHeldPartFailures() { passOn(); }
    KuiHeldPartFailures(const KuiHeldPartFailures&) = delete;
    KuiHeldPartFailures& operator=(const KuiHeldPartFailures&) = delete;

    // Gives the thread its sink back, runs first (which may log failures of its own), then
    // gives the held failures to the sink, in order.
    void passOn(const std::function<void()>& first = {})
    {
        if (m_passed)
            return;
        m_passed = true;
        KFailureCapture::setThreadSink(m_previous);
        if (first)
            first();
        QStringList failures;
        {
            QMutexLocker lock(&m_record->mutex);
            failures.swap(m_record->failures);
        }
        if (m_previous) {
            for (const QString& failure : qAsConst(failures))
                m_previous(failure);
        }
    }

private:
    struct Record
    {
        QMutex mutex;
        QStringList failures;
    };
    std::shared_ptr<Record> m_record;
    KFailureCapture::Sink m_previous;
    bool m_passed = false;
};

} // namespace

int KuiSystem::buildImagerParts(const KcComponentId& id, KuiSystemModel* model, QString* message,
                                const QString& tooFew, QList<QSharedPointer<KcProxy>>* built,
                                const std::function<QString(const QList<QSharedPointer<KcProxy>>&)>& lacking)
{
    const QDomNode element = m_description.findNodeById(id.componentName());
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();
    if (parts.size() < 2) {
        // Logged as well: the caller may put a general text in the message's place, and the
        // log (and the warning's cause, taken from it) is then where the user learns why.
        KLOG_FAILURE(tooFew);
        if (message)
            *message = tooFew;
        return -4;
    }
    return buildCompositeParts(element, parts, model, message, built, lacking);
}

int KuiSystem::buildCompositeParts(const QDomNode& element, const QList<KcComponentId>& parts,
                                   KuiSystemModel* model, QString* message, QList<QSharedPointer<KcProxy>>* built,
                                   const std::function<QString(const QList<QSharedPointer<KcProxy>>&)>& lacking)
{
    return buildCompositeParts(
        element, parts,
        [this, model, message](const KcComponentId& part, QSharedPointer<KcProxy>* proxy) {
            return buildComponent(part, model, message, proxy);
        },
        message, built, lacking);
}

int KuiSystem::buildCompositeParts(const QDomNode& element, const QList<KcComponentId>& parts,
                                   const std::function<int(const KcComponentId&, QSharedPointer<KcProxy>*)>& build,
                                   QString* message, QList<QSharedPointer<KcProxy>>* built,
                                   const std::function<QString(const QList<QSharedPointer<KcProxy>>&)>& lacking)
{
    // The status is the last part's: 0, or -5 when that part failed.
    int status = 0;
    bool deviceFailed = false;
    KuiHeldPartFailures held;
    for (const KcComponentId& part : parts) {
        m_description.setCurrentNode(element);
        QSharedPointer<KcProxy> proxy;
        const int result = build(part, &proxy);
        if (result != 0 || !proxy) {
            status = -5;
            // -6: the part is there, only its explorer row failed.
            deviceFailed = deviceFailed || (result != 0 && result != -6);
            continue;
        }
        status = 0;
        built->append(proxy);
    }
    const QString reason = lacking(*built);
    if (reason.isEmpty())
        return status;
    // Why the composite cannot be made of what its parts gave: the user's cause, unless a part
    // failed on its device, which is then what the user needs to know first.
    const auto logReason = [&reason] { KLOG_FAILURE(reason); };
    if (deviceFailed) {
        held.passOn();
        logReason();
    } else {
        held.passOn(logReason);
    }
    if (message && (message->isEmpty() || !deviceFailed))
        *message = reason;
    return -5;
}

int KuiSystem::addImagerProxy(const QSharedPointer<KcProxy>& proxy, const QDomNode& parent, const QString& failure,
                              QString* message)
{
    if (initProxy(proxy, parent) != 0) {
        KLOG_FAILURE(failure);
        if (message)
            *message = failure;
        return -2;
    }
    QMutexLocker lock(&m_listMutex);
    m_proxies.append(proxy);
    return 0;
}

int KuiSystem::loadImager(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    QList<QSharedPointer<KcProxy>> built;
    QSharedPointer<IKcProxyFilter> filter;
    QSharedPointer<KcProxyCamera> camera;
    const int status = buildImagerParts(
        id, model, message,
        QStringLiteral("Cannot create system: need at least 2 components, a filter and a camera, for an imager"),
        &built,
        [&filter, &camera](const QList<QSharedPointer<KcProxy>>& parts) {
            for (const QSharedPointer<KcProxy>& proxy : parts) {
                if (const QSharedPointer<IKcProxyFilter> asFilter = proxy.dynamicCast<IKcProxyFilter>())
                    filter = asFilter;
                if (const QSharedPointer<KcProxyCamera> asCamera = proxy.dynamicCast<KcProxyCamera>())
                    camera = asCamera;
            }
            return filter && camera
                       ? QString()
                       : QStringLiteral("Cannot create system: need at least a filter and a camera for an imager");
        });
    if (status == -4 || !filter || !camera)
        return status;
    const int added = addImagerProxy(QSharedPointer<KcProxy>(new KcProxyImager(id, filter, camera)), parent,
                                     QStringLiteral("Imager proxy %1 initialization failure").arg(id.componentName()),
                                     message);
    return added != 0 ? added : status;
}
