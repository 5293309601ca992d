/*
 * Runs one device operation as a sequence step: the node stores a component name and a value entry
 * as properties, resolves the value in its own thread, and hands it by signal to a worker that
 * sets the device. A run goes from slotExecute through createWorker, prepareRun and the lease to
 * sigStart, and comes back through slotExecComplete, which reports it with sigFinished. m_running
 * spans the time between the two and bars a second start. The worker must be made before
 * prepareRun is called, since createWorker is what fills m_thread.
 */
#include "KuiSeqNodeSystemSetup.h"

#include "KcSystemSetupWorker.h"
#include "gui/sequencer/KuiSeqSystemHold.h"
#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/KuiSeqNodeThread.h"
#include "gui/sequencer/node/entry/KuiSeqEntryBool.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryInt.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/proxy/KcProxy.h"
#include "operation/KcOpEntryBool.h"
#include "operation/KcOpEntryChoice.h"
#include "operation/KcOpEntryDbl.h"
#include "operation/KcOpEntryInt.h"
#include "util/KLog.h"

#include <cmath>
#include <new>

const QString KuiSeqNodeSystemSetup::invalidStateMessage = QStringLiteral("Invalid node state");

namespace {
const QString systemSetupProxyTag = QStringLiteral("Proxy");
const QString systemSetupDataTag = QStringLiteral("OperationData");
}

KuiSeqNodeSystemSetup::KuiSeqNodeSystemSetup(IKuiSequencer* sequencer, const QString& componentName,
                                             const KcOperation& operation)
    : KuiSeqNode(sequencer, KNodeType::SystemSetup)
{
    // Queued delivery between threads copies signal arguments through the meta-type system, so
    // KcOperation must be registered before sigStart first crosses to the worker.
    qRegisterMetaType<KcOperation>("KcOperation");
    setName(QStringLiteral("Set System Operation"));
    setIcon(QStringLiteral(":/opSystem_Ico"));
    auto* proxy = new KuiSeqEntryString(sequencer);
    proxy->setInputText(componentName);
    addProperty(t_NodeProperty(systemSetupProxyTag, QStringLiteral("Proxy Name"), QString(), false, proxy));
    if (KuiSeqEntry* value = makeOperationEntry(sequencer, operation.entry()))
        addProperty(t_NodeProperty(systemSetupDataTag, operation.name(), operation.unit(), true, value));
    else
        KLOG_FAILURE(QStringLiteral("System set-up node: the operation %1 has no value to set").arg(operation.name()));
    updateDescription();
}

// m_thread and m_running are not copied: the copy begins with no thread and not running, even when
// the source is in the middle of a run, and makes its own worker at its first start.
KuiSeqNodeSystemSetup::KuiSeqNodeSystemSetup(const KuiSeqNodeSystemSetup& other) : KuiSeqNode(other)
{
    readyAfterCopy();
}

KcSystemSetupWorker* KuiSeqNodeSystemSetup::createWorker()
{
    // The wiring is passed to ensure so that it goes with the making of the worker; connecting
    // again at each run would double the signals and execute the operation twice.
    const auto connectWorker = [this](KcSystemSetupWorker* worker) {
        connect(this, &KuiSeqNodeSystemSetup::sigStart, worker, &KcSystemSetupWorker::slotExecute);
        connect(worker, &KcSystemSetupWorker::sigFinished, this, &KuiSeqNodeSystemSetup::slotExecComplete);
        connect(worker, &KcSystemSetupWorker::sigSystemInUse, this, &KuiSeqNode::sigSystemInUse);
    };
    return KuiSeqNodeThread::ensure<KcSystemSetupWorker>(m_thread, this, QStringLiteral("SystemNode"), threadWaitMs,
                                                         connectWorker);
}

// Defaulted here and not in the header, because deleting m_thread needs the full KuiSeqNodeThread
// type, which the header only forward-declares.
KuiSeqNodeSystemSetup::~KuiSeqNodeSystemSetup() = default;

KuiSeqNode* KuiSeqNodeSystemSetup::clone() const
{
    return new KuiSeqNodeSystemSetup(*this);
}

KuiSeqEntry* KuiSeqNodeSystemSetup::makeOperationEntry(IKuiSequencer* sequencer, const KcOpEntry* value)
{
    if (value == nullptr)
        return nullptr;
    // The type tag picks the case and the cast confirms it: a value whose tag and class disagree
    // gives null, just as an unknown kind does.
    switch (value->type()) {
    case KcOpEntry::Bool:
        if (const auto* flag = dynamic_cast<const KcOpEntryBool*>(value))
            return new KuiSeqEntryBool(sequencer, flag->trueText(), flag->falseText(), flag->value());
        break;
    case KcOpEntry::Choice:
        if (const auto* choice = dynamic_cast<const KcOpEntryChoice*>(value))
            return new KuiSeqEntryChoice(sequencer, choice->choices(), choice->index());
        break;
    case KcOpEntry::Double:
        // Six significant digits go into the entry's text: 0.12345678 becomes "0.123457" and
        // 2500000 becomes "2.5e+06".
        if (const auto* number = dynamic_cast<const KcOpEntryDbl*>(value))
            return new KuiSeqEntryNum(sequencer, QString::number(number->value(), 'g', 6));
        break;
    case KcOpEntry::Int:
        if (const auto* whole = dynamic_cast<const KcOpEntryInt*>(value))
            return new KuiSeqEntryInt(sequencer, QString::number(whole->value()));
        break;
    default:
        break;
    }
    return nullptr;
}

void KuiSeqNodeSystemSetup::updateDescription()
{
    const KuiSeqEntry* proxy = getPropertyEntry(systemSetupProxyTag);
    if (proxy == nullptr)
        return;
    const KuiSeqEntry* value = getPropertyEntry(systemSetupDataTag);
    // Shows the value's input text, not its resolved value. Component "Cam" with operation
    // "Exposure" and input "20" reads "Cam | Set: Exposure { 20 }"; without a value entry the
    // braces hold only spaces.
    setDescription(proxy->getValue().toString() + QStringLiteral(" | Set: ") + getPropertyName(systemSetupDataTag)
                   + QStringLiteral(" { ") + (value != nullptr ? value->getInputText() : QString())
                   + QStringLiteral(" }"));
}

bool KuiSeqNodeSystemSetup::hasRequiredProperties() const
{
    return getPropertyEntry(systemSetupProxyTag) != nullptr && getPropertyEntry(systemSetupDataTag) != nullptr;
}

void KuiSeqNodeSystemSetup::slotExecute(bool /*fromJump*/)
{
    if (m_running) {
        // Its end has not come back yet: a second run would be reported as the first.
        KLOG_FAILURE(QStringLiteral("System set-up node started again while it still runs"));
        // Emitted directly, with neither the node state nor m_running touched, since both still
        // belong to the run in progress.
        emit sigFinished(KExecState::Error, invalidStateMessage, nullptr);
        return;
    }
    setNodeState(KExecState::Running, 0.0);
    if (finishIfAborted())
        return;
    const KuiSeqEntry* proxy = getPropertyEntry(systemSetupProxyTag);
    const KuiSeqEntry* value = getPropertyEntry(systemSetupDataTag);
    const QString operationName = getPropertyName(systemSetupDataTag);
    // The value is resolved here, where the variables live; a reference to a variable that has
    // gone, a text that is no value or a number that is no finite number is not sent.
    std::unique_ptr<KcOpEntry> resolved(value != nullptr && value->validate(nullptr) == KuiSeqEntry::Valid
                                            ? value->createOpEntry()
                                            : nullptr);
    // number is null for the other kinds, so only a double goes through the finite check; infinity
    // and NaN end the step here instead of reaching the device.
    const auto* number = dynamic_cast<const KcOpEntryDbl*>(resolved.get());
    if (proxy == nullptr || operationName.isEmpty() || !resolved
        || (number != nullptr && !std::isfinite(number->value()))) {
        finish(KExecState::Error, invalidStateMessage);
        return;
    }
    const QString componentName = proxy->getValue().toString();
    // The registry is created in this thread before the worker reads it.
    KuiSystemMgr::instance();
    KcSystemSetupWorker* worker = createWorker();
    QString failure;
    if (!m_thread->prepareRun(isAborted(), &failure)) {
        finish(KExecState::Error, failure);
        return;
    }
    // Within a sequence that holds the component's system, the step goes under its lease.
    QSharedPointer<KcProxy> target;
    KuiSystemMgr::instance()->getProxy<KcProxy>(componentName, &target, nullptr);
    // The lease is handed over before the start signal, so that it is in place when the worker
    // begins the operation.
    worker->lendLease(KuiSeqSystemHold::leaseOf(*this, target.data()));
    try {
        KuiSeqNodeStart::send(
            [&] { emit sigStart(componentName, KcOperation(operationName, resolved.release())); });
    } catch (const std::bad_alloc&) {
        // The step never reaches the worker: the lease must not stay with it after the run.
        worker->lendLease({});
        throw;
    }
    // Running only once the start was sent: a start that found no memory ends the run, and
    // the next run must not be refused as still running.
    m_running = true;
}

void KuiSeqNodeSystemSetup::slotExecComplete(t_ExecState state, QString message)
{
    // Cleared before sigFinished is emitted: a listener that starts this node again straight from
    // that signal must not be refused as still running.
    m_running = false;
    setNodeState(state, 0.0);
    updateDescription();
    emit sigFinished(state, message, nullptr);
}
