/*
 * Draws overlays, grid, centre lines and the unfinished selection over the visible cut of a zoomed
 * image, and turns mouse, wheel and key input into actions. Everything rests on one mapping:
 * visible is the shown rectangle in image pixels, zoomFactor scales it to the widget, and
 * imagePixel goes back. A selection drag passes through press, move and release, sharing
 * selecting, startPoint and dragRect with paintEvent for the preview; the release hands image
 * positions to the display. Targets are child widgets that remember an image pixel and are dragged
 * with Qt drag and drop back onto this same widget.
 */
#include "KuiImageDisplayLabel.h"

#include "util/number/KNumericUtils.h"
#include "data/KuiGraphDefaults.h"
#include "KuiImageDisplay.h"
#include "KuiSelectionShapes.h"
#include "KuiTarget.h"
#include "mdi/KuiMdiChild.h"
#include "util/KAppOptions.h"

#include <QApplication>
#include <QColorDialog>
#include <QCursor>
#include <QDrag>
#include <QGraphicsBlurEffect>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace {

// The nine selection cursors, built once on first use.
const QCursor& toolCursor(int tool, int column)
{
    // A null entry means the cursor is not built yet. The built ones are kept until the program
    // ends, so references handed out stay valid.
    static const QCursor* cursors[3][3] = {};
    static const char* names[3][3] = {
        {":/cursorSelRect_Png", ":/cursorSelRectAdd_Png", ":/cursorSelRectSub_Png"},
        {":/cursorSelEllipse_Png", ":/cursorSelEllipseAdd_Png", ":/cursorSelEllipseSub_Png"},
        {":/cursorSelLine_Png", ":/cursorSelLineAdd_Png", ":/cursorSelLineSub_Png"}};
    // Tools count from 1 and the table from 0, so tool must be 1 to 3; updateToolCursor checks
    // this before calling. Column 0 is plain, 1 adds and 2 subtracts.
    const QCursor*& cursor = cursors[tool - 1][column];
    if (!cursor)
        cursor = new QCursor(QPixmap(QString::fromLatin1(names[tool - 1][column])), 10, 10);
    return *cursor;
}

} // namespace

KuiImageDisplayLabel::KuiImageDisplayLabel(KuiImageDisplay* owner, QObject* viewerWindow, QWidget* parent)
    : QLabel(parent)
    , viewer(viewerWindow)
    , display(owner)
{
    // Every tool starts as not allowed, until setAllowedTool names the ones to offer.
    for (t_toolType t : {NoTool, RectangleTool, EllipseTool, LineTool})
        allowedTools.insert(t, false);
    // Target drags both start and end on this widget, so it has to accept drops itself.
    setAcceptDrops(true);
    // Key events are needed to follow Shift and Ctrl in the cursor, and they arrive only with
    // keyboard focus, which a click gives.
    setFocusPolicy(Qt::ClickFocus);
    // The picture must start in the top left corner, because imagePixel and updateTargets take
    // widget position (0, 0) as the corner of the visible rectangle.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

KuiImageDisplayLabel::~KuiImageDisplayLabel()
{
    // The surface owns its overlays.
    qDeleteAll(masks);
}

void KuiImageDisplayLabel::setImageSize(const QSize& size)
{
    imgSize = size;
    updateTargets();
}

void KuiImageDisplayLabel::setVisibleRect(const QRect& rect)
{
    // The rectangle is in image pixels. Targets are placed relative to its corner, so they have to
    // be moved whenever it changes.
    visible = rect;
    updateTargets();
}

void KuiImageDisplayLabel::setGridStep(int horizontal, int vertical)
{
    // A step of 0 or less would never end the grid; it is ignored.
    if (horizontal > 0)
        gridStepHor = horizontal;
    if (vertical > 0)
        gridStepVer = vertical;
    update();
}

void KuiImageDisplayLabel::setGridStyle(QRgb color, Qt::PenStyle style, double width)
{
    // The width is cut to a whole number, so 1.9 gives 1, and 0.5 gives 0, which Qt draws as a one
    // pixel cosmetic line. The opacity is set later, at painting time, from the zoom.
    gridLinePen = QPen(QColor::fromRgb(color), int(width), style);
    update();
}

void KuiImageDisplayLabel::setCentralAxisStyle(const QColor& color, Qt::PenStyle style, double width)
{
    axisPen = QPen(color, int(width), style);
    update();
}

void KuiImageDisplayLabel::showGrid(bool show)
{
    gridOn = show;
    update();
}

void KuiImageDisplayLabel::showCentralAxis(bool show)
{
    axisOn = show;
    update();
}

int KuiImageDisplayLabel::gridAlpha(double zoom)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative zooms.
    if (!(zoom > 0.0))
        return 0;
    // The grid fades out as the image gets smaller: zoom 0.5 gives alpha 5, zoom 4 gives 40, and
    // zoom 10 or more stays at 100 out of 255.
    return int(std::min(100.0, zoom * 10.0));
}

void KuiImageDisplayLabel::setTool(t_toolType tool)
{
    currentTool = tool;
    updateToolCursor(tool, Qt::NoModifier);
}

void KuiImageDisplayLabel::setAllowedTool(const QList<t_toolType>& tools)
{
    // Each tool is rewritten, so one missing from the list becomes forbidden and an empty list
    // forbids all of them. The current tool is left as it is.
    for (t_toolType t : {NoTool, RectangleTool, EllipseTool, LineTool})
        allowedTools[t] = tools.contains(t);
}

void KuiImageDisplayLabel::setInProgressSelectionStyle(const QPen& pen, const QBrush& brush)
{
    progressPen = pen;
    progressBrush = brush;
}

void KuiImageDisplayLabel::setBlurEffect(bool blur)
{
    // The widget takes ownership of the effect and deletes the one it had, so switching repeatedly
    // does not pile them up. Null removes the blur.
    setGraphicsEffect(blur ? new QGraphicsBlurEffect(this) : nullptr);
}

bool KuiImageDisplayLabel::removeMaskStrategy(const QString& id)
{
    // An unknown id gives null and ends up returning false. The entry leaves the map before its
    // object is deleted, so the map holds no dangling pointer.
    KuiIMaskStrategy* strategy = masks.value(id, nullptr);
    bool removed = false;
    if (strategy) {
        masks.remove(id);
        delete strategy;
        removed = true;
    }
    update();
    return removed;
}

void KuiImageDisplayLabel::clearAllMaskStrategies()
{
    qDeleteAll(masks);
    // qDeleteAll frees the objects but leaves the pointers in the map; without this line the next
    // paint would draw through freed memory.
    masks.clear();
    update();
}

QPoint KuiImageDisplayLabel::imagePixel(const QPoint& p) const
{
    // Keeps the divisions below away from a zero zoom; the answer is then the corner of the
    // visible rectangle.
    if (!(zoomFactor > 0.0))
        return visible.topLeft();
    // At zoom 10 with visible.left() 100, widget x 25 gives floor(2.5) + 100 = 102. Flooring
    // rather than truncating sends -1 to the pixel left of the edge instead of to the first one.
    // The result is not clamped, so it can lie outside the image.
    return QPoint(int(std::floor(p.x() / zoomFactor)) + visible.left(),
                  int(std::floor(p.y() / zoomFactor)) + visible.top());
}

void KuiImageDisplayLabel::updateTargets()
{
    const double z = zoomFactor;
    // Half a zoomed pixel, to put a target on the middle of its image pixel rather than on its
    // corner.
    const int half = int(z * 0.5);
    // Searching direct children by type skips other child widgets, such as the plain label shown
    // during a target drag.
    for (KuiTarget* target : findChildren<KuiTarget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QPoint pos = target->getPosition();
        // At zoom 10 with visible.left() 10, a target on column 12 gets 20 + 5 = 25; if it is 11
        // wide, its left edge then goes to 25 - 5 = 20.
        const QPoint p(roundHalfUp((pos.x() - visible.left()) * z) + half,
                       roundHalfUp((pos.y() - visible.top()) * z) + half);
        int x = p.x() - target->width() / 2;
        int y = p.y() - target->height() / 2;
        // Kind 2 is held at the left edge and follows only the row; kind 3 is held at the top and
        // follows only the column.
        if (target->kind() == 2)
            x = 0;
        if (target->kind() == 3)
            y = 0;
        target->move(x, y);
        target->fitToParent();
    }
}

void KuiImageDisplayLabel::updateToolCursor(t_toolType tool, Qt::KeyboardModifiers modifiers)
{
    // Also protects the table index in toolCursor, which has no check of its own.
    if (tool < RectangleTool || tool > LineTool) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    int column = 0;
    // The comparison is exact, so Shift and Ctrl together show the plain cursor. finishSelection
    // chooses its mode by the same rule, which keeps cursor and result in step.
    if (modifiers == Qt::ShiftModifier)
        column = 1;
    else if (modifiers == Qt::ControlModifier)
        column = 2;
    setCursor(toolCursor(tool, column));
}

// ---- Painting --------------------------------------------------------------------------------

void KuiImageDisplayLabel::paintEvent(QPaintEvent* event)
{
    // The base class paints the picture first; whatever is drawn before it would be covered.
    QLabel::paintEvent(event);
    const double z = zoomFactor;
    if (!masks.isEmpty()) {
        // This painter lives in its own block so that it has ended before the next one opens,
        // since a widget can have only one active painter at a time.
        QPainter painter(this);
        for (auto it = masks.cbegin(); it != masks.cend(); ++it)
            if (it.value())
                it.value()->draw(painter, visible, z);
    }
    // Everything below divides by the zoom or steps by a multiple of it. With a zoom of 0 the grid
    // loops would not end.
    if (!(z > 0.0))
        return;
    QPainter painter(this);
    if (gridOn) {
        QColor color = gridLinePen.color();
        // The opacity is written into the stored pen on each paint, replacing whatever alpha it
        // had.
        color.setAlpha(gridAlpha(z));
        gridLinePen.setColor(color);
        painter.setPen(gridLinePen);
        const double s = z * gridStepVer;
        const double t = z * gridStepHor;
        for (double y = 0; y < height(); y += s)
            painter.drawLine(QPointF(0, y), QPointF(width(), y));
        for (double x = 0; x < width(); x += t)
            painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
    if (axisOn && imgSize.width() > 0 && imgSize.height() > 0) {
        painter.setPen(axisPen);
        // Integer halves: a width of 100 gives column 50, and so does 101. The line runs along the
        // left edge of that column and is drawn only while the column is in the visible rectangle.
        const int column = imgSize.width() / 2;
        const int row = imgSize.height() / 2;
        if (column >= visible.left() && column <= visible.right()) {
            const double x = (column - visible.left()) * z;
            painter.drawLine(QPointF(x, 0), QPointF(x, height()));
        }
        if (row >= visible.top() && row <= visible.bottom()) {
            const double y = (row - visible.top()) * z;
            painter.drawLine(QPointF(0, y), QPointF(width(), y));
        }
    }
    if (selecting) {
        painter.setPen(progressPen);
        painter.setBrush(progressBrush);
        const QRect& r = dragRect;
        if (currentTool == RectangleTool) {
            // Widened outwards to whole image pixels: at zoom 10 a drag from x 13 to 27 is shown
            // from 10 to 30.
            painter.drawRect(QRect(QPoint(int(std::floor(r.left() / z) * z), int(std::floor(r.top() / z) * z)),
                                   QPoint(int(std::ceil(r.right() / z) * z), int(std::ceil(r.bottom() / z) * z))));
        } else if (currentTool == EllipseTool) {
            // The far edges round down when pixels are enlarged and up when they are shrunk. At
            // zoom 10 a right edge of 27 gives 2, at zoom 0.5 one of 27 gives 54.
            auto f = [z](double v) { return z >= 1.0 ? std::floor(v) : std::ceil(v); };
            for (const KuiSpan& span :
                 ellipseSpans(int(std::floor(r.left() / z)), int(std::floor(r.top() / z)), int(f(r.right() / z)) + 1,
                              int(f(r.bottom() / z))))
                painter.drawRect(QRect(QPoint(int(span.left * z), int(span.y * z)),
                                       QPoint(int(span.right * z), int((span.y + 1) * z - 1))));
        } else if (currentTool == LineTool) {
            // Uses the two end points and not dragRect, because a normalized rectangle no longer
            // tells which diagonal was dragged.
            for (const QPoint& p : linePixels(int(std::floor(startPoint.x() / z)), int(std::floor(startPoint.y() / z)),
                                              int(std::floor(currentPoint.x() / z)),
                                              int(std::floor(currentPoint.y() / z))))
                painter.drawRect(QRect(QPoint(int(p.x() * z), int(p.y() * z)),
                                       QPoint(int((p.x() + 1) * z - 1), int((p.y() + 1) * z - 1))));
        }
    }
}

// ---- Mouse -----------------------------------------------------------------------------------

void KuiImageDisplayLabel::mousePressEvent(QMouseEvent* event)
{
    emit sigMouseOnImage(imagePixel(event->pos()));
    // Null when there is no child under the pointer or the child is not a target; the press then
    // belongs to the image.
    auto* target = qobject_cast<KuiTarget*>(childAt(event->pos()));
    if (event->button() == Qt::LeftButton) {
        // A target under the pointer wins over the current tool, so no selection starts on top of
        // it.
        if (target) {
            startTargetDrag(target, event->pos());
        } else if (currentTool == NoTool) {
            // Ctrl pans only without a tool; with one it means removing from the selection.
            if (event->modifiers() == Qt::ControlModifier) {
                panning = true;
                lastPanPosition = event->pos();
                setCursor(Qt::ClosedHandCursor);
            }
        } else if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ShiftModifier
                   || event->modifiers() == Qt::ControlModifier) {
            startPoint = currentPoint = event->pos();
            // The rectangle is empty until the first move, with its right edge one less than its
            // left.
            dragRect = QRect(event->pos(), QSize(0, 0));
            selecting = true;
            update();
        }
    } else if (event->button() == Qt::RightButton) {
        if (target)
            execTargetMenu(target, event->pos());
        else
            execImageMenu(event->pos());
    }
    QLabel::mousePressEvent(event);
}

void KuiImageDisplayLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (selecting && currentTool != NoTool) {
        // Qt keeps sending moves while the button is held outside the widget, so the point is
        // clamped. The inner qMax keeps the upper limit from going below 0 on an empty widget.
        currentPoint = QPoint(qBound(0, event->pos().x(), qMax(0, width() - 1)),
                              qBound(0, event->pos().y(), qMax(0, height() - 1)));
        // Dragging up or to the left would otherwise give a rectangle with negative size.
        dragRect = QRect(startPoint, currentPoint).normalized();
        update();
    } else if (panning && currentTool == NoTool) {
        if (event->pos() != lastPanPosition) {
            // Previous position minus new one: moving the mouse 5 to the right passes (-5, 0).
            display->moveImage(lastPanPosition - event->pos());
            lastPanPosition = event->pos();
        }
    }
    emit sigMouseOnImage(imagePixel(event->pos()));
    QLabel::mouseMoveEvent(event);
}

void KuiImageDisplayLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (selecting && currentTool != NoTool) {
        // Has to run while the drag data still stands. Releasing another button also ends the
        // drag, but finishSelection then leaves the selection unchanged.
        finishSelection(event);
        selecting = false;
        update();
    } else if (panning) {
        panning = false;
        setCursor(Qt::ArrowCursor);
    }
    emit sigMouseOnImage(imagePixel(event->pos()));
    QLabel::mouseReleaseEvent(event);
}

void KuiImageDisplayLabel::finishSelection(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const double z = zoomFactor;
    // The last widget position still covered by the image. For a width of 100 at zoom 4 with
    // visible.left() 20 this is 400 - 80 - 1 = 319, so a release beyond the picture counts as its
    // edge.
    const int maxX = roundHalfUp(imgSize.width() * z) - roundHalfUp(visible.left() * z) - 1;
    const int maxY = roundHalfUp(imgSize.height() * z) - roundHalfUp(visible.top() * z) - 1;
    const QPoint release(qBound(0, event->pos().x(), qMax(0, maxX)), qBound(0, event->pos().y(), qMax(0, maxY)));
    // The keys held at release decide the mode, not those held at the press. Without exactly Shift
    // or exactly Ctrl the old selection is replaced.
    t_selectionMode mode = SelectionReplace;
    if (event->modifiers() == Qt::ShiftModifier)
        mode = SelectionAdd;
    else if (event->modifiers() == Qt::ControlModifier)
        mode = SelectionRemove;
    QVector<QPoint> positions;
    switch (currentTool) {
    case RectangleTool:
        positions = rectangleSelection(QRect(startPoint, release).normalized(), z, visible.topLeft(), imgSize);
        break;
    case EllipseTool:
        // Takes the rectangle of the last mouse move, the same one the preview was drawn from,
        // whereas the other two tools use the clamped release point.
        positions = ellipseSelection(dragRect, z, visible.topLeft(), imgSize);
        break;
    case LineTool:
        // Gets no image size; positions outside the image are dropped by setSelection.
        positions = lineSelection(startPoint, release, z, visible.topLeft());
        break;
    default:
        return;
    }
    display->setSelection(positions, mode);
}

void KuiImageDisplayLabel::wheelEvent(QWheelEvent* event)
{
    // Falls back to the horizontal wheel when there is no vertical movement.
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (event->modifiers() == Qt::ControlModifier) {
        if (delta <= 0)
            display->zoomOut(event->position().toPoint());
        else
            display->zoomIn(event->position().toPoint());
        event->accept();
    } else if (event->modifiers() == Qt::ShiftModifier) {
        display->moveImageStep(QPoint(delta > 0 ? 3 : -3, 0));
        event->accept();
    } else {
        // The base class leaves the event unaccepted, so it travels up to the parent widgets for
        // ordinary scrolling.
        QLabel::wheelEvent(event);
    }
}

void KuiImageDisplayLabel::keyPressEvent(QKeyEvent* event)
{
    // For a key event these are the modifiers just after the key changed, so pressing Shift shows
    // the adding cursor at once and releasing it brings back the plain one.
    updateToolCursor(currentTool, event->modifiers());
    QLabel::keyPressEvent(event);
}

void KuiImageDisplayLabel::keyReleaseEvent(QKeyEvent* event)
{
    updateToolCursor(currentTool, event->modifiers());
    QLabel::keyReleaseEvent(event);
}

void KuiImageDisplayLabel::enterEvent(QEvent* event)
{
    // An enter event carries no modifiers, so the current state is asked from the application; a
    // key may have been pressed before the pointer came in.
    updateToolCursor(currentTool, QApplication::keyboardModifiers());
    QLabel::enterEvent(event);
}

void KuiImageDisplayLabel::leaveEvent(QEvent* event)
{
    updateToolCursor(currentTool, Qt::NoModifier);
    QLabel::leaveEvent(event);
}

// ---- Menus -----------------------------------------------------------------------------------

void KuiImageDisplayLabel::execImageMenu(const QPoint& position)
{
    // Taken before the menu opens, so the chosen action applies to the clicked pixel wherever the
    // mouse goes meanwhile.
    const QPoint p = imagePixel(position);
    bool near = false;
    QVector<QPoint> selected;
    display->getSelection(selected);
    for (const QPoint& s : selected) {
        // Distance is the sum of both offsets in image pixels, whatever the zoom: (6, 3) away
        // gives 9 and is near, (5, 5) gives 10 and is not. One near pixel is enough to stop.
        if (std::abs(s.x() - p.x()) + std::abs(s.y() - p.y()) < 10) {
            near = true;
            break;
        }
    }
    const bool anyTool = isToolAllowed(RectangleTool) || isToolAllowed(EllipseTool) || isToolAllowed(LineTool);

    QMenu menu(this);
    // Entries that do not apply are created hidden rather than left out, so every pointer compared
    // with the chosen action below is valid.
    auto add = [&menu](const QString& text, const QString& icon, bool visible) {
        QAction* action = menu.addAction(icon.isEmpty() ? QIcon() : QIcon(icon), text);
        action->setVisible(visible);
        return action;
    };
    QAction* clearRoi = add("Clear Camera ROI", ":/camera_Ico", cameraToolsAllowed && !near);
    QAction* toRoi = add("Selection to ROI", ":/camera_Ico", cameraToolsAllowed && near);
    menu.addSeparator();
    QAction* createTarget = add("Create Target", ":/targetBlack_Ico", targetAllowed);
    QAction* createX = add("Create X-Profile", ":/xProfileBlack_Ico", profileAllowed);
    QAction* createY = add("Create Y-Profile", ":/yProfileBlack_Ico", profileAllowed);
    menu.addSeparator();
    QAction* selToGraph = add("Add Selection to Graph", QString(), targetAllowed && near);
    QAction* selX = add("Add X-Profile Selection to Graph", ":/xProfileSelection_Ico", profileAllowed && near);
    QAction* selY = add("Add Y-Profile Selection to Graph", ":/yProfileSelection_Ico", profileAllowed && near);
    menu.addSeparator();
    QAction* tools[4] = {add("No Tool", QString(), anyTool),
                         add("Rectangle Selection", QString(), isToolAllowed(RectangleTool)),
                         add("Ellipse Selection", QString(), isToolAllowed(EllipseTool)),
                         add("Line Selection", QString(), isToolAllowed(LineTool))};
    // The array index equals the tool value, here for the check mark and again below when a tool
    // is chosen. The order of the four entries must therefore follow the enum.
    for (int i = 0; i < 4; ++i) {
        tools[i]->setCheckable(true);
        tools[i]->setChecked(currentTool == i);
    }
    menu.addSeparator();
    QAction* clear = add("Clear Selection", QString(), anyTool);
    menu.addSeparator();
    QAction* fix = add("Replace Bad Pixel", ":/fixBadPixel_Ico",
                       isHiddenFeaturesRunLevel() && !cameraToolsAllowed && !near);

    bool anyVisible = false;
    // Separators do not count, so a menu with nothing to choose is not opened at all.
    for (QAction* action : menu.actions())
        anyVisible = anyVisible || (action->isVisible() && !action->isSeparator());
    if (!anyVisible)
        return;
    QAction* chosen = menu.exec(mapToGlobal(position));
    // Null means the menu was closed without a choice.
    if (!chosen)
        return;
    if (chosen == clearRoi)
        emit sigClearRoi();
    else if (chosen == toRoi)
        emit sigSelectionToRoi();
    else if (chosen == createTarget)
        emit sigCreateTarget(this, p, nextGraphColor());
    else if (chosen == createX)
        emit sigCreateXProfile(this, p, nextGraphColor());
    else if (chosen == createY)
        emit sigCreateYProfile(this, p, nextGraphColor());
    else if (chosen == selToGraph)
        emit sigSelectionToGraph(GraphSelectionSpectrum);
    else if (chosen == selX)
        emit sigSelectionToGraph(GraphSelectionXProfile);
    else if (chosen == selY)
        emit sigSelectionToGraph(GraphSelectionYProfile);
    else if (chosen == clear) {
        display->clearSelection();
        emit sigMouseOnImage(p);
    } else if (chosen == fix)
        emit sigFixBadPixel(p);
    else {
        for (int i = 0; i < 4; ++i)
            if (chosen == tools[i]) {
                currentTool = t_toolType(i);
                updateToolCursor(currentTool, Qt::NoModifier);
            }
    }
}

void KuiImageDisplayLabel::execTargetMenu(KuiTarget* target, const QPoint& position)
{
    QMenu menu(this);
    QAction* remove = menu.addAction("Delete Target");
    QAction* toGraph = nullptr;
    const auto* window = qobject_cast<const KuiMdiChild*>(viewer);
    // Targets of kind 1 get this entry only in a window whose object type is 1. Otherwise toGraph
    // stays null, which the non-null chosen action below cannot match.
    if (target->kind() != 1 || (window && window->getObjectType() == 1))
        toGraph = menu.addAction("Add Target to Graph");
    QAction* color = menu.addAction("Set Color");
    QAction* chosen = menu.exec(mapToGlobal(position));
    if (!chosen)
        return;
    if (chosen == remove) {
        // Deletion waits for the event loop, because this runs inside the handling of a mouse
        // press on that target.
        target->deleteLater();
    } else if (chosen == toGraph) {
        emit sigAddToGraph(target);
    } else if (chosen == color) {
        const QColor picked = QColorDialog::getColor(target->color(), this);
        // Cancelling the dialog returns an invalid colour, and the target keeps its own.
        if (picked.isValid())
            target->setColor(picked);
    }
}

// ---- Target drag -----------------------------------------------------------------------------

void KuiImageDisplayLabel::startTargetDrag(KuiTarget* target, const QPoint& position)
{
    // How far from the target's centre it was grabbed. A target 11 wide at x 40, pressed at x 48,
    // gives 48 - 40 - 5 = 3. handleTargetDrag subtracts this, so the centre picks the pixel and
    // the target does not jump to the pointer.
    QPoint offset = position - target->pos() - QPoint(target->width() / 2, target->height() / 2);
    // Along the axis where updateTargets pins the target to the edge, the grab distance has no
    // meaning.
    if (target->kind() == 2)
        offset.setX(0);
    if (target->kind() == 3)
        offset.setY(0);
    auto* mime = new QMimeData;
    mime->setData(QLatin1String(KuiTarget::dragFormat), target->dragPayload(offset));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(target->getPixmap());
    drag->setHotSpot(position - target->pos());

    // The target itself moves during the drag, so a label with its picture marks the place where
    // it started.
    auto* ghost = new QLabel(this);
    ghost->setPixmap(target->dragPixmap());
    ghost->move(target->pos());
    ghost->show();
    update();
    // Needed to undo a cancelled drag, because each accepted move has already changed the target's
    // position.
    const QPoint remembered = target->getPosition();
    // exec runs its own event loop until the drag ends, and the target may be deleted in that
    // time; the guard then turns null.
    const QPointer<KuiTarget> guard(target);
    const Qt::DropAction action = drag->exec(Qt::MoveAction | Qt::LinkAction);
    delete ghost;
    if (guard && action != Qt::MoveAction)
        guard->setPosition(remembered);
}

bool KuiImageDisplayLabel::acceptsPosition(const KuiTarget* target, const QPoint& pixel) const
{
    const bool inX = pixel.x() >= 0 && pixel.x() < imgSize.width();
    const bool inY = pixel.y() >= 0 && pixel.y() < imgSize.height();
    // Kind 2 is tied to a row and kind 3 to a column, so only that coordinate has to lie in the
    // image. Other kinds need both.
    switch (target->kind()) {
    case 2:
        return inY;
    case 3:
        return inX;
    default:
        return inX && inY;
    }
}

void KuiImageDisplayLabel::handleTargetDrag(QDropEvent* event, bool drop)
{
    QPoint offset;
    // The source is checked first, so the payload is read only for drags started by this very
    // widget.
    KuiTarget* target = event->source() == this ? KuiTarget::fromPayload(event->mimeData(), &offset) : nullptr;
    if (!target) {
        event->ignore();
        emit sigMouseOnImage(imagePixel(event->pos()));
        return;
    }
    const QPoint candidate = imagePixel(event->pos() - offset);
    if (acceptsPosition(target, candidate)) {
        if (target->parentWidget() != this)
            target->setParent(this);
        // Done on moves as well as on the drop, so the target follows the pointer live.
        target->setPosition(candidate);
        // startTargetDrag looks for this action; with any other result it puts the target back.
        event->setDropAction(Qt::MoveAction);
        event->accept();
        if (drop)
            emit sigMoveTarget(target);
    } else {
        // The target stays at its last accepted pixel while the pointer is over a place it cannot
        // take.
        event->ignore();
    }
    // During the drag the pixel under the target is reported, after the drop the one under the
    // pointer.
    emit sigMouseOnImage(drop ? imagePixel(event->pos()) : candidate);
}

void KuiImageDisplayLabel::dragEnterEvent(QDragEnterEvent* event)
{
    // Without acceptance here Qt would deliver neither the moves nor the drop. Foreign data and
    // drags from other widgets are turned away.
    if (event->mimeData()->hasFormat(QLatin1String(KuiTarget::dragFormat)) && event->source() == this) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void KuiImageDisplayLabel::dragMoveEvent(QDragMoveEvent* event)
{
    handleTargetDrag(event, false);
}

void KuiImageDisplayLabel::dropEvent(QDropEvent* event)
{
    handleTargetDrag(event, true);
}
