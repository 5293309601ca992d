#include "KcSystemSetupWorker.h"

#include "gui/system/KuiSystemMgr.h"
#include "system/proxy/KcProxy.h"
#include "system/proxy/KcProxyRelay.h"
#include "util/KLog.h"

KcSystemSetupWorker::KcSystemSetupWorker(std::shared_ptr<std::atomic<bool>> stop) : m_stop(std::move(stop))
{
}

KcSystemSetupWorker::~KcSystemSetupWorker() = default;

void KcSystemSetupWorker::slotExecute(QString componentName, KcOperation operation)
{
    if (m_stop->load()) {
        emit sigFinished(KExecState::Aborted, QStringLiteral("Aborted by user"));
        return;
    }
    QSharedPointer<KcProxy> proxy;
    KuiSystemMgr::instance()->getProxy<KcProxy>(componentName, &proxy, nullptr);
    if (!proxy) {
        emit sigFinished(KExecState::Error,
                         QStringLiteral("Execution failure: component '%1' not found.").arg(componentName));
        return;
    }
    // A run using the system would take its planes under this setting: refused while it runs,
    // and no run starts while the device is being set.
    QSharedPointer<KcSystemLease> lease;
    QString holder;
    if (!KcProxyRelay::instance()->claimSystem(proxy.data(), QStringLiteral("System set-up of %1").arg(componentName),
                                               {}, &lease, &holder)) {
        KLOG_FAILURE(QStringLiteral("System set-up: %1 is used by %2").arg(componentName, holder));
        emit sigFinished(KExecState::Error, KcProxyRelay::inUseMessage());
        return;
    }
    const int code = proxy->execute(operation, true);
    lease.reset();
    if (code != 0) {
        KLOG_FAILURE(QStringLiteral("System set-up: %1 refused the operation %2 (%3)")
                         .arg(componentName, operation.name())
                         .arg(code));
        emit sigFinished(KExecState::Error, QStringLiteral("Execution failure"));
        return;
    }
    emit sigFinished(KExecState::Done, QStringLiteral("Executed Successfully"));
}
