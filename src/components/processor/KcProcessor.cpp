#include "KcProcessor.h"

#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "util/KLog.h"
#include "util/KMemoryRetry.h"
#include "util/KSystemMemory.h"

#include <QMetaMethod>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <new>

namespace {

// Failure news the tests have refused so far, and how many to refuse.
std::atomic<int> failureNewsToRefuse{0};
std::atomic<int> failureNewsRefused{0};

// Numbers handed out to processors; never decremented nor reused.
std::atomic<int> processorCounter{0};

int nextInstanceId()
{
    // Processors are created in the GUI thread, but an atomic costs nothing and keeps the
    // numbers unique if one is ever created elsewhere.
    return processorCounter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

KcProcessor::KcProcessor()
    : QThread(nullptr)
    , abortFlag(false)
    , instanceId(nextInstanceId())
    , runState(StateRunning)
{
}

KcProcessor::~KcProcessor()
{
    stopAndWait();
}

bool KcProcessor::isRunning() const
{
    return runState.load() == StateRunning;
}

bool KcProcessor::isAborted() const
{
    return runState.load() == StateAborted;
}

void KcProcessor::setError(const QString& message)
{
    {
        QMutexLocker locker(&errorMutex);
        errorMessage = message;
    }
    runState.store(StateFailed);
}

QString KcProcessor::getErrorMessage() const
{
    QMutexLocker locker(&errorMutex);
    return errorMessage;
}

int KcProcessor::getRunState() const
{
    return runState.load();
}

int KcProcessor::getId() const
{
    return instanceId;
}

bool KcProcessor::isAbortRequested() const
{
    return abortFlag.load();
}

void KcProcessor::slotAbort()
{
    // Only a running processor becomes aborted; a failure stays a failure.
    int expected = StateRunning;
    runState.compare_exchange_strong(expected, StateAborted);
    abortFlag.store(true);
    emit sigAbortSubRoutine();
}

void KcProcessor::clearAbortRequest()
{
    abortFlag.store(false);
}

void KcProcessor::stopAndWait()
{
    if (QThread::currentThread() == this) {
        // Waiting on itself would never end; the owner must delete it from another thread.
        KLOG_FAILURE(QString("Processor %1 destroyed from its own thread").arg(instanceId));
        return;
    }
    if (isFinished() || !QThread::isRunning())
        return;

    abortFlag.store(true);
    quit(); // ends the event loop of a processor that keeps QThread::run

    bool logged = false;
    while (!wait(kStopWaitMs)) {
        if (!logged) {
            KLOG_FAILURE(QString("Processor %1 did not stop within %2 ms after an abort; still waiting")
                             .arg(instanceId)
                             .arg(kStopWaitMs));
            logged = true;
        }
    }
}

void KcProcessor::run()
{
    // Each run watches its own done signals, and learns its own size: a processor may serve
    // several runs.
    doneSeen.store(false);
    openedBytes = -1;
    openedWhat.clear();
    admittedTotal = -1;
    QVector<QMetaObject::Connection> watches;
    bool ranOut = false;
    try {
        // Connected now, from the run's thread, after every receiver its owner connected
        // before the start: called, it tells that the signal reached them all.
        const QMetaObject* meta = metaObject();
        const QMetaMethod seen = staticMetaObject.method(staticMetaObject.indexOfSlot("slotDoneSeen()"));
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name().endsWith("Done"))
                watches.append(connect(this, method, this, seen, Qt::DirectConnection));
        }
        // An abort that came before the start ends the run as the work's own check ends it.
        if (isAbortRequested() || !refusedAtStart())
            process();
    } catch (const std::bad_alloc&) {
        ranOut = true;
    }
    // What the run was admitted for is taken or given up by now.
    admission.end();
    for (const QMetaObject::Connection& watch : qAsConst(watches))
        disconnect(watch);
    if (ranOut) {
        watches = QVector<QMetaObject::Connection>(); // no memory held that the news may need
        endWithoutMemory(doneSeen.load());
    }
}

void KcProcessor::process()
{
    exec();
}

void KcProcessor::emitFailureDone(KError code)
{
    emit sigProcessDone(code, KcCubeCPtr());
}

qint64 KcProcessor::resultBytes() const
{
    return -1;
}

qint64 KcProcessor::workingBytes() const
{
    return 0;
}

qint64 KcProcessor::resultPlanePixels() const
{
    return 0;
}

qint64 KcProcessor::shownWindowBytes(qint64 planePixels) const
{
    return isResultShown() ? KMemoryBudget::windowBytes(planePixels) : 0;
}

qint64 KcProcessor::largestPlanePixels(const KcCube* cube)
{
    qint64 largest = 0;
    for (int i = 0; cube && i < cube->getImageCount(); ++i) {
        QSize size;
        if (cube->getImageSize(i, size) == 0 && size.width() > 0 && size.height() > 0)
            largest = std::max(largest, qint64(size.width()) * qint64(size.height()));
    }
    return largest;
}

qint64 KcProcessor::availableMemory()
{
    return KMemoryBudget::available(KSystemMemory::Swap::Counted);
}

qint64 KcProcessor::availableMemoryFor(qint64 bytes)
{
    return KMemoryBudget::availableFor(bytes, KSystemMemory::Swap::Counted);
}

bool KcProcessor::refuseBeyondMemory(qint64 bytes, const QString& lead, const QString& needs, const QString& logLead)
{
    const qint64 available = availableMemoryFor(bytes);
    if (!KMemoryBudget::exceeds(bytes, available))
        return false;
    const QString message = KMemoryBudget::refusal(lead, needs, bytes, available, KSystemMemory::Swap::Counted);
    setError(message);
    KLOG_FAILURE(QStringLiteral("%1: %2").arg(logLead.isEmpty() ? QLatin1String(metaObject()->className()) : logLead,
                                              message));
    return true;
}

KError KcProcessor::admitOpen(const QString& fileName, const QString& what, qint64 bytes)
{
    OpenNeeds needs;
    needs.pixels = bytes;
    return admitOpen(fileName, what, needs);
}

qint64 KcProcessor::OpenNeeds::total() const
{
    return KMemoryBudget::bytesSum({pixels, working, copy, window});
}

QString KcProcessor::openNeedsText(const QString& what, const OpenNeeds& needs)
{
    QStringList beside;
    if (needs.copy > 0)
        beside << (needs.copyText.isEmpty() ? QStringLiteral("its copy on the way in") : needs.copyText);
    // The window that shows what was opened takes its pictures beside the pixels as the
    // working memory does: it goes with it in the sentence, and in its figure.
    if (needs.working > 0 || needs.window > 0)
        beside << QStringLiteral("its working memory");
    const QString atLeast = needs.atLeast ? QStringLiteral(" at least") : QString();
    if (beside.isEmpty())
        return QStringLiteral("the %1 needs").arg(what) + atLeast;
    const QString last = beside.takeLast();
    QString text = QStringLiteral("the %1 (%2)").arg(what, KSystemMemory::sizeText(std::max<qint64>(needs.pixels, 0)));
    for (const QString& part : qAsConst(beside))
        text += QStringLiteral(", ") + part;
    return text + QStringLiteral(" and ") + last + QStringLiteral(" need") + atLeast;
}

QString KcProcessor::handoverRefusal(const QString& what, const OpenNeeds& needs)
{
    const qint64 bytes = needs.total();
    qint64 available = KSystemMemory::machineAvailableBytes(KSystemMemory::Swap::Counted);
    // The program's running work has still to take its rest (told to the child).
    if (available >= 0)
        available = std::max<qint64>(0, available - KMemoryBudget::pendingBytes());
    if (!KMemoryBudget::exceeds(bytes, available))
        return QString();
    return KMemoryBudget::refusal(openLead(), openNeedsText(what, needs), bytes, available,
                                  KSystemMemory::Swap::Counted);
}

void KcProcessor::adoptHandoverRefusal(const QString& fileName, const QString& logged)
{
    const QString named = QStringLiteral("Cannot import ") + fileName + QStringLiteral(": ");
    setError(logged.startsWith(named) ? logged.mid(named.size()) : logged);
}

KError KcProcessor::admitOpen(const QString& fileName, const QString& what, const OpenNeeds& needs)
{
    openedBytes = needs.pixels;
    openedWhat = what;
    const qint64 bytes = needs.total();
    // What it holds already is taken, and its planes come out of it (the memory file goes back
    // as they are read).
    const qint64 held = KMemoryBudget::bytesPlus(needs.held.mapped, needs.held.unmapped);
    // An open that counts again as it learns more replaces its own entry in place: it is not
    // work running beside it, and from its first admission to its end it holds an entry that a
    // check meanwhile sees. Up to what it was admitted for it is not checked again: work
    // admitted beside it left it that room, and must not make the open that came first fail.
    // A part counted so far never lowers what it holds.
    if (admission.isAdmitted() && bytes <= admittedTotal) {
        if (!needs.atLeast) {
            admittedTotal = bytes;
            admission.refigure(bytes, held, KMemoryBudget::Work::Open);
        }
        return KErr::Ok;
    }
    // Beyond it (or at its first admission), checked in all, its own entry not counted and left
    // in place while it is: the memory beside the other works' rest.
    qint64 available = KMemoryBudget::availableFor(bytes, KSystemMemory::Swap::Counted, needs.held);
    if (available >= 0)
        available = KMemoryBudget::bytesPlus(available, admission.rest());
    if (!KMemoryBudget::exceeds(bytes, available)) {
        admittedTotal = bytes;
        admission.refigure(bytes, held, KMemoryBudget::Work::Open);
        return KErr::Ok;
    }
    // A part counted so far is not the refusal: the open counts on and names its whole need,
    // holding what it was admitted for meanwhile.
    if (needs.atLeast)
        return KErr::OutOfMemory;
    admittedTotal = bytes;
    // The open ends here: the refusal names the work running beside it, not the open itself.
    admission.end();
    const QString message = KMemoryBudget::refusal(openLead(), openNeedsText(what, needs), bytes, available,
                                                   KSystemMemory::Swap::Counted);
    setError(message);
    KLOG_FAILURE(QStringLiteral("Cannot import %1: %2").arg(fileName, message));
    return KErr::OutOfMemory;
}

QString KcProcessor::openLead()
{
    return QStringLiteral("Not enough memory to open the file");
}

qint64 KcProcessor::estimatedBytes() const
{
    const qint64 result = resultBytes();
    if (result <= 0)
        return -1;
    return KMemoryBudget::bytesSum({result, workingBytes(), shownWindowBytes(resultPlanePixels())});
}

bool KcProcessor::refusedAtStart()
{
    const qint64 needed = estimatedBytes();
    if (needed <= 0)
        return false;
    if (!refuseBeyondMemory(needed, QStringLiteral("Not enough memory for the processing"),
                            needed > resultBytes() ? QStringLiteral("the result and its working memory need")
                                                   : QStringLiteral("the result needs"))) {
        admission.admit(needed, KMemoryBudget::Work::Processing);
        return false;
    }
    emitFailureDone(KErr::OutOfMemory);
    return true;
}

qint64 KcProcessor::cubeBytes(const KcCube* cube, t_DataType type)
{
    if (!cube)
        return 0;
    qint64 bytesPerPixel = pixelBytes(type);
    if (bytesPerPixel == 0)
        bytesPerPixel = pixelBytes(cube->getDataType());
    qint64 total = 0;
    for (int i = 0; i < cube->getImageCount(); ++i) {
        QSize size;
        if (cube->getImageSize(i, size) == 0 && size.width() > 0 && size.height() > 0)
            total += qint64(size.width()) * qint64(size.height()) * bytesPerPixel;
    }
    return total;
}

qint64 KcProcessor::pixelBytes(t_DataType type)
{
    switch (type) {
    case KDataType::UInt16:
        return 2;
    case KDataType::Int32:
    case KDataType::Float32:
        return 4;
    case KDataType::Float64:
        return 8;
    default:
        return 0;
    }
}

QString KcProcessor::outOfMemoryMessage(qint64 bytes, qint64 available, const QString& lead, const QString& what)
{
    QString message = lead;
    if (bytes > 0 && available >= bytes) {
        // The result alone would fit: what its making needs beside it (working planes, the
        // threads' heaps) took the rest.
        message += QStringLiteral(": its %1 (%2) and its working memory need more than the %3 available")
                       .arg(what, KSystemMemory::sizeText(bytes), KSystemMemory::sizeText(available));
    } else if (bytes > 0 && available >= 0) {
        // The two sizes differ: they must not read the same.
        const std::pair<QString, QString> sizes = KSystemMemory::sizeTexts(bytes, available);
        message += QStringLiteral(": the %1 needs %2, %3 are available").arg(what, sizes.first, sizes.second);
    } else if (bytes > 0) {
        message += QStringLiteral(": the %1 needs %2").arg(what, KSystemMemory::sizeText(bytes));
    } else if (available >= 0) {
        message += QStringLiteral(": %1 are available").arg(KSystemMemory::sizeText(available));
    }
    return message + QStringLiteral(". ") + KSystemMemory::whatToDoText();
}

void KcProcessor::slotDoneSeen()
{
    doneSeen.store(true);
}

void KcProcessor::endWithoutMemory(bool doneTold)
{
    // The partial result went with the unwinding: what is available now is what the run had.
    // Saying so may find no memory either; the failure is then told without its figures.
    QString message = QStringLiteral("Not enough memory for the processing.");
    try {
        message = openedBytes > 0 ? outOfMemoryMessage(openedBytes, availableMemory(), openLead(), openedWhat)
                                  : outOfMemoryMessage(resultBytes(), availableMemory());
    } catch (const std::bad_alloc&) {
    }
    setError(message);
    try {
        KLOG_FAILURE(QStringLiteral("%1: %2 Its partial result was dropped.")
                         .arg(QLatin1String(metaObject()->className()), message));
    } catch (const std::bad_alloc&) {
    }
    if (doneTold)
        return; // its receivers have their news; a second one would be a second end
    const bool told = KMemoryRetry::tellWhileShort([this] {
        if (failureNewsToRefuse.load() > 0 && failureNewsToRefuse.fetch_sub(1) > 0) {
            ++failureNewsRefused;
            throw std::bad_alloc();
        }
        emitFailureDone(KErr::OutOfMemory);
    });
    if (told)
        return;
    try {
        KLOG_FAILURE(QStringLiteral("%1: the end of a run that ran out of memory could not be told")
                         .arg(QLatin1String(metaObject()->className())));
    } catch (const std::bad_alloc&) {
    }
}

KcProcessor::RefusedFailureNews::RefusedFailureNews(int tries)
{
    failureNewsRefused = 0;
    failureNewsToRefuse = tries;
}

KcProcessor::RefusedFailureNews::~RefusedFailureNews()
{
    failureNewsToRefuse = 0;
}

int KcProcessor::RefusedFailureNews::refused() const
{
    return failureNewsRefused.load();
}
