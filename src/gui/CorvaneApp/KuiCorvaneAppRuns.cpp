// The runs that use the connected systems, seen from the main window: a command is refused
// while another run holds its system, and Disconnect and quitting never cut a run short
// without asking, abort it and wait (bounded) for the planes it took to arrive as a window.
#include "KuiCorvaneApp.h"

#include "KuiDataMgr.h"
#include "KuiDialogs.h"
#include "data/KcCube.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/system/KuiSystemMgr.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "system/proxy/KcProxy.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/proxy/KcSystemClaim.h"
#include "util/KLog.h"
#include "util/KSafeWrite.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <atomic>

namespace {

const QString runsInUseTitle = QStringLiteral("System In Use");

std::atomic<int> runsEndWaitMs{KuiCorvaneApp::kRunsEndWaitMs};

// Every connected system's claim, in connection order.
QList<QSharedPointer<KcSystemClaim>> connectedClaims()
{
    QList<QSharedPointer<KcSystemClaim>> claims;
    KuiSystemMgr* registry = KuiSystemMgr::instance();
    for (const KcComponentId& id : registry->systemIds()) {
        if (QSharedPointer<KcSystemClaim> claim = registry->claimOf(id))
            claims << claim;
    }
    return claims;
}

// A file name made from a data name: letters, digits and a few marks only, so that no name
// leaves the folder or hides the file.
QString runsSafeFileStem(const QString& name)
{
    QString stem = name;
    stem.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9 _+=,()-]")), QStringLiteral("_"));
    stem = stem.trimmed();
    if (stem.isEmpty())
        stem = QStringLiteral("Acquisition");
    return stem.left(100);
}

// Writes the cube as an HDF5 file (safe writer) into folder under a name of its own; the path,
// or empty after a logged failure.
QString runsSaveCube(const KcCubeCPtr& cube, const QString& folder)
{
    if (!QDir().mkpath(folder)) {
        KLOG_FAILURE(QStringLiteral("The folder %1 cannot be created").arg(folder));
        return QString();
    }
    const QString stem = QDir(folder).filePath(
        runsSafeFileStem(cube->getName()) + QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMdd-hhmmss")));
    // A name is taken by creating its file (another program may be closing into the folder).
    const QString path = takeNewFileName(
        [&stem](int n) { return n == 1 ? stem + QStringLiteral(".h5") : stem + QStringLiteral("-%1.h5").arg(n); },
        1000);
    if (path.isEmpty())
        return QString();
    KcProcCubeFileHandler writer;
    const KError result = writer.exportAnyCube(path, *cube, 0);
    if (result != 0) {
        KLOG_FAILURE(QStringLiteral("The cube '%1' cannot be written to %2 (%3)").arg(cube->getName(), path).arg(result));
        giveBackNewFileName(path);
        return QString();
    }
    return path;
}

} // namespace

bool KuiCorvaneApp::runsGoing() const
{
    return KuiSystemMgr::instance()->isAnySystemInUse() || (m_sequencerDock && m_sequencerDock->isRunning());
}

bool KuiCorvaneApp::claimForCommand(const KcProxy* proxy, const QString& user, QSharedPointer<KcSystemLease>* lease)
{
    QString holder;
    if (KcProxyRelay::instance()->claimSystem(proxy, user, {}, lease, &holder))
        return true;
    const QString system = proxy ? proxy->componentId().systemName() : QString();
    KLOG_FAILURE(QStringLiteral("%1 refused: the system %2 is used by %3").arg(user, system, holder));
    KuiDialogs::warning(this, runsInUseTitle,
                        QStringLiteral("%1 cannot start while %2 uses the system %3.\nWait for its end or abort it "
                                       "first.")
                            .arg(user, holder, system));
    return false;
}

KuiCorvaneApp::RunsEndWait::RunsEndWait(int ms) : m_before(runsEndWaitMs.exchange(ms))
{
}

KuiCorvaneApp::RunsEndWait::~RunsEndWait()
{
    runsEndWaitMs = m_before;
}

bool KuiCorvaneApp::waitForRunsToEnd(const std::function<bool()>& going)
{
    QElapsedTimer timer;
    timer.start();
    const int bound = runsEndWaitMs;
    // No user input meanwhile: nothing may start a run or close a window while the runs end.
    while (going() && timer.elapsed() < bound) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        if (going())
            QThread::msleep(10);
    }
    const bool ended = !going();
    // The results the runs sent before their end arrive in their windows.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return ended;
}

bool KuiCorvaneApp::endRunsOfSystem(const KcComponentId& id)
{
    const QSharedPointer<KcSystemClaim> claim = KuiSystemMgr::instance()->claimOf(id);
    if (!claim || !claim->isInUse())
        return true;
    const QString question = QStringLiteral("%1 is using the system %2.\n\nAbort it and disconnect (what it has "
                                            "acquired is kept), or cancel?")
                                 .arg(claim->holder(), id.systemName());
    if (KuiDialogs::warning(this, runsInUseTitle, question, QMessageBox::Abort | QMessageBox::Cancel,
                            QMessageBox::Cancel)
        != QMessageBox::Abort)
        return false;
    claim->abortHolder();
    if (waitForRunsToEnd([claim] { return claim->isInUse(); }))
        return true;
    // Nothing is taken away under a run that still drives the devices.
    KLOG_FAILURE(QStringLiteral("%1 did not stop in time: %2 stays connected").arg(claim->holder(), id.systemName()));
    KuiDialogs::warning(this, runsInUseTitle,
                        QStringLiteral("The run did not stop in time: the system %1 stays connected.")
                            .arg(id.systemName()));
    return false;
}

bool KuiCorvaneApp::endRunsBeforeClosing()
{
    if (!runsGoing())
        return true;
    if (!m_closingWithoutQuestions) {
        const QMessageBox::StandardButton answer = KuiDialogs::warning(
            this, QStringLiteral("Acquisition Running"),
            QStringLiteral("An acquisition or a sequence is running.\n\nAbort it and keep what it has acquired, or "
                           "cancel and let it go on?"),
            QMessageBox::Abort | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Abort)
            return false;
    }
    // Whether Corvane then closes is decided later (the unsaved-data questions may cancel it):
    // the closing itself is logged where the window accepts it.
    KLog::instance()->log(1, QStringLiteral("Closing Corvane: the running acquisitions and sequences are aborted."));
    if (m_sequencerDock)
        m_sequencerDock->abortAll();
    for (const QSharedPointer<KcSystemClaim>& claim : connectedClaims())
        claim->abortHolder();
    if (!waitForRunsToEnd([this] { return runsGoing(); })) {
        KLOG_FAILURE(QStringLiteral("A run did not stop in time: the closing goes on under it."));
        // Told to end, the program goes without what that run was still to hand over.
        if (m_closingWithoutQuestions)
            ++m_rescueLosses;
    }
    return true;
}

int KuiCorvaneApp::saveUnsavedCubes()
{
    if (!m_dataMgr)
        return 0;
    // A run that ended for want of memory, or a large cube, may have left the memory (or the
    // address space) at its limit; the HDF5 library the rescue writes with does not check its
    // own allocations and would crash in the middle of the file, the cube lost. What the
    // program keeps for later goes back first, for good.
    KLog::instance()->log(1, QStringLiteral("Closing without questions: the memory held in reserve was given back "
                                            "before the unsaved data is saved (%1).")
                                 .arg(m_dataMgr->giveBackHeldMemory(false).text()));
    // Every cube not saved yet, the partial results of the runs just aborted as well as earlier
    // acquisitions and results, is written into the data folder: a signal (a logout, a system
    // shutdown) must not take away what a lab acquired. Graphs are logged as discarded.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The cubes the memory could not give a window first, then those of the cube and image
    // windows (a camera's window holds no data of its own to keep). The windows close before
    // anything is written, their cubes held here: what they hold beside their data (pictures,
    // widgets) serves the file library, even with no reserve left. So do the windows of data
    // already on disk, with their data: a cube read from a file may hold most of the memory the
    // file library needs for an unsaved result. A cube whose file cannot be written is
    // discarded, and said so.
    struct Unsaved {
        KcCubeCPtr cube;
        QString title;
        bool kept;
    };
    QList<Unsaved> unsaved;
    for (const KcCubeCPtr& cube : m_dataMgr->keptCubes())
        unsaved.append({cube, cube->getName(), true});
    for (int id : m_dataMgr->mdiIdsByType(KObjectType::Cube) + m_dataMgr->mdiIdsByType(KObjectType::Image)) {
        auto* window = qobject_cast<KuiMdiChildImageViewer*>(m_dataMgr->mdiChildById(id));
        if (!window)
            continue;
        if (window->hasData() && window->dataFileState() != 0 && window->getData())
            unsaved.append({window->getData(), window->displayTitle(), false});
        window->setAskOnClose(false);
        m_dataMgr->closeMdi(id);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The data of the windows just closed went to the kept blocks (its large planes) and to the
    // C library's heaps (the rest), which keep it for the next data: it goes back now, before
    // the file library needs it.
    const KuiDataMgr::t_HeldMemory freed = m_dataMgr->giveBackHeldMemory(false);
    if (freed.keptBytes > 0)
        KLog::instance()->log(1, QStringLiteral("Closing without questions: the memory of the closed windows was given "
                                                "back (%1).")
                                     .arg(freed.text()));
    int discarded = 0;
    for (const Unsaved& data : qAsConst(unsaved)) {
        const QString path = folder.isEmpty() ? QString() : runsSaveCube(data.cube, folder);
        if (data.kept)
            m_dataMgr->dropKeptCube(data.cube);
        const QString what = data.kept ? QStringLiteral("the unsaved cube '%1', kept without a window,").arg(data.title)
                                       : QStringLiteral("the unsaved data of '%1'").arg(data.title);
        if (path.isEmpty()) {
            const QString where = data.cube->getFileState() == KcCube::FileNew
                ? QString()
                : QStringLiteral(" (%1)").arg(data.cube->getFilePath());
            KLOG_FAILURE(QStringLiteral("Closing without questions: %1 was discarded%2.").arg(what, where));
            ++discarded;
            continue;
        }
        KLog::instance()->log(1, QStringLiteral("Closing without questions: %1 was saved to %2.").arg(what, path));
    }
    return discarded;
}
