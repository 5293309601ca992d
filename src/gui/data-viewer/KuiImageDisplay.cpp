/*
 * Shows an image in a scroll area at a variable zoom, rendering just the visible part plus a
 * margin. shownImage holds the picture, overlay the same picture with the selection blended in,
 * and crop the part of overlay, in image pixels, that goes to the label. A zoom resizes the
 * content through applyZoom() and then recomputes crop in slotScrollRangeChanged(); scrolling only
 * moves crop. Resizing also makes the scroll bars signal, so two flags hold the slots back during
 * stepped and fitted zooms. A bit mask mirrors the selected pixels for quick membership tests.
 */
#include "KuiImageDisplay.h"

#include "util/number/KNumericUtils.h"
#include "KuiSelection.h"
#include "KuiSelectionShapes.h"
#include "KuiNearestScaler.h"
#include "KuiTarget.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <functional>
#include <cmath>

namespace {
// Position of the view's centre as a fraction of the scrolled content, so that it survives a
// change of zoom. With maximum 300, page step 100 and value 150 the span is 400 and the result
// (150 + 50) / 400 = 0.5. A bar that cannot scroll yields 0.5, so zooming in from a fitting image
// starts at its middle.
double relativeCenter(const QScrollBar* bar)
{
    if (bar->maximum() == 0)
        return 0.5;
    const int span = bar->maximum() - bar->minimum() + bar->pageStep();
    return span > 0 ? double(bar->value() + bar->pageStep() / 2) / span : 0.5;
}

// Inverse of relativeCenter() for the bar's present range: 0.5 with maximum 800 and page step 100
// gives 900 * 0.5 - 50 = 400. The content must have its new size before this runs, since
// setValue() clips to the range.
void restoreCenter(QScrollBar* bar, double fraction)
{
    const int span = bar->maximum() - bar->minimum() + bar->pageStep();
    bar->setValue(int(span * fraction - bar->pageStep() / 2));
}
}

const QVector<int>& KuiImageDisplay::zoomSteps()
{
    static const QVector<int> steps = makeZoomSteps();
    return steps;
}

KuiImageDisplay::KuiImageDisplay(QWidget* parent, QObject* viewer)
    : QWidget(parent)
    , selection(new KuiSelection(this, viewer, Qt::red))
{
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    contentWidget = new QWidget;
    // The label is a child of the content widget and covers just the rendered part; the content
    // widget has the full zoomed size and so gives the scroll bars their range.
    label = new KuiImageDisplayLabel(this, viewer, contentWidget);
    label->setBackgroundRole(QPalette::Base);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    scroll = new QScrollArea;
    scroll->setBackgroundRole(QPalette::Dark);
    scroll->setWidget(contentWidget);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(scroll);

    for (QScrollBar* bar : {scroll->horizontalScrollBar(), scroll->verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, &KuiImageDisplay::slotScrollValueChanged);
        connect(bar, &QScrollBar::rangeChanged, this, &KuiImageDisplay::slotScrollRangeChanged);
    }
    // The label's requests are passed on as signals of this widget, so users of the display need
    // not know the label.
    connect(label, &KuiImageDisplayLabel::sigClearRoi, this, &KuiImageDisplay::sigClearRoi);
    connect(label, &KuiImageDisplayLabel::sigSelectionToRoi, this, &KuiImageDisplay::sigSelectionToRoi);
    connect(label, &KuiImageDisplayLabel::sigCreateTarget, this, &KuiImageDisplay::sigCreateSpectrumTarget);
    connect(label, &KuiImageDisplayLabel::sigCreateXProfile, this, &KuiImageDisplay::sigCreateXProfile);
    connect(label, &KuiImageDisplayLabel::sigCreateYProfile, this, &KuiImageDisplay::sigCreateYProfile);
    connect(label, &KuiImageDisplayLabel::sigMoveTarget, this, &KuiImageDisplay::sigMoveTarget);
    connect(label, &KuiImageDisplayLabel::sigMouseOnImage, this, &KuiImageDisplay::sigMouseOnImage);
    connect(label, &KuiImageDisplayLabel::sigFixBadPixel, this, &KuiImageDisplay::sigFixBadPixel);
    connect(label, &KuiImageDisplayLabel::sigSelectionToGraph, this, &KuiImageDisplay::sigSelectionToGraph);
    connect(label, &KuiImageDisplayLabel::sigAddToGraph, this, &KuiImageDisplay::sigAddToGraph);
    connect(selection, &KuiSelection::sigColorChanged, this, &KuiImageDisplay::slotSelectionColorChanged);
}

KuiImageDisplay::~KuiImageDisplay() = default;

// ---- Zoom ------------------------------------------------------------------------------------

QSize KuiImageDisplay::zoomedSize(double factor) const
{
    if (shownImage.isNull())
        return QSize(0, 0);
    // Rounded up so that a partly covered last pixel still gets room: 333 pixels at 0.5 need 167.
    return QSize(int(std::ceil(shownImage.width() * factor)), int(std::ceil(shownImage.height() * factor)));
}

// Sets the zoom state and the content size but renders nothing; callers follow it with
// slotScrollRangeChanged(). perMille is the value nextStep() compares with the zoom steps, while
// factor drives all geometry, and the two may differ slightly after zoomCustom().
void KuiImageDisplay::applyZoom(int perMille, double factor)
{
    zoomValue = perMille;
    zoomFactor = factor;
    label->setZoom(factor);
    const QSize size = zoomedSize(factor);
    zoomedWidth = size.width();
    zoomedHeight = size.height();
    contentWidget->resize(size);
}

void KuiImageDisplay::saveScrollCenters()
{
    centerX = relativeCenter(scroll->horizontalScrollBar());
    centerY = relativeCenter(scroll->verticalScrollBar());
}

void KuiImageDisplay::restoreScrollCenters()
{
    restoreCenter(scroll->horizontalScrollBar(), centerX);
    restoreCenter(scroll->verticalScrollBar(), centerY);
}

namespace {
// Nearest step strictly beyond current, so a zoom between two steps, as zoomFit() can leave it,
// snaps to a neighbour. At either end the outermost step is returned. Relies on the steps being in
// ascending order.
int nextStep(int current, bool larger)
{
    const QVector<int>& steps = KuiImageDisplay::zoomSteps();
    if (larger) {
        for (int step : steps)
            if (step > current)
                return step;
        return steps.last();
    }
    for (int i = steps.size() - 1; i >= 0; --i)
        if (steps.at(i) < current)
            return steps.at(i);
    return steps.first();
}
}

void KuiImageDisplay::stepZoom(bool larger)
{
    fitMode = false;
    saveScrollCenters();
    const int step = nextStep(zoomValue, larger);
    // Resizing the content changes both scroll ranges and values; with the slots held back, the
    // picture is rendered once by the explicit call below instead of for each intermediate state.
    ignoreScrollValue = ignoreScrollRange = true;
    applyZoom(step, step / 1000.0);
    restoreScrollCenters();
    ignoreScrollValue = ignoreScrollRange = false;
    slotScrollRangeChanged();
}

void KuiImageDisplay::zoomIn()
{
    stepZoom(true);
}

void KuiImageDisplay::zoomOut()
{
    stepZoom(false);
}

namespace {
// Runs resize and then scrolls so that the content point under p stays under p. With scroll value
// 100, p.x() 50 and a width growing from 1000 to 2000, content point 150 moves to 300, and the new
// value 2 * 150 - 50 = 250 puts it back at 50.
void zoomAround(KuiImageDisplay* display, QScrollArea* scroll, QWidget* content, const QPoint& p,
                const std::function<void()>& resize)
{
    Q_UNUSED(display);
    QScrollBar* h = scroll->horizontalScrollBar();
    QScrollBar* v = scroll->verticalScrollBar();
    const int oldH = h->value();
    const int oldV = v->value();
    const QSize oldSize = content->size();
    // The old values and size must be read before this call, and the new values set after it, when
    // the content has its new size.
    resize();
    const QSize newSize = content->size();
    if (oldSize.width() > 0)
        h->setValue(int(double(newSize.width()) / oldSize.width() * (p.x() + oldH) - p.x()));
    if (oldSize.height() > 0)
        v->setValue(int(double(newSize.height()) / oldSize.height() * (p.y() + oldV) - p.y()));
}
}

// Stepped zoom that holds a point of the viewport still instead of the centre; unlike stepZoom()
// it also emits sigZoomChanged.
void KuiImageDisplay::stepZoomAround(const QPoint& position, bool larger)
{
    fitMode = false;
    const int step = nextStep(zoomValue, larger);
    ignoreScrollValue = ignoreScrollRange = true;
    zoomAround(this, scroll, contentWidget, position, [this, step] { applyZoom(step, step / 1000.0); });
    ignoreScrollValue = ignoreScrollRange = false;
    slotScrollRangeChanged();
    emit sigZoomChanged();
}

void KuiImageDisplay::zoomIn(QPoint position)
{
    stepZoomAround(position, true);
}

void KuiImageDisplay::zoomOut(QPoint position)
{
    stepZoomAround(position, false);
}

void KuiImageDisplay::zoomFit()
{
    const int w = shownImage.isNull() ? 0 : shownImage.width();
    const int h = shownImage.isNull() ? 0 : shownImage.height();
    if (w <= 0 || h <= 0) {
        // An empty image has no zoom that fits; only the mode changes.
        fitMode = true;
        return;
    }
    saveScrollCenters();
    // Without scroll bars the viewport has its full size; a visible bar would otherwise make the
    // computed zoom too small.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QSize viewport = scroll->viewport()->size();
    // The tighter direction decides: a 1000 by 800 image in a 500 by 500 viewport gives min(0.5,
    // 0.625) = 0.5.
    const double factor = std::min(double(viewport.width()) / w, double(viewport.height()) / h);
    // Truncating to whole per mille keeps the zoom at or below the exact fit, for example 0.7538
    // becomes 753. The lower limit of 1 keeps the factor above zero for a huge image or a tiny
    // viewport.
    const int perMille = qMax(1, int(factor * 1000.0));
    ignoreScrollValue = ignoreScrollRange = true;
    applyZoom(perMille, perMille / 1000.0);
    ignoreScrollValue = ignoreScrollRange = false;
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    restoreScrollCenters();
    slotScrollRangeChanged();
    fitMode = true;
}

void KuiImageDisplay::zoomNormal()
{
    fitMode = false;
    saveScrollCenters();
    applyZoom(1000, 1.0);
    restoreScrollCenters();
    slotScrollRangeChanged();
}

void KuiImageDisplay::zoomCustom(double zoom)
{
    // Written as a negated comparison so that NaN is rejected along with zero and negative values.
    if (!(zoom > 0.0) || !std::isfinite(zoom))
        return;
    fitMode = false;
    saveScrollCenters();
    // Capped before the conversion so that a huge zoom cannot overflow the int. Only the per mille
    // value is limited and truncated; zoomFactor keeps the exact zoom.
    const double perMille = std::min(zoom * 1000.0, 1.0e9);
    applyZoom(qMax(1, int(perMille)), zoom);
    restoreScrollCenters();
    slotScrollRangeChanged();
}

// Translation in screen pixels; the scroll bars clip the result, so the image cannot be pushed
// past its edges.
void KuiImageDisplay::moveImage(QPoint translation)
{
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->value() + translation.x());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() + translation.y());
}

void KuiImageDisplay::moveImageStep(QPoint translation)
{
    QScrollBar* h = scroll->horizontalScrollBar();
    QScrollBar* v = scroll->verticalScrollBar();
    h->setValue(h->value() + translation.x() * h->singleStep());
    v->setValue(v->value() + translation.y() * v->singleStep());
}

void KuiImageDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only asks for a new fit through the signal; zoomFit() is not called from here.
    if (fitMode)
        emit sigZoomFit();
}

// ---- Visible part ----------------------------------------------------------------------------

void KuiImageDisplay::showCrop()
{
    // The visible part as QImage::copy would cut it (a null rectangle meaning the whole image).
    const QRect part = crop.isNull() ? overlay.rect() : crop;
    if (overlay.isNull() || zoomFactor < 0.0) {
        label->setPixmap(QPixmap());
        return;
    }
    // The label's size is rounded the same way in updateVisibleArea(), whose keep test compares
    // the pixmap with that size.
    const QSize target(roundHalfUp(part.width() * zoomFactor), roundHalfUp(part.height() * zoomFactor));
    if (target.isEmpty()) {
        label->setPixmap(QPixmap());
        return;
    }
    // A resized part is sampled straight from the overlay: cutting it out first would copy
    // every visible pixel once more for each new plane.
    if (target != part.size() && KuiNearestScaler::handles(overlay, part, target)) {
        label->setPixmap(QPixmap::fromImage(KuiNearestScaler::scaledPart(overlay, part, target)));
        return;
    }
    // Reached when the part is shown at its own size or the nearest scaler does not handle the
    // case; Qt then does the cutting and, if needed, the scaling.
    const QImage cut = overlay.copy(part);
    if (cut.isNull()) {
        label->setPixmap(QPixmap());
        return;
    }
    const QImage scaled = target == cut.size() ? cut
                                               : cut.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    label->setPixmap(QPixmap::fromImage(scaled));
}

// Recomputes which image pixels the viewport shows and renders them anew unless the present crop
// still serves. Needed whenever zoom, viewport or image size changes; plain scrolling takes the
// cheaper updateCrop().
void KuiImageDisplay::updateVisibleArea()
{
    contentWidget->resize(zoomedSize(zoomFactor));
    if (shownImage.isNull() || zoomFactor <= 0.0)
        return;
    const int W = shownImage.width();
    const int H = shownImage.height();
    const QScrollBar* hBar = scroll->horizontalScrollBar();
    const QScrollBar* vBar = scroll->verticalScrollBar();
    const int vw = scroll->viewport()->width();
    const int vh = scroll->viewport()->height();
    // Scroll values are zoomed pixels, so dividing by the zoom gives image pixels: 300 at zoom 2
    // is column 150.
    const int x0 = qBound(0, int(std::min(hBar->value(), hBar->maximum()) / zoomFactor), W);
    const int y0 = qBound(0, int(std::min(vBar->value(), vBar->maximum()) / zoomFactor), H);
    const int cols = std::min(int(std::ceil(vw / zoomFactor)), W - x0);
    const int rows = std::min(int(std::ceil(vh / zoomFactor)), H - y0);
    // Some 50 screen pixels expressed in image pixels, plus one: 26 at zoom 2, 101 at zoom 0.5.
    // The cap keeps the conversion to int defined at tiny zooms.
    const int margin = int(std::min(50.0 / zoomFactor + 1.0, 1.0e6));
    const QSize pixmapSize = label->pixmap(Qt::ReturnByValue).size();
    const QSize expected(roundHalfUp(crop.width() * zoomFactor), roundHalfUp(crop.height() * zoomFactor));
    // The crop is kept while it starts at the same pixel, covers the view and exceeds it by at
    // most two margins. At zoom 2 an 800 pixel wide viewport shows 400 columns and gets a crop of
    // 426, which then serves for 374 to 426 columns, so small window resizes need no rendering.
    const bool keep = cols <= crop.width() && rows <= crop.height() && cols >= crop.width() - 2 * margin
                      && rows >= crop.height() - 2 * margin && crop.topLeft() == QPoint(x0, y0)
                      && pixmapSize == expected;
    if (keep) {
        label->updateTargets();
    } else {
        // The margin is added at the right and bottom only and ends at the image border.
        crop = QRect(x0, y0, std::min(cols + margin, W - x0), std::min(rows + margin, H - y0));
        label->resize(roundHalfUp(crop.width() * zoomFactor), roundHalfUp(crop.height() * zoomFactor));
        label->setVisibleRect(crop);
        showCrop();
    }
    contentWidget->resize(zoomedSize(zoomFactor));
}

// Moves the crop to the scroll position without changing its size. Returns early while the view
// stays on the same first pixel, which at high zoom spares rendering for scrolls within one image
// pixel.
void KuiImageDisplay::updateCrop()
{
    if (zoomFactor <= 0.0)
        return;
    const int x = int(scroll->horizontalScrollBar()->value() / zoomFactor);
    const int y = int(scroll->verticalScrollBar()->value() / zoomFactor);
    if (QPoint(x, y) == crop.topLeft() && !forceRefresh)
        return;
    forceRefresh = false;
    crop.moveTo(x, y);
    label->setVisibleRect(crop);
    showCrop();
}

void KuiImageDisplay::slotScrollRangeChanged()
{
    if (ignoreScrollRange)
        return;
    updateVisibleArea();
    // The label is smaller than the content, so it has to follow the scroll position to remain
    // inside the viewport.
    label->move(scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value());
}

void KuiImageDisplay::slotScrollValueChanged()
{
    if (ignoreScrollValue)
        return;
    updateCrop();
    label->move(scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value());
}

void KuiImageDisplay::setImage(QImage image)
{
    bool sizeChanged = false;
    // Selected positions and the mask layout both depend on the image size, so neither may outlive
    // it; an image of the same size keeps its selection.
    if (shownImage.isNull() || image.size() != shownImage.size()) {
        dropMask();
        selection->clear();
        sizeChanged = true;
    }
    // The blend writes whole 32-bit words.
    shownImage = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                     ? image
                     : image.convertToFormat(QImage::Format_RGB32);
    label->setImageSize(shownImage.size());
    if (!initialised) {
        resetOverlay();
        updateVisibleArea();
        initialised = true;
    }
    // Also needed without a selection: it points overlay at the new image and forces the label to
    // refresh.
    blendSelection();
    if (sizeChanged)
        updateVisibleArea();
    if (fitMode)
        emit sigZoomFit();
}

// ---- Selection -------------------------------------------------------------------------------

void KuiImageDisplay::resetOverlay()
{
    // Without a selection the overlay is the image itself (shared, not copied).
    overlay = shownImage;
}

void KuiImageDisplay::blendSelection()
{
    resetOverlay();
    const QVector<QPoint> points = selection->getPoints();
    if (!points.isEmpty() && !overlay.isNull()) {
        // Blending goes into a deep copy, because shownImage must keep the plain pixels; tinting
        // an already tinted picture would deepen the colour with each call.
        overlay = shownImage.copy();
        const QColor fill = selection->fillColor();
        const int a = fill.alpha();
        const int W = overlay.width();
        const int H = overlay.height();
        auto* pixels = reinterpret_cast<QRgb*>(overlay.bits());
        const int stride = overlay.bytesPerLine() / 4;
        for (const QPoint& p : points) {
            if (p.x() < 0 || p.y() < 0 || p.x() >= W || p.y() >= H)
                continue;
            QRgb& px = pixels[p.y() * stride + p.x()];
            // Integer alpha blend per channel: value 100 under fill 255 with alpha 51 gives (100 *
            // 204 + 255 * 51) / 255 = 131. The result is written as opaque.
            px = qRgba((qRed(px) * (255 - a) + fill.red() * a) / 255, (qGreen(px) * (255 - a) + fill.green() * a) / 255,
                       (qBlue(px) * (255 - a) + fill.blue() * a) / 255, 255);
        }
    }
    // The crop origin has usually not moved, and without this flag updateCrop() would return
    // before showing the new overlay.
    forceRefresh = true;
    updateCrop();
}

// Allocates one cleared bit per image pixel; an existing mask is left as it is, so callers can ask
// for it repeatedly.
void KuiImageDisplay::makeMask()
{
    if (mask.empty())
        mask.assign(size_t(maskHeight()) * size_t(qMax(0, shownImage.width())), false);
}

void KuiImageDisplay::dropMask()
{
    // Swapping with an empty vector releases the memory, which clear() would keep. An empty mask
    // means that none is allocated.
    std::vector<bool>().swap(mask);
}

int KuiImageDisplay::maskHeight() const
{
    return qMax(0, shownImage.height());
}

// The mask is stored column by column: with height 100, pixel (3, 7) is bit 307. The point must
// lie inside the image and makeMask() must have run.
std::vector<bool>::reference KuiImageDisplay::maskAt(const QPoint& p)
{
    return mask[size_t(p.x()) * size_t(maskHeight()) + size_t(p.y())];
}

// Adds to, removes from or replaces the selection, keeping the mask and the point list in step.
// Adding to an empty selection takes the replacing path at the end.
void KuiImageDisplay::setSelection(QVector<QPoint>& input, t_selectionMode mode)
{
    const QSize size = shownImage.isNull() ? QSize(0, 0) : shownImage.size();
    const QVector<QPoint> positions = clipToImage(input, size);
    QVector<QPoint> current = selection->getPoints();
    if (mode == SelectionAdd && !current.isEmpty()) {
        if (positions.isEmpty())
            return;
        makeMask();
        for (const QPoint& p : positions) {
            // The mask filters out pixels already selected, without searching the list; a pixel
            // listed twice would be blended twice.
            if (!maskAt(p)) {
                maskAt(p) = true;
                current << p;
            }
        }
        selection->setPoints(current);
        blendSelection();
        return;
    }
    if (mode == SelectionAdd && positions.isEmpty())
        return;
    if (mode == SelectionRemove) {
        if (positions.isEmpty() || current.isEmpty())
            return;
        makeMask();
        int removed = 0;
        for (const QPoint& p : positions) {
            if (maskAt(p)) {
                maskAt(p) = false;
                ++removed;
            }
        }
        // The list is rebuilt from the mask in one pass instead of searching it for each removed
        // point. If none was selected, the list keeps its order.
        if (removed > 0) {
            // Column by column, as the pixels were listed before the mask took a bit a pixel.
            current.clear();
            const int height = maskHeight();
            const int width = height > 0 ? int(mask.size() / size_t(height)) : 0;
            for (int x = 0; x < width; ++x)
                for (int y = 0; y < height; ++y)
                    if (mask[size_t(x) * size_t(height) + size_t(y)])
                        current << QPoint(x, y);
        }
        selection->setPoints(current);
        if (current.isEmpty())
            dropMask();
        blendSelection();
        return;
    }
    // Replacing starts from a fresh mask so that no bit of the former selection remains; with no
    // positions the selection simply becomes empty.
    dropMask();
    if (!positions.isEmpty()) {
        makeMask();
        for (const QPoint& p : positions)
            maskAt(p) = true;
    }
    selection->setPoints(positions);
    blendSelection();
}

void KuiImageDisplay::getSelection(QVector<QPoint>& outSelection) const
{
    outSelection = selection->getPoints();
}

void KuiImageDisplay::clearSelection()
{
    // Mask and points go together, as a leftover bit would make a later add skip that pixel.
    dropMask();
    selection->clear();
    blendSelection();
}

void KuiImageDisplay::setSelectionStyle(QColor color)
{
    selection->setColor(color);
    blendSelection();
}

void KuiImageDisplay::slotSelectionColorChanged()
{
    blendSelection();
}

// ---- Surface settings ------------------------------------------------------------------------

void KuiImageDisplay::setTool(KuiImageDisplayLabel::t_toolType toolType)
{
    label->setTool(toolType);
}

void KuiImageDisplay::setAllowedTool(QList<KuiImageDisplayLabel::t_toolType> allowedTools)
{
    label->setAllowedTool(allowedTools);
}

void KuiImageDisplay::setTargetAllowed(bool allowed)
{
    label->setTargetAllowed(allowed);
}

void KuiImageDisplay::setProfileTargetAllowed(bool allowed)
{
    label->setProfileTargetAllowed(allowed);
}

void KuiImageDisplay::setCameraToolsAllowed(bool allowed)
{
    label->setCameraToolsAllowed(allowed);
}

void KuiImageDisplay::setInProgressSelectionStyle(QPen pen, QBrush brush)
{
    label->setInProgressSelectionStyle(pen, brush);
}

bool KuiImageDisplay::gridShown() const
{
    return label->gridShown();
}

void KuiImageDisplay::showGrid(bool show)
{
    label->showGrid(show);
}

void KuiImageDisplay::setGridStep(int gridStepHor, int gridStepVer)
{
    label->setGridStep(gridStepHor, gridStepVer);
}

void KuiImageDisplay::setGridStyle(QRgb color, Qt::PenStyle style, double width)
{
    label->setGridStyle(color, style, width);
}

bool KuiImageDisplay::centralAxisShown() const
{
    return label->centralAxisShown();
}

void KuiImageDisplay::showCentralAxis(bool show)
{
    label->showCentralAxis(show);
}

void KuiImageDisplay::setCentralAxisStyle(const QColor& color, Qt::PenStyle style, double width)
{
    label->setCentralAxisStyle(color, style, width);
}

void KuiImageDisplay::setBlurEffect(bool blur)
{
    label->setBlurEffect(blur);
}

void KuiImageDisplay::updateTargets()
{
    label->updateTargets();
}

// The previous strategy under this id is removed before the insert, which would otherwise
// overwrite its pointer. A null strategy therefore just removes the id. The strategy must be
// heap-allocated, since removal by type deletes it.
void KuiImageDisplay::addMaskStrategy(const QString& id, KuiIMaskStrategy* maskStrategy)
{
    label->removeMaskStrategy(id);
    if (maskStrategy)
        label->maskStrategies()->insert(id, maskStrategy);
    label->update();
}

// Hands out the label's own map, not a copy; its pointers become invalid once their strategies are
// removed.
const QMap<QString, KuiIMaskStrategy*>* KuiImageDisplay::getMaskStrategies() const
{
    return label->maskStrategies();
}

bool KuiImageDisplay::removeMaskStrategy(KuiIMaskStrategy::MaskType maskType)
{
    QMap<QString, KuiIMaskStrategy*>* masks = label->maskStrategies();
    for (auto it = masks->begin(); it != masks->end();) {
        if (it.value() && it.value()->maskType() == maskType) {
            delete it.value();
            // erase() returns the following entry, so the iterator advances only in the other
            // branch. The result is true even when no strategy had this type.
            it = masks->erase(it);
        } else {
            ++it;
        }
    }
    label->update();
    return true;
}

bool KuiImageDisplay::removeMaskStrategy(const QString& id)
{
    return label->removeMaskStrategy(id);
}

void KuiImageDisplay::clearAllMaskStrategies()
{
    label->clearAllMaskStrategies();
}
