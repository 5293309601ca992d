// The System menu's per-system entries of the main window and the calibration commands they
// offer.

#include "KuiCorvaneApp.h"

#include "KuiDialogs.h"
#include "gui/processors/KuiFlatFieldDialog.h"
#include "gui/processors/KuiFlatFieldWizard.h"
#include "gui/processors/KuiProcFlatField.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/system/KuiManualCalibrateDialog.h"
#include "gui/system/KuiManualCalibrateSpectrograph.h"
#include "gui/system/KuiSystem.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/illumination/KcProxyIlluminationSelector.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/proxy/KcSystemClaim.h"
#include "system/imager/KcImagerAutoCalibration.h"
#include "system/imager/KcProxyImager.h"
#include "KuiDataMgr.h"
#include "util/KLog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDomDocument>
#include <QDomElement>
#include <QElapsedTimer>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

namespace {

// The component id an action or menu action carries; an empty id when it carries none.
KcComponentId calibrationActionId(const QAction* action)
{
    if (!action || !action->data().canConvert<KcComponentId>())
        return KcComponentId();
    return action->data().value<KcComponentId>();
}

bool calibrationActionHasId(const QAction* action)
{
    return action && action->data().userType() == qMetaTypeId<KcComponentId>();
}

// The acquisition menus of the imagers of a connected system (the caller owns them): each
// entry asks for the node of its acquisition in the current sequence tab.
QList<QMenu*> imagerAcquisitionMenus(const KcComponentId& systemId)
{
    QList<QMenu*> menus;
    for (const QSharedPointer<KcProxyImager>& imager : KuiSystemMgr::instance()->systemProxies<KcProxyImager>(systemId)) {
        QList<QAction*> actions;
        imager->menus(actions);
        for (QAction* action : actions) {
            if (QMenu* menu = action ? action->menu() : nullptr)
                menus.append(menu);
        }
    }
    return menus;
}

// The T proxy of the id's own system named by the id: another connected system may use the
// same component name. Null when none.
template <class T>
QSharedPointer<T> calibrationProxyOf(const KcComponentId& id)
{
    for (const QSharedPointer<T>& proxy : KuiSystemMgr::instance()->systemProxies<T>(id)) {
        if (proxy->componentId() == id)
            return proxy;
    }
    return {};
}

// The T proxy named by the id of the action that sent a command; null when the sender is no
// such action or the proxy is gone.
template <class T>
QSharedPointer<T> calibrationSenderProxy(QObject* sender)
{
    const auto* action = qobject_cast<QAction*>(sender);
    return action ? calibrationProxyOf<T>(calibrationActionId(action)) : QSharedPointer<T>();
}

// A System-menu entry of one component: titled with its name, carrying its id.
QMenu* calibrationMenuOf(const KcComponentId& id)
{
    auto* menu = new QMenu(id.componentName());
    menu->menuAction()->setData(QVariant::fromValue(id));
    return menu;
}

// An entry of a component's calibration or flat-field menu; the calibrations all have the
// system's icon.
QAction* calibrationEntry(QMenu* menu, const QString& text, const KcComponentId& id,
                          const QString& icon = QStringLiteral(":/opSystem_Ico"))
{
    QAction* action = menu->addAction(QIcon(icon), text);
    action->setData(QVariant::fromValue(id));
    return action;
}

// The filters that belong to an imager of the system: offered in that imager's menu only.
QList<KcComponentId> calibrationImagerFilters(const KcComponentId& id)
{
    QList<KcComponentId> filters;
    for (const QSharedPointer<KcProxyImager>& imager : KuiSystemMgr::instance()->systemProxies<KcProxyImager>(id)) {
        if (imager->filter())
            filters << imager->filter()->componentId();
    }
    return filters;
}

// The "Auto Calibration" form: the grating choice and whether the calibration cube is kept.
struct CalibrationAutoDialog
{
    explicit CalibrationAutoDialog(QWidget* parent) : dialog(parent)
    {
        dialog.setObjectName(QStringLiteral("AutoCalibrationDialog"));
        dialog.setWindowTitle(QStringLiteral("Auto Calibration"));
        auto* layout = new QVBoxLayout(&dialog);
        auto* frame = new QFrame;
        auto* row = new QHBoxLayout(frame);
        auto* label = new QLabel(QStringLiteral("Select Grating:"));
        label->setObjectName(QStringLiteral("lblGrating"));
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        // The whole text in the bold font at hand, and no more: the list takes the rest.
        label->setSizePolicy(QSizePolicy::Fixed, label->sizePolicy().verticalPolicy());
        gratings = new QComboBox;
        gratings->setObjectName(QStringLiteral("cbGratingList"));
        row->addWidget(label);
        row->addWidget(gratings);
        keep = new QCheckBox(QStringLiteral("Keep Calibration Cube"));
        keep->setObjectName(QStringLiteral("cbKeepData"));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        buttons->setObjectName(QStringLiteral("buttonBox"));
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(frame);
        layout->addWidget(keep);
        layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
        layout->addWidget(buttons);
    }

    QDialog dialog;
    QComboBox* gratings = nullptr;
    QCheckBox* keep = nullptr;
};

// Longest wait for a busy camera before an automatic calibration, and the pause between queries.
constexpr int kCalibrationIdleTimeoutMs = 10000;
constexpr int kCalibrationIdlePollMs = 20;
// Longest wait for a finished calibration's thread before its object is deleted.
constexpr unsigned long kCalibrationDeleteWaitMs = 2000;

// Whether a failed automatic calibration stopped because the images showed none of the
// lamp's lines where the grating puts them: what the fit says when the imager saw another
// light than a line lamp (a broadband lamp), or the lamp was off.
bool calibrationFoundNoLines(const QString& cause)
{
    return cause.startsWith(QLatin1String("findGoodCalib : fewer than two image angles left"));
}

// The illumination modes of the system that light a line lamp: in its description, the Fake
// modes of an illumination selector marked "SimulatedSource" "LineLamp". A real lamp is not
// described as such, so a real system names none.
QStringList calibrationLineLampModes(const KcComponentId& id)
{
    QStringList modes;
    const QSharedPointer<KuiSystem> system = KuiSystemMgr::instance()->system(id);
    if (!system)
        return modes;
    const QDomElement root = system->description().document().documentElement();
    for (QDomElement top = root.firstChildElement(); !top.isNull(); top = top.nextSiblingElement()) {
        if (top.attribute(QStringLiteral("Id")) != id.systemName())
            continue;
        const QDomNodeList lists = top.elementsByTagName(QStringLiteral("IlluminationList"));
        for (int i = 0; i < lists.size(); ++i) {
            for (QDomElement mode = lists.at(i).firstChildElement(QStringLiteral("Component")); !mode.isNull();
                 mode = mode.nextSiblingElement(QStringLiteral("Component"))) {
                if (mode.attribute(QStringLiteral("Kind")) == QLatin1String("Fake")
                    && mode.firstChildElement(QStringLiteral("SimulatedSource")).text().trimmed()
                           == QLatin1String("LineLamp"))
                    modes << mode.attribute(QStringLiteral("Id"));
            }
        }
    }
    return modes;
}

// The cause shown for a failed automatic calibration: the failure as the run logged it, and,
// when the images held no lamp lines, what was missing in the user's words and the line lamp
// of the system's illumination to select (unless it is selected already).
QString calibrationFailureCause(const KcComponentId& id, const QString& logged)
{
    if (!calibrationFoundNoLines(logged))
        return logged;
    QString cause = QStringLiteral("No lamp lines were found in the calibration images (%1).").arg(logged);
    const QStringList lamps = calibrationLineLampModes(id);
    bool lampSelected = false;
    for (const QSharedPointer<KcProxyIlluminationSelector>& selector :
         KuiSystemMgr::instance()->systemProxies<KcProxyIlluminationSelector>(id)) {
        QVariant mode;
        if (selector->getValue(QStringLiteral("Mode"), mode) == 0 && lamps.contains(mode.toString()))
            lampSelected = true;
    }
    if (lamps.isEmpty()) {
        cause += QStringLiteral("\nThe automatic calibration needs the light of a line lamp on the imager.");
    } else if (!lampSelected) {
        cause += QStringLiteral("\nThe automatic calibration needs the light of a line lamp: select the "
                                "illumination \"%1\" and calibrate again.")
                     .arg(lamps.first());
    }
    return cause;
}

void setCalibrationActionFont(QAction* action, bool bold)
{
    QFont font = action->font();
    font.setBold(bold);
    font.setItalic(!bold);
    action->setFont(font);
}

} // namespace

QList<QMenu*> KuiCorvaneApp::spectrographCalibrationMenus(const KcComponentId& id)
{
    QList<QMenu*> menus;
    for (const KcComponentId& spectrograph : KuiSystemMgr::instance()->getProxies<KcProxySpectrograph>(id)) {
        QMenu* menu = calibrationMenuOf(spectrograph);
        connect(calibrationEntry(menu, QStringLiteral("Calibrate..."), spectrograph), &QAction::triggered, this,
                &KuiCorvaneApp::slotCalibrateSpectrographManual);
        menus.append(menu);
    }
    return menus;
}

QList<QMenu*> KuiCorvaneApp::filterCalibrationMenus(const KcComponentId& id)
{
    QList<QMenu*> menus;
    const QList<KcComponentId> imagerFilters = calibrationImagerFilters(id);
    for (const KcComponentId& filter : KuiSystemMgr::instance()->getProxies<IKcProxyFilter>(id)) {
        if (imagerFilters.contains(filter))
            continue;
        QMenu* menu = calibrationMenuOf(filter);
        connect(calibrationEntry(menu, QStringLiteral("Calibrate Manually..."), filter), &QAction::triggered, this,
                &KuiCorvaneApp::slotCalibrateFilterManual);
        connect(calibrationEntry(menu, QStringLiteral("Reset Calibration..."), filter), &QAction::triggered, this,
                &KuiCorvaneApp::slotCalibrateFilterFactory);
        menus.append(menu);
    }
    return menus;
}

QList<QMenu*> KuiCorvaneApp::imagerCalibrationMenus(const KcComponentId& id)
{
    QList<QMenu*> menus;
    for (const QSharedPointer<KcProxyImager>& imager : KuiSystemMgr::instance()->systemProxies<KcProxyImager>(id)) {
        const KcComponentId imagerId = imager->componentId();
        QMenu* menu = calibrationMenuOf(imagerId);
        connect(calibrationEntry(menu, QStringLiteral("Calibrate Automatically..."), imagerId), &QAction::triggered,
                this, &KuiCorvaneApp::slotCalibrateImagerAuto);
        if (imager->filter()) {
            const KcComponentId filterId = imager->filter()->componentId();
            connect(calibrationEntry(menu, QStringLiteral("Calibrate Manually..."), filterId), &QAction::triggered,
                    this, &KuiCorvaneApp::slotCalibrateFilterManual);
            connect(calibrationEntry(menu, QStringLiteral("Reset Calibration..."), filterId), &QAction::triggered,
                    this, &KuiCorvaneApp::slotCalibrateFilterFactory);
        }
        menus.append(menu);
    }
    return menus;
}

QList<QMenu*> KuiCorvaneApp::flatFieldMenus(const KcComponentId& id)
{
    QList<QMenu*> menus;
    for (const QSharedPointer<KcProxyCamera>& camera : KuiSystemMgr::instance()->systemProxies<KcProxyCamera>(id)) {
        bool supported = false;
        if (camera->isFlatFieldSupported(supported) != 0 || !supported)
            continue;
        const KcComponentId cameraId = camera->componentId();
        QMenu* menu = calibrationMenuOf(cameraId);
        connect(calibrationEntry(menu, QStringLiteral("Create Flat-field..."), cameraId,
                                 QStringLiteral(":/opFlatField_Ico")),
                &QAction::triggered, this, &KuiCorvaneApp::slotCreateFlatFieldSystem);
        connect(calibrationEntry(menu, QStringLiteral("Import Flat-field..."), cameraId,
                                 QStringLiteral(":/filesImport_Ico")),
                &QAction::triggered, this, &KuiCorvaneApp::slotLoadFlatFieldSystem);
        connect(calibrationEntry(menu, QStringLiteral("Export Flat-field..."), cameraId, QStringLiteral(":/export_Ico")),
                &QAction::triggered, this, &KuiCorvaneApp::slotSaveFlatFieldSystem);
        menus.append(menu);
    }
    return menus;
}

void KuiCorvaneApp::addSystemMenus(const KcComponentId& id)
{
    if (!m_systemMenu)
        return;
    const int before = m_systemMenu->actions().size();
    // Entries are put in before the first one of this system, so the system's own stays first.
    auto place = [this, before](QAction* action) {
        const QList<QAction*> actions = m_systemMenu->actions();
        if (actions.size() == before)
            m_systemMenu->addAction(action);
        else
            m_systemMenu->insertAction(actions.at(before), action);
    };
    // The calibration builders of the other component kinds join this list as they come.
    QList<QMenu*> menus = filterCalibrationMenus(id) + spectrographCalibrationMenus(id) + flatFieldMenus(id)
                          + imagerAcquisitionMenus(id);
    // An imager's calibration entries join its acquisition menu when it has one.
    for (QMenu* calibration : imagerCalibrationMenus(id)) {
        const KcComponentId imagerId = calibrationActionId(calibration->menuAction());
        QMenu* joined = nullptr;
        for (QMenu* menu : menus) {
            if (calibrationActionHasId(menu->menuAction()) && calibrationActionId(menu->menuAction()) == imagerId)
                joined = menu;
        }
        if (!joined) {
            menus.append(calibration);
            continue;
        }
        joined->addSeparator();
        for (QAction* entry : calibration->actions()) {
            calibration->removeAction(entry);
            entry->setParent(joined);
            joined->addAction(entry);
        }
        delete calibration;
    }
    bool ownListed = false;
    for (QMenu* menu : menus) {
        QAction* action = menu->menuAction();
        // The System menu owns the entries it shows.
        menu->setParent(m_systemMenu, menu->windowFlags());
        if (calibrationActionId(action) == id) {
            ownListed = true;
            setCalibrationActionFont(action, true);
            place(action);
        } else {
            setCalibrationActionFont(action, false);
            menu->setTitle(QStringLiteral("    ") + menu->title());
            m_systemMenu->addAction(action);
        }
    }
    if (menus.isEmpty() || ownListed)
        return;
    const KcComponentId first = calibrationActionId(menus.first()->menuAction());
    auto* header = new QAction(first.systemName(), m_systemMenu);
    header->setData(QVariant::fromValue(first));
    setCalibrationActionFont(header, true);
    place(header);
}

void KuiCorvaneApp::removeSystemMenus(const KcComponentId& id)
{
    if (!m_systemMenu)
        return;
    for (QAction* action : m_systemMenu->actions()) {
        if (!calibrationActionHasId(action) || !calibrationActionId(action).isSameSystem(id))
            continue;
        m_systemMenu->removeAction(action);
        if (QMenu* menu = action->menu())
            delete menu;
        else
            delete action;
    }
}

void KuiCorvaneApp::slotCalibrateSpectrographManual()
{
    const QSharedPointer<KcProxySpectrograph> spectrograph = calibrationSenderProxy<KcProxySpectrograph>(sender());
    // The dialog moves the grating: the system is taken while it is open.
    QSharedPointer<KcSystemLease> lease;
    if (!claimForCommand(spectrograph.data(), QStringLiteral("The spectrograph calibration"), &lease))
        return;
    KuiManualCalibrateSpectrograph dialog(spectrograph, this);
    // Without a spectrograph the dialog has said so already.
    if (dialog.init() == 0)
        KuiDialogs::exec(&dialog);
}

void KuiCorvaneApp::slotCalibrateFilterManual()
{
    const QSharedPointer<IKcProxyFilter> filter = calibrationSenderProxy<IKcProxyFilter>(sender());
    if (!filter)
        return;
    // The dialog moves the filter: the system is taken while it is open.
    QSharedPointer<KcSystemLease> lease;
    if (!claimForCommand(filter.dynamicCast<KcProxy>().data(), QStringLiteral("The manual calibration"), &lease))
        return;
    KuiManualCalibrateDialog dialog(filter, this);
    QString current;
    filter->getCurrentFilter(current);
    if (!filter->isTunable(current)) {
        // The name comes from the description file: escaped inside the rich text.
        KuiDialogs::warning(this, QStringLiteral("System Warning"),
                            QStringLiteral("<h3>Filter \"%1\" doesn't require a calibration.</h3>")
                                    .arg(current.toHtmlEscaped())
                                + QStringLiteral("<p>Select a filter requiring a calibration in the filter list</p>"));
        return;
    }
    dialog.init(current);
    KuiDialogs::exec(&dialog);
}

void KuiCorvaneApp::slotCalibrateFilterFactory()
{
    const QSharedPointer<IKcProxyFilter> filter = calibrationSenderProxy<IKcProxyFilter>(sender());
    if (!filter)
        return;
    // A run would take its planes under a calibration changed midway.
    QSharedPointer<KcSystemLease> lease;
    if (!claimForCommand(filter.dynamicCast<KcProxy>().data(), QStringLiteral("The calibration reset"), &lease))
        return;
    const QStringList gratings = tunableFilterList(filter);
    if (gratings.isEmpty())
        return;
    QStringList summaries;
    for (const QString& grating : gratings)
        summaries << filterCalibrationSummary(filter, grating);
    bool ok = false;
    const QString chosen = KuiDialogs::getItem(this, QStringLiteral("Calibration"),
                                               QStringLiteral("Restore manufacturer calibration for grating"),
                                               summaries, 0, false, &ok);
    const int index = summaries.indexOf(chosen);
    if (!ok || index < 0)
        return;
    // The proxy logs its own failures. A factory calibration that could not be restored is
    // neither applied nor written; a calibration that could not be written is said so.
    if (filter->factoryCalibrate(gratings.at(index)) != 0) {
        KuiDialogs::critical(this, QStringLiteral("Calibration"),
                             QStringLiteral("The manufacturer calibration cannot be restored."));
        return;
    }
    if (filter->applyCalibration(gratings.at(index)) == -8)
        KuiManualCalibrateDialog::reportUnsavedCalibration(QStringLiteral("Calibration"));
}

void KuiCorvaneApp::slotCalibrateImagerAuto()
{
    const QSharedPointer<KcProxyImager> imager = calibrationSenderProxy<KcProxyImager>(sender());
    if (imager)
        calibrateImagerAuto(imager);
}

bool KuiCorvaneApp::waitForIdleCamera(const QSharedPointer<KcProxyCamera>& camera)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool busy = false;
        if (!camera || camera->isBusy(busy) != 0)
            return false;
        if (!busy)
            return true;
        if (timer.elapsed() >= kCalibrationIdleTimeoutMs) {
            KLOG_FAILURE(QStringLiteral("The camera stayed busy: the automatic calibration does not start"));
            return false;
        }
        // No user input while waiting: a command (Disconnect among them) cannot start meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(kCalibrationIdlePollMs);
    }
}

void KuiCorvaneApp::calibrateImagerAuto(QSharedPointer<KcProxyImager> imager)
{
    const QSharedPointer<IKcProxyFilter> filter = imager ? imager->filter() : QSharedPointer<IKcProxyFilter>();
    const QSharedPointer<KcProxyCamera> camera = imager ? imager->camera() : QSharedPointer<KcProxyCamera>();
    if (!filter || !camera)
        return;
    // Taken from the questions to the calibration's end: no run may move the filter or the
    // camera meanwhile, and the calibration's end gives back nothing that another run holds.
    QSharedPointer<KcSystemLease> lease;
    if (!claimForCommand(imager.data(), QStringLiteral("The automatic calibration"), &lease))
        return;
    const QStringList gratings = tunableFilterList(filter);
    CalibrationAutoDialog form(this);
    for (const QString& grating : gratings)
        form.gratings->addItem(filterCalibrationSummary(filter, grating));
    QString current;
    if (filter->getCurrentFilter(current) == 0 && gratings.contains(current))
        form.gratings->setCurrentIndex(gratings.indexOf(current));
    if (KuiDialogs::exec(&form.dialog) != QDialog::Accepted)
        return;
    const int chosen = form.gratings->currentIndex();
    if (chosen < 0 || chosen >= gratings.size())
        return;
    const QString grating = gratings.at(chosen);
    const bool keepCube = form.keep->isChecked();
    if (KuiDialogs::information(this, QStringLiteral("Calibration"),
                                QStringLiteral("Please prepare the calibration setup an press ok when done"),
                                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok)
        != QMessageBox::Ok)
        return;

    const KcComponentId id = imager->componentId();
    slotSystemInUse(id, true);
    if (!waitForIdleCamera(camera)) {
        lease.reset();
        slotSystemInUse(id, false);
        return;
    }
    double exposure = 0.1;
    camera->getExposureTime(exposure);
    QList<double> wavelengths;
    if (filter->calibrationAcquisitionList(grating, wavelengths) != 0 || wavelengths.isEmpty()) {
        lease.reset();
        slotSystemInUse(id, false);
        return;
    }
    QList<QPointF> plan;
    for (double wavelength : wavelengths)
        plan << QPointF(wavelength, exposure);

    auto* calibration = new KcImagerAutoCalibration(imager, grating, plan);
    // Owned by this window until it reports: a shutdown stops it before the systems go.
    calibration->setParent(this);
    calibration->setPrompter([this](const QString& title, const QString& text, bool question) {
        if (!question) {
            KuiDialogs::warning(this, title, text);
            return false;
        }
        return KuiDialogs::warning(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes;
    });
    connect(calibration, &KcImagerAutoCalibration::sigDone, this, &KuiCorvaneApp::slotCalibrationDone);
    // The calibration holds the system until its run ends; Disconnect and quitting stop it.
    if (lease) {
        lease->setAbort([calibration = QPointer<KcImagerAutoCalibration>(calibration)] {
            if (calibration)
                calibration->slotAbort();
        });
    }
    calibration->setLease(std::move(lease));
    if (keepCube && m_dataMgr) {
        connect(calibration, &KcImagerAutoCalibration::sigNewCube, m_dataMgr,
                qOverload<KcCubeCPtr>(&KuiDataMgr::slotNewCube));
    }
    if (m_progressExplorer) {
        auto* row = new KuiProcProgressWidget(calibration->getId());
        connect(calibration, &KcProcessor::sigProgress, row, &KuiProcProgressWidget::slotSetProcessingProgress);
        connect(calibration, &KcProcessor::sigDescription, row, &KuiProcProgressWidget::slotSetProcessingMessage);
        connect(row, &KuiProcProgressWidget::sigAbortProcess, calibration, &KcProcessor::slotAbort,
                Qt::DirectConnection);
        m_progressExplorer->addProgressWidget(row);
    }
    slotSystemInUse(id, true);
    // A thread the system refuses ends the calibration at once, reported as its failure.
    calibration->startRun();
}

void KuiCorvaneApp::slotCalibrationDone(const KcComponentId& id, KError result)
{
    slotSystemInUse(id, false);
    QString cause;
    if (auto* calibration = qobject_cast<KcImagerAutoCalibration*>(sender())) {
        cause = calibrationFailureCause(id, calibration->failureCause());
        if (m_progressExplorer)
            m_progressExplorer->removeProgressWidget(calibration->getId());
        calibration->setParent(nullptr);
        // Its run has reported and is about to return: a short wait, else it goes once finished.
        if (calibration->wait(kCalibrationDeleteWaitMs)) {
            calibration->deleteLater();
        } else {
            connect(calibration, &QThread::finished, calibration, &QObject::deleteLater);
            if (calibration->isFinished())
                calibration->deleteLater();
        }
    }
    // Told to end, the program asks nothing: the calibration's end is in the log.
    if (m_closingWithoutQuestions) {
        KLog::instance()->log(1, QStringLiteral("Automatic calibration ended with %1 while Corvane closes.").arg(result));
        return;
    }
    if (result == 0) {
        KuiDialogs::information(this, QStringLiteral("Calibration Complete"),
                                QStringLiteral("The Calibration has been done successfully."));
    } else if (result == KErr::Aborted) {
        KuiDialogs::information(this, QStringLiteral("Calibration Aborted"),
                                QStringLiteral("The Calibration has been manually aborted by the user."));
    } else {
        // A failure: the warning icon, and what failed.
        KuiDialogs::warning(this, QStringLiteral("Calibration Failure"),
                            KuiDialogs::withCause(
                                QStringLiteral("An unexpected error happend, the calibration cannot be done."), cause));
    }
}

void KuiCorvaneApp::slotLoadFlatFieldSystem()
{
    const QSharedPointer<KcProxyCamera> camera = calibrationSenderProxy<KcProxyCamera>(sender());
    if (!camera)
        return;
    // A new correction would change the frames of a run midway.
    QSharedPointer<KcSystemLease> lease;
    if (!claimForCommand(camera.data(), QStringLiteral("The flat-field import"), &lease))
        return;
    const QString path = KuiDialogs::getOpenFileName(this, QStringLiteral("Open Flat-Field"),
                                                     QCoreApplication::applicationDirPath(),
                                                     QStringLiteral("Flat-Field Files (*.bin)"));
    if (path.isEmpty())
        return;
    if (camera->importFlatField(path) != 0) {
        KuiDialogs::critical(this, QStringLiteral("Flat-Field Import"),
                             QStringLiteral("The flat-field file is missing or corrupted and cannot be loaded into "
                                            "the camera."));
    }
}

void KuiCorvaneApp::slotSaveFlatFieldSystem()
{
    const QSharedPointer<KcProxyCamera> camera = calibrationSenderProxy<KcProxyCamera>(sender());
    if (!camera)
        return;
    QString name;
    camera->currentFlatField(name);
    const QString path =
        KuiDialogs::getSaveFileName(this, QStringLiteral("Save File"), name, QStringLiteral("Flat-Field (*.bin)"));
    if (path.isEmpty())
        return;
    if (camera->exportFlatField(path) != 0) {
        KuiDialogs::critical(this, QStringLiteral("Flat-Field Export"),
                             QStringLiteral("Flat-field cannot be exported. ")
                                 + QStringLiteral("Check that the selected flat-field is valid and that the file is "
                                                  "not used in another program."));
    }
}

void KuiCorvaneApp::slotCreateFlatFieldSystem()
{
    const QSharedPointer<KcProxyCamera> camera = calibrationSenderProxy<KcProxyCamera>(sender());
    if (!camera)
        return;
    if (m_flatFieldController) {
        KuiDialogs::warning(this, QStringLiteral("Warning"), QStringLiteral("Flat Field Utility already in progress"));
        return;
    }
    // The wizard sets the camera and runs its series: the system is taken until it closes.
    QSharedPointer<KcSystemLease> lease;
    if (!claimForCommand(camera.data(), QStringLiteral("The flat-field creation"), &lease))
        return;
    auto* controller = new KuiProcFlatField(m_dataMgr, m_progressExplorer, camera);
    // The series' acquisition may outlive the controller by a moment, and its lease with it.
    if (lease) {
        lease->setAbort([controller = QPointer<KuiProcFlatField>(controller)] {
            if (controller)
                controller->abortAcquisition();
        });
    }
    controller->setLease(std::move(lease));
    // Owned by this window until the utility ends, so that a shutdown takes it down too.
    controller->setParent(this);
    m_flatFieldController = controller;
    auto* wizard = new KuiFlatFieldWizard(controller, this);
    m_flatFieldWizard = wizard;
    wizard->createPages();
    connect(wizard, &KuiFlatFieldWizard::sigExecFinished, this, &KuiCorvaneApp::slotFlatFieldDone);
    if (m_dataMgr) {
        connect(wizard, &KuiFlatFieldWizard::sigNewCube, m_dataMgr, qOverload<KcCubeCPtr>(&KuiDataMgr::slotNewCube),
                Qt::DirectConnection);
    }
    const KcComponentId id = camera->componentId();
    slotSystemInUse(id, true);
    KcCubeCPtr cube;
    const KError result = wizard->run(cube);
    // The preview dialog is not modal: the system is free meanwhile, and applying the maps
    // takes it for that moment only.
    if (m_flatFieldController)
        m_flatFieldController->setLease(nullptr);
    slotSystemInUse(id, false);
    // Otherwise the wizard has ended the utility through its own signal.
    if (result != 0 || !m_flatFieldController)
        return;
    auto* dialog = new KuiFlatFieldDialog(10.0, 10.0, 10.0, cube, controller, this);
    m_flatFieldDialog = dialog;
    connect(dialog, &KuiFlatFieldDialog::sigExecFinished, this, &KuiCorvaneApp::slotFlatFieldDone);
    // Without a window showing the cube only Cancel is offered.
    dialog->init();
    dialog->show();
}

void KuiCorvaneApp::slotFlatFieldDone(t_ExecState, QString)
{
    // Called from the wizard's or the dialog's own signal: they go once it has returned.
    endFlatFieldUtility(false);
}

void KuiCorvaneApp::endFlatFieldUtility(bool now)
{
    // The system is given back now (an acquisition still ending keeps its copy of the lease
    // until its end).
    if (m_flatFieldController)
        m_flatFieldController->setLease(nullptr);
    // The dialog, the wizard and the controller, in that order.
    QObject* parts[] = {m_flatFieldDialog.data(), m_flatFieldWizard.data(), m_flatFieldController.data()};
    m_flatFieldDialog.clear();
    m_flatFieldWizard.clear();
    m_flatFieldController.clear();
    for (QObject* part : parts) {
        if (!part)
            continue;
        if (now)
            delete part;
        else
            part->deleteLater();
    }
}
