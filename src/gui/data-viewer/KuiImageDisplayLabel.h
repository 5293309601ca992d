/*
 * Holds the state behind an image surface: its geometry (image size, visible rectangle, zoom), the
 * overlay pens, the permissions for tools and targets, and the transient points of a mouse
 * gesture. Callers configure it through the setters, Qt drives it through the event overrides, and
 * requests to other objects leave through the signals. The setters defined inline just store their
 * value and request no repaint, so a change made through them alone shows only at the next paint.
 */
#ifndef KUIIMAGEDISPLAYLABEL_H
#define KUIIMAGEDISPLAYLABEL_H

#include "data/KuiGraphData.h"
#include "gui/processors/KuiIMaskStrategy.h"

#include <QBrush>
#include <QLabel>
#include <QMap>
#include <QPen>
#include <QRect>

class KuiImageDisplay;
class KuiTarget;

// The painting and mouse surface of an image display: shows the scaled visible part of the
// image, paints the overlays, carries the target markers and turns the mouse into
// selections, target moves, panning, zoom requests and menu commands.
class KuiImageDisplayLabel : public QLabel
{
    Q_OBJECT
public:
    enum t_toolType { NoTool = 0, RectangleTool = 1, EllipseTool = 2, LineTool = 3 };

    KuiImageDisplayLabel(KuiImageDisplay* display, QObject* viewer, QWidget* parent);
    ~KuiImageDisplayLabel() override;

    void setZoom(double zoom) { zoomFactor = zoom; }
    double zoom() const { return zoomFactor; }
    void setImageSize(const QSize& size);
    QSize imageSize() const { return imgSize; }
    void setVisibleRect(const QRect& rect);
    QRect visibleRect() const { return visible; }

    // Steps of 0 or less are ignored: they would draw no grid.
    void setGridStep(int horizontal, int vertical);
    void setGridStyle(QRgb color, Qt::PenStyle style, double width);
    // Returns a copy: changing the returned pen leaves the grid as it was, so style changes have
    // to go through setGridStyle.
    QPen gridPen() const { return gridLinePen; }
    void setCentralAxisStyle(const QColor& color, Qt::PenStyle style, double width);
    QPen centralAxisPen() const { return axisPen; }
    bool gridShown() const { return gridOn; }
    void showGrid(bool show);
    bool centralAxisShown() const { return axisOn; }
    void showCentralAxis(bool show);
    // The grid's alpha at a zoom: trunc(zoom x 10) within 0 .. 100.
    static int gridAlpha(double zoom);

    void setTargetAllowed(bool allowed) { targetAllowed = allowed; }
    void setProfileTargetAllowed(bool allowed) { profileAllowed = allowed; }
    void setCameraToolsAllowed(bool allowed) { cameraToolsAllowed = allowed; }
    bool areCameraToolsAllowed() const { return cameraToolsAllowed; }
    void setTool(t_toolType tool);
    t_toolType tool() const { return currentTool; }
    void setAllowedTool(const QList<t_toolType>& tools);
    // A tool that has no entry in the map counts as not allowed.
    bool isToolAllowed(t_toolType tool) const { return allowedTools.value(tool, false); }
    void setInProgressSelectionStyle(const QPen& pen, const QBrush& brush);
    QPen inProgressPen() const { return progressPen; }
    QBrush inProgressBrush() const { return progressBrush; }
    void setBlurEffect(bool blur);

    // Hands out the label's own map, so edits through the pointer act on it directly and trigger
    // nothing here; the pointer is valid only as long as the label lives.
    QMap<QString, KuiIMaskStrategy*>* maskStrategies() { return &masks; }
    bool removeMaskStrategy(const QString& id);
    void clearAllMaskStrategies();

    void updateTargets();
    // The image pixel under a surface position.
    QPoint imagePixel(const QPoint& surfacePosition) const;

signals:
    void sigClearRoi();
    void sigSelectionToRoi();
    void sigCreateTarget(QLabel* parentLabel, QPoint position, QColor color);
    void sigCreateXProfile(QLabel* parentLabel, QPoint position, QColor color);
    void sigCreateYProfile(QLabel* parentLabel, QPoint position, QColor color);
    // The signal carries a bare pointer, so a slot connected with a queued connection would run
    // later and needs the target to be still alive then.
    void sigDeleteTarget(KuiTarget* target);
    void sigMoveTarget(KuiTarget* target);
    void sigSelectionToGraph(t_GraphType type);
    void sigAddToGraph(const KuiTarget* target);
    void sigMouseOnImage(QPoint pos);
    void sigFixBadPixel(QPoint pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Qt sends moves without a pressed button only while mouse tracking is on for the widget.
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Key events arrive only while the widget has the keyboard focus.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Qt delivers drags only to a widget that accepts drops, and sends the later moves and the
    // drop only if the enter event was accepted.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void updateToolCursor(t_toolType tool, Qt::KeyboardModifiers modifiers);
    void finishSelection(QMouseEvent* event);
    void execImageMenu(const QPoint& position);
    void execTargetMenu(KuiTarget* target, const QPoint& position);
    void startTargetDrag(KuiTarget* target, const QPoint& position);
    bool acceptsPosition(const KuiTarget* target, const QPoint& pixel) const;
    // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so this signature can take
    // all three drag events.
    void handleTargetDrag(QDropEvent* event, bool drop);

    QObject* viewer;
    KuiImageDisplay* display;
    // One strategy per id, iterated in id order rather than insertion order. QMap does not delete
    // the pointers it holds when an entry is replaced or removed.
    QMap<QString, KuiIMaskStrategy*> masks;
    // Negative sides make the size invalid in Qt's sense, which keeps "no size set" apart from a
    // size of 0 x 0.
    QSize imgSize = QSize(-1, -1);
    // Corners (0, 0) and (-1, -1) give width -1 - 0 + 1 = 0, and the same height: a null
    // rectangle, not one pixel.
    QRect visible = QRect(QPoint(0, 0), QPoint(-1, -1));
    double zoomFactor = 1.0;
    double gridStepHor = 1.0;
    double gridStepVer = 1.0;
    bool gridOn = false;
    QPen gridLinePen;
    bool axisOn = false;
    QPen axisPen;
    bool targetAllowed = false;
    bool profileAllowed = false;
    bool cameraToolsAllowed = false;
    t_toolType currentTool = NoTool;
    QMap<t_toolType, bool> allowedTools;
    bool panning = false;
    QPoint lastPanPosition;
    QPen progressPen;
    QBrush progressBrush;
    bool selecting = false;
    QPoint startPoint;
    QPoint currentPoint;
    QRect dragRect = QRect(QPoint(0, 0), QPoint(-1, -1));
};

#endif // KUIIMAGEDISPLAYLABEL_H
