#include "KcSystemSetupWorker.h"

#include "gui/system/KuiSystemMgr.h"
#include "system/proxy/KcProxy.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/proxy/KcSystemClaim.h"
#include "util/KLog.h"

#include <QMutexLocker>

KcSystemSetupWorker::KcSystemSetupWorker(std::shared_ptr<std::atomic<bool>> stop)
    : KcSeqNodeWorker(std::move(stop), QStringLiteral("Not enough memory for the system set-up: it was stopped."))
{
}

KcSystemSetupWorker::~KcSystemSetupWorker() = default;

void KcSystemSetupWorker::lendLease(QSharedPointer<KcSystemLease> lease)
{
    QMutexLocker lock(&m_leaseMutex);
    m_lentLease = std::move(lease);
}

void KcSystemSetupWorker::dropStep() noexcept
{
    QSharedPointer<KcSystemLease> lease;
    QMutexLocker lock(&m_leaseMutex);
    lease.swap(m_lentLease);
}

void KcSystemSetupWorker::slotExecute(QString componentName, KcOperation operation)
{
    QSharedPointer<KcSystemLease> lease;
    {
        QMutexLocker lock(&m_leaseMutex);
        lease.swap(m_lentLease);
    }
    if (isStopped()) {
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
    // A sequence that holds the system lends its lease: its own step is not refused. A lease
    // of another connection (the system was connected again meanwhile) serves nothing here.
    if (lease && lease->claim() != KuiSystemMgr::instance()->systemClaim(proxy.data()))
        lease.reset();
    QString holder;
    if (!lease
        && !KcProxyRelay::instance()->claimSystem(proxy.data(),
                                                  QStringLiteral("System set-up of %1").arg(componentName), {},
                                                  &lease, &holder)) {
        KLOG_FAILURE(QStringLiteral("System set-up: %1 is used by %2").arg(componentName, holder));
        emit sigFinished(KExecState::Error,
                         KcProxyRelay::inUseMessage(proxy->componentId().systemName(), holder));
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
