/*
 * Builds the main window, routes its commands and decides how the program closes. init() brings up
 * the log, the data manager, the docks, the processing dispatcher, the actions, the menus and the
 * tool bars in that order, since later steps use pointers the earlier ones set. Triggered actions
 * then go to the dispatcher, the sequencer dock or slots of the window. closeEvent has two paths,
 * with questions or, after a signal, without, chosen by flags kept in the window. The layout lives
 * in two settings stores, one for the user and one for the default, and the destructor takes the
 * parts down in order of dependence.
 */
#include "KuiCorvaneApp.h"

#include "ActionDescriptor.h"
#include "KuiAboutDialog.h"
#include "KuiDataMgr.h"
#include "KuiDialogs.h"
#include "KuiFileFormats.h"
#include "KuiHealthReport.h"
#include "KuiWindowPlacement.h"
#include "data/KDataFormats.h"
#include "gui/data-viewer/KuiDataExplorer.h"
#include "gui/data-viewer/KuiScalePlotWidget.h"
#include "gui/data-viewer/KuiScaleWidget.h"
#include "gui/data-viewer/KuiViewExplorer.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/imager/KcImagerAutoCalibration.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"
#include "data/KMetaTypes.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

#include <utility>
#include <QToolBar>

#include <cstdio>

const char* const corvaneVersion = "2.9.0b";

namespace {
// Null until createInstance has returned from the constructor and again after deleteInstance, so
// callers of instance() can meet null at both ends of the program.
KuiCorvaneApp* mainWindow = nullptr;

// Together with the application names given in the constructor this decides where QSettings keeps
// the workspaces; a changed spelling would start from an empty store.
const QString organisation = QStringLiteral("Quarvo Lab.");
const QString mainWindowGroup = QStringLiteral("MainWindow");

// The available geometry leaves out task bars and similar, so a window placed by it stays
// reachable. It is read anew at each load because the screens may have changed since the position
// was saved.
QList<QRect> availableScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}
}

KuiCorvaneApp* KuiCorvaneApp::instance()
{
    return mainWindow;
}

void KuiCorvaneApp::createInstance()
{
    mainWindow = new KuiCorvaneApp;
}

// The pointer is cleared after the delete, not before, so code that runs during the destructor
// still gets the window from instance().
void KuiCorvaneApp::deleteInstance()
{
    delete mainWindow;
    mainWindow = nullptr;
}

// Only the two settings stores are made here; docks, actions and managers come with init(). That
// is why the destructor and the small getters check their pointers.
KuiCorvaneApp::KuiCorvaneApp()
    : QMainWindow(nullptr)
    , m_userStore(new QSettings(QSettings::NativeFormat, QSettings::UserScope, organisation, "Corvane V2"))
    , m_defaultStore(new QSettings(QSettings::NativeFormat, QSettings::UserScope, organisation, "Corvane V2 Default"))
{
}

KuiCorvaneApp::~KuiCorvaneApp()
{
    // Saving comes before anything is deleted, because it asks the docks for their settings. The
    // pointer is set in createDocks(), so a window that was never initialised does not write over
    // the stored workspace.
    if (m_sequencerDock) // initialised
        saveUserWorkspace();
    // The flat-field utility and the automatic calibrations stop before anything they use goes.
    endFlatFieldUtility(true);
    // findChildren returns a list of its own, so deleting the children while walking it does not
    // disturb the loop. The search stops at direct children: calibrations with another parent are
    // left to that parent.
    qDeleteAll(findChildren<KcImagerAutoCalibration*>(QString(), Qt::FindDirectChildrenOnly));
    // The data windows go first, while this window and every slot their last signals reach
    // (activation, curve and plane changes) still exist.
    if (m_dataMgr && m_dataMgr->mdiArea())
        disconnect(m_dataMgr->mdiArea(), nullptr, this, nullptr);
    // takeCentralWidget() hands the ownership to the caller, hence the delete. The disconnect
    // above has already cut the area's signals to this window, so its slots do not run for windows
    // that are going away.
    delete takeCentralWidget();
    delete m_sequencerDock;
    m_sequencerDock = nullptr;
    // The explorer rows go before their systems are released.
    qDeleteAll(m_systemDocks);
    m_systemDocks.clear();
    KuiSystemMgr::instance()->releaseAll();
    delete m_processorWorker;
    m_processorWorker = nullptr;
    delete m_dataMgr;
    m_dataMgr = nullptr;
    // The status bar is made in init() after the log was configured, so it tells whether there is
    // a log to release. This comes last, so the steps above can still write to it.
    if (m_statusBar)
        KLog::release();
}

// Call it once, after the constructor. A log that cannot be opened is reported on stderr and does
// not stop the start, so the result is 0 in that case too.
int KuiCorvaneApp::init()
{
    // The types are registered ahead of the connections below, since a queued connection can carry
    // only types that Qt's meta-type system knows.
    registerCorvaneMetaTypes();
    const int logged = KLog::instance()->configure(QString("Corvane %1").arg(corvaneVersion));
    if (logged != 0) {
        // Without this line the program would run on without a log and nobody would know.
        const QByteArray path = logFileOption().toLocal8Bit();
        std::fprintf(stderr, "Corvane: the log file \"%s\" cannot be opened; running without a log.\n",
                     path.constData());
    }

    m_dataMgr = new KuiDataMgr;
    setWindowTitle(QString("Corvane %1").arg(corvaneVersion));
    setWindowIcon(QIcon(QStringLiteral(":/logoBall_Ico")));
    setIconSize(QSize(20, 20));
    m_statusBar = new QStatusBar(this);
    setStatusBar(m_statusBar);
    setCentralWidget(m_dataMgr->setupMdiArea());

    createDocks();
    connect(this, &KuiCorvaneApp::sigMarkCurrent, m_dataExplorer, &KuiDataExplorer::slotMarkCurrent);
    m_dataExplorer->setDataMgr(m_dataMgr);
    connect(m_dataMgr, &KuiDataMgr::sigUpdateData, m_dataExplorer, &KuiDataExplorer::updateData);
    connect(m_dataMgr, &KuiDataMgr::sigMinimized, m_dataExplorer, &KuiDataExplorer::slotMinimizedChange);
    // The dispatcher takes the data manager and the progress explorer, and createActions()
    // connects to it, so it has to be made after the docks and before the actions.
    m_processorWorker = new KuiProcessorWorker(m_dataMgr, m_progressExplorer, this);
    // Files dropped on the area open as files chosen with Open; saves asked for by the
    // unsaved-data questions (closing windows, leaving the program) are the file commands'.
    connect(m_dataMgr->mdiArea(), &KuiMdiArea::sigDropFiles, m_processorWorker,
            qOverload<QStringList>(&KuiProcessorWorker::slotOpenFiles));
    m_dataMgr->setSaveHandlers([this](int id) { return m_processorWorker->saveWindow(id); },
                               [this] { m_processorWorker->waitForSaves(); });
    connect(m_dataMgr, &KuiDataMgr::sigClosesAfterSavesEnded, this, &KuiCorvaneApp::closesAfterSavesEnded);

    createActions();
    createMenus();
    createFileToolBar();
    createViewOrganizationToolBar();
    createViewToolBar();
    createZoomToolBar();
    createProcessingToolBar();
    connectViewCommands();

    // This has to stay last: restoreState() places only docks and tool bars that already exist,
    // and initWorkspace() first stores the layout just built as the default.
    initWorkspace();
    return 0;
}

// A plain dock whose title is also its object name (the saved window state finds it by it),
// hidden at start.
QDockWidget* KuiCorvaneApp::addHiddenDock(const QString& title, QWidget* content, Qt::DockWidgetArea area)
{
    auto* dock = new QDockWidget(title, this);
    dock->setObjectName(title);
    // The dock becomes the parent of the content, so the explorers that createDocks() makes
    // without a parent are owned from here on.
    dock->setWidget(content);
    addDockWidget(area, dock);
    dock->hide();
    return dock;
}

void KuiCorvaneApp::createDocks()
{
    m_scalePlotWidget = new KuiScalePlotWidget(this);
    m_scaleHistogramDock = addHiddenDock(QStringLiteral(" Scale Histogram"), m_scalePlotWidget,
                                         Qt::BottomDockWidgetArea);

    m_sequencerDock = new KuiSequencerDock(this);
    addDockWidget(Qt::BottomDockWidgetArea, m_sequencerDock);
    // slotSystemInUse is fed from two signals. The sequencer's passes its own arguments; the
    // registry's is taken with the id alone, so the lambda below adds false.
    connect(m_sequencerDock, &KuiSequencerDock::sigSystemInUse, this, &KuiCorvaneApp::slotSystemInUse);
    // Every run takes and gives back its system through the registry, node or not.
    connect(KuiSystemMgr::instance(), &KuiSystemMgr::sigSystemInUseChanged, this,
            [this](const KcComponentId& id) { slotSystemInUse(id, false); });

    m_dataExplorer = new KuiDataExplorer;
    m_dataExplorerDock = addHiddenDock(QStringLiteral(" Data Explorer"), m_dataExplorer, Qt::BottomDockWidgetArea);
    m_viewExplorer = new KuiViewExplorer;
    m_viewInfoDock = addHiddenDock(QStringLiteral(" View Info"), m_viewExplorer, Qt::RightDockWidgetArea);

    m_progressExplorer = new KuiProgressExplorer(this);
    addDockWidget(Qt::LeftDockWidgetArea, m_progressExplorer);
    // The dock is added to an area first and floated afterwards, so it has a place in the main
    // window to return to.
    m_progressExplorer->setFloating(true);
    m_progressExplorer->hide();
}

// Returns what the import returns, or -1 before the docks exist. The search path is set first,
// whether or not the import succeeds: opening /data/run1/a.seq makes /data/run1 the folder where
// the next Open Sequence dialog starts.
int KuiCorvaneApp::openSequence(const QString& path)
{
    setSearchPathOption(QFileInfo(path).absolutePath());
    return m_sequencerDock != nullptr ? m_sequencerDock->importSequence(path) : -1;
}

void KuiCorvaneApp::slotOpenSequence()
{
    const QString path = KuiDialogs::getOpenFileName(this, QStringLiteral("Open Sequence"), searchPathOption(),
                                                     fileTypeFilters().value(KDataFormat::Sequence));
    // A cancelled dialog gives an empty path; returning here also keeps the search path as it was.
    if (!path.isEmpty())
        openSequence(path);
}

// Commands whose work comes with the data windows, the file and processing commands and the
// sequence editor exist with their texts and shortcuts but stay disabled until then.
QAction* KuiCorvaneApp::makeDisabledAction(const ActionDescriptor& descriptor)
{
    QAction* action = makeAction(descriptor, this);
    action->setEnabled(false);
    return action;
}

// Makes the actions that the menus and tool bars share. It has to run after the dispatcher exists,
// since many of the connections name it as receiver, and before createMenus(), which adds the
// pointers set here.
void KuiCorvaneApp::createActions()
{
    using namespace KuiActions;
    m_openFileAct = makeAction(openFile(), this);
    connect(m_openFileAct, &QAction::triggered, m_processorWorker, qOverload<>(&KuiProcessorWorker::slotOpenFiles));
    m_saveAct = makeAction(save(), this);
    connect(m_saveAct, &QAction::triggered, m_processorWorker, qOverload<>(&KuiProcessorWorker::slotSave));
    m_saveAsAct = makeAction(saveAs(), this);
    connect(m_saveAsAct, &QAction::triggered, m_processorWorker, qOverload<>(&KuiProcessorWorker::slotSaveAs));
    m_newGraphAct = makeAction(newGraph(), this);
    connect(m_newGraphAct, &QAction::triggered, this, &KuiCorvaneApp::slotNewGraph);
    m_closeFileAct = makeAction(closeFile(), this);
    // The key works only while a widget holding this action has the focus. With the default
    // context it would act for the whole window.
    m_closeFileAct->setShortcutContext(Qt::WidgetShortcut);
    connect(m_closeFileAct, &QAction::triggered, m_processorWorker, &KuiProcessorWorker::slotCloseFile);
    m_closeAllFilesAct = makeAction(closeAllFiles(), this);
    connect(m_closeAllFilesAct, &QAction::triggered, m_processorWorker, &KuiProcessorWorker::slotCloseAllFiles);
    m_exitAct = makeAction(exit(), this);
    // Leaving goes through closing the windows rather than quitting at once, so closeEvent() gets
    // to ask about unsaved data.
    connect(m_exitAct, &QAction::triggered, qApp, &QApplication::closeAllWindows);
    // The qualification is needed: inside the class, the member openSequence(path) hides the
    // descriptor function of the same name in spite of the using directive.
    m_openSequenceAct = makeAction(KuiActions::openSequence(), this);
    connect(m_openSequenceAct, &QAction::triggered, this, &KuiCorvaneApp::slotOpenSequence);
    m_saveSequenceAct = makeAction(saveSequence(), this);
    connect(m_saveSequenceAct, &QAction::triggered, this, [this]() {
        if (m_sequencerDock)
            m_sequencerDock->saveSequence();
    });
    m_systemConnectAct = makeAction(systemConnect(), this);
    connect(m_systemConnectAct, &QAction::triggered, this, &KuiCorvaneApp::slotSystemConnect);
    m_systemDisconnectAct = makeAction(systemDisconnect(), this);
    connect(m_systemDisconnectAct, &QAction::triggered, this, &KuiCorvaneApp::slotSystemDisconnect);
    m_systemDisconnectAct->setEnabled(!KuiSystemMgr::instance()->systemIds().isEmpty());

    m_arrangementAct = makeDisabledAction(arrangement());
    m_tileGridAct = makeDisabledAction(tileGrid());
    m_tileVerticalAct = makeDisabledAction(tileVertical());
    m_tileHorizontalAct = makeDisabledAction(tileHorizontal());
    m_cascadeAct = makeDisabledAction(cascade());

    // The zoom commands act on the current image window (every one with Shift): none is
    // open at start.
    const auto allShortcut = [this](QAction* action) {
        // A zoom action with the shortcut Ctrl+1, for instance, would get Shift+Ctrl+1 for its
        // "All" variant. The result is a separate QShortcut, so it can start other code than the
        // action does; it also does not follow the action's enabled state, and the two have to be
        // switched together.
        auto* shortcut = new QShortcut(QKeySequence("Shift+" + action->shortcut().toString()), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setEnabled(false);
        return shortcut;
    };
    m_zoomInAct = makeDisabledAction(zoomIn());
    m_zoomInAllShortcut = allShortcut(m_zoomInAct);
    m_zoomOutAct = makeDisabledAction(zoomOut());
    m_zoomOutAllShortcut = allShortcut(m_zoomOutAct);
    m_zoomNormalAct = makeDisabledAction(zoomNormal());
    m_zoomNormalAllShortcut = allShortcut(m_zoomNormalAct);
    m_zoomFitAct = makeDisabledAction(zoomFit());
    m_zoomFitAllShortcut = allShortcut(m_zoomFitAct);
    m_zoomUserAct = makeDisabledAction(zoomUser());

    // Colour map, central axis and grid are settings that every new image window takes over.
    m_grayAct = makeAction(gray(), this);
    m_grayAct->setCheckable(true);
    // One entry is checked from the start, so the exclusive group has a choice before the user
    // makes one and isGrayColorMap() answers true.
    m_grayAct->setChecked(true);
    m_jetAct = makeAction(jet(), this);
    m_jetAct->setCheckable(true);
    m_colorMapGroup = new QActionGroup(this);
    m_colorMapGroup->setExclusive(true);
    m_colorMapGroup->addAction(m_grayAct);
    m_colorMapGroup->addAction(m_jetAct);
    m_centralAxisAct = makeAction(centralAxis(), this);
    m_centralAxisAct->setCheckable(true);
    m_gridAct = makeAction(grid(), this);
    m_gridAct->setCheckable(true);
    m_viewInfoSettingsAct = makeDisabledAction(viewInfoSettings());

    m_dataProcessingsAct = makeAction(dataProcessings(), this);
    // The order counts, because three entries are fetched by position below: binaryOperators() is
    // number 2, changeUnits() number 7 and editMeta() number 8, counted from 0. A new entry
    // belongs behind those, or the numbers have to change with it.
    const ActionDescriptor processing[] = {meanImage(),    unaryOperators(), binaryOperators(), normalization(),
                                           rectification(), registrationAuto(), registrationFromCube(),
                                           changeUnits(),  editMeta(),       duplicate(),       extractImage(),
                                           cropBinning(),  rotate90(),       rotate180(),       rotate270(),
                                           flipH(),        flipV(),          fitCurve(),        gaussianFilter(),
                                           pseudoNormFilter()};
    for (const ActionDescriptor& descriptor : processing)
        m_processingActs << makeDisabledAction(descriptor);
    // These three have no descriptor. They are appended behind the twenty entries above, at
    // positions 20 to 22, so the fixed positions used below are not affected.
    for (const char* text : {"Median Image", "Minimum Image", "Maximum Image"}) {
        auto* action = new QAction(QString::fromLatin1(text), this);
        action->setEnabled(false);
        m_processingActs << action;
    }
    m_changeUnitsAct = m_processingActs.at(7);
    m_editMetaAct = m_processingActs.at(8);
    // Change Units and Binary Operators are connected by hand and are not in the table below.
    // Binary Operators is enabled at once, whereas Change Units stays disabled at this point.
    connect(m_changeUnitsAct, &QAction::triggered, m_processorWorker, &KuiProcessorWorker::slotChangeUnits);
    QAction* binaryOperatorsAct = m_processingActs.at(2);
    binaryOperatorsAct->setEnabled(true);
    connect(binaryOperatorsAct, &QAction::triggered, m_processorWorker, &KuiProcessorWorker::slotBinaryOperators);
    m_builtProcessingActs << m_changeUnitsAct << binaryOperatorsAct;

    // Commands that are built: their actions start the dispatcher's slots.
    const std::pair<QString, void (KuiProcessorWorker::*)()> commands[] = {
        {unaryOperators().text, &KuiProcessorWorker::slotUnaryOperators},
        {duplicate().text, &KuiProcessorWorker::slotDuplicate},
        {editMeta().text, &KuiProcessorWorker::slotEditMeta},
        {cropBinning().text, &KuiProcessorWorker::slotCubeImgCrop},
        {rotate90().text, &KuiProcessorWorker::slotCubeRotate90},
        {rotate180().text, &KuiProcessorWorker::slotCubeRotate180},
        {rotate270().text, &KuiProcessorWorker::slotCubeRotate270},
        {flipH().text, &KuiProcessorWorker::slotCubeFlipH},
        {flipV().text, &KuiProcessorWorker::slotCubeFlipV},
        {QStringLiteral("Minimum Image"), &KuiProcessorWorker::slotCubeMinimumImage},
        {QStringLiteral("Maximum Image"), &KuiProcessorWorker::slotCubeMaximumImage},
        {QStringLiteral("Median Image"), &KuiProcessorWorker::slotCubeMedianImage},
        {meanImage().text, &KuiProcessorWorker::slotCubeMeanImage},
        {extractImage().text, &KuiProcessorWorker::slotCubeExtractImage},
        {gaussianFilter().text, &KuiProcessorWorker::slotGaussianFilter},
        {pseudoNormFilter().text, &KuiProcessorWorker::slotPseudoNormFilter},
        {normalization().text, &KuiProcessorWorker::slotCubeNormalization},
        {fitCurve().text, &KuiProcessorWorker::slotFitCurve},
        {rectification().text, &KuiProcessorWorker::slotCubeRectification},
        {registrationAuto().text, &KuiProcessorWorker::slotCubeRegistrationAuto},
        {registrationFromCube().text, &KuiProcessorWorker::slotCubeRegistration},
    };
    // Action and command are matched by their exact text, which makes the text a key: a wording
    // changed in one place only would leave the action disabled and unconnected. The 21 table
    // entries and the two actions connected above account for the 23 actions in the list.
    for (QAction* action : qAsConst(m_processingActs)) {
        for (const auto& command : commands) {
            if (action->text() == command.first) {
                action->setEnabled(true);
                connect(action, &QAction::triggered, m_processorWorker, command.second);
                m_builtProcessingActs << action;
            }
        }
    }

    m_restoreDefaultWorkspaceAct = makeAction(restoreDefaultWorkspace(), this);
    // Restoring the default brings back the docks and tool bars; the window keeps its size and
    // position, which the default store does not hold.
    connect(m_restoreDefaultWorkspaceAct, &QAction::triggered, this, &KuiCorvaneApp::loadDefaultWorkspace);
    m_aboutAct = makeAction(about(), this);
    connect(m_aboutAct, &QAction::triggered, this, &KuiCorvaneApp::slotAbout);
    m_healthReportAct = makeAction(healthReport(), this);
    connect(m_healthReportAct, &QAction::triggered, this, &KuiCorvaneApp::slotGenerateLogFile);
}

// The comparison covers the whole text, including case and marks such as "@". Without a match the
// result is null.
QAction* KuiCorvaneApp::processingAction(const QString& text) const
{
    for (QAction* action : m_processingActs) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The menus are kept in members because the tool bars created afterwards hang some of them on
// buttons as well: the window, colour map and processing menus. createMenus() therefore has to run
// before those functions.
void KuiCorvaneApp::createMenus()
{
    // A text listed here has to equal that of an action in m_processingActs letter for letter,
    // since the pointer found goes straight into the menu.
    const auto fill = [&](QMenu* menu, const QStringList& texts) {
        for (const QString& text : texts)
            menu->addAction(processingAction(text));
    };
    const bool hiddenFeatures = isHiddenFeaturesRunLevel();

    m_fileMenu = new QMenu(QStringLiteral("&File"), this);
    m_fileMenu->addActions({m_openFileAct, m_saveAct, m_saveAsAct, m_closeFileAct, m_closeAllFilesAct});
    m_fileMenu->addSeparator();
    m_fileMenu->addActions({m_openSequenceAct, m_saveSequenceAct});
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_newGraphAct);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_exitAct);

    m_systemMenu = new QMenu(QStringLiteral("S&ystem"), this);
    m_systemMenu->addActions({m_systemConnectAct, m_systemDisconnectAct});
    m_systemMenu->addSeparator();

    m_zoomMenu = new QMenu(QStringLiteral("&Zoom"), this);
    m_zoomMenu->addActions({m_zoomInAct, m_zoomOutAct, m_zoomNormalAct, m_zoomFitAct, m_zoomUserAct});
    m_colorMapMenu = new QMenu(QStringLiteral("&Colormap"), this);
    m_colorMapMenu->addActions({m_grayAct, m_jetAct});
    m_viewMenu = new QMenu(QStringLiteral("&View"), this);
    m_viewMenu->addMenu(m_zoomMenu);
    m_viewMenu->addMenu(m_colorMapMenu);
    m_viewMenu->addActions({m_centralAxisAct, m_gridAct});
    m_viewMenu->addSeparator();
    m_viewMenu->addAction(m_viewInfoSettingsAct);
    // The action is hidden rather than left out, so the menu is built the same way at either run
    // level; visibility belongs to the action and holds wherever it is shown. The meta-data
    // command below is treated alike.
    m_viewInfoSettingsAct->setVisible(hiddenFeatures);

    m_filterMenu = new QMenu(QStringLiteral("&Filter"), this);
    fill(m_filterMenu, {"Gaussian Filter", "Pseudo-Normalization Filter"});
    m_dataMenu = new QMenu(QStringLiteral("&Data"), this);
    fill(m_dataMenu, {"Change Units", "@Edit Meta Info", "Duplicate", "Extract Current Image", "Crop and Binning",
                      "Fit Curve"});
    m_editMetaAct->setVisible(hiddenFeatures);
    m_transformMenu = new QMenu(QStringLiteral("&Transform"), this);
    fill(m_transformMenu, {QString::fromUtf8("Rotate 90\u00b0 clockwise"), QString::fromUtf8("Rotate 180\u00b0"),
                           QString::fromUtf8("Rotate 90\u00b0 counter-clockwise"), "Flip Horizontally",
                           "Flip Vertically"});
    m_synthesisMenu = new QMenu(QStringLiteral("&Synthesis Image"), this);
    fill(m_synthesisMenu, {"Mean Image", "Median Image", "Minimum Image", "Maximum Image"});
    m_arithmeticMenu = new QMenu(QStringLiteral("&Arithmetic Operations"), this);
    fill(m_arithmeticMenu, {"Unary Operators", "Binary Operators", "Normalization"});
    m_registrationMenu = new QMenu(QStringLiteral("&Registration Correction"), this);
    fill(m_registrationMenu, {"Auto Detection", "From Cube Parameters"});
    m_processingMenu = new QMenu(QStringLiteral("&Processing"), this);
    for (QMenu* menu : {m_filterMenu, m_dataMenu, m_transformMenu, m_synthesisMenu, m_arithmeticMenu,
                        m_registrationMenu})
        m_processingMenu->addMenu(menu);
    fill(m_processingMenu, {"Wavelength Rectification"});

    m_settingsMenu = new QMenu(QStringLiteral("&Settings"), this);
    m_settingsMenu->addAction(m_restoreDefaultWorkspaceAct);
    m_windowMenu = new QMenu(QStringLiteral("&Window"), this);
    m_windowMenu->addActions({m_tileGridAct, m_tileVerticalAct, m_tileHorizontalAct, m_cascadeAct});
    m_helpMenu = new QMenu(QStringLiteral("&Help"), this);
    m_helpMenu->addAction(m_aboutAct);
    m_helpMenu->addSeparator();
    m_helpMenu->addAction(m_healthReportAct);

    // Adding a menu to the bar does not pass on its ownership; the menus belong to the window they
    // were given as parent.
    for (QMenu* menu : {m_fileMenu, m_systemMenu, m_viewMenu, m_processingMenu, m_settingsMenu, m_windowMenu,
                        m_helpMenu})
        menuBar()->addMenu(menu);
}

// The title doubles as the object name, by which restoreState() finds the bar again. Renaming a
// bar would therefore lose the place and visibility stored for it.
QToolBar* KuiCorvaneApp::addHiddenToolBar(const QString& title, const QList<QAction*>& actions)
{
    auto* toolBar = new QToolBar(title, this);
    toolBar->setObjectName(title);
    toolBar->addActions(actions);
    addToolBar(Qt::TopToolBarArea, toolBar);
    toolBar->hide();
    return toolBar;
}

void KuiCorvaneApp::createFileToolBar()
{
    m_fileToolBar = addHiddenToolBar(QStringLiteral("File Utility"), {m_openFileAct, m_saveAct});
}

void KuiCorvaneApp::createViewOrganizationToolBar()
{
    m_arrangementAct->setMenu(m_windowMenu);
    m_viewOrganizationToolBar = addHiddenToolBar(QStringLiteral("View Organization Utility"), {m_arrangementAct});
    // Tile-grid arrangement from the start.
    m_arrangementMode = 1;
    // The button shows the icon of the arrangement mode set just above, so the two have to change
    // together.
    m_arrangementAct->setIcon(QIcon(KuiActions::tileGrid().iconPath));
}

// Wires the scale widget to its tool bar actions. The widget leads: its signals enable the
// manual-scale and scope actions, which start disabled because no image window is open yet.
void KuiCorvaneApp::createViewToolBar()
{
    using namespace KuiActions;
    m_colorMapAct = makeDisabledAction(colorMapButton());
    m_colorMapAct->setMenu(m_colorMapMenu);

    m_scaleWidget = new KuiScaleWidget(this);
    m_scaleWidget->setIcon(QIcon(QStringLiteral(":/scale_Ico")));
    m_scaleWidget->setToolTip(QStringLiteral("Colormap Scale relative(%) absolute[min, max]"));
    m_scaleWidget->setStatusTip(QStringLiteral("Colormap Scale relative(%) absolute[min, max]"));
    m_scaleWidget->setEnabled(false);

    QAction* manualScaleAct = makeAction(manualScale(), this);
    manualScaleAct->setCheckable(true);
    manualScaleAct->setChecked(false);
    manualScaleAct->setEnabled(false); // until an image window enables scaling
    // Action and widget mirror each other: toggling the action switches absolute scaling in the
    // widget, and a change in the widget sets the check mark. setChecked() emits toggled only when
    // the state really changes, so the two do not call each other without end.
    connect(manualScaleAct, &QAction::toggled, m_scaleWidget, &KuiScaleWidget::slotEnableScaleAbsolute);
    connect(m_scaleWidget, &KuiScaleWidget::sigScaleAbsoluteChanged, manualScaleAct, &QAction::setChecked);
    connect(m_scaleWidget, &KuiScaleWidget::sigScaleEnableChanged, manualScaleAct, &QAction::setEnabled);

    m_autoScaleScopeAct = makeDisabledAction(autoScaleScope());
    auto* scopeMenu = new QMenu(QStringLiteral("&Auto Scale Scope"), this);
    m_scaleOnImageAct = makeAction(scaleOnImage(), scopeMenu);
    m_scaleOnCubeAct = makeAction(scaleOnCube(), scopeMenu);
    scopeMenu->addActions({m_scaleOnImageAct, m_scaleOnCubeAct});
    m_autoScaleScopeAct->setMenu(scopeMenu);
    connect(m_scaleWidget, &KuiScaleWidget::sigScopeEnableChanged, m_autoScaleScopeAct, &QAction::setEnabled);

    // This bar is put together by hand because addHiddenToolBar() takes a plain list of actions,
    // and here a separator stands between them.
    m_viewToolBar = new QToolBar(QStringLiteral("View Utility"), this);
    m_viewToolBar->setObjectName(QStringLiteral("View Utility"));
    m_viewToolBar->addActions({m_colorMapAct, m_centralAxisAct, m_gridAct});
    m_viewToolBar->addSeparator();
    m_viewToolBar->addActions({manualScaleAct, m_autoScaleScopeAct});
    m_viewToolBar->addWidget(m_scaleWidget);
    addToolBar(Qt::TopToolBarArea, m_viewToolBar);
    m_viewToolBar->hide();
}

void KuiCorvaneApp::createZoomToolBar()
{
    m_zoomEdit = new QDoubleSpinBox(this);
    m_zoomEdit->setSuffix(QStringLiteral(" %"));
    m_zoomEdit->setDecimals(2);
    // The values are percentages: 0.1 is a factor of 0.001 and 26400 a factor of 264. The spin box
    // clamps what lies outside, so a zoom of 30000 % would be shown as 26400 %.
    m_zoomEdit->setRange(0.1, 26400);
    m_zoomEdit->setValue(100);
    m_zoomEdit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_zoomEdit->setEnabled(false);
    m_zoomToolBar = addHiddenToolBar(QStringLiteral("Zoom Utility"),
                                     {m_zoomInAct, m_zoomOutAct, m_zoomNormalAct, m_zoomFitAct});
    m_zoomToolBar->addWidget(m_zoomEdit);
}

void KuiCorvaneApp::createProcessingToolBar()
{
    m_dataProcessingsAct->setMenu(m_processingMenu);
    m_processingToolBar = addHiddenToolBar(QStringLiteral("Processing Utility"), {m_dataProcessingsAct});
}

// Null before init() has made the data manager and after the destructor has deleted it.
KuiMdiArea* KuiCorvaneApp::mdiArea() const
{
    return m_dataMgr ? m_dataMgr->mdiArea() : nullptr;
}

bool KuiCorvaneApp::isCentralAxisOn() const
{
    return m_centralAxisAct && m_centralAxisAct->isChecked();
}

bool KuiCorvaneApp::isGridOn() const
{
    return m_gridAct && m_gridAct->isChecked();
}

// False means the jet map only once the actions exist; before createActions() the answer is false
// as well.
bool KuiCorvaneApp::isGrayColorMap() const
{
    return m_grayAct && m_grayAct->isChecked();
}

// The counting functions need init() to have run, since they use the data manager directly. Cubes
// are counted by their sequence ids, images and graphs by the ids of their windows.
int KuiCorvaneApp::cubeCount() const
{
    return m_dataMgr->sequenceIdsByType(KObjectType::Cube).size();
}

int KuiCorvaneApp::imageCount() const
{
    return m_dataMgr->mdiIdsByType(KObjectType::Image).size();
}

int KuiCorvaneApp::graphCount() const
{
    return m_dataMgr->mdiIdsByType(KObjectType::Graph).size();
}

void KuiCorvaneApp::closeEvent(QCloseEvent* event)
{
    // The runs end first: what they acquired arrives as windows, which the unsaved-data
    // questions below (or, without questions, the save into the data folder) then cover.
    if (!endRunsBeforeClosing()) {
        event->ignore();
        return;
    }
    if (m_closingWithoutQuestions) {
        // The results of the three steps add up: one cube, no window and two sequences that could
        // not be kept make 3, the number the log reports below.
        m_rescueLosses += saveUnsavedCubes();
        if (m_dataMgr)
            m_rescueLosses += m_dataMgr->discardAllFiles();
        if (m_sequencerDock)
            m_rescueLosses += m_sequencerDock->keepModifiedSequences(
                QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    } else {
        // A modified sequence is asked about as closing its tab asks, before the data windows:
        // their question closes them as it goes, so a later cancel could not keep them.
        const bool againAfterSaves = std::exchange(m_closeAgainAfterSaves, false);
        // The flag was read and cleared in one go above, so it holds for this attempt alone. If
        // the user cancels here and closes again later, the sequences are asked about afresh.
        if (m_sequencerDock && !m_sequencerDock->confirmCloseAll(againAfterSaves)) {
            event->ignore();
            return;
        }
        // The result picks the way on: 1 is a cancelled close, 2 a close that has to wait for
        // saves, and with 0 the close goes on. Without a data manager there is nothing to ask,
        // which counts as 0.
        const int closed = m_dataMgr ? m_dataMgr->closeAllFiles() : 0;
        if (closed == 1) {
            event->ignore();
            return;
        }
        if (closed == 2) {
            // The windows whose save was asked for hold their data until it is written: the
            // program goes once every one of those saves has succeeded.
            m_exitAfterSaves = true;
            // The event is refused for now. When the saves have ended, the data manager's signal
            // reaches closesAfterSavesEnded(), which starts the close again or leaves the window
            // open.
            KLog::instance()->log(2, QStringLiteral("Corvane closes once the saves asked for have succeeded."));
            event->ignore();
            return;
        }
    }
    // Nothing can cancel the close from here on.
    KLog::instance()->log(1, QStringLiteral("Corvane closes."));
    // Saves started by the questions above finish before the program goes.
    if (m_dataMgr)
        m_dataMgr->waitForSaves();
    if (m_closingWithoutQuestions) {
        // A save the wait gave up on did not write its file.
        if (m_processorWorker && m_processorWorker->runningSaves() > 0)
            ++m_rescueLosses;
        if (m_rescueLosses > 0)
            KLog::instance()->log(1, QStringLiteral("Closing without questions: %1 item(s) could not be kept; Corvane "
                                                    "ends with exit code %2.")
                                         .arg(m_rescueLosses)
                                         .arg(exitCode()));
    }
    event->accept();
    QMainWindow::closeEvent(event);
}

void KuiCorvaneApp::closesAfterSavesEnded(bool allClosed)
{
    // The signal matters only when closeEvent() put off leaving the program. A close without
    // questions does its own waiting and must not be started a second time from here.
    if (!m_exitAfterSaves || m_closingWithoutQuestions)
        return;
    // Cleared for both outcomes: after a failed save the program stays open, and saves that end
    // later must not close it unasked.
    m_exitAfterSaves = false;
    if (!allClosed) {
        KLOG_FAILURE(QStringLiteral("Corvane stays open: a save asked for before it closed did not succeed, and its "
                                    "window keeps the data."));
        return;
    }
    // Asked again from the start: whatever became unsaved meanwhile is asked about, but not a
    // sequence whose changes were discarded for this close.
    QTimer::singleShot(0, this, [this] {
        // This runs from the event loop, after the data manager has returned from emitting its
        // signal. close() delivers the close event before it returns, and closeEvent() normally
        // uses the flag up; the reset afterwards covers an attempt that ended earlier, when a run
        // could not be ended.
        m_closeAgainAfterSaves = true;
        close();
        m_closeAgainAfterSaves = false;
    });
}

void KuiCorvaneApp::slotCloseWithoutQuestions(int signal)
{
    if (m_closingWithoutQuestions) {
        // Ctrl+C pressed twice: the closing under way goes on and saves what it was saving.
        KLog::instance()->log(1, QString("Signal %1 received again: Corvane goes on saving the unsaved data "
                                         "before it closes.")
                                     .arg(signal));
        return;
    }
    // Set before the first closing step, because closeEvent() and closesAfterSavesEnded() choose
    // their path by it. It also makes a repeated signal end in the branch above instead of
    // starting a second round.
    m_closingWithoutQuestions = true;
    KLog::instance()->log(1, QString("Signal %1 received: Corvane closes without questions.").arg(signal));
    finishCloseWithoutQuestions(0);
}

void KuiCorvaneApp::finishCloseWithoutQuestions(int attempts)
{
    // A modal question runs its own event loop, and the code that asked it still uses the
    // windows: it is answered Cancel first, and the window closes once its caller has returned.
    constexpr int maxAttempts = 250; // 5 s in steps of 20 ms
    // One step deals with the topmost modal widget only, so nested dialogs go one after the other:
    // with three open, attempts 0, 1 and 2 dismiss one each and attempt 3 closes the windows.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (attempts < maxAttempts) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            // The pause gives control back to the event loop, where the dismissed dialog and the
            // code waiting for it can finish. With the window as context, the timer is dropped
            // should the window go first.
            QTimer::singleShot(20, this, [this, attempts] { finishCloseWithoutQuestions(attempts + 1); });
            return;
        }
        KLOG_FAILURE(QStringLiteral("A dialog stays open: Corvane closes under it."));
    }
    // The way File > Exit goes; this window's close event then asks nothing.
    QApplication::closeAllWindows();
    // closeEvent() still refuses on this path when the runs could not be ended. The window is then
    // visible and the signal is held back, so a listener does not take the program for closed.
    if (!isVisible())
        emit sigClosedWithoutQuestions();
}

// ---- Workspace -------------------------------------------------------------------------------

void KuiCorvaneApp::saveDockWidgets(QSettings& settings)
{
    // The group is ended before the widgets save, so their keys are written relative to the
    // store's root and not below MainWindow. The 0 is the layout version; restoreState() rejects a
    // state saved under a different number than it is given.
    settings.beginGroup(mainWindowGroup);
    settings.setValue(QStringLiteral("State"), saveState(0));
    settings.endGroup();
    m_viewExplorer->saveSettings(settings);
    m_dataExplorer->saveSettings(settings);
    m_sequencerDock->saveSettings(settings);
    m_progressExplorer->saveSettings(settings);
    m_scalePlotWidget->saveSettings(settings);
}

void KuiCorvaneApp::loadDockWidgets(QSettings& settings)
{
    settings.beginGroup(mainWindowGroup);
    // At the first start there is no stored state, and the layout stays as it was built.
    if (settings.contains(QStringLiteral("State")))
        restoreState(settings.value(QStringLiteral("State")).toByteArray(), 0);
    settings.endGroup();
    m_viewExplorer->loadSettings(settings);
    m_dataExplorer->loadSettings(settings);
    m_sequencerDock->loadSettings(settings);
    m_progressExplorer->loadSettings(settings);
    m_scalePlotWidget->loadSettings(settings);
}

// The maximized flag comes from the caller, because by now saveUserWorkspace() has put the window
// back into its normal state and isMaximized() would no longer tell.
void KuiCorvaneApp::saveWorkspace(QSettings& settings, bool maximized)
{
    settings.beginGroup(mainWindowGroup);
    settings.setValue(QStringLiteral("Size"), size());
    settings.setValue(QStringLiteral("Pos"), pos());
    settings.setValue(QStringLiteral("WindowState"), maximized);
    settings.endGroup();
    saveDockWidgets(settings);
}

void KuiCorvaneApp::loadWorkspace(QSettings& settings)
{
    const QList<QRect> screens = availableScreenAreas();
    settings.beginGroup(mainWindowGroup);
    // The position is worked out before the size, since fitting the size depends on where the
    // window will stand. A window saved on a screen that is gone is thus moved first and then
    // fitted; without a stored position the present one serves.
    const QPoint position = settings.contains(QStringLiteral("Pos"))
        ? placeOnScreens(settings.value(QStringLiteral("Pos")).toPoint(), screens)
        : pos();
    if (settings.contains(QStringLiteral("Size")))
        resize(fitOnScreens(settings.value(QStringLiteral("Size")).toSize(), position, screens));
    if (settings.contains(QStringLiteral("Pos")))
        move(position);
    // Maximizing follows resize() and move(), so the stored geometry is what the window returns to
    // when it is restored. A missing value reads as false and leaves the window normal.
    if (settings.value(QStringLiteral("WindowState")).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
    settings.endGroup();
    loadDockWidgets(settings);
}

void KuiCorvaneApp::saveUserWorkspace()
{
    const bool maximized = isMaximized();
    const bool minimized = isMinimized();
    // Size and position are to be those of the normal window. A 1200 by 800 window maximized on a
    // larger screen should be stored as 1200 by 800 with the flag set, not with the size of the
    // screen.
    if (maximized || minimized)
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
    saveWorkspace(*m_userStore, maximized);
    // Written out at once instead of at a later turn of the event loop, because the destructor
    // calls this while the program is ending.
    m_userStore->sync();
    // The earlier state is put back, maximized taking precedence. Being minimized is not stored,
    // so a program left minimized opens as a normal window next time.
    if (maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    else if (minimized)
        setWindowState(windowState() | Qt::WindowMinimized);
}

void KuiCorvaneApp::loadUserWorkspace()
{
    loadWorkspace(*m_userStore);
}

// Only docks and tool bars go into the default store, without the window's geometry.
void KuiCorvaneApp::saveDefaultWorkspace()
{
    saveDockWidgets(*m_defaultStore);
    m_defaultStore->sync();
}

void KuiCorvaneApp::loadDefaultWorkspace()
{
    loadDockWidgets(*m_defaultStore);
}

void KuiCorvaneApp::initWorkspace()
{
    // The order matters: the default is taken from the freshly built layout before the user's is
    // loaded over it. The other way round, restoring the default would bring back the user's own
    // last layout. The store is rewritten at each start, so it follows changes in how the window
    // is built.
    saveDefaultWorkspace();
    loadUserWorkspace();
}

// ---- Commands --------------------------------------------------------------------------------

void KuiCorvaneApp::slotGenerateLogFile()
{
    // The dialog lives on the stack until the slot returns, so the text field can still be read
    // after the dialog was closed.
    QDialog comments(this);
    comments.setWindowTitle(QStringLiteral("User informations"));
    comments.resize(366, 137);
    auto* layout = new QGridLayout(&comments);
    layout->addWidget(new QLabel(QStringLiteral("Please enter any information that may help us to identify the "
                                                "problem that has occured."),
                                 &comments),
                      0, 0);
    auto* text = new QPlainTextEdit(&comments);
    text->setObjectName(QStringLiteral("comments"));
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(text, 1, 0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, &comments);
    connect(buttons, &QDialogButtonBox::accepted, &comments, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &comments, &QDialog::reject);
    layout->addWidget(buttons, 2, 0);
    // Cancel goes on like OK: the report is still offered, with whatever was typed.
    KuiDialogs::exec(&comments);

    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Without a known desktop folder the file dialog starts in the home folder, so the suggested
    // name does not begin at the root.
    if (desktop.isEmpty())
        desktop = QDir::homePath();
    const QString path = KuiDialogs::getSaveFileName(this, QStringLiteral("Generate Health Report..."),
                                                     desktop + "/CorvaneHealthReport.log");
    // Here a cancel does end the command: no report is written and no message appears.
    if (path.isEmpty())
        return;
    if (writeHealthReport(path, text->toPlainText()) != 0) {
        KuiDialogs::warning(this, QStringLiteral("Health Report"),
                            QStringLiteral("The health report could not be written to %1.").arg(path));
        return;
    }
    KuiDialogs::information(this, QStringLiteral("Health Report"),
                            QStringLiteral("The health report was written to %1.").arg(path));
}

void KuiCorvaneApp::slotHelp()
{
    KuiDialogs::warning(this, QStringLiteral("My Application"), QStringLiteral("Help slot"));
}

void KuiCorvaneApp::slotAbout()
{
    // Giving the flags explicitly leaves out the context help button that Qt 5 adds to dialogs on
    // Windows by default.
    KuiAboutDialog about(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    about.setWindowTitle(QStringLiteral("About Corvane"));
    KuiDialogs::exec(&about);
}
