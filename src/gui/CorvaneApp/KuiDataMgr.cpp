#include "KuiDataMgr.h"

#include "KuiCorvaneApp.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "data/KuiGraphContainer.h"
#include "gui/data-viewer/KuiSelection.h"
#include "gui/data-viewer/KuiTarget.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KLog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QRadioButton>
#include <QMdiSubWindow>
#include <QPointer>

#include <cmath>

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

KuiMdiArea* KuiDataMgr::setupMdiArea()
{
    if (m_mdiArea)
        return m_mdiArea;
    m_mdiArea = new KuiMdiArea;
    m_mdiArea->setActivationOrder(QMdiArea::ActivationHistoryOrder);
    m_mdiArea->setObjectName(QStringLiteral("CorvaneMdiArea"));
    m_mdiArea->setBackground(Qt::NoBrush);
    m_mdiArea->setStyleSheet(QStringLiteral("QMdiArea#") + m_mdiArea->objectName()
                             + QStringLiteral("{background-image:url(:/backgroundLogo);"
                                              "background-position:center center;"
                                              "background-repeat:no-repeat;"
                                              "background-color: #5B5B5B;}"));
    return m_mdiArea;
}

QSize KuiDataMgr::fittedWindowSize(const QSize& frame, const QSize& image, int margin)
{
    const int W = frame.width();
    const int H = frame.height();
    const int available = qMax(H - margin, margin);
    const qint64 w = image.width();
    const qint64 h = image.height();
    if (w <= 0 || h <= 0)
        return QSize(W, margin + available);
    if (h * W > qint64(available) * w)
        return QSize(int(std::ceil(double(available) * double(w) / double(h))), margin + available);
    return QSize(W, int(std::ceil(double(h) * double(W) / double(w) + margin)));
}

void KuiDataMgr::connectImageWindow(KuiMdiChildImageViewer* window)
{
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

int KuiDataMgr::chooseGraphFor()
{
    QScopedPointer<QDialog> dialog(makeAddToGraphDialog());
    auto* graphs = dialog->findChild<QComboBox*>(QStringLiteral("cbGraph"));
    auto* newGraph = dialog->findChild<QRadioButton*>(QStringLiteral("rbNewGraph"));
    auto* existing = dialog->findChild<QRadioButton*>(QStringLiteral("rbExistingGraph"));
    auto* link = dialog->findChild<QCheckBox*>(QStringLiteral("cbLinkData"));
    for (int graphId : mdiIdsByType(KObjectType::Graph)) {
        graphs->addItem(QIcon(), mdiChildById(graphId)->displayTitle(), graphId);
        if (graphId == lastGraphId)
            graphs->setCurrentIndex(graphs->count() - 1);
    }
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
    viewer = imageViewerById(id);
    if (graphId < 0 || !alive || !viewer)
        return;
    KuiGraphData* curve = nullptr;
    const int result = make(viewer, &curve);
    addCurve(graphId, curve, result);
}

void KuiDataMgr::slotSelectionToGraph(int id, const KuiSelection* selection, t_GraphType type)
{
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

int KuiDataMgr::newCubeWindow(KcCubeCPtr cube)
{
    if (!cube || !setupMdiArea())
        return -1;
    auto* window = new KuiMdiChildCube(cube, m_mdiArea);
    window->init();
    connectImageWindow(window);

    auto* sub = new QMdiSubWindow(nullptr, Qt::WindowFlags());
    sub->setWidget(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    m_mdiArea->addSubWindow(sub);

    QSize first(0, 0);
    if (cube->getImageCount() > 0)
        cube->getImageSize(0, first);
    const int margin = cube->getImageCount() == 1 ? 28 : 50;
    const QSize size = fittedWindowSize(m_mdiArea->frameSize(), first, margin);

    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    window->showCentralAxis(app && app->isCentralAxisOn());
    window->showGrid(app && app->isGridOn());
    window->setColorMap(!app || app->isGrayColorMap() ? 0 : 1);
    window->scaleData()->setScaleMode(0);
    window->scaleData()->setRelativeScale(0.99);

    sub->resize(size);
    sub->show();
    emit sigUpdateData();
    return window->getId();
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
    connect(window, &KuiMdiChildCamera::sigExport, this, QOverload<KcCubeCPtr>::of(&KuiDataMgr::slotNewCube));

    auto* sub = new QMdiSubWindow(nullptr, Qt::WindowFlags());
    sub->setWidget(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    QSize size(400, 400);
    QSize sensor(-1, -1);
    if (camera->getSensorSize(sensor) == 0)
        size = fittedWindowSize(m_mdiArea->frameSize(), sensor, 40);
    sub->resize(size);
    m_mdiArea->addSubWindow(sub);

    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    window->showCentralAxis(app && app->isCentralAxisOn());
    window->showGrid(app && app->isGridOn());
    window->setColorMap(!app || app->isGrayColorMap() ? 0 : 1);
    window->scaleData()->setScaleMode(0);
    window->scaleData()->setRelativeScale(0.99);

    sub->show();
    emit sigUpdateData();
    return window->getId();
}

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
    return mdiIdsByType(-1);
}

QList<int> KuiDataMgr::mdiIdsByType(t_ObjectType type) const
{
    QList<int> ids;
    if (!m_mdiArea)
        return ids;
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* child = qobject_cast<KuiMdiChild*>(sub->widget()))
            if (type < 0 || child->getObjectType() == type)
                ids << child->getId();
    return ids;
}

QList<int> KuiDataMgr::sequenceIdsByType(t_ObjectType type) const
{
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
    if (m_mdiArea)
        m_mdiArea->setActiveSubWindow(subWindowById(id));
}

void KuiDataMgr::setMdiMinimized(int id, bool minimize)
{
    QMdiSubWindow* sub = subWindowById(id);
    if (!sub)
        return;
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
    switch (confirmCloseData(KuiCorvaneApp::instance(), id)) {
    case 1:
        return true;
    case 2:
        return startSave(id);
    default:
        return false;
    }
}

bool KuiDataMgr::closeMdi(int id)
{
    QMdiSubWindow* sub = subWindowById(id);
    return sub ? sub->close() : false;
}

int KuiDataMgr::closeAllFiles()
{
    return ::closeAllFiles();
}

void KuiDataMgr::discardAllFiles()
{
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
        }
        window->setAskOnClose(false);
        closeMdi(id);
    }
}

void KuiDataMgr::setSaveHandlers(std::function<bool(int)> starter, std::function<void()> waiter)
{
    m_saveStarter = std::move(starter);
    m_saveWaiter = std::move(waiter);
}

bool KuiDataMgr::startSave(int id)
{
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
    newCubeWindow(cube);
}

void KuiDataMgr::slotNewAcquiredCube(KcCubeCPtr cube)
{
    if (!cube)
        return;
    if (auto* window = qobject_cast<KuiMdiChildCube*>(mdiChildById(newCubeWindow(cube))))
        window->setAcquiredCube(true);
}

void KuiDataMgr::slotNewCube(KcCubeCPtr cube, int id)
{
    if (!cube)
        return;
    auto* window = qobject_cast<KuiMdiChildCube*>(mdiChildById(id));
    if (!window)
        return;
    window->setData(cube);
    emit sigUpdateData();
}

void KuiDataMgr::slotMdiDeleted()
{
    emit sigUpdateData();
}
