#ifndef KUIDATAMGR_H
#define KUIDATAMGR_H

#include "data/KDataTypes.h"
#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "data/KuiGraphData.h"
#include "util/KError.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSize>

#include <functional>

class KcComponentId;
class KcProxyCamera;
class KuiGraphContainer;
#include "gui/data-viewer/mdi/KuiMdiArea.h"
class KuiMdiChild;
class KuiMdiChildCamera;
class KuiMdiChildGraph;
class KuiMdiChildImageViewer;
class KuiSelection;
class KuiTarget;
class QDialog;
class QMdiSubWindow;

// The data manager: owns the multiple-document area and, through it, every data window.
// It opens a window for every new cube, finds windows by id, tells the data explorer when
// the set of data changed and arbitrates closing.
class KuiDataMgr : public QObject
{
    Q_OBJECT
public:
    explicit KuiDataMgr(QObject* parent = nullptr);
    ~KuiDataMgr() override;

    // Creates and configures the multiple-document area (once) and returns it; the main window
    // makes it its central widget and so becomes its Qt parent.
    KuiMdiArea* setupMdiArea();
    KuiMdiArea* mdiArea() const { return m_mdiArea; }

    // Opens a cube or image window; returns its id (-1 for a null cube, or when the memory
    // could not hold the window: nothing of it is left then, logged).
    int newCubeWindow(KcCubeCPtr cube);

    // Opens a live camera window on a camera proxy; returns its id (-1 for a null proxy).
    // The system connection command calls it for every camera of a newly connected system.
    int newCameraWindow(QSharedPointer<KcProxyCamera> camera);
    // Closes every camera window whose camera belongs to the system (same description file
    // and system name); for a system being disconnected.
    void closeCameraWindows(const KcComponentId& system);
    // Disables (video stopped) or enables again the camera windows of a system, for the
    // handler of the system-in-use signal.
    void setCameraWindowsEnabled(const KcComponentId& system, bool enable);

    // Opens a graph window on the container (a new empty one when null), which the window
    // takes over; returns its id.
    int newGraphWindow(KuiGraphContainer* container);

    KuiMdiChild* mdiChildById(int id) const;
    KuiMdiChildImageViewer* imageViewerById(int id) const;
    KuiMdiChildGraph* graphWindowById(int id) const;
    QMdiSubWindow* subWindowById(int id) const;
    QList<int> mdiIds() const;
    // Ids of the data windows of one object type (every window for a negative type), in
    // creation order.
    QList<int> mdiIdsByType(t_ObjectType type) const;
    // Ids of the data windows that the sequence steps name by kind and position, in creation
    // order: those of the object type, and for cubes also the one-plane cubes an acquisition
    // handed over (shown as images). "Last Cube" after a pass that acquired one plane thus
    // names that cube, never an older one.
    QList<int> sequenceIdsByType(t_ObjectType type) const;
    // Id of the window at a position (from 0) among those sequence steps name for one object
    // type (sequenceIdsByType); -1 for a position outside that list or a negative type.
    int mdiIdAt(t_ObjectType type, int index) const;
    KuiMdiChild* currentMdiChild() const;
    int currentMdiId() const;
    void setCurrentMdi(int id);
    void setMdiMinimized(int id, bool minimize);
    void setDataLocked(int id, bool locked);
    // Asks the window's close question; false keeps the window open. A save asked for keeps it
    // open too: the window closes once that save has succeeded (closeAfterSave), and stays, its
    // data still unsaved, when the save did not start or failed.
    bool confirmClose(int id);
    // Starts the save of a window whose close asked for it and has the window close once the
    // save has succeeded; until then the window holds its data. False when the save did not
    // start (the window stays, and nothing waits for it).
    bool closeAfterSave(int id);
    // Whether the close of a window waits for its save.
    bool isClosingAfterSave(int id) const { return m_closeAfterSave.contains(id); }
    // How many closes wait for their saves.
    int closesAwaitingSaves() const { return m_closeAfterSave.size(); }
    bool closeMdi(int id);
    // Closes every image, cube and graph window, asking about unsaved data (the kept cubes
    // first): 0 when all were closed, 1 when the user cancelled or a window stayed open (its
    // save did not start) or a kept cube stayed (its save did not succeed), 2 when the windows
    // left are those whose close waits for the save it asked for (sigClosesAfterSavesEnded
    // tells how they ended).
    int closeAllFiles();
    // Closes every image, cube and graph window and lets go of the kept cubes without any
    // question; the unsaved data of each one is discarded and logged. For a program that is
    // told to end. Returns how many held unsaved data.
    int discardAllFiles();

    // What giveBackHeldMemory gave back.
    struct t_HeldMemory {
        int spareFrames = 0;     // the frame paths' spare frames (handed to the kept blocks)
        qint64 keptBytes = 0;    // the kept pixel blocks, those frames among them
        qint64 reserveBytes = 0; // the reserve kept for the closing rescue
        // "<kept> of freed pixel blocks with <n> spare frames, a reserve of <reserve>"
        QString text() const;
    };
    // Gives back to the system the memory the program holds for later, so that what comes
    // next finds it when the memory has run out: the frame paths' spare frames, the kept pixel
    // blocks, the reserve kept for the closing rescue and the free memory the C library's heaps
    // keep for the next allocations (under an address-space limit its address space above all,
    // which no other kind of allocation could use). With retake, the reserve is owed and
    // retakeReserve() takes it again as the memory allows; without (the closing rescue),
    // nothing owed is taken again.
    t_HeldMemory giveBackHeldMemory(bool retake);
    // Takes the reserve that giveBackHeldMemory gave back again, as much of it as the memory
    // holds with kReserveRoom left over (the kept blocks go first when they stand in the way),
    // and no less than kReserveLeast; the rest stays owed for a later call, which takes the
    // whole (a part held is given back only once the whole is kept). Tried after each new
    // window and whenever a data window or a kept cube goes. True when nothing is owed any more.
    bool retakeReserve();
    // For an event of the user interface whose handling found no memory (the event is lost,
    // the program goes on): gives back the memory held for later, logs it, and tries to take
    // the reserve again a little later. Never throws.
    void eventRanOutOfMemory() noexcept;
    // Bytes of the reserve still owed (0 when none).
    qint64 reserveOwed() const;
    // What a reserve taken again leaves to the work that goes on (a box, a thread's stack),
    // and the least part of it worth taking.
    static constexpr qint64 kReserveRoom = qint64(16) << 20;
    static constexpr qint64 kReserveLeast = qint64(1) << 20;
    // When eventRanOutOfMemory tries to take the reserve again.
    static constexpr int kEventRetakeDelayMs = 2000;

    // The cubes whose window the memory could not hold, not saved yet, oldest first. They stay
    // here until saved (saveKeptCube, the closing rescue) or discarded (the close question).
    QList<KcCubeCPtr> keptCubes() const { return m_keptCubes; }
    // Asks where to save a kept cube (Save As) and writes it there; true when it was written,
    // and the cube is no longer kept. A failure is told in a box and the cube stays kept.
    bool saveKeptCube(const KcCubeCPtr& cube);
    // Lets go of a kept cube (saved elsewhere or discarded), and so of its memory.
    void dropKeptCube(const KcCubeCPtr& cube);

    // While one lives, refuse(cube) is asked for each cube window once its widgets are made and
    // before it is shown: true makes the window fail as a failed allocation makes it fail
    // (std::bad_alloc). Tests refuse windows with it as exhausted memory does. One at a time.
    class RefusedCubeWindows
    {
    public:
        explicit RefusedCubeWindows(std::function<bool(const KcCube& cube)> refuse);
        ~RefusedCubeWindows();
        RefusedCubeWindows(const RefusedCubeWindows&) = delete;
        RefusedCubeWindows& operator=(const RefusedCubeWindows&) = delete;
        // Windows refused so far.
        int refused() const { return m_refused; }

    private:
        friend class KuiDataMgr;
        std::function<bool(const KcCube&)> m_refuse;
        int m_refused = 0;
    };

    // Saving is done by the file commands. The starter returns whether the save of a window
    // started (false when the user cancelled its Save As); the waiter returns once every
    // started save has ended. Without a starter no save can start.
    // A started save tells its end through slotSaveEnded.
    void setSaveHandlers(std::function<bool(int)> starter, std::function<void()> waiter);
    bool startSave(int id);
    void waitForSaves();

    // Size of a new image window: the image fitted into the area frame, plus a margin for
    // the window's toolbar. Images with no pixels get the frame width and the full height.
    static QSize fittedWindowSize(const QSize& frame, const QSize& image, int margin);

    // The add-to-graph question: a new graph or one of the open graph windows, and whether the
    // curve stays linked to its source. Built anew for each question.
    static QDialog* makeAddToGraphDialog();

signals:
    void sigUpdateData();
    void sigMinimized(int id, bool minimized);
    void sigSaveRequest(int id);
    // The last close that waited for its save has been settled: allClosed when every such
    // window closed since the previous signal (their saves succeeded), false when one stays
    // open because its save failed.
    void sigClosesAfterSavesEnded(bool allClosed);

public slots:
    void slotNewCube(KcCubeCPtr cube);
    void slotNewCube(KcCubeCPtr cube, int id);
    // A cube an acquisition handed over: a new window, which counts as a cube for the
    // sequence steps whatever its number of planes.
    void slotNewAcquiredCube(KcCubeCPtr cube);
    void slotNewPlot(KcSpectrumCPtr spectrum);
    void slotNewPlot(KcSpectrumCPtr spectrum, int id);
    void slotGraphImported(KuiGraphContainer* container);
    void slotSelectionToGraph(int id, const KuiSelection* selection, t_GraphType type);
    void slotAddToGraph(int id, const KuiTarget* target);
    void slotMdiDeleted();
    // The end of a save of window id started from the menus or a close question: code 0 when
    // the data was written. A close that waited for it goes on (success) or is given up (the
    // window keeps its unsaved data).
    void slotSaveEnded(int id, KError code);

private:
    void connectImageWindow(KuiMdiChildImageViewer* window);
    // A new image window takes the main window's view settings (central axis, grid, colour
    // map) and shows its data on a relative scale of 99 %.
    void setUpView(KuiMdiChildImageViewer* window);
    // A new cube's window (newCubeWindow). When the memory is short (the run that made the
    // cube failed, out of memory most often, or the system has less than the rescue's reserve
    // available), the memory held for later is given back first: Qt does not check all its
    // allocations, and a window made with no memory left can end the program. A window the
    // memory still cannot hold leaves the cube kept (keepWithoutWindow). The window's id, or -1.
    int showNewCube(const KcCubeCPtr& cube);
    // Keeps an unsaved cube whose window could not be made and has it named (nameKeptCube)
    // once the signal that brought it has been handled; never throws.
    void keepWithoutWindow(const KcCubeCPtr& cube);
    // The box that names a cube whose window could not be made: a kept one with the offer to
    // save it now (saveKeptCube), a saved one with its file. Nothing while the program closes
    // without questions.
    void nameKeptCube(const KcCubeCPtr& cube);
    // The close question of each unsaved kept cube; false when one stays (cancelled, or its
    // save did not succeed).
    bool closeKeptCubes();
    QList<KuiMdiChildCamera*> cameraWindowsOf(const KcComponentId& system) const;
    // Asks which graph receives a curve from image window id; the graph window's id, or -1
    // when the user cancelled or the chosen window is gone.
    int chooseGraphFor();
    // Makes a curve from a selection or target of image window id and adds it to the graph the
    // user chooses.
    void addSourceToGraph(int id, const QObject* source,
                          const std::function<int(KuiMdiChildImageViewer*, KuiGraphData**)>& make);
    // Appends a curve to a graph window, or reports a curve that cannot be drawn and deletes it.
    void addCurve(int graphId, KuiGraphData* curve, int result);

    int lastGraphId = -1;
    bool linkGraphToData = true;

    QPointer<KuiMdiArea> m_mdiArea; // the main window may delete the area first
    QList<KcCubeCPtr> m_keptCubes;
    // The size of the reserve to hold again; 0 when none is owed.
    qint64 m_reserveWanted = 0;
    static RefusedCubeWindows* s_refusedWindows;
    std::function<bool(int)> m_saveStarter;
    std::function<void()> m_saveWaiter;
    // Windows whose close waits for the save it asked for, and whether one of those saves has
    // failed since the set was last empty.
    QSet<int> m_closeAfterSave;
    bool m_closeAfterSaveFailed = false;
    // Closes whose save is being started, and how those that ended before their start returned
    // ended.
    QSet<int> m_startingCloseSaves;
    QHash<int, KError> m_closeSaveEndsAtStart;
};

#endif // KUIDATAMGR_H
