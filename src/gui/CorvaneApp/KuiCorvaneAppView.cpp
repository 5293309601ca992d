// View and window commands of the main window: arrangement, zoom, colour map, axis and grid,
// scale scope, the View Info Settings dialog, and following the active data window.

#include "ActionDescriptor.h"
#include "KuiCorvaneApp.h"
#include "KuiDataMgr.h"
#include "KuiDialogs.h"
#include "gui/data-viewer/KuiScalePlotWidget.h"
#include "gui/data-viewer/KuiScaleWidget.h"
#include "gui/data-viewer/KuiSelection.h"
#include "gui/data-viewer/KuiViewExplorer.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"

#include "data/KcCube.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cfloat>
#include <climits>

namespace {

// Reads the modifier state Qt keeps from the input it last handled, so a command has to ask while
// it handles its own trigger. A result stored for later could be stale.
bool shiftHeld()
{
    return QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
}

// The last active data window seen by the mouse slot; cleared when that window goes.
QPointer<KuiMdiChild> lastDataWindow;

// A window that does not hold a cube counts as image 0, without its index being asked for. Both
// slotChangeSubWindow and slotMouseOnImage take the explorer's index from here.
int imageIndexOf(KuiMdiChildImageViewer* viewer)
{
    return viewer->getObjectType() == KObjectType::Cube ? viewer->getImageIndex() : 0;
}

} // namespace

// Needs the actions, shortcuts, scale widget, zoom box and MDI area to exist already, since they
// are used here without a null check. A second call would double the connections, and one click on
// Zoom In would then zoom twice.
void KuiCorvaneApp::connectViewCommands()
{
    connect(m_tileGridAct, &QAction::triggered, this, &KuiCorvaneApp::slotTileGrid);
    connect(m_tileVerticalAct, &QAction::triggered, this, &KuiCorvaneApp::slotTileVerticallyWindows);
    connect(m_tileHorizontalAct, &QAction::triggered, this, &KuiCorvaneApp::slotTileHorizontallyWindows);
    connect(m_cascadeAct, &QAction::triggered, this, &KuiCorvaneApp::slotCascadeWindows);
    connect(m_arrangementAct, &QAction::triggered, this, &KuiCorvaneApp::slotApplyOrganization);
    for (QAction* action : {m_tileGridAct, m_tileVerticalAct, m_tileHorizontalAct, m_cascadeAct, m_arrangementAct})
        action->setEnabled(true);

    // A zoom action and its "All" shortcut share one slot. The slot does not look at which of them
    // fired: commandTargets picks one window or all image windows from the Shift key.
    connect(m_zoomInAct, &QAction::triggered, this, &KuiCorvaneApp::slotZoomIn);
    connect(m_zoomInAllShortcut, &QShortcut::activated, this, &KuiCorvaneApp::slotZoomIn);
    connect(m_zoomOutAct, &QAction::triggered, this, &KuiCorvaneApp::slotZoomOut);
    connect(m_zoomOutAllShortcut, &QShortcut::activated, this, &KuiCorvaneApp::slotZoomOut);
    connect(m_zoomNormalAct, &QAction::triggered, this, &KuiCorvaneApp::slotZoomNormal);
    connect(m_zoomNormalAllShortcut, &QShortcut::activated, this, &KuiCorvaneApp::slotZoomNormal);
    connect(m_zoomFitAct, &QAction::triggered, this, &KuiCorvaneApp::slotZoomFitWindow);
    connect(m_zoomFitAllShortcut, &QShortcut::activated, this, &KuiCorvaneApp::slotZoomFitWindow);
    connect(m_zoomUserAct, &QAction::triggered, this, &KuiCorvaneApp::slotZoomTo);
    // editingFinished comes with Return or when the box loses the focus, but not from setValue.
    // Showing a viewer's zoom in the box therefore does not run slotZoomTo.
    connect(m_zoomEdit, &QDoubleSpinBox::editingFinished, this, &KuiCorvaneApp::slotZoomTo);

    // The three colour map actions share one slot, which tells them apart by sender(). Calling the
    // slot through a lambda with a context object, or directly, would lose that distinction.
    connect(m_grayAct, &QAction::triggered, this, &KuiCorvaneApp::slotChangeColorMap);
    connect(m_jetAct, &QAction::triggered, this, &KuiCorvaneApp::slotChangeColorMap);
    connect(m_colorMapAct, &QAction::triggered, this, &KuiCorvaneApp::slotChangeColorMap);
    connect(m_centralAxisAct, &QAction::triggered, this, &KuiCorvaneApp::slotToggleCentralAxis);
    connect(m_gridAct, &QAction::triggered, this, &KuiCorvaneApp::slotToggleGrid);

    connect(m_autoScaleScopeAct, &QAction::triggered, this, &KuiCorvaneApp::slotChangeScaleScope);
    connect(m_scaleOnImageAct, &QAction::triggered, this, &KuiCorvaneApp::slotChangeScaleScope);
    connect(m_scaleOnCubeAct, &QAction::triggered, this, &KuiCorvaneApp::slotChangeScaleScope);
    // The way back from the scale widget: a scope change it reports ends in slotScaleScopeChanged,
    // which updates the toolbar icon whether or not the change began with one of the actions
    // above.
    connect(m_scaleWidget, &KuiScaleWidget::sigScaleScopeChanged, this, &KuiCorvaneApp::slotScaleScopeChanged);

    m_viewInfoSettingsAct->setEnabled(true);
    connect(m_viewInfoSettingsAct, &QAction::triggered, this, &KuiCorvaneApp::slotToggleInfoSettings);

    connect(mdiArea(), &QMdiArea::subWindowActivated, this, &KuiCorvaneApp::slotChangeSubWindow);
    // Connecting reports no activation by itself, so the slot runs once by hand with no window.
    // This puts the image, cube and data commands in their disabled state until a window is
    // activated.
    slotChangeSubWindow(nullptr);
}

// ---- Arrangement ------------------------------------------------------------------------------

void KuiCorvaneApp::setArrangement(int mode, QAction* source)
{
    // The mode is the number slotApplyOrganization switches on: 0 cascade, 1 grid, 2 vertical, 3
    // horizontal. A new arrangement needs a number of its own here and a case there, or it is
    // replayed as a cascade.
    m_arrangementMode = mode;
    if (m_arrangementAct && source)
        m_arrangementAct->setIcon(source->icon());
}

void KuiCorvaneApp::slotCascadeWindows()
{
    setArrangement(0, m_cascadeAct);
    mdiArea()->cascadeSubWindows();
    // The cascade comes first because it sets both position and size; the resize then keeps the
    // staggered positions and gives the windows one common size. Minimized windows are left out
    // and stay minimized.
    for (QMdiSubWindow* sub : mdiArea()->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isMinimized())
            sub->resize(480, 360);
    }
}

void KuiCorvaneApp::slotTileGrid()
{
    setArrangement(1, m_tileGridAct);
    mdiArea()->tileSubWindows();
}

namespace {

// Side by side (horizontal) or stacked (vertical) in equal integer shares of the area.
void tileInLine(QMdiArea* area, bool vertical)
{
    // Creation order keeps a window's place the same from one tiling to the next; stacking order
    // would shuffle the windows with each activation. Minimized windows take no share of the area.
    QList<QMdiSubWindow*> shown;
    for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isMinimized())
            shown.append(sub);
    }
    // With no window left to place, the divisions by n below would divide by zero.
    if (shown.isEmpty())
        return;
    const int n = shown.size();
    const int w = area->width();
    const int h = area->height();
    // Shares are whole pixels and the remainder stays free at the far edge. Three windows side by
    // side in an area 1000 wide are 333 wide each, at 0, 333 and 666, leaving one column empty.
    for (int k = 0; k < n; ++k) {
        if (vertical)
            shown[k]->setGeometry(0, k * (h / n), w, h / n);
        else
            shown[k]->setGeometry(k * (w / n), 0, w / n, h);
    }
}

} // namespace

void KuiCorvaneApp::slotTileVerticallyWindows()
{
    setArrangement(2, m_tileVerticalAct);
    tileInLine(mdiArea(), true);
}

void KuiCorvaneApp::slotTileHorizontallyWindows()
{
    setArrangement(3, m_tileHorizontalAct);
    tileInLine(mdiArea(), false);
}

// Replays the arrangement chosen last. The slot called stores the same mode and icon again, which
// changes nothing, so the command can be repeated after windows were opened, moved or closed.
void KuiCorvaneApp::slotApplyOrganization()
{
    switch (m_arrangementMode) {
    case 1:
        slotTileGrid();
        break;
    case 2:
        slotTileVerticallyWindows();
        break;
    case 3:
        slotTileHorizontallyWindows();
        break;
    default:
        slotCascadeWindows();
        break;
    }
}

// ---- Zoom, colour map, axis and grid ------------------------------------------------------------

QList<KuiMdiChildImageViewer*> KuiCorvaneApp::commandTargets() const
{
    // With Shift, the targets are the image viewers among the data manager's windows; without it,
    // the current window if it is an image viewer. Graphs and other kinds drop out in the cast. An
    // empty list is a normal result and makes the calling command do nothing. The pointers are for
    // immediate use, since a window may be closed later.
    QList<KuiMdiChildImageViewer*> targets;
    if (!m_dataMgr)
        return targets;
    if (shiftHeld()) {
        for (int id : m_dataMgr->mdiIds()) {
            if (auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(m_dataMgr->mdiChildById(id)))
                targets.append(viewer);
        }
    } else if (auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(m_dataMgr->currentMdiChild())) {
        targets.append(viewer);
    }
    return targets;
}

// Writes the current viewer's zoom into the box as a percentage: a zoom of 0.5 shows as 50. After
// a Shift command on several windows the box still speaks for the current one alone. If the
// current window is not an image viewer, the old number stays.
void KuiCorvaneApp::showActiveZoom(bool blockSignals)
{
    auto* viewer = m_dataMgr ? qobject_cast<KuiMdiChildImageViewer*>(m_dataMgr->currentMdiChild()) : nullptr;
    if (!viewer)
        return;
    // The earlier blocking state is put back rather than simply cleared, so a caller that had
    // already blocked the box finds it still blocked afterwards.
    const bool wasBlocked = m_zoomEdit->signalsBlocked();
    if (blockSignals)
        m_zoomEdit->blockSignals(true);
    m_zoomEdit->setValue(viewer->getZoom() * 100.0);
    m_zoomEdit->blockSignals(wasBlocked);
}

void KuiCorvaneApp::slotZoomIn()
{
    for (KuiMdiChildImageViewer* viewer : commandTargets())
        viewer->zoomIn();
    showActiveZoom(true);
}

void KuiCorvaneApp::slotZoomOut()
{
    for (KuiMdiChildImageViewer* viewer : commandTargets())
        viewer->zoomOut();
    showActiveZoom(true);
}

void KuiCorvaneApp::slotZoomNormal()
{
    for (KuiMdiChildImageViewer* viewer : commandTargets())
        viewer->zoomNormal();
    showActiveZoom(true);
}

void KuiCorvaneApp::slotZoomFitWindow()
{
    // A viewer's own fit request fits that viewer alone, Shift or not.
    if (auto* requester = qobject_cast<KuiMdiChildImageViewer*>(sender())) {
        requester->zoomFit();
    } else {
        for (KuiMdiChildImageViewer* viewer : commandTargets())
            viewer->zoomFit();
    }
    // Shows the current viewer's zoom, which is not the requester's when a viewer in the
    // background asked for the fit.
    slotZoomChanged();
}

void KuiCorvaneApp::slotZoomTo()
{
    // The box holds percent and the viewers take a factor: 150 becomes 1.5. Afterwards the box is
    // filled again from the current viewer, so it shows the zoom the viewer reports and not merely
    // the number typed.
    const double zoom = m_zoomEdit->value() / 100.0;
    for (KuiMdiChildImageViewer* viewer : commandTargets())
        viewer->zoomCustom(zoom);
    showActiveZoom(true);
}

void KuiCorvaneApp::slotZoomChanged()
{
    showActiveZoom(true);
}

void KuiCorvaneApp::slotChangeColorMap()
{
    if (!m_colorMapAct || !m_grayAct || !m_jetAct)
        return;
    // The map number is 0 for gray and 1 for jet, the same coding slotChangeSubWindow reads back.
    // Gray and jet choose a map; another sender, such as the colour map button, applies the map
    // already checked to the targets.
    int map = 0;
    QObject* from = sender();
    if (from == m_grayAct || from == m_jetAct) {
        QAction* chosen = from == m_grayAct ? m_grayAct : m_jetAct;
        // The chosen action ends up checked even if the click had just switched it off, and
        // blocking keeps this correction from sending a toggled signal.
        chosen->blockSignals(true);
        chosen->setChecked(true);
        chosen->blockSignals(false);
        m_colorMapAct->setIcon(chosen->icon());
        map = chosen == m_jetAct ? 1 : 0;
    } else {
        map = m_jetAct->isChecked() ? 1 : 0;
    }
    for (KuiMdiChildImageViewer* viewer : commandTargets())
        viewer->setColorMap(map);
}

void KuiCorvaneApp::slotToggleCentralAxis()
{
    if (!m_centralAxisAct)
        return;
    // The action's state is passed on rather than each viewer's own being flipped. With Shift,
    // windows that differed before therefore all end up alike.
    for (KuiMdiChildImageViewer* viewer : commandTargets())
        viewer->showCentralAxis(m_centralAxisAct->isChecked());
}

void KuiCorvaneApp::slotToggleGrid()
{
    if (!m_gridAct)
        return;
    for (KuiMdiChildImageViewer* viewer : commandTargets())
        viewer->showGrid(m_gridAct->isChecked());
}

// ---- Scale scope ------------------------------------------------------------------------------------

void KuiCorvaneApp::slotChangeScaleScope()
{
    if (!m_scaleWidget)
        return;
    // The two scope actions each name a scope. Another sender, such as the auto-scale button, sets
    // the scope the data already has, and does nothing while no scale data is shown.
    QObject* from = sender();
    if (from == m_scaleOnImageAct) {
        m_scaleWidget->slotSetScaleScope(ScaleScopeImage);
    } else if (from == m_scaleOnCubeAct) {
        m_scaleWidget->slotSetScaleScope(ScaleScopeCube);
    } else if (KcScaleData* data = m_scaleWidget->scaleData()) {
        m_scaleWidget->slotSetScaleScope(data->getScaleScope());
    }
}

void KuiCorvaneApp::slotScaleScopeChanged()
{
    KcScaleData* data = m_scaleWidget ? m_scaleWidget->scaleData() : nullptr;
    if (!data || !m_autoScaleScopeAct)
        return;
    // Every scope other than the image scope gets the cube icon.
    m_autoScaleScopeAct->setIcon(data->getScaleScope() != ScaleScopeImage ? m_scaleOnCubeAct->icon()
                                                                          : m_scaleOnImageAct->icon());
}

// ---- View Info Settings ------------------------------------------------------------------------------

void KuiCorvaneApp::slotToggleInfoSettings()
{
    if (!m_viewExplorer)
        return;
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("InfoSettingsDialog"));
    dialog.setWindowTitle(QStringLiteral("View Info Settings"));
    dialog.setWindowIcon(QIcon(QStringLiteral("graphics/quarvo.ico")));
    dialog.resize(361, 206);
    auto* layout = new QVBoxLayout(&dialog);
    auto* invite = new QLabel(QStringLiteral("Select which info should be visible:"), &dialog);
    invite->setObjectName(QStringLiteral("lblInvite"));
    layout->addWidget(invite);
    // Each call adds its check box to the layout at once, so the order of the calls is the order
    // on screen. That is why the noise frame is built between the fourth and the fifth box.
    auto box = [&](const char* name, const char* text) {
        auto* check = new QCheckBox(QString::fromLatin1(text), &dialog);
        check->setObjectName(QString::fromLatin1(name));
        layout->addWidget(check);
        return check;
    };
    // The index of a box is also the number cast to t_computeItem below, on reading and on
    // storing. The order must therefore follow that enumeration, or a box would switch another
    // computation.
    QCheckBox* boxes[5];
    boxes[0] = box("cbSelectionStats", "Selection statistics");
    boxes[1] = box("cbFitGaussX", "Fits Gauss X");
    boxes[2] = box("cbFitGaussY", "Fits Gauss Y");
    boxes[3] = box("cbCamNoise", "Camera Noise");
    auto* frame = new QFrame(&dialog);
    frame->setObjectName(QStringLiteral("frameCamNoise"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->addWidget(new QLabel(QStringLiteral("Compute on"), frame));
    auto* count = new QSpinBox(frame);
    count->setObjectName(QStringLiteral("sbCamNoise"));
    count->setRange(2, 10000);
    count->setValue(50);
    frameLayout->addWidget(count);
    frameLayout->addWidget(new QLabel(QStringLiteral("images"), frame));
    layout->addWidget(frame);
    boxes[4] = box("cbAutoCorrelation", "AutoCorrelation (Sharpness)");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(boxes[3], &QCheckBox::toggled, frame, &QFrame::setEnabled);

    // Edited as a copy and put back whole: a computation on the pool may still hold the set it
    // was started with, and Qt's copy-on-write would otherwise change the shared entries in
    // place once that computation let them go, unordered with its reads of them.
    auto items = m_viewExplorer->computeItems();
    for (int key = 0; key < 5; ++key)
        boxes[key]->setChecked(items.contains(KuiViewExplorer::t_computeItem(key)));
    // toggled is sent only on a change. A noise box that was unchecked from the start sends
    // nothing, and without this line the frame would stay enabled beside it.
    frame->setEnabled(boxes[3]->isChecked());

    if (KuiDialogs::exec(&dialog) != QDialog::Accepted)
        return;
    // An unchecked item is removed, so being present in the set is what switches a computation on.
    // The camera noise item carries the image count as its one argument; the others are stored
    // with an empty list.
    for (int key = 0; key < 5; ++key) {
        const auto item = KuiViewExplorer::t_computeItem(key);
        if (!boxes[key]->isChecked())
            items.remove(item);
        else if (item == KuiViewExplorer::CamNoise)
            items.insert(item, {QVariant(count->value())});
        else
            items.insert(item, {});
    }
    m_viewExplorer->computeItems() = items;
    // The current id is noted before -1 drops the selection, as it is needed to return to the same
    // window. Storing the items is a plain assignment; the reselection follows it, so that
    // whatever it sets off finds the new set.
    const int current = m_dataMgr->currentMdiId();
    m_dataMgr->setCurrentMdi(-1);
    m_dataMgr->setCurrentMdi(current);
}

// ---- Following the active window -------------------------------------------------------------------

void KuiCorvaneApp::pushViewToExplorer(KuiMdiChildImageViewer* viewer, int index, QPoint position)
{
    // Index and position are parameters because the callers may know newer values than the viewer
    // is asked for: slotUpdateCubeViewIndex passes the index from its signal, slotMouseOnImage the
    // position. Data and selection are read from the viewer here.
    QVector<QPoint> points;
    viewer->getSelection(points);
    m_viewExplorer->slotSetData(viewer->getData(), index, position, points);
}

void KuiCorvaneApp::slotChangeSubWindow(QMdiSubWindow* subWindow)
{
    // Runs at each activation, and with null when no sub-window is active. An image viewer fills
    // the toolbar, the explorer and the scale widgets from its own state; other windows detach the
    // scale widgets. The second half then enables the commands by window kind, whichever branch
    // was taken.
    auto* child = subWindow ? qobject_cast<KuiMdiChild*>(subWindow->widget()) : nullptr;
    auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(child);
    const bool isGraph = child && child->getObjectType() == KObjectType::Graph;
    if (viewer) {
        m_zoomEdit->setValue(viewer->getZoom() * 100.0);
        // setChecked does not send triggered, the signal the axis, grid and colour map slots
        // listen to. Bringing the actions in line with the new window therefore does not send
        // commands back to the viewers.
        m_centralAxisAct->setChecked(viewer->centralAxisShown());
        m_gridAct->setChecked(viewer->gridShown());
        QAction* mapAct = viewer->colorMap() == 0 ? m_grayAct : m_jetAct;
        mapAct->setChecked(true);
        m_colorMapAct->setIcon(mapAct->icon());
        pushViewToExplorer(viewer, imageIndexOf(viewer), viewer->getMousePosition());
        emit sigMarkCurrent(child->getId());
        KcScaleData* scale = viewer->scaleData();
        const KcCubeCPtr data = viewer->getData();
        // A viewer without data counts as type 0 and gets the last of the ranges below. The limits
        // are set before the scale data reaches the two widgets, so they receive it with its range
        // complete.
        const int type = data ? data->getDataType() : 0;
        if (type == 2 || type == 3) {
            // The lower limit is -DBL_MAX because DBL_MIN is the smallest positive normal number,
            // not the most negative one.
            scale->setAbsoluteRange(-DBL_MAX, DBL_MAX);
            scale->setAbsoluteDecimals(3);
        } else if (type == 1) {
            scale->setAbsoluteRange(double(INT_MIN), double(INT_MAX));
            scale->setAbsoluteDecimals(0);
        } else {
            scale->setAbsoluteRange(0.0, 65535.0);
            scale->setAbsoluteDecimals(0);
        }
        // Both widgets work on the same scale object, taken from the viewer. Activating a window
        // that is not an image viewer replaces it with null in both.
        m_scaleWidget->setScaleData(scale);
        m_scalePlotWidget->setScaleData(scale);
    } else {
        if (isGraph) {
            // The view explorer shows the graph's current curve; later changes come through
            // slotPlotChanged.
            auto* graph = qobject_cast<KuiMdiChildGraph*>(child);
            m_viewExplorer->slotSetData(graph ? graph->currentSpectrum() : KcSpectrumCPtr());
            emit sigMarkCurrent(child->getId());
        } else if (!child && QApplication::activeWindow()) {
            // No active sub-window while the program still has an active window means the data
            // view is really gone. If the whole program merely lost the focus, activeWindow() is
            // null and the explorer keeps what it shows.
            m_viewExplorer->slotClearData();
        }
        m_scaleWidget->setScaleData(nullptr);
        m_scalePlotWidget->setScaleData(nullptr);
    }
    const bool image = viewer != nullptr;
    for (QAction* action : {m_zoomInAct, m_zoomOutAct, m_zoomNormalAct, m_zoomFitAct, m_zoomUserAct,
                            m_centralAxisAct, m_gridAct, m_colorMapAct})
        action->setEnabled(image);
    for (QShortcut* shortcut : {m_zoomInAllShortcut, m_zoomOutAllShortcut, m_zoomNormalAllShortcut,
                                m_zoomFitAllShortcut})
        shortcut->setEnabled(image);
    m_zoomEdit->setEnabled(image);
    if (m_colorMapMenu)
        m_colorMapMenu->setEnabled(image);
    m_scaleWidget->setScaleEnabled(image);
    m_scalePlotWidget->setHistogramEnabled(image);
    // With no window the type is -1, which stands for no kind. A cube enables both command groups,
    // an image only the data group: its synthesis and registration menus stay off while transform,
    // filter and arithmetic are on.
    const t_ObjectType type = child ? child->getObjectType() : -1;
    enableCubeCommands(type == KObjectType::Cube);
    enableDataCommands(type == KObjectType::Image || type == KObjectType::Cube);
    if (QAction* fit = processingAction(KuiActions::fitCurve().text))
        fit->setEnabled(isGraph);
    // Has to follow enableDataCommands, whose list includes the change of units and switches it
    // off for a camera window.
    if (type == KObjectType::Camera)
        m_changeUnitsAct->setEnabled(true);
}

void KuiCorvaneApp::enableCommands(const QList<QMenu*>& menus, const QStringList& actions, bool enabled)
{
    for (QMenu* menu : menus) {
        if (menu)
            menu->setEnabled(enabled);
    }
    // Actions are looked up by their text, and a text without an action is skipped. Enabling also
    // requires the action to be in m_builtProcessingActs, so one that is not listed there stays
    // disabled whatever window is active; disabling has no such condition.
    for (const QString& text : actions) {
        QAction* action = processingAction(text);
        if (action)
            action->setEnabled(enabled && m_builtProcessingActs.contains(action));
    }
}

void KuiCorvaneApp::enableCubeCommands(bool enabled)
{
    using namespace KuiActions;
    enableCommands({m_synthesisMenu, m_registrationMenu},
                   {rectification().text, normalization().text, extractImage().text, rotate90().text, rotate180().text,
                    rotate270().text, flipH().text, flipV().text},
                   enabled);
}

// Names other menus and commands than enableCubeCommands does, so the two calls do not undo each
// other and may come in either order.
void KuiCorvaneApp::enableDataCommands(bool enabled)
{
    using namespace KuiActions;
    enableCommands({m_transformMenu, m_filterMenu, m_arithmeticMenu},
                   {changeUnits().text, editMeta().text, duplicate().text, cropBinning().text, unaryOperators().text,
                    binaryOperators().text},
                   enabled);
}

void KuiCorvaneApp::slotUpdateCubeViewIndex(int index)
{
    // The index is accepted only from the current viewer; a cube stepping through its images in
    // the background does not replace what the explorer shows. A direct call has no sender and is
    // ignored too.
    auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(m_dataMgr->currentMdiChild());
    if (!viewer || viewer != sender())
        return;
    pushViewToExplorer(viewer, index, viewer->getMousePosition());
}

void KuiCorvaneApp::slotMouseOnImage(QPoint position)
{
    // The remembered window changes only while there is a current one. When none is current, the
    // mouse over the window that was last active still reaches the explorer. Once that window is
    // destroyed the QPointer is null, the cast gives null and the slot returns.
    if (KuiMdiChild* current = m_dataMgr->currentMdiChild())
        lastDataWindow = current;
    auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(lastDataWindow.data());
    if (!viewer || viewer != sender())
        return;
    pushViewToExplorer(viewer, imageIndexOf(viewer), position);
}

void KuiCorvaneApp::slotPlotChanged(KcSpectrumCPtr spectrum)
{
    // Only the active graph window speaks to the view explorer. Its sub-window is found from the
    // sender itself: a dying target can freeze a curve while the area is being destroyed.
    auto* graph = qobject_cast<QWidget*>(sender());
    // The graph widget's parent is its sub-window, which knows its area. Each step passes null on,
    // so a call without a sender, or from a graph outside an MDI area, ends without touching the
    // explorer.
    auto* sub = graph ? qobject_cast<QMdiSubWindow*>(graph->parentWidget()) : nullptr;
    QMdiArea* area = sub ? sub->mdiArea() : nullptr;
    if (area && area->activeSubWindow() == sub)
        m_viewExplorer->slotSetData(spectrum);
}

void KuiCorvaneApp::slotNewGraph()
{
    if (m_dataMgr)
        m_dataMgr->newGraphWindow(nullptr);
}
