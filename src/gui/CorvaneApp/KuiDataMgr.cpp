/*
 * Makes, finds and closes the windows of one MDI area, holding cubes, cameras and graphs; a window
 * is looked up by the id its child widget reports. A new cube passes through showNewCube, which
 * gives back memory held for later when memory is short and, if no window can be made, keeps an
 * unsaved cube in m_keptCubes. Saves run through the functions given to setSaveHandlers, and a
 * close that waits for one goes on when slotSaveEnded is called with its id. What the reserve lost
 * is noted in m_reserveWanted until retakeReserve has taken it again.
 */
#include "KuiDataMgr.h"

#include "KuiCorvaneApp.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "data/KuiGraphContainer.h"
#include "devices/camera/KcFrameBufferPool.h"
#include "gui/data-viewer/KuiSelection.h"
#include "gui/data-viewer/KuiTarget.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/processors/KuiHdfFileDialogs.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"
#include "util/KPoolTask.h"
#include "util/KSystemMemory.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QMdiSubWindow>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace {

const QString dataMgrNotEnoughMemoryTitle = QStringLiteral("Not Enough Memory");

// Writes a line of the log, or leaves it out when the memory cannot hold it: once the memory
// has run out, a line must not cost what it tells about.
template <typename Line>
void dataMgrLogIfPossible(Line line) noexcept
{
    // The line comes as a callable so that building its text, which allocates as well, happens
    // inside this try. Only std::bad_alloc is swallowed: the function is noexcept, so another
    // exception leaving the line would end the program.
    try {
        line();
    } catch (const std::bad_alloc&) {
    }
}

} // namespace

// The object newCubeWindow asks whether to treat a cube as one the memory refused, or null when
// windows are made normally. It is not owned here.
KuiDataMgr::RefusedCubeWindows* KuiDataMgr::s_refusedWindows = nullptr;

// Registers itself for as long as it lives. The destructor sets the pointer to null and does not
// restore an earlier object, so two of them must not be nested.
KuiDataMgr::RefusedCubeWindows::RefusedCubeWindows(std::function<bool(const KcCube&)> refuse)
    : m_refuse(std::move(refuse))
{
    s_refusedWindows = this;
}

KuiDataMgr::RefusedCubeWindows::~RefusedCubeWindows()
{
    s_refusedWindows = nullptr;
}

KuiDataMgr::KuiDataMgr(QObject* parent)
    : QObject(parent)
{
}

KuiDataMgr::~KuiDataMgr()
{
    // The area belongs to the main window once it is its central widget; an area that
    // never got a parent is ours to delete.
    if (m_mdiArea && !m_mdiArea->parent())
        delete m_mdiArea;
}

// Made at the first call and the same area afterwards, so each method that opens a window may call
// it first without knowing whether one exists.
KuiMdiArea* KuiDataMgr::setupMdiArea()
{
    if (m_mdiArea)
        return m_mdiArea;
    m_mdiArea = new KuiMdiArea;
    m_mdiArea->setActivationOrder(QMdiArea::ActivationHistoryOrder);
    m_mdiArea->setObjectName(QStringLiteral("CorvaneMdiArea"));
    m_mdiArea->setBackground(Qt::NoBrush);
    // The selector carries the object name, which must therefore be set before this string is
    // built. It keeps the logo and the grey to this area, away from the widgets inside it.
    m_mdiArea->setStyleSheet(QStringLiteral("QMdiArea#") + m_mdiArea->objectName()
                             + QStringLiteral("{background-image:url(:/backgroundLogo);"
                                              "background-position:center center;"
                                              "background-repeat:no-repeat;"
                                              "background-color: #5B5B5B;}"));
    return m_mdiArea;
}

// Gives a frame that shows the whole image in its proportions, with margin added to the height.
// For an area of 1000 x 800 and a margin of 50, 750 rows are available: an image of 2000 x 1000 is
// bound by the width and gives 1000 x 550, one of 1000 x 1000 is bound by the height and gives 750
// x 800.
QSize KuiDataMgr::fittedWindowSize(const QSize& frame, const QSize& image, int margin)
{
    const int W = frame.width();
    const int H = frame.height();
    // An area lower than twice the margin still leaves the image a height of margin, so the size
    // cannot become zero or negative. With H = 60 and a margin of 50 the image gets 50 rows, not
    // 10.
    const int available = qMax(H - margin, margin);
    const qint64 w = image.width();
    const qint64 h = image.height();
    // Without an image there are no proportions to keep, and the divisions below would be by zero.
    // newCubeWindow passes 0 x 0 for a cube that holds no images.
    if (w <= 0 || h <= 0)
        return QSize(W, margin + available);
    // The same as h / w > available / W, multiplied out in 64 bits: no rounding decides the case,
    // and large images do not overflow an int.
    if (h * W > qint64(available) * w)
        return QSize(int(std::ceil(double(available) * double(w) / double(h))), margin + available);
    return QSize(W, int(std::ceil(double(h) * double(W) / double(w) + margin)));
}

void KuiDataMgr::connectImageWindow(KuiMdiChildImageViewer* window)
{
    // Queued, because destroyed is emitted from within the window's destructor. The slot runs from
    // the event loop afterwards, so whoever hears sigUpdateData does not meet a window half taken
    // apart.
    connect(window, &QObject::destroyed, this, &KuiDataMgr::slotMdiDeleted, Qt::QueuedConnection);
    connect(window, &KuiMdiChild::sigMinimized, this, &KuiDataMgr::sigMinimized);
    connect(window, &KuiMdiChildImageViewer::sigSelectionToGraph, this, &KuiDataMgr::slotSelectionToGraph);
    connect(window, &KuiMdiChildImageViewer::sigAddToGraph, this, &KuiDataMgr::slotAddToGraph);
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    if (!app) {
        // Without a main window (a data manager on its own) a window in fit mode fits itself.
        connect(window, &KuiMdiChildImageViewer::sigZoomFit, window, &KuiMdiChildImageViewer::zoomFit);
        return;
    }
    connect(window, &KuiMdiChildImageViewer::sigZoomIn, app, &KuiCorvaneApp::slotZoomIn);
    connect(window, &KuiMdiChildImageViewer::sigZoomOut, app, &KuiCorvaneApp::slotZoomOut);
    connect(window, &KuiMdiChildImageViewer::sigZoomFit, app, &KuiCorvaneApp::slotZoomFitWindow);
    connect(window, &KuiMdiChildImageViewer::sigZoomChanged, app, &KuiCorvaneApp::slotZoomChanged);
    connect(window, &KuiMdiChildImageViewer::sigMouseOnImage, app, &KuiCorvaneApp::slotMouseOnImage);
    connect(window, QOverload<int>::of(&KuiMdiChildImageViewer::sigImageIdxChanged), app,
            &KuiCorvaneApp::slotUpdateCubeViewIndex);
}

// Takes over the container: it is deleted here when there is no area, and handed to the window
// otherwise. Null opens a graph without imported content. Returns the id of the window, or -1.
int KuiDataMgr::newGraphWindow(KuiGraphContainer* container)
{
    if (!setupMdiArea()) {
        delete container;
        return -1;
    }
    auto* window = new KuiMdiChildGraph(container, m_mdiArea);
    connect(window, &QObject::destroyed, this, &KuiDataMgr::slotMdiDeleted, Qt::QueuedConnection);
    connect(window, &KuiMdiChild::sigMinimized, this, &KuiDataMgr::sigMinimized);
    connect(window, &KuiMdiChild::sigNameChanged, this, &KuiDataMgr::sigUpdateData);
    if (KuiCorvaneApp* app = KuiCorvaneApp::instance())
        connect(window, &KuiMdiChildGraph::sigPlotChanged, app, &KuiCorvaneApp::slotPlotChanged);
    window->init();

    auto* sub = new QMdiSubWindow(nullptr, Qt::WindowFlags());
    sub->setWidget(window);
    // The frame owns the window through setWidget, so closing the frame deletes both, and the
    // window's destroyed signal then leads to slotMdiDeleted. No pointer to either is kept here;
    // later calls look the window up by its id.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    m_mdiArea->addSubWindow(sub);
    sub->resize(600, 500);
    sub->show();
    emit sigUpdateData();
    return window->getId();
}

KuiMdiChildGraph* KuiDataMgr::graphWindowById(int id) const
{
    return qobject_cast<KuiMdiChildGraph*>(mdiChildById(id));
}

void KuiDataMgr::slotNewPlot(KcSpectrumCPtr spectrum)
{
    if (!spectrum)
        return;
    // The graph window is made before the curve. A spectrum that gives no curve therefore leaves
    // the new graph open and empty, with addCurve reporting why.
    slotNewPlot(spectrum, newGraphWindow(nullptr));
}

void KuiDataMgr::slotNewPlot(KcSpectrumCPtr spectrum, int id)
{
    if (!spectrum || !graphWindowById(id))
        return;
    KuiGraphData* curve = nullptr;
    const int result = KuiGraphData::create(spectrum, &curve);
    addCurve(id, curve, result);
}

void KuiDataMgr::slotGraphImported(KuiGraphContainer* container)
{
    if (!container)
        return;
    newGraphWindow(container);
    emit sigUpdateData();
}

// The common end of the ways to a curve, which owns the curve from here on: the graph takes it, or
// it is deleted. A result other than 0, a curve without points and a graph closed meanwhile are
// all refused, but the report is shown only while the graph is still there.
void KuiDataMgr::addCurve(int graphId, KuiGraphData* curve, int result)
{
    KuiMdiChildGraph* graph = graphWindowById(graphId);
    if (result != 0 || !curve || curve->points().isEmpty() || !graph) {
        delete curve;
        if (graph)
            KuiMdiChildGraph::reportInvalidSpectrum();
        return;
    }
    graph->addGraphData(curve);
    emit sigUpdateData();
}

// Builds the question without filling in its list; chooseGraphFor does that and owns the dialog.
// It finds the controls by the object names set here, so a name changed in one place must be
// changed in the other, or findChild returns null there.
QDialog* KuiDataMgr::makeAddToGraphDialog()
{
    auto* dialog = new QDialog(KuiCorvaneApp::instance());
    dialog->setObjectName(QStringLiteral("AddToGraphDialog"));
    dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    dialog->setWindowTitle(QStringLiteral("Add to Graph"));
    dialog->setWindowIcon(QIcon(QStringLiteral(":/logoBall_Ico")));
    dialog->setAutoFillBackground(true);
    auto* invite = new QLabel(QStringLiteral("Selected curve will be added to a graphic window:"), dialog);
    invite->setObjectName(QStringLiteral("lblInvite"));
    auto* newGraph = new QRadioButton(QStringLiteral("New graphic"), dialog);
    newGraph->setObjectName(QStringLiteral("rbNewGraph"));
    auto* existing = new QRadioButton(QStringLiteral("Existing graphic:"), dialog);
    existing->setObjectName(QStringLiteral("rbExistingGraph"));
    existing->setChecked(true);
    auto* graphs = new QComboBox(dialog);
    graphs->setObjectName(QStringLiteral("cbGraph"));
    connect(existing, &QRadioButton::toggled, graphs, &QWidget::setEnabled);
    auto* link = new QCheckBox(QStringLiteral("Link graph to data (update graph on source data changes)"), dialog);
    link->setObjectName(QStringLiteral("cbLinkData"));
    link->setChecked(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    // A small form of at least 361 x 211 pixels that grows with the texts in the user's fonts,
    // so that no line is cut.
    auto* form = new QVBoxLayout(dialog);
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(6);
    form->addWidget(invite);
    const auto indented = [form](QWidget* widget, int indent) {
        auto* row = new QHBoxLayout();
        row->addSpacing(indent);
        row->addWidget(widget);
        form->addLayout(row);
    };
    indented(newGraph, 10);
    indented(existing, 10);
    indented(graphs, 20);
    indented(link, 10);
    form->addStretch(1);
    form->addWidget(buttons);
    dialog->setFixedSize(dialog->sizeHint().expandedTo(QSize(361, 211)));
    return dialog;
}

// Returns the id of an existing or newly made graph, or -1 when the question was cancelled or the
// graph is gone. lastGraphId and linkGraphToData take the answers only after that check, so a
// cancelled question leaves the next one's defaults alone.
int KuiDataMgr::chooseGraphFor()
{
    QScopedPointer<QDialog> dialog(makeAddToGraphDialog());
    auto* graphs = dialog->findChild<QComboBox*>(QStringLiteral("cbGraph"));
    auto* newGraph = dialog->findChild<QRadioButton*>(QStringLiteral("rbNewGraph"));
    auto* existing = dialog->findChild<QRadioButton*>(QStringLiteral("rbExistingGraph"));
    auto* link = dialog->findChild<QCheckBox*>(QStringLiteral("cbLinkData"));
    // The id travels as the item's data, as titles need not differ. When the graph used last has
    // been closed, no entry matches and the list stays at its first one.
    for (int graphId : mdiIdsByType(KObjectType::Graph)) {
        graphs->addItem(QIcon(), mdiChildById(graphId)->displayTitle(), graphId);
        if (graphId == lastGraphId)
            graphs->setCurrentIndex(graphs->count() - 1);
    }
    // With no graph to choose from, a new one is the only answer. Checking its button unchecks the
    // other, since radio buttons of one parent exclude each other, and the toggled signal then
    // disables the empty list too.
    if (graphs->count() == 0) {
        newGraph->setChecked(true);
        existing->setEnabled(false);
    }
    link->setChecked(linkGraphToData);
    if (KuiDialogs::exec(dialog.data()) != QDialog::Accepted)
        return -1;
    const int graphId = newGraph->isChecked() ? newGraphWindow(nullptr) : graphs->currentData().toInt();
    if (!graphWindowById(graphId))
        return -1;
    lastGraphId = graphId;
    linkGraphToData = link->isChecked();
    return graphId;
}

void KuiDataMgr::addSourceToGraph(int id, const QObject* source,
                                  const std::function<int(KuiMdiChildImageViewer*, KuiGraphData**)>& make)
{
    KuiMdiChildImageViewer* viewer = imageViewerById(id);
    if (!source || !viewer || !viewer->getData())
        return;
    // The question is modal: the selection or target, or its window, may be gone when it
    // is answered.
    QPointer<const QObject> alive(source);
    const int graphId = chooseGraphFor();
    // Looked up by id once more instead of reusing the pointer from before the question, which may
    // point to a deleted window. The image index is read from this viewer too, so the curve
    // belongs to the image shown after the answer.
    viewer = imageViewerById(id);
    if (graphId < 0 || !alive || !viewer)
        return;
    KuiGraphData* curve = nullptr;
    const int result = make(viewer, &curve);
    addCurve(graphId, curve, result);
}

void KuiDataMgr::slotSelectionToGraph(int id, const KuiSelection* selection, t_GraphType type)
{
    // The selection is captured as a plain pointer; that holds because addSourceToGraph calls this
    // only after its QPointer has shown the selection to be alive. linkGraphToData is read when
    // the lambda runs, so the choice just made in the dialog already counts.
    addSourceToGraph(id, selection, [this, selection, type](KuiMdiChildImageViewer* viewer, KuiGraphData** out) {
        return KuiGraphData::createForSelection(viewer->getData(), viewer->getImageIndex(), selection, type,
                                                linkGraphToData, out);
    });
}

void KuiDataMgr::slotAddToGraph(int id, const KuiTarget* target)
{
    addSourceToGraph(id, target, [this, target](KuiMdiChildImageViewer* viewer, KuiGraphData** out) {
        return KuiGraphData::createForTarget(viewer->getData(), viewer->getImageIndex(), target, linkGraphToData,
                                             out);
    });
}

void KuiDataMgr::setUpView(KuiMdiChildImageViewer* window)
{
    // Without an application object the window starts with no axis, no grid and colour map 0, the
    // same map as when the application's is grey.
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    window->showCentralAxis(app && app->isCentralAxisOn());
    window->showGrid(app && app->isGridOn());
    window->setColorMap(!app || app->isGrayColorMap() ? 0 : 1);
    window->scaleData()->setScaleMode(0);
    window->scaleData()->setRelativeScale(0.99);
}

// Returns the id of the window, or -1 with nothing left of it in the area. On -1 the cube is still
// the caller's to look after: showNewCube then tries again or keeps it without a window.
int KuiDataMgr::newCubeWindow(KcCubeCPtr cube)
{
    if (!cube || !setupMdiArea())
        return -1;
    KuiMdiChildCube* window = nullptr;
    QMdiSubWindow* sub = nullptr;
    try {
        window = new KuiMdiChildCube(cube, m_mdiArea);
        window->init();
        connectImageWindow(window);

        sub = new QMdiSubWindow(nullptr, Qt::WindowFlags());
        sub->setWidget(window);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        m_mdiArea->addSubWindow(sub);
        // Asked once the frame is already in the area, so that a refusal takes the same way out as
        // a real shortage: the throw lands in the handler below, which must remove a window and
        // frame that are both in place.
        if (s_refusedWindows && s_refusedWindows->m_refuse && s_refusedWindows->m_refuse(*cube)) {
            ++s_refusedWindows->m_refused;
            throw std::bad_alloc();
        }

        QSize first(0, 0);
        if (cube->getImageCount() > 0)
            cube->getImageSize(0, first);
        const int margin = cube->getImageCount() == 1 ? 28 : 50;
        const QSize size = fittedWindowSize(m_mdiArea->frameSize(), first, margin);

        setUpView(window);
        sub->resize(size);
        sub->show();
    } catch (const std::bad_alloc&) {
        // Nothing of the window stays: its frame holds it no longer once it is gone itself.
        delete window;
        delete sub;
        dataMgrLogIfPossible([&cube] {
            KLOG_FAILURE(QStringLiteral("The window of the cube '%1' could not be made: the memory could not hold it")
                             .arg(cube->getName()));
        });
        return -1;
    }
    const int id = window->getId();
    // A try of its own, because the window is complete by now. If a listener's shortage reached
    // the handler above, the window would be deleted; if it led to -1, showNewCube would treat a
    // cube that is on the screen as one without a window.
    try {
        emit sigUpdateData();
    } catch (const std::bad_alloc&) {
        // The window is there; the explorer catches up at the next change.
        dataMgrLogIfPossible([&cube] {
            KLOG_FAILURE(QStringLiteral("The data explorer could not list the window of '%1': the memory could not "
                                        "hold it")
                             .arg(cube->getName()));
        });
    }
    return id;
}

int KuiDataMgr::newCameraWindow(QSharedPointer<KcProxyCamera> camera)
{
    if (!camera || !setupMdiArea())
        return -1;
    auto* window = new KuiMdiChildCamera(camera, m_mdiArea);
    // Named after its camera, so that the system's commands and tests find it.
    window->setObjectName(camera->componentId().componentName());
    window->init();
    connectImageWindow(window);
    if (KuiCorvaneApp* app = KuiCorvaneApp::instance())
        connect(app, &KuiCorvaneApp::sigEnableSystem, window, &KuiMdiChildCamera::slotEnableCamera);
    // The overload with one argument, so an exported cube gets a window of its own through
    // showNewCube, with the same care for short memory as any other new cube.
    connect(window, &KuiMdiChildCamera::sigExport, this, QOverload<KcCubeCPtr>::of(&KuiDataMgr::slotNewCube));

    auto* sub = new QMdiSubWindow(nullptr, Qt::WindowFlags());
    sub->setWidget(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The size used when the camera cannot tell its sensor's, that is when getSensorSize returns
    // something other than 0.
    QSize size(400, 400);
    QSize sensor(-1, -1);
    if (camera->getSensorSize(sensor) == 0)
        size = fittedWindowSize(m_mdiArea->frameSize(), sensor, 40);
    sub->resize(size);
    m_mdiArea->addSubWindow(sub);

    setUpView(window);
    sub->show();
    emit sigUpdateData();
    return window->getId();
}

// Compares the configuration location and the system name but not the component name, so a
// system's id finds the windows of all its cameras.
QList<KuiMdiChildCamera*> KuiDataMgr::cameraWindowsOf(const KcComponentId& system) const
{
    QList<KuiMdiChildCamera*> windows;
    for (int id : mdiIdsByType(KObjectType::Camera)) {
        auto* window = qobject_cast<KuiMdiChildCamera*>(mdiChildById(id));
        if (!window)
            continue;
        const KcComponentId camera = window->getComponentId();
        if (camera.configurationLocation() == system.configurationLocation()
            && camera.systemName() == system.systemName())
            windows << window;
    }
    return windows;
}

void KuiDataMgr::closeCameraWindows(const KcComponentId& system)
{
    // The windows are gathered before the first one closes, so frames leaving the area do not
    // disturb the loop.
    for (KuiMdiChildCamera* window : cameraWindowsOf(system)) {
        window->setCloseAllowed();
        closeMdi(window->getId());
    }
}

void KuiDataMgr::setCameraWindowsEnabled(const KcComponentId& system, bool enable)
{
    for (KuiMdiChildCamera* window : cameraWindowsOf(system))
        window->slotEnableCamera(enable);
}

KuiMdiChild* KuiDataMgr::mdiChildById(int id) const
{
    QMdiSubWindow* sub = subWindowById(id);
    return sub ? qobject_cast<KuiMdiChild*>(sub->widget()) : nullptr;
}

KuiMdiChildImageViewer* KuiDataMgr::imageViewerById(int id) const
{
    return qobject_cast<KuiMdiChildImageViewer*>(mdiChildById(id));
}

QMdiSubWindow* KuiDataMgr::subWindowById(int id) const
{
    // A negative id matches nothing, so the -1 of a window that could not be made may be passed
    // straight on to the lookups, which then answer null. slotNewPlot and slotNewAcquiredCube rely
    // on this.
    if (!m_mdiArea || id < 0)
        return nullptr;
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* child = qobject_cast<KuiMdiChild*>(sub->widget()))
            if (child->getId() == id)
                return sub;
    return nullptr;
}

QList<int> KuiDataMgr::mdiIds() const
{
    // A negative type stands for windows of every type.
    return mdiIdsByType(-1);
}

QList<int> KuiDataMgr::mdiIdsByType(t_ObjectType type) const
{
    QList<int> ids;
    if (!m_mdiArea)
        return ids;
    // Creation order is asked for explicitly: the area's own order follows activation, and a
    // window's place in the list would change with each click. mdiIdAt counts on places that stay.
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* child = qobject_cast<KuiMdiChild*>(sub->widget()))
            if (type < 0 || child->getObjectType() == type)
                ids << child->getId();
    return ids;
}

QList<int> KuiDataMgr::sequenceIdsByType(t_ObjectType type) const
{
    // For cubes the acquired ones count as well, even where their window reports another type.
    // Windows made in the order cube 3, acquired cube 5 of another type, cube 8 give 3, 5, 8, so
    // mdiIdAt(Cube, 1) is 5; mdiIdsByType would give 3, 8.
    if (type != KObjectType::Cube)
        return mdiIdsByType(type);
    QList<int> ids;
    if (!m_mdiArea)
        return ids;
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        auto* child = qobject_cast<KuiMdiChild*>(sub->widget());
        if (!child)
            continue;
        const auto* cube = qobject_cast<KuiMdiChildCube*>(child);
        if (child->getObjectType() == KObjectType::Cube || (cube && cube->isAcquiredCube()))
            ids << child->getId();
    }
    return ids;
}

int KuiDataMgr::mdiIdAt(t_ObjectType type, int index) const
{
    if (type < 0 || index < 0)
        return -1;
    const QList<int> ids = sequenceIdsByType(type);
    return index < ids.size() ? ids.at(index) : -1;
}

KuiMdiChild* KuiDataMgr::currentMdiChild() const
{
    QMdiSubWindow* sub = m_mdiArea ? m_mdiArea->activeSubWindow() : nullptr;
    return sub ? qobject_cast<KuiMdiChild*>(sub->widget()) : nullptr;
}

int KuiDataMgr::currentMdiId() const
{
    KuiMdiChild* child = currentMdiChild();
    return child ? child->getId() : -1;
}

void KuiDataMgr::setCurrentMdi(int id)
{
    // An id without a window passes null to the area, which then leaves no window active.
    if (m_mdiArea)
        m_mdiArea->setActiveSubWindow(subWindowById(id));
}

void KuiDataMgr::setMdiMinimized(int id, bool minimize)
{
    QMdiSubWindow* sub = subWindowById(id);
    if (!sub)
        return;
    // Only a minimized window is restored. Calling showNormal on any other would also shrink one
    // that is maximized.
    if (minimize)
        sub->showMinimized();
    else if (sub->isMinimized())
        sub->showNormal();
}

void KuiDataMgr::setDataLocked(int id, bool locked)
{
    if (KuiMdiChildImageViewer* viewer = imageViewerById(id))
        viewer->setLocked(locked);
}

bool KuiDataMgr::confirmClose(int id)
{
    // Asked already: the window goes once its save has succeeded.
    if (isClosingAfterSave(id))
        return false;
    // True lets the window close now. Answer 1 does that, 2 saves first and closes later through
    // slotSaveEnded, and any other answer leaves the window open.
    switch (confirmCloseData(KuiCorvaneApp::instance(), id)) {
    case 1:
        return true;
    case 2:
        // Closed now, the window would take the data with it while its file is still being
        // written, and a save that then failed would leave nothing to save again.
        closeAfterSave(id);
        return false;
    default:
        return false;
    }
}

bool KuiDataMgr::closeAfterSave(int id)
{
    // Noted before the save starts, since slotSaveEnded ignores ids that are not in this set and
    // the save may end within its own start.
    m_closeAfterSave.insert(id);
    // A save that ends as it starts (its box answered within the start) is told here once: by
    // the start's result when it did not start, which the caller hears, and not also as the
    // failure of a close that waits, which would keep the program open after the other saves
    // it waits for have succeeded.
    m_startingCloseSaves.insert(id);
    const bool started = startSave(id);
    m_startingCloseSaves.remove(id);
    // Asked before take removes the entry: for a missing id take returns a default value, which
    // could not be told from a code the save really ended with.
    const bool endedAtOnce = m_closeSaveEndsAtStart.contains(id);
    const KError end = m_closeSaveEndsAtStart.take(id);
    if (!started) {
        // Nothing is being written: the window stays with its data, and no close waits for it.
        m_closeAfterSave.remove(id);
        return false;
    }
    // The end held back during the start is handled now. The id has left m_startingCloseSaves, so
    // this call goes past the check that stored it the first time.
    if (endedAtOnce)
        slotSaveEnded(id, end);
    return true;
}

void KuiDataMgr::slotSaveEnded(int id, KError code)
{
    if (!m_closeAfterSave.contains(id))
        return;
    if (m_startingCloseSaves.contains(id)) {
        m_closeSaveEndsAtStart.insert(id, code);
        return;
    }
    // Ends the wait for one window and tells the outcome once, after the last one. With 3 and 7
    // waiting, 3 closing emits nothing; 7 then failing empties the set and emits false. The
    // failure flag is cleared before the signal, so a listener that starts new closes begins
    // afresh.
    const auto settle = [this, id](bool closed) {
        m_closeAfterSave.remove(id);
        if (!closed)
            m_closeAfterSaveFailed = true;
        if (!m_closeAfterSave.isEmpty())
            return;
        const bool allClosed = !m_closeAfterSaveFailed;
        m_closeAfterSaveFailed = false;
        emit sigClosesAfterSavesEnded(allClosed);
    };
    KuiMdiChild* window = mdiChildById(id);
    // A graph changed while its file was written is not in that file: closing it would lose
    // the change.
    const bool changedMeanwhile
        = window && window->getObjectType() == KObjectType::Graph && window->hasData() && window->dataFileState() != 0;
    if (code != 0 || !window || changedMeanwhile) {
        if (window)
            KLOG_FAILURE(QStringLiteral("The save asked for before closing '%1' did not succeed: the window stays "
                                        "open with its data.")
                             .arg(window->displayTitle()));
        settle(false);
        return;
    }
    // The save's own end is still under way (and may have been called from the close question
    // itself): the window goes once it has returned. The data was written, so closing asks
    // nothing, even for a picture, which leaves the data itself unsaved.
    QTimer::singleShot(0, this, [this, id, settle] {
        // Looked up again, since the window may have gone between the save's end and this call.
        // One that is already gone counts as closed, as does one that vanishes although its
        // frame's close returned false.
        KuiMdiChild* saved = mdiChildById(id);
        bool closed = !saved;
        if (saved) {
            saved->setAskOnClose(false);
            closed = closeMdi(id) || !mdiChildById(id);
        }
        settle(closed);
    });
}

bool KuiDataMgr::closeMdi(int id)
{
    QMdiSubWindow* sub = subWindowById(id);
    return sub ? sub->close() : false;
}

int KuiDataMgr::closeAllFiles()
{
    // The cubes without a window are asked about first. One that is neither saved nor discarded
    // stops the closing here with 1, before any window is touched.
    if (!closeKeptCubes())
        return 1;
    // The leading :: reaches the free function of the same name; without it this method would call
    // itself without end.
    return ::closeAllFiles();
}

// Returns how many pieces of unsaved data were let go: each kept cube, and each cube, image or
// graph window with data whose file state is not 0. Two kept cubes, one changed graph and one
// saved cube give 3, though both windows are closed. Camera windows are not in the list.
int KuiDataMgr::discardAllFiles()
{
    int discarded = 0;
    for (const KcCubeCPtr& cube : keptCubes()) {
        KLOG_FAILURE(QStringLiteral("Closing without questions: the unsaved cube '%1', kept without a window, was "
                                    "discarded.")
                         .arg(cube->getName()));
        dropKeptCube(cube);
        ++discarded;
    }
    const QList<int> ids
        = mdiIdsByType(KObjectType::Cube) + mdiIdsByType(KObjectType::Image) + mdiIdsByType(KObjectType::Graph);
    for (int id : ids) {
        KuiMdiChild* window = mdiChildById(id);
        if (!window)
            continue;
        if (window->hasData() && window->dataFileState() != 0) {
            const QString where = window->dataFullPath();
            KLOG_FAILURE(QString("Closing without questions: the unsaved data of '%1' was discarded%2.")
                             .arg(window->displayTitle(),
                                  window->dataFileState() == 2 ? QString() : QStringLiteral(" (") + where + ")"));
            ++discarded;
        }
        window->setAskOnClose(false);
        closeMdi(id);
    }
    return discarded;
}

// The starter tells whether a save of the given id has begun. closeAfterSave depends on that
// answer: on true it waits for slotSaveEnded, on false it drops the wait at once.
void KuiDataMgr::setSaveHandlers(std::function<bool(int)> starter, std::function<void()> waiter)
{
    m_saveStarter = std::move(starter);
    m_saveWaiter = std::move(waiter);
}

bool KuiDataMgr::startSave(int id)
{
    // Sent before the starter runs, and also when none is set; in that case the result is false
    // and a window closing after its save stays open.
    emit sigSaveRequest(id);
    return m_saveStarter ? m_saveStarter(id) : false;
}

void KuiDataMgr::waitForSaves()
{
    if (m_saveWaiter)
        m_saveWaiter();
}

void KuiDataMgr::slotNewCube(KcCubeCPtr cube)
{
    if (!cube)
        return;
    showNewCube(cube);
}

void KuiDataMgr::slotNewAcquiredCube(KcCubeCPtr cube)
{
    if (!cube)
        return;
    if (auto* window = qobject_cast<KuiMdiChildCube*>(mdiChildById(showNewCube(cube))))
        window->setAcquiredCube(true);
}

// Returns the id of the window, or -1 when the cube had to go without one. The window gets two
// tries at most: the second comes only if the first failed with the held memory still in place, as
// giving it back twice would free nothing more.
int KuiDataMgr::showNewCube(const KcCubeCPtr& cube)
{
    bool givenBack = false;
    const auto giveBack = [&] {
        // Set before the work itself, so that a give-back cut short by an exception is not begun
        // again further down.
        givenBack = true;
        const t_HeldMemory given = giveBackHeldMemory(true);
        dataMgrLogIfPossible([&] {
            KLog::instance()->log(1, QStringLiteral("The memory held for later was given back before the window "
                                                    "of '%1' is made (%2).")
                                         .arg(cube->getName(), given.text()));
        });
    };
    const auto showWindow = [&] {
        const int made = newCubeWindow(cube);
        // The reserve is taken again only once the window exists; taken earlier, it would claim
        // the very memory the window needs.
        if (made >= 0)
            retakeReserve();
        return made;
    };
    int id = -1;
    // An exception leaving this slot would end the program, and the cube with it.
    try {
        bool shortOfMemory = false;
        try {
            QString status;
            const bool failedRun = cube->getInfoString(QStringLiteral("Cube/AcqStatus"), status, true) == 0
                && status == QLatin1String("Error");
            // A negative figure means that the free memory is not known, and then the run's status
            // alone decides. A run that ended in error counts as short of memory whatever the
            // figure says.
            const qint64 available = KSystemMemory::availableBytes();
            shortOfMemory = failedRun || (available >= 0 && available < KSystemMemory::kRescueReserveBytes);
        } catch (const std::bad_alloc&) {
            // Not even the cube's state could be read.
            shortOfMemory = true;
        }
        if (shortOfMemory)
            giveBack();
        id = showWindow();
    } catch (const std::bad_alloc&) {
    }
    // A window the memory refused while memory was still held for later is tried once more
    // without it.
    if (id < 0 && !givenBack) {
        try {
            giveBack();
            id = showWindow();
        } catch (const std::bad_alloc&) {
        }
    }
    if (id < 0)
        keepWithoutWindow(cube);
    return id;
}

void KuiDataMgr::keepWithoutWindow(const KcCubeCPtr& cube)
{
    try {
        const bool unsaved = cube->getFileState() != 0;
        if (unsaved) {
            // Comes before the log line and the timer, which may themselves run out of memory: by
            // then the cube is already held. A cube whose file state is 0 is not kept, as its file
            // still has the data, but the user is told about it all the same.
            m_keptCubes.append(cube);
            dataMgrLogIfPossible([&cube] {
                KLOG_FAILURE(QStringLiteral("The cube '%1' is kept without a window, not saved").arg(cube->getName()));
            });
        }
        // The box comes once the signal that brought the cube has been handled, so that
        // nothing waits on it meanwhile (a run's end, a sequence's next node).
        QTimer::singleShot(0, this, [this, cube] {
            try {
                nameKeptCube(cube);
            } catch (const std::bad_alloc&) {
                // Named in the log; the cube stays kept.
            }
            retakeReserve();
        });
    } catch (const std::bad_alloc&) {
        // The box or the log could not be had; a cube kept stays kept.
    }
}

void KuiDataMgr::nameKeptCube(const KcCubeCPtr& cube)
{
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    // A program told to end meanwhile asks nothing: its rescue writes the kept cubes.
    if (app && app->isClosingWithoutQuestions())
        return;
    const QString shown = QStringLiteral("The cube '%1' could not be shown: not enough memory was left for its window.")
                              .arg(cube->getName());
    if (cube->getFileState() == 0) {
        KuiDialogs::warning(app, dataMgrNotEnoughMemoryTitle,
                            shown + QStringLiteral("\n\nIts file %1 is left as it was.").arg(cube->getFilePath()));
        return;
    }
    // The box is shown later than the failure, and by then closeKeptCubes may have saved or
    // discarded the cube. The same can happen while the box is open, so the list is asked again
    // after the answer.
    if (!m_keptCubes.contains(cube))
        return;
    const QMessageBox::StandardButton answer = KuiDialogs::warning(
        app, dataMgrNotEnoughMemoryTitle,
        shown
            + QStringLiteral("\n\nIt is kept, not saved. Save it now, or later when Corvane asks about its unsaved "
                             "files; told to end, Corvane saves it into its data folder."),
        QMessageBox::Save | QMessageBox::Ignore, QMessageBox::Save);
    if (answer == QMessageBox::Save && m_keptCubes.contains(cube))
        saveKeptCube(cube);
}

QString KuiDataMgr::t_HeldMemory::text() const
{
    return QStringLiteral("%1 of freed pixel blocks with %2 spare frames, a reserve of %3")
        .arg(KSystemMemory::sizeText(keptBytes))
        .arg(spareFrames)
        .arg(KSystemMemory::sizeText(reserveBytes));
}

KuiDataMgr::t_HeldMemory KuiDataMgr::giveBackHeldMemory(bool retake)
{
    t_HeldMemory given;
    given.spareFrames = KcFrameBufferPool::releaseSpares();
    // Read before the blocks are given back, as nothing would be left to report afterwards. The
    // free heap is returned last, so that it includes what the steps before it have freed.
    given.keptBytes = qint64(KPixelBuffer::keptBytes());
    KPixelBuffer::giveBackKeptBlocks();
    given.reserveBytes = KSystemMemory::releaseReserve();
    KSystemMemory::giveBackFreeHeapMemory();
    // The larger value stays, so a second give-back that finds no reserve left does not cancel
    // what is owed: after 256 MiB and then 0, the wanted size is still 256 MiB. With retake false
    // the debt is dropped and retakeReserve has nothing to do.
    m_reserveWanted = retake ? qMax(m_reserveWanted, given.reserveBytes) : 0;
    return given;
}

void KuiDataMgr::eventRanOutOfMemory() noexcept
{
    try {
        const t_HeldMemory given = giveBackHeldMemory(true);
        dataMgrLogIfPossible([&given] {
            KLOG_FAILURE(QStringLiteral("Not enough memory was left to handle an event of the user interface; the "
                                        "memory held for later was given back (%1).")
                             .arg(given.text()));
        });
        // Delayed, because a reserve taken at once would claim what was just freed for the events
        // that follow. A window made or deleted in the meantime tries earlier.
        QTimer::singleShot(kEventRetakeDelayMs, this, [this] { retakeReserve(); });
    } catch (const std::bad_alloc&) {
        // The next window made or closed takes the reserve again.
    }
}

qint64 KuiDataMgr::reserveOwed() const
{
    // With 300 MiB wanted and 100 MiB held, 200 MiB are owed. It is 0 when nothing is wanted, and
    // also when more is held than wanted.
    return m_reserveWanted > 0 ? qMax<qint64>(m_reserveWanted - KSystemMemory::reserveBytes(), 0) : 0;
}

// True means that nothing is owed any more. On false m_reserveWanted keeps the full size, and the
// next window made or deleted, or kept cube dropped, tries again.
bool KuiDataMgr::retakeReserve()
{
    if (m_reserveWanted <= 0)
        return true;
    const qint64 held = KSystemMemory::reserveBytes();
    if (held >= m_reserveWanted) {
        m_reserveWanted = 0;
        return true;
    }
    // As much as the memory holds with room left for the work that goes on: a reserve that
    // took the last memory would bring back what giving it back avoided. Whole MiB.
    const auto canBeHad = [this, held] {
        // Not what running work was admitted for and has still to take.
        qint64 available = KSystemMemory::availableBytes();
        if (available >= 0)
            available = std::max<qint64>(0, available - KMemoryBudget::pendingBytes());
        // The part held counts as available because keepReserve lets go of it first. Suppose 256
        // MiB wanted and a room of 32: with 200 available and none held, 168 are taken as a part;
        // with 64 held as well, 232 is still not the whole, so the 64 stay. The mask rounds down
        // to a multiple of kReserveLeast, which must be a power of two; a negative result fails
        // the test below.
        const qint64 bytes = available < 0 ? m_reserveWanted : qMin(m_reserveWanted, held + available - kReserveRoom);
        return bytes & ~(kReserveLeast - 1);
    };
    // The kept blocks only spare the next planes their page faults; the reserve saves the data.
    if (canBeHad() < m_reserveWanted && KPixelBuffer::keptBytes() > 0)
        KPixelBuffer::giveBackKeptBlocks();
    // Worked out anew, since giving back the kept blocks may have raised what is available.
    const qint64 bytes = canBeHad();
    // A part held is replaced only by the whole, so that the rescue never holds less.
    if (bytes < kReserveLeast || (held > 0 && bytes < m_reserveWanted))
        return false;
    if (!KSystemMemory::keepReserve(bytes)) {
        // The part held before goes back in place (keepReserve let go of it first).
        if (held > 0)
            KSystemMemory::keepReserve(held);
        return false;
    }
    // Copied because the member may be cleared on the next line, while the log still has to tell a
    // part from the whole. After a part the member stays as it is, so later calls go on trying for
    // all of it.
    const qint64 wanted = m_reserveWanted;
    if (bytes >= wanted)
        m_reserveWanted = 0;
    dataMgrLogIfPossible([bytes, wanted] {
        KLog::instance()->log(
            1, QStringLiteral("The memory reserve for saving the unsaved data when told to end is kept again (%1).")
                   .arg(bytes >= wanted ? KSystemMemory::sizeText(bytes)
                                        : QStringLiteral("%1 of %2").arg(KSystemMemory::sizeText(bytes),
                                                                         KSystemMemory::sizeText(wanted))));
    });
    return m_reserveWanted == 0;
}

// True only when the file was written and the cube has left the kept ones. A question left without
// a path, a failed write and a shortage of memory all return false with the cube still kept.
bool KuiDataMgr::saveKeptCube(const KcCubeCPtr& cube)
{
    if (!cube || !m_keptCubes.contains(cube))
        return false;
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    int format = 0;
    const QString path = askSaveAsFile(KObjectType::Cube, cube->getFileName(), app, &format);
    if (path.isEmpty())
        return false;
    // Written by a pool thread while this one handles its events, or here when the system
    // refuses the pool its thread (or none of its threads begins it in time).
    KError result = KErr::OutOfMemory;
    QString cause;
    try {
        const KFailureCause failure;
        const KFailureCapture::Sink sink = KFailureCapture::currentThreadSink();
        // Held jointly with the task, so the task has a valid place to write to even if this
        // function is left early by an exception. It starts as a failure: a task that never sets
        // it cannot pass for a file written.
        auto written = std::make_shared<KError>(KErr::Failure);
        const KPoolTask writing = KPoolTask::run(QThreadPool::globalInstance(), [cube, path, format, written, sink] {
            // Failures reported in the pool thread go to the capture of the thread that asked, so
            // that failure.first() can name the cause in the box below.
            const KFailureCapture::ScopedThreadSink told(sink);
            KcProcCubeFileHandler writer;
            *written = writer.exportAnyCube(path, *cube, format);
        });
        writing.waitWithEvents();
        result = *written;
        cause = failure.first();
    } catch (const std::bad_alloc&) {
        result = KErr::OutOfMemory;
    }
    if (result != 0) {
        KLOG_FAILURE(QStringLiteral("The kept cube '%1' could not be saved to %2 (%3)")
                         .arg(cube->getName(), path)
                         .arg(result));
        KuiDialogs::warning(app, QStringLiteral("Save Cube File"),
                            KuiDialogs::withCause(QStringLiteral("The cube '%1' could not be saved to %2. It stays "
                                                                 "kept, not saved.")
                                                      .arg(cube->getName(), path),
                                                  cause));
        return false;
    }
    KLog::instance()->log(1, QStringLiteral("The cube '%1', kept without a window, was saved to %2.")
                                 .arg(cube->getName(), path));
    // Only now, after a successful write, is the cube let go; until then the list keeps the data
    // for another try.
    dropKeptCube(cube);
    return true;
}

void KuiDataMgr::dropKeptCube(const KcCubeCPtr& cube)
{
    // Letting go of a cube may free its memory, so the reserve is tried again straight afterwards.
    m_keptCubes.removeAll(cube);
    retakeReserve();
}

// True when no kept cube stands in the way of closing. What was answered before a cancel stays
// done: with Save, Discard and Cancel for three cubes the result is false, the first is written,
// the second gone and the third still kept.
bool KuiDataMgr::closeKeptCubes()
{
    for (const KcCubeCPtr& cube : keptCubes()) {
        // Events are handled while the boxes are open, so a cube further on may already have been
        // saved from its own box.
        if (!m_keptCubes.contains(cube))
            continue;
        const QMessageBox::StandardButton answer = KuiDialogs::warning(
            KuiCorvaneApp::instance(), QStringLiteral("Corvane"),
            QStringLiteral("Do you want to save the cube '%1'? Not enough memory was left for its window: it is "
                           "kept, not saved.")
                .arg(cube->getName()),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Save) {
            if (!saveKeptCube(cube))
                return false;
        } else if (answer == QMessageBox::Discard) {
            KLog::instance()->log(1, QStringLiteral("The unsaved cube '%1', kept without a window, was discarded.")
                                         .arg(cube->getName()));
            dropKeptCube(cube);
        } else {
            return false;
        }
    }
    return true;
}

void KuiDataMgr::slotNewCube(KcCubeCPtr cube, int id)
{
    if (!cube)
        return;
    // Puts the cube into an existing cube window in place of its data. An id that is unknown or
    // belongs to another kind of window is ignored: no new window is made, and the cube is not
    // kept here.
    auto* window = qobject_cast<KuiMdiChildCube*>(mdiChildById(id));
    if (!window)
        return;
    window->setData(cube);
    emit sigUpdateData();
}

void KuiDataMgr::slotMdiDeleted()
{
    // A window gone may have freed what the reserve needs.
    retakeReserve();
    emit sigUpdateData();
}
