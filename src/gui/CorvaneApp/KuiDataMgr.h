#ifndef KUIDATAMGR_H
#define KUIDATAMGR_H

#include "data/KDataTypes.h"
#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "data/KuiGraphData.h"

#include <QList>
#include <QObject>
#include <QPointer>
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

    // Opens a cube or image window; returns its id (-1 for a null cube).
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
    // Asks the window's close question; false keeps the window open. A save asked for
    // that cannot be started keeps it open too.
    bool confirmClose(int id);
    bool closeMdi(int id);
    // Closes every image, cube and graph window, asking about unsaved data: 0 when all were
    // closed, 1 when the user cancelled or a window stayed open (its save did not start).
    int closeAllFiles();
    // Closes every image, cube and graph window without any question; the unsaved data of
    // each one is discarded and logged. For a program that is told to end.
    void discardAllFiles();

    // Saving is done by the file commands. The starter returns whether the save of a window
    // started (false when the user cancelled its Save As); the waiter returns once every
    // started save has ended. Without a starter no save can start.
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

private:
    void connectImageWindow(KuiMdiChildImageViewer* window);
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
    std::function<bool(int)> m_saveStarter;
    std::function<void()> m_saveWaiter;
};

#endif // KUIDATAMGR_H
