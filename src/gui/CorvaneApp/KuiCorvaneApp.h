#ifndef KUICORVANEAPP_H
#define KUICORVANEAPP_H

#include "data/KDataTypes.h"
#include "operation/KcComponentId.h"
#include "util/KError.h"

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QSharedPointer>

#include <functional>
#include <memory>

class KcImagerAutoCalibration;
class KcProxy;
class KcProxyCamera;
class KcSystemLease;
class KcProxyImager;
class KuiFlatFieldDialog;
class KuiFlatFieldWizard;
class KuiProcFlatField;
class KuiDataExplorer;
class KuiDataMgr;
class KuiMdiArea;
class KuiProcessorWorker;
class KuiProgressExplorer;
class KuiScalePlotWidget;
class KuiScaleWidget;
class KuiSequencerDock;
class KuiViewExplorer;
class QAction;
class QActionGroup;
class QCloseEvent;
class QDockWidget;
class QDoubleSpinBox;
class QMdiSubWindow;
class QMenu;
class QSettings;
class QShortcut;
class QStatusBar;
class QToolBar;

// The version shown in the title, the logger's banner and the About dialog.
extern const char* const corvaneVersion;

// The main window: the multiple-document area of the data manager at its centre, the five
// docks, the five toolbars, the menu bar and every command. One per process.
class KuiCorvaneApp : public QMainWindow
{
    Q_OBJECT
public:
    static KuiCorvaneApp* instance();
    static void createInstance();
    static void deleteInstance();

    KuiCorvaneApp();
    ~KuiCorvaneApp() override;

    // Builds the window; called once, right after construction. Returns 0.
    int init();

    KuiMdiArea* mdiArea() const;
    KuiDataMgr* dataMgr() const { return m_dataMgr; }
    KuiDataExplorer* dataExplorer() const { return m_dataExplorer; }
    bool isCentralAxisOn() const;
    bool isGridOn() const;
    bool isGrayColorMap() const;
    // Open data windows of each kind, as the sequence steps count them
    // (KuiDataMgr::sequenceIdsByType).
    int cubeCount() const;
    int imageCount() const;
    int graphCount() const;

    // The two workspace stores: the user's workspace and the pristine layout.
    QSettings& userStore() const { return *m_userStore; }
    QSettings& defaultStore() const { return *m_defaultStore; }

    KuiSequencerDock* sequencerDock() const { return m_sequencerDock; }
    KuiProgressExplorer* progressExplorer() const { return m_progressExplorer; }
    KuiProcessorWorker* processorWorker() const { return m_processorWorker; }
    KuiScaleWidget* scaleWidget() const { return m_scaleWidget; }
    KuiScalePlotWidget* scalePlotWidget() const { return m_scalePlotWidget; }
    KuiViewExplorer* viewExplorer() const { return m_viewExplorer; }
    QDoubleSpinBox* zoomEdit() const { return m_zoomEdit; }
    int arrangementMode() const { return m_arrangementMode; }

    // The commands that work on a cube (the synthesis and registration menus, rectification,
    // normalisation, extraction, rotations and flips) and those that work on an image or a
    // cube (the transform, filter and arithmetic menus, units, metadata, duplicate, crop,
    // unary and binary operators). A command whose work is not built stays disabled.
    void enableCubeCommands(bool enabled);
    void enableDataCommands(bool enabled);

    // Opens a sequence file in a new tab of the Sequencer dock, the search path following
    // the file's folder: 0 loaded, -1 not (the sequencer has told the user why).
    int openSequence(const QString& path);

    // Whether anything uses a connected system (an acquisition, a calibration, a set-up step,
    // the flat-field utility) or a sequence runs.
    bool runsGoing() const;
    // Longest wait for aborted runs to hand over their results and give their systems back.
    static constexpr int kRunsEndWaitMs = 10000;
    // While one lives, that wait lasts `ms` instead: a run that never stops is given up on without
    // waiting the whole bound. For the tests; one at a time.
    class RunsEndWait
    {
    public:
        explicit RunsEndWait(int ms);
        ~RunsEndWait();
        RunsEndWait(const RunsEndWait&) = delete;
        RunsEndWait& operator=(const RunsEndWait&) = delete;

    private:
        int m_before;
    };
    // Whether the program was told to end (a signal): it closes without asking anything.
    bool isClosingWithoutQuestions() const { return m_closingWithoutQuestions; }
    // The code the program ends with: kDataDiscardedExitCode once a closing without questions
    // could not keep everything it had to (an unsaved cube, image or graph, a modified
    // sequence, what a run that did not stop in time was still to hand over, a save still
    // running when its wait ended), each named in the log; 0 otherwise. Whoever ended the
    // program (a session's end, a supervisor, a script) learns from it that data was lost.
    int exitCode() const { return m_rescueLosses > 0 ? kDataDiscardedExitCode : 0; }
    static constexpr int kDataDiscardedExitCode = 3;

public slots:
    void initWorkspace();
    void saveWorkspace(QSettings& settings, bool maximized);
    void loadWorkspace(QSettings& settings);
    void saveUserWorkspace();
    void loadUserWorkspace();
    void saveDefaultWorkspace();
    void loadDefaultWorkspace();
    void saveDockWidgets(QSettings& settings);
    void loadDockWidgets(QSettings& settings);

    void slotCascadeWindows();
    void slotTileGrid();
    void slotTileVerticallyWindows();
    void slotTileHorizontallyWindows();
    void slotApplyOrganization();
    void slotZoomIn();
    void slotZoomOut();
    void slotZoomNormal();
    void slotZoomFitWindow();
    void slotZoomTo();
    void slotZoomChanged();
    void slotChangeColorMap();
    void slotToggleCentralAxis();
    void slotToggleGrid();
    void slotChangeScaleScope();
    void slotScaleScopeChanged();
    void slotScalePlot() {}
    void slotToggleInfoSettings();
    void slotChangeSubWindow(QMdiSubWindow* subWindow);
    void slotUpdateCubeViewIndex(int index);
    void slotMouseOnImage(QPoint position);
    void slotPlotChanged(KcSpectrumCPtr spectrum);
    // A new, empty graph window.
    void slotNewGraph();
    // File > Open Sequence: a sequence file chosen in the search path opens in a new tab.
    void slotOpenSequence();

    // Ends the program as File > Exit does, but asks nothing: a question on screen is closed
    // as cancelled, unsaved data is discarded (each window logged), running saves are waited
    // for and the workspace is saved. For the termination signals; a signal repeated while
    // the window closes is logged and changes nothing.
    void slotCloseWithoutQuestions(int signal);

    void slotSystemConnect();
    void slotSystemDisconnect();
    // Disables (inUse) the dock and camera windows of the system of id while a node uses it;
    // enables them again only while no run holds the system's present connection.
    void slotSystemInUse(const KcComponentId& id, bool inUse);
    // The manual calibration dialog of the spectrograph named by the sending action's id.
    void slotCalibrateSpectrographManual();
    // The manual calibration dialog of the tunable filter named by the sending action's id.
    void slotCalibrateFilterManual();
    // Restores the factory calibration of one of the sending action's filter's gratings.
    void slotCalibrateFilterFactory();
    // Flat-field commands of the camera named by the sending action's id.
    void slotLoadFlatFieldSystem();
    void slotSaveFlatFieldSystem();
    // The flat-field utility (wizard, then preview dialog) of the sending action's camera.
    void slotCreateFlatFieldSystem();
    // Ends the flat-field utility: its objects are deleted once their signals have returned.
    void slotFlatFieldDone(t_ExecState state, QString message);
    // The automatic calibration of the sending action's imager.
    void slotCalibrateImagerAuto();
    // End of an automatic calibration: releases the system, removes its progress row, reports.
    void slotCalibrationDone(const KcComponentId& id, KError result);
    void slotGenerateLogFile();
    void slotHelp();
    void slotAbout();

signals:
    void sigMarkCurrent(int id);
    void sigEnableSystem(bool enable);
    // One camera of a system just connected (only that system's cameras), once its window is open.
    void sigSystemCamera(QSharedPointer<KcProxyCamera> camera);
    // The window closed after slotCloseWithoutQuestions: the program can end its event loop
    // even if a top-level window of its own is still open.
    void sigClosedWithoutQuestions();

protected:
    void closeEvent(QCloseEvent* event) override;

public:
    // Builds the system and presents it: 0, or -1 when it could not be built.
    int connectSystem(const KcComponentId& id);
    // Takes the system's dock and windows down and releases it. A system in use is not taken
    // away under its run: the user is asked first, and the run aborted and waited for.
    void disconnectSystem(const KcComponentId& id);
    // The dock of the connected system of id, null when none.
    QDockWidget* systemDock(const KcComponentId& id) const;

private:
    int createSystemDock(const KcComponentId& id);
    void openSystemCameras(const KcComponentId& id);
    void removeSystemDock(const KcComponentId& id);
    // The System menu entries of a connected system: one menu per component it offers
    // commands for, each menu action carrying the component's id; removed by that id.
    void addSystemMenus(const KcComponentId& id);
    void removeSystemMenus(const KcComponentId& id);
    // One menu per spectrograph of the system, offering its manual calibration.
    QList<QMenu*> spectrographCalibrationMenus(const KcComponentId& id);
    // One menu per tunable filter of the system, offering its manual and factory calibration.
    QList<QMenu*> filterCalibrationMenus(const KcComponentId& id);
    // One menu per camera of the system that supports flat-field correction.
    QList<QMenu*> flatFieldMenus(const KcComponentId& id);
    // One menu per imager of the system: automatic, manual and factory calibration of its filter.
    QList<QMenu*> imagerCalibrationMenus(const KcComponentId& id);
    // Asks for the grating and the set-up, waits (bounded) for an idle camera and starts the
    // automatic calibration of the imager's filter.
    void calibrateImagerAuto(QSharedPointer<KcProxyImager> imager);
    // Waits until the camera is idle, handling the pending events but no user input, pausing
    // between queries; false when it cannot be read or stays busy past the deadline.
    bool waitForIdleCamera(const QSharedPointer<KcProxyCamera>& camera);
    // Deletes the flat-field utility's objects (now, or once the current signals returned).
    void endFlatFieldUtility(bool now);
    // Takes, for a command of the user, the system that holds the proxy: true with the lease
    // (null when no connected system holds the proxy); false after telling the user which run
    // holds it.
    bool claimForCommand(const KcProxy* proxy, const QString& user, QSharedPointer<KcSystemLease>* lease);
    // Before Disconnect: true when nothing holds the system, or the user chose to abort its
    // run and it gave the system back in time.
    bool endRunsOfSystem(const KcComponentId& id);
    // Before the window closes: true when nothing runs, or the runs were aborted (asked first
    // unless closing without questions) and waited for, their results handed over.
    bool endRunsBeforeClosing();
    // Waits, handling the pending events but no user input, until going() turns false or
    // kRunsEndWaitMs (or a RunsEndWait's bound) have passed; then lets the results already sent
    // arrive. True when ended.
    bool waitForRunsToEnd(const std::function<bool()>& going);
    // Closing without questions: the unsaved cubes of the windows opened since before (the
    // results the aborted runs handed over) are written as HDF5 files into the application's
    // data folder, each file named in the log, and their windows closed. Returns how many
    // could not be written (each logged as discarded).
    int saveUnsavedCubes();
    void createDocks();
    QDockWidget* addHiddenDock(const QString& title, QWidget* content, Qt::DockWidgetArea area);
    void createActions();
    void createMenus();
    void createFileToolBar();
    void createViewOrganizationToolBar();
    void createViewToolBar();
    void createZoomToolBar();
    void createProcessingToolBar();
    QToolBar* addHiddenToolBar(const QString& title, const QList<QAction*>& actions);
    QAction* makeDisabledAction(const struct ActionDescriptor& descriptor);
    QAction* processingAction(const QString& text) const;
    // Enables the menus, and of the actions named the built ones.
    void enableCommands(const QList<QMenu*>& menus, const QStringList& actions, bool enabled);
    void connectViewCommands();
    void setArrangement(int mode, QAction* source);
    void showActiveZoom(bool blockSignals);
    // Image windows a view command acts on: every one with Shift held, else the active one.
    QList<class KuiMdiChildImageViewer*> commandTargets() const;
    void pushViewToExplorer(class KuiMdiChildImageViewer* viewer, int index, QPoint position);
    // Closes the questions on screen, then the window; tries again while one is still open.
    void finishCloseWithoutQuestions(int attempts);
    // The closes that waited for their saves are settled: a leaving that waited for them goes
    // on when every one succeeded, and is given up otherwise.
    void closesAfterSavesEnded(bool allClosed);

    QStatusBar* m_statusBar = nullptr;
    KuiDataMgr* m_dataMgr = nullptr;
    KuiProcessorWorker* m_processorWorker = nullptr;
    QDockWidget* m_dataExplorerDock = nullptr;
    KuiDataExplorer* m_dataExplorer = nullptr;
    QDockWidget* m_viewInfoDock = nullptr;
    KuiViewExplorer* m_viewExplorer = nullptr;
    KuiSequencerDock* m_sequencerDock = nullptr;
    KuiProgressExplorer* m_progressExplorer = nullptr;
    QList<QDockWidget*> m_systemDocks;
    QDockWidget* m_scaleHistogramDock = nullptr;
    KuiScalePlotWidget* m_scalePlotWidget = nullptr;

    QAction* m_openFileAct = nullptr;
    QAction* m_saveAct = nullptr;
    QAction* m_saveAsAct = nullptr;
    QAction* m_newGraphAct = nullptr;
    QAction* m_closeFileAct = nullptr;
    QAction* m_closeAllFilesAct = nullptr;
    QAction* m_exitAct = nullptr;
    QAction* m_openSequenceAct = nullptr;
    QAction* m_saveSequenceAct = nullptr;
    QAction* m_systemConnectAct = nullptr;
    QAction* m_systemDisconnectAct = nullptr;

    bool m_closingWithoutQuestions = false;
    // What the closing without questions could not keep: the unsaved data it discarded, a run
    // that did not stop in time, a save still running when its wait ended.
    int m_rescueLosses = 0;
    // Leaving the program waits for the saves its questions asked for: it closes once they have
    // all succeeded, and stays when one failed.
    bool m_exitAfterSaves = false;
    // The close under way is the one asked again once the saves it waited for have succeeded.
    bool m_closeAgainAfterSaves = false;
    int m_arrangementMode = 1;
    QAction* m_arrangementAct = nullptr;
    QAction* m_tileGridAct = nullptr;
    QAction* m_tileVerticalAct = nullptr;
    QAction* m_tileHorizontalAct = nullptr;
    QAction* m_cascadeAct = nullptr;

    QDoubleSpinBox* m_zoomEdit = nullptr;
    QAction* m_zoomInAct = nullptr;
    QShortcut* m_zoomInAllShortcut = nullptr;
    QAction* m_zoomOutAct = nullptr;
    QShortcut* m_zoomOutAllShortcut = nullptr;
    QAction* m_zoomNormalAct = nullptr;
    QShortcut* m_zoomNormalAllShortcut = nullptr;
    QAction* m_zoomFitAct = nullptr;
    QShortcut* m_zoomFitAllShortcut = nullptr;
    QAction* m_zoomUserAct = nullptr;

    QAction* m_colorMapAct = nullptr;
    QActionGroup* m_colorMapGroup = nullptr;
    QAction* m_grayAct = nullptr;
    QAction* m_jetAct = nullptr;
    QAction* m_centralAxisAct = nullptr;
    QAction* m_gridAct = nullptr;

    KuiScaleWidget* m_scaleWidget = nullptr;
    QAction* m_autoScaleScopeAct = nullptr;
    QAction* m_scaleOnImageAct = nullptr;
    QAction* m_scaleOnCubeAct = nullptr;

    QAction* m_dataProcessingsAct = nullptr;
    QList<QAction*> m_processingActs;
    QAction* m_viewInfoSettingsAct = nullptr;
    QAction* m_editMetaAct = nullptr;
    QAction* m_changeUnitsAct = nullptr; // enabled while an image, cube or camera window is active
    QList<QAction*> m_builtProcessingActs; // the processing actions wired to their commands
    QAction* m_restoreDefaultWorkspaceAct = nullptr;
    QAction* m_aboutAct = nullptr;
    QAction* m_healthReportAct = nullptr;

    QToolBar* m_fileToolBar = nullptr;
    QToolBar* m_viewOrganizationToolBar = nullptr;
    QToolBar* m_zoomToolBar = nullptr;
    QToolBar* m_viewToolBar = nullptr;
    QToolBar* m_processingToolBar = nullptr;

    QMenu* m_fileMenu = nullptr;
    QMenu* m_systemMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_processingMenu = nullptr;
    QMenu* m_filterMenu = nullptr;
    QMenu* m_synthesisMenu = nullptr;
    QMenu* m_arithmeticMenu = nullptr;
    QMenu* m_registrationMenu = nullptr;
    QMenu* m_dataMenu = nullptr;
    QMenu* m_transformMenu = nullptr;
    QMenu* m_zoomMenu = nullptr;
    QMenu* m_colorMapMenu = nullptr;
    QMenu* m_settingsMenu = nullptr;
    QMenu* m_windowMenu = nullptr;
    QMenu* m_helpMenu = nullptr;

    // The running flat-field utility; all null while none runs.
    QPointer<KuiProcFlatField> m_flatFieldController;
    QPointer<KuiFlatFieldWizard> m_flatFieldWizard;
    QPointer<KuiFlatFieldDialog> m_flatFieldDialog;

    std::unique_ptr<QSettings> m_userStore;
    std::unique_ptr<QSettings> m_defaultStore;
};

#endif // KUICORVANEAPP_H
