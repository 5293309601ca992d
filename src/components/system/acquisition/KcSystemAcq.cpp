#include "KcSystemAcq.h"

#include "system/proxy/IKcSystemRegistry.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/proxy/KcProxy.h"
#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/proxy/KcSystemClaim.h"
#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "drivers/KdClock.h"
#include "util/KLog.h"
#include "util/KSystemMemory.h"
#include "util/KMemoryRetry.h"
#include "util/KThreadStart.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointF>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

namespace {
// The tellings of end news the tests have refused, and how many of each news they refuse.
std::atomic<int> endNewsRefused{0};
std::atomic<int> endNewsToRefuse{0};
std::atomic<int> endNewsToSpend{0};
} // namespace

KcSystemAcq::RefusedEndNews::RefusedEndNews(int tries, int spent)
{
    endNewsRefused = 0;
    endNewsToRefuse = tries;
    endNewsToSpend = spent;
}

KcSystemAcq::RefusedEndNews::~RefusedEndNews()
{
    endNewsToRefuse = 0;
    endNewsToSpend = 0;
}

int KcSystemAcq::RefusedEndNews::refused() const
{
    return endNewsRefused.load();
}

template <typename Tell>
void KcSystemAcq::tellEnd(Tell tell)
{
    if (endNewsToSpend.load() > 0 && endNewsToSpend.fetch_sub(1) > 0) {
        ++endNewsRefused;
        throw std::bad_alloc();
    }
    int tries = 0;
    const bool told = KMemoryRetry::tellWhileShort([&] {
        if (++tries <= endNewsToRefuse.load()) {
            ++endNewsRefused;
            throw std::bad_alloc();
        }
        tell();
    });
    if (!told)
        throw std::bad_alloc();
}

KcSystemAcq::KcSystemAcq(QSharedPointer<KcProxy> systemProxy)
    : m_systemProxy(std::move(systemProxy))
{
    qRegisterMetaType<t_ExecState>("t_ExecState");
    qRegisterMetaType<KcComponentId>("KcComponentId");
    qRegisterMetaType<KcCubeCPtr>("KcCubeCPtr");
    qRegisterMetaType<KcSpectrumCPtr>("KcSpectrumCPtr");
    qRegisterMetaType<KcDataCPtr>("KcDataCPtr");
    // The thread starts before the object moves into it: a thread the system refuses (its
    // memory or its threads exhausted) leaves the object in its creator's thread, where the
    // start ends the run at once in error with the cause, instead of a start posted to a
    // thread that never runs, which would hold the run and its system for good.
    QString reason;
    if (KThreadStart::start(*this, QThread::InheritPriority, &reason))
        moveToThread(this);
    else
        m_threadFailure = KThreadStart::failureMessage(QStringLiteral("The acquisition"), reason);
}

KcSystemAcq::~KcSystemAcq()
{
    // Raises the abort flag, ends the event loop and waits: every device wait of a kind is
    // bounded and tests the flag, so the thread comes back to its loop and ends.
    stopAndWait();
}

QString KcSystemAcq::memoryRefusalText(qint64 bytes, const QString& needs, qint64 available)
{
    return KMemoryBudget::refusal(QStringLiteral("Not enough memory for the acquisition"), needs, bytes, available);
}

QString KcSystemAcq::memoryRefusal(qint64 bytes, const QString& needs, KMemoryBudget::Admission& admission)
{
    admission.end();
    const qint64 available = KMemoryBudget::availableFor(bytes, KSystemMemory::Swap::Excluded);
    if (!KMemoryBudget::exceeds(bytes, available)) {
        admission.admit(bytes, KMemoryBudget::Work::Acquisition);
        return QString();
    }
    const QString message = memoryRefusalText(bytes, needs, available);
    KLOG_FAILURE(message);
    return message;
}

qint64 KcSystemAcq::plotBytes(qint64 points)
{
    return KMemoryBudget::bytesTimes(points, 3 * qint64(sizeof(QPointF)));
}

void KcSystemAcq::setName(const QString& name)
{
    m_name = name;
}

QString KcSystemAcq::name() const
{
    return m_name;
}

void KcSystemAcq::setInfo(const QString& key, const QVariant& value)
{
    ownInfo.insert(key, value);
}

QSharedPointer<KcData> KcSystemAcq::data() const
{
    if (!result)
        KLOG_FAILURE(QStringLiteral("SystemAcq error: Caller tried to access NULL data"));
    return result;
}

void KcSystemAcq::addSystemInfo()
{
    IKcSystemRegistry* registry = KcProxyRelay::instance()->registry();
    if (!result || !registry || !m_systemProxy)
        return;
    result->mergeInfo(registry->contextInfo(m_systemProxy->componentId()));
}

void KcSystemAcq::fillCubeInfo()
{
    if (!result)
        return;
    result->setInfoString(QStringLiteral("Cube/CreationDate"),
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
    result->setInfoString(QStringLiteral("Cube/Name"), m_name);
    result->setInfoString(QStringLiteral("Cube/Type"), QStringLiteral("INT-16"));
    result->mergeInfo(ownInfo);
}

void KcSystemAcq::prepareCube()
{
    if (!result)
        result = QSharedPointer<KcData>(new KcCubeT<quint16>());
    addSystemInfo();
    fillCubeInfo();
}

void KcSystemAcq::prepareSpectrum()
{
    if (!result)
        result = QSharedPointer<KcData>(new KcSpectrum());
    addSystemInfo();
    fillSpectrumInfo();
}

void KcSystemAcq::setLease(QSharedPointer<KcSystemLease> lease)
{
    m_givenLease = std::move(lease);
}

bool KcSystemAcq::claimSystem()
{
    // Without its thread a run touches nothing: it ends in error, the system never claimed.
    if (!m_threadFailure.isEmpty()) {
        m_refusal = m_threadFailure;
        return false;
    }
    if (m_givenLease)
        return true;
    QString holder;
    const bool claimed = KcProxyRelay::instance()->claimSystem(
        m_systemProxy.data(), QStringLiteral("Acquisition '%1'").arg(m_name), [this] { slotAbort(); }, &m_lease,
        &holder);
    if (!claimed) {
        KLOG_FAILURE(QStringLiteral("Acquisition '%1' refused: the system is used by %2").arg(m_name, holder));
        m_refusal = KcProxyRelay::inUseMessage(m_systemProxy ? m_systemProxy->componentId().systemName() : QString(),
                                               holder);
    }
    return claimed;
}

void KcSystemAcq::releaseSystem()
{
    // Every run's end comes through here: what the run has not taken by now it never will.
    memoryAdmission().end();
    m_lease.reset();
    // The creator's lease served this run; the creator gives the system back.
    m_givenLease.reset();
}

bool KcSystemAcq::beginRun(const KcComponentId& inUse)
{
    m_runOpen = true;
    m_endedOnFailedAllocation = false;
    clock.start();
    m_message.clear();
    setExecState(KExecState::Running);
    // Before any device call: a run that shares its system with another would mix their planes.
    m_refused = !claimSystem();
    if (m_refused) {
        fail(refusalMessage());
        finish();
        return false;
    }
    m_inUse = inUse;
    m_inUseSignalled = true;
    emit sigSystemInUse(m_inUse, true);
    // An abort asked for before the start is kept: the run ends here, before any device call.
    if (checkAbort()) {
        finish();
        return false;
    }
    return true;
}

bool KcSystemAcq::event(QEvent* event)
{
    try {
        return KcProcessor::event(event);
    } catch (const std::bad_alloc&) {
        ranOutOfMemory();
        return true;
    }
}

void KcSystemAcq::runAsEvent(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::bad_alloc&) {
        ranOutOfMemory();
    }
}

void KcSystemAcq::ranOutOfMemory()
{
    // Saying so may find no memory either: the run fails and is asked to end all the same,
    // and no exception leaves the thread's event loop (Qt would end the program).
    QString message = QStringLiteral("Not enough memory for the acquisition: it was stopped.");
    try {
        message += QLatin1Char(' ') + KSystemMemory::whatToDoText();
    } catch (const std::bad_alloc&) {
    }
    fail(message);
    try {
        KLOG_FAILURE(message);
    } catch (const std::bad_alloc&) {
    }
    // The failure may have come before the run asked for what would end it (a frame, a
    // timer): a run that began ends here, in error with what it took, and its kind's later
    // ends find nothing left to do. Whatever of it still goes on is then aborted.
    if (m_runOpen) {
        m_endedOnFailedAllocation = true;
        finishWithoutMemory();
    }
    try {
        slotAbort();
    } catch (const std::bad_alloc&) {
        // The abort flag is raised before anything is told of it.
    }
}

void KcSystemAcq::finishWithoutMemory()
{
    QElapsedTimer waited;
    waited.start();
    while (m_runOpen) {
        try {
            finish();
        } catch (const std::bad_alloc&) {
            if (waited.elapsed() >= qint64(kEndNewsRetries) * kEndNewsRetryMs)
                return;
            QThread::msleep(kEndNewsRetryMs);
        }
    }
}

void KcSystemAcq::fail(const QString& message)
{
    if (execState() != KExecState::Running)
        return;
    setExecState(KExecState::Error);
    m_message = message;
}

bool KcSystemAcq::checkAbort()
{
    if (!isAbortRequested())
        return false;
    if (execState() == KExecState::Running) {
        setExecState(KExecState::Aborted);
        m_message = QString::fromLatin1(kAbortedMessage);
    }
    return true;
}

KError KcSystemAcq::waitCameraIdle(KcProxyCamera& camera, int sleepMs, const QString& stateFailure)
{
    // The camera recordings' wait, messages included: it gives up only once the time has
    // passed in real time as well (with a virtual clock the pauses take no time, and a camera
    // thread that has not yet been given the processor would otherwise fail the run).
    const auto abortAsked = [this] { return checkAbort(); };
    return KcCameraAcqSupport::waitIdleForRun(camera, abortAsked, abortAsked,
                                              [this](const QString& message) { fail(message); }, sleepMs,
                                              stateFailure)
               ? 0
               : -1;
}

void KcSystemAcq::finish()
{
    if (m_endedOnFailedAllocation && !m_runOpen)
        return;
    auto* cube = dynamic_cast<KcCube*>(result.data());
    if (execState() == KExecState::Running && result) {
        result->setName(m_name);
        if (cube)
            tellEnd([this] { emit sigNewCube(result.staticCast<const KcCube>()); });
        else if (auto spectrum = result.dynamicCast<const KcSpectrum>())
            tellEnd([this, &spectrum] { emit sigNewPlot(spectrum); });
        setExecState(KExecState::Done);
    } else if (cube && cube->getImageCount() > 0) {
        describeHeldPlanes(*cube);
        cube->setName(m_name);
        cube->setInfoString(QStringLiteral("Cube/AcqStatus"),
                            isAbortRequested() ? QStringLiteral("Aborted") : QStringLiteral("Error"));
        tellEnd([this] { emit sigNewCube(result.staticCast<const KcCube>()); });
    }
    result.reset();
    // A refused run read no settings: putting anything back would change the holder's. With the
    // memory exhausted a setting may not go back; the run still ends, and gives its system back.
    try {
        if (!m_refused)
            restoreSettings();
    } catch (const std::bad_alloc&) {
        try {
            KLOG_FAILURE(QStringLiteral("Acquisition '%1': not enough memory to put every setting back").arg(m_name));
        } catch (const std::bad_alloc&) {
        }
    }
    // The settings are back before another run may take the system.
    releaseSystem();
    elapsedTime = clock.isValid() ? double(clock.elapsed()) : 0.0;
    try {
        KLog::instance()->log(2, QString("Acquisition '%1' ended after %2 ms").arg(m_name).arg(elapsedTime));
    } catch (const std::bad_alloc&) {
    }
    if (m_inUseSignalled) {
        tellEnd([this] { emit sigSystemInUse(m_inUse, false); });
        m_inUseSignalled = false;
    }
    tellEnd([this] { emit sigExecFinished(execState(), m_message); });
    m_runOpen = false;
}
