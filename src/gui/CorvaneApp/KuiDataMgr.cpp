#include "KuiDataMgr.h"

#include "KuiCorvaneApp.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "util/KLog.h"

#include <QFileInfo>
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
    // Until the main window's zoom commands are wired, a window in fit mode fits itself.
    connect(window, &KuiMdiChildImageViewer::sigZoomFit, window, &KuiMdiChildImageViewer::zoomFit);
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
