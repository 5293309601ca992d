/*
 * Turns a node request from the registry into one running acquisition and clears up after it.
 * slotNodeRequested finds the imager, asks for the parameters and prepares a wavelength plan, or
 * hands over to startStaticFilter for a list of filter names. Both ways end in launch, which
 * connects the signals, adds the progress row and queues the start. slotExecFinished removes the
 * row, destroys the acquisition and reports the end. m_acquisition is the shared state: non-null
 * means busy, so it is set only after the last point where the user can cancel the request.
 */
#include "KuiImagerAcqLauncher.h"

#include "KuiImagerAcqDialog.h"
#include "KuiSystemMgr.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "system/KcProxyCamera.h"
#include "system/imager/KcImagerAcqNoStep.h"
#include "system/imager/KcImagerAcqStep.h"
#include "system/imager/KcImagerStaticFilterAcq.h"
#include "system/KcProxyFilterCombo.h"
#include "system/imager/KcProxyImager.h"
#include "util/KLog.h"

#include <QAction>
#include <QMenu>

namespace {

// These values must match the node types the registry sends with its requests; isSupported accepts
// these three and no others.
constexpr t_NodeType kLauncherStepNode = 1;
constexpr t_NodeType kLauncherFastNode = 2;
constexpr t_NodeType kLauncherStaticFilterNode = 6;

} // namespace

KuiImagerAcqLauncher::KuiImagerAcqLauncher(KuiCorvaneApp* window) : QObject(window), m_window(window)
{
    connect(KuiSystemMgr::instance(), &KuiSystemMgr::sigAddSeqSystemNode, this,
            &KuiImagerAcqLauncher::slotNodeRequested);
}

KuiImagerAcqLauncher::~KuiImagerAcqLauncher()
{
    // A running acquisition is asked to stop; its destructor waits for its thread.
    if (m_acquisition)
        m_acquisition->slotAbort();
    m_acquisition.reset();
}

bool KuiImagerAcqLauncher::isSupported(t_NodeType type)
{
    return type == kLauncherStepNode || type == kLauncherFastNode || type == kLauncherStaticFilterNode;
}

// Entries are recognised by their exact visible text, so a changed or translated label in the
// imager's menu would leave that entry disabled. Actions without a submenu are skipped.
QList<QMenu*> KuiImagerAcqLauncher::imagerMenus(const KcComponentId& systemId)
{
    QList<QMenu*> menus;
    for (const QSharedPointer<KcProxyImager>& imager : KuiSystemMgr::instance()->systemProxies<KcProxyImager>(systemId)) {
        QList<QAction*> actions;
        imager->menus(actions);
        for (QAction* action : actions) {
            QMenu* menu = action ? action->menu() : nullptr;
            if (!menu)
                continue;
            for (QAction* entry : menu->actions()) {
                const QString text = entry->text();
                entry->setEnabled(text == QLatin1String("Hyperspectral acquisition")
                                  || text == QLatin1String("Fast Hyperspectral acquisition")
                                  || text == QLatin1String("Static Filter acquisition"));
            }
            menus.append(menu);
        }
    }
    return menus;
}

void KuiImagerAcqLauncher::slotNodeRequested(t_NodeType type, const KcComponentId& id)
{
    if (!isSupported(type))
        return;
    const bool fast = type == kLauncherFastNode;
    m_title = fast ? QStringLiteral("Fast Hyperspectral Acquisition") : QStringLiteral("Hyperspectral Acquisition");
    // A second request is refused rather than queued, and before any parameters are asked for.
    if (m_acquisition) {
        KuiDialogs::warning(m_window, m_title, QStringLiteral("An acquisition is already running."));
        return;
    }
    QSharedPointer<KcProxyImager> imager;
    // The look-up yields the imagers of a system, so the one asked for still has to be picked out
    // by its full component id.
    for (const QSharedPointer<KcProxyImager>& proxy : KuiSystemMgr::instance()->systemProxies<KcProxyImager>(id)) {
        if (proxy->componentId() == id)
            imager = proxy;
    }
    if (!imager) {
        KuiDialogs::warning(m_window, m_title,
                            QStringLiteral("Execution failure: component '%1' not found.").arg(id.componentName()));
        return;
    }
    if (type == kLauncherStaticFilterNode) {
        startStaticFilter(imager, id);
        return;
    }
    KuiImagerAcqDialog dialog(m_title, id.componentName(), m_window);
    if (KuiDialogs::exec(&dialog) != QDialog::Accepted)
        return;

    // Every plane at the camera's present exposure time (0 when it cannot tell).
    double exposure = 0.0;
    // A failed read may have left something in the variable, so it is set back to 0 here.
    if (!imager->camera() || imager->camera()->getExposureTime(exposure) != 0)
        exposure = 0.0;
    const QList<QPointF> plan = KcImagerAcq::makePlan(dialog.start(), dialog.stop(), dialog.step(), exposure);
    if (plan.isEmpty()) {
        KuiDialogs::warning(m_window, m_title, QStringLiteral("Invalid wavelength range or step."));
        return;
    }

    // Created only now, after the cancel and the empty plan have returned: an object left in
    // m_acquisition without being started would block later requests as already running.
    if (fast)
        m_acquisition = std::make_unique<KcImagerAcqNoStep>(imager);
    else
        m_acquisition = std::make_unique<KcImagerAcqStep>(imager);
    m_acquisition->setName(dialog.cubeName());
    m_acquisition->setAcquisitionPoints(plan, dialog.step());
    launch(id, fast ? QStringLiteral("Fast HyperSpectral Acquisition") : QStringLiteral("HyperSpectral Acquisition"));
}

void KuiImagerAcqLauncher::startStaticFilter(const QSharedPointer<KcProxyImager>& imager, const KcComponentId& id)
{
    m_title = QStringLiteral("Static Filter Acquisition");
    // A filter of another kind, or no filter at all, gives a null combo and so an empty wheel,
    // which ends in the same warning as a wheel without static filters.
    const auto combo = imager->filter().dynamicCast<KcProxyFilterCombo>();
    const QStringList wheel = combo ? combo->staticFilterList() : QStringList();
    if (wheel.isEmpty()) {
        KuiDialogs::warning(m_window, m_title, QStringLiteral("No static filter available."));
        return;
    }
    bool ok = false;
    const QString first =
        KuiDialogs::getItem(m_window, m_title, QStringLiteral("First filter:"), wheel, 0, false, &ok);
    if (!ok)
        return;
    // The last entry is preselected here and the first one in the question before, so accepting
    // both unchanged takes the whole wheel.
    const QString last =
        KuiDialogs::getItem(m_window, m_title, QStringLiteral("Last filter:"), wheel, wheel.size() - 1, false, &ok);
    if (!ok)
        return;
    const int from = wheel.indexOf(first);
    const int to = wheel.indexOf(last);
    if (from < 0 || to < 0)
        return;
    // From the first to the last filter inclusive, downwards when the last lies before.
    QStringList names;
    // With from = 4 and to = 2 the direction is -1 and the names are those at 4, 3 and 2. The end
    // test follows the append, so the last filter is included and equal choices give a list of
    // one.
    const int direction = to >= from ? 1 : -1;
    for (int i = from;; i += direction) {
        names << wheel.at(i);
        if (i == to)
            break;
    }
    // Held under its own type until the filter list is set, then moved into the base class pointer
    // that the rest of the launcher works with.
    auto acq = std::make_unique<KcImagerStaticFilterAcq>(imager);
    acq->setAcquisitionList(names);
    acq->setName(QStringLiteral("%1 Static Filter").arg(id.componentName()));
    m_acquisition = std::move(acq);
    launch(id, QStringLiteral("Static Filter Acquisition"));
}

// Expects m_acquisition to be fully prepared. The connections are made before the start is queued,
// so that no early cube, progress or end signal is missed.
void KuiImagerAcqLauncher::launch(const KcComponentId& id, const QString& what)
{
    KcImagerAcq* acq = m_acquisition.get();
    if (KuiDataMgr* dataMgr = m_window ? m_window->dataMgr() : nullptr)
        connect(acq, &KcSystemAcq::sigNewCube, dataMgr, qOverload<KcCubeCPtr>(&KuiDataMgr::slotNewCube));
    if (m_window)
        connect(acq, &KcSystemAcq::sigSystemInUse, m_window, &KuiCorvaneApp::slotSystemInUse);
    connect(acq, &KcSystemAcq::sigExecFinished, this, &KuiImagerAcqLauncher::slotExecFinished);

    // The id ties the row to this acquisition: slotExecFinished uses it to find and remove the
    // row.
    m_progressId = acq->getId();
    auto* row = new KuiProcProgressWidget(m_progressId);
    row->slotSetProcessingMessage(QStringLiteral("%1 %2").arg(id.componentName(), what));
    connect(acq, &KcProcessor::sigProgress, row, &KuiProcProgressWidget::slotSetProcessingProgress);
    // Abort only raises the acquisition's flag, at once, from this thread.
    connect(row, &KuiProcProgressWidget::sigAbortProcess, acq, &KcProcessor::slotAbort, Qt::DirectConnection);
    // Without an explorer nothing takes the parentless row, so it is deleted; the acquisition
    // still runs, but shows no progress and offers no Abort.
    if (KuiProgressExplorer* explorer = m_window ? m_window->progressExplorer() : nullptr)
        explorer->addProgressWidget(row);
    else
        row->deleteLater();
    // Queued, so this call returns at once and slotStart runs from the event loop of the thread
    // the acquisition lives in.
    QMetaObject::invokeMethod(acq, "slotStart", Qt::QueuedConnection);
}

// The message is taken by value, so it stays valid after the acquisition that sent it has been
// destroyed.
void KuiImagerAcqLauncher::slotExecFinished(t_ExecState state, QString message)
{
    if (KuiProgressExplorer* explorer = m_window ? m_window->progressExplorer() : nullptr) {
        if (explorer->progressWidget(m_progressId))
            explorer->removeProgressWidget(m_progressId);
    }
    m_progressId = -1;
    // The acquisition has emitted its last signal; its thread is idle and stops here.
    m_acquisition.reset();
    // The acquisition is already gone when the warning opens, so requests that arrive while it is
    // shown are not refused as busy. Listeners hear of the end only after the warning is closed,
    // and then find acquisition() null.
    if (state == KExecState::Error)
        KuiDialogs::warning(m_window, m_title, message);
    emit sigAcquisitionFinished(state, message);
}
